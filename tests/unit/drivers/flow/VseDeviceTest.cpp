// The VSE flow meter driven through its poll step against a scripted channel; answers are
// written from the meter's frame rules.
#include <gtest/gtest.h>

#include <bit>
#include <optional>

#include "drivers/DriverKinds.h"
#include "drivers/flow/vse/VseDevice.h"
#include "model/DevicesList.h"
#include "model/ConfigTree.h"
#include "model/DeviceFactory.h"
#include "model/DeviceRequestLock.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;

// Five head bytes, the fields and the negated byte sum.
std::vector<uint8_t> Answer(float AExpense, uint32_t AVolume, std::optional<float> ARunning, size_t ACut = 0) {
  // These five head bytes differ from the request's, and the good-answer test still passes with
  // them, so the device does not compare the head.
  std::vector<uint8_t> answer = {0x10, 0x20, 0x30, 0x40, 0x50};
  // Each field goes out low byte first.
  const auto put = [&](uint32_t AValue) {
    for (int i = 0; i < 4; ++i) answer.push_back(static_cast<uint8_t>(AValue >> (8 * i)));
  };
  put(std::bit_cast<uint32_t>(AExpense));
  put(AVolume);
  if (ARunning) put(std::bit_cast<uint32_t>(*ARunning));
  // ACut drops trailing field bytes before the sum is taken, so a cut answer still has a correct
  // sum. Answer(1.0f, 1, nullopt, 1) gives 12 bytes plus the sum, 13 in all.
  answer.resize(answer.size() - ACut);
  unsigned sum = 0;
  for (uint8_t b : answer) sum += b;
  // 0u - sum cut to eight bits is the two's complement, so all the bytes together sum to zero
  // modulo 256.
  answer.push_back(static_cast<uint8_t>(0u - sum));
  return answer;
}

// Main lives in the fixture and outlives any device that SetUp makes again; each test starts the
// device itself.
class VseDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Device = MakeDevice<TVSEDevice>();
    Device->SetName("Vse");
    Device->SetChannel(0, Main.get());
    Device->UpdateTagsNames();
    Config.Channels = {Main.get()};
  }
  void Step() {
    Device->ProcessSystemTags();
    Device->ProcessQueue();
  }
  void Start() {
    Device->Start(false);
    Step();
  }
  std::vector<uint8_t> Sent() const { return Device->Task()->SendBuff(); }
  // Answers every queued request with the same reply and steps after each, at most 20 times. The
  // returned count is the number of requests the device sent: one for an accepted answer, four
  // when the tries run out.
  int AnswerAll(const std::vector<uint8_t>& AReply) {
    int served = 0;
    for (; served < 20 && Main->Queued() > 0; ++served) {
      Main->Serve(AReply);
      Step();
    }
    return served;
  }
  Value TagValue(int AIndex) const { return Device->Tags().GetItem(AIndex)->GetValue(); }
  uint16_t Quality(int AIndex) const { return Device->Tags().GetItem(AIndex)->GetQuality(); }
  int64_t Counter(TTag* ATag) const { return ATag->GetValue().AsInt64(); }
  bool Logged(const std::string& AText) const { return Fixture.Log->Has(AText); }

  test::TTagFixture Fixture;
  TFakeConfiguration Config;
  std::unique_ptr<TFakeChannel> Main = std::make_unique<TFakeChannel>("main", true);
  std::unique_ptr<TVSEDevice> Device;
};

TEST_F(VseDeviceTest, HasItsThreeReadOnlyTags) {
  ASSERT_EQ(Device->Tags().Count(), 3);
  const char* names[] = {"Vse.AI.Expense", "Vse.AI.Volume", "Vse.AI.Running"};
  const TVarType types[] = {varSingle, varLongWord, varSingle};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Device->Tags().GetItem(i)->FullName(), names[i]);
    EXPECT_EQ(Device->Tags().GetItem(i)->GetvType(), types[i]);
    EXPECT_EQ(Device->Tags().GetItem(i)->AccessType(), atRead);
  }
  EXPECT_EQ(Device->Tags().GetItem(1)->Description(), "Объем");
}

