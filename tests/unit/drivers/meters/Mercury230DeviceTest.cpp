// The Mercury 230 driver through its poll step and the real Modbus task pool, against the
// kit's meter simulator answering in-process: the session, values and qualities, ratios,
// commands, error statuses, broken frames and the power profile as history.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "Mercury230Sim.h"
#include "drivers/meters/mercury230/Mercury230Catalogue.h"
#include "drivers/meters/mercury230/Mercury230Device.h"
#include "drivers/modbus/ModbusTaskPool.h"
#include "foundation/Runtime.h"
#include "foundation/SettingsUnit.h"
#include "foundation/TimeUtils.h"
#include "model/ConfigTree.h"
#include "model/DeviceRequestLock.h"
#include "model/GroupUnit.h"
#include "tests/unit/channels/LogCapture.h"
#include "tests/unit/model/DeviceTestKit.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;
using Bytes = std::vector<uint8_t>;

// Catalogue names used as tag IntName values; they must match a row exactly, or the tag stays
// unbound like "Нет такой строки" below.
constexpr const char* kVoltage = "Текущие значения.Напряжение по фазе 1";
constexpr const char* kCurrent = "Текущие значения.Ток по фазе 1";
constexpr const char* kFixedFreq = "Фиксированные значения.Частота";

// Drives one device by hand through a fake channel and the simulator, with a manual clock, so
// timing depends only on the number of steps (20 ms each), not on wall time.
class Mercury230DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock moves only through Advance, so the default limit of 3000 steps in Until is 60 s of
    // this clock.
    Clock = InstallManualClock(100000);
    Channel = std::make_unique<TFakeChannel>("line", true);
    Config.Channels = {Channel.get()};
    // The pool service is started before the device is made; TearDown stops it only after the
    // device is destroyed.
    Runtime().Service<TModbusPoolHolder>().Start();
    Device = MakeDevice<TMercury230>();
    Device->SetChannel(0, Channel.get());
    // One try with a 500 ms delay, so a failed exchange shows up without retries.
    Device->SetTryDelay(500);
    Device->SetTryCount(1);
    // Tags need a group; the single group "G" serves every tag these tests add.
    auto group = std::make_unique<TGroup>(true);
    group->SetName("G");
    Group = group.get();
    Device->Groups().Add(std::move(group));
  }
  void TearDown() override {
    Device.reset();
    Runtime().Service<TModbusPoolHolder>().Stop();
  }

  // Names tags T0, T1, ... by the current count and sets both periods, 0 and 1, to APeriod. The
  // default of 1000 ms is 50 steps. The device owns the tag; the raw pointer stays valid while it
  // does.
  TMercuryTag* AddTag(const std::string& AIntName, uint16_t AType = varDouble, uint32_t APeriod = 1000) {
    auto tag = std::make_unique<TMercuryTag>();
    tag->SetName("T" + std::to_string(Device->Tags().Count()));
    tag->SetIntName(AIntName);
    tag->SetvType(AType);
    tag->SetGroup(Group);
    tag->SetPeriod(0, APeriod);
    tag->SetPeriod(1, APeriod);
    TMercuryTag* raw = tag.get();
    Device->AddTag(std::move(tag));
    return raw;
  }
  // Linear search by name; returns nullptr when no system tag has that name.
  TSystemTag* System(const std::string& AName) const {
    for (int i = 0; i < Device->SystemTags().Count(); ++i)
      if (Device->SystemTags().GetItem(i)->Name() == AName) return static_cast<TSystemTag*>(Device->SystemTags().GetItem(i));
    return nullptr;
  }
  // Only sets the write value; the device acts on it during later steps.
  void Write(const std::string& ATag, const Value& AValue) { System(ATag)->SetWriteValue(AValue); }

  // The meter answers what was queued (nothing while Silent); every request is kept.
  void Serve() {
    // The write queue is checked before the read queue, and at most one task is answered per call,
    // so a queued write goes ahead of reads.
    for (TTasksQueue* queue : {&Channel->WriteQueue(), &Channel->ReadQueue()}) {
      TChannelTask* task = nullptr;
      {
        // Only PickHead runs under the queue lock; the reply is built and the task completed after
        // the guard is released.
        auto guard = queue->Lock();
        task = queue->PickHead();
      }
      if (!task) continue;
      const Bytes request = task->SendBuff();
      Requests.push_back(request);
      // Records how many secret ranges each request marks; the open request is expected to carry
      // one and the test request none.
      Secrets.push_back(task->SecretBytes().size());
      // Silent gives an empty reply; Spoil, when set, may then rewrite any reply, empty ones
      // included.
      std::string reply = Silent ? std::string() : Meter->Answer(std::string(request.begin(), request.end()));
      if (Spoil) reply = Spoil(reply);
      queue->Complete(task, reinterpret_cast<const uint8_t*>(reply.data()), static_cast<uint32_t>(reply.size()));
      return;
    }
  }
  // Within a step, the pool runs first, then system-tag writes and the device queue, then one
  // request is answered, and last the clock moves 20 ms.
  void Step() {
    ModbusTasksPool()->ProcessTasks();
    Device->ProcessSystemTags();
    Device->ProcessQueue();
    Serve();
    Clock->Advance(20);
  }
  template <class P>
  bool Until(P APred, int ASteps = 3000) {
    // The predicate is checked before each step, so one that is already true costs no step; after
    // ASteps steps the result of a last check is returned.
    for (int i = 0; i < ASteps; ++i) {
      if (APred()) return true;
      Step();
    }
    return APred();
  }
  bool Good(TTag* ATag) { return Until([&] { return ATag->GetQuality() == QualityGood; }); }
  // Requests whose code (and first parameter) match.
  int Sent(uint8_t ACode, int AParam = -1) const {
    int count = 0;
    for (const Bytes& r : Requests)
      if (r.size() > 2 && r[1] == ACode && (AParam < 0 || r[2] == AParam)) ++count;
    return count;
  }
  bool Commanded(const std::string& AText) const {
    // Compares with the simulator's log of executed commands, such as "open 1 ok" or "clock
    // 23:07:00".
    for (const std::string& c : Meter->Commands())
      if (c == AText) return true;
    return false;
  }

  TRuntimeScope Scope;
  test::TLogCapture Log;
  std::shared_ptr<TManualClock> Clock;
  TFakeConfiguration Config;
  std::unique_ptr<TFakeChannel> Channel;
  std::unique_ptr<TMercury230> Device;
  TGroup* Group = nullptr;
  // The simulator is built with 1; the expected open frame below uses address 1 as well.
  std::shared_ptr<sim::TMercury230Meter> Meter = std::make_shared<sim::TMercury230Meter>(1);
  std::vector<Bytes> Requests;
  std::vector<size_t> Secrets;
  bool Silent = false;
  // When set, rewrites every reply before the task is completed; nullptr passes replies through
  // unchanged.
  std::function<std::string(std::string)> Spoil;
};

