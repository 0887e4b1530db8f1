// The conformance suite: every device kind, with its simulator on a real line (a pseudo-
// terminal pair or loopback TCP), through the cases that apply to it. The rows are in
// Kinds.cpp; a case a kind cannot pass yet is a known gap there, skipped with its reason.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ConformanceRig.h"
#include "KindRow.h"
#include "tests/unit/channels/LogCapture.h"

namespace zorvu::conformance {
namespace {

using sim::TFault;
using sim::TSimPeer;

// Qualities as clients see them.
constexpr uint16_t kGood = 192;
constexpr uint16_t kUncertain = 64;
constexpr uint16_t kCommFailure = 24;
constexpr uint16_t kDeviceFailure = 12;
constexpr uint16_t kNotConnected = 8;

constexpr uint32_t kPeriodMs = 100;
// A period no case outlasts: only the first read and what a write makes due go out.
constexpr uint32_t kLongPeriodMs = 3600000;
// The channels' reply time-out: short, yet long enough for a busy machine.
constexpr uint32_t kTimeoutMs = 400;
constexpr uint32_t kTryCount = 1;
// The reply time-out of the reserve-line cases, whose reserve test must not miss an answer.
constexpr uint32_t kReserveTimeoutMs = 2000;
constexpr const char* kDevice = "D";

// A simulator of the kit on a pseudo-terminal or on loopback TCP.
class TKitPeer : public TPeer {
 public:
  TKitPeer(TLine ALine, std::shared_ptr<sim::TProtocol> AProtocol)
      : FLine(ALine),
        FPeer(ALine == TLine::Tcp ? TSimPeer::OnTcp(std::move(AProtocol)) : TSimPeer::OnPty(std::move(AProtocol))) {}
  std::string ChannelXml(const std::string& AName, uint32_t ATimeoutMs) const override {
    if (FLine == TLine::Tcp)
      return "<channel type=\"ethernet\" name=\"" + AName + "\" host=\"127.0.0.1\" port=\"" +
             std::to_string(FPeer->Port()) + "\" timeout=\"" + std::to_string(ATimeoutMs) + "\" recperiod=\"200\"/>";
    return "<channel type=\"serial\" name=\"" + AName + "\" port=\"" + FPeer->Path() +
           "\" baud=\"115200\" timeout=\"" + std::to_string(ATimeoutMs) + "\" interval=\"10\"/>";
  }
  void SetFault(TFault AFault) override { FPeer->SetFault(AFault); }
  void Drop() override { FPeer->Drop(); }
  size_t RequestCount() const override { return FPeer->RequestCount(); }
  size_t HostileAnswers() const override { return FPeer->HostileAnswers(); }

 private:
  TLine FLine;
  std::unique_ptr<TSimPeer> FPeer;
};

bool IsFailure(uint16_t AQuality) {
  return AQuality == kCommFailure || AQuality == kDeviceFailure || AQuality == kNotConnected;
}

class Conformance : public ::testing::TestWithParam<TKindRow> {
 protected:
  const TKindRow& Row() const { return GetParam(); }
  const std::string& DeviceName() const { return Row().DeviceXml ? FName : Row().BuiltInName; }

  // The reason to skip the case for this kind, or null.
  const char* Gap(TCase ACase) const {
    const auto found = Row().Gaps.find(ACase);
    return found == Row().Gaps.end() ? nullptr : found->second.c_str();
  }

