// The SET/PSCh/SEB driver through its poll step and the real Modbus task pool, against the
// kit's meter simulator answering in-process: the session, values and qualities, commands,
// error statuses, broken frames, settings, and the power profiles as history.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "SetSim.h"
#include "SimCrc.h"
#include "drivers/meters/set/SetCatalogue.h"
#include "drivers/meters/set/SetModels.h"
#include "drivers/modbus/ModbusTaskPool.h"
#include "foundation/Crypter.h"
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

// Internal row names, group and row joined by a dot, which the driver resolves to blocks.
constexpr const char* kVoltage = "Текущие значения.Напряжение по фазе 1";
constexpr const char* kEnergy = "Энергия от сброса.Энергия по сумме тарифов A+";

// Each test starts with a manual clock, a fake line, the running Modbus pool and, from SetUp, a
// PSCh-405MK at short address 1. Make rebuilds the device and simulator for another kind.
class SetDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manual clock is installed before anything reads the time, so every delay is counted in
    // Step's 20 ms ticks.
    Clock = InstallManualClock(100000);
    Channel = std::make_unique<TFakeChannel>("line", true);
    Config.Channels = {Channel.get()};
    Runtime().Service<TModbusPoolHolder>().Start();
    Make(dtPSCh405MK, false);
  }
  void TearDown() override {
    // The device is destroyed while the pool it posts tasks to still runs.
    Device.reset();
    Runtime().Service<TModbusPoolHolder>().Stop();
  }
  // One try with a 500 ms delay keeps failures fast. Head is the index of the command byte: 1 in
  // the short form and 5 in the extended form (0xFC plus four address bytes). Sent relies on it.
  void Make(TDeviceType AKind, bool AExtended, uint32_t AId = 1) {
    Device.reset();
    auto device = CreateSetCounter(AKind);
    Device.reset(static_cast<TSetCounter*>(device.release()));
    Device->SetChannel(0, Channel.get());
    Device->SetTryDelay(500);
    Device->SetTryCount(1);
    Device->SetID(AId);
    Device->SetExtendedID(AExtended);
    auto group = std::make_unique<TGroup>(true);
    group->SetName("G");
    Group = group.get();
    Device->Groups().Add(std::move(group));
    Meter = std::make_shared<sim::TSetMeter>(AKind, AId, AExtended);
    Head = AExtended ? 5 : 1;
  }

  // Names tags T0, T1, … by the current tag count. Both periods are set to the same value.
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
  // A linear search by name that returns nullptr when nothing matches. Write dereferences the
  // result unchecked, so a wrong name there crashes the test.
  TSystemTag* System(const std::string& AName) const {
    for (int i = 0; i < Device->SystemTags().Count(); ++i)
      if (Device->SystemTags().GetItem(i)->Name() == AName) return static_cast<TSystemTag*>(Device->SystemTags().GetItem(i));
    return nullptr;
  }
  void Write(const std::string& ATag, const Value& AValue) { System(ATag)->SetWriteValue(AValue); }

  // Serves at most one task per call, taking the write queue first. The queue lock is held only
  // while picking, not while the simulator answers. The request and its masked byte ranges are
  // recorded at matching positions. Silent turns the reply into an empty string, and Spoil may
  // rewrite it before Complete.
  void Serve() {
    for (TTasksQueue* queue : {&Channel->WriteQueue(), &Channel->ReadQueue()}) {
      TChannelTask* task = nullptr;
      {
        auto guard = queue->Lock();
        task = queue->PickHead();
      }
      if (!task) continue;
      const Bytes request = task->SendBuff();
      Requests.push_back(request);
      Secrets.push_back(task->SecretBytes());
      std::string reply = Silent ? std::string() : Meter->Answer(std::string(request.begin(), request.end()));
      if (Spoil) reply = Spoil(reply);
      queue->Complete(task, reinterpret_cast<const uint8_t*>(reply.data()), static_cast<uint32_t>(reply.size()));
      return;
    }
  }
  // One tick in order: pool, system tags, device queue, one served request, then 20 ms on the
  // clock. This makes 25 steps equal the 500 ms try delay.
  void Step() {
    ModbusTasksPool()->ProcessTasks();
    Device->ProcessSystemTags();
    Device->ProcessQueue();
    Serve();
    Clock->Advance(20);
  }
  template <class P>
  bool Until(P APred, int ASteps = 3000) {
    for (int i = 0; i < ASteps; ++i) {
      if (APred()) return true;
      Step();
    }
    return APred();
  }
  bool Good(TTag* ATag) { return Until([&] { return ATag->GetQuality() == QualityGood; }); }
  // Counts requests whose byte at Head is the command and, when AParam ≥ 0, whose next byte is
  // that parameter. Frames no longer than Head + 1 are skipped.
  int Sent(uint8_t ACode, int AParam = -1) const {
    int count = 0;
    for (const Bytes& r : Requests)
      if (r.size() > Head + 1 && r[Head] == ACode && (AParam < 0 || r[Head + 1] == AParam)) ++count;
    return count;
  }
  bool Commanded(const std::string& AText) const {
    for (const std::string& c : Meter->Commands())
      if (c == AText) return true;
    return false;
  }

  // Declared first, so it is built before and destroyed after every other member.
  TRuntimeScope Scope;
  test::TLogCapture Log;
  std::shared_ptr<TManualClock> Clock;
  TFakeConfiguration Config;
  std::unique_ptr<TFakeChannel> Channel;
  std::unique_ptr<TSetCounter> Device;
  TGroup* Group = nullptr;
  std::shared_ptr<sim::TSetMeter> Meter;
  size_t Head = 1;
  std::vector<Bytes> Requests;
  // One entry per request, in the same order as Requests.
  std::vector<std::vector<TChannelTask::TSecretBytes>> Secrets;
  bool Silent = false;
  // While empty, replies pass through unchanged.
  std::function<std::string(std::string)> Spoil;
};

