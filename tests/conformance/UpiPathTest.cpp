// The SEM-3's user path in the engine against the concentrator simulator on a
// pseudo-terminal: the counter reader reading while the device polls the same serial line
// (its requests go through the channel, so both keep working), the status-4 way back to
// the password, and a write refused at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ConformanceRig.h"
#include "UpiSim.h"
#include "drivers/meters2/upi/UpiCountersReader.h"
#include "drivers/meters2/upi/UpiDevice.h"

namespace zorvu::conformance {
namespace {

using sim::TSimPeer;
using sim::TUpiConcentrator;

class UpiPath : public ::testing::Test {
 protected:
  void SetUp() override {
    Sim = std::make_shared<TUpiConcentrator>(1, "");
    Sim->SetAccessRequired(true);
    Peer = TSimPeer::OnPty(Sim);
    const std::string config =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>"
        "<channel type=\"serial\" name=\"Sem line\" port=\"" + Peer->Path() +
        "\" baud=\"9600\" timeout=\"300\" interval=\"20\"/></channels><groups/><devices>"
        "<device type=\"sem3\" name=\"Sem\" channel=\"Sem line\" id=\"1\" trycount=\"1\" trydelay=\"200\" "
        "dtperiod=\"500\"><groups><group name=\"G\"/></groups><tags>"
        "<tag name=\"P\" type=\"4\" group=\"G\" access=\"1\" period=\"200\" rperiod=\"200\" chnum=\"4\" devnum=\"1\"/>"
        "<tag name=\"E\" type=\"4\" group=\"G\" access=\"1\" period=\"200\" rperiod=\"200\" chnum=\"2\" devnum=\"1\" "
        "valtype=\"1\" cmd=\"64\"/></tags></device></devices></root>\n";
    Engine = std::make_unique<TEngine>(config, nullptr);
    Engine->Start();
  }
  void TearDown() override {
    if (Engine) Engine->Stop();
    Engine.reset();
  }

  std::shared_ptr<TUpiConcentrator> Sim;
  std::unique_ptr<TSimPeer> Peer;
  std::unique_ptr<TEngine> Engine;
};

TEST_F(UpiPath, ReaderAndPollingShareTheSerialLine) {
  TTag* power = Engine->Tag("Sem", "P");
  TTag* energy = Engine->Tag("Sem", "E");
  ASSERT_NE(power, nullptr);
  ASSERT_TRUE(Eventually([&] { return power->GetQuality() == 192 && energy->GetQuality() == 192; }));
  EXPECT_FLOAT_EQ(static_cast<float>(power->GetValue().AsDouble()), TUpiConcentrator::CurrentValue(1, 4));
  auto* device = dynamic_cast<TUPIDevice*>(Engine->Device("Sem"));
  ASSERT_NE(device, nullptr);
  TUpiCallQueue calls;
  TUpiCountersReader reader(*device, calls.Dispatcher());
  std::vector<std::string> errors;
  reader.OnError = [&errors](const std::string& AText) { errors.push_back(AText); };
  reader.Start();
  ASSERT_TRUE(calls.DrainUntil([&] { return reader.Stopped(); }, 20000)) << reader.MessageText();
  reader.WaitFor();
  EXPECT_TRUE(errors.empty());
  ASSERT_NE(device->Uspd(), nullptr);
  EXPECT_EQ(device->Uspd()->Counters().size(), 2u);
  EXPECT_EQ(device->Uspd()->ObjectName, "Подстанция 1");
  // Polling went on: more value requests answered, the values good.
  auto valueRequests = [this] {
    const auto functions = Sim->Functions();
    return std::count(functions.begin(), functions.end(), 0xF1);
  };
  const auto seen = valueRequests();
  ASSERT_TRUE(Eventually([&] { return valueRequests() > seen + 2; }));
  EXPECT_EQ(power->GetQuality(), 192);
  EXPECT_EQ(energy->GetQuality(), 192);
}

TEST_F(UpiPath, Status4SendsTheDeviceBackToThePassword) {
  TTag* power = Engine->Tag("Sem", "P");
  ASSERT_TRUE(Eventually([&] { return power->GetQuality() == 192; }));
  auto* device = dynamic_cast<TUPIDevice*>(Engine->Device("Sem"));
  const auto before = Sim->Functions();
  const auto passwords = static_cast<size_t>(std::count(before.begin(), before.end(), 0xE0));
  Sim->CloseAccess();
  // The password again (within its 30 s) and values back.
  ASSERT_TRUE(Eventually([&] { return device->Step() == TUPIDevice::stPsw; }));
  Engine->JumpClock(30000);
  ASSERT_TRUE(Eventually([&] {
    const auto functions = Sim->Functions();
    return static_cast<size_t>(std::count(functions.begin(), functions.end(), 0xE0)) > passwords;
  }));
  ASSERT_TRUE(Eventually([&] { return power->GetQuality() == 192 && device->Step() == TUPIDevice::stOther; }));
}

TEST_F(UpiPath, AWriteIsRefusedAtOnce) {
  TTag* power = Engine->Tag("Sem", "P");
  ASSERT_TRUE(Eventually([&] { return power->GetQuality() == 192; }));
  auto task = Engine->Write("Sem", "P", Value(1.0f));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }, std::chrono::seconds(1)));
  EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL);
}

}  // namespace
}  // namespace zorvu::conformance