TEST_F(Mercury230DeviceTest, OpensTheSessionAndReadsValuesWithGoodQuality) {
  // One tag from each family: current values, meter parameters, energy, journals and state, plus
  // one bound to no row.
  TMercuryTag* voltage = AddTag(kVoltage);
  TMercuryTag* serial = AddTag("Параметры счетчика.Серийный номер", varOleStr);
  TMercuryTag* energy = AddTag("Накопленная энергия от сброса.A+ по сумме тарифов, кВт*ч");
  TMercuryTag* journal = AddTag("Журналы.Время №2 выключения прибора", varDate);
  TMercuryTag* clockFault = AddTag("Состояние вычислителя.Неисправность часов", varBoolean);
  TMercuryTag* unbound = AddTag("Нет такой строки");
  Device->Start(false);
  // Not bound to any row: read-only and never read.
  EXPECT_EQ(unbound->AccessType(), atRead);
  for (TTag* tag : {static_cast<TTag*>(voltage), static_cast<TTag*>(serial), static_cast<TTag*>(energy),
                    static_cast<TTag*>(journal), static_cast<TTag*>(clockFault)})
    ASSERT_TRUE(Good(tag)) << tag->Name() << " quality " << tag->GetQuality();
  // 230.15 is the voltage the simulator reports.
  EXPECT_NEAR(voltage->GetValue().AsDouble(), 230.15, 1e-9);
  EXPECT_EQ(serial->GetValue().AsString(), "12345678");
  // The simulator's energy counter, 12345678, scaled by /1000.
  EXPECT_NEAR(energy->GetValue().AsDouble(), (12345678 + 0) / 1000.0, 1e-9);
  EXPECT_DOUBLE_EQ(journal->GetValue().AsDateTime(), EncodeDateTime(2026, 2, 1, 3, 1, 0, 0));
  EXPECT_FALSE(clockFault->GetValue().AsBoolean());
  EXPECT_NE(unbound->GetQuality(), QualityGood);
  EXPECT_TRUE(TDevice::TagBool(System("SessionOpened")));
  EXPECT_TRUE(TDevice::TagBool(System("Connected")));
  // Test, then open with level 1 and the default password; its bytes are hidden from the log.
  ASSERT_GE(Requests.size(), 2u);
  // The first request is the test (code 0x00) and the second the open.
  EXPECT_EQ(Requests[0][1], 0x00);
  // Code 0x01, level byte 1, then the digits 5 8 3 9 2 0 of the default password, framed by the
  // simulator with address 1 and the CRC.
  const std::string open = Meter->Frame(1, std::string("\x01\x01\x05\x08\x03\x09\x02\x00", 8));
  EXPECT_EQ(Requests[1], Bytes(open.begin(), open.end()));
  EXPECT_EQ(Secrets[1], 1u);
  EXPECT_EQ(Secrets[0], 0u);
  EXPECT_TRUE(Commanded("open 1 ok"));
}