// Energy: 25000 pulses with A 5000 give 25000 / (2 × 5000) = 2.5. The second request is the open,
// whose six password bytes are masked from offset 2. The first request, the test frame, carries
// nothing secret.
TEST_F(SetDeviceTest, OpensTheSessionAndReadsValuesWithGoodQuality) {
  Meter->SetFloat(528, {0.0f, 230.5f, 231.0f, 232.0f});
  Meter->SetEnergy(0x0A, 0, 0x0000, {25000, 0, 0, 0});
  TMercuryTag* voltage = AddTag(kVoltage);
  TMercuryTag* serial = AddTag("Параметры счетчика.Серийный номер", varLongWord);
  TMercuryTag* energy = AddTag(kEnergy);
  TMercuryTag* name = AddTag("Параметры счетчика.Наименование точки учета", varOleStr);
  Device->Start(false);
  for (TTag* tag : {static_cast<TTag*>(voltage), static_cast<TTag*>(serial), static_cast<TTag*>(energy),
                    static_cast<TTag*>(name)})
    ASSERT_TRUE(Good(tag)) << tag->Name() << " quality " << tag->GetQuality();
  EXPECT_NEAR(voltage->GetValue().AsDouble(), 230.5, 1e-4);
  EXPECT_EQ(serial->GetValue().AsInt64(), 123456);
  // 25000 pulses, A 5000, ratios 1: 2.5 kWh, read with command 10.
  EXPECT_NEAR(energy->GetValue().AsDouble(), 2.5, 1e-9);
  EXPECT_GT(Sent(0x0A, 0), 0);
  EXPECT_EQ(name->GetValue().AsString(), "Lab");
  EXPECT_TRUE(TDevice::TagBool(System("SessionOpened")));
  EXPECT_TRUE(TDevice::TagBool(System("Connected")));
  // Test, then open with the default password; its six bytes are hidden from the traffic log.
  ASSERT_GE(Requests.size(), 2u);
  EXPECT_EQ(Requests[0], Bytes({0x01, 0x00, 0x00, 0x20}));
  EXPECT_EQ(Meter->Passwords().front(), "647315");
  ASSERT_EQ(Secrets[1].size(), 1u);
  EXPECT_EQ(Secrets[1][0].Offset, 2u);
  EXPECT_EQ(Secrets[1][0].Count, 6u);
  EXPECT_TRUE(Secrets[0].empty());
}

// 10000 pulses give 1 and the eighth value, 40000, gives 4. The extended open masks its password
// from offset 6.
TEST_F(SetDeviceTest, ExtendedAddressAndThirtyTwoByteEnergies) {
  Make(dtSet4TM03M, true, 74565);
  Meter->SetEnergy(0x0A, 3, 0x0301, {10000, 0, 0, 0, 0, 0, 0, 40000});
  TMercuryTag* january = AddTag("Энергия за январь.Энергия по тарифу 3 A+");
  TMercuryTag* r4 = AddTag("Энергия за январь.Энергия по тарифу 3 R4");
  Device->Start(false);
  ASSERT_TRUE(Good(january));
  ASSERT_TRUE(Good(r4));
  EXPECT_NEAR(january->GetValue().AsDouble(), 1.0, 1e-9);
  EXPECT_NEAR(r4->GetValue().AsDouble(), 4.0, 1e-9);
  EXPECT_EQ(Requests[0], Bytes({0xFC, 0x00, 0x01, 0x23, 0x45, 0x00, 0xD6, 0x81}));
  ASSERT_EQ(Secrets[1].size(), 1u);
  EXPECT_EQ(Secrets[1][0].Offset, 6u);
}

TEST_F(SetDeviceTest, ShortAddressKindsReadEnergyWithCommandFive) {
  // Sub 49 and parameter 1 match the command 5 request layout checked in the codec table.
  Make(dtSet4TM02, false, 3);
  Meter->SetEnergy(0x05, 1, 49, {5000, 0, 0, 0});
  TMercuryTag* january = AddTag("Энергия за январь.Энергия по тарифу 1 A+");
  Device->Start(false);
  ASSERT_TRUE(Good(january));
  EXPECT_NEAR(january->GetValue().AsDouble(), 0.5, 1e-9);
  EXPECT_GT(Sent(0x05), 0);
  EXPECT_EQ(Sent(0x0A), 0);
}

