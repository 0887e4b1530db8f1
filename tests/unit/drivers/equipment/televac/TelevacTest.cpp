// The Televac gauges: request bytes, answer framing and decoding as tables, and the CC-10
// through its poll step against a scripted channel (error answers, flags, foreign answers).
#include <gtest/gtest.h>

#include <cmath>

#include "drivers/equipment/televac/TelevacCodec.h"
#include "drivers/equipment/televac/TelevacDevice.h"
#include "model/Quality.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/model/TagTestSupport.h"
#include "tests/unit/FrameBytes.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;

using testkit::Bytes;

// Only the first byte differs between the two gauge kinds: it is the start byte passed in, and the
// address, mode and closing CR bytes are the same for both.
TEST(TelevacCodecTest, RequestsAreByteExact) {
  EXPECT_EQ(televac::MakeRequest(televac::kStartCC10, 1, '1'), (std::vector<uint8_t>{0x02, 0x31, 0x53, 0x31, 0x0D}));
  EXPECT_EQ(televac::MakeRequest(televac::kStartMX4A, 1, '1'), (std::vector<uint8_t>{0x2A, 0x31, 0x53, 0x31, 0x0D}));
}

// Each reply goes to CheckAnswer for a CC-10 at address 1. Bytes before the start byte are
// dropped, so "noise first" still yields the same 8-byte answer. With no start byte at all, 0
// bytes are counted. A wrong closing byte is a format error, and a foreign address digit gives
// device failure rather than comm failure.
TEST(TelevacCodecTest, AnswersAreFramedAndChecked) {
  const struct {
    const char* Name;
    std::string Reply;
    uint16_t Quality;
    std::string Error;
  } cases[] = {
      {"good", "\x02" "1S5304\r", QualityGood, ""},
      {"noise first", "\xFF\x13\x02" "1S5304\r", QualityGood, ""},
      {"short", "\x02" "1S53\r", QualityCommFailure, "Несоответствие длины принятого пакета, ожидается 8, принято 6 байт"},
      {"no start byte", "1S5304\r\r", QualityCommFailure,
       "Несоответствие длины принятого пакета, ожидается 8, принято 0 байт"},
      {"no CR", "\x02" "1S5304X", QualityCommFailure, "Некорректный формат пакета"},
      {"another gauge", "\x02" "2S5304\r", QualityDeviceFailure, "Чужой пакет, ожидается 1, поступил 2"},
  };
  for (const auto& c : cases) {
    const televac::TChecked checked = televac::CheckAnswer(Bytes(c.Reply), televac::kStartCC10, 1);
    EXPECT_EQ(checked.Quality, c.Quality) << c.Name;
    EXPECT_EQ(checked.Error, c.Error) << c.Name;
    // The trimmed answer is compared only when the case expects a good quality.
    if (c.Quality == QualityGood) {
      EXPECT_EQ(checked.Answer, Bytes("\x02" "1S5304\r")) << c.Name;
    }
  }
}

// The pressures show the digit layout after "S": two mantissa digits, a sign digit and an exponent
// digit. "5304" is 5.3e-4 and "5314" is 5.3e4, while "1000" is 1.0 times 10 to the minus 0.
TEST(TelevacCodecTest, Values) {
  const std::pair<std::string, double> pressures[] = {
      {"\x02" "1S5304\r", 5.3e-4}, {"\x02" "1S5314\r", 5.3e4}, {"\x02" "1S1000\r", 1.0}, {"\x02" "1S9919\r", 9.9e9}};
  for (const auto& [answer, value] : pressures)
    EXPECT_NEAR(televac::DecodePressure(Bytes(answer)), value, std::fabs(value) * 1e-12) << answer;
  EXPECT_EQ(televac::DecodeText(Bytes("*1SMX4A\r")), "MX4A");
  // The string is built with an explicit length of 8, so the NUL stays in the bytes and the text
  // is cut at it, leaving "V1".
  EXPECT_EQ(televac::DecodeText(Bytes(std::string("*1SV1\0x\r", 8))), "V1");
  // Flags are taken from the four digits after the mode and counted from 0. In "1011", index 1 is
  // '0' and index 3 is '1', while index 4 lies past the digits and gives no value.
  EXPECT_EQ(televac::DecodeFlag(Bytes("\x02" "1S1011\r"), 1), false);
  EXPECT_EQ(televac::DecodeFlag(Bytes("\x02" "1S1011\r"), 3), true);
  EXPECT_EQ(televac::DecodeFlag(Bytes("\x02" "1S1011\r"), 4), std::nullopt);
  EXPECT_EQ(televac::ErrorAnswerText('4'), "Вакуумметр занят");
  // A code with no text of its own falls back to a message holding the character's numeric value,
  // 57 for '9'.
  EXPECT_EQ(televac::ErrorAnswerText('9'), "Неизвестный код ошибки: 57");
}

