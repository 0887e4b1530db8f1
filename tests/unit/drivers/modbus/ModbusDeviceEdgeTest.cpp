// Modbus device cases beyond the poll exchange itself: block tags across a start, and the
// device's part of the register-image and tag rules.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "drivers/modbus/Modbus.h"
#include "drivers/modbus/ModbusDevice.h"
#include "foundation/Logs.h"
#include "model/DeviceRequestLock.h"
#include "model/GroupUnit.h"
#include "model/TagsList.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/model/TagTestSupport.h"
#include "tests/unit/FrameBytes.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;

class ModbusDeviceEdgeTest : public ::testing::Test {
 protected:
  ModbusDeviceEdgeTest() {
    Config.Channels = {&Channel};
    Device->SetChannel(0, &Channel);
  }
  void Load(const std::string& AXml) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(AXml.c_str()));
    Device->LoadSettings(doc.child("device"));
    Device->UpdateTagsNames();
  }
  std::vector<TTag*> BlockTags() const {
    std::vector<TTag*> tags;
    for (int i = 0; i < Device->BlocksTags().Count(); ++i) tags.push_back(Device->BlocksTags().GetItem(i));
    return tags;
  }

  TRuntimeScope Scope;
  std::shared_ptr<TManualClock> Clock = InstallManualClock(1000);
  TFakeChannel Channel{"main", true};
  TFakeConfiguration Config;
  std::unique_ptr<TModbusDevice> Device = MakeDevice<TModbusDevice>();
};

// The global tag list is built before the devices start: starting (which plans the blocks
// again) must keep the block tags that list points to, and their names.
TEST_F(ModbusDeviceEdgeTest, StartKeepsTheBlockTagsOfAnUnchangedPlan) {
  Load(R"(<device name="Plc"><groups><group name="G"/></groups>
    <blocks><block name="Fast" enableopc="true" startreg="0" endreg="9" count="10" cmd="3" fixed="true"/></blocks>
    <tags><tag name="A" type="18" group="G" addr="0" space="2"/><tag name="B" type="18" group="G" addr="9" space="2"/></tags>
    </device>)");
  const std::vector<TTag*> before = BlockTags();
  ASSERT_EQ(before.size(), 7u);  // six of every block and "Modbus Error"
  EXPECT_NE(before.back()->FullName().find("Plc."), std::string::npos) << before.back()->FullName();
  // What the servers attach to a tag (here its OPC UA identifier) must survive the start.
  for (size_t i = 0; i < before.size(); ++i) before[i]->SetOPCUAIdentifier(static_cast<uint32_t>(1000 + i));
  Device->Start(false);
  const std::vector<TTag*> started = BlockTags();
  ASSERT_EQ(started.size(), before.size());
  for (size_t i = 0; i < started.size(); ++i) EXPECT_EQ(started[i]->OPCUAIdentifier(), 1000 + i);
  Device->Stop();

  // A plan that changes the blocks makes their tags again, named.
  auto tag = std::make_unique<TModbusRegister>();
  tag->SetName("Far");
  tag->SetvType(varWord);
  tag->SetAddr(500);
  tag->SetGroup(Device->Groups().GetItem(Device->Groups().FindGroupByFullName("G")));
  Device->SetDefEnableOPC(true);
  Device->AddTag(std::move(tag));
  const std::vector<TTag*> after = BlockTags();
  ASSERT_EQ(after.size(), 14u);
  for (TTag* t : after) EXPECT_EQ(t->FullName().rfind("Plc.", 0), 0u) << t->Name();
}

using testkit::WithCrc;

std::vector<uint8_t> Tcp(uint16_t AId, uint16_t AMbapLength, std::vector<uint8_t> APdu, size_t AReceived = 0) {
  std::vector<uint8_t> frame{uint8_t(AId & 0xFF), uint8_t(AId >> 8), 0, 0, uint8_t(AMbapLength >> 8),
                             uint8_t(AMbapLength)};
  frame.insert(frame.end(), APdu.begin(), APdu.end());
  if (AReceived > frame.size()) frame.resize(AReceived, 0);
  return frame;
}

// A device with a main and a reserve channel (fake lines the test answers for), polling
// one holding register; the reserve line is tested at the first step.
class ModbusTwoChannelTest : public ::testing::Test {
 protected:
  ModbusTwoChannelTest() {
    Logs().SetPipeConsumerFactory([log = Log] { return log; });
    TLogsOptions options;
    options.EnableLogs = false;
    InitLogs(options);
  }
  ~ModbusTwoChannelTest() override { DoneLogs(); }

