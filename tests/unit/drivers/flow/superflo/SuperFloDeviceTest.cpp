// The SuperFlo-21B device through its poll step on the manual clock, answered by the
// simulator of tests/peers (written from the protocol's tables, not from our encoder): values,
// the composition write, the clock correction and its limits, the daily start, archives.
#include <gtest/gtest.h>

#include <map>

#include "SuperFloSim.h"
#include "drivers/flow/superflo/SuperFloArchive.h"
#include "drivers/flow/superflo/SuperFloCodec.h"
#include "drivers/flow/superflo/SuperFloDevice.h"
#include "foundation/TimeUtils.h"
#include "model/TagsList.h"
#include "model/WriteTaskUnit.h"
#include "tests/unit/foundation/TimeZoneScope.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;

// 2026-01-01 10:00:00 UTC, a Thursday; the zone is UTC+3 without summer time.
constexpr int64_t kStart = 1767261600;

// Runs a SuperFlo-21B device through its poll step on a manual clock, answered by a protocol
// simulator, and checks values, the gas-composition write, clock correction and its limits, the
// daily correction start, archives and settings. The fixture sets the clock to kStart plus 100 s,
// makes the simulator follow that clock, and builds a device with one channel and one group. Bind
// adds one tag per catalogue parameter, and Start has to follow every Bind. Run alternates Step
// with serving the simulator's answer to whatever the device queued, and records each request's
// command byte. Write and Command queue a tag write or a system-tag command that later Steps carry
// out.
class SuperFloDeviceTest : public ::testing::Test {
 protected:
  // MSK-3 is a POSIX zone string for UTC+3 with no summer time, so local time is UTC plus 10800 s.
  SuperFloDeviceTest() : Zone("MSK-3") {
    Fixture.Clock->SetUnixTimeMs(kStart * 1000);
    Fixture.Clock->Advance(100000);
    // The simulator reads the same manual clock in whole seconds, so any clock offset set on it is
    // measured from the test's time.
    Sim.SetTimeSource([this] { return Fixture.Clock->UnixTimeMs() / 1000; });
    Config.Channels = {&Main};
    Device = MakeDevice<TSuperFloDevice>();
    Device->SetName("Flo");
    Device->SetChannel(0, &Main);
    auto group = Device->CreateGroup(nullptr);
    group->SetName("G");
    Group = group.get();
    Device->Groups().Add(std::move(group));
  }
  TParamTag* Bind(const std::string& AParam, uint32_t APeriod = 1000) {
    auto tag = std::make_unique<TParamTag>();
    TParam* param = Device->FindParam(AParam);
    EXPECT_NE(param, nullptr) << AParam;
    // When the parameter is missing the test is already marked failed, and the tag is still added
    // unbound.
    if (param) tag->BindParam(*param, true);
    tag->SetName(AParam);
    tag->SetGroup(Group);
    // The poll period is in milliseconds and defaults to one second.
    tag->SetPeriod(0, APeriod);
    TParamTag* raw = tag.get();
    Device->AddTag(std::move(tag));
    return raw;
  }
  void Start() {
    Device->UpdateTagsNames();
    Device->Start(false);
  }
  void Step() {
    // System tags are handled before the queue, so a command set by Command can act within the
    // same Step.
    Device->ProcessSystemTags();
    Device->ProcessQueue();
  }
  // Answers up to ACount requests from the simulator; returns their commands.
  std::vector<int> Run(int ACount, bool AAnswer = true) {
    std::vector<int> commands;
    // At most 50 Steps, so a device that stops sending cannot hang the test; Steps with nothing
    // queued do not count toward ACount.
    for (int step = 0; step < 50 && static_cast<int>(commands.size()) < ACount; ++step) {
      Step();
      if (Main.Queued() == 0) continue;
      const std::vector<uint8_t> sent = Device->Task()->SendBuff();
      // Index 8 is the command byte: six FF bytes, 0x55 and the address come before it. Shorter
      // sends are recorded as -1.
      commands.push_back(sent.size() > 8 ? sent[8] : -1);
      // With AAnswer false an empty answer is served, which the device treats as no reply.
      const std::string answer = AAnswer ? Sim.Answer(std::string(sent.begin(), sent.end())) : std::string();
      Main.Serve(std::vector<uint8_t>(answer.begin(), answer.end()));
    }
    // One more Step, so the device handles the last answer before the caller checks tags.
    Step();
    return commands;
  }
  void Write(TTag* ATag, const Value& AValue) {
    ATag->SetWriteValue(AValue);
    Task = Device->CreateWriteTask();
    Task->AddTag(ATag, 0);
    Device->AddWriteTask(Task);
  }
  void Command(TSystemTag* ATag, bool AValue) {
    ATag->SetWriteValue(Value(AValue));
    // Setting the write value alone is not enough. The tag is marked pending and the device is
    // told a system tag changed.
    ATag->MarkPending();
    Device->SystemTagTouched();
  }
  int LogCount(const std::string& AText) const {
    int count = 0;
    // A line that contains the text more than once still counts once.
    for (const std::string& line : Fixture.Log->Lines()) count += line.find(AText) != std::string::npos;
    return count;
  }