// Each test gets one CC-10 named Gauge on the scripted channel Main, with a single group G that
// every bound tag joins.
class CC10DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config.Channels = {&Main};
    Device = MakeDevice<TCC10Device>();
    Device->SetName("Gauge");
    Device->SetChannel(0, &Main);
    auto group = Device->CreateGroup(nullptr);
    group->SetName("G");
    Device->Groups().Add(std::move(group));
  }
  // The name must exist under "Состояние" in the device's catalogue, since the found parameter is
  // dereferenced without a check.
  TParamTag* Bind(const std::string& AName) {
    auto tag = Device->CreateTag();
    auto* raw = static_cast<TParamTag*>(tag.get());
    raw->BindParam(*Device->FindParam("Состояние." + AName), true);
    raw->SetPeriod(0, 1000);
    raw->SetGroup(Device->Groups().GetItem(0));
    Device->AddTag(std::move(tag));
    // Names are refreshed after each add, so the device's tag list stays current.
    Device->UpdateTagsNames();
    return raw;
  }
  // One poll step: system tags are handled first, then the queue sends a request or reads a served
  // reply.
  void Step() {
    Device->ProcessSystemTags();
    Device->ProcessQueue();
  }
  std::string Sent() const {
    // These are the bytes of the device's current task, turned into a string so they can be
    // compared with text requests.
    const auto& bytes = Device->Task()->SendBuff();
    return {bytes.begin(), bytes.end()};
  }
  void Reply(const std::string& AReply) {
    // The test stops at once if the channel refuses the scripted reply. Otherwise the following
    // step lets the device read it.
    ASSERT_TRUE(Main.Serve(Bytes(AReply)));
    Step();
  }
  bool Logged(const std::string& AText) const { return Fixture.Log->Has(AText); }

  test::TTagFixture Fixture;
  TFakeConfiguration Config;
  TFakeChannel Main{"main", true};
  std::unique_ptr<TCC10Device> Device;
};

// Both the set points and the high-voltage flag belong to mode 5, so a single request and a single
// answer fill all four tags.
TEST_F(CC10DeviceTest, SetPointFlagsShareOneAnswer) {
  TParamTag* sp1 = Bind("SP1");
  TParamTag* sp2 = Bind("SP2");
  TParamTag* sp3 = Bind("SP3");
  TParamTag* hv = Bind("ВысНапр");
  Device->Start(false);
  Step();
  EXPECT_EQ(Sent(), "\x02" "1S5\r");
  Reply("\x02" "1S1011\r");
  EXPECT_TRUE(sp1->GetValue().AsBoolean());
  EXPECT_FALSE(sp2->GetValue().AsBoolean());
  EXPECT_TRUE(sp3->GetValue().AsBoolean());
  EXPECT_TRUE(hv->GetValue().AsBoolean());
  EXPECT_EQ(hv->GetQuality(), QualityGood);
  EXPECT_EQ(Main.Queued(), 0);  // one block for the four
}

// A block the gauge leaves unanswered after its tries fails alone (24): the next due block
// is asked at once, and keeps its own quality.
TEST_F(CC10DeviceTest, ASilentBlockFailsAloneAndTheNextDueBlockIsAsked) {
  TParamTag* pressure = Bind("Давление");
  TParamTag* sp1 = Bind("SP1");
  // With no retries, the empty reply fails the pressure block at once.
  Device->SetTryCount(0);
  Device->Start(false);
  Step();
  // Pressure is asked first, with mode 1.
  ASSERT_EQ(Sent(), "\x02" "1S1\r");
  Reply("");
  EXPECT_EQ(pressure->GetQuality(), QualityCommFailure);
  // The next step goes on to the set-point block without waiting, because that block is also due.
  Step();
  ASSERT_EQ(Main.Queued(), 1);  // the clock stands still: no try delay has run out
  EXPECT_EQ(Sent(), "\x02" "1S5\r");
  Reply("\x02" "1S1011\r");
  EXPECT_EQ(sp1->GetQuality(), QualityGood);
  // The later good answer leaves pressure at the failure it already had.
  EXPECT_EQ(pressure->GetQuality(), QualityCommFailure);
}

// With one retry, the first "N" answer with code 4 is logged and its request sent again. The
// second "N" answer ends the tries with device failure.
TEST_F(CC10DeviceTest, AnErrorAnswerIsLoggedAndFailsTheBlockWith12AfterItsTries) {
  TParamTag* pressure = Bind("Давление");
  Device->SetTryCount(1);
  Device->Start(false);
  Step();
  Reply("\x02" "1N0004\r");
  EXPECT_TRUE(Logged("Вакуумметр занят"));
  Reply("\x02" "1N0004\r");
  EXPECT_EQ(pressure->GetQuality(), QualityDeviceFailure);
}

// With no retries, an answer from address 2 fails the block at once and logs the same text that
// CheckAnswer reports.
TEST_F(CC10DeviceTest, AnotherGaugesAnswerGives12AndALine) {
  TParamTag* pressure = Bind("Давление");
  Device->SetTryCount(0);
  Device->Start(false);
  Step();
  Reply("\x02" "2S5304\r");
  EXPECT_EQ(pressure->GetQuality(), QualityDeviceFailure);
  EXPECT_TRUE(Logged("Чужой пакет, ожидается 1, поступил 2"));
}

// The 13 parameters fall into 7 blocks and are all read-only, so the device accepts no write
// tasks. The MX4A has its own 3-parameter catalogue.
TEST_F(CC10DeviceTest, CatalogueAndNothingWritable) {
  EXPECT_EQ(Device->Params().size(), 13u);
  EXPECT_EQ(Device->Blocks().Count(), 7);  // one per mode
  for (const auto& param : Device->Params()) EXPECT_TRUE(param->ReadOnly()) << param->Name();
  EXPECT_FALSE(Device->TakesWriteTasks());
  auto mx4a = MakeDevice<TMX4ADevice>();
  EXPECT_EQ(mx4a->Params().size(), 3u);
  EXPECT_EQ(mx4a->DeviceTypeString(), "MX4A");
  EXPECT_EQ(mx4a->DeviceType(), dtMX4A);
}

}  // namespace
}  // namespace zorvu
