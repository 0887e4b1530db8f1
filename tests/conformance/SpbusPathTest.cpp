// The SPbus user path in the engine: an SPT961 mod. 1/2 on a serial line (pseudo-terminal)
// and an SPG761 on a TCP converter (loopback), both against the SPbus simulator of the kit:
// plain and index tags of every channel kind and value kind, writes of an element and of a
// whole parameter reaching the simulator, a refused write, silence with its tries, a revived
// device, a bad checksum and another device's answer.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>
#include <algorithm>
#include <set>
#include <string>

#include "ConformanceRig.h"
#include "PathRig.h"
#include "SpbusSim.h"
#include "tests/unit/channels/LogCapture.h"

namespace zorvu::conformance {
namespace {

using sim::TFault;
using sim::TSimPeer;

// Fixture with Heat on a pseudo-terminal used as a serial port through its path, and Gas on a
// loopback TCP converter. The log capture exists before Start, so lines logged from the first poll
// on can be waited for.
class SpbusPath : public ::testing::Test {
 protected:
  void SetUp() override {
    Heat = std::make_shared<sim::TSpbusSim>(1);
    // Besides the values read in ValuesOfEveryKindArriveGood, 1:115:3 and 0:24 give
    // WritesReachTheDevice a good reading of Limit3 and Hour before they are written.
    for (const char* param : {"0:60=14-12-26", "0:11=42", "1:156=71.25", "1:34:8=0.01", "2:340=12.5", "0:45:0=060",
                              "0:45:1=061", "1:115:3=1", "0:24=9"})
      ASSERT_TRUE(Heat->SetFromText(param)) << param;
    Gas = std::make_shared<sim::TSpbusSim>(2);
    for (const char* param : {"1:154=0.5", "0:23=5", "3:125:0=0.9", "3:125:1=0.05", "3:125:2=0.01"})
      ASSERT_TRUE(Gas->SetFromText(param)) << param;
    Gas->Set(1, 300, -1, "\xCA\xEE\xF2\xE5\xEB\xFC\xED\xE0\xFF");  // "Котельная" in Windows-1251
    HeatPeer = TSimPeer::OnPty(Heat);
    GasPeer = TSimPeer::OnTcp(Gas);
    const std::string channels =
        "<channel type=\"serial\" name=\"Serial\" port=\"" + HeatPeer->Path() +
        "\" baud=\"115200\" timeout=\"400\" interval=\"10\"/>"
        "<channel type=\"ethernet\" name=\"Converter\" host=\"127.0.0.1\" port=\"" + std::to_string(GasPeer->Port()) +
        "\" timeout=\"400\" recperiod=\"200\"/>";
    // Heat has trycount 2 and Gas trycount 1. SilentDeviceFailsAfterItsTriesAndComesBack counts
    // Heat's retries from this setting.
    const std::string heat =
        "<device type=\"spt961_1\" name=\"Heat\" channel=\"Serial\" id=\"1\" selfid=\"0\" trycount=\"2\" "
        "trydelay=\"0\"><groups><group name=\"G\"/></groups><tags>" +
        SpbusTagXml("Date", 8, 0, 60, -1) + SpbusTagXml("Receipt", 3, 0, 11, -1) + SpbusTagXml("T", 5, 1, 156, -1) +
        SpbusTagXml("Pulse", 5, 1, 34, 8) + SpbusTagXml("dT", 5, 2, 340, -1) + SpbusTagXml("List0", 8, 0, 45, 0) +
        SpbusTagXml("List1", 8, 0, 45, 1) + SpbusTagXml("Limit3", 5, 1, 115, 3) + SpbusTagXml("Hour", 3, 0, 24, -1) +
        "</tags></device>";
    const std::string gas =
        "<device type=\"spg761\" name=\"Gas\" channel=\"Converter\" id=\"2\" selfid=\"-1\" trycount=\"1\" "
        "trydelay=\"0\"><groups><group name=\"G\"/></groups><tags>" +
        SpbusTagXml("P", 5, 1, 154, -1) + SpbusTagXml("Consumer", 8, 1, 300, -1) + SpbusTagXml("CH4", 5, 3, 125, 0) +
        SpbusTagXml("C2H6", 5, 3, 125, 1) + SpbusTagXml("C3H8", 5, 3, 125, 2) + SpbusTagXml("tmin", 3, 0, 23, -1) +
        "</tags></device>";
    Engine = std::make_unique<TEngine>("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>" + channels +
                                           "</channels><groups/><devices>" + heat + gas + "</devices></root>\n",
                                       nullptr);
    Log = std::make_unique<test::TLogCapture>();
    Engine->Start();
  }
  // The engine is stopped first, then the log capture is dropped, and only then is the engine
  // destroyed.
  void TearDown() override {
    Engine->Stop();
    Log.reset();
    Engine.reset();
  }
  // Returns false when the tag is unknown. The predicate is only consulted once the quality is
  // 192, so a test can never pass on a value of bad quality.
  bool Shows(const std::string& ADevice, const std::string& ATag, const std::function<bool(const Value&)>& AIs) {
    TTag* tag = Engine->Tag(ADevice, ATag);
    return tag && Eventually([&] { return tag->GetQuality() == 192 && AIs(tag->GetValue()); });
  }
  bool ShowsNumber(const std::string& ADevice, const std::string& ATag, double AValue) {
    return Shows(ADevice, ATag, [&](const Value& V) { return !V.IsNull() && std::fabs(V.AsDouble() - AValue) < 1e-9; });
  }
  bool ShowsText(const std::string& ADevice, const std::string& ATag, const std::string& AText) {
    return Shows(ADevice, ATag, [&](const Value& V) { return !V.IsNull() && V.AsString() == AText; });
  }
  // Waits for one exact quality code, so it tells apart the failure kinds (8, 24, 12) that
  // BrokenAnswersAreReported expects.
  bool ShowsQuality(const std::string& ADevice, const std::string& ATag, uint16_t AQuality) {
    TTag* tag = Engine->Tag(ADevice, ATag);
    return Eventually([&] { return tag->GetQuality() == AQuality; });
  }
  // If the task never becomes ready, the EXPECT records a failure and the error of the first write
  // task is read anyway.
  HRESULT WriteAndWait(const std::string& ADevice, const std::string& ATag, const Value& AValue) {
    auto task = Engine->Write(ADevice, ATag, AValue);
    EXPECT_TRUE(Eventually([&] { return task->Ready(); }));
    return task->GetWriteTask(0).Error;
  }

