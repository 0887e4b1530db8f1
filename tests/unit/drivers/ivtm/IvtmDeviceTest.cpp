// The IVTM-7M driven through its poll step against a scripted channel; replies are
// written from the instrument's frame rules (byte-sum checksum, two upper-case digits).
#include <gtest/gtest.h>

#include "drivers/ivtm/IVTM7Device.h"
#include "model/ConfigTree.h"
#include "model/DeviceFactory.h"
#include "model/DeviceRequestLock.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;

// Appends the instrument's checksum: the sum of all bytes of AText, kept to its low byte, as two
// upper-case hex digits, then CR. For the request below, "$0001RR000010" sums to 682, and 682 &
// 0xFF is 170, "AA".
std::string Frame(const std::string& AText) {
  unsigned sum = 0;
  for (unsigned char c : AText) sum += c;
  char digits[3];
  // Three chars fit two digits and the terminator, and the mask keeps the number below 0x100, so a
  // third digit never appears.
  std::snprintf(digits, sizeof digits, "%02X", sum & 0xFF);
  return AText + digits + "\r";
}

// 25.0 °C, 90 %, 12.8 V, 758 mm Hg.
const std::string FullReply = Frame("!0001RR0000C8410000B442CDCC4C41F6020000");

// Holds one IVTM-7M with a main and a reserve channel. Make rebuilds everything, so looped cases
// start fresh.
class IvtmDeviceTest : public ::testing::Test {
 protected:
  // Channel 1 is set only when AReserve is true. UpdateTagsNames gives the fixed tags full names
  // such as "Ivtm.AI.Temperature".
  void Make(TChannelSwitch ASwitch = csManual, bool AReserve = false) {
    Device.reset();
    Main = std::make_unique<TFakeChannel>("main", true);
    Reserve = std::make_unique<TFakeChannel>("reserve", true);
    Config.Channels = {Main.get(), Reserve.get()};
    Device = MakeDevice<TIVTM7Device>();
    Device->SetName("Ivtm");
    Device->SetChannel(0, Main.get());
    if (AReserve) Device->SetChannel(1, Reserve.get());
    Device->SetChanelSwitch(ASwitch);
    Device->UpdateTagsNames();
  }
  void SetUp() override { Make(); }
  void Step() {
    Device->ProcessSystemTags();
    Device->ProcessQueue();
  }
  // Start is followed by one step, so the first request is already queued on return.
  void Start() {
    Device->Start(false);
    Step();
  }
  std::string Sent() const {
    const std::vector<uint8_t> bytes = Device->Task()->SendBuff();
    return {bytes.begin(), bytes.end()};
  }
  // Serves the same reply to each queued request until none is left, at most 20, and returns how
  // many were served. A failing reply thus counts every repeat.
  int AnswerAll(const std::string& AReply) {
    int served = 0;
    for (; served < 20 && Main->Queued() > 0; ++served) {
      Main->Serve(std::vector<uint8_t>(AReply.begin(), AReply.end()));
      Step();
    }
    return served;
  }
  float Value(int AIndex) const { return static_cast<float>(Device->Tags().GetItem(AIndex)->GetValue().AsDouble()); }
  uint16_t Quality(int AIndex) const { return Device->Tags().GetItem(AIndex)->GetQuality(); }
  int64_t Counter(TTag* ATag) const { return ATag->GetValue().AsInt64(); }

  test::TTagFixture Fixture;
  TFakeConfiguration Config;
  std::unique_ptr<TFakeChannel> Main, Reserve;
  std::unique_ptr<TIVTM7Device> Device;
};

