// The KDCP-IC cryopump: checksum and frames byte-exact, reply checks, decoders and the status
// word as tables, write frames (regeneration commands only for true), and the pump through
// its poll step against a scripted channel.
#include <gtest/gtest.h>

#include "drivers/equipment/cryo/CryoCodec.h"
#include "drivers/equipment/cryo/CryoDevice.h"
#include "model/Quality.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/model/TagTestSupport.h"
#include "tests/unit/FrameBytes.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;

using testkit::Bytes;

// Builds a well-formed reply: a start mark, the text, one checksum character computed over the
// text alone, and a carriage return. The tests also use it for expected sent frames, because an
// outgoing frame has the same shape.
std::string Reply(const std::string& AText) { return "$" + AText + cryo::CalcCryoChecksum(AText) + "\r"; }

TEST(CryoCodecTest, ChecksumAndFrames) {
  // An empty text's checksum is 0. CheckCryoChecksum takes the last character as the checksum of
  // the rest, so "abcV" passes and "V" alone fails.
  EXPECT_EQ(cryo::CalcCryoChecksum("abc"), 'V');
  EXPECT_EQ(cryo::CalcCryoChecksum(""), 0);
  EXPECT_EQ(cryo::MakeFrame("P01J"), (std::vector<uint8_t>{0x24, 0x50, 0x30, 0x31, 0x4A, 0x68, 0x0D}));
  EXPECT_TRUE(cryo::CheckCryoChecksum("abcV"));
  EXPECT_FALSE(cryo::CheckCryoChecksum("V"));
}

// The cases follow the parser's order of checks: empty input, start mark, stop mark, checksum,
// then error answer. Noise outside the marks is skipped, and Text keeps neither the marks nor the
// checksum. Line failures give QualityCommFailure and the error answer gives QualityDeviceFailure.
TEST(CryoCodecTest, RepliesAreCheckedInOrder) {
  const struct {
    const char* Name;
    std::string Reply;
    uint16_t Quality;
    std::string Error;
    std::string Text;
  } cases[] = {
      {"good with noise around", "\x01\x7F" + Reply("A+015.50") + "xx", QualityGood, "", "A+015.50"},
      {"empty", "", QualityCommFailure, "Устройство не отвечает", ""},
      {"no $", "A+015.50\r", QualityCommFailure, "Не найдена стартовая последовательность", ""},
      {"no CR", "$A+015.50", QualityCommFailure, "Не найдена стоповая последовательность", ""},
      {"bad checksum", "$A+015.500\r", QualityCommFailure, "Несовпадение контрольной суммы", ""},
      {"error answer", "\x24\x45\x31\x67\x0D", QualityDeviceFailure, "Устройство ответило кодом ошибки", ""},
  };
  for (const auto& c : cases) {
    const cryo::TReply reply = cryo::ParseReply(Bytes(c.Reply));
    EXPECT_EQ(reply.Quality, c.Quality) << c.Name;
    EXPECT_EQ(reply.Error, c.Error) << c.Name;
    EXPECT_EQ(reply.Text, c.Text) << c.Name;
  }
}

// A decoder returns nullopt when the text lacks its shape, such as an extra version digit, a minus
// sign on a temperature, or a prefix other than A. It throws when the shape fits but a digit does
// not parse, as with "A+01x.50". Motor frequency, unlike temperature, accepts a minus sign.
TEST(CryoCodecTest, DecodersTakeOnlyTheirShape) {
  EXPECT_EQ(cryo::DecodeVersion("AIO1.2.3"), "1.2.3");
  EXPECT_EQ(cryo::DecodeVersion("AIO1.2.34"), std::nullopt);
  EXPECT_EQ(cryo::DecodeTemperature("A+015.50"), 15.5);
  EXPECT_EQ(cryo::DecodeTemperature("A-015.50"), std::nullopt);
  EXPECT_THROW(cryo::DecodeTemperature("A+01x.50"), std::exception);
  EXPECT_EQ(cryo::DecodeMotorFrequency("A-72.0"), -72.0);
  EXPECT_EQ(cryo::DecodeOperatingHours("A+001234"), 1234u);
  EXPECT_EQ(cryo::DecodeRegenerationCycles("A+0012"), 12u);
  EXPECT_EQ(cryo::DecodeParamControl("A+15"), 15u);
  EXPECT_EQ(cryo::DecodeInterlockControl("A1"), 1u);
  EXPECT_EQ(cryo::DecodeInterlockControl("B1"), std::nullopt);
}