  // The kind's simulator on its line (and a second one for the reserve line), a
  // configuration with their channels and the device, the engine started.
  // ABeforeStart runs once the simulators serve, before the engine starts.
  void Start(bool AReserve = false, const std::function<void()>& ABeforeStart = {}) {
    const TKindRow& row = Row();
    std::string channels;
    TDeviceArgs args{FName, "Main", AReserve ? "Reserve" : "", PeriodMs, kTryCount};
    if (row.OutsidePeer) {
      MainPeer = row.OutsidePeer();
      channels += MainPeer->ChannelXml("Main", TimeoutMs);
    } else if (row.Simulator) {
      MainPeer = std::make_unique<TKitPeer>(row.Line, row.Simulator(0));
      channels += MainPeer->ChannelXml("Main", TimeoutMs);
      if (AReserve) {
        ReservePeer = std::make_unique<TKitPeer>(row.Line, row.Simulator(1));
        channels += ReservePeer->ChannelXml("Reserve", TimeoutMs);
      }
    }
    const std::string devices = row.DeviceXml ? row.DeviceXml(args) : std::string();
    const std::string sections = row.SectionsXml ? row.SectionsXml(MainPeer ? MainPeer->Port() : 0) : std::string();
    Engine = std::make_unique<TEngine>("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>" + channels +
                                           "</channels><groups/><devices>" + devices + "</devices>" + sections + "</root>\n",
                                       row.Register);
    Log = std::make_unique<test::TLogCapture>();
    ASSERT_NE(Engine->Device(DeviceName()), nullptr) << "the configuration did not make the device";
    Tag = Engine->Tag(DeviceName(), row.ValueTag);
    ASSERT_NE(Tag, nullptr) << "no tag " << row.ValueTag;
    if (ABeforeStart) ABeforeStart();
    Engine->Start();
  }
  void TearDown() override {
    if (Engine) Engine->Stop();
    if (Engine && Row().Unregister) Row().Unregister();
    Log.reset();
    Engine.reset();
    MainPeer.reset();
    ReservePeer.reset();
  }

  // The value tag shows the variant's value with good quality: within 10 s, or the first
  // time after the start within the kind's own limit (a kind that starts a node process
  // first waits for it to load).
  bool ShowsGood(int AVariant = 0) const {
    const std::chrono::milliseconds limit = FShownGood ? std::chrono::seconds(10) : Row().FirstValueLimit;
    // Values again after a failure: a kind's wait is passed once a second at most, so that an
    // exchange a jump of the clock cut short has time to be made again.
    auto waited = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    const bool good = Eventually(
        [&] {
          if (FShownGood && Row().PassWait && std::chrono::steady_clock::now() - waited >= std::chrono::seconds(1)) {
            waited = std::chrono::steady_clock::now();
            if (TDevice* device = Engine->Device(DeviceName())) Row().PassWait(*Engine, *device);
          }
          return Tag->GetQuality() == kGood && (!Row().IsExpected || Row().IsExpected(Tag->GetValue(), AVariant));
        },
        limit);
    FShownGood = FShownGood || good;
    return good;
  }
  bool ShowsQuality(uint16_t AQuality) const {
    return Eventually([&] { return Tag->GetQuality() == AQuality; });
  }
  // An exchange in flight may still go out (its tries end within the channel's time-out);
  // once the line has been quiet that long, it stays quiet for several periods.
  void ExpectTheLineQuiet() const {
    size_t count = MainPeer->RequestCount();
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kTimeoutMs + 100));
      if (MainPeer->RequestCount() == count) break;
      count = MainPeer->RequestCount();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * kPeriodMs));
    EXPECT_EQ(MainPeer->RequestCount(), count);
  }
  // The log's last lines, for a failure's message: what the device and its bridge said.
  std::string LogTail(size_t ACount = 40) const {
    const auto lines = Log->Lines();
    std::string tail;
    for (size_t i = lines.size() > ACount ? lines.size() - ACount : 0; i < lines.size(); ++i) tail += lines[i] + "\n";
    return tail;
  }
  // Lines that name the device since the mark; with ALinkState false, not those saying the
  // link went or came back.
  int DeviceLines(size_t AMark, bool ALinkState = true) const {
    const auto lines = Log->Lines();
    int count = 0;
    for (size_t i = AMark; i < lines.size(); ++i) {
      if (lines[i].find("\"" + DeviceName() + "\"") == std::string::npos) continue;
      const bool link = lines[i].find("Есть связь.") != std::string::npos || lines[i].find("Не отвечает.") != std::string::npos;
      count += ALinkState || !link;
    }
    return count;
  }

  std::string FName = kDevice;
  uint32_t TimeoutMs = kTimeoutMs;
  uint32_t PeriodMs = kPeriodMs;
  std::unique_ptr<TPeer> MainPeer, ReservePeer;
  std::unique_ptr<TEngine> Engine;
  std::unique_ptr<test::TLogCapture> Log;
  TTag* Tag = nullptr;
  mutable bool FShownGood = false;
};