// The settings are read when a device is created. The SetUp device, built earlier, keeps the
// built-in defaults while the new one takes the settings.
TEST_F(SetDeviceTest, BuiltInPasswordsComeFromTheProgramSettings) {
  AppSettings().SetUserPassword.Set("111111");
  AppSettings().SetAdminPassword.Set("222222");
  auto device = CreateSetCounter(dtSeb1TM03);
  auto* set = static_cast<TSetCounter*>(device.get());
  EXPECT_EQ(set->UserPassword(), "111111");
  EXPECT_EQ(DecryptPassword(set->AdminPasswordCipher()), "222222");
  EXPECT_EQ(Device->UserPassword(), "647315");
  EXPECT_EQ(DecryptPassword(Device->AdminPasswordCipher()), "950468");
}

// The status text names the device with its owner, joined by a dot. The clock request carries
// 23:59:07 from the three written fields.
TEST_F(SetDeviceTest, FixAndCorrectReachTheMeter) {
  TDeviceGroup owner;
  owner.SetName("Цех");
  Device->SetOwner(&owner);
  Device->SetName("Ввод");
  TMercuryTag* fixed = AddTag("Фиксированные значения.Время фиксации параметров", varDate);
  AddTag(kVoltage);
  Device->Start(false);
  ASSERT_TRUE(Good(Device->Tags().GetItem(1)));
  Write("Fix", Value(true));
  ASSERT_TRUE(Until([&] { return Commanded("fix"); }));
  EXPECT_TRUE(Good(fixed));
  Write("Hour", Value(uint8_t{23}));
  Write("Minute", Value(uint8_t{59}));
  Write("Second", Value(uint8_t{7}));
  Write("Correct", Value(true));
  ASSERT_TRUE(Until([&] { return Commanded("clock 23:59:07"); }));
  ASSERT_TRUE(Until([&] {
    return System("Status")->GetValue().AsString().find("Успешно выполнена операция коррекции времени") !=
           std::string::npos;
  }));
  // The device is named as in the log: with its group.
  EXPECT_EQ(System("Status")->GetValue().AsString(),
            "Устройство \"Цех.Ввод\": Успешно выполнена операция коррекции времени.");
  EXPECT_TRUE(Log.WaitFor("Запуск процедуры корректировки времени"));
  // The owner is a local of this test, and the device outlives it until TearDown, so the link is
  // cleared first.
  Device->SetOwner(nullptr);
}

// After the first clock command, 300 more steps (6 s) must bring no second one. The command list
// only grows, so its earlier size is a lower bound.
TEST_F(SetDeviceTest, AutomaticCorrectionRunsOncePerDayEvenWhenTheSecondIsMissed) {
  AddTag(kVoltage);
  Device->SetCorrMoment(0, 0, 1);
  Device->Start(false);
  ASSERT_TRUE(Good(Device->Tags().GetItem(0)));
  Write("Auto", Value(true));
  ASSERT_TRUE(Until([&] {
    for (const std::string& c : Meter->Commands())
      if (c.rfind("clock", 0) == 0) return true;
    return false;
  }));
  const size_t count = Meter->Commands().size();
  for (int i = 0; i < 300; ++i) Step();
  int clocks = 0;
  for (const std::string& c : Meter->Commands())
    if (c.rfind("clock", 0) == 0) ++clocks;
  EXPECT_EQ(clocks, 1);
  EXPECT_GE(Meter->Commands().size(), count);
}

// The simulator expects another password. Each step serves one request, so 25 steps (one try
// delay) must hold at least 10 more opens.
TEST_F(SetDeviceTest, ARefusedPasswordAlternatesTestAndOpenWithoutWaiting) {
  TMercuryTag* voltage = AddTag(kVoltage);
  Meter->SetPassword("111111");
  Device->Start(false);
  ASSERT_TRUE(Until([&] { return Sent(0x01) >= 2; }));
  EXPECT_TRUE(Log.WaitFor("Не достаточен уровень доступа"));
  EXPECT_NE(voltage->GetQuality(), QualityGood);
  // The refused open alone fails (12, no retry); the answered test waits for nothing, so
  // test and open alternate at once (try delay 500 ms), each refusal logged again.
  const int opens = Sent(0x01);
  const int refusals = Log.Count("Не достаточен уровень доступа");
  const size_t first = Requests.size();
  for (int i = 0; i < 25; ++i) Step();
  EXPECT_GE(Sent(0x01) - opens, 10);
  EXPECT_TRUE(Log.WaitFor("Не достаточен уровень доступа", refusals + 10));
  for (size_t r = first + 1; r < Requests.size(); ++r)
    EXPECT_NE(Requests[r][1] == 0x01, Requests[r - 1][1] == 0x01) << "request " << r << " breaks the alternation";
  EXPECT_FALSE(TDevice::TagBool(System("SessionOpened")));
  // Once the simulator accepts the default password again, the session opens and the value turns
  // good.
  Meter->SetPassword("647315");
  EXPECT_TRUE(Good(voltage));
}