  test::TTagFixture Fixture;
  testing::TTimeZoneScope Zone;
  sim::TSuperFloSim Sim;
  TFakeConfiguration Config;
  TFakeChannel Main{"main"};
  std::unique_ptr<TSuperFloDevice> Device;
  TGroup* Group = nullptr;
  // Holds the last write task so tests can check Ready and the per-tag error.
  TDeviceWriteTaskPtr Task;
};

TEST_F(SuperFloDeviceTest, ValuesOfTheRunsWithTheirTimes) {
  // The value tags' update time comes from this device-side time, not from the manual clock.
  Sim.SetValuesTime(1767250000);
  Sim.SetOrifice(0, 2, 0.125f);
  TParamTag* energy = Bind("Параметры потока 2.Energy");
  TParamTag* rsh = Bind("Параметры диафрагмы 1.PipeRsh");
  TParamTag* tap = Bind("Параметры диафрагмы 1.TapType");
  TParamTag* name = Bind("Свойства трубопровода 1.RunName");
  TParamTag* density = Bind("Свойства газа 4.Density");
  TParamTag* zone = Bind("Системное время.TimeZone");
  Start();
  // The clock first, then flow, run properties, gas and orifice in list order.
  EXPECT_EQ(Run(5), (std::vector<int>{0x41, 0x2A, 0x23, 0x27, 0x25}));
  EXPECT_DOUBLE_EQ(energy->GetValue().AsDouble(), 208.25);
  EXPECT_EQ(energy->GetQuality(), 192);
  EXPECT_EQ(energy->GetUpdateTime(), int64_t{1767250000} * 1000);
  EXPECT_FLOAT_EQ(static_cast<float>(rsh->GetValue().AsDouble()), 0.125f);  // from offset 17
  EXPECT_EQ(tap->GetValue().AsInt64(), 1);
  EXPECT_EQ(name->GetValue().AsString(), "Нитка 1");
  EXPECT_FLOAT_EQ(static_cast<float>(density->GetValue().AsDouble()), 0.68f);
  // 10800 s is the three-hour offset of the zone set by the fixture.
  EXPECT_EQ(zone->GetValue().AsInt64(), 10800);
  EXPECT_TRUE(TDevice::TagBool(Device->ConnectedTag()));
  // The run properties are read once per start.
  Fixture.Clock->Advance(1000);
  // The second cycle has no 0x23, because RunName is read only once per start.
  EXPECT_EQ(Run(4), (std::vector<int>{0x41, 0x2A, 0x27, 0x25}));
}

TEST_F(SuperFloDeviceTest, WithoutTagsTheClockIsReadOnceAndTestsTheReserveLine) {
  Start();
  // With no tags bound, the clock block is the one used to test the line.
  EXPECT_EQ(Device->GetTestBlock(), Device->ReadTimeBlock());
  EXPECT_EQ(Run(1), (std::vector<int>{0x41}));
  Fixture.Clock->Advance(5000);
  // Five seconds later nothing is sent, so the clock was read only once.
  EXPECT_TRUE(Run(1).empty());
}