TEST_F(IvtmDeviceTest, ReadsItsFourValues) {
  ASSERT_EQ(Device->Tags().Count(), 4);
  EXPECT_EQ(Device->Tags().GetItem(0)->FullName(), "Ivtm.AI.Temperature");
  EXPECT_EQ(Device->Tags().GetItem(3)->Description(), "Давление, мм.рт.ст.");
  Start();
  // The address is four hex digits, followed by "RR000010" and the checksum.
  EXPECT_EQ(Sent(), "$0001RR000010AA\r");
  EXPECT_EQ(AnswerAll(FullReply), 1);
  EXPECT_EQ(Value(0), 25.0f);
  EXPECT_EQ(Value(1), 90.0f);
  EXPECT_FLOAT_EQ(Value(2), 12.8f);
  EXPECT_EQ(Value(3), 758.0f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Quality(i), QualityGood);
  EXPECT_TRUE(TDevice::TagBool(Device->ConnectedTag()));
  EXPECT_EQ(Counter(Device->GoodTag()), 1);
  EXPECT_TRUE(Device->ChannelConnectedFlag(0));
}

TEST_F(IvtmDeviceTest, AShortReplyUpdatesOnlyTheGroupsItHolds) {
  Start();
  AnswerAll(FullReply);
  Fixture.Clock->Advance(1000);
  Step();
  // This reply holds only the first two values. The others keep 12.8 and 758 from the first poll,
  // and the block's try counter is back to 0.
  EXPECT_EQ(AnswerAll(Frame("!0001RR0000A0410000A042")), 1);  // 20.0, 80.0
  EXPECT_EQ(Value(0), 20.0f);
  EXPECT_EQ(Value(1), 80.0f);
  EXPECT_FLOAT_EQ(Value(2), 12.8f);
  EXPECT_EQ(Value(3), 758.0f);
  EXPECT_EQ(Counter(Device->GoodTag()), 2);
  EXPECT_EQ(Device->Blocks().GetItem(0)->TryCounter(), 0u);
}

TEST_F(IvtmDeviceTest, FailuresAreRetriedThenGiveEveryTagTheirQuality) {
  struct TCase {
    const char* Name;
    std::string Reply;
    uint16_t Quality;
    int Bad;
  };
  // A "?" answer gives quality 12, and a bad checksum or silence both give 24. BadTag counts four
  // wrong answers but none for silence, while SentTag counts four requests in each case.
  const TCase cases[] = {
      {"not a good answer", Frame("?0001"), 12, 4},
      {"checksum mismatch", "!0001RR0000C841FF\r", 24, 4},
      {"silent instrument", "", 24, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Make();
    Start();
    // One try and three repeats come before the block fails.
    EXPECT_EQ(AnswerAll(c.Reply), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Quality(i), c.Quality);
    EXPECT_TRUE(Device->Blocks().GetItem(0)->Fail());
    EXPECT_EQ(Counter(Device->BadTag()), c.Bad);
    EXPECT_EQ(Counter(Device->SentTag()), 4);
    EXPECT_FALSE(TDevice::TagBool(Device->ConnectedTag()));
  }
}

TEST_F(IvtmDeviceTest, SilenceOnTheMainLineSwitchesToTheReserve) {
  // Switching is automatic, with the reserve on channel 1 marked connected. After four silent
  // tries the device moves to channel 1 without failing the block, and the next poll is queued
  // there.
  Make(csAuto, true);
  Start();
  Device->SetChannelConnected(1, true);
  EXPECT_EQ(AnswerAll(""), 4);
  EXPECT_EQ(Device->CurrChannel(), 1);
  EXPECT_FALSE(Device->Blocks().GetItem(0)->Fail());
  Fixture.Clock->Advance(1000);
  Step();
  EXPECT_EQ(Reserve->Queued(), 1);
}

TEST_F(IvtmDeviceTest, DisablingTheBlockSetsEveryTagUncertain) {
  // Enabling OPC for the block and building its groups creates the block's system tags, among them
  // "Enable".
  Device->Blocks().GetItem(0)->SetEnableOPC(true);
  Device->CreateBlocksGroups();
  Start();
  AnswerAll(FullReply);
  TTag* enable = nullptr;
  for (int i = 0; i < Device->BlocksTags().Count(); ++i)
    if (Device->BlocksTags().GetItem(i)->Name() == "Enable") enable = Device->BlocksTags().GetItem(i);
  ASSERT_NE(enable, nullptr);
  // Writing false and processing system tags disables the block: all four tags go uncertain and
  // the connection tag is false.
  enable->SetWriteValue(zorvu::Value(false));
  Device->ProcessSystemTags();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Quality(i), QualityUncertain);
  EXPECT_FALSE(TDevice::TagBool(Device->ConnectedTag()));
}