TEST_F(Mercury230DeviceTest, BuiltInPasswordComesFromTheProgramSettings) {
  // The setting is changed after the fixture's device was made: only a device made afterwards
  // takes "111111", while the fixture's keeps "583920".
  AppSettings().Mercury230Password.Set("111111");
  auto device = MakeDevice<TMercury230>();
  EXPECT_EQ(device->UserPassword(), "111111");
  EXPECT_EQ(Device->UserPassword(), "583920");
}

TEST_F(Mercury230DeviceTest, RatiosScaleValuesByMode) {
  struct TCase {
    TMerc230KoeffType Mode;
    double Expected;
  };
  Meter->SetRatios(1, 40);  // Ku 1, Ki 40
  // ktNone leaves the raw 5.123, ktManual multiplies by the device's Ki of 10, and ktDevice
  // multiplies by the meter's Ki of 40.
  for (const TCase& c : {TCase{ktNone, 5.123}, TCase{ktManual, 5.123 * 10}, TCase{ktDevice, 5.123 * 40}}) {
    SCOPED_TRACE(int(c.Mode));
    // The device is stopped before each change of settings and started again after.
    Device->Stop();
    Device->SetUseKoef(c.Mode);
    Device->SetKi(10);
    // The first pass adds the current tag; later passes reuse it as item 0.
    TMercuryTag* current = Device->Tags().Count() ? static_cast<TMercuryTag*>(Device->Tags().GetItem(0)) : AddTag(kCurrent);
    // Clearing the value makes the wait below need a fresh read in this mode, not the value left
    // by the previous pass.
    current->InitValues(Value::Null());
    Device->Start(false);
    ASSERT_TRUE(Until([&] { return current->GetQuality() == QualityGood && !current->GetRawValue().IsNull(); }));
    EXPECT_NEAR(current->GetValue().AsDouble(), c.Expected, 1e-9);
  }
  // The ratios are read only because an energy block is in use.
  EXPECT_GE(Sent(0x08, 0x02), 1);
}

TEST_F(Mercury230DeviceTest, WithoutEnergyTagsTheRatiosAreNotRead) {
  // The frequency row alone uses no energy block.
  TMercuryTag* freq = AddTag("Текущие значения.Частота сети");
  Device->Start(false);
  ASSERT_TRUE(Good(freq));
  // 200 more steps (4 s) of polling and still no 0x08 0x02 ratio read.
  for (int i = 0; i < 200; ++i) Step();
  EXPECT_EQ(Sent(0x08, 0x02), 0);
}

TEST_F(Mercury230DeviceTest, FixSetsTheTimeAndRereadsFixedValues) {
  // A period of 60000 ms for the fixed-values tag.
  TMercuryTag* fixed = AddTag(kFixedFreq, varDouble, 60000);
  Device->Start(false);
  ASSERT_TRUE(Good(fixed));
  EXPECT_NEAR(fixed->GetValue().AsDouble(), 49.9, 1e-9);
  // Fixed-value reads (0x08 0x14) are counted before the write, so the wait below needs at least
  // one more read after the command.
  const int reads = Sent(0x08, 0x14);
  Write("Fix", Value(true));
  ASSERT_TRUE(Until([&] { return Commanded("fix") && Sent(0x08, 0x14) > reads; }));
  EXPECT_GT(System("FixTime")->GetValue().AsDateTime(), 40000.0);
  EXPECT_FALSE(TDevice::TagBool(System("Fix")));  // the command reads back false
}