TEST_F(SuperFloDeviceTest, AnswerFaults) {
  struct TCase {
    sim::TSuperFloSim::TMode Mode;
    sim::TFault Fault;
    uint16_t Quality;
    int Requests;  // the try and its repeats
    const char* Text;
  };
  const TCase cases[] = {
      {sim::TSuperFloSim::TMode::ErrorStatus, sim::TFault::None, 12, 1, "Устройство ответило кодом ошибки \"5\"!"},
      {sim::TSuperFloSim::TMode::WrongCommand, sim::TFault::None, 12, 4, "Несовпадение кодов команды в запросе и ответе!"},
      {sim::TSuperFloSim::TMode::LeadingNoise, sim::TFault::None, 24, 4, "Несовпадение контрольной суммы"},
      {sim::TSuperFloSim::TMode::Normal, sim::TFault::Silent, 24, 4, "Устройство не отвечает"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    Sim.SetMode(c.Mode);
    auto device = MakeDevice<TSuperFloDevice>();
    // A fresh device for each case; the old one goes into the local and is destroyed at the end of
    // the iteration.
    Device.swap(device);
    Device->SetChannel(0, &Main);
    auto group = Device->CreateGroup(nullptr);
    group->SetName("G");
    Group = group.get();
    Device->Groups().Add(std::move(group));
    TParamTag* flow = Bind("Параметры потока 1.Qv");
    Start();
    const size_t before = Fixture.Log->Lines().size();
    int requests = 0;
    for (int step = 0; step < 30; ++step) {
      Step();
      if (Main.Queued() == 0) continue;
      const std::vector<uint8_t> sent = Device->Task()->SendBuff();
      // Requests other than flow get a fresh normal simulator, so only the flow block sees the
      // case's fault.
      if (sent[8] != 0x2A) {
        const std::string answer = sim::TSuperFloSim().Answer(std::string(sent.begin(), sent.end()));
        Main.Serve(std::vector<uint8_t>(answer.begin(), answer.end()));
        continue;
      }
      ++requests;
      const std::string answer =
          c.Fault == sim::TFault::Silent ? std::string() : Sim.Answer(std::string(sent.begin(), sent.end()));
      Main.Serve(std::vector<uint8_t>(answer.begin(), answer.end()));
      // Stops as soon as the expected quality appears, so the request count covers only the tries
      // that led to it.
      if (flow->GetQuality() == c.Quality) break;
    }
    Step();
    EXPECT_EQ(requests, c.Requests);
    EXPECT_EQ(flow->GetQuality(), c.Quality);
    int lines = 0;
    const std::vector<std::string> log = Fixture.Log->Lines();
    for (size_t i = before; i < log.size(); ++i) lines += log[i].find(c.Text) != std::string::npos;
    // Each request must log the fault text exactly once.
    EXPECT_EQ(lines, c.Requests);
  }
  Sim.SetMode(sim::TSuperFloSim::TMode::Normal);
}

// A flow answer of 84 bytes with its CRC and tail (one short of the 85 the block takes) is
// refused whole, with a line naming the block, and fails alone with 12 (no repeat of a
// recognised answer's length).
TEST_F(SuperFloDeviceTest, AShortFlowAnswerIsNotDecoded) {
  TParamTag* qv = Bind("Параметры потока 1.Qv");
  Start();
  // The clock read comes first; the Step after it queues the flow request that the short answer is
  // served to.
  Run(1);
  Step();
  ASSERT_EQ(Main.Queued(), 1);
  superflo::TBytes payload = {0x55, 0x01, 0x2A, 0x00, 74};
  // 5 header bytes plus 74 filler bytes of 0x11; from 0x55 on, with 2 CRC bytes and 3 tail bytes,
  // that makes 84.
  payload.resize(79, 0x11);
  superflo::SuperFloAppendCRC(payload);
  Main.Serve(superflo::SuperFloMakeFrame(payload));
  for (int i = 0; i < 8 && qv->GetQuality() != 12; ++i) {
    Step();
    // Any repeat gets the same short answer, for up to 8 Steps until quality 12 appears.
    if (Main.Queued() > 0) Main.Serve(superflo::SuperFloMakeFrame(payload));
  }
  EXPECT_EQ(qv->GetQuality(), 12);
  EXPECT_GE(LogCount("Блок №2: некорректный пакет c информацией"), 1);
  // A refused block leaves the value unset rather than decoding the filler.
  EXPECT_TRUE(qv->GetValue().IsNull() || qv->GetValue().IsEmpty());
}

TEST_F(SuperFloDeviceTest, WritingN2ReadsTheOtherValuesFirst) {
  Sim.SetGas(1, 0.7f, 34e6f, 0.01f, 0.02f);
  TParamTag* n2 = Bind("Свойства газа 2.N2", 60000);
  Bind("Свойства газа 2.Density", 60000);
  Start();
  // The clock read and the first gas read.
  Run(2);
  // The device changed meanwhile: the write carries what is read just before it.
  Sim.SetGas(1, 0.71f, 35e6f, 0.015f, 0.03f);
  Write(n2, Value(0.05));
  // The write is a gas read (0x27) followed by a composition write (0x28), not a write alone.
  EXPECT_EQ(Run(2), (std::vector<int>{0x27, 0x28}));
  const std::vector<sim::TSuperFloSim::TGasWrite> writes = Sim.GasWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].Run, 1);
  // Density, caloricity and CO2 come from the second SetGas values read just before the write;
  // only N2 comes from the tag.
  EXPECT_FLOAT_EQ(writes[0].Density, 0.71f);
  EXPECT_FLOAT_EQ(writes[0].Caloricity, 35e6f);
  EXPECT_FLOAT_EQ(writes[0].N2, 0.05f);
  EXPECT_FLOAT_EQ(writes[0].CO2, 0.03f);
  for (int i = 0; i < 3 && !Task->Ready(); ++i) Step();
  ASSERT_TRUE(Task->Ready());
  EXPECT_EQ(Task->GetWriteTask(0).Error, S_OK);
  // After a successful write the tag's pending write value is cleared.
  EXPECT_TRUE(n2->GetWriteValue().IsNull());
}

