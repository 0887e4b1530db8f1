// The Betar water meter through its poll step against a scripted channel: the catalogue,
// the request from the ID tag, noise before the answer, another meter's answer, a counter
// that is no BCD, and settings.
#include <gtest/gtest.h>

#include "drivers/DriverKinds.h"
#include "drivers/flow/betar/BetarDevice.h"
#include "model/ConfigTree.h"
#include "model/DeviceFactory.h"
#include "model/DevicesList.h"
#include "model/Quality.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;

// Noise, then the answer of meter ANumber with the forward counter bytes given, reverse 42
// and 7 s of magnet.
std::vector<uint8_t> Answer(uint32_t ANumber, std::vector<uint8_t> AForward = {0x78, 0x56, 0x34, 0x12},
                            std::vector<uint8_t> ANoise = {}) {
  // The noise prefix is kept in front. The sum starts just after 0x5A, so the noise stays out of
  // it.
  std::vector<uint8_t> answer = std::move(ANoise);
  const size_t start = answer.size();
  answer.insert(answer.end(), {0x5A, static_cast<uint8_t>(ANumber >> 24), static_cast<uint8_t>(ANumber >> 16),
                               static_cast<uint8_t>(ANumber >> 8), static_cast<uint8_t>(ANumber)});
  answer.insert(answer.end(), AForward.begin(), AForward.end());
  answer.insert(answer.end(), {0x42, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00});
  unsigned sum = 0;
  for (size_t i = start + 1; i < answer.size(); ++i) sum += answer[i];
  answer.push_back(static_cast<uint8_t>(sum));
  return answer;
}

class BetarDeviceTest : public ::testing::Test {
 protected:
  // The three tags are bound here, and their names must match the catalogue text exactly as
  // written.
  void SetUp() override {
    Config.Channels = {&Main};
    Device = MakeDevice<TBetarWaterDevice>();
    Device->SetName("Water");
    Device->SetChannel(0, &Main);
    auto group = Device->CreateGroup(nullptr);
    group->SetName("G");
    Device->Groups().Add(std::move(group));
    Forward = Bind("Прямой поток");
    Reverse = Bind("Обратный поток");
    Magnet = Bind("Магнитное воздейтвие");
  }
  TParamTag* Bind(const std::string& AName) {
    auto tag = Device->CreateTag();
    auto* raw = static_cast<TParamTag*>(tag.get());
    raw->BindParam(*Device->FindParam("Состояние." + AName), true);
    raw->SetPeriod(0, 1000);
    raw->SetGroup(Device->Groups().GetItem(0));
    Device->AddTag(std::move(tag));
    Device->UpdateTagsNames();
    return raw;
  }
  void Step() {
    Device->ProcessSystemTags();
    Device->ProcessQueue();
  }
  // The first step after Start sends the first request.
  void Start() {
    Device->Start(false);
    Step();
  }
  void Reply(const std::vector<uint8_t>& AReply) {
    ASSERT_TRUE(Main.Serve(AReply));
    Step();
  }
  bool Logged(const std::string& AText) const { return Fixture.Log->Has(AText); }

  test::TTagFixture Fixture;
  TFakeConfiguration Config;
  TFakeChannel Main{"main", true};
  std::unique_ptr<TBetarWaterDevice> Device;
  TParamTag *Forward = nullptr, *Reverse = nullptr, *Magnet = nullptr;
};

// The whole state is one read-only block, "Состояние". Its three parameters are polled repeatedly
// rather than once and are all varLongWord.
TEST_F(BetarDeviceTest, CatalogueIsOneReadOnlyBlock) {
  ASSERT_EQ(Device->Params().size(), 3u);
  EXPECT_EQ(Device->Blocks().Count(), 1);
  EXPECT_EQ(Device->Blocks().GetItem(0)->Name(), "Состояние");
  for (const auto& param : Device->Params()) {
    EXPECT_TRUE(param->ReadOnly());
    EXPECT_FALSE(param->PollOnce());
    EXPECT_EQ(param->vType(), varLongWord);
    EXPECT_EQ(param->ReadBlock(), Device->Blocks().GetItem(0));
  }
  EXPECT_EQ(Device->FindParam("Состояние.Магнитное воздейтвие")->Description(),
            "Количество секунд магнитного воздействия");
  EXPECT_EQ(Device->DeviceType(), dtBetarWater);
  EXPECT_EQ(Device->DeviceTypeString(), "СХВЭ/СГВЭ");
  EXPECT_FALSE(Device->TakesWriteTasks());
}

TEST_F(BetarDeviceTest, ValuesArriveAfterNoise) {
  Start();
  // The default network number is 1, giving the same bytes as the codec's request for meter 1.
  EXPECT_EQ(Device->Task()->SendBuff(), (std::vector<uint8_t>{0xCD, 0x00, 0x00, 0x00, 0x01, 0x71, 0x72}));
  // Both noise bytes are skipped, and all three values and the connected flag come from the one
  // answer.
  Reply(Answer(1, {0x78, 0x56, 0x34, 0x12}, {0x00, 0xFF}));
  EXPECT_EQ(Forward->GetValue().AsInt64(), 12345678);
  EXPECT_EQ(Reverse->GetValue().AsInt64(), 42);
  EXPECT_EQ(Magnet->GetValue().AsInt64(), 7);
  for (TTag* tag : {Forward, Reverse, Magnet}) EXPECT_EQ(tag->GetQuality(), QualityGood);
  EXPECT_TRUE(TDevice::TagBool(Device->ConnectedTag()));
}

