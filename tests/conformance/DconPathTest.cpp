// The DCON modules and the IVTM-7M in the engine against their simulators on a
// pseudo-terminal: each model's command texts, its replies decoded into tags, the replies it
// refuses, the writes each model turns into commands (from the output state last read), the
// address a client writes, and the writes a module or meter never serves.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "DconSim.h"
#include "IvtmSim.h"
#include "PathRig.h"

namespace zorvu::conformance {
// Named, not anonymous: the folder compiles as unity groups, where file-local helpers would meet.
namespace dcon_path {

using sim::TDconModule;
using sim::TSimPeer;

// A read block polled every 100 ms with no repeats, or one left off.
const std::string kOn = "<block period=\"100\" trycount=\"0\" trydelay=\"0\"/>";
const std::string kOff = "<block enable=\"false\"/>";

std::string Blocks(const std::string& APattern) {
  std::string blocks;
  for (char c : APattern) blocks += c == '1' ? kOn : kOff;
  return blocks;
}

// A peer that answers every request with the same bytes.
struct TFixed : sim::TProtocol {
  std::string Frame;
  size_t RequestLength(std::string_view ABytes) const override {
    const size_t end = ABytes.find('\r');
    return end == std::string_view::npos ? 0 : end + 1;
  }
  std::string Answer(std::string_view) override { return Frame; }
};

class DconPath : public TPathRig {
 protected:
  // AKind's device "D" at address 1 with its read blocks on ('1') or off ('0') in order.
  void Start(const std::string& AKind, const std::string& ABlocks, const std::string& AAttrs = "",
             const std::string& ATags = "", int AAddress = 1) {
    StartEngine("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels><channel type=\"serial\" "
                "name=\"Line\" port=\"" + Peer->Path() + "\" baud=\"9600\" timeout=\"200\" interval=\"10\"/>"
                "</channels><groups/><devices><device type=\"" + AKind + "\" name=\"D\" channel=\"Line\" id=\"" +
                std::to_string(AAddress) + "\"" +
                AAttrs + "><blocks>" + Blocks(ABlocks) + "</blocks><tags>" + ATags + "</tags></device></devices></root>\n");
  }
  void StartModule(const std::string& AKind, const std::string& ABlocks, const std::string& AAttrs = "",
                   uint8_t AAddress = 1) {
    Module = TDconModule::OfModel(AKind, AAddress);
    Peer = TSimPeer::OnPty(Module);
    Start(AKind, ABlocks, AAttrs);
  }
  TTag* Tag(const std::string& AName) const {
    TTag* tag = Engine->Tag("D", AName);
    EXPECT_NE(tag, nullptr) << AName;
    return tag;
  }
  bool Reads(const std::string& AName, double AValue) const {
    TTag* tag = Tag(AName);
    return tag && Eventually([&] {
      const Value value = tag->GetValue();
      if (tag->GetQuality() != 192) return false;
      if (std::isnan(AValue)) return true;  // a tag the reply has no value for
      if (value.IsNull() || value.IsEmpty()) return false;
      if (tag->GetvType() == varBoolean) return value.AsBoolean() == (AValue != 0);
      return std::fabs(value.AsDouble() - AValue) < 1e-6;
    });
  }
  bool Sent(const std::string& AFrame) const {
    return Eventually([&] {
      for (const std::string& request : Peer->Requests())
        if (request == AFrame) return true;
      return false;
    });
  }
  // A client's write of a tag the kind never writes: after a few more polls it was not sent
  // and not reported done (unanswered, or refused).
  void ExpectNeverWritten(const TDeviceWriteTaskPtr& ATask, const std::string& ARead) const {
    EXPECT_TRUE(Peer->WaitRequests(Peer->RequestCount() + 5));
    EXPECT_TRUE(!ATask->Ready() || ATask->GetWriteTask(0).Error != S_OK);
    for (const std::string& request : Peer->Requests()) EXPECT_EQ(request, ARead);
  }