TEST_F(SuperFloDeviceTest, AGasWriteWhoseReadFailsIsAnsweredFailed) {
  TParamTag* n2 = Bind("Свойства газа 1.N2", 60000);
  Start();
  Run(2);
  Write(n2, Value(0.05));
  // The gas read before the write fails, so the write command is never sent and the task ends with
  // E_FAIL.
  Run(4, false);  // the read and its three repeats unanswered
  for (int i = 0; i < 3 && !Task->Ready(); ++i) Step();
  ASSERT_TRUE(Task->Ready());
  EXPECT_EQ(Task->GetWriteTask(0).Error, E_FAIL);
  EXPECT_TRUE(Sim.GasWrites().empty());
}

TEST_F(SuperFloDeviceTest, CorrectionLimitsAndTheWaitForTheDevice) {
  Bind("Системное время.CurrRTCError", 600000);
  Device->SetMaxCorrectionTime(60);
  Sim.SetClockOffset(-90);  // the device 90 s behind
  // The simulator removes 25 s of a pending correction at each step, so -60 goes to -35, then -10,
  // then 0.
  Sim.SetCompensationStep(25);
  Start();
  Run(1);
  Command(Device->CorrectTimeTag(), true);
  EXPECT_EQ(Run(2), (std::vector<int>{0x41, 0x43}));
  // The 90 s difference is cut to the 60 s maximum, so the correction sent is -60.
  EXPECT_EQ(Sim.Corrections(), (std::vector<int16_t>{-60}));
  EXPECT_EQ(LogCount("Коррекция времени на -60 секунд"), 1);
  // The command tag is reset once the correction is sent, while the status text says the procedure
  // is running.
  EXPECT_FALSE(TDevice::TagBool(Device->CorrectTimeTag()));
  EXPECT_EQ(Device->CorrStatusTag()->GetValue().AsString(), "Запущена процедура коррекции времени в приборе");
  EXPECT_EQ(Device->State(), TSuperFloDevice::stPoll);
  // The device compensates: the clock is read again within 256 s, though its tag waits 600 s.
  EXPECT_TRUE(Device->ReadTimeBlock()->WaitCorrectionEnd);
  // While the correction is being worked off, the clock block is polled every 256 s instead of the
  // tag's 600 s.
  EXPECT_EQ(Device->ReadTimeBlock()->GetPeriod(0), 256000u);
  Fixture.Clock->Advance(256000);
  EXPECT_EQ(Run(1), (std::vector<int>{0x41}));  // -60 + 25
  EXPECT_EQ(Device->ReadTimeBlock()->CurrRTCError, -35);
  Fixture.Clock->Advance(256000);
  EXPECT_EQ(Run(1), (std::vector<int>{0x41}));  // -10
  // The last step ends the compensation and a new procedure checks the clock: 30 s remain.
  Fixture.Clock->Advance(256000);
  // The first 0x41 sees the offset reach 0 and ends the wait. The device is still 30 s behind (90
  // - 60), so a new procedure reads the clock again and sends -30.
  EXPECT_EQ(Run(3), (std::vector<int>{0x41, 0x41, 0x43}));
  EXPECT_EQ(Sim.Corrections(), (std::vector<int16_t>{-60, -30}));
}

