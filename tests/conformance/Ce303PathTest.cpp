// The CE303 in the engine against its simulator on a pseudo-terminal: the frames of a session
// byte for byte (sign-on, option select, password, one read per command, the break), the
// settings that change them as a configuration loads them, a read answer taken without its
// BCC, an error answer that stops its block for good, and a refused clock correction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConformanceRig.h"
#include "Meters2Sim.h"
#include "foundation/Crypter.h"
#include "tests/unit/channels/LogCapture.h"

namespace zorvu::conformance {
// Named, not anonymous: the folder compiles as unity groups, where file-local helpers would meet.
namespace ce303_path {

using Meter = sim::TIecMeter;
using sim::TFault;
using sim::TSimPeer;

// AType: the tag's data type as the editor gives it the row's (5 double, 8 text, 11 flag,
// 17 byte, 18 word).
std::string MeterTag(const std::string& AName, const std::string& AParam, int APeriod = 60000, int AType = 5) {
  const std::string period = std::to_string(APeriod);
  return "<tag name=\"" + AName + "\" type=\"" + std::to_string(AType) + "\" group=\"G\" access=\"1\" period=\"" +
         period + "\" rperiod=\"" + period + "\" param=\"" + AParam + "\"/>";
}

const std::string kVoltA = MeterTag("VA", "Параметры сети.Напряжение фаза A");
const std::string kVoltC = MeterTag("VC", "Параметры сети.Напряжение фаза C");
const std::string kCurrA = MeterTag("IA", "Параметры сети.Сила тока фаза A");

// SOH/STX ... ETX with its BCC.
std::string Frame(const std::string& ABody) { return sim::IecFrame(ABody); }
std::string Read(const std::string& ACommand) { return Frame("\x01R1\x02" + ACommand + "()\x03"); }

bool IsRead(std::string_view ARequest) { return ARequest.size() > 3 && ARequest[1] == 'R'; }

class Ce303Path : public ::testing::Test {
 protected:
  void SetUp() override {
    Sim = std::make_shared<Meter>("1", "518204");
    Peer = TSimPeer::OnPty(Sim);
  }
  // AAttrs: the device's settings besides its channel.
  void Start(const std::string& AAttrs, const std::string& ATags) {
    const std::string config =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels><channel type=\"serial\" name=\"Main\" port=\"" +
        Peer->Path() + "\" baud=\"9600\" timeout=\"300\" interval=\"10\"/></channels><groups/><devices>"
        "<device type=\"ce303\" name=\"M\" channel=\"Main\" " + AAttrs +
        "><groups><group name=\"G\"/></groups><tags>" + ATags + "</tags></device></devices></root>\n";
    Engine = std::make_unique<TEngine>(config, nullptr);
    Log = std::make_unique<test::TLogCapture>();
    Engine->Start();
  }
  void Stop() {
    if (Engine) Engine->Stop();
    Log.reset();
    Engine.reset();
  }
  void TearDown() override { Stop(); }
  static std::string Attrs(int ATryCount = 0) {
    return "address=\"1\" password=\"" + EncryptPassword("518204") + "\" trycount=\"" + std::to_string(ATryCount) +
           "\" trydelay=\"0\" silenttime=\"5000\"";
  }
  TTag* Tag(const std::string& AName) const { return Engine->Tag("M", AName); }
  bool Shows(const std::string& AName, uint16_t AQuality) const {
    TTag* tag = Tag(AName);
    return Eventually([&] { return tag->GetQuality() == AQuality; });
  }
  size_t Count(const std::string& ARequest) const {
    size_t count = 0;
    for (const std::string& r : Peer->Requests()) count += r == ARequest;
    return count;
  }

  std::shared_ptr<Meter> Sim;
  std::unique_ptr<TSimPeer> Peer;
  std::unique_ptr<TEngine> Engine;
  std::unique_ptr<test::TLogCapture> Log;
};

// ---------------------------------------------------------------- the wire

TEST_F(Ce303Path, ASessionReadsEachCommandOnceAndEndsWithTheBreak) {
  Start(Attrs(), kCurrA + kVoltC + kVoltA);
  ASSERT_TRUE(Shows("VA", 192));
  ASSERT_TRUE(Peer->WaitRequests(6));
  const std::vector<std::string> requests = Peer->Requests();
  const std::vector<std::string> expected = {
      "/?1!\r\n",
      "\x06" "051\r\n",
      std::string("\x01P1\x02(518204)\x03\x0B"),
      // One read for both voltages; the catalogue's order, not the tags'.
      std::string("\x01R1\x02VOLTA()\x03\x5F"),
      Read("CURRE"),
      std::string("\x01\x42\x30\x03\x75"),
  };
  EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + 6), expected);
  EXPECT_DOUBLE_EQ(Tag("VA")->GetValue().AsDouble(), 230.1);
  EXPECT_DOUBLE_EQ(Tag("VC")->GetValue().AsDouble(), 231.0);
  ASSERT_TRUE(Shows("IA", 192));
  EXPECT_DOUBLE_EQ(Tag("IA")->GetValue().AsDouble(), 5.01);
  EXPECT_TRUE(Engine->SystemTag("M", "Connected")->GetValue().AsBoolean());
}