// Skips a case that does not apply to the kind, or that is a known gap of it.
#define SKIP_KNOWN_GAP(ACase)                                               \
  if (!(Row().Cases & (ACase))) GTEST_SKIP() << "does not apply";           \
  if (const char* gap = Gap(ACase)) GTEST_SKIP() << "known gap: " << gap

// ---------------------------------------------------------------- the cases

class GoodValues : public Conformance {};
TEST_P(GoodValues, ArriveWithGoodQuality) {
  SKIP_KNOWN_GAP(caseValues);
  Start();
  if (Row().ValueByWrite) {
    auto task = Engine->Write(DeviceName(), Row().WriteTag, Row().WriteValue);
    ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
    EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  }
  ASSERT_TRUE(ShowsGood()) << "quality " << Tag->GetQuality() << ", value " << VarToStr(Tag->GetValue());
  if (MainPeer) {
    EXPECT_GE(MainPeer->RequestCount(), 1u);
  }
}

class Silent : public Conformance {};
TEST_P(Silent, PeerGivesTheFailureQualityAfterTheTryCount) {
  SKIP_KNOWN_GAP(caseSilent);
  Start();
  ASSERT_TRUE(ShowsGood()) << Tag->GetQuality();
  MainPeer->SetFault(TFault::Silent);
  const size_t before = MainPeer->RequestCount();
  ASSERT_TRUE(ShowsQuality(Row().SilentQuality)) << "quality " << Tag->GetQuality() << "\n" << LogTail();
  // Every try of the exchange went out before the tag gave up.
  EXPECT_GE(MainPeer->RequestCount(), before + kTryCount + 1);
}

class Revive : public Conformance {};
TEST_P(Revive, PeerBringsValuesBackWithoutARestart) {
  SKIP_KNOWN_GAP(caseRevive);
  Start();
  ASSERT_TRUE(ShowsGood()) << Tag->GetQuality();
  MainPeer->SetFault(TFault::Silent);
  ASSERT_TRUE(ShowsQuality(Row().SilentQuality)) << "quality " << Tag->GetQuality();
  MainPeer->SetFault(TFault::None);
  EXPECT_TRUE(ShowsGood()) << "quality " << Tag->GetQuality();
}

class Hostile : public Conformance {};
TEST_P(Hostile, ReplyGivesTheFailureQualityAndALogLine) {
  SKIP_KNOWN_GAP(caseHostile);
  Start();
  for (TFault fault : Row().Hostile) {
    SCOPED_TRACE(sim::FaultName(fault));
    ASSERT_TRUE(ShowsGood()) << Tag->GetQuality();
    const size_t mark = Log->Lines().size();
    const size_t spoiled = MainPeer->HostileAnswers();
    MainPeer->SetFault(fault);
    ASSERT_TRUE(Eventually([&] { return IsFailure(Tag->GetQuality()); })) << "quality " << Tag->GetQuality();
    // Said in the log (records arrive on the log's own thread) while the fault lasts: a kind
    // that takes a reply it cannot place for silence says so only once the link is given up,
    // which can come after the first failed block.
    EXPECT_TRUE(Eventually([&] { return DeviceLines(mark) >= 1; })) << LogTail();
    MainPeer->SetFault(TFault::None);
    EXPECT_GE(MainPeer->HostileAnswers(), spoiled + 1);
    // Back to good: the device survived it and polls on.
    ASSERT_TRUE(ShowsGood()) << "quality " << Tag->GetQuality();
  }
  // One line per spoiled reply at most, besides the lines of the link going and coming
  // back: never a flood.
  EXPECT_LE(DeviceLines(0, false), static_cast<int>(MainPeer->HostileAnswers()))
      << ::testing::PrintToString(Log->Lines());
}