// Each spoil case must drive the value to comm failure, log its line and clear Connected. Then
// Spoil is reset and the value must recover before the next case.
TEST_F(SetDeviceTest, BrokenFramesErrorStatusesAndSilence) {
  TMercuryTag* voltage = AddTag(kVoltage);
  Device->Start(false);
  ASSERT_TRUE(Good(voltage));
  struct TSpoilCase {
    const char* What;
    std::function<std::string(std::string)> Spoil;
    const char* Line;
  };
  const TSpoilCase spoiled[] = {
      {"broken CRC",
       [](std::string AReply) {
         if (!AReply.empty()) AReply.back() ^= 0x5A;
         return AReply;
       },
       "Несовпадение контрольной суммы!"},
      {"another address",
       [](std::string AReply) {
         // Frames under 4 bytes are passed through. Otherwise byte 0 is set to 9 and the CRC
         // recomputed, low byte first, so only the address check can fail.
         if (AReply.size() < 4) return AReply;
         AReply[0] = 9;
         const uint16_t crc = sim::Crc16Modbus(AReply.substr(0, AReply.size() - 2));
         AReply[AReply.size() - 2] = char(crc & 0xFF);
         AReply.back() = char(crc >> 8);
         return AReply;
       },
       "Пришел ответ от устройства с другим номером!"},
  };
  for (const TSpoilCase& c : spoiled) {
    SCOPED_TRACE(c.What);
    Spoil = c.Spoil;
    ASSERT_TRUE(Until([&] { return voltage->GetQuality() == QualityCommFailure; }));
    EXPECT_TRUE(Log.WaitFor(c.Line));
    EXPECT_FALSE(TDevice::TagBool(System("Connected")));
    Spoil = nullptr;
    ASSERT_TRUE(Good(voltage));
  }
  // Good answers followed by trailing bytes are still good.
  Meter->SetTrailing(std::string("\x00\x00\x7E", 3));
  // 100 steps (2 s) with three trailing bytes on every answer must leave the quality good.
  for (int i = 0; i < 100; ++i) Step();
  EXPECT_EQ(voltage->GetQuality(), QualityGood);
  Meter->SetTrailing("");
  // Silence: 24 and not connected; a revived meter is polled again.
  Silent = true;
  ASSERT_TRUE(Until([&] { return voltage->GetQuality() == QualityCommFailure; }));
  EXPECT_FALSE(TDevice::TagBool(System("Connected")));
  Silent = false;
  ASSERT_TRUE(Good(voltage));
  // Status 5: the session is gone and opened again.
  Meter->ForceStatus(5, 1);
  ASSERT_TRUE(Until([&] { return Log.Count("Не открыт канал связи") >= 1; }));
  // The session is reopened after the status-5 answer, and the value then reads good again.
  ASSERT_TRUE(Until([&] { return Meter->Commands().size() >= 2; }));
  EXPECT_TRUE(Good(voltage));
  // Status 1 switches the block off for the run.
  Meter->ForceStatus(1, 1);
  ASSERT_TRUE(Until([&] { return voltage->GetQuality() == QualityDeviceFailure; }));
  // Reads of parameter 0x1B, the block carrying the voltage here, must not grow over 300 more
  // steps.
  const int reads = Sent(0x08, 0x1B);
  for (int i = 0; i < 300; ++i) Step();
  EXPECT_EQ(Sent(0x08, 0x1B), reads);
  EXPECT_TRUE(Log.WaitFor("Недопустимая команда или параметр"));
}