  std::shared_ptr<TDconModule> Module;
};

// ---------------------------------------------------------------- the wire

struct TRequestsCase {
  const char* Kind;
  const char* Blocks;
  const char* Attrs;
  uint8_t Address;
  std::vector<std::string> Frames;  // the first requests, in block order
};

TEST_F(DconPath, EachModelSendsItsBlocksCommandsInOrder) {
  const TRequestsCase cases[] = {
      {"i7017", "1", "", 1, {"#0184\r"}},
      {"i7017", "1", "", 10, {"#0A94\r"}},
      {"i7041", "1101", "", 1, {"$016BB\r", "#010B4\r", "#012B6\r"}},
      {"i7043", "1", "", 1, {"@01A1\r"}},
      {"i7050", "11", "", 1, {"$016BB\r", "#010B4\r"}},
      {"i7012", "111", "", 1, {"#0184\r", "@01DI2E\r", "@01RE38\r"}},
  };
  for (const TRequestsCase& c : cases) {
    SCOPED_TRACE(std::string(c.Kind) + " at " + std::to_string(c.Address));
    Module = TDconModule::OfModel(c.Kind, c.Address);
    Peer = TSimPeer::OnPty(Module);
    Start(c.Kind, c.Blocks, c.Attrs, "", c.Address);
    ASSERT_TRUE(Peer->WaitRequests(c.Frames.size()));
    const auto requests = Peer->Requests();
    EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + c.Frames.size()), c.Frames);
    TearDown();
  }
}

// ---------------------------------------------------------------- replies decoded

struct TDecodeCase {
  const char* Kind;
  const char* Blocks;
  const char* Attrs;
  const char* Command;
  const char* Reply;
  std::vector<std::pair<const char*, double>> Values;
};

TEST_F(DconPath, RepliesAreDecodedIntoTheModelsTags) {
  const TDecodeCase cases[] = {
      {"i7017", "1", "", "#01", ">+01.234-00.567", {{"AI01", 1.234}, {"AI02", -0.567}}},
      {"i7017", "1", " format=\"1\"", "#01", ">FFFF0001", {{"AI01", -1}, {"AI02", 1}}},
      {"i7017", "1", " moduletype=\"2\"", "#01", ">+01.000+02.000", {{"AI01", 1}, {"AI20", NAN}}},
      {"i7041", "1", "", "$016", "!3FFF00", {{"DI01", 1}, {"DI14", 1}}},
      {"i7041", "1", " moduletype=\"2\"", "$016", "!3FFF00", {{"DI06", 1}, {"DI07", 0}, {"DI08", 0}}},
      {"i7041", "0001", "", "#012", "!0100070000", {{"COUNTER03", 4464}}},
      {"i7050", "1", " moduletype=\"1\"", "$016", "!010300", {{"DO01", 1}, {"DO02", 0}, {"DI01", 1}, {"DI02", 1}}},
      {"i7012", "010", "", "@01DI", "!0100201", {{"DO01", 0}, {"DO02", 1}, {"DI", 1}}},
      {"i7012", "001", "", "@01RE", "!0100070000", {{"COUNTER", 4464}}},
  };
  for (const TDecodeCase& c : cases) {
    SCOPED_TRACE(std::string(c.Kind) + c.Attrs + " " + c.Reply);
    Module = TDconModule::OfModel(c.Kind, 1);
    Module->Set(c.Command, c.Reply);
    Peer = TSimPeer::OnPty(Module);
    Start(c.Kind, c.Blocks, c.Attrs);
    for (const auto& [tag, value] : c.Values) EXPECT_TRUE(Reads(tag, value)) << tag;
    TearDown();
  }
}

// ---------------------------------------------------------------- replies refused

struct TRefusalCase {
  const char* Name;
  std::string Frame;  // the whole reply as it comes
  uint16_t Quality;
  bool Logged;        // "Несовпадение контрольной суммы!"
};

// A reply of the wrong kind is the module's failure and says nothing; a checksum that is not
// the upper-case sum is the line's.
TEST_F(DconPath, RefusedRepliesGiveTheirQualities) {
  std::string lower = TDconModule::Frame(">+01.250");  // its sum 0x8F
  for (size_t at = lower.size() - 3; at + 1 < lower.size(); ++at) lower[at] = static_cast<char>(std::tolower(lower[at]));
  const TRefusalCase cases[] = {
      {"another kind", TDconModule::Frame("?01"), 12, false},
      {"lower-case checksum", lower, 24, true},
      {"no checksum", ">\r", 24, true},
  };
  for (const TRefusalCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto fixed = std::make_shared<TFixed>();
    fixed->Frame = c.Frame;
    Peer = TSimPeer::OnPty(fixed);
    Start("i7017", "1");
    EXPECT_TRUE(Shows("D", "AI01", c.Quality));
    if (c.Logged)
      EXPECT_TRUE(Log->WaitFor("Несовпадение контрольной суммы!", 1, 5000));
    else
      EXPECT_EQ(Log->Count("Несовпадение"), 0) << ::testing::PrintToString(Log->Lines());
    TearDown();
  }
}