TEST_F(Mercury230DeviceTest, CorrectSendsTheClockOfTheTimeTags) {
  AddTag(kVoltage);
  Device->Start(false);
  ASSERT_TRUE(Until([&] { return TDevice::TagBool(System("SessionOpened")); }));
  // The time parts go through the Hour, Minute and Second system tags, then Correct sends the
  // clock built from them.
  Write("Hour", Value(uint8_t{23}));
  Write("Minute", Value(uint8_t{7}));
  Write("Second", Value(uint8_t{60}));  // out of range: keeps its value
  Write("Correct", Value(true));
  // Second 60 is refused and stays at its previous value, so the command reads 23:07:00.
  ASSERT_TRUE(Until([&] { return Commanded("clock 23:07:00"); }));
  ASSERT_TRUE(Until([&] {
    return System("Status")->GetValue().AsString() == "Успешно выполнена операция коррекции времени";
  }));
  EXPECT_TRUE(Log.WaitFor("Запуск процедуры корректировки времени"));
}

TEST_F(Mercury230DeviceTest, AutomaticCorrectionRunsOncePerDayEvenWhenTheSecondIsMissed) {
  AddTag(kVoltage);
  int year, month, day, hour, minute, second, ms;
  DecodeDateTime(Now(), year, month, day, hour, minute, second, ms);
  // The moment is set 2 s after the current time of day and wrapped by %24 and %60. For example,
  // 10:59:59 gives 39601 s, which becomes 11:00:01.
  const int moment = hour * 3600 + minute * 60 + second + 2;
  Device->SetCorrMoment(uint8_t(moment / 3600 % 24), uint8_t(moment / 60 % 60), uint8_t(moment % 60));
  Device->SetAutoCorrectTime(true);
  Device->Start(false);
  ASSERT_TRUE(Until([&] { return TDevice::TagBool(System("SessionOpened")); }));
  // A busy line: the step after the moment comes 5 s late.
  Clock->Advance(5000);
  ASSERT_TRUE(Until([&] { return Sent(0x03, 0x0D) == 1; }));
  // 500 more steps (10 s) must not bring a second clock command.
  for (int i = 0; i < 500; ++i) Step();
  EXPECT_EQ(Sent(0x03, 0x0D), 1);
  // Polling stopped and started again the same day: no second correction.
  Device->Stop();
  Device->Start(false);
  // The wait needs a second open and five more requests, so polling has resumed.
  const size_t opens = Requests.size();
  ASSERT_TRUE(Until([&] { return Sent(0x01) > 1 && Requests.size() > opens + 5; }));
  for (int i = 0; i < 500; ++i) Step();
  EXPECT_EQ(Sent(0x03, 0x0D), 1);
}

TEST_F(Mercury230DeviceTest, PowerModeNeedsAnAdministratorSession) {
  AddTag(kVoltage);
  Device->Start(false);
  ASSERT_TRUE(Until([&] { return TDevice::TagBool(System("SessionOpened")); }));
  // At the default user level the write sends no 0x03 0x31 and the tag reads 0.
  Write("PowerMode", Value(uint8_t{2}));
  for (int i = 0; i < 100; ++i) Step();
  EXPECT_EQ(Sent(0x03, 0x31), 0);
  EXPECT_EQ(System("PowerMode")->GetValue().AsInt64(), 0);

  Device->Stop();
  // User level 1 opens with level byte 2, as the simulator's OpenLevel shows. PowerMode 2 then
  // sends "load off" and 1 sends "load on".
  Device->SetUserLevel(1);
  Device->Start(false);
  ASSERT_TRUE(Until([&] { return Meter->OpenLevel() == 2 && TDevice::TagBool(System("SessionOpened")); }));
  Write("PowerMode", Value(uint8_t{2}));
  ASSERT_TRUE(Until([&] { return Commanded("load off"); }));
  Write("PowerMode", Value(uint8_t{1}));
  ASSERT_TRUE(Until([&] { return Commanded("load on"); }));
}

TEST_F(Mercury230DeviceTest, ARefusedPasswordAlternatesTestAndOpenWithoutWaiting) {
  TMercuryTag* voltage = AddTag(kVoltage);
  // The meter now expects "111111" at level 1, while the device still sends "583920".
  Meter->SetPassword(1, "111111");
  Device->Start(false);
  // Two opens: the first refusal and the next attempt.
  ASSERT_TRUE(Until([&] { return Sent(0x01) >= 2; }));
  EXPECT_TRUE(Log.WaitFor("Не открыт канал связи"));
  EXPECT_NE(voltage->GetQuality(), QualityGood);
  // The refused open alone fails (12, no retry); the answered test waits for nothing, so
  // test and open alternate at once (try delay 500 ms), each refusal logged again.
  const int opens = Sent(0x01);
  const int refusals = Log.Count("Не открыт канал связи");
  const size_t first = Requests.size();
  for (int i = 0; i < 25; ++i) Step();
  EXPECT_GE(Sent(0x01) - opens, 10);
  EXPECT_TRUE(Log.WaitFor("Не открыт канал связи", refusals + 10));
  // In every adjacent pair of requests exactly one is an open, so neither two opens nor two other
  // requests come in a row.
  for (size_t r = first + 1; r < Requests.size(); ++r)
    EXPECT_NE(Requests[r][1] == 0x01, Requests[r - 1][1] == 0x01) << "request " << r << " breaks the alternation";
  EXPECT_FALSE(TDevice::TagBool(System("SessionOpened")));
  // Once the meter's password matches again, the next open succeeds and the tag's quality returns
  // to Good.
  Meter->SetPassword(1, "583920");
  EXPECT_TRUE(Good(voltage));
}