TEST_F(SetDeviceTest, StatusFlagsQualitySettingsAndExcursionJournals) {
  // Kind 29: the long self-diagnosis word, both state words, power thresholds.
  const std::string quality = "Журналы показателей качества электричества.";
  const std::string frequency = "за верхнюю границу НДЗ частоты сети №";
  const std::string thresh = "Журналы превышения порогов мощности.";
  const std::string plus = "за сред значения активной мощности прямого направления (P+) за устан-й порог №";
  // Parameter 0x15 sub 1 gives an averaging time of 0x3C = 60 and a lower bound of 0x32 = 50
  // tenths = 5.0. The threshold 0x0BB8 = 3000 gives 600 with A 5000 and Ti 30.
  Meter->SetParameter(0x09, 0, std::string("\x06\x41", 2));
  Meter->SetParameter(0x0A, 2, std::string("\x00\x00\x02\x05", 4));
  Meter->SetParameter(0x0A, 3, std::string("\x00\x00\x00\x08", 4));
  Meter->SetParameter(0x15, 1, std::string("\x3C\x32\x64", 3));
  Meter->SetParameter(0x15, 8, std::string("\x00\x0B\xB8", 3));
  // Record 2 of journal 11: the excursion is still under way (no return time yet); record 1
  // of journal 59 is erased.
  Meter->SetJournalRecord(11, 1, std::string("\x00\x05\x09\x01\x02\x03\x26", 7) + std::string(7, '\0'));
  Meter->SetJournalRecord(59, 0, std::string(14, '\xFF'));
  struct TRow {
    const char* What;
    std::string Name;
    uint16_t Type;
    Value Expected;  // Null: the row cannot be read from the answer
    TMercuryTag* Tag = nullptr;
  };
  TRow rows[] = {
      {"code 12 set", "Параметры счетчика.Ошибка КС массива расписания праздничных дней (Е-12)", varBoolean,
       Value(true)},
      {"code 1 clear", "Параметры счетчика.Низкое напряжение батареи (Е-01)", varBoolean, Value(false)},
      // The state words' low bits lie in the last byte of their 4-byte answers.
      {"state bit set", "Параметры счетчика.Режим индикации", varBoolean, Value(true)},
      {"state bit clear", "Параметры счетчика.Вид энергии", varBoolean, Value(false)},
      {"phase bit set", "Параметры счетчика.Нет напряжения в фазе 3", varBoolean, Value(true)},
      {"flag bit", "Программируемые флаги.Однонаправленный режим учета энергии", varBoolean, Value(true)},
      {"flag bit read inverted", "Программируемые флаги.Автоматический переход на зимнее/летнее время", varBoolean,
       Value(false)},
      {"flag field", "Программируемые флаги.Порог чувствительности в мА", varByte, Value(uint8_t{5})},
      {"averaging time", "Параметры качества электричества.Фазное напряжение, время усреднения, сек", varByte,
       Value(uint8_t{60})},
      {"voltage bound", "Параметры качества электричества.Фазное напряжение, нижняя граница НДЗ, %", varDouble,
       Value(5.0)},
      // 3000 × 60000 / (2 × 5000 × 30): the constant and the first array's integration time.
      {"power threshold", "Параметры качества электричества.Порог мощности A(+)", varDouble, Value(600.0)},
      {"excursion start", quality + "Время выхода " + frequency + "1", varDate,
       Value(EncodeDateTime(2026, 2, 1, 10, 11, 0, 0))},
      {"excursion end", quality + "Время возврата " + frequency + "1", varDate,
       Value(EncodeDateTime(2026, 2, 1, 11, 11, 0, 0))},
      {"excursion under way", quality + "Время выхода " + frequency + "2", varDate,
       Value(EncodeDateTime(2026, 3, 2, 9, 5, 0, 0))},
      {"no return yet", quality + "Время возврата " + frequency + "2", varDate, Value::Null()},
      {"threshold excursion", thresh + "Время выхода " + plus + "2", varDate,
       Value(EncodeDateTime(2026, 2, 1, 10, 59, 1, 0))},
      {"erased record", thresh + "Время выхода " + plus + "1", varDate, Value::Null()},
  };
  for (TRow& r : rows) r.Tag = AddTag(r.Name, r.Type);
  Device->Start(false);
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.What);
    if (r.Expected.IsNull()) {
      // A good answer that cannot give the row: Null, and uncertain rather than good.
      ASSERT_TRUE(Until([&] { return r.Tag->Block() && r.Tag->Block()->Quality() == QualityGood; }));
      EXPECT_TRUE(r.Tag->GetValue().IsNull()) << r.Tag->GetValue().AsString();
      EXPECT_EQ(r.Tag->GetQuality(), QualityUncertain);
      continue;
    }
    ASSERT_TRUE(Good(r.Tag)) << r.Tag->GetQuality();
    const Value value = r.Tag->GetValue();
    if (r.Type == varDouble || r.Type == varDate) {
      EXPECT_NEAR(value.AsDouble(), r.Expected.AsDouble(), 1e-6);
    } else {
      EXPECT_EQ(value.AsString(), r.Expected.AsString());
    }
  }
  // The threshold brought the constant and the first array's integration time with it.
  EXPECT_GT(Sent(0x08, 0x12), 0);
  EXPECT_GT(Sent(0x08, 0x06), 0);
  // Only after a threshold read has this threshold block's hold flag set and the first array's
  // integration block enabled.
  EXPECT_TRUE(Device->PowerThresh(0)->PowerThreshHold());
  EXPECT_TRUE(Device->TiBlock(0)->GetEnable());
  // Kinds without thresholds leave the four blocks unset.
  Make(dtSet4TM02M, false);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Device->PowerThresh(i), nullptr);
  Make(dtSet4TM03M, false);
  // Threshold blocks use subs 8 to 11, matching sub 8 in the codec's threshold cases.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Device->PowerThresh(i)->SubParam(), 8 + i);
}