  std::shared_ptr<sim::TSpbusSim> Heat, Gas;
  std::unique_ptr<TSimPeer> HeatPeer, GasPeer;
  std::unique_ptr<TEngine> Engine;
  std::unique_ptr<test::TLogCapture> Log;
};

TEST_F(SpbusPath, ValuesOfEveryKindArriveGood) {
  EXPECT_TRUE(ShowsText("Heat", "Date", "14-12-26"));
  EXPECT_TRUE(ShowsNumber("Heat", "Receipt", 42));
  EXPECT_TRUE(ShowsNumber("Heat", "T", 71.25));
  EXPECT_TRUE(ShowsNumber("Heat", "Pulse", 0.01));
  EXPECT_TRUE(ShowsNumber("Heat", "dT", 12.5));
  EXPECT_TRUE(ShowsText("Heat", "List0", "060"));
  EXPECT_TRUE(ShowsText("Heat", "List1", "061"));
  EXPECT_TRUE(ShowsNumber("Gas", "P", 0.5));
  EXPECT_TRUE(ShowsText("Gas", "Consumer", "Котельная"));
  EXPECT_TRUE(ShowsNumber("Gas", "CH4", 0.9));
  EXPECT_TRUE(ShowsNumber("Gas", "C3H8", 0.01));
  EXPECT_TRUE(ShowsNumber("Gas", "tmin", 5));
  // Connected is read once, after the tags were seen good, so the flag must already be set by
  // then.
  EXPECT_TRUE(TDevice::TagBool(Engine->SystemTag("Heat", "Connected")));
  EXPECT_TRUE(TDevice::TagBool(Engine->SystemTag("Gas", "Connected")));
}

TEST_F(SpbusPath, WritesReachTheDevice) {
  ASSERT_TRUE(ShowsNumber("Heat", "Limit3", 1));
  // This is an element write (index 3) and the next is a whole-parameter write. The simulator's
  // record below shows they go out as function 0x14 and 0x03 respectively, in the order issued.
  EXPECT_EQ(WriteAndWait("Heat", "Limit3", Value(2.5)), S_OK);
  EXPECT_EQ(WriteAndWait("Heat", "Hour", Value(int32_t{10})), S_OK);
  EXPECT_EQ(WriteAndWait("Gas", "Consumer", Value(std::string("Цех №2"))), S_OK);
  const auto writes = Heat->Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].Fnc, 0x14);
  EXPECT_EQ(std::make_tuple(writes[0].Channel, writes[0].Param, writes[0].Index, writes[0].Value),
            std::make_tuple(1, 115, 3, std::string("2.5")));
  EXPECT_EQ(writes[1].Fnc, 0x03);
  EXPECT_EQ(std::make_tuple(writes[1].Channel, writes[1].Param, writes[1].Index, writes[1].Value),
            std::make_tuple(0, 24, -1, std::string("10")));
  // The Consumer write went to Gas, so Heat's list holds exactly the two writes above.
  ASSERT_EQ(Gas->Writes().size(), 1u);
  // The literal is split because a hex escape takes every hex digit after it. Written as one
  // piece, \xB9 would swallow the following 2.
  EXPECT_EQ(Gas->Writes()[0].Value, "\xD6\xE5\xF5 \xB9" "2");
  EXPECT_TRUE(ShowsNumber("Heat", "Limit3", 2.5));
  // A text with HT would be another field on the wire: refused, nothing sent.
  EXPECT_EQ(WriteAndWait("Gas", "Consumer", Value(std::string("a\tb"))), E_FAIL);
  // Gas's write list is still one long, so the refused text never reached the simulator.
  EXPECT_EQ(Gas->Writes().size(), 1u);
  EXPECT_TRUE(Log->WaitFor("не может быть передано прибору"));
}

TEST_F(SpbusPath, SilentDeviceFailsAfterItsTriesAndComesBack) {
  ASSERT_TRUE(ShowsNumber("Heat", "T", 71.25));
  HeatPeer->SetFault(TFault::Silent);
  // Requests are counted from the moment silence starts, so the retries of the failing block are
  // counted and earlier reads are not.
  const size_t before = HeatPeer->RequestCount();
  ASSERT_TRUE(ShowsQuality("Heat", "T", 8));
  // trycount 2: the block went out three times before it failed.
  EXPECT_GE(HeatPeer->RequestCount(), before + 3);
  // Connected drops only after the block has failed with 8.
  EXPECT_TRUE(Eventually([&] { return !TDevice::TagBool(Engine->SystemTag("Heat", "Connected")); }));
  // With trydelay 0, the engine asks again right after the failure, so the restored answers bring
  // T and Connected back without any clock jump.
  HeatPeer->SetFault(TFault::None);
  EXPECT_TRUE(ShowsNumber("Heat", "T", 71.25));
  EXPECT_TRUE(Eventually([&] { return TDevice::TagBool(Engine->SystemTag("Heat", "Connected")); }));
}

TEST_F(SpbusPath, BrokenAnswersAreReported) {
  ASSERT_TRUE(ShowsNumber("Heat", "T", 71.25));
  HeatPeer->SetFault(TFault::BadCheck);
  // A corrupted checksum fails the block with 24, and a frame from another address with 12. Each
  // one is logged under the device name.
  EXPECT_TRUE(ShowsQuality("Heat", "T", 24));
  EXPECT_TRUE(Log->WaitFor("Устройство \"Heat\": Несовпадение контрольной суммы!."));
  HeatPeer->SetFault(TFault::Foreign);
  EXPECT_TRUE(ShowsQuality("Heat", "T", 12));
  EXPECT_TRUE(Log->WaitFor("Устройство \"Heat\": Пришел ответ от устройства с другим номером (2)."));
  HeatPeer->SetFault(TFault::None);
  // An answer with a function code the engine does not know fails the block with 8, the same
  // quality as silence.
  Heat->SetUnknownFnc(true);
  EXPECT_TRUE(ShowsQuality("Heat", "T", 8));
  Heat->SetUnknownFnc(false);
  // Three extra bytes before the frame must be skipped, and T reads good again.
  Heat->SetLeadingFF(3);
  EXPECT_TRUE(ShowsNumber("Heat", "T", 71.25));
  // The Gas answer arrives in two parts 50 ms apart. P is changed to 0.75 so that only an answer
  // reassembled from both parts can pass the check, and an old value cannot.
  GasPeer->SetFault(TFault::Split, 50);
  Gas->Set(1, 154, -1, "0.75");
  EXPECT_TRUE(ShowsNumber("Gas", "P", 0.75));
}