TEST_F(Mercury230DeviceTest, BrokenFramesAndErrorStatuses) {
  // This tag reads the frequency row of the current values.
  TMercuryTag* voltage = AddTag("Текущие значения.Частота сети");
  Device->Start(false);
  ASSERT_TRUE(Good(voltage));
  // A broken CRC: the check's line, then 24 after the tries.
  Spoil = [](std::string AReply) {
    // Flipping bits of the last byte breaks the CRC; an empty reply is left as it is.
    if (!AReply.empty()) AReply.back() ^= 0x5A;
    return AReply;
  };
  ASSERT_TRUE(Until([&] { return voltage->GetQuality() == QualityCommFailure; }));
  EXPECT_TRUE(Log.WaitFor("Несовпадение контрольной суммы!"));
  EXPECT_FALSE(TDevice::TagBool(System("Connected")));
  // Good answers followed by zeros are still good.
  Spoil = [](std::string AReply) { return AReply + std::string(3, '\0'); };
  ASSERT_TRUE(Good(voltage));
  // Replies go through unchanged again for the status cases.
  Spoil = nullptr;
  // Status 5: the session is gone and opened again.
  Meter->ForceStatus(5, 1);
  ASSERT_TRUE(Until([&] { return Log.Count("Не открыт канал связи") >= 1; }));
  // Waits for a second entry in the meter's command log, after the session is opened again.
  ASSERT_TRUE(Until([&] { return Meter->Commands().size() >= 2; }));
  EXPECT_TRUE(Good(voltage));
  // Status 1 switches the block off for the run.
  Meter->ForceStatus(1, 1);
  ASSERT_TRUE(Until([&] { return voltage->GetQuality() == QualityDeviceFailure; }));
  // Reads of the 0x08 0x11 block are counted after the failure; 300 steps (6 s) add none, although
  // the tag's period is 1000 ms.
  const int reads = Sent(0x08, 0x11);
  for (int i = 0; i < 300; ++i) Step();
  EXPECT_EQ(Sent(0x08, 0x11), reads);
}

TEST_F(Mercury230DeviceTest, SettingsRoundTripWithTheEncipheredPassword) {
  // The tag's access level is saved and must come back on load.
  AddTag(kVoltage)->SetAccessLevel(maAdmin);
  Device->SetUserPassword("135790");
  Device->SetUseKoef(ktManual);
  Device->SetKi(20);
  TXmlConfig xml;
  Device->SaveSettings(*xml.GetRoot());
  pugi::xml_node node = xml.Document().document_element();
  // The userpassw attribute holds the password in a form that does not contain its plain digits.
  const std::string password = node.attribute("userpassw").as_string();
  EXPECT_FALSE(password.empty());
  EXPECT_EQ(password.find("135790"), std::string::npos);
  auto copy = MakeDevice<TMercury230>();
  // Loading into a fresh device restores the password, the mode, Ki and the tag list.
  copy->LoadSettings(node);
  EXPECT_EQ(copy->UserPassword(), "135790");
  EXPECT_EQ(copy->UseKoef(), ktManual);
  EXPECT_DOUBLE_EQ(copy->Ki(), 20);
  ASSERT_EQ(copy->Tags().Count(), 1);
  EXPECT_EQ(static_cast<TMercuryTag*>(copy->Tags().GetItem(0))->IntName(), kVoltage);
  EXPECT_EQ(static_cast<TMercuryTag*>(copy->Tags().GetItem(0))->AccessLevel(), maAdmin);
  // The old flag still reads: the ratios come from the meter.
  node.append_attribute("usekoef") = "true";
  auto old = MakeDevice<TMercury230>();
  old->LoadSettings(node);
  EXPECT_EQ(old->UseKoef(), ktDevice);
}

// ---------------------------------------------------------------- power profile