TEST(CryoCodecTest, StatusWord) {
  // Regeneration and motor on, step 13.
  const auto status = cryo::DecodeStatus("A!M@00000");
  ASSERT_TRUE(status);
  EXPECT_EQ(cryo::StatusFlag(*status, 0), true);
  EXPECT_EQ(cryo::StatusFlag(*status, 5), true);
  EXPECT_EQ(cryo::StatusFlag(*status, 2), false);
  EXPECT_EQ(cryo::StatusFlag(*status, 13), true);
  EXPECT_EQ(cryo::StatusFlag(*status, 15), false);
  // A position beyond the status word gives nullopt rather than false.
  EXPECT_EQ(cryo::StatusFlag(*status, 44), std::nullopt);
  // Step 0: only positions 0 and 2..5 have values.
  const auto idle = cryo::DecodeStatus("A\x08@@00000");
  ASSERT_TRUE(idle);
  EXPECT_EQ(cryo::StatusFlag(*idle, 2), true);
  // At step 0 a position outside 0 and 2..5 has no value, so positions 13 and 1 give nullopt.
  EXPECT_EQ(cryo::StatusFlag(*idle, 13), std::nullopt);
  EXPECT_EQ(cryo::StatusFlag(*idle, 1), std::nullopt);
  // One digit fewer makes the whole word fail to decode.
  EXPECT_EQ(cryo::DecodeStatus("A!M@0000"), std::nullopt);
}

TEST(CryoPumpTest, WriteFramesAreByteExactAndRegenerationOnlyForTrue) {
  test::TTagFixture fixture;
  auto pump = MakeDevice<TCryoPump>();
  // Builds each frame from the pump's own WriteText and frames it with MakeFrame, so every case
  // checks both the text and the framing.
  const auto frame = [&](const char* AName, const Value& AValue) {
    const auto* param = dynamic_cast<const TCryoParam*>(pump->FindParam(AName));
    return cryo::MakeFrame(pump->WriteText(*param, AValue));
  };
  const struct {
    const char* Name;
    Value Written;
    std::vector<uint8_t> Frame;
  } cases[] = {
      {"Статусы и управление.CryopumpMotor", Value(true), {0x24, 0x50, 0x30, 0x31, 0x41, 0x31, 0x53, 0x0D}},
      {"Уставки.T1control", Value(int32_t{15}), {0x24, 0x50, 0x30, 0x31, 0x48, 0x31, 0x35, 0x4E, 0x0D}},
      {"Статусы и управление.RegStartFast", Value(true), {0x24, 0x50, 0x30, 0x31, 0x4E, 0x32, 0x61, 0x0D}},
      {"Статусы и управление.RegAborted", Value(true), {0x24, 0x50, 0x30, 0x31, 0x4E, 0x30, 0x5F, 0x0D}},
      {"Уставки.PowerFailRecAct", Value(int32_t{2}), {0x24, 0x50, 0x30, 0x31, 0x69, 0x32, 0x3D, 0x0D}},
  };
  for (const auto& c : cases) EXPECT_EQ(frame(c.Name, c.Written), c.Frame) << c.Name;
  // Regeneration commands throw when written false. PowerFailRecAct accepts 2 but rejects 3, and
  // writing WarmUpFull true throws.
  for (const char* name : {"Статусы и управление.RegStartFull", "Статусы и управление.RegStartFast",
                           "Статусы и управление.RegAborted"})
    EXPECT_THROW(frame(name, Value(false)), std::exception) << name;
  EXPECT_THROW(frame("Уставки.PowerFailRecAct", Value(int32_t{3})), std::exception);
  EXPECT_THROW(frame("Статусы и управление.WarmUpFull", Value(true)), std::exception);
}

class CryoPumpDeviceTest : public ::testing::Test {
 protected:
  // The pump gets the fake channel "main" and one group "G", which Bind assigns to each tag.
  void SetUp() override {
    Config.Channels = {&Main};
    Device = MakeDevice<TCryoPump>();
    Device->SetName("Pump");
    Device->SetChannel(0, &Main);
    auto group = Device->CreateGroup(nullptr);
    group->SetName("G");
    Device->Groups().Add(std::move(group));
  }
  TParamTag* Bind(const std::string& AName) {
    auto tag = Device->CreateTag();
    auto* raw = static_cast<TParamTag*>(tag.get());
    raw->BindParam(*Device->FindParam(AName), true);
    raw->SetPeriod(0, 1000);
    raw->SetGroup(Device->Groups().GetItem(0));
    Device->AddTag(std::move(tag));
    Device->UpdateTagsNames();
    return raw;
  }
  // One poll step: system tags are processed first, then the queue.
  void Step() {
    Device->ProcessSystemTags();
    Device->ProcessQueue();
  }
  // The task's send buffer holds the last frame the device built.
  std::string Sent() const {
    const auto& bytes = Device->Task()->SendBuff();
    return {bytes.begin(), bytes.end()};
  }
  // The reply is queued on the channel before the step, so the device reads it within that step.
  void Answer(const std::string& AReply) {
    ASSERT_TRUE(Main.Serve(Bytes(AReply)));
    Step();
  }
  bool Logged(const std::string& AText) const { return Fixture.Log->Has(AText); }