  void Make(bool ASerial, TChannelSwitch AMode = csAuto) {
    Device.reset();
    Main = std::make_unique<TFakeChannel>("main", ASerial);
    Reserve = std::make_unique<TFakeChannel>("reserve", ASerial);
    Config.Channels = {Main.get(), Reserve.get()};
    Device = MakeDevice<TModbusDevice>();
    Device->SetName("Plc");
    Device->SetChannel(0, Main.get());
    Device->SetChannel(1, Reserve.get());
    Device->SetChanelSwitch(AMode);
    auto tag = std::make_unique<TModbusRegister>();
    tag->SetName("V");
    tag->SetvType(varWord);
    Tag = tag.get();
    Device->AddTag(std::move(tag));
  }
  void Step() {
    Device->ProcessSystemTags();
    Device->ProcessQueue();
  }
  // The reply of unit 1 to a read of one holding register holding AValue.
  std::vector<uint8_t> Good(uint16_t AValue, int AChannel) const {
    const std::vector<uint8_t> pdu{0x01, 0x03, 0x02, uint8_t(AValue >> 8), uint8_t(AValue)};
    return Main->SerialPortSettings() ? WithCrc(pdu) : Tcp(Device->LastTransactionId(AChannel), 5, pdu);
  }
  int Logged(const std::string& APart) const {
    int count = 0;
    for (const std::string& line : Log->Lines()) count += line.find(APart) != std::string::npos;
    return count;
  }

  TRuntimeScope Scope;
  std::shared_ptr<TManualClock> Clock = InstallManualClock(1000000);
  std::shared_ptr<test::TLogLines> Log = std::make_shared<test::TLogLines>();
  TFakeConfiguration Config;
  std::unique_ptr<TFakeChannel> Main, Reserve;
  std::unique_ptr<TModbusDevice> Device;
  TModbusRegister* Tag = nullptr;
};

