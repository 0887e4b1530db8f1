// A Modbus device with a main and a reserve channel, each to its own libmodbus slave on
// loopback (the two slaves hold different values, so a value tells which line it came
// over): a dead main line moves polling to the reserve one without the tags going bad;
// with "back" switching polling returns to the main line once its test answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ModbusEngine.h"
#include "drivers/modbus/ModbusDevice.h"
#include "foundation/Clock.h"
#include "tests/support/JumpingClock.h"
#include "tests/support/ModbusSlaveProcess.h"
#include "tests/unit/channels/LogCapture.h"

namespace zorvu {
namespace {

using test::Eventually;
using test::TModbusEngine;
using test::TJumpingClock;
using test::TModbusSlaveProcess;

std::unique_ptr<TModbusSlaveProcess> Slave(uint16_t APort, int AValue) {
  return std::make_unique<TModbusSlaveProcess>(std::vector<std::string>{
      "--tcp", std::to_string(APort), "--size", "100", "--holding", "0=" + std::to_string(AValue)});
}

std::string Config(uint16_t AMain, uint16_t AReserve, int ASwitchMode) {
  // A generous reply time-out: a reserve test that misses the slave's answer on a loaded
  // machine waits a minute to be sent again, and the device would not switch meanwhile.
  auto channel = [](const std::string& AName, uint16_t APort) {
    return "<channel type=\"ethernet\" name=\"" + AName + "\" host=\"127.0.0.1\" port=\"" + std::to_string(APort) +
           "\" timeout=\"2000\" recperiod=\"300\"/>";
  };
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>" + channel("Main", AMain) +
         channel("Reserve", AReserve) +
         "</channels><groups/><devices><device type=\"modbus\" name=\"Plc\" channel=\"Main\" rchannel=\"Reserve\" "
         "chswitch=\"" +
         std::to_string(ASwitchMode) +
         "\" id=\"1\"><groups><group name=\"G\"/></groups>"
         "<blocks><block name=\"B\" period=\"200\" rperiod=\"200\" trycount=\"1\" trydelay=\"200\" startreg=\"0\" "
         "endreg=\"0\" count=\"1\" cmd=\"3\" fixed=\"true\"/></blocks>"
         "<tags><tag name=\"V\" type=\"18\" group=\"G\" addr=\"0\" space=\"2\"/></tags></device></devices></root>\n";
}

class ModbusReserveChannel : public ::testing::TestWithParam<int> {
 protected:
  // Waits until the tag shows AValue with good quality; every quality it showed meanwhile
  // other than good is kept in BadSeen.
  bool ShowsGood(int AValue) {
    return Eventually([&] {
      const uint16_t quality = Tag->GetQuality();
      if (quality != QualityGood) BadSeen = quality;
      return quality == QualityGood && Tag->GetValue().AsInt64() == AValue;
    });
  }
  bool Flag(TSystemTag* ATag) const { return ATag && TDevice::TagBool(ATag); }

  TModbusDevice* Device = nullptr;
  TTag* Tag = nullptr;
  uint16_t BadSeen = QualityGood;
};

TEST_P(ModbusReserveChannel, DeadMainLineMovesPollingToTheReserveLine) {
  const int mode = GetParam();
  auto mainSlave = Slave(0, 111);
  auto reserve = Slave(0, 222);
  const uint16_t mainPort = mainSlave->Port();
  TModbusEngine engine(Config(mainPort, reserve->Port(), mode));
  test::TLogCapture log;
  TJumpingClock clock;
  // The engine stops before the clock stops running and the log capture ends.
  struct TStopFirst {
    TModbusEngine& Engine;
    ~TStopFirst() { Engine.Stop(); }
  } stopFirst{engine};
  Device = dynamic_cast<TModbusDevice*>(engine.Device("Plc"));
  ASSERT_NE(Device, nullptr);
  Tag = engine.Tag("Plc", "V");
  ASSERT_NE(Tag, nullptr);
  engine.Start();

  // Polling on the main line; the reserve line is tested at once and answers.
  ASSERT_TRUE(ShowsGood(111)) << Tag->GetQuality();
  EXPECT_EQ(Device->CurrChannel(), 0);
  ASSERT_TRUE(Eventually([&] { return Flag(Device->ResConnectedTag()); }));
  EXPECT_TRUE(Flag(Device->MainConnectedTag()));

  // The main slave dies: the device switches, the tag goes on with the reserve slave's value
  // and never turns bad, and the device stays connected.
  BadSeen = QualityGood;
  mainSlave->Stop();
  ASSERT_TRUE(ShowsGood(222)) << Tag->GetQuality();
  EXPECT_EQ(BadSeen, QualityGood);
  EXPECT_EQ(Device->CurrChannel(), 1);
  TTag* current = TModbusEngine::FindIn(Device->SystemTags(), "CurrChannel");
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->GetValue().AsInt64(), 2);
  EXPECT_TRUE(Flag(Device->ConnectedTag()));
  EXPECT_TRUE(log.WaitFor("Устройство \"Plc\": Смена канала связи."));
  EXPECT_EQ(log.Count("Не отвечает"), 0);

