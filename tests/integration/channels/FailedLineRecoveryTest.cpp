// A TCP line that failed while no device needed it any more: a device that only writes must
// still reach its slave with the next client write once the slave is back. The whole engine
// runs in the test process against real peers on 127.0.0.1.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "channels/Channel.h"
#include "tests/integration/channels/TcpPeer.h"
#include "tests/integration/modbus/ModbusEngine.h"
#include "tests/support/ModbusSlaveProcess.h"

namespace zorvu {
namespace {

using namespace test;

// The reply time-out is generous: the slave process must answer the write in time on a
// loaded machine too.
std::string WriterConfig(uint16_t APort) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>"
         "<channel type=\"ethernet\" name=\"Line\" host=\"127.0.0.1\" port=\"" +
         std::to_string(APort) +
         "\" timeout=\"2000\" recperiod=\"300\"/></channels><groups/><devices>"
         "<device type=\"modbus\" name=\"Writer\" channel=\"Line\" id=\"1\"><groups><group name=\"G\"/></groups>"
         "<tags><tag group=\"G\" name=\"W\" type=\"18\" access=\"2\" addr=\"5\" space=\"2\"/></tags></device>"
         "</devices></root>\n";
}

HRESULT WriteAndWait(TModbusEngine& AEngine, uint16_t AValue) {
  auto task = AEngine.Write("Writer", {{"W", Value(AValue)}});
  if (!Eventually([&] { return task->Ready(); })) return S_FALSE;
  return task->GetWriteTask(0).Error;
}

// How the line fails before the slave is there: nobody listens when the engine starts, or a
// peer accepts, takes the first request (a write) and drops the connection at once.
struct TFailure {
  const char* Name;
  bool DropAfterFirstRequest;
};

TEST(FailedLineRecovery, WriteOnlyDeviceReconnectsForTheNextWrite) {
  const TFailure failures[] = {{"refused from the start", false}, {"dropped with a write in flight", true}};
  for (const TFailure& failure : failures) {
    SCOPED_TRACE(failure.Name);
    std::optional<TPeerListener> peer;
    uint16_t port = 0;
    if (failure.DropAfterFirstRequest) {
      peer.emplace("127.0.0.1");
      ASSERT_TRUE(peer->Valid());
      port = peer->Port();
    } else {
      port = FreePort("127.0.0.1");
    }
    TModbusEngine engine(WriterConfig(port));
    auto* line = dynamic_cast<TChannel*>(engine.Config().FindChannelByName("Line"));
    ASSERT_NE(line, nullptr);
    engine.Start();

    if (failure.DropAfterFirstRequest) {
      TSocketHolder connection = peer->Accept();
      ASSERT_TRUE(connection.Valid());
      ASSERT_TRUE(Eventually([&] { return line->ConnectedState() == csConnected; }));
      auto task = engine.Write("Writer", {{"W", Value(uint16_t{1})}});
      EXPECT_EQ(ReadBytes(connection.Get(), 12).size(), 12u);  // write single register, Modbus TCP
      connection.Reset();
      peer->Close();
      ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
      EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL);  // never reported done
    }

    // No device needs the failed line any more: it waits like an idle one, to be opened by the
    // next work. (Left disconnected, every later write failed at once, for good.)
    ASSERT_TRUE(Eventually([&] { return !line->IsActive(); }));
    EXPECT_EQ(int(line->ConnectedState()), int(csPending));
    TModbusSlaveProcess slave({"--tcp", std::to_string(port), "--print-writes"});
    ASSERT_EQ(slave.Port(), port);
    EXPECT_EQ(WriteAndWait(engine, 2), S_OK);
    EXPECT_EQ(slave.WaitLine("write holding 5 "), "write holding 5 2");
  }
}

}  // namespace
}  // namespace zorvu
