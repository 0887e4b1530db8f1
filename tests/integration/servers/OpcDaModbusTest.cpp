// The OPC DA server end to end: the engine polls a libmodbus slave over TCP on loopback, an
// in-process OPC DA client adds a group with the device's tags, receives the slave's changes
// through its sink, writes down to the slave and sees the slave go and come back.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "integration/modbus/ModbusEngine.h"
#include "model/Quality.h"
#include "platform/Registry.h"
#include "platform/com/MainLoop.h"
#include "servers/opc/OpcDaTagUpdates.h"
#include "servers/opcda/ServerItems.h"
#include "servers/opc/BaseOpcServer.h"
#include "servers/opcda/OpcMemory.h"
#include "servers/opcda/OpcServerFactory.h"
#include "tests/support/ModbusSlaveProcess.h"
#include "tests/unit/servers/OpcDaClient.h"

namespace zorvu {
namespace opcda_modbus {

using test::TModbusEngine;
using test::TModbusSlaveProcess;

std::vector<std::string> SlaveArgs(const std::string& APort) {
  return {"--tcp", APort, "--holding", "0=1234,0xFFFE,0x4049,0x0FDB", "--ramp", "holding:5", "--period", "100",
          "--print-writes"};
}

std::string Config(uint16_t APort) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>"
         "<channel type=\"ethernet\" name=\"Tcp\" host=\"127.0.0.1\" port=\"" + std::to_string(APort) +
         "\" timeout=\"300\" recperiod=\"300\"/></channels><groups/><devices>"
         "<device type=\"modbus\" name=\"Plc\" channel=\"Tcp\" id=\"1\"><groups><group name=\"G\"/></groups><tags>"
         "<tag group=\"G\" name=\"U16\" type=\"18\" addr=\"0\" space=\"2\" access=\"1\"/>"
         "<tag group=\"G\" name=\"I16\" type=\"2\" addr=\"1\" space=\"2\"/>"
         "<tag group=\"G\" name=\"Float\" type=\"4\" addr=\"2\" size=\"2\" format=\"6\" space=\"2\"/>"
         "<tag group=\"G\" name=\"Ramp\" type=\"18\" addr=\"5\" space=\"2\"/>"
         "<tag group=\"G\" name=\"W\" type=\"18\" addr=\"100\" space=\"2\"/>"
         "</tags></device></devices></root>\n";
}

// Runs the server's loop on this thread until the condition holds (bounded).
template <class F>
bool PumpUntil(F&& ACondition, std::chrono::seconds ALimit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + ALimit;
  while (std::chrono::steady_clock::now() < end) {
    ComMainLoop().RunDue();
    if (ACondition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(OpcDaModbus, ClientSeesTheSlaveWritesToItAndSurvivesItsLoss) {
  auto slave = std::make_unique<TModbusSlaveProcess>(SlaveArgs("0"));
  const uint16_t port = slave->Port();
  TModbusEngine engine(Config(port));
  SetRegistryFolders(engine.Folder() / "machine", engine.Folder() / "user");
  RegisterOpcDaServerForTests();
  ComMainLoop().BindToCurrentThread();
  StartupHooks().RegisterComServer(false);
  engine.Start();

  ComPtr<IOPCServer> server = test::CreateServerByProgID();
  ASSERT_TRUE(server);
  test::TAddedGroup group = test::AddGroup(server.Get(), u"Plant", 0);
  EXPECT_EQ(group.Result, OPC_S_UNSUPPORTEDRATE);
  EXPECT_EQ(group.Rate, 20u);
  test::TAddedItems items =
      test::AddItems(group.Items.Get(), {u"Plc.G.U16", u"Plc.G.I16", u"Plc.G.Float", u"Plc.G.Ramp", u"Plc.G.W"});
  ASSERT_EQ(items.Result, S_OK);
  EXPECT_EQ(items.Types, (std::vector<VARTYPE>{VT_UI2, VT_I2, VT_R4, VT_UI2, VT_UI2}));
  EXPECT_EQ(items.Rights[0], 1u);
  auto sink = test::MakeSink();
  ComPtr<IConnectionPoint> point;
  test::As<IConnectionPointContainer>(group.Items.Get())->FindConnectionPoint(IOPCDataCallback::IID_, point.Put());
  uint32_t cookie = 0;
  ASSERT_EQ(point->Advise(static_cast<IOPCDataCallback*>(sink.Get()), &cookie), S_OK);

  // Values of several types, good, with the tag's own time stamps.
  std::map<OPCHANDLE, test::TDataChange> latest;  // by client handle: value, quality, time
  auto collect = [&] {
    for (const auto& change : sink->WaitChanges(0, std::chrono::milliseconds(0)))
      for (size_t i = 0; i < change.Handles.size(); ++i)
        latest[change.Handles[i]] = test::TDataChange{0, 0, {change.Handles[i]}, {change.Values[i]},
                                                      {change.Qualities[i]}, {change.Times[i]}, {change.Errors[i]}};
  };
  auto good = [&](OPCHANDLE AClient) {
    collect();
    return latest.count(AClient) && latest[AClient].Qualities[0] == OPC_QUALITY_GOOD;
  };
  ASSERT_TRUE(PumpUntil([&] { return good(100) && good(101) && good(102) && good(103); }));
  EXPECT_EQ(latest[100].Values[0].AsInt64(), 1234);
  EXPECT_EQ(latest[101].Values[0].AsInt64(), -2);
  EXPECT_NEAR(latest[102].Values[0].AsDouble(), 3.14159274, 1e-6);
  const int64_t ramp = latest[103].Values[0].AsInt64();
  ASSERT_TRUE(PumpUntil([&] {
    collect();
    return latest[103].Values[0].AsInt64() != ramp;
  })) << "a change of the slave reaches the sink";
  EXPECT_EQ(latest[103].Qualities[0], OPC_QUALITY_GOOD);
  EXPECT_GE(FileTimeToUInt64(latest[103].Times[0]), static_cast<uint64_t>(FileTimeUnixEpochMs) * 10000u);

  // A synchronous write reaches the slave; the read-only item is refused.
  auto io = test::As<IOPCSyncIO>(group.Items.Get());
  VARIANT values[2];
  VariantInit(&values[0]);
  VariantInit(&values[1]);
  values[0].vt = VT_I4;
  values[0].lVal = 4321;
  values[1].vt = VT_I4;
  values[1].lVal = 1;
  OPCHANDLE write[] = {items.Handles[4], items.Handles[0]};
  HRESULT* errors = nullptr;
  EXPECT_EQ(io->Write(2, write, values, &errors), S_FALSE);
  EXPECT_EQ(errors[0], S_OK);
  EXPECT_EQ(errors[1], OPC_E_BADRIGHTS);
  CoTaskMemFree(errors);
  EXPECT_EQ(slave->WaitLine("write holding 100"), "write holding 100 4321");

  // The slave goes: the items turn bad; it comes back on the same port: good again.
  slave->Stop();
  ASSERT_TRUE(PumpUntil([&] {
    collect();
    return (latest[100].Qualities[0] & 0xC0) == 0;
  })) << "quality " << latest[100].Qualities[0];
  slave = std::make_unique<TModbusSlaveProcess>(SlaveArgs(std::to_string(port)));
  EXPECT_TRUE(PumpUntil([&] { return good(100); }, std::chrono::seconds(40)));

  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  point.Reset();
  io.Reset();
  group.Items.Reset();
  server.Reset();
  ComMainLoop().RunDue();
  // With no client the tags make no OPC DA callbacks: nothing is subscribed any more.
  EXPECT_EQ(GetOpcDaClientCount(), 0);
  EXPECT_EQ(GetServerItemList().Count(), 0u);
  engine.Stop();
}

}  // namespace opcda_modbus
}  // namespace zorvu