TEST_F(VseDeviceTest, ALongAnswerSetsAllThreeAShortOneKeepsTheRunningTime) {
  Start();
  // For the default address 1, the request is the codec's worked frame 06 E6 01 00 06 0D.
  EXPECT_EQ(Sent(), (std::vector<uint8_t>{0x06, 0xE6, 0x01, 0x00, 0x06, 0x0D}));
  EXPECT_EQ(AnswerAll(Answer(12.5f, 1000, 100.0f)), 1);
  EXPECT_EQ(TagValue(0).AsDouble(), 12.5);
  EXPECT_EQ(TagValue(1).AsInt64(), 1000);
  EXPECT_EQ(TagValue(2).AsDouble(), 100.0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Quality(i), QualityGood);
  EXPECT_TRUE(TDevice::TagBool(Device->ConnectedTag()));
  // A good answer marks the line connected.
  EXPECT_TRUE(Device->ChannelConnectedFlag(0));
  // GoodTag counts good answers, and there has been one so far.
  EXPECT_EQ(Counter(Device->GoodTag()), 1);

  // Moving the clock by 1000 and stepping sends the next request.
  Fixture.Clock->Advance(1000);
  Step();
  // A short answer without the running field updates expense and volume. The Running tag keeps
  // 100.0 and stays good.
  EXPECT_EQ(AnswerAll(Answer(7.0f, 2000, std::nullopt)), 1);  // 14 bytes
  EXPECT_EQ(TagValue(0).AsDouble(), 7.0);
  EXPECT_EQ(TagValue(1).AsInt64(), 2000);
  EXPECT_EQ(TagValue(2).AsDouble(), 100.0);
  EXPECT_EQ(Quality(2), QualityGood);
}

TEST_F(VseDeviceTest, BadAnswersAreLoggedCountedAndRetriedThenFailEveryTag) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Reply;
    const char* Text;  // null: nothing logged
    int Bad;
  };
  // Flipping bit 0 of the last byte leaves the frame whole but makes the sum wrong.
  std::vector<uint8_t> badSum = Answer(1.0f, 1, 1.0f);
  badSum.back() ^= 0x01;
  // BadTag counts the four refused answers. Silence is not counted as a bad answer, and nothing is
  // logged for it.
  const TCase cases[] = {
      {"wrong checksum", badSum, "Несовпадение контрольной суммы!", 4},
      {"13 bytes with a good sum", Answer(1.0f, 1, std::nullopt, 1), "Размер пакета недостаточен для разбора!", 4},
      {"silence", {}, nullptr, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    Start();
    // The reply is served four times, for the first request and its retries, before the block
    // fails.
    EXPECT_EQ(AnswerAll(c.Reply), 4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Quality(i), QualityCommFailure);
    EXPECT_TRUE(Device->Blocks().GetItem(0)->Fail());
    EXPECT_EQ(Counter(Device->BadTag()), c.Bad);
    EXPECT_FALSE(TDevice::TagBool(Device->ConnectedTag()));
    if (c.Text) {
      EXPECT_TRUE(Logged(c.Text));
    }
  }
}

TEST_F(VseDeviceTest, ARetrySendsTheSameRequest) {
  Start();
  const std::vector<uint8_t> first = Sent();
  // The ID is changed before the silent answer is served.
  Device->IDTag()->SetWriteValue(Value(uint16_t{0x0102}));
  Main->Serve({});
  Step();
  // The retry repeats the stored bytes for address 1 rather than building a request for 0x0102.
  EXPECT_EQ(Sent(), first);
}

TEST_F(VseDeviceTest, DisablingTheBlockGivesEveryTagUncertain) {
  // Block tags such as "Enable" exist only once EnableOPC is set and CreateBlocksGroups has run.
  Device->Blocks().GetItem(0)->SetEnableOPC(true);
  Device->CreateBlocksGroups();
  Start();
  AnswerAll(Answer(1.0f, 2, 3.0f));
  TTag* enable = nullptr;
  for (int i = 0; i < Device->BlocksTags().Count(); ++i)
    if (Device->BlocksTags().GetItem(i)->Name() == "Enable") enable = Device->BlocksTags().GetItem(i);
  ASSERT_NE(enable, nullptr);
  enable->SetWriteValue(zorvu::Value(false));
  // ProcessSystemTags alone applies the switch; no queue step is needed before the qualities
  // change.
  Device->ProcessSystemTags();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Quality(i), QualityUncertain);
  EXPECT_FALSE(TDevice::TagBool(Device->ConnectedTag()));
  // Even 5000 later, nothing is sent while the block is off.
  Fixture.Clock->Advance(5000);
  Step();
  EXPECT_EQ(Main->Queued(), 0);
}