// The user password must not appear in its attribute, while the admin attribute is written as the
// held cipher. The loaded copy regains the password, the ID, the address form and the one tag.
TEST_F(SetDeviceTest, SettingsRoundTripWithTheAdminPasswordLeftEnciphered) {
  AddTag(kVoltage);
  Device->SetUserPassword("135790");
  Device->SetID(300);
  Device->SetExtendedID(true);
  TXmlConfig xml;
  Device->SaveSettings(*xml.GetRoot());
  pugi::xml_node node = xml.Document().document_element();
  const std::string user = node.attribute("userpassw").as_string();
  EXPECT_EQ(user.find("135790"), std::string::npos);
  EXPECT_EQ(std::string(node.attribute("adminpassw").as_string()), Device->AdminPasswordCipher());
  auto copy = CreateSetCounter(dtPSCh405MK);
  copy->LoadSettings(node);
  auto* set = static_cast<TSetCounter*>(copy.get());
  EXPECT_EQ(set->UserPassword(), "135790");
  EXPECT_EQ(set->ID(), 300u);
  EXPECT_TRUE(set->ExtendedID());
  EXPECT_EQ(set->AdminPasswordCipher(), Device->AdminPasswordCipher());
  ASSERT_EQ(copy->Tags().Count(), 1);
  // An administrator text that is no cipher at all is kept as it is.
  node.attribute("adminpassw").set_value("not a cipher");
  auto kept = CreateSetCounter(dtPSCh405MK);
  kept->LoadSettings(node);
  EXPECT_EQ(static_cast<TSetCounter*>(kept.get())->AdminPasswordCipher(), "not a cipher");
  // The first SET-4TM models take one address byte only.
  for (TDeviceType kind : {dtSet4TM01, dtSet4TM02, dtSet4TM03}) {
    auto old = CreateSetCounter(kind);
    old->LoadSettings(node);
    EXPECT_EQ(static_cast<TSetCounter*>(old.get())->ID(), 0u) << int(kind);
    EXPECT_FALSE(static_cast<TSetCounter*>(old.get())->ExtendedID());
  }
}

// ---------------------------------------------------------------- power profiles

uint16_t SliceWord(int AHour, int ASlice, int AWord) { return static_cast<uint16_t>(100 + AHour * 2 + ASlice + AWord); }

class SetProfileTest : public SetDeviceTest {
 protected:
  void SetUp() override {
    SetDeviceTest::SetUp();
    Make(dtSet4TM03M, false);
  }
  // AHours hour blocks from 2026-06-15 00:00 at block AFirstBlock of array AArray; the meter stands
  // in the second slice of the last hour.
  void Ring(int AArray, uint32_t AFirstBlock, int AHours, bool AOverflow = false) {
    const uint32_t hb = sim::TSetMeter::HourBlock(30);
    const uint32_t used = Meter->RingSize() / hb * hb;
    Meter->WriteHours(AArray, AFirstBlock * hb, 2026, 6, 15, 0, AHours, SliceWord);
    const uint32_t last = (AFirstBlock * hb + uint32_t(AHours - 1) * hb) % used;
    Meter->SetArrayState(AArray, uint16_t(last + 16), 2026, 6, 15, AHours - 1, 30, AOverflow);
  }
  // Returns the history tag with this name for the given array, or nullptr.
  THistoryTag* History(const std::string& AName, int AArray = 0) const {
    for (int i = 0; i < Device->HistoryTags().Count(); ++i) {
      auto* tag = static_cast<TMercuryHistoryTag*>(Device->HistoryTags().GetItem(i));
      if (tag->Name() == AName && tag->ArrNum() == AArray) return tag;
    }
    return nullptr;
  }
  // Bound is on, and P+, EP+ and Valid are requested together. A non-zero advise time is set on
  // each of the three items. The operation is added under the write lock.
  THistoryOperationPtr Request(TDateTime AStart, TDateTime AEnd, uint32_t ACount, int AArray = 0,
                               TDateTime AAdvise = 0) {
    auto op = std::make_shared<THistoryOperation>();
    op->SetStartTime(AStart);
    op->SetEndTime(AEnd);
    op->SetCount(ACount);
    op->SetBound(true);
    for (const char* name : {"P+", "EP+", "Valid"}) {
      const int index = op->AddValuesSet(0, History(name, AArray));
      if (AAdvise != 0) op->GetItems(index)->SetAdwiseTime(AAdvise);
    }
    TWriteLockGuard lock;
    Device->AddHistoryOperation(op);
    return op;
  }
  // Waits for a good value so the session is open before any profile request.
  void Open() {
    AddTag(kVoltage);
    Device->Start(false);
    ASSERT_TRUE(Good(Device->Tags().GetItem(0)));
  }
  THistoryValuesSet& Set(const THistoryOperationPtr& AOp, const std::string& ATag, int AArray = 0) {
    return *AOp->GetValuesSetByTag(History(ATag, AArray));
  }
  // Stamps fall on the day that Ring writes.
  static TDateTime At(int AHour, int AMinute) { return EncodeDateTime(2026, 6, 15, AHour, AMinute, 0, 0); }
};