class Mercury230ProfileTest : public Mercury230DeviceTest {
 protected:
  // Records every 30 minutes ending at 2026-06-15 12:00 in slots 0..ALast.
  void Ring(uint32_t ALast, uint8_t ATi = 30) {
    // Fills slots 0..ALast and points the profile state at ALast with period ATi.
    for (uint32_t slot = 0; slot <= ALast; ++slot) Meter->SetProfileRecord(slot, At(slot, ALast, ATi));
    Meter->SetProfileState(ALast, At(ALast, ALast, ATi), false, ATi);
  }
  static sim::TMercury230Meter::TRecord At(uint32_t ASlot, uint32_t ALast, uint8_t ATi) {
    // Each slot is ATi minutes before the next, and /1440 turns minutes into days. With Ring(100),
    // slot 88 is 12×30 = 360 min before 12:00, that is 06:00.
    const TDateTime t = EncodeDateTime(2026, 6, 15, 12, 0, 0, 0) - double(ALast - ASlot) * ATi / 1440.0;
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(t, y, mo, d, h, mi, s, ms);
    sim::TMercury230Meter::TRecord r;
    r.Year = y, r.Month = mo, r.Day = d, r.Hour = h, r.Minute = mi;
    r.Period = ATi;
    // Pulses of 100+slot let a value name its slot; 0xFFFF in the second channel decodes to no
    // value.
    r.Pulses[0] = static_cast<uint16_t>(100 + ASlot);
    r.Pulses[1] = 0xFFFF;
    return r;
  }
  THistoryTag* History(const std::string& AName) const {
    for (int i = 0; i < Device->HistoryTags().Count(); ++i)
      if (Device->HistoryTags().GetItem(i)->Name() == AName) return static_cast<THistoryTag*>(Device->HistoryTags().GetItem(i));
    return nullptr;
  }
  // With ACount 0 the end time bounds the request; with an end of 0 the count does.
  THistoryOperationPtr Request(TDateTime AStart, TDateTime AEnd, uint32_t ACount,
                               std::vector<std::string> ATags = {"P+", "EP+", "P-", "Valid"}) {
    auto op = std::make_shared<THistoryOperation>();
    op->SetStartTime(AStart);
    op->SetEndTime(AEnd);
    op->SetCount(ACount);
    op->SetBound(true);
    // Adds one values set per named history tag, each at index 0.
    for (const std::string& name : ATags) op->AddValuesSet(0, History(name));
    TWriteLockGuard lock;
    Device->AddHistoryOperation(op);
    return op;
  }
  void Open() {
    AddTag(kVoltage);
    Device->Start(false);
    // Waits until a session is open and polling works before any profile request is made.
    ASSERT_TRUE(Good(Device->Tags().GetItem(0)));
  }
  THistoryValuesSet& Set(const THistoryOperationPtr& AOp, const std::string& ATag) {
    return *AOp->GetValuesSetByTag(History(ATag));
  }
};

TEST_F(Mercury230ProfileTest, HistoryTagsOfTheProfile) {
  // The ten history tags exist as soon as the device is made, before Start.
  ASSERT_EQ(Device->HistoryTags().Count(), 10);
  EXPECT_EQ(History("Q-")->Description(), "Реактивная мощность обратного направления");
  EXPECT_EQ(History("Duration")->GetvType(), varByte);
}

TEST_F(Mercury230ProfileTest, TenRecordsFromAStartTime) {
  Ring(100);
  Open();
  const TDateTime start = EncodeDateTime(2026, 6, 15, 6, 0, 0, 0);
  // End 0 and count 10: ten records starting at 06:00.
  auto op = Request(start, 0, 10);
  ASSERT_TRUE(Until([&] { return op->Ready(); }, 5000));
  ASSERT_TRUE(op->Success()) << ::testing::PrintToString(Log.Lines());
  const THistoryValuesSet& power = Set(op, "P+");
  ASSERT_EQ(power.ValuesCount(), 10);
  // Slot of 06:00 is 100 - 12; power = w * 60 / (2 * A * T), A 5000, T 30.
  EXPECT_DOUBLE_EQ(power.GetValue(0)->TimeStamp, start);
  EXPECT_NEAR(power.GetValue(0)->Value.AsDouble(), (100 + 88) * 60.0 / (2 * 5000.0 * 30), 1e-12);
  EXPECT_EQ(power.GetValue(0)->Quality, QualityGood);
  // EP+ is pulses/(2A), without the 60/T factor; index 9 is slot 97.
  EXPECT_NEAR(Set(op, "EP+").GetValue(9)->Value.AsDouble(), (100 + 97) / (2 * 5000.0), 1e-12);
  EXPECT_TRUE(Set(op, "P-").GetValue(0)->Value.IsNull());  // 0xFFFF: no value
  EXPECT_EQ(Set(op, "P-").GetValue(0)->Quality, QualityUncertain);
  EXPECT_TRUE(Set(op, "Valid").GetValue(0)->Value.AsBoolean());
  // One record per exchange, 15 bytes each.
  for (const Bytes& r : Requests)
    if (r[1] == 0x06) {
      // Byte 5 of a 0x06 request is the byte count, as in the memory frame {address, 0x06, memory,
      // high, low, count}.
      EXPECT_EQ(r[5], 15);
    }
}