class EnableOff : public Conformance {};
// "Enable" written false stops the requests; the data turn uncertain and the device reads not
// connected, or keep their last quality where the kind is made so (the row says why); a kind
// without the tag has none to write.
TEST_P(EnableOff, StopsPollingAsTheKindIsMade) {
  SKIP_KNOWN_GAP(caseEnableOff);
  const TKindRow& row = Row();
  Start();
  TTag* enable = Engine->SystemTag(DeviceName(), "Enable");
  if (row.EnableOff == TEnableOff::NoEnableTag) {
    EXPECT_EQ(enable, nullptr) << row.EnableOffReason;
    return;
  }
  ASSERT_NE(enable, nullptr);
  ASSERT_TRUE(ShowsGood()) << Tag->GetQuality();
  const bool uncertain = row.EnableOff == TEnableOff::Uncertain || row.EnableOff == TEnableOff::UncertainConnected;
  enable->SetWriteValue(zorvu::Value(false));
  ASSERT_TRUE(Eventually([&] { return !TDevice::TagBool(enable); })) << "the write of Enable is never taken";
  if (uncertain) {
    ASSERT_TRUE(ShowsQuality(kUncertain)) << "quality " << Tag->GetQuality();
    if (row.EnableOff == TEnableOff::Uncertain) {
      TTag* connected = Engine->SystemTag(DeviceName(), "Connected");
      ASSERT_NE(connected, nullptr);
      EXPECT_TRUE(Eventually([&] { return !TDevice::TagBool(connected); }));
    }
  }
  ExpectTheLineQuiet();
  EXPECT_EQ(Tag->GetQuality(), uncertain ? kUncertain : kGood) << row.EnableOffReason;
}

class EnableOffWhileSilent : public Conformance {};
// Polling switched off while the device is already silent: the failed data turn uncertain, or
// keep their failure where the kind is made so or its switch-off step needs a connected device;
// nothing more is sent, and switching polling on again brings the values back.
TEST_P(EnableOffWhileSilent, SettlesTheFailedDataAndPollsAgainWhenSwitchedOn) {
  SKIP_KNOWN_GAP(caseEnableOff);
  if (Gap(caseSilent)) GTEST_SKIP() << "known gap: " << Gap(caseSilent);
  const TKindRow& row = Row();
  Start();
  TTag* enable = Engine->SystemTag(DeviceName(), "Enable");
  ASSERT_NE(enable, nullptr);
  ASSERT_TRUE(ShowsGood()) << Tag->GetQuality();
  MainPeer->SetFault(TFault::Silent);
  ASSERT_TRUE(ShowsQuality(row.SilentQuality)) << "quality " << Tag->GetQuality();
  TTag* connected = Engine->SystemTag(DeviceName(), "Connected");
  ASSERT_NE(connected, nullptr);
  // The failure reaches the data before the device counts itself disconnected; a kind that
  // stays connected through silence (WAKE) waits the bound out.
  if (row.SwitchOffNeedsConnection)
    Eventually([&] { return !TDevice::TagBool(connected); }, std::chrono::seconds(3));
  const bool wasConnected = TDevice::TagBool(connected);
  enable->SetWriteValue(zorvu::Value(false));
  ASSERT_TRUE(Eventually([&] { return !TDevice::TagBool(enable); })) << "the write of Enable is never taken";
  const bool uncertain = (row.EnableOff == TEnableOff::Uncertain || row.EnableOff == TEnableOff::UncertainConnected) &&
                         (wasConnected || !row.SwitchOffNeedsConnection);
  if (uncertain) {
    EXPECT_TRUE(ShowsQuality(kUncertain)) << "quality " << Tag->GetQuality();
  }
  if (row.EnableOff == TEnableOff::Uncertain) {
    EXPECT_FALSE(TDevice::TagBool(connected));
  }
  MainPeer->SetFault(TFault::None);
  ExpectTheLineQuiet();
  EXPECT_EQ(Tag->GetQuality(), uncertain ? kUncertain : row.SilentQuality)
      << (uncertain ? row.EnableOffReason : "switched off while not connected");
  enable->SetWriteValue(zorvu::Value(true));
  EXPECT_TRUE(ShowsGood()) << "quality " << Tag->GetQuality();
}