// ---------------------------------------------------------------- one device, its wire seen

std::string Bytes(std::initializer_list<int> AList) {
  // Each int is narrowed to char, so the table must hold byte values 0 to 255.
  std::string bytes;
  for (int b : AList) bytes += static_cast<char>(b);
  return bytes;
}

// A plain ("V...") or element tag of the given period.
std::string PTag(const std::string& AName, int AType, int AChannel, int AParam, int AIndex, int APeriod = 100) {
  // One period is used for both period and rperiod. Index -1 gives a plain tag, and any other
  // index an element tag.
  const std::string period = std::to_string(APeriod);
  return "<tag name=\"" + AName + "\" type=\"" + std::to_string(AType) + "\" group=\"G\" channel=\"" +
         std::to_string(AChannel) + "\" param=\"" + std::to_string(AParam) + "\" pindex=\"" + std::to_string(AIndex) +
         "\" period=\"" + period + "\" rperiod=\"" + period + "\"/>";
}

// Fixture for one device "D" on one line, whose wire traffic the tests read byte by byte through
// Peer. The engine's configuration comes from Start, so each test or parameter case builds its
// own.
class SpbusWire : public TPathRig {
 protected:
  // A device "D" of AKind at address AAddress behind a TCP converter; AAttrs its settings.
  void Start(const std::string& AKind, const std::string& AAttrs, const std::string& ATags, uint8_t AAddress = 1) {
    // The simulator's address is independent of the device's id attribute.
    // IdAndSelfIdWritesMoveTheAddressing uses address 2 against id 1 to get no matching answer.
    Device = std::make_shared<sim::TSpbusSim>(AAddress);
    Peer = TSimPeer::OnTcp(Device);
    StartEngine(OneDeviceXml(TcpLineXml("Line", Peer->Port()),
                             "<device type=\"" + AKind + "\" name=\"D\" channel=\"Line\" " + AAttrs + ">", ATags));
  }
  TTag* Sys(const char* AName) const { return Engine->SystemTag("D", AName); }
  // Reads a system counter as a 64-bit integer. A missing system tag is not checked for.
  int64_t Counter(const char* AName) const { return Sys(AName)->GetValue().AsInt64(); }
  // The distinct requests among the first ACount ones.
  std::set<std::string> Distinct(size_t ACount) const {
    EXPECT_TRUE(Peer->WaitRequests(ACount));
    const auto all = Peer->Requests();
    return std::set<std::string>(all.begin(), all.begin() + std::min(ACount, all.size()));
  }
  HRESULT WriteAndWait(const std::string& ATag, const Value& AValue) {
    auto task = Engine->Write("D", ATag, AValue);
    // Writes here get 10 s, longer than the default wait, because a write can follow retries and a
    // line time-out.
    EXPECT_TRUE(Eventually([&] { return task->Ready(); }, std::chrono::seconds(10)));
    return task->GetWriteTask(0).Error;
  }

  std::shared_ptr<sim::TSpbusSim> Device;
};

// The request a configuration sends, byte for byte: unaddressed and addressed frames, the
// offsets never escaped, negative numbers, tag order within a block, an index block.
struct TFrameCase {
  // Name becomes the test's name, through the name generator of the instantiation below.
  const char* Name;
  const char* Kind;
  const char* Attrs;
  // Tags holds tag XML built with PTag, and Wire the exact bytes of the first request expected.
  std::string Tags;
  std::string Wire;
};

class SpbusFrames : public SpbusWire, public ::testing::WithParamInterface<TFrameCase> {};

// Only the first request is checked. The two sides go through PrintToString, so a mismatch shows
// up as readable escaped bytes.
TEST_P(SpbusFrames, RequestIsByteForByte) {
  const TFrameCase& c = GetParam();
  Start(c.Kind, c.Attrs, c.Tags);
  ASSERT_TRUE(Peer->WaitRequests(1));
  EXPECT_EQ(::testing::PrintToString(Peer->Requests()[0]), ::testing::PrintToString(c.Wire));
}