TEST_F(SuperFloDeviceTest, ProcedureEdgeCases) {
  struct TCase {
    const char* Name;
    int64_t Offset;
    uint16_t Min;
    std::vector<int16_t> Corrections;
    const char* Status;
  };
  const TCase cases[] = {
      {"clocks agree, minimum 0", 0, 0, {0}, "Запущена процедура коррекции времени в приборе"},
      {"20 s ahead, minimum 30", 20, 30, {},
       "Прибор не нуждается в синхронизации, текущее расхожение менее 30 секунд"},
      {"20 s ahead, minimum 10", 20, 10, {20}, "Запущена процедура коррекции времени в приборе"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh simulator for each case, so its correction list holds only that case. The device and
    // its settings carry over between cases.
    sim::TSuperFloSim peer;
    peer.SetTimeSource([this] { return Fixture.Clock->UnixTimeMs() / 1000; });
    peer.SetClockOffset(c.Offset);
    Device->SetMinCorrectionTime(c.Min);
    Start();
    Command(Device->CorrectTimeTag(), true);
    for (int step = 0; step < 10; ++step) {
      Step();
      if (Main.Queued() == 0) continue;
      const std::vector<uint8_t> sent = Device->Task()->SendBuff();
      const std::string answer = peer.Answer(std::string(sent.begin(), sent.end()));
      Main.Serve(std::vector<uint8_t>(answer.begin(), answer.end()));
    }
    EXPECT_EQ(peer.Corrections(), c.Corrections);
    EXPECT_EQ(Device->CorrStatusTag()->GetValue().AsString(), c.Status);
    EXPECT_FALSE(TDevice::TagBool(Device->CorrectTimeTag()));
    EXPECT_EQ(Device->State(), TSuperFloDevice::stPoll);
  }
  // Each case logs the procedure start once, including the case that sends no correction.
  EXPECT_EQ(LogCount("Запуск процедуры коррекции времени"), 3);
}

TEST_F(SuperFloDeviceTest, LimitsAndARunningProcedureCannotBeCancelled) {
  Device->SetMinCorrectionTime(200);
  // The minimum is capped at 150 s and the maximum at 300 s.
  EXPECT_EQ(Device->MinCorrectionTime(), 150);
  Device->SetMaxCorrectionTime(1000);
  EXPECT_EQ(Device->MaxCorrectionTime(), 300);
  Device->SetMaxCorrectionTime(100);
  EXPECT_EQ(Device->MinCorrectionTime(), 150);  // not lowered with the maximum
  Start();
  Run(1);
  Command(Device->CorrectTimeTag(), true);
  Step();
  EXPECT_EQ(Device->State(), TSuperFloDevice::stCorrectTime);
  // A false command during the procedure is ignored: the tag stays true and the state stays
  // stCorrectTime.
  Command(Device->CorrectTimeTag(), false);
  Step();
  EXPECT_TRUE(TDevice::TagBool(Device->CorrectTimeTag()));
  EXPECT_EQ(Device->State(), TSuperFloDevice::stCorrectTime);
}

// The daily start comes once when 03:00:00 local falls between two checks, not only when a
// check lands in that very second.
TEST_F(SuperFloDeviceTest, DailyCorrectionStartsOnceWhenItsTimeIsPassed) {
  Bind("Системное время.CurrentTime", 60000);
  // 02:59:58 local (23:59:58 UTC).
  Fixture.Clock->SetUnixTimeMs((kStart + 14 * 3600 - 2) * 1000);
  Start();
  Run(1);
  Command(Device->EnableCorrectTag(), true);
  Step();
  // Enabling daily correction does not start a procedure while 03:00 is still ahead.
  EXPECT_EQ(Device->State(), TSuperFloDevice::stPoll);
  Fixture.Clock->Advance(3500);  // 03:00:01.5: the check jumped over 03:00:00
  // 3.5 s later it is 03:00:01.5, past 03:00:00, so the clock read is followed by a correction.
  EXPECT_EQ(Run(2), (std::vector<int>{0x41, 0x43}));
  EXPECT_EQ(Sim.Corrections().size(), 1u);
  Fixture.Clock->Advance(1000);
  Run(1);
  Fixture.Clock->Advance(60000);
  Run(1);
  // Later checks past 03:00 on the same day do not start a second correction.
  EXPECT_EQ(Sim.Corrections().size(), 1u);
  EXPECT_EQ(LogCount("Запуск процедуры коррекции времени"), 1);
}

class SuperFloArchiveTest : public SuperFloDeviceTest {
 protected:
  // Local 11:00 of 2026-01-01 is 08:00 UTC.
  static constexpr uint32_t k10 = 1767254400 - 3600, k11 = 1767254400, k12 = 1767254400 + 3600;
  void SetUp() override {
    for (uint32_t t : {k10, k11, k12})
      Sim.AddFlowRecord(1, 0, t, 3600, 101325.0f, static_cast<float>(t - k10) / 360.0f, 1.5f, t / 1000.0, 9.0e7);
    Sim.AddGasRecord(0, k10, 0.68f, 33e6f, 0.01f, 0.001f);
    // No gas record at k11, so a request inside that hour has to use the later k12 record.
    Sim.AddGasRecord(0, k12, 0.69f, 34e6f, 0.02f, 0.002f);
    for (const char* name : {"Command", "Year", "Month", "Day", "Hour", "Status", "Date", "Temp"})
      Hour[name] = Bind(std::string("Часовой архив 1.") + name);
    for (const char* name : {"Command", "Year", "Month", "Day", "Hour", "Minute", "Second", "Status", "Date", "N2"})
      Gas[name] = Bind(std::string("Архив свойств газа 1.") + name);
    // The clock read before each test runs; the archive tags are bound first, so Start sees them.
    Start();
    Run(1);
  }
  void Ask(std::map<std::string, TParamTag*>& ATags, int AHour, int AMinute = 0) {
    for (auto [name, value] : {std::pair<const char*, int>{"Year", 2026}, {"Month", 1}, {"Day", 1}, {"Hour", AHour}})
      ATags[name]->SetWriteValue(Value(value));
    // Only the gas archive has minute and second tags; hour and day archives take their time from
    // the fields they do have.
    if (ATags.count("Minute")) ATags["Minute"]->SetWriteValue(Value(AMinute));
    if (ATags.count("Second")) ATags["Second"]->SetWriteValue(Value(0));
    ATags["Command"]->SetWriteValue(Value(true));
    Task = Device->CreateWriteTask();
    // Only Command goes into the write task. The date tags act through the write values set just
    // above.
    Task->AddTag(ATags["Command"], 0);
    Device->AddWriteTask(Task);
  }
  std::map<std::string, TParamTag*> Hour, Gas;
};

TEST_F(SuperFloArchiveTest, HourArchiveThroughTagsAndItsCache) {
  // Before any archive read the date tags show the start time, 13:01:40 local, and data tags have
  // quality 64.
  EXPECT_EQ(Hour["Year"]->GetValue().AsInt64(), 2026);  // the start time
  EXPECT_EQ(Hour["Hour"]->GetValue().AsInt64(), 13);
  EXPECT_EQ(Hour["Temp"]->GetQuality(), 64);
  Ask(Hour, 10);
  EXPECT_EQ(Run(1), (std::vector<int>{0x90}));
  ASSERT_EQ(Sim.ArchiveRequests().size(), 1u);
  // Hour archive, first run, from k10: the same (1, 0, time) fields the simulator decodes.
  EXPECT_EQ(Sim.ArchiveRequests()[0], std::make_tuple(uint16_t{1}, uint16_t{0}, k10));
  EXPECT_FLOAT_EQ(static_cast<float>(Hour["Temp"]->GetValue().AsDouble()), 0.0f);
  EXPECT_EQ(Hour["Temp"]->GetQuality(), 192);
  EXPECT_FALSE(Hour["Command"]->GetValue().AsBoolean());
  EXPECT_EQ(Hour["Status"]->GetValue().AsString(), "Чтение архива успешно завершено");
  EXPECT_EQ(DateTimeToUnix(LocalToUtc(Hour["Date"]->GetValue().AsDateTime())), k10);
  // 11:00 from the cache, without an exchange.
  Ask(Hour, 11);
  // One device request returned the k11 record too, so 11:00 is served from the cache with no
  // exchange, and the status ends with the cache mark.
  EXPECT_TRUE(Run(1).empty());
  EXPECT_EQ(Sim.ArchiveRequests().size(), 1u);
  EXPECT_FLOAT_EQ(static_cast<float>(Hour["Temp"]->GetValue().AsDouble()), 10.0f);
  EXPECT_EQ(Hour["Status"]->GetValue().AsString(),
            "Чтение архива за \"01.01.2026 11:00:00\" успешно завершено (кэш)");
  EXPECT_TRUE(Task->Ready());
  EXPECT_EQ(Task->GetWriteTask(0).Error, S_OK);
  // A time the cache does not hold exactly goes to the device.
  Ask(Hour, 9);
  // 09:00 is earlier than any cached record, so the device is asked again.
  EXPECT_EQ(Run(1), (std::vector<int>{0x90}));
  EXPECT_EQ(Sim.ArchiveRequests().size(), 2u);
}

TEST_F(SuperFloArchiveTest, GasArchiveServesTheNearestLaterRecordFromItsCache) {
  Ask(Gas, 10);
  EXPECT_EQ(Run(1), (std::vector<int>{0x90}));
  EXPECT_FLOAT_EQ(static_cast<float>(Gas["N2"]->GetValue().AsDouble()), 0.01f);
  Ask(Gas, 11, 30);
  EXPECT_TRUE(Run(1).empty());
  // 11:30 matches no record exactly, and the cache gives the nearest later one, k12, with N2 0.02.
  EXPECT_FLOAT_EQ(static_cast<float>(Gas["N2"]->GetValue().AsDouble()), 0.02f);
  EXPECT_EQ(Sim.ArchiveRequests().size(), 1u);
}

TEST_F(SuperFloArchiveTest, DatesWithoutACommandAndImpossibleDates) {
  Hour["Day"]->SetWriteValue(Value(5));
  Task = Device->CreateWriteTask();
  Task->AddTag(Hour["Day"], 0);
  Device->AddWriteTask(Task);
  // A date tag written without Command takes its value but sends nothing.
  EXPECT_TRUE(Run(1).empty());
  EXPECT_EQ(Hour["Day"]->GetValue().AsInt64(), 5);
  Ask(Hour, 10);
  // Month 13 is set after Ask and before the write task runs, so the date is rejected before any
  // request.
  Hour["Month"]->SetWriteValue(Value(13));
  EXPECT_TRUE(Run(1).empty());
  EXPECT_EQ(Hour["Status"]->GetValue().AsString(), "Задано некорректное время архива");
  EXPECT_FALSE(Hour["Command"]->GetValue().AsBoolean());
  EXPECT_TRUE(Sim.ArchiveRequests().empty());
  // An empty answer: the records are not in the device.
  Ask(Hour, 20);
  // 20:00 has no records in the simulator; the empty answer gives a status saying so and leaves
  // data quality at 64.
  EXPECT_EQ(Run(1), (std::vector<int>{0x90}));
  EXPECT_EQ(Hour["Status"]->GetValue().AsString(),
            "Не удалось прочитать архивные данные, возможно отсутствуют в приборе");
  EXPECT_EQ(Hour["Temp"]->GetQuality(), 64);
  EXPECT_FALSE(Hour["Command"]->GetValue().AsBoolean());
}

// A day archive has no time-of-day tags: it starts at local midnight of the day.
TEST_F(SuperFloDeviceTest, DayArchiveStartsAtLocalMidnight) {
  std::map<std::string, TParamTag*> day;
  for (const char* name : {"Command", "Year", "Month", "Day", "Status"})
    day[name] = Bind(std::string("Суточный архив 3.") + name);
  Start();
  Run(1);
  day["Year"]->SetWriteValue(Value(2026));
  day["Month"]->SetWriteValue(Value(1));
  day["Day"]->SetWriteValue(Value(2));
  day["Command"]->SetWriteValue(Value(true));
  // Write sets the command value again and queues the task that carries it.
  Write(day["Command"], Value(true));
  EXPECT_EQ(Run(1), (std::vector<int>{0x90}));
  ASSERT_EQ(Sim.ArchiveRequests().size(), 1u);
  // 2026-01-02 00:00 at UTC+3 is 2026-01-01 21:00 UTC.
  EXPECT_EQ(Sim.ArchiveRequests()[0], std::make_tuple(uint16_t{2}, uint16_t{2}, uint32_t{1767301200}));
}

TEST_F(SuperFloDeviceTest, SettingsRoundTrip) {
  pugi::xml_document doc;
  doc.load_string(
      "<device name=\"F\" id=\"7\" esync=\"true\" hsync=\"4\" msync=\"5\" ssync=\"6\" maxcorr=\"500\" "
      "mincorr=\"200\" trydelay=\"100\" trycount=\"2\"><groups><group name=\"G\"/></groups><tags>"
      "<tag name=\"N2\" group=\"G\" intname=\"Свойства газа 3.N2\"/></tags></device>");
  auto loaded = MakeDevice<TSuperFloDevice>();
  loaded->LoadSettings(doc.first_child());
  EXPECT_EQ(loaded->ID(), 7);
  EXPECT_TRUE(loaded->EnableCorr);
  EXPECT_EQ(loaded->HourCorr, 4);
  EXPECT_EQ(loaded->MinuteCorr, 5);
  EXPECT_EQ(loaded->SecondCorr, 6);
  // maxcorr 500 and mincorr 200 are cut to 300 and 150, the same caps as the setters.
  EXPECT_EQ(loaded->MaxCorrectionTime(), 300);
  EXPECT_EQ(loaded->MinCorrectionTime(), 150);
  // The clone keeps the correction settings, the clamped minimum and the bound tag.
  auto copy = loaded->CloneSelf();
  auto& flo = dynamic_cast<TSuperFloDevice&>(*copy);
  EXPECT_EQ(flo.HourCorr, 4);
  EXPECT_EQ(flo.MinCorrectionTime(), 150);
  EXPECT_EQ(flo.Tags().Count(), 1);
  pugi::xml_document off;
  off.load_string("<device name=\"F\" hsync=\"9\"><groups/><tags/></device>");
  auto plain = MakeDevice<TSuperFloDevice>();
  plain->LoadSettings(off.first_child());
  // Without esync the hsync attribute is ignored and HourCorr keeps its default of 3.
  EXPECT_EQ(plain->HourCorr, 3);  // only read with esync
}

}  // namespace
}  // namespace zorvu