// ---------------------------------------------------------------- writes

// A counter write clears the module's counter, whatever value was written.
TEST_F(DconPath, CounterWriteSendsTheClearCommandAndShowsZero) {
  StartModule("i7041", "000001");
  Module->Set("#014", "!0100012");
  ASSERT_TRUE(Reads("COUNTER05", 12));
  auto task = Engine->Write("D", "COUNTER05", Value(uint16_t{77}));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  EXPECT_TRUE(Sent("$01C4FC\r"));
  EXPECT_TRUE(Reads("COUNTER05", 0));
}

struct TOutputsCase {
  const char* Kind;
  const char* Blocks;
  const char* Attrs;
  const char* Command;  // the state read and its reply
  const char* Reply;
  const char* Tag;      // written
  bool Value;
  std::string Frame;    // sent for it
  std::vector<std::pair<const char*, double>> After;
};

// The outputs are written from the state last read: the other outputs keep theirs.
TEST_F(DconPath, OutputWritesSendTheStateLastReadWithTheTagsBitChanged) {
  const TOutputsCase cases[] = {
      {"i7043", "1", "", "@01", ">0005", "DO02", true, "@01000768\r", {{"DO01", 1}, {"DO02", 1}, {"DO03", 1}}},
      {"i7050", "1", " moduletype=\"1\"", "$016", "!010300", "DO03", true, "@010506\r",
       {{"DO01", 1}, {"DO02", 0}, {"DO03", 1}}},
      {"i7012", "010", "", "@01DI", "!0100301", "DO02", false, "@01DO0195\r", {{"DO01", 1}, {"DO02", 0}}},
  };
  for (const TOutputsCase& c : cases) {
    SCOPED_TRACE(std::string(c.Kind) + " " + c.Tag);
    Module = TDconModule::OfModel(c.Kind, 1);
    Module->Set(c.Command, c.Reply);
    Peer = TSimPeer::OnPty(Module);
    Start(c.Kind, c.Blocks, c.Attrs);
    ASSERT_TRUE(Eventually([&] { return Tag(c.Tag)->GetQuality() == 192; }));
    auto task = Engine->Write("D", c.Tag, Value(c.Value));
    ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
    EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
    EXPECT_TRUE(Sent(c.Frame)) << ::testing::PrintToString(Peer->Requests());
    for (const auto& [tag, value] : c.After) EXPECT_TRUE(Reads(tag, value)) << tag;
    TearDown();
  }
}

// An output write the module does not answer fails.
TEST_F(DconPath, AnUnansweredWriteFails) {
  StartModule("i7043", "1");
  ASSERT_TRUE(Reads("DO01", 1));
  Peer->SetFault(sim::TFault::Silent, 0, 0, [](std::string_view ARequest) { return ARequest.size() > 7; });
  auto task = Engine->Write("D", "DO02", Value(true));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL);
  EXPECT_TRUE(Sent(TDconModule::Frame("@010003")));
}

// Outputs never read are written from 0 (only a counter is read, so the device is connected).
// A write to an I-7041 input is refused at once rather than clearing a counter.
TEST_F(DconPath, AnOutputNeverReadIsWrittenFromZeroAnInputWriteIsRefused) {
  const std::tuple<const char*, const char*, HRESULT, std::string> cases[] = {
      {"i7050", "DO03", S_OK, TDconModule::Frame("@0104")},
      {"i7041", "DI03", E_FAIL, ""},
  };
  for (const auto& [kind, tag, result, frame] : cases) {
    SCOPED_TRACE(kind);
    StartModule(kind, "01");
    ASSERT_TRUE(Reads("COUNTER01", 12));
    auto task = Engine->Write("D", tag, Value(true));
    ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
    EXPECT_EQ(task->GetWriteTask(0).Error, result);
    if (!frame.empty()) {
      EXPECT_TRUE(Sent(frame)) << ::testing::PrintToString(Peer->Requests());
    }
    for (const std::string& request : Peer->Requests()) EXPECT_NE(request.substr(0, 4), "$01C");
    TearDown();
  }
}