// Each case starts its own engine. The sorted case builds its expected frame with
// TSpbusSim::Frame: tags listed as 1/161, 1/160, 2/160 must go out ordered by parameter, then
// channel: 1/160, 2/160, 1/161.
INSTANTIATE_TEST_SUITE_P(
    Spbus, SpbusFrames,
    ::testing::Values(
        TFrameCase{"Unaddressed", "spt961_1", "selfid=\"-1\"", PTag("A", 5, 0, 3, -1),
                   Bytes({0x10, 0x01, 0x10, 0x1F, 0x1D, 0x10, 0x02, 0x09, 0x30, 0x09, 0x33, 0x0C, 0x10, 0x03, 0x74, 0xD3})},
        TFrameCase{"AddressedByDefault", "spt961_1", "id=\"1\"", PTag("M", 5, 1, 160, -1) + PTag("W", 5, 1, 161, -1),
                   Bytes({0x10, 0x01, 0x01, 0x00, 0x10, 0x1F, 0x1D, 0x5A, 0x6F, 0x72, 0x76, 0x75, 0x10, 0x02, 0x09, 0x31,
                          0x09, 0x31, 0x36, 0x30, 0x0C, 0x09, 0x31, 0x09, 0x31, 0x36, 0x31, 0x0C, 0x10, 0x03, 0x38, 0xFC})},
        TFrameCase{"AddressesNeverEscaped", "spg761", "id=\"16\" selfid=\"1\"",
                   PTag("A", 5, 1, 156, -1) + PTag("B", 5, 2, 156, -1) + PTag("C", 5, 1, 159, -1),
                   Bytes({0x10, 0x01, 0x10, 0x01, 0x10, 0x1F, 0x1D, 0x5A, 0x6F, 0x72, 0x76, 0x75, 0x10, 0x02, 0x09,
                          0x31, 0x09, 0x31, 0x35, 0x36, 0x0C, 0x09, 0x32, 0x09, 0x31, 0x35, 0x36, 0x0C, 0x09, 0x31,
                          0x09, 0x31, 0x35, 0x39, 0x0C, 0x10, 0x03, 0xAA, 0xF4})},
        TFrameCase{"NegativeParameter", "spt961_1", "selfid=\"-1\"", PTag("Serial", 8, 0, -2, -1),
                   Bytes({0x10, 0x01, 0x10, 0x1F, 0x1D, 0x10, 0x02, 0x09, 0x30, 0x09, 0x2D, 0x32, 0x0C, 0x10, 0x03, 0xF8, 0x13})},
        TFrameCase{"SortedByParameterThenChannel", "spt961_1", "selfid=\"-1\"",
                   PTag("W", 5, 1, 161, -1) + PTag("M1", 5, 1, 160, -1) + PTag("M2", 5, 2, 160, -1),
                   sim::TSpbusSim::Frame(false, 0, 0, 0x1D, "\t1\t160\x0C\t2\t160\x0C\t1\t161\x0C")},
        TFrameCase{"IndexBlock", "spt961_1", "selfid=\"-1\"",
                   PTag("E0", 8, 0, 45, 0) + PTag("E1", 8, 0, 45, 1) + PTag("E2", 8, 0, 45, 2),
                   Bytes({0x10, 0x01, 0x10, 0x1F, 0x0C, 0x10, 0x02, 0x09, 0x30, 0x09, 0x34, 0x35, 0x09, 0x30, 0x09,
                          0x33, 0x0C, 0x10, 0x03, 0x4D, 0xB4})}),
    [](const ::testing::TestParamInfo<TFrameCase>& AInfo) { return std::string(AInfo.param.Name); });

// How tags fall into blocks: the distinct requests of the first rounds.
struct TPlanCase {
  const char* Name;
  const char* Attrs;
  std::string Tags;
  // Every request in a case must carry this function, since the expected frames are all built with
  // it.
  uint8_t Fnc;                 // of every request
  std::set<std::string> Data;  // the data part of every request
};

class SpbusPlan : public SpbusWire, public ::testing::WithParamInterface<TPlanCase> {};

// Every case is unaddressed (selfid -1). Four requests per expected block are collected, so each
// block has had its turn. For example, two blocks mean the first 8 requests must hold exactly
// those two frames, with no extra one.
TEST_P(SpbusPlan, TagsFallIntoTheseRequests) {
  const TPlanCase& c = GetParam();
  Start("spt961_1", std::string("selfid=\"-1\" ") + c.Attrs, c.Tags);
  std::set<std::string> expected;
  for (const std::string& data : c.Data) expected.insert(sim::TSpbusSim::Frame(false, 0, 0, c.Fnc, data));
  EXPECT_EQ(Distinct(4 * c.Data.size()), expected);
}

// Elements 0, 1, 2 and 4 give a block carrying 0 and 3 and another carrying 4 and 1, so a gap in
// the indices starts a new block. With two channels, each channel gets its own pair of blocks, for
// indices 0 to 1 and for index 3.
INSTANTIATE_TEST_SUITE_P(
    Spbus, SpbusPlan,
    ::testing::Values(
        TPlanCase{"ElementsWithAGapMakeTwoIndexBlocks", "",
                  PTag("E0", 8, 0, 45, 0) + PTag("E1", 8, 0, 45, 1) + PTag("E2", 8, 0, 45, 2) + PTag("E4", 8, 0, 45, 4), 0x0C,
                  {"\t0\t45\t0\t3\x0C", "\t0\t45\t4\t1\x0C"}},
        TPlanCase{"ElementsOfTwoChannels", "",
                  PTag("A0", 5, 1, 115, 0) + PTag("B0", 5, 2, 115, 0) + PTag("A1", 5, 1, 115, 1) +
                      PTag("B1", 5, 2, 115, 1) + PTag("A3", 5, 1, 115, 3) + PTag("B3", 5, 2, 115, 3), 0x0C,
                  {"\t1\t115\t0\t2\x0C", "\t2\t115\t0\t2\x0C", "\t1\t115\t3\t1\x0C", "\t2\t115\t3\t1\x0C"}},
        TPlanCase{"MaxParamsOneIsARequestPerTag", "maxparams=\"1\"",
                  PTag("A", 5, 1, 160, -1) + PTag("B", 5, 1, 161, -1), 0x1D,
                  {"\t1\t160\x0C", "\t1\t161\x0C"}},
        TPlanCase{"AnotherPeriodIsAnotherBlock", "",
                  PTag("A", 5, 1, 160, -1, 100) + PTag("B", 5, 1, 161, -1, 150), 0x1D,
                  {"\t1\t160\x0C", "\t1\t161\x0C"}}),
    [](const ::testing::TestParamInfo<TPlanCase>& AInfo) { return std::string(AInfo.param.Name); });

// ---------------------------------------------------------------- failures

// A silent device is asked again at once, the same bytes, "trycount" times more; then the
// block's tags are 8, "Connected" goes with a log line, and the block waits out "trydelay".
struct TSilentCase {
  const char* Name;
  const char* Attrs;
  // Tries is how many unanswered requests in a row end the run: the first ask plus trycount more.
  // The default case expects 4.
  size_t Tries;
};

class SpbusSilent : public SpbusWire, public ::testing::WithParamInterface<TSilentCase> {};