TEST_F(IvtmDeviceTest, ALineThatClosesGivesEveryTagNotConnected) {
  Start();
  AnswerAll(FullReply);
  // With the main line closed, one step sets quality 8 on all four tags and queues nothing.
  Main->State = csDisconnected;
  Step();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Quality(i), 8);
  EXPECT_FALSE(TDevice::TagBool(Device->ConnectedTag()));
  EXPECT_EQ(Main->Queued(), 0);
}

TEST_F(IvtmDeviceTest, WritesAreRefusedAtOnce) {
  Start();
  AnswerAll(FullReply);
  TWriteRequest request;
  {
    // The value and the item are set while the write lock is held, and the lock is released before
    // the step that handles them.
    TWriteLockGuard lock;
    Device->Tags().GetItem(0)->SetWriteValue(zorvu::Value(1.0f));
    ASSERT_EQ(request.AddItem(*Device, Device->Tags().GetItem(0), 0), S_OK);
  }
  // That step refuses the write with E_FAIL and sends nothing to the line.
  Step();
  ASSERT_TRUE(request.Task(0)->Ready());
  EXPECT_EQ(request.Task(0)->GetWriteTask(0).Error, E_FAIL);
  EXPECT_EQ(Main->Queued(), 0);
}

TEST_F(IvtmDeviceTest, SettingsCarryASixteenBitAddress) {
  // 300 is 0x12C, sent as "012C" in the address field at the end.
  Device->SetID(300);
  Device->Tags().GetItem(1)->SetDescription("Влажность в цехе");
  Device->Blocks().GetItem(0)->SetPeriod(0, 3000);
  TXmlConfig xml;
  Device->SaveSettings(*xml.GetRoot());
  pugi::xml_node node = xml.Document().document_element();
  EXPECT_EQ(node.attribute("type").as_string(), std::string("ivtm7m"));

  auto loaded = MakeDevice<TIVTM7Device>();
  loaded->LoadSettings(node);
  EXPECT_EQ(loaded->ID(), 300);
  EXPECT_EQ(loaded->Tags().Count(), 4);
  EXPECT_EQ(loaded->Tags().GetItem(1)->Description(), "Влажность в цехе");
  // The settings carry the description, while the name stays "Humidity".
  EXPECT_EQ(loaded->Tags().GetItem(1)->Name(), "Humidity");
  EXPECT_EQ(loaded->Blocks().GetItem(0)->GetPeriod(0), 3000u);
  auto copy = loaded->CloneSelf();
  auto* copied = dynamic_cast<TIVTM7Device*>(copy.get());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->ID(), 300);
  EXPECT_EQ(copied->Tags().GetItem(1)->Description(), "Влажность в цехе");

  Device = std::move(loaded);
  Device->SetChannel(0, Main.get());
  // Advancing by the loaded period of 3 s makes the block due at Start.
  Fixture.Clock->Advance(3000);  // the loaded period
  Start();
  EXPECT_EQ(Sent().substr(0, 13), "$012CRR000010");
}

TEST_F(IvtmDeviceTest, KindRegistersWithTheFactory) {
  // The kind must be registered before the factory can build dtIVTM7M; the built device reports
  // its type string and a 100-byte receive limit.
  RegisterIvtmDeviceKind();
  std::unique_ptr<TDevice> device = CreateDeviceOfType(dtIVTM7M);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->GetDeviceTypeString(), "ИВТМ-7М");
  EXPECT_EQ(device->MaxReceiveSize(), 100u);
}

}  // namespace
}  // namespace zorvu