// What a configuration leaves out, or says, as the frames show it.
TEST_F(Ce303Path, LoadedSettingsInTheFrames) {
  struct TCase {
    const char* Name;
    std::string Attrs;
    size_t Index;  // of the request that shows it
    std::string Expected;
  };
  const std::string password = " password=\"" + EncryptPassword("518204") + "\"";
  const TCase cases[] = {
      // No address: the sign-on names none.
      {"no address", "trycount=\"0\"" + password, 0, "/?!\r\n"},
      // The mode the user saved is the one the meter is asked for: read mode needs no password.
      {"read mode in the file", Attrs() + " mode=\"0\"", 1, "\x06" "050\r\n"},
      // No password: an empty one.
      {"no password", "address=\"1\" trycount=\"0\"", 2, std::string("\x01P1\x02()\x03\x57")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Stop();
    SetUp();
    Start(c.Attrs, kVoltA);
    ASSERT_TRUE(Peer->WaitRequests(c.Index + 1));
    EXPECT_EQ(Peer->Requests()[c.Index], c.Expected);
  }
}

// ---------------------------------------------------------------- read answers

// Only STX ... ETX is taken from a read answer: a wrong BCC after it does not matter.
TEST_F(Ce303Path, AReadAnswerIsTakenWhateverItsBcc) {
  Peer->SetFault(TFault::BadCheck, 0, 0, IsRead);
  Start(Attrs(), kVoltA);
  ASSERT_TRUE(Shows("VA", 192));
  EXPECT_DOUBLE_EQ(Tag("VA")->GetValue().AsDouble(), 230.1);
  EXPECT_EQ(Engine->SystemTag("M", "BadPackets")->GetValue().AsInt64(), 0);
}

// A read answer without STX ... ETX fails its block with 12 after the repeats; the meter still
// answers, so the next block is read in the same session and the device stays connected.
TEST_F(Ce303Path, AnAnswerWithoutDataFailsItsBlockAndTheSessionGoesOn) {
  Peer->SetFault(TFault::Junk, 0, 0, [](std::string_view ARequest) {
    return ARequest.find("VOLTA") != std::string_view::npos;
  });
  Start(Attrs(1), kVoltA + kCurrA);
  ASSERT_TRUE(Shows("VA", 12));
  ASSERT_TRUE(Shows("IA", 192));
  EXPECT_EQ(Count(Read("VOLTA")), 2u);
  EXPECT_TRUE(Engine->SystemTag("M", "Connected")->GetValue().AsBoolean());
}

// A sign-on answer of the wrong form is a device failure (12): the same frame goes out again
// unchanged for each repeat, the meter is not taken as lost, and the session goes on reading.
TEST_F(Ce303Path, AMalformedSignOnAnswerIsRepeatedAsADeviceFailure) {
  struct TCase {
    const char* Name;
    bool Option;         // the option select's answer, else the password's
    std::string Answer;
    std::string Repeated;
  };
  const TCase cases[] = {
      // A command frame, but P1 where P0 belongs.
      {"option select answered P1", true, Frame("\x01P1\x02(1)\x03"), "\x06" "051\r\n"},
      // Two bytes where exactly one belongs.
      {"password answered ACK ACK", false, "\x06\x06", std::string("\x01P1\x02(518204)\x03\x0B")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Stop();
    SetUp();
    if (c.Option)
      Sim->SetOptionAnswer(c.Answer);
    else
      Sim->SetPasswordAnswer(c.Answer);
    Start(Attrs(2), kVoltA);
    // The try and two repeats, then the read.
    ASSERT_TRUE(Eventually([&] { return Count(std::string("\x01R1\x02VOLTA()\x03\x5F")) >= 1; }));
    EXPECT_EQ(Count(c.Repeated), 3u);
    EXPECT_EQ(Engine->SystemTag("M", "BadPackets")->GetValue().AsInt64(), 3);
    EXPECT_NE(Tag("VA")->GetQuality(), 8);
  }
}

// "(ERR12)": one log line, the block's tags 12, and it is not asked again.
TEST_F(Ce303Path, AnErrorAnswerStopsItsBlockUntilTheNextStart) {
  Start(Attrs(3), MeterTag("P", "Параметры сети.Мощность активная потребленная", 300) +
                     MeterTag("IA", "Параметры сети.Сила тока фаза A", 300));
  ASSERT_TRUE(Shows("P", 12));
  EXPECT_TRUE(Log->WaitFor("Устройство \"M\": При чтении параметра \"POWEP\" возникла ошибка \"ERR12\".", 1, 5000));
  // Further sessions read the other block only.
  const size_t breaks = Count(std::string("\x01\x42\x30\x03\x75"));
  ASSERT_TRUE(Eventually([&] { return Count(std::string("\x01\x42\x30\x03\x75")) >= breaks + 2; }));
  EXPECT_EQ(Count(Read("POWEP")), 1u);
  EXPECT_EQ(Tag("P")->GetQuality(), 12);
}

// The information and clock rows: text as it came, numbers converted to the row's type (a text
// that is no number leaves the tag uncertain), the summer-time flag false only for "0". Every row
// is read-only.
TEST_F(Ce303Path, SingleValueRowsAreConvertedToTheirTypes) {
  Sim->SetValues("MODEL", {"x3"});
  Start(Attrs(), MeterTag("Serial", "Информация.Технологический номер", 300, 8) +
                     MeterTag("Model", "Информация.Модель", 300, 18) +
                     MeterTag("Summer", "Дата и время.Переход на зимнее или летнее время", 300, 11) +
                     MeterTag("Hour", "Дата и время.Час", 300, 17));
  ASSERT_TRUE(Shows("Serial", 192));
  EXPECT_EQ(Tag("Serial")->GetValue().AsString(), "009217054000123");
  EXPECT_TRUE(Shows("Model", 64));
  ASSERT_TRUE(Shows("Summer", 192));
  EXPECT_TRUE(Tag("Summer")->GetValue().AsBoolean());
  ASSERT_TRUE(Shows("Hour", 192));
  EXPECT_LT(Tag("Hour")->GetValue().AsInt64(), 24);
  Sim->SetValues("MODEL", {"3"});
  Sim->SetValues("TRSUM", {"0"});
  ASSERT_TRUE(Shows("Model", 192));
  EXPECT_EQ(Tag("Model")->GetValue().AsInt64(), 3);
  EXPECT_TRUE(Eventually([&] { return !Tag("Summer")->GetValue().AsBoolean(); }));
  for (const char* name : {"Serial", "Model", "Summer", "Hour"}) EXPECT_EQ(Tag(name)->AccessType(), atRead) << name;
}

// ---------------------------------------------------------------- clock correction

// The meter refuses the CTIME write: the status says so, the write is not repeated, and the
// reads go on.
TEST_F(Ce303Path, ARefusedCorrectionIsNotRepeated) {
  Sim->SetClockOffset(-12);
  Sim->SetRefuseWrites(true);
  Start(Attrs(3), MeterTag("VA", "Параметры сети.Напряжение фаза A", 300));
  ASSERT_TRUE(Shows("VA", 192));
  Engine->SystemTag("M", "Correct")->SetWriteValue(Value(true));
  TTag* status = Engine->SystemTag("M", "Status");
  ASSERT_TRUE(Eventually([&] {
    return status->GetValue().AsString() == "Не удалось выполнить корректировку времени, отказ прибора.";
  })) << status->GetValue().AsString() << [&] { std::string all; for (auto& r : Peer->Requests()) all += r + "|"; for (auto& l : Log->Lines()) all += "\n" + l; return all; }();
  // Reads go on after it.
  const size_t mark = Count(Read("VOLTA"));
  ASSERT_TRUE(Eventually([&] { return Count(Read("VOLTA")) >= mark + 2; }));
  size_t writes = 0;
  for (const std::string& r : Peer->Requests()) writes += r.size() > 2 && r[1] == 'W';
  EXPECT_EQ(writes, 1u);
  EXPECT_EQ(Sim->ClockOffset(), -12);
}

}  // namespace
}  // namespace zorvu::conformance