TEST_P(SpbusSilent, AskedAgainAtOnceThenWaitsTheTryDelay) {
  const TSilentCase& c = GetParam();
  // A trydelay of 60000 ms keeps a failed block quiet for a minute, so any request in the 1.5 s
  // watch below would break that rule.
  Start("spt961_1", std::string("selfid=\"-1\" trydelay=\"60000\" ") + c.Attrs, PTag("A", 5, 1, 160, -1));
  Device->Set(1, 160, -1, "5");
  std::mutex lock;
  std::vector<bool> answered;  // per request
  // The observer stores, for each request, whether anything was sent back. It takes the lock
  // because the test thread reads the same vector later.
  Peer->SetObserver([&](const std::string&, const std::string& ASent) {
    std::lock_guard<std::mutex> guard(lock);
    answered.push_back(!ASent.empty());
  });
  // On a busy machine the first answer can come after the line's time-out, and the next read is
  // then a try delay away: jump over it rather than wait a minute.
  for (int i = 0; i < 3 && !Shows("D", "A", 192); ++i) Engine->JumpClock(61000);
  ASSERT_EQ(Engine->Tag("D", "A")->GetQuality(), 192);
  ASSERT_TRUE(Eventually([&] { return TDevice::TagBool(Sys("Connected")); }));
  Peer->SetFault(TFault::Silent);
  ASSERT_TRUE(Shows("D", "A", 8));
  EXPECT_TRUE(Log->WaitFor("Устройство \"D\": Не отвечает."));
  EXPECT_FALSE(TDevice::TagBool(Sys("Connected")));
  // The request count is taken right after the failure is seen. During 1.5 s inside the try delay,
  // it must not grow.
  const size_t count = Peer->RequestCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Peer->RequestCount(), count) << "asked again within the try delay";
  const auto requests = Peer->Requests();
  {
    std::lock_guard<std::mutex> guard(lock);
    // Counts the unanswered requests at the tail of the list. For example, in the default case the
    // last four are unanswered and the one before them was answered.
    size_t silent = 0;
    while (silent < answered.size() && !answered[answered.size() - 1 - silent]) ++silent;
    EXPECT_EQ(silent, c.Tries);
  }
  // The retries repeat the last request byte for byte.
  for (size_t i = requests.size() - c.Tries; i < requests.size(); ++i) EXPECT_EQ(requests[i], requests.back());
  // SentPackets must equal every request the peer saw, retries included.
  EXPECT_EQ(Counter("SentPackets"), static_cast<int64_t>(requests.size()));
  // Past the try delay the device answers again.
  Peer->SetFault(TFault::None);
  // Jumping 61000 ms passes the 60000 ms try delay, so the block is due again without waiting.
  Engine->JumpClock(61000);
  EXPECT_TRUE(Shows("D", "A", 192));
  EXPECT_TRUE(Log->WaitFor("Устройство \"D\": Есть связь."));
}

INSTANTIATE_TEST_SUITE_P(Spbus, SpbusSilent,
                         ::testing::Values(TSilentCase{"ThreeTriesByDefault", "", 4},
                                           TSilentCase{"NoTries", "trycount=\"0\"", 1}),
                         [](const ::testing::TestParamInfo<TSilentCase>& AInfo) { return std::string(AInfo.param.Name); });

// A bad checksum on the last try fails the link: with "alltagsbad" off every block of the
// device turns 24, with it on only the block asked.
TEST_F(SpbusWire, BadChecksumFailsEveryBlockUnlessAllTagsBadIsOn) {
  // Each run builds its own engine and simulator, and the end of the loop body stops and drops
  // both before the next Start.
  for (const char* allTagsBad : {"0", "1"}) {
    SCOPED_TRACE(std::string("alltagsbad ") + allTagsBad);
    // Once, with a period of 600000 ms, is read a single time. After that, its quality can only
    // change by the failure of the Often block spreading to it.
    Start("spt961_1", std::string("selfid=\"-1\" trycount=\"0\" trydelay=\"0\" alltagsbad=\"") + allTagsBad + "\"",
          PTag("Once", 5, 1, 160, -1, 600000) + PTag("Often", 5, 1, 161, -1, 100));
    Device->Set(1, 160, -1, "5");
    Device->Set(1, 161, -1, "6");
    ASSERT_TRUE(Shows("D", "Once", 192));
    ASSERT_TRUE(Shows("D", "Often", 192));
    const int64_t bad = Counter("BadPackets");
    // The fault hits only requests that carry 1/161, which are those of the Often block.
    Peer->SetFault(TFault::BadCheck, 0, 0, [](std::string_view ARequest) {
      return ARequest.find("\t161\x0C") != std::string_view::npos;
    });
    ASSERT_TRUE(Shows("D", "Often", 24));
    EXPECT_TRUE(Log->WaitFor("Устройство \"D\": Несовпадение контрольной суммы!."));
    EXPECT_GT(Counter("BadPackets"), bad);
    if (allTagsBad[0] == '0') {
      EXPECT_TRUE(Shows("D", "Once", 24));
    } else {
      // With alltagsbad on, Once is left 300 ms to go bad and must still be 192.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(Engine->Tag("D", "Once")->GetQuality(), 192);
    }
    Engine->Stop();
    Engine.reset();
    Log.reset();
  }
}

// "Connected" after a block fails with 8 while another reads good: with "alltagsbad" on one
// good tag is enough, off every tag must be good.
TEST_F(SpbusWire, ConnectedFollowsAllTagsBad) {
  for (const auto& [allTagsBad, connected] : {std::pair{"1", true}, std::pair{"0", false}}) {
    SCOPED_TRACE(std::string("alltagsbad ") + allTagsBad);
    // The two periods differ, so Good and Mute fall into separate blocks, as
    // AnotherPeriodIsAnotherBlock shows.
    Start("spt961_1", std::string("selfid=\"-1\" trycount=\"0\" trydelay=\"0\" alltagsbad=\"") + allTagsBad + "\"",
          PTag("Good", 5, 1, 160, -1, 100) + PTag("Mute", 5, 1, 161, -1, 150));
    Device->Set(1, 160, -1, "5");
    Device->Set(1, 161, -1, "6");
    ASSERT_TRUE(Shows("D", "Mute", 192));
    Peer->SetFault(TFault::Silent, 0, 0, [](std::string_view ARequest) {
      return ARequest.find("\t161\x0C") != std::string_view::npos;
    });
    ASSERT_TRUE(Shows("D", "Mute", 8));
    // Waiting for three more requests gives Good time to be read again after Mute failed, before
    // either check is made.
    ASSERT_TRUE(Peer->WaitRequests(Peer->RequestCount() + 3));
    EXPECT_EQ(Engine->Tag("D", "Good")->GetQuality(), 192);
    EXPECT_EQ(TDevice::TagBool(Sys("Connected")), connected);
    Engine->Stop();
    Engine.reset();
    Log.reset();
  }
}