// A failing block is sent once and again for each repeat, then waits its try delay.
TEST_F(DconPath, AFailingBlockIsSentTheTryCountMoreTimesThenWaits) {
  Module = TDconModule::OfModel("i7017", 1);
  Module->Set("#01", "?01");
  Peer = TSimPeer::OnPty(Module);
  StartEngine("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels><channel type=\"serial\" "
              "name=\"Line\" port=\"" + Peer->Path() + "\" baud=\"9600\" timeout=\"200\" interval=\"10\"/>"
              "</channels><groups/><devices><device type=\"i7017\" name=\"D\" channel=\"Line\" id=\"1\"><blocks>"
              "<block period=\"100\" trycount=\"2\" trydelay=\"60000\"/></blocks><tags/></device></devices></root>\n");
  EXPECT_TRUE(Shows("D", "AI01", 12));
  EXPECT_FALSE(Peer->WaitRequests(4, std::chrono::milliseconds(500)));
  EXPECT_EQ(Peer->RequestCount(), 3u);
}

// The I-7017 has nothing to write.
TEST_F(DconPath, AnInputModulesWriteIsNeverSent) {
  StartModule("i7017", "1");
  ASSERT_TRUE(Reads("AI01", 1.25));
  ExpectNeverWritten(Engine->Write("D", "AI01", Value(5.0f)), "#0184\r");
}

// ---------------------------------------------------------------- the address

TEST_F(DconPath, AWrittenAddressIsUsedFromTheNextRequestOn) {
  StartModule("i7017", "1");
  ASSERT_TRUE(Reads("AI01", 1.25));
  TTag* id = Engine->SystemTag("D", "ID");
  ASSERT_NE(id, nullptr);
  id->SetWriteValue(Value(uint8_t{5}));
  EXPECT_TRUE(Sent(TDconModule::Frame("#05")));
  // The module at 1 no longer answers: it is silent, "not connected".
  EXPECT_TRUE(Shows("D", "AI01", 8));
}

// ---------------------------------------------------------------- settings from the file

// The tags are the model's; the file's tag elements are applied to them in order, each as it
// stands (its name, type and scale too), whatever the element's name: extra ones are ignored.
TEST_F(DconPath, TagElementsApplyToTheModelsTagsByPosition) {
  Module = TDconModule::OfModel("i7017", 1);
  Peer = TSimPeer::OnPty(Module);
  const std::string tags =
      "<tag name=\"Temp\" type=\"4\" access=\"1\" scale=\"true\" minraw=\"0\" maxraw=\"10\" mineu=\"0\" "
      "maxeu=\"100\"/><tag name=\"AI05\" type=\"4\" access=\"1\"/>";
  std::string extra;
  for (int i = 0; i < 8; ++i) extra += "<tag name=\"X" + std::to_string(i) + "\" type=\"4\"/>";
  Start("i7017", "1", "", tags + extra);
  EXPECT_TRUE(Reads("Temp", 12.5));
  EXPECT_TRUE(Reads("AI05", 2));  // the second tag, by its place
  EXPECT_EQ(Engine->Tag("D", "AI01"), nullptr);
  EXPECT_EQ(Engine->Device("D")->Tags().Count(), 8);
}

// ---------------------------------------------------------------- block tags