TEST_F(Mercury230ProfileTest, GapAndRepeatedTime) {
  // Records in consecutive slots: 9:30 was never recorded, 10:30 comes twice (clock set back).
  const int minutes[] = {480, 510, 540, 600, 630, 630, 660, 690, 720};
  // The records carry only the date, the time and the pulses; the period of 30 comes from the
  // state set on slot 8.
  for (uint32_t slot = 0; slot < 9; ++slot) {
    sim::TMercury230Meter::TRecord r;
    r.Year = 2026, r.Month = 6, r.Day = 15, r.Hour = minutes[slot] / 60, r.Minute = minutes[slot] % 60;
    r.Pulses[0] = static_cast<uint16_t>(100 + slot);
    Meter->SetProfileRecord(slot, r);
    if (slot == 8) Meter->SetProfileState(8, r, false, 30);
  }
  Open();
  auto op = Request(EncodeDateTime(2026, 6, 15, 8, 0, 0, 0), EncodeDateTime(2026, 6, 15, 12, 0, 0, 0), 0);
  ASSERT_TRUE(Until([&] { return op->Ready(); }, 5000));
  ASSERT_TRUE(op->Success());
  const THistoryValuesSet& power = Set(op, "P+");
  struct TExpected {
    int Minute;
    int Slot;  // -1: no value
  };
  // 570 has no record, so a Null value of uncertain quality fills it. Of the two 630 records, the
  // first (slot 4) is kept and slot 5 is skipped.
  const TExpected expected[] = {{480, 0}, {510, 1}, {540, 2}, {570, -1}, {600, 3},
                                {630, 4}, {660, 6}, {690, 7}, {720, 8}};
  // From 08:00 to 12:00 inclusive at 30 min steps is 9 rows.
  ASSERT_EQ(power.ValuesCount(), 9);
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(expected[i].Minute);
    const THistoryValue& v = *power.GetValue(i);
    EXPECT_DOUBLE_EQ(v.TimeStamp, EncodeDate(2026, 6, 15) + expected[i].Minute / 1440.0);
    if (expected[i].Slot < 0) {
      EXPECT_TRUE(v.Value.IsNull());
      EXPECT_EQ(v.Quality, QualityUncertain);
    } else {
      EXPECT_NEAR(v.Value.AsDouble(), (100 + expected[i].Slot) * 60.0 / (2 * 5000.0 * 30), 1e-12);
    }
  }
}

TEST_F(Mercury230ProfileTest, UnwrappedRingStartsAtItsFirstRecord) {
  // Six records, 09:30 to 12:00; the request starts on 14 June, before the first of them.
  Ring(5);
  Open();
  auto op = Request(EncodeDateTime(2026, 6, 14, 0, 0, 0, 0), EncodeDateTime(2026, 6, 15, 12, 0, 0, 0), 0);
  ASSERT_TRUE(Until([&] { return op->Ready(); }, 5000));
  ASSERT_TRUE(op->Success());
  EXPECT_EQ(Set(op, "P+").ValuesCount(), 6);
  bool firstAddress = false;
  // Bytes 3 and 4 of a 0x06 request are the address; address 0 shows the read began at slot 0.
  for (const Bytes& r : Requests)
    if (r[1] == 0x06 && r[3] == 0 && r[4] == 0) firstAddress = true;
  EXPECT_TRUE(firstAddress);
}

TEST_F(Mercury230ProfileTest, StartAfterTheLastRecordAndProfileOff) {
  Ring(10);
  Open();
  // The request starts after the last record (12:00 on the 15th): it succeeds with no values and
  // no memory reads.
  auto late = Request(EncodeDateTime(2026, 6, 16, 0, 0, 0, 0), 0, 5);
  ASSERT_TRUE(Until([&] { return late->Ready(); }, 3000));
  EXPECT_TRUE(late->Success());
  EXPECT_EQ(Set(late, "P+").ValuesCount(), 0);
  EXPECT_EQ(Sent(0x06), 0);

  // With this variant the request also succeeds with no values.
  Meter->SetVariant(0, false, false);
  auto off = Request(EncodeDateTime(2026, 6, 15, 6, 0, 0, 0), 0, 5);
  ASSERT_TRUE(Until([&] { return off->Ready(); }, 3000));
  EXPECT_TRUE(off->Success());
  EXPECT_EQ(Set(off, "P+").ValuesCount(), 0);
}