// A line that goes turns every tag 8; once it is back the device polls on.
TEST_F(SpbusWire, LostLineTurnsEveryTag8UntilItIsBack) {
  // This test builds its own line, because it needs a pseudo-terminal, which Start does not offer.
  Device = std::make_shared<sim::TSpbusSim>(1);
  Device->Set(1, 160, -1, "5");
  Device->Set(1, 161, -1, "6");
  Peer = TSimPeer::OnPty(Device);
  StartEngine(OneDeviceXml("<channel type=\"serial\" name=\"Line\" port=\"" + Peer->Path() +
                               "\" baud=\"115200\" timeout=\"300\" interval=\"10\"/>",
                           "<device type=\"spt961_1\" name=\"D\" channel=\"Line\" selfid=\"-1\" trydelay=\"0\">",
                           PTag("A", 5, 1, 160, -1, 100) + PTag("B", 5, 1, 161, -1, 600000)));
  ASSERT_TRUE(Shows("D", "A", 192));
  ASSERT_TRUE(Shows("D", "B", 192));
  Peer->Drop();
  EXPECT_TRUE(Shows("D", "A", 8));
  EXPECT_TRUE(Shows("D", "B", 8));
  Peer->Restore();
  // Only A is checked after Restore, because B is not due again for ten minutes.
  EXPECT_TRUE(Shows("D", "A", 192));
}

// The reserve line's test asks the block with the fewest tags.
TEST_F(SpbusWire, ReserveLineIsTestedWithTheSmallestBlock) {
  // Both simulators hold the same values at address 1, so either line can answer the device.
  Device = std::make_shared<sim::TSpbusSim>(1);
  auto reserve = std::make_shared<sim::TSpbusSim>(1);
  for (auto* device : {Device.get(), reserve.get()})
    for (const char* param : {"1:160=1", "1:161=2", "2:340=3"}) ASSERT_TRUE(device->SetFromText(param));
  Peer = TSimPeer::OnTcp(Device);
  auto reservePeer = TSimPeer::OnTcp(reserve);
  // A and B share period 100 and make one block of two tags, while C with period 150 is a block of
  // one. So the reserve's first request must carry only 2/340.
  StartEngine(OneDeviceXml(TcpLineXml("Line", Peer->Port()) + TcpLineXml("Reserve", reservePeer->Port()),
                           "<device type=\"spt961_1\" name=\"D\" channel=\"Line\" rchannel=\"Reserve\" chswitch=\"1\" "
                           "selfid=\"-1\">",
                           PTag("A", 5, 1, 160, -1, 100) + PTag("B", 5, 1, 161, -1, 100) +
                               PTag("C", 5, 2, 340, -1, 150)));
  ASSERT_TRUE(reservePeer->WaitRequests(1));
  EXPECT_EQ(reservePeer->Requests()[0], sim::TSpbusSim::Frame(false, 0, 0, 0x1D, "\t2\t340\x0C"));
  // ResConnected turns true once the reserve line has answered its test.
  EXPECT_TRUE(Eventually([&] { return TDevice::TagBool(Sys("ResConnected")); }));
  Engine->Stop();
  Engine.reset();
}

// ---------------------------------------------------------------- answers

// What an answer's data do to the tags Value (1/160, a double), Other (1/161, a double) and
// the elements E0, E1 (0/45/0-1, texts).
struct TAnswerCase {
  const char* Name;
  uint8_t Fnc;
  std::string Data;
  const char* Tag;
  uint16_t Quality;
  // When Text is null, the value is not compared and only the quality is.
  const char* Text;     // the tag's value as text; null: not looked at
  const char* LogLine;  // null: none wanted
};

class SpbusAnswers : public SpbusWire, public ::testing::WithParamInterface<TAnswerCase> {};

// Every case starts with all four tags readable. Once the chosen tag is good, the canned answer
// goes out. Four more requests are awaited so that canned answers have been handled before the tag
// is judged.
TEST_P(SpbusAnswers, SetTheTagsSo) {
  const TAnswerCase& c = GetParam();
  Start("spt961_1", "selfid=\"-1\" trycount=\"0\" trydelay=\"0\"",
        PTag("Value", 5, 1, 160, -1) + PTag("Other", 5, 1, 161, -1) + PTag("E0", 8, 0, 45, 0) + PTag("E1", 8, 0, 45, 1));
  for (const char* param : {"1:160=1.5", "1:161=2.5", "0:45:0=x", "0:45:1=y"}) ASSERT_TRUE(Device->SetFromText(param));
  ASSERT_TRUE(Shows("D", c.Tag, 192));
  Device->SetCannedAnswer(c.Fnc, c.Data);
  TTag* tag = Engine->Tag("D", c.Tag);
  const size_t asked = Peer->RequestCount();
  ASSERT_TRUE(Peer->WaitRequests(asked + 4));
  EXPECT_TRUE(Eventually([&] {
    return tag->GetQuality() == c.Quality && (!c.Text || VarToStr(tag->GetValue()) == c.Text);
  })) << "quality " << tag->GetQuality() << ", value " << VarToStr(tag->GetValue());
  if (c.LogLine) {
    EXPECT_TRUE(Log->WaitFor(c.LogLine));
  }
}