// The frame itself passes every check, yet one bad forward counter makes all three tags null with
// uncertain quality, even reverse and magnet.
TEST_F(BetarDeviceTest, ACounterThatIsNoBcdMakesEveryTagNull) {
  Start();
  Reply(Answer(1, {0x1A, 0x00, 0x00, 0x00}));
  for (TTag* tag : {Forward, Reverse, Magnet}) {
    EXPECT_TRUE(tag->GetValue().IsNull());
    EXPECT_EQ(tag->GetQuality(), QualityUncertain);
  }
  EXPECT_EQ(Main.Queued(), 0);  // a good answer: not sent again
}

TEST_F(BetarDeviceTest, RefusedAnswersAreLoggedAndFailWith24AfterTheTries) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Reply;
    const char* Text;
  };
  // Unlike the codec check, the device also compares the meter number, so Answer(2) is refused
  // here.
  std::vector<uint8_t> badSum = Answer(1);
  badSum.back() ^= 0x01;
  // Dropping the sum byte after two noise bytes leaves 20 received and 18 from 0x5A.
  std::vector<uint8_t> eighteen = Answer(1, {0x78, 0x56, 0x34, 0x12}, {0x01, 0x02});
  eighteen.pop_back();
  const TCase cases[] = {
      {"another meter", Answer(2), "Пришел ответ от устройства с другим номером!"},
      {"bad sum", badSum, "Несовпадение контрольной суммы"},
      {"18 bytes from 5A", eighteen, "Количество байт 18(20) не равно ожидаемому 19"},
      {"no start byte", {0x01, 0x02}, "Не найдена стартовая последовательность"},
      {"silence", {}, "Нет ответа"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // SetUp runs again, so each case starts with a new device and freshly bound tags.
    SetUp();
    Device->SetTryCount(1);
    Start();
    Reply(c.Reply);
    EXPECT_TRUE(Logged(c.Text));
    EXPECT_EQ(Main.Queued(), 1);  // tried again at once
    // The second refusal ends the single retry. All tags fail with comm failure and the connected
    // flag is cleared.
    Reply(c.Reply);
    for (TTag* tag : {Forward, Reverse, Magnet}) EXPECT_EQ(tag->GetQuality(), QualityCommFailure);
    EXPECT_FALSE(TDevice::TagBool(Device->ConnectedTag()));
  }
}

TEST_F(BetarDeviceTest, TheRequestFollowsTheIdTag) {
  Device->Start(false);
  // The written ID is applied during the system-tag pass of the next step, before the request is
  // built, so the request carries 0x01020304 with sum 0x7B.
  Device->IDTag()->SetWriteValue(Value(uint32_t{0x01020304}));
  Step();
  EXPECT_EQ(Device->Task()->SendBuff(), (std::vector<uint8_t>{0xCD, 0x01, 0x02, 0x03, 0x04, 0x71, 0x7B}));
  Reply(Answer(0x01020304));
  EXPECT_EQ(Forward->GetQuality(), QualityGood);
}

TEST_F(BetarDeviceTest, SettingsCarryTheNetworkNumberAndTheKindRegisters) {
  // This number lies above the signed 32-bit range. It has to survive saving, loading and cloning
  // unchanged, and print in decimal.
  Device->SetID(4000000000u);
  TXmlConfig xml;
  Device->SaveSettings(*xml.GetRoot());
  pugi::xml_node node = xml.Document().document_element();
  EXPECT_EQ(node.attribute("type").as_string(), std::string("betwater"));
  auto loaded = MakeDevice<TBetarWaterDevice>();
  loaded->LoadSettings(node);
  EXPECT_EQ(loaded->ID(), 4000000000u);
  // Loading the settings also recreates the three tags.
  EXPECT_EQ(loaded->Tags().Count(), 3);
  auto copy = loaded->CloneSelf();
  auto* copied = dynamic_cast<TBetarWaterDevice*>(copy.get());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->ID(), 4000000000u);
  EXPECT_EQ(copied->GetIDString(), "4000000000");

  // The hooks are saved and put back because registering the driver kinds can replace them, and
  // the change would reach later tests.
  const TDevicesListHooks hooks = DevicesListHooks();
  RegisterDriverKinds();
  DevicesListHooks() = hooks;
  std::unique_ptr<TDevice> made = CreateDeviceOfType(dtBetarWater);
  ASSERT_NE(made, nullptr);
  EXPECT_NE(dynamic_cast<TBetarWaterDevice*>(made.get()), nullptr);
}

}  // namespace
}  // namespace zorvu