// A block's "Enable" tag written false (the device connected) makes its tags uncertain at once
// and stops its requests; the IVTM-7M does the same.
TEST_F(DconPath, ABlocksEnableTagOffMakesItsTagsUncertainAndStopsIt) {
  const std::string block = "<block period=\"100\" trycount=\"0\" trydelay=\"0\" enableopc=\"true\"/>";
  const std::pair<std::string, const char*> kinds[] = {{"i7017", "AI01"}, {"ivtm7m", "Temperature"}};
  for (const auto& [kind, value] : kinds) {
    SCOPED_TRACE(kind);
    std::shared_ptr<sim::TProtocol> peer;
    if (kind == "ivtm7m")
      peer = std::make_shared<sim::TIvtmMeter>(1);
    else
      peer = TDconModule::OfModel(kind, 1);
    Peer = TSimPeer::OnPty(peer);
    StartEngine("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels><channel type=\"serial\" "
                "name=\"Line\" port=\"" + Peer->Path() + "\" baud=\"9600\" timeout=\"200\" interval=\"10\"/>"
                "</channels><groups/><devices><device type=\"" + kind + "\" name=\"D\" channel=\"Line\" id=\"1\">"
                "<blocks>" + block + "</blocks><tags/></device></devices></root>\n");
    ASSERT_TRUE(Shows("D", value, 192));
    TTag* enable = TEngine::FindIn(Engine->Device("D")->BlocksTags(), "Enable");
    ASSERT_NE(enable, nullptr);
    enable->SetWriteValue(Value(false));
    EXPECT_TRUE(Shows("D", value, 64));
    const size_t sent = Peer->RequestCount();
    EXPECT_FALSE(Peer->WaitRequests(sent + 2, std::chrono::milliseconds(500)));
    TearDown();
  }
}

// ---------------------------------------------------------------- IVTM-7M

class IvtmPath : public TPathRig {
 protected:
  void SetUp() override {
    Meter = std::make_shared<sim::TIvtmMeter>(1);
    Peer = TSimPeer::OnPty(Meter);
    StartEngine("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels><channel type=\"serial\" "
                "name=\"Line\" port=\"" + Peer->Path() + "\" baud=\"9600\" timeout=\"200\" interval=\"10\"/>"
                "</channels><groups/><devices><device type=\"ivtm7m\" name=\"M\" channel=\"Line\" id=\"1\">"
                "<blocks>" + kOn + "</blocks><tags/></device></devices></root>\n");
  }
  std::shared_ptr<sim::TIvtmMeter> Meter;
};

TEST_F(IvtmPath, RequestAndDecodedValues) {
  Meter->SetValues(25.0f, 45.5f, 12.5f, 758);
  ASSERT_TRUE(Peer->WaitRequests(1));
  EXPECT_EQ(Peer->Requests()[0], "$0001RR000010AA\r");
  const std::pair<const char*, double> values[] = {
      {"Temperature", 25.0}, {"Humidity", 45.5}, {"Voltage", 12.5}, {"Pressure", 758}};
  for (const auto& [name, value] : values) {
    TTag* tag = Engine->Tag("M", name);
    ASSERT_NE(tag, nullptr) << name;
    EXPECT_TRUE(Eventually([&] { return tag->GetQuality() == 192 && std::fabs(tag->GetValue().AsDouble() - value) < 1e-4; }))
        << name;
  }
}

// A reply that is not "!" is the meter's failure and says nothing.
TEST(IvtmReply, OfAnotherKindIsADeviceFailureWithoutAMessage) {
  auto fixed = std::make_shared<TFixed>();
  fixed->Frame = TDconModule::Frame("?0001");
  auto peer = TSimPeer::OnPty(fixed);
  TEngine engine("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels><channel type=\"serial\" name=\"Line\" "
                 "port=\"" + peer->Path() + "\" baud=\"9600\" timeout=\"200\" interval=\"10\"/></channels><groups/>"
                 "<devices><device type=\"ivtm7m\" name=\"M\" channel=\"Line\" id=\"1\"><blocks>" + kOn +
                 "</blocks><tags/></device></devices></root>\n",
                 nullptr);
  test::TLogCapture log;
  engine.Start();
  TTag* tag = engine.Tag("M", "Temperature");
  ASSERT_NE(tag, nullptr);
  EXPECT_TRUE(Eventually([&] { return tag->GetQuality() == 12; })) << tag->GetQuality();
  EXPECT_EQ(log.Count("Несовпадение"), 0);
  engine.Stop();
}

// Its four values are only read: a client's write is never sent.
TEST_F(IvtmPath, AWriteIsNeverSent) {
  ASSERT_TRUE(Shows("M", "Temperature", 192));
  auto task = Engine->Write("M", "Temperature", Value(1.0f));
  EXPECT_TRUE(Peer->WaitRequests(Peer->RequestCount() + 5));
  EXPECT_TRUE(!task->Ready() || task->GetWriteTask(0).Error != S_OK);
  for (const std::string& request : Peer->Requests()) EXPECT_EQ(request, "$0001RR000010AA\r");
}

}  // namespace
}  // namespace zorvu::conformance