TEST_F(Mercury230ProfileTest, PeriodZeroOrUnknownConstantFail) {
  // Period 0 in both the records and the state.
  Ring(10, 0);
  Open();
  auto zero = Request(EncodeDateTime(2026, 6, 15, 6, 0, 0, 0), 0, 5);
  ASSERT_TRUE(Until([&] { return zero->Ready(); }, 3000));
  EXPECT_FALSE(zero->Success());
  EXPECT_TRUE(Log.WaitFor("период интегрирования или постоянная счетчика равны 0"));

  // The state gets period 30 again, so only the meter constant is at fault below.
  Ring(10);
  Meter->SetVariant(0x0F, true, false);  // no such meter constant
  auto unknown = Request(EncodeDateTime(2026, 6, 15, 6, 0, 0, 0), 0, 5);
  ASSERT_TRUE(Until([&] { return unknown->Ready(); }, 3000));
  EXPECT_FALSE(unknown->Success());
}

TEST_F(Mercury230ProfileTest, AnInvalidLastRecordTimeMidPassEndsTheRequestAndPollingGoesOn) {
  Ring(100);
  TMercuryTag* voltage = AddTag(kVoltage);
  // A client reads the profile state too: its block stays in the round during a pass.
  AddTag(std::string(MERC230_GROUP_STATE) + ".Время последней записи средних мощностей", varDate, 100);
  Device->Start(false);
  ASSERT_TRUE(Good(voltage));
  auto op = Request(EncodeDateTime(2026, 6, 14, 0, 0, 0, 0), EncodeDateTime(2026, 6, 15, 12, 0, 0, 0), 0);
  // At least two memory reads, so the pass is under way before the state changes.
  ASSERT_TRUE(Until([&] { return Sent(0x06) >= 2; }, 3000));
  sim::TMercury230Meter::TRecord bad = At(100, 100, 30);
  // Month 13 makes the time of the last record invalid.
  bad.Month = 13;
  Meter->SetProfileState(100, bad, false, 30);
  ASSERT_TRUE(Until([&] { return op->Ready(); }, 3000));
  EXPECT_FALSE(op->Success());
  EXPECT_TRUE(Log.WaitFor("Не удалось прочитать параметры профиля мощности"));
  for (int i = 0; i < 200; ++i) {
    Step();
    // Checked at every step: the tag never drops to a configuration error while the failed request
    // is cleared.
    ASSERT_NE(voltage->GetQuality(), QualityConfigError);
  }
  EXPECT_EQ(voltage->GetQuality(), QualityGood);
  // The next request, with a valid state again, is served.
  Ring(100);
  auto next = Request(EncodeDateTime(2026, 6, 15, 6, 0, 0, 0), 0, 5);
  ASSERT_TRUE(Until([&] { return next->Ready(); }, 5000));
  EXPECT_TRUE(next->Success());
  EXPECT_EQ(Set(next, "P+").ValuesCount(), 5);
}

TEST_F(Mercury230ProfileTest, CancelledRequestIsDroppedAndALostLineFailsAll) {
  Ring(100);
  Open();
  auto cancelled = Request(EncodeDateTime(2026, 6, 15, 0, 0, 0, 0), 0, 20);
  // Cancelled before any step: the request ends within 500 steps with no values.
  cancelled->Cancel();
  ASSERT_TRUE(Until([&] { return cancelled->Ready(); }, 500));
  EXPECT_EQ(Set(cancelled, "P+").ValuesCount(), 0);

  auto first = Request(EncodeDateTime(2026, 6, 15, 0, 0, 0, 0), 0, 20);
  auto second = Request(EncodeDateTime(2026, 6, 15, 2, 0, 0, 0), 0, 20);
  // Both requests are queued and memory reads have begun.
  ASSERT_TRUE(Until([&] { return Sent(0x06) >= 2; }, 3000));
  Channel->State = csDisconnected;
  // Both requests fail within 50 steps (1 s), the operation list is emptied, and the polled tag
  // goes to NotConnected.
  ASSERT_TRUE(Until([&] { return first->Ready() && second->Ready(); }, 50));
  EXPECT_FALSE(first->Success());
  EXPECT_FALSE(second->Success());
  EXPECT_EQ(Device->HistOperations().Count(), 0);
  EXPECT_EQ(Device->Tags().GetItem(0)->GetQuality(), QualityNotConnected);
}

}  // namespace
}  // namespace zorvu