// Each power value is SliceWord × 60 / (2 × 5000 × 30) and each energy value SliceWord / (2 ×
// 5000). The first memory read must address hour 6's header at 6 × 24 = 144, using the array's own
// memory code.
TEST_F(SetProfileTest, TenSlicesOfEachOfTheThreeArrays) {
  ASSERT_EQ(Device->HistoryTags().Count(), 27);
  for (int a = 0; a < 3; ++a) Ring(a, 0, 12);
  Open();
  for (int a = 0; a < 3; ++a) {
    SCOPED_TRACE(a);
    const size_t before = Requests.size();
    auto op = Request(At(6, 0), 0, 10, a);
    ASSERT_TRUE(Until([&] { return op->Ready(); }, 5000));
    ASSERT_TRUE(op->Success()) << ::testing::PrintToString(Log.Lines());
    const THistoryValuesSet& power = Set(op, "P+", a);
    ASSERT_EQ(power.ValuesCount(), 10);
    for (int i = 0; i < 10; ++i) {
      // Slices are stamped with their start: 06:00, 06:30 ...; P = w × 60 / (2 × A × Ti).
      const int hour = 6 + i / 2, slice = i % 2;
      EXPECT_DOUBLE_EQ(power.GetValue(i)->TimeStamp, At(hour, slice * 30));
      EXPECT_NEAR(power.GetValue(i)->Value.AsDouble(), SliceWord(hour, slice, 0) * 60.0 / (2 * 5000.0 * 30), 1e-12);
    }
    EXPECT_NEAR(Set(op, "EP+", a).GetValue(0)->Value.AsDouble(), SliceWord(6, 0, 0) / (2 * 5000.0), 1e-12);
    EXPECT_TRUE(Set(op, "Valid", a).GetValue(0)->Value.AsBoolean());
    // The array's memory code, from the 06:00 header on.
    static constexpr uint8_t kCodes[] = {0x03, 0x08, 0x09};
    bool first = false;
    for (size_t r = before; r < Requests.size(); ++r)
      if (Requests[r][1] == 0x06) {
        EXPECT_EQ(Requests[r][2], kCodes[a]);
        first = first || (Requests[r][3] == 0 && Requests[r][4] == 6 * 24);
      }
    EXPECT_TRUE(first);
  }
}

// The advise time 10:17 gives slices from 10:30 up to 11:30, the meter's current slice: three
// values.
TEST_F(SetProfileTest, FromTheAdviseTimeUpToTheCurrentSlice) {
  Ring(0, 0, 12);
  Open();
  auto op = Request(0, 0, 0, 0, At(10, 17));
  ASSERT_TRUE(Until([&] { return op->Ready(); }, 5000));
  ASSERT_TRUE(op->Success());
  const THistoryValuesSet& power = Set(op, "P+");
  ASSERT_EQ(power.ValuesCount(), 3);
  EXPECT_DOUBLE_EQ(power.GetValue(0)->TimeStamp, At(10, 30));
  EXPECT_DOUBLE_EQ(power.GetValue(2)->TimeStamp, At(11, 30));
  // A start after the meter's current slice completes at once, without a memory read.
  const int reads = Sent(0x06);
  // 12:30 lies after the current slice. It completes with no values and without any memory read.
  auto late = Request(At(12, 30), 0, 5);
  ASSERT_TRUE(Until([&] { return late->Ready(); }, 3000));
  EXPECT_TRUE(late->Success());
  EXPECT_EQ(Set(late, "P+").ValuesCount(), 0);
  EXPECT_EQ(Sent(0x06), reads);
}

TEST_F(SetProfileTest, OverflowedRingStartsAtTheFirstHourAskedFor) {
  // Six hours written from three blocks before the ring's end: the last three wrapped to 0.
  const uint32_t blocks = Meter->RingSize() / sim::TSetMeter::HourBlock(30);
  Ring(0, blocks - 3, 6, true);
  Open();
  auto op = Request(At(0, 0), At(5, 30), 0);
  ASSERT_TRUE(Until([&] { return op->Ready(); }, 5000));
  ASSERT_TRUE(op->Success()) << ::testing::PrintToString(Log.Lines());
  const THistoryValuesSet& power = Set(op, "P+");
  ASSERT_EQ(power.ValuesCount(), 12);
  EXPECT_DOUBLE_EQ(power.GetValue(0)->TimeStamp, At(0, 0));
  EXPECT_DOUBLE_EQ(power.GetValue(11)->TimeStamp, At(5, 30));
}