// An unconvertible value gives 20 and keeps the old 1.5, while Other in the same answer still
// takes 7. An array answer from index 0 fills E0 and E1 and stops at index 2, which has no tag. An
// unreadable channel is read as 0, so 0/45 reaches E0.
INSTANTIATE_TEST_SUITE_P(
    Spbus, SpbusAnswers,
    ::testing::Values(
        TAnswerCase{"FieldsAfterTheValueAreIgnored", 0x03, "\t1\t160\x0C\t123.4\t\xF2\x0C", "Value", 192, "123.4", nullptr},
        TAnswerCase{"UnconvertibleValueIs20AndKeepsTheOldOne", 0x03, "\t1\t160\x0C\tabc\x0C\t1\t161\x0C\t7\x0C", "Value",
                    20, "1.5", nullptr},
        TAnswerCase{"OthersOfAnUnconvertibleAnswerAreSet", 0x03, "\t1\t160\x0C\tabc\x0C\t1\t161\x0C\t7\x0C", "Other",
                    192, "7", nullptr},
        TAnswerCase{"WholeParameterAnswerReachesElementZero", 0x03, "\t0\t45\x0C\tall\x0C", "E0", 192, "all", nullptr},
        TAnswerCase{"ArrayAnswerStopsAtTheFirstIndexWithoutATag", 0x14, "\t0\t45\t0\x0C\tA\x0C\tB\x0C\tC\x0C", "E1",
                    192, "B", nullptr},
        TAnswerCase{"AnswerNamingNoTagIs8", 0x03, "\t1\t999\x0C\t1\x0C", "Value", 8, nullptr, nullptr},
        TAnswerCase{"UnreadableChannelIsLoggedAndReadAs0", 0x03, "\tq\t45\x0C\tz\x0C", "E0", 192, "z",
                    "Устройство \"D\": Не удалось расшифровать номер канала!."},
        TAnswerCase{"AcceptedAnswerToAReadChangesNothing", 0x7F, "", "Value", 192, "1.5", nullptr},
        TAnswerCase{"UnknownFunctionIs8", 0x55, "\t1\t160\x0C\t9\x0C", "Value", 8, "1.5", nullptr}),
    [](const ::testing::TestParamInfo<TAnswerCase>& AInfo) { return std::string(AInfo.param.Name); });

// ---------------------------------------------------------------- writes

// The write requests byte for byte; the written tag keeps its value until it is read again.
TEST_F(SpbusWire, WritesGoOutAsTheProtocolSaysAndAreNotReadBack) {
  // A period of 600000 ms keeps both tags from being read again on their own, so only the poll
  // command refreshes them. With trycount 1, an unanswered request is sent a second time.
  Start("spt961_1", "selfid=\"-1\" trycount=\"1\" trydelay=\"0\"",
        PTag("Hours", 3, 0, 8, -1, 600000) + PTag("Upper", 5, 1, 32, 1, 600000));
  for (const char* param : {"0:8=5", "1:32:1=1.5"}) ASSERT_TRUE(Device->SetFromText(param));
  ASSERT_TRUE(Shows("D", "Hours", 192));
  ASSERT_TRUE(Shows("D", "Upper", 192));
  // Hours is a whole parameter and Upper is element 1 of 1/32, so these two frames show the two
  // write forms.
  EXPECT_EQ(WriteAndWait("Hours", Value(int32_t{12})), S_OK);
  EXPECT_EQ(::testing::PrintToString(Peer->Requests().back()),
            ::testing::PrintToString(Bytes({0x10, 0x01, 0x10, 0x1F, 0x03, 0x10, 0x02, 0x09, 0x30, 0x09, 0x38, 0x0C, 0x09,
                                            0x31, 0x32, 0x0C, 0x10, 0x03, 0xD9, 0xEF})));
  EXPECT_EQ(WriteAndWait("Upper", Value(2.5)), S_OK);
  EXPECT_EQ(::testing::PrintToString(Peer->Requests().back()),
            ::testing::PrintToString(Bytes({0x10, 0x01, 0x10, 0x1F, 0x14, 0x10, 0x02, 0x09, 0x31, 0x09, 0x33, 0x32, 0x09,
                                            0x31, 0x09, 0x31, 0x0C, 0x09, 0x32, 0x2E, 0x35, 0x0C, 0x10, 0x03, 0xB6,
                                            0x86})));
  // After 300 ms, both tags still hold the values read before, so a successful write does not
  // update the tag.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(VarToStr(Engine->Tag("D", "Hours")->GetValue()), "5");
  EXPECT_EQ(VarToStr(Engine->Tag("D", "Upper")->GetValue()), "1.5");
  // Read again (the poll command), they show what the device now holds.
  Sys("Poll")->SetWriteValue(Value(true));
  EXPECT_TRUE(Eventually([&] { return VarToStr(Engine->Tag("D", "Hours")->GetValue()) == "12"; }));
  EXPECT_TRUE(Eventually([&] { return VarToStr(Engine->Tag("D", "Upper")->GetValue()) == "2.5"; }));
  EXPECT_TRUE(Eventually([&] { return !TDevice::TagBool(Sys("Poll")); }));
}

// A write the device never answers is sent 1 + "trycount" times and fails; the tag keeps its
// quality.
TEST_F(SpbusWire, UnansweredWriteFailsAfterItsTriesAndLeavesTheTag) {
  // Polling does not add requests after the failure, because of the 600000 ms period and the 60000
  // ms try delay. So exactly the write and its one retry follow before.
  Start("spt961_1", "selfid=\"-1\" trycount=\"1\" trydelay=\"60000\"", PTag("Hours", 3, 0, 8, -1, 600000));
  Device->Set(0, 8, -1, "5");
  ASSERT_TRUE(Shows("D", "Hours", 192));
  const size_t before = Peer->RequestCount();
  Peer->SetFault(TFault::Silent);
  EXPECT_EQ(WriteAndWait("Hours", Value(int32_t{12})), E_FAIL);
  const auto requests = Peer->Requests();
  ASSERT_EQ(requests.size(), before + 2);
  EXPECT_EQ(requests[before], requests[before + 1]);
  // The write frame carries 0x03 at offset 4, as the whole-parameter write of Hour in
  // WritesReachTheDevice did.
  EXPECT_EQ(requests[before][4], '\x03');
  EXPECT_EQ(Engine->Tag("D", "Hours")->GetQuality(), 192);
}

// Read-only catalogue rows load read-only.
TEST_F(SpbusWire, ReadOnlyRowsLoadReadOnly) {
  Start("spt961_1", "selfid=\"-1\"", PTag("M", 5, 1, 160, -1) + PTag("Hours", 3, 0, 8, -1));
  // 1/160 comes from a read-only row of the catalogue, while 0/8 is writable, even though both
  // tags are declared the same way.
  EXPECT_EQ(Engine->Tag("D", "M")->AccessType(), atRead);
  EXPECT_EQ(Engine->Tag("D", "Hours")->AccessType(), atFull);
}