  // The main slave comes back on its port. Its test is due after the test period (a jump of
  // the clock instead of a minute's wait): with "back" switching polling returns to it.
  mainSlave = Slave(mainPort, 333);
  clock.Jump(61000);
  if (mode == csAutoBack) {
    ASSERT_TRUE(ShowsGood(333)) << Tag->GetQuality();
    EXPECT_EQ(Device->CurrChannel(), 0);
    EXPECT_TRUE(log.WaitFor("Смена канала связи", 2));
  } else {
    // The main line tests good, yet polling goes on over the reserve line.
    ASSERT_TRUE(Eventually([&] { return Flag(Device->MainConnectedTag()); }));
    const int64_t sent = Device->SentTag()->GetValue().AsInt64();
    ASSERT_TRUE(Eventually([&] { return Device->SentTag()->GetValue().AsInt64() >= sent + 3; }));
    EXPECT_EQ(Tag->GetValue().AsInt64(), 222);
    EXPECT_EQ(Device->CurrChannel(), 1);
    EXPECT_EQ(log.Count("Смена канала связи"), 1);
  }
  EXPECT_EQ(BadSeen, QualityGood);
}

// Manual switching: the device stays on the lost main line; its data turn "not connected"
// (never the lost line's last values as good) and come back with the main slave.
TEST_F(ModbusReserveChannel, ManualSwitchingMarksTheLostLinesDataNotConnected) {
  auto mainSlave = Slave(0, 111);
  auto reserve = Slave(0, 222);
  const uint16_t mainPort = mainSlave->Port();
  TModbusEngine engine(Config(mainPort, reserve->Port(), csManual));
  test::TLogCapture log;
  TJumpingClock clock;
  struct TStopFirst {
    TModbusEngine& Engine;
    ~TStopFirst() { Engine.Stop(); }
  } stopFirst{engine};
  Device = dynamic_cast<TModbusDevice*>(engine.Device("Plc"));
  ASSERT_NE(Device, nullptr);
  Tag = engine.Tag("Plc", "V");
  ASSERT_NE(Tag, nullptr);
  engine.Start();
  ASSERT_TRUE(ShowsGood(111));
  ASSERT_TRUE(Eventually([&] { return Flag(Device->ResConnectedTag()); }));

  mainSlave->Stop();
  // 8: not connected
  ASSERT_TRUE(Eventually([&] { return Tag->GetQuality() == 8; })) << Tag->GetQuality();
  EXPECT_EQ(Device->CurrChannel(), 0);
  EXPECT_FALSE(Flag(Device->ConnectedTag()));
  EXPECT_TRUE(log.WaitFor("Устройство \"Plc\": Не отвечает."));
  EXPECT_EQ(log.Count("Смена канала связи"), 0);

  mainSlave = Slave(mainPort, 333);
  ASSERT_TRUE(ShowsGood(333)) << Tag->GetQuality();
  EXPECT_EQ(Device->CurrChannel(), 0);
  EXPECT_TRUE(log.WaitFor("Устройство \"Plc\": Есть связь.", 2));
}

INSTANTIATE_TEST_SUITE_P(SwitchModes, ModbusReserveChannel, ::testing::Values(int{csAuto}, int{csAutoBack}),
                         [](const auto& AInfo) { return AInfo.param == csAuto ? "Auto" : "AutoBack"; });

}  // namespace
}  // namespace zorvu