TEST_F(SetProfileTest, CorruptHeaderCostsItsHourOnly) {
  Ring(0, 0, 12);
  // 8 × 24 is the address of hour 8's header. The request for 06:00–10:30 covers ten slices and
  // loses hour 8's two.
  Meter->CorruptHeader(0, 8 * 24);
  Open();
  auto op = Request(At(6, 0), At(10, 30), 0);
  ASSERT_TRUE(Until([&] { return op->Ready(); }, 5000));
  ASSERT_TRUE(op->Success());
  const THistoryValuesSet& power = Set(op, "P+");
  ASSERT_EQ(power.ValuesCount(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_NE(power.GetValue(i)->TimeStamp, At(8, 0));
  EXPECT_TRUE(Log.WaitFor("Несовпала контрольная сумма в заголовке архивной записи"));
}

TEST_F(SetProfileTest, ErasedArrayEndsWithFailureAfterOneTrip) {
  // The pointer is set but no hours are written, so every header read fails.
  Meter->SetArrayState(0, 64, 2026, 6, 15, 2, 30, false);
  Device->SetMaxInSize(248);
  Open();
  auto op = Request(At(0, 0), 0, 0);
  ASSERT_TRUE(Until([&] { return op->Ready(); }, 30000));
  EXPECT_FALSE(op->Success());
  EXPECT_TRUE(Log.WaitFor("пройден весь массив без результата"));
  // One trip round the ring: 65520 bytes in reads of 248.
  EXPECT_LE(Sent(0x06), 65520 / 248 + 2);
}

TEST_F(SetProfileTest, ZeroIntegrationTimeOrUnknownConstantFail) {
  Ring(0, 0, 12);
  Meter->SetIntegration(0, 0);
  Open();
  auto zero = Request(At(6, 0), 0, 5);
  ASSERT_TRUE(Until([&] { return zero->Ready(); }, 3000));
  EXPECT_FALSE(zero->Success());
  EXPECT_TRUE(Log.WaitFor("период интегрирования или постоянная счетчика равны 0"));

  Meter->SetIntegration(0, 30);
  // Code 0x0F is the constant code that decoded to Null in the codec table.
  Meter->SetConstantCode(0x0F);  // no such meter constant: A stays Null after a good answer
  auto unknown = Request(At(6, 0), 0, 5);
  ASSERT_TRUE(Until([&] { return unknown->Ready(); }, 3000));
  EXPECT_FALSE(unknown->Success());
}

TEST_F(SetProfileTest, AnInvalidSliceTimeMidPassEndsTheRequestAndPollingGoesOn) {
  Ring(0, 0, 12);
  TMercuryTag* voltage = AddTag(kVoltage);
  // A client reads the slice time too: its block stays in the round during a pass.
  AddTag(std::string(SET_GROUP_PARAMS) + "." + SET_ROW_SLICE[0], varDate, 100);
  // With 16 bytes an exchange, a pass takes many reads, so the state can change mid-pass.
  Device->SetMaxInSize(16);  // two records an exchange: the pass takes many
  Device->Start(false);
  ASSERT_TRUE(Good(voltage));
  auto op = Request(At(0, 0), At(11, 30), 0);
  ASSERT_TRUE(Until([&] { return Sent(0x06) >= 2; }, 3000));
  // Month 13 makes the slice time invalid after the pass has begun.
  Meter->SetArrayState(0, uint16_t(11 * sim::TSetMeter::HourBlock(30) + 16), 2026, 13, 15, 11, 30, false);
  ASSERT_TRUE(Until([&] { return op->Ready(); }, 3000));
  EXPECT_FALSE(op->Success());
  EXPECT_TRUE(Log.WaitFor("Не удалось прочитать параметры профиля мощности"));
  for (int i = 0; i < 200; ++i) {
    Step();
    // The failed request must not push the polled values into a configuration error.
    ASSERT_NE(voltage->GetQuality(), QualityConfigError);
  }
  EXPECT_EQ(voltage->GetQuality(), QualityGood);
  Ring(0, 0, 12);
  auto next = Request(At(6, 0), 0, 5);
  ASSERT_TRUE(Until([&] { return next->Ready(); }, 5000));
  EXPECT_TRUE(next->Success());
  EXPECT_EQ(Set(next, "P+").ValuesCount(), 5);
}

TEST_F(SetProfileTest, CancelledRequestIsDroppedAndALostLineFailsAll) {
  Ring(0, 0, 12);
  Open();
  auto cancelled = Request(At(0, 0), 0, 20);
  // Cancelled before any exchange, it must finish within 500 steps with no values.
  cancelled->Cancel();
  ASSERT_TRUE(Until([&] { return cancelled->Ready(); }, 500));
  EXPECT_EQ(Set(cancelled, "P+").ValuesCount(), 0);

  auto first = Request(At(0, 0), 0, 20);
  auto second = Request(At(2, 0), 0, 20);
  ASSERT_TRUE(Until([&] { return Sent(0x06) >= 1; }, 3000));
  // Losing the line must fail every pending request within 50 steps, empty the operation list and
  // mark the tags as not connected.
  Channel->State = csDisconnected;
  ASSERT_TRUE(Until([&] { return first->Ready() && second->Ready(); }, 50));
  EXPECT_FALSE(first->Success());
  EXPECT_FALSE(second->Success());
  EXPECT_EQ(Device->HistOperations().Count(), 0);
  EXPECT_EQ(Device->Tags().GetItem(0)->GetQuality(), QualityNotConnected);
}

}  // namespace
}  // namespace zorvu