// ---------------------------------------------------------------- system tags

// "ID" moves the requests and the answer expected; "SelfID" -1 makes the frames unaddressed.
TEST_F(SpbusWire, IdAndSelfIdWritesMoveTheAddressing) {
  // The simulator answers at address 2 and the device asks address 1, so A goes 8. Writing ID 2
  // makes A good, and setting SelfID to -1 makes the frames match the Unaddressed case at offsets
  // 2 and 3.
  Start("spt961_1", "id=\"1\" selfid=\"0\" trycount=\"0\" trydelay=\"0\"", PTag("A", 5, 1, 160, -1), 2);
  Device->Set(1, 160, -1, "5");
  ASSERT_TRUE(Peer->WaitRequests(1));
  EXPECT_EQ(Peer->Requests()[0][2], '\x01');
  ASSERT_TRUE(Shows("D", "A", 8));
  Sys("ID")->SetWriteValue(Value(uint8_t{2}));
  ASSERT_TRUE(Shows("D", "A", 192));
  EXPECT_EQ(Peer->Requests().back()[2], '\x02');
  Sys("SelfID")->SetWriteValue(Value(int32_t{-1}));
  ASSERT_TRUE(Eventually([&] {
    const std::string last = Peer->Requests().back();
    return last.size() > 4 && last[2] == '\x10' && last[3] == '\x1F';
  }));
  // The new value 6 proves that answers to unaddressed frames are still taken in, and that the tag
  // is not just keeping 5.
  Device->Set(1, 160, -1, "6");
  EXPECT_TRUE(Eventually([&] { return VarToStr(Engine->Tag("D", "A")->GetValue()) == "6"; }));
  EXPECT_EQ(Engine->Tag("D", "A")->GetQuality(), 192);
}

// "Enable" back on: the blocks are due at once, whatever their period.
TEST_F(SpbusWire, EnableOnAgainAsksAtOnce) {
  // With a period of 600000 ms, a new request within 3 s can only come from Enable making the
  // block due at once.
  Start("spt961_1", "selfid=\"-1\"", PTag("A", 5, 1, 160, -1, 600000));
  Device->Set(1, 160, -1, "5");
  ASSERT_TRUE(Shows("D", "A", 192));
  Sys("Enable")->SetWriteValue(Value(false));
  // While Enable is off, the tags show 64.
  ASSERT_TRUE(Shows("D", "A", 64));
  const size_t count = Peer->RequestCount();
  Sys("Enable")->SetWriteValue(Value(true));
  EXPECT_TRUE(Peer->WaitRequests(count + 1, std::chrono::seconds(3)));
  EXPECT_TRUE(Shows("D", "A", 192));
}

// "Enable" off while a write is on its way: the write is answered failed, the late answer is
// dropped, the tags turn 64 and nothing more goes out.
TEST_F(SpbusWire, EnableOffCancelsTheWriteOnItsWay) {
  Device = std::make_shared<sim::TSpbusSim>(1);
  Device->Set(0, 8, -1, "5");
  Device->Set(1, 160, -1, "1.5");
  Peer = TSimPeer::OnTcp(Device);
  // The 3000 ms time-out outlasts the 1000 ms late answer. So only Enable off, and not a time-out,
  // can end the write.
  StartEngine(OneDeviceXml("<channel type=\"ethernet\" name=\"Line\" host=\"127.0.0.1\" port=\"" +
                               std::to_string(Peer->Port()) + "\" timeout=\"3000\" recperiod=\"200\"/>",
                           "<device type=\"spt961_1\" name=\"D\" channel=\"Line\" selfid=\"-1\" trydelay=\"0\">",
                           PTag("Hours", 3, 0, 8, -1, 600000) + PTag("A", 5, 1, 160, -1, 600000)));
  ASSERT_TRUE(Shows("D", "Hours", 192));
  ASSERT_TRUE(Shows("D", "A", 192));
  ASSERT_TRUE(Eventually([&] { return TDevice::TagBool(Sys("Connected")); }));
  Peer->SetFault(TFault::Late, 1000);
  const size_t before = Peer->RequestCount();
  auto task = Engine->Write("D", "Hours", Value(int32_t{12}));
  // Enable is turned off only after the write request is on the wire, so it is the write in flight
  // that is cancelled.
  ASSERT_TRUE(Peer->WaitRequests(before + 1));
  Sys("Enable")->SetWriteValue(Value(false));
  EXPECT_TRUE(Eventually([&] { return task->Ready(); }, std::chrono::seconds(2)));
  EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL);
  EXPECT_TRUE(Shows("D", "A", 64));
  const int64_t received = Counter("ReceivedPackets");
  // After 1.5 s the late answer has arrived. ReceivedPackets must not move and no request may
  // follow, so the answer was dropped and polling stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the late answer has come by now
  EXPECT_EQ(Counter("ReceivedPackets"), received);
  EXPECT_EQ(Peer->RequestCount(), before + 1);
  EXPECT_EQ(Engine->Tag("D", "Hours")->GetQuality(), 64);
}

// "Reset" zeroes the four packet counters.
TEST_F(SpbusWire, ResetZeroesTheCounters) {
  Start("spt961_1", "selfid=\"-1\"", PTag("A", 5, 1, 160, -1, 600000));
  Device->Set(1, 160, -1, "5");
  ASSERT_TRUE(Shows("D", "A", 192));
  // On a busy machine an answer later than the line's time-out makes it two exchanges: what
  // matters here is that there is something to zero.
  ASSERT_TRUE(Eventually([&] { return Counter("GoodPackets") >= 1; }));
  EXPECT_GE(Counter("SentPackets"), 1);
  EXPECT_GE(Counter("ReceivedPackets"), 1);
  // Reset must bring all four counters to 0.
  Sys("Reset")->SetWriteValue(Value(true));
  EXPECT_TRUE(Eventually([&] {
    return Counter("GoodPackets") == 0 && Counter("SentPackets") == 0 && Counter("ReceivedPackets") == 0 &&
           Counter("BadPackets") == 0;
  }));
}

}  // namespace
}  // namespace zorvu::conformance