class WriteReadBack : public Conformance {};
// A write the device took shows at once, long before the tag's period would read it again.
TEST_P(WriteReadBack, ShowsTheWrittenValueAtOnce) {
  SKIP_KNOWN_GAP(caseWriteReadBack);
  PeriodMs = kLongPeriodMs;
  Start();
  Engine->JumpClock(kLongPeriodMs);  // the first read is due; the next one an hour on
  ASSERT_TRUE(ShowsGood()) << Tag->GetQuality();
  TTag* written = Engine->Tag(DeviceName(), Row().WriteTag);
  ASSERT_NE(written, nullptr);
  ASSERT_TRUE(Eventually([&] { return written->GetQuality() == kGood; })) << written->GetQuality();
  auto task = Engine->Write(DeviceName(), Row().WriteTag, Row().WriteValue);
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  const double expected = Row().WriteValue.AsDouble();
  EXPECT_TRUE(Eventually([&] {
    const Value value = written->GetValue();
    return written->GetQuality() == kGood && !value.IsNull() && std::fabs(value.AsDouble() - expected) < 1e-6;
  })) << "quality " << written->GetQuality() << ", value " << VarToStr(written->GetValue());
}

class WriteDisconnected : public Conformance {};
TEST_P(WriteDisconnected, IsAnsweredFailed) {
  SKIP_KNOWN_GAP(caseWriteDisconnected);
  Start();
  ASSERT_TRUE(ShowsGood()) << Tag->GetQuality();
  MainPeer->Drop();
  ASSERT_TRUE(Eventually([&] { return IsFailure(Tag->GetQuality()); })) << "quality " << Tag->GetQuality();
  auto task = Engine->Write(DeviceName(), Row().WriteTag, Row().WriteValue);
  ASSERT_TRUE(Eventually([&] { return task->Ready(); })) << "the write is never answered";
  EXPECT_NE(task->GetWriteTask(0).Error, S_OK);
}

class ReserveLine : public Conformance {
 protected:
  // Polling on the main line, the reserve line tested at start; then the main line fails
  // as AFail does, and the values come from the reserve line's simulator.
  void Switches(const std::function<void()>& AFail) {
    ReserveUp();
    if (HasFatalFailure()) return;
    AFail();
    ExpectReserveValues();
  }
  // Polling on the main line, the reserve line seen answering its test.
  void ReserveUp() {
    // A reserve test left unanswered within the time-out waits a minute to be sent again,
    // and the device does not switch meanwhile: on a loaded machine a short time-out misses
    // the simulator's answer, so these lines get a generous one.
    TimeoutMs = kReserveTimeoutMs;
    Start(true);
    ASSERT_TRUE(ShowsGood(0)) << "quality " << Tag->GetQuality() << ", value " << VarToStr(Tag->GetValue()) << "\n"
                              << LogTail();
    // The device has seen the reserve line answer its test. A test that failed (a busy
    // machine) is sent again after a pause of a minute: the clock jumps over it.
    TTag* reserveUp = Engine->SystemTag(DeviceName(), "ResConnected");
    ASSERT_NE(reserveUp, nullptr);
    for (int i = 0; i < 3 && !Eventually([&] { return TDevice::TagBool(reserveUp); }, std::chrono::seconds(3)); ++i)
      Engine->JumpClock(61000);
    ASSERT_TRUE(TDevice::TagBool(reserveUp));
  }
  void ExpectReserveValues() {
    EXPECT_TRUE(ShowsGood(1)) << "quality " << Tag->GetQuality() << ", value " << VarToStr(Tag->GetValue());
    EXPECT_TRUE(Log->WaitFor("Устройство \"" + DeviceName() + "\": Смена канала связи."));
  }
};
// The line is there, the device on it is not. A kind whose silent device is its own failure
// and not the line's (the row says why) stays on the main line.
TEST_P(ReserveLine, SilentMainLineSwitchesToTheReserveChannel) {
  SKIP_KNOWN_GAP(caseReserve);
  if (Row().SilenceKeepsTheLine.empty()) {
    Switches([&] { MainPeer->SetFault(TFault::Silent); });
    return;
  }
  ReserveUp();
  if (HasFatalFailure()) return;
  MainPeer->SetFault(TFault::Silent);
  ASSERT_TRUE(ShowsQuality(Row().SilentQuality)) << "quality " << Tag->GetQuality();
  // Give it the tries of another exchange or two: still no switch.
  const size_t asked = MainPeer->RequestCount();
  EXPECT_TRUE(Eventually([&] { return MainPeer->RequestCount() >= asked + 2 * (kTryCount + 1); }));
  TTag* current = Engine->SystemTag(DeviceName(), "CurrChannel");
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->GetValue().AsInt64(), 1) << Row().SilenceKeepsTheLine;
  EXPECT_EQ(Log->Count("Устройство \"" + DeviceName() + "\": Смена канала связи."), 0) << Row().SilenceKeepsTheLine;
  EXPECT_EQ(Tag->GetQuality(), Row().SilentQuality);
}
// The line itself goes: the port or the connection fails.
TEST_P(ReserveLine, DeadMainLineSwitchesToTheReserveChannel) {
  SKIP_KNOWN_GAP(caseReserve);
  Switches([&] { MainPeer->Drop(); });
}
// The main line is dead before the first request: no exchange ever fails on it, yet the
// device must move to the reserve line.
TEST_P(ReserveLine, MainLineDeadFromTheStartSwitchesToTheReserveChannel) {
  SKIP_KNOWN_GAP(caseDeadLine);
  TimeoutMs = kReserveTimeoutMs;
  Start(true, [&] { MainPeer->Drop(); });
  ExpectReserveValues();
}