TEST_F(VseDeviceTest, ALostLineGivesEveryTagNotConnected) {
  Start();
  AnswerAll(Answer(1.0f, 2, 3.0f));
  // A single step after the channel reports disconnected changes every tag's quality.
  Main->State = csDisconnected;
  Step();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Quality(i), 8);
  EXPECT_FALSE(TDevice::TagBool(Device->ConnectedTag()));
}

TEST_F(VseDeviceTest, WritesAreRefusedAtOnce) {
  Start();
  AnswerAll(Answer(1.0f, 2, 3.0f));
  TWriteRequest request;
  {
    // The item is added while the write lock is held, and the guard is released before the step
    // that handles it.
    TWriteLockGuard lock;
    Device->Tags().GetItem(0)->SetWriteValue(zorvu::Value(1.0f));
    ASSERT_EQ(request.AddItem(*Device, Device->Tags().GetItem(0), 0), S_OK);
  }
  Step();
  // The device refuses the write within one step, with E_FAIL, and sends nothing.
  ASSERT_TRUE(request.Task(0)->Ready());
  EXPECT_EQ(request.Task(0)->GetWriteTask(0).Error, E_FAIL);
  EXPECT_EQ(Main->Queued(), 0);
}

TEST_F(VseDeviceTest, SettingsCarryTheTagsAndTheAddress) {
  // The address, a changed description and a block period of 3000 all go into the saved settings.
  Device->SetID(0x0102);
  Device->Tags().GetItem(1)->SetDescription("Объем за смену");
  Device->Blocks().GetItem(0)->SetPeriod(0, 3000);
  TXmlConfig xml;
  Device->SaveSettings(*xml.GetRoot());
  pugi::xml_node node = xml.Document().document_element();
  EXPECT_EQ(node.attribute("type").as_string(), std::string("vse"));
  // The file's type is taken: the tags are known by position, not by their settings.
  node.child("tags").first_child().next_sibling().attribute("type").set_value(8);

  // The loaded device is checked for the saved ID, description and period, and its clone for the
  // same values.
  auto loaded = MakeDevice<TVSEDevice>();
  loaded->LoadSettings(node);
  EXPECT_EQ(loaded->ID(), 0x0102);
  ASSERT_EQ(loaded->Tags().Count(), 3);
  EXPECT_EQ(loaded->Tags().GetItem(1)->Description(), "Объем за смену");
  EXPECT_EQ(loaded->Tags().GetItem(1)->GetvType(), varOleStr);
  EXPECT_EQ(loaded->Blocks().GetItem(0)->GetPeriod(0), 3000u);
  auto copy = loaded->CloneSelf();
  auto* copied = dynamic_cast<TVSEDevice*>(copy.get());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->ID(), 0x0102);
  EXPECT_EQ(copied->Tags().GetItem(1)->Description(), "Объем за смену");
  EXPECT_EQ(copied->Tags().GetItem(1)->GetvType(), varOleStr);

  Device = std::move(loaded);
  // The loaded device was made without a channel, so Main is attached again before it starts.
  Device->SetChannel(0, Main.get());
  Fixture.Clock->Advance(3000);
  Start();
  // The request now carries 0x0102 as 02 01, with check byte 0x0B, as in the codec test.
  EXPECT_EQ(Sent(), (std::vector<uint8_t>{0x06, 0xE6, 0x02, 0x01, 0x06, 0x0B}));
}

TEST_F(VseDeviceTest, KindRegistersWithTheFactory) {
  const TDevicesListHooks hooks = DevicesListHooks();  // the Modbus pool's, kept out of the other tests
  RegisterDriverKinds();
  DevicesListHooks() = hooks;
  std::unique_ptr<TDevice> device = CreateDeviceOfType(dtVSE);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->GetDeviceTypeString(), "ВСЭ И(БИ)-485");
  // MaxReceiveSize is 100 for this kind, and a new device's ID string is "1".
  EXPECT_EQ(device->MaxReceiveSize(), 100u);
  EXPECT_EQ(device->GetIDString(), "1");
}

}  // namespace
}  // namespace zorvu