// The test answer of the other channel is checked strictly: the CRC over the whole reply
// (a poll reply with stray bytes is accepted, the same test answer is not), and for Modbus
// TCP the MBAP length against what came unless the length is ignored. An exception answer
// proves the channel.
TEST_F(ModbusTwoChannelTest, TestAnswerOfTheOtherChannel) {
  struct TCase {
    const char* Name;
    bool Serial;
    bool IgnoreLength;
    std::vector<uint8_t> Pdu;  // unit 1 onwards
    uint16_t MbapLength;       // TCP
    size_t Received;           // TCP: bytes received; RTU: stray zero bytes after the CRC
    bool Accepted;
  };
  const std::vector<uint8_t> read{0x01, 0x03, 0x02, 0x00, 0x07};
  const TCase cases[] = {
      {"rtu exact", true, false, read, 0, 0, true},
      {"rtu stray bytes", true, false, read, 0, 2, false},
      {"rtu exception", true, false, {0x01, 0x83, 0x02}, 0, 0, true},
      {"rtu other unit", true, false, {0x05, 0x03, 0x02, 0x00, 0x07}, 0, 0, false},
      {"tcp exact", false, false, read, 5, 11, true},
      {"tcp mbap 7 of 20 bytes", false, false, read, 7, 20, false},
      {"tcp mbap 7 of 20 bytes, length ignored", false, true, read, 7, 20, true},
      {"tcp mbap 30 of 20 bytes", false, false, read, 30, 20, false},
      {"tcp mbap 30 of 20 bytes, length ignored", false, true, read, 30, 20, true},
      {"tcp exception", false, false, {0x01, 0x83, 0x0B}, 3, 9, true},
      {"tcp wrong function", false, false, {0x01, 0x04, 0x02, 0x00, 0x07}, 5, 11, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Make(c.Serial);
    Device->SetIgnoreModbusTCPLength(c.IgnoreLength);
    Device->Start(false);
    Step();  // the poll on the main line and the test of the reserve line go out
    ASSERT_EQ(Reserve->Queued(), 1);
    std::vector<uint8_t> reply;
    if (c.Serial) {
      reply = WithCrc(c.Pdu);
      reply.resize(reply.size() + c.Received, 0xAA);  // zeros would keep the CRC valid
    } else {
      reply = Tcp(Device->LastTransactionId(1), c.MbapLength, c.Pdu, c.Received);
    }
    Reserve->Serve(reply);
    Step();
    EXPECT_EQ(Device->ChannelConnectedFlag(1), c.Accepted);
    EXPECT_EQ(TDevice::TagBool(Device->ResConnectedTag()), c.Accepted);
  }
}

// A failed poll on the main line: a gateway exception (11) counts as a communication
// failure and moves polling to the reserve line when its test passed and switching is
// automatic; manual switching, or a reserve line whose test failed, fails the block.
TEST_F(ModbusTwoChannelTest, GatewayExceptionSwitchesToATestedReserveLine) {
  struct TCase {
    const char* Name;
    TChannelSwitch Mode;
    bool ReserveAnswers;
    int Channel;       // in use afterwards
    uint16_t Quality;  // of the tag afterwards
  };
  const TCase cases[] = {
      {"auto", csAuto, true, 1, QualityGood},
      {"auto back", csAutoBack, true, 1, QualityGood},
      {"manual", csManual, true, 0, 24},
      {"reserve test failed", csAuto, false, 0, 24},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Make(true, c.Mode);
    Device->Start(false);
    Step();
    Reserve->Serve(c.ReserveAnswers ? Good(2, 1) : std::vector<uint8_t>{});
    Main->Serve(WithCrc({0x01, 0x83, 0x0B}));
    Step();  // test answer taken, exception handled, the switch when it applies
    EXPECT_EQ(Device->CurrChannel(), c.Channel);
    Clock->Advance(1000);  // the block's period
    Step();
    if (c.Channel == 1) {
      ASSERT_EQ(Reserve->Queued(), 1);
      Reserve->Serve(Good(2, 1));
      Step();
      EXPECT_EQ(Tag->GetValue().AsInt64(), 2);
      EXPECT_GE(Logged("Устройство \"Plc\": Смена канала связи."), 1);
    }
    EXPECT_EQ(Tag->GetQuality(), c.Quality);
  }
}

// An exception answer fails the block after this one exchange with the code's message.
TEST_F(ModbusTwoChannelTest, ExceptionAnswerIsReportedWithItsText) {
  Make(true, csManual);
  Device->Start(false);
  Step();
  Main->Serve(WithCrc({0x01, 0x83, 0x02}));
  Step();
  EXPECT_EQ(Main->Queued(), 0);  // not tried again
  EXPECT_EQ(Tag->GetQuality(), 12);
  EXPECT_EQ(Logged("Устройство \"Plc\": Устройство ответило кодом ошибки \"" + ModbusExceptionText(2) + "\"."), 1);
}

// Turning the device off through its Enable tag: every tag uncertain, both links down,
// temporary blocks dropped, the queued write answered E_FAIL.
TEST_F(ModbusTwoChannelTest, DisablingTheDeviceThroughItsEnableTag) {
  Make(true);
  auto out = std::make_unique<TModbusRegister>();
  out->SetName("Out");
  out->SetvType(varWord);
  out->SetAddr(50);
  out->SetWriteAddr(50);
  TModbusRegister* writable = out.get();
  Device->AddTag(std::move(out));
  Device->Start(false);
  Step();
  Reserve->Serve(Good(1, 1));
  Main->Serve(WithCrc({0x01, 0x03, 0x02, 0x00, 0x09}));
  Step();
  Main->Serve(WithCrc({0x01, 0x03, 0x02, 0x00, 0x00}));  // the block of the written tag
  Step();
  ASSERT_EQ(Tag->GetQuality(), QualityGood);
  ASSERT_TRUE(Device->ChannelConnectedFlag(0));
  ASSERT_TRUE(Device->ChannelConnectedFlag(1));

  auto task = Device->CreateWriteTask();
  {
    TWriteLockGuard lock;
    writable->SetWriteValue(Value(uint16_t{3}));
    Device->AddWriteTask(task);
    task->AddTag(writable, 0);
  }
  Step();  // the write block is planned and sent
  ASSERT_EQ(Device->WriteBlocks().Count(), 1);
  {
    TWriteLockGuard lock;
    Device->EnableTag()->SetWriteValue(Value(false));
  }
  Step();
  EXPECT_EQ(Tag->GetQuality(), QualityUncertain);
  EXPECT_EQ(writable->GetQuality(), QualityUncertain);
  EXPECT_FALSE(Device->ChannelConnectedFlag(0));
  EXPECT_FALSE(Device->ChannelConnectedFlag(1));
  EXPECT_EQ(Device->WriteBlocks().Count(), 0);
  EXPECT_TRUE(task->Ready());
  EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL);
}

// RTU inside TCP: a reply framed with a CRC is read as one, stray bytes after it ignored.
TEST_F(ModbusTwoChannelTest, RtuOverIpRepliesAreCheckedByTheirCrc) {
  Make(false, csManual);
  Device->SetRTUOverIP(0, true);
  Device->Start(false);
  Step();
  EXPECT_EQ(Device->Task()->SendBuff(), WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}));
  std::vector<uint8_t> reply = WithCrc({0x01, 0x03, 0x02, 0x00, 0x2A});
  reply.push_back(0xAA);
  Main->Serve(reply);
  Step();
  EXPECT_EQ(Tag->GetValue().AsInt64(), 42);
  EXPECT_EQ(Tag->GetQuality(), QualityGood);
}

}  // namespace
}  // namespace zorvu