// ---------------------------------------------------------------- the rows

// The rows whose peer can fall silent and whose kind has an Enable tag.
std::vector<TKindRow> SilentRowsWithEnable() {
  std::vector<TKindRow> rows;
  for (const TKindRow& row : KindRows())
    if ((row.Cases & caseEnableOff) && (row.Cases & caseSilent) && row.EnableOff != TEnableOff::NoEnableTag)
      rows.push_back(row);
  return rows;
}

// The rows with any of the cases.
std::vector<TKindRow> RowsWith(unsigned ACases) {
  std::vector<TKindRow> rows;
  for (const TKindRow& row : KindRows())
    if (row.Cases & ACases) rows.push_back(row);
  return rows;
}

std::string RowName(const ::testing::TestParamInfo<TKindRow>& AInfo) { return AInfo.param.Name; }

INSTANTIATE_TEST_SUITE_P(Kinds, GoodValues, ::testing::ValuesIn(RowsWith(caseValues)), RowName);
INSTANTIATE_TEST_SUITE_P(Kinds, Silent, ::testing::ValuesIn(RowsWith(caseSilent)), RowName);
INSTANTIATE_TEST_SUITE_P(Kinds, Revive, ::testing::ValuesIn(RowsWith(caseRevive)), RowName);
INSTANTIATE_TEST_SUITE_P(Kinds, Hostile, ::testing::ValuesIn(RowsWith(caseHostile)), RowName);
INSTANTIATE_TEST_SUITE_P(Kinds, EnableOff, ::testing::ValuesIn(RowsWith(caseEnableOff)), RowName);
INSTANTIATE_TEST_SUITE_P(Kinds, EnableOffWhileSilent, ::testing::ValuesIn(SilentRowsWithEnable()), RowName);
INSTANTIATE_TEST_SUITE_P(Kinds, WriteReadBack, ::testing::ValuesIn(RowsWith(caseWriteReadBack)), RowName);
INSTANTIATE_TEST_SUITE_P(Kinds, WriteDisconnected, ::testing::ValuesIn(RowsWith(caseWriteDisconnected)), RowName);
INSTANTIATE_TEST_SUITE_P(Kinds, ReserveLine, ::testing::ValuesIn(RowsWith(caseReserve | caseDeadLine)), RowName);

}  // namespace
}  // namespace zorvu::conformance