  test::TTagFixture Fixture;
  TFakeConfiguration Config;
  TFakeChannel Main{"main", true};
  std::unique_ptr<TCryoPump> Device;
};

TEST_F(CryoPumpDeviceTest, StatusTagsShareOneReadAndTheStepDecides) {
  TParamTag* regeneration = Bind("Статусы и управление.Regeneration");
  TParamTag* coolDown = Bind("Статусы и управление.CoolDownFull");
  TParamTag* warmUp = Bind("Статусы и управление.WarmUpFull");
  EXPECT_EQ(regeneration->AccessType(), atRead);
  Device->Start(false);
  Step();
  // Three status tags produce a single status request.
  EXPECT_EQ(Sent(), Reply("P01]C?"));
  Answer(Reply("A!M@00000"));
  EXPECT_TRUE(regeneration->GetValue().AsBoolean());
  EXPECT_TRUE(coolDown->GetValue().AsBoolean());
  EXPECT_FALSE(warmUp->GetValue().AsBoolean());
  // Nothing is left queued on the channel, so one answer served all three tags.
  EXPECT_EQ(Main.Queued(), 0);
}

// The pump's refusal is the device's, not the line's: it is said in the log and marks nothing.
TEST_F(CryoPumpDeviceTest, AnErrorAnswerIsLoggedAndMarksNothing) {
  TParamTag* t1 = Bind("Общие параметры.T1");
  Device->SetTryCount(0);
  Device->Start(false);
  Step();
  EXPECT_EQ(Sent(), "\x24\x50\x30\x31\x4A\x68\x0D");
  Answer("\x24\x45\x31\x67\x0D");
  // The tag keeps QualityUncertain, so the error answer changes no tag; it only writes the log
  // line.
  EXPECT_EQ(t1->GetQuality(), QualityUncertain);
  EXPECT_TRUE(Logged("Устройство ответило кодом ошибки"));
}

TEST_F(CryoPumpDeviceTest, AWriteGoesOutAndItsAnswerMakesTheStateReadBack) {
  TParamTag* motor = Bind("Статусы и управление.CryopumpMotor");
  Device->SetTryCount(0);
  Device->Start(false);
  Step();
  // The first status read shows the motor off, so the write below is a change.
  Answer(Reply("A@@@00000"));
  EXPECT_FALSE(motor->GetValue().AsBoolean());
  motor->SetWriteValue(Value(true));
  Device->AddWriteTag(motor);
  Step();
  EXPECT_EQ(Sent(), "\x24\x50\x30\x31\x41\x31\x53\x0D");
  // The one-character answer acknowledges the write, and the status request goes out in the same
  // step.
  Answer(Reply("A"));
  EXPECT_EQ(Sent(), Reply("P01]C?"));  // the state is read back at once
  Answer(Reply("A\x01@@00000"));
  EXPECT_TRUE(motor->GetValue().AsBoolean());
  // A write answer of two characters is refused.
  motor->SetWriteValue(Value(false));
  Device->AddWriteTag(motor);
  Step();
  // A two-character write answer is refused with a log line that names the tag.
  Answer(Reply("AB"));
  EXPECT_TRUE(Logged("CryopumpMotor: некорректный пакет c информацией"));
  // A regeneration command written false sends nothing.
  TParamTag* start = Bind("Статусы и управление.RegStartFull");
  // Restarted after RegStartFull is bound.
  Device->Stop();
  Device->Start(false);
  start->SetWriteValue(Value(false));
  Device->AddWriteTag(start);
  Step();
  // The false write sends no regeneration frame; it is only logged.
  EXPECT_NE(Sent(), Reply("P01N1"));
  EXPECT_TRUE(Logged("подаётся только записью значения true"));
}

}  // namespace
}  // namespace zorvu
