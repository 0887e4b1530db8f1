// The Mercury 200-series driver through its poll step, against the kit's meter simulator
// answering in-process: binding by access, values and qualities, writes that keep the meter's
// other values (zeros when none is stored), retries and counters, broken answers, the
// Enable switch, settings, and the power profile served through history requests.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "Mercury200Sim.h"
#include "drivers/meters/mercury200/Mercury200Device.h"
#include "foundation/Runtime.h"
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
using Meter = sim::TMercury200Meter;

// Drives the Mercury 203 driver by hand against an in-process meter simulator at address 7, with a
// manual clock and a fake channel. SetUp builds a device with one group, a 500 ms try delay and
// one repeat. AddTag binds catalogue rows to tags in that group before Start. Step runs one poll
// cycle: system tags, the device queue, one answered request, then 20 clock units. Until repeats
// Step until a condition holds. Requests records every frame taken off the line, while the
// simulator keeps the writes it accepted; the Silent and Spoil fields change the replies.
constexpr const char* kHour = "Календарь.Часы";
constexpr const char* kMinute = "Календарь.Минуты";
constexpr const char* kPower = "Общие параметры.Текущая мощность";
constexpr const char* kMarchFridayTariff2 = "Тарифные зоны на март месяц.Номер тарифа пятница-2";

// Turns a string into its bytes so the simulator's write data, kept as strings, can be compared
// with byte lists.
Bytes Of(const std::string& AText) { return Bytes(AText.begin(), AText.end()); }

class Mercury200DeviceTest : public ::testing::Test {
 protected:
  // The manual clock is installed before the device is made, and the device ID 7 matches the
  // simulator built with 7, so each request carries 00 00 00 07 as its address. A try count of 1
  // gives a request plus one repeat.
  void SetUp() override {
    Clock = InstallManualClock(100000);
    Channel = std::make_unique<TFakeChannel>("line", true);
    Config.Channels = {Channel.get()};
    Device = MakeDevice<TMercury203>();
    Device->SetName("M");
    Device->SetID(7);
    Device->SetChannel(0, Channel.get());
    Device->SetTryDelay(500);
    Device->SetTryCount(1);
    auto group = std::make_unique<TGroup>(true);
    group->SetName("G");
    Group = group.get();
    Device->Groups().Add(std::move(group));
  }

  // A name missing from the catalogue fails the test through EXPECT_NE, but the tag is still
  // added, unbound. Names run T0, T1 and so on from the current tag count, so they stay distinct.
  // Both periods get APeriod.
  TMerc200Tag* AddTag(const std::string& AIntName, TTagAccessType AAccess = atRead, uint32_t APeriod = 1000) {
    const TMerc200Param* row = Device->FindParam(AIntName);
    EXPECT_NE(row, nullptr) << AIntName;
    auto tag = std::make_unique<TMerc200Tag>();
    if (row) tag->BindParam(*row, true);
    tag->SetName("T" + std::to_string(Device->Tags().Count()));
    tag->SetAccessType(AAccess);
    tag->SetGroup(Group);
    tag->SetPeriod(0, APeriod);
    tag->SetPeriod(1, APeriod);
    TMerc200Tag* raw = tag.get();
    Device->AddTag(std::move(tag));
    return raw;
  }
  // Searches the system tags by exact name and returns nullptr when none matches. Counter
  // dereferences the result unchecked, so it may only be given names that exist.
  TSystemTag* System(const std::string& AName) const {
    for (int i = 0; i < Device->SystemTags().Count(); ++i)
      if (Device->SystemTags().GetItem(i)->Name() == AName) return static_cast<TSystemTag*>(Device->SystemTags().GetItem(i));
    return nullptr;
  }
  uint32_t Counter(const std::string& AName) const { return static_cast<uint32_t>(System(AName)->GetValue().AsInt64()); }

  // The meter answers what was queued (nothing while Silent); every request is kept.
  void Serve() {
    // The write queue is looked at before the read queue, and the return below means one call
    // answers at most one task, so a queued write is served ahead of any read.
    for (TTasksQueue* queue : {&Channel->WriteQueue(), &Channel->ReadQueue()}) {
      TChannelTask* task = nullptr;
      {
        // The lock covers only taking the head task; Complete is called after the guard is
        // released.
        auto guard = queue->Lock();
        task = queue->PickHead();
      }
      if (!task) continue;
      const Bytes request = task->SendBuff();
      Requests.push_back(request);
      // While Silent, the task is completed with an empty reply. SilenceFailsTheBlockAfterTheTries
      // shows this ends in a comm failure without a broken-answer log line.
      std::string reply = Silent ? std::string() : Sim->Answer(std::string(request.begin(), request.end()));
      // Spoil runs after the Silent choice, so it sees an empty string when the meter is silent.
      if (Spoil) reply = Spoil(reply);
      queue->Complete(task, reinterpret_cast<const uint8_t*>(reply.data()), static_cast<uint32_t>(reply.size()));
      return;
    }
  }
  // System tags are handled first so a changed Enable takes effect before the queue is worked.
  // Each step moves the clock 20 units, so 2000 steps span 40000.
  void Step() {
    Device->ProcessSystemTags();
    Device->ProcessQueue();
    Serve();
    Clock->Advance(20);
  }
  template <class P>
  bool Until(P APred, int ASteps = 2000) {
    for (int i = 0; i < ASteps; ++i) {
      if (APred()) return true;
      Step();
    }
    return APred();
  }
  // Steps until the predicate holds while the request just queued is still unanswered.
  template <class P>
  bool UntilPending(P APred, int ASteps = 2000) {
    for (int i = 0; i < ASteps; ++i) {
      Device->ProcessSystemTags();
      Device->ProcessQueue();
      if (Channel->Queued() > 0 && APred()) return true;
      Serve();
      Clock->Advance(20);
    }
    return false;
  }
  bool Good(TTag* ATag) { return Until([&] { return ATag->GetQuality() == QualityGood; }); }
  // Requests of that command (and sub-command or first data byte).
  int Sent(uint8_t ACmd, int AData = -1) const {
    int count = 0;
    for (const Bytes& r : Requests)
      if (r.size() > 5 && r[4] == ACmd && (AData < 0 || (r.size() > 7 && r[5] == AData))) ++count;
    return count;
  }
  // Tags are numbered in the order given, and GetWriteTask(i) later reads the result by that
  // number. The task is queued under a write lock.
  TDeviceWriteTaskPtr Write(std::vector<std::pair<TTag*, Value>> AValues) {
    auto task = Device->CreateWriteTask();
    uint32_t n = 0;
    for (auto& item : AValues) {
      item.first->SetWriteValue(item.second);
      task->AddTag(item.first, n++);
    }
    TWriteLockGuard lock;
    Device->AddWriteTask(task);
    return task;
  }
  // Only writes the simulator accepted appear here; a silent meter records none.
  std::vector<Meter::TWrite> Written(uint8_t ACmd) const {
    std::vector<Meter::TWrite> list;
    for (const Meter::TWrite& w : Sim->Writes())
      if (w.Cmd == ACmd) list.push_back(w);
    return list;
  }

  TRuntimeScope Scope;
  test::TLogCapture Log;
  std::shared_ptr<TManualClock> Clock;
  TFakeConfiguration Config;
  std::unique_ptr<TFakeChannel> Channel;
  std::unique_ptr<TMercury203> Device;
  TGroup* Group = nullptr;
  std::shared_ptr<Meter> Sim = std::make_shared<Meter>(7);
  // Every frame taken off the line, whether it was answered or not.
  std::vector<Bytes> Requests;
  bool Silent = false;
  std::function<std::string(std::string)> Spoil;
};

TEST_F(Mercury200DeviceTest, ReadsValuesWithGoodQuality) {
  TMerc200Tag* tariff2 = AddTag("Тарифные аккумуляторы.Энергия тарифа 2");
  TMerc200Tag* tariff4 = AddTag("Тарифные аккумуляторы.Энергия тарифа 4");
  TMerc200Tag* when = AddTag("Календарь.Дата и время");
  TMerc200Tag* weekday = AddTag("Календарь.День недели");
  TMerc200Tag* power = AddTag(kPower);
  TMerc200Tag* version = AddTag("Общие параметры.Номер версии");
  TMerc200Tag* zone = AddTag("Тарифные зоны на март месяц.Час смены тарифа зоны пятница-2");
  TMerc200Tag* holiday = AddTag("Вторая половина таблицы празничных дней.Дата дня №1");
  TMerc200Tag* relay = AddTag("Общие параметры.Включение реле");
  Device->Start(false);
  for (TTag* tag : {tariff2, when, weekday, power, version, zone, relay})
    ASSERT_TRUE(Good(tag)) << tag->Name() << " quality " << tag->GetQuality();
  // 990 is the value the simulator holds for tariff 2.
  EXPECT_EQ(tariff2->GetValue().AsInt64(), 990);
  // No value: Null with quality 64 under a good answer.
  ASSERT_TRUE(Until([&] { return tariff4->GetQuality() == QualityUncertain; }));
  EXPECT_TRUE(tariff4->GetRawValue().IsNull());
  EXPECT_DOUBLE_EQ(when->GetValue().AsDateTime(), EncodeDateTime(2024, 3, 5, 14, 35, 20, 0));
  EXPECT_EQ(weekday->GetValue().AsInt64(), 2);
  EXPECT_DOUBLE_EQ(power->GetValue().AsDouble(), 1.5);
  EXPECT_EQ(version->GetValue().AsString(), "6.1");
  EXPECT_EQ(zone->GetValue().AsInt64(), 10);
  EXPECT_TRUE(relay->GetValue().AsBoolean());
  ASSERT_TRUE(Until([&] { return holiday->GetQuality() == QualityUncertain; }));
  EXPECT_TRUE(holiday->GetRawValue().IsNull());
  // Good answers leave the Connected system tag true.
  EXPECT_TRUE(TDevice::TagBool(System("Connected")));
  // The address of every request, most significant byte first; the zone block's sub-command
  // is month × 16 + day type.
  ASSERT_FALSE(Requests.empty());
  for (const Bytes& r : Requests) EXPECT_EQ(Bytes(r.begin(), r.begin() + 4), Bytes({0, 0, 0, 7}));
  // 0x35 is 3 × 16 + 5: March with day type 5, the zone row bound above.
  EXPECT_GE(Sent(0x31, 0x35), 1);
  // One calendar request serves both calendar tags.
  EXPECT_EQ(Device->Blocks().Count(), 8);  // seven read blocks and the profile block
}

TEST_F(Mercury200DeviceTest, TagsJoinBlocksByTheirAccess) {
  struct TCase {
    const char* Row;
    TTagAccessType Access;
    bool Read, Write;
  };
  // Each case lists whether the row and access should produce a read block and a write block.
  const TCase cases[] = {
      {kHour, atFull, true, true},
      {kMinute, atRead, true, false},
      {kHour, atWrite, false, true},
      {kPower, atFull, true, false},  // a read-only row: only its read block
      {"Общие параметры.Сброс защёлки", atFull, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Row) + " access " + std::to_string(c.Access));
    // The device is stopped before its tags are cleared and started again afterwards, so each case
    // rebuilds its blocks from a single tag.
    Device->Stop();
    Device->Tags().Clear();
    AddTag(c.Row, c.Access);
    Device->Start(false);
    EXPECT_EQ(Device->Blocks().Count(), c.Read ? 2 : 1);  // the profile block is always there
    EXPECT_EQ(Device->WriteBlocks().Count(), c.Write ? 1 : 0);
  }
  // Hour and minute share the calendar's read block and its write block.
  Device->Stop();
  Device->Tags().Clear();
  AddTag(kHour, atFull);
  AddTag(kMinute, atFull);
  Device->Start(false);
  ASSERT_EQ(Device->Blocks().Count(), 2);
  // The shared read block uses command 0x21 and the shared write block uses 0x02.
  EXPECT_EQ(static_cast<TMerc200Block*>(Device->Blocks().GetItem(0))->Cmd(), 0x21);
  ASSERT_EQ(Device->WriteBlocks().Count(), 1);
  EXPECT_EQ(static_cast<TMerc200Block*>(Device->WriteBlocks().GetItem(0))->Cmd(), 0x02);
  ASSERT_TRUE(Good(Device->Tags().GetItem(0)));
  // The count is taken the moment tag 0 turns good, so one calendar request was enough for both
  // tags.
  EXPECT_EQ(Sent(0x21), 1);
}

TEST_F(Mercury200DeviceTest, WritingTheHourKeepsTheRestAndRecomputesTheWeekday) {
  TMerc200Tag* hour = AddTag(kHour, atFull);
  Device->Start(false);
  ASSERT_TRUE(Good(hour));
  auto task = Write({{hour, Value(uint8_t{7})}});
  ASSERT_TRUE(Until([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  ASSERT_EQ(Written(0x02).size(), 1u);
  // The written frame is the calendar as read, with only its second byte set to 07.
  EXPECT_EQ(Of(Written(0x02)[0].Data), Bytes({0x02, 0x07, 0x35, 0x20, 0x05, 0x03, 0x24}));
  // The calendar is read again and shows the written hour.
  ASSERT_TRUE(Until([&] { return hour->GetValue().AsInt64() == 7; }));
  // The write block is disabled again once its write is done.
  EXPECT_FALSE(Device->WriteBlocks().GetItem(0)->GetEnable());
}

TEST_F(Mercury200DeviceTest, AWriteOnlyTagOfASharedRowWritesOnZeros) {
  TMerc200Tag* tariff = AddTag(kMarchFridayTariff2, atWrite);
  TMerc200Tag* zone1 = AddTag("Тарифные зоны на март месяц.Номер тарифа пятница-1", atWrite);
  Device->Start(false);
  // Nothing polls the zones, and no write reads them first: each starts from zeros.
  auto task = Write({{tariff, Value(uint8_t{3})}});
  ASSERT_TRUE(Until([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  auto clear = Write({{zone1, Value(uint8_t{0})}});
  ASSERT_TRUE(Until([&] { return clear->Ready(); }));
  EXPECT_EQ(clear->GetWriteTask(0).Error, S_OK);
  // No 0x31 zone read was sent before either write.
  EXPECT_EQ(Sent(0x31), 0);
  ASSERT_EQ(Written(0x11).size(), 2u);
  // Zone 2 tariff 3 at hour 00; then zone 1 cleared (tariff 0), zone 2 back to zeros.
  std::string first(33, '\0'), second(33, '\0');
  first[2] = '\x80';
  second[0] = second[1] = '\xFF';
  // The last byte of both frames is 0x35, the same value used as the sub-command of the March zone
  // read.
  first[32] = second[32] = '\x35';
  EXPECT_EQ(Written(0x11)[0].Data, first);
  EXPECT_EQ(Written(0x11)[1].Data, second);
}

// With the try count of 1, the write is sent twice and then fails; the simulator records nothing.
TEST_F(Mercury200DeviceTest, AWriteToASilentMeterFailsAfterItsRepeat) {
  TMerc200Tag* tariff = AddTag(kMarchFridayTariff2, atWrite);
  Device->Start(false);
  Silent = true;
  auto task = Write({{tariff, Value(uint8_t{3})}});
  ASSERT_TRUE(Until([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL);
  EXPECT_EQ(Sent(0x11), 2);  // the write and its one repeat
  EXPECT_EQ(Sent(0x31), 0);
  EXPECT_TRUE(Sim->Writes().empty());
}

TEST_F(Mercury200DeviceTest, WritesOfDifferentBlocksGoOutOneByOne) {
  TMerc200Tag* hour = AddTag(kHour, atFull);
  TMerc200Tag* limit = AddTag("Общие параметры.Лимит мощности", atFull);
  Device->Start(false);
  ASSERT_TRUE(Good(hour) && Good(limit));
  auto task = Write({{hour, Value(uint8_t{9})}, {limit, Value(2.5)}});
  ASSERT_TRUE(Until([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  EXPECT_EQ(task->GetWriteTask(1).Error, S_OK);
  // The hour's block goes first and the limit's block goes out only after it, in the order the
  // tags were added to the task.
  ASSERT_EQ(Sim->Writes().size(), 2u);
  EXPECT_EQ(Sim->Writes()[0].Cmd, 0x02);
  EXPECT_EQ(Sim->Writes()[1].Cmd, 0x03);
  EXPECT_EQ(Of(Sim->Writes()[1].Data), Bytes({0x02, 0x50}));
}

TEST_F(Mercury200DeviceTest, LatchResetAndUnbuildableWrites) {
  TMerc200Tag* latch = AddTag("Общие параметры.Сброс защёлки", atWrite);
  TMerc200Tag* day = AddTag("Календарь.День", atFull);
  Device->Start(false);
  ASSERT_TRUE(Good(day));
  // False sends nothing and fails; true sends 04 00 and its write value goes back to false.
  auto no = Write({{latch, Value(false)}});
  ASSERT_TRUE(Until([&] { return no->Ready(); }));
  EXPECT_EQ(no->GetWriteTask(0).Error, E_FAIL);
  EXPECT_TRUE(Written(0x0C).empty());
  auto yes = Write({{latch, Value(true)}});
  ASSERT_TRUE(Until([&] { return yes->Ready(); }));
  EXPECT_EQ(yes->GetWriteTask(0).Error, S_OK);
  ASSERT_EQ(Written(0x0C).size(), 1u);
  EXPECT_EQ(Of(Written(0x0C)[0].Data), Bytes({0x04, 0x00}));
  EXPECT_FALSE(latch->GetWriteValue().AsBoolean());
  // 31 March exists, 31 February does not: nothing goes out, the writer hears E_FAIL.
  Sim->SetData(0x21, 0, std::string("\x02\x14\x35\x20\x05\x02\x24", 7));
  ASSERT_TRUE(Until([&] { return day->GetValue().AsInt64() == 5 && Sent(0x21) >= 2; }));
  auto impossible = Write({{day, Value(uint8_t{31})}});
  ASSERT_TRUE(Until([&] { return impossible->Ready(); }));
  EXPECT_EQ(impossible->GetWriteTask(0).Error, E_FAIL);
  // No 0x02 calendar write reached the simulator.
  EXPECT_TRUE(Written(0x02).empty());
}

TEST_F(Mercury200DeviceTest, SilenceFailsTheBlockAfterTheTries) {
  // Three tries give the request plus three repeats once the meter falls silent.
  Device->SetTryCount(3);
  TMerc200Tag* power = AddTag(kPower);
  Device->Start(false);
  ASSERT_TRUE(Good(power));
  // Only requests made after the silence starts are counted.
  const size_t before = Requests.size();
  Silent = true;
  ASSERT_TRUE(Until([&] { return power->GetQuality() == QualityCommFailure; }));
  EXPECT_EQ(Requests.size() - before, 4u);  // the request and three repeats
  EXPECT_FALSE(TDevice::TagBool(System("Connected")));
  EXPECT_EQ(Log.Count("Канал:"), 0);  // silence is not logged as a broken answer
  Silent = false;
  // When answers return, the tag turns good again and Connected comes back.
  ASSERT_TRUE(Good(power));
  EXPECT_TRUE(TDevice::TagBool(System("Connected")));
}

TEST_F(Mercury200DeviceTest, AnswersAreCheckedInOrder) {
  struct TCase {
    const char* Name;
    std::function<std::string(std::string)> Spoil;
    uint16_t Quality;
    const char* Line;  // nullptr: accepted
  };
  // Builds a well-formed simulator frame for any address, command and data, so each case can break
  // a single check.
  auto frame = [](uint32_t AAddress, uint8_t ACmd, std::string AData) { return Meter::Frame(AAddress, ACmd, AData); };
  const TCase cases[] = {
      {"wake-up bytes", [](std::string A) { return std::string(5, '\xFF') + A; }, QualityGood, nullptr},
      {"trailing zeros", [](std::string A) { return A + std::string(3, '\0'); }, QualityGood, nullptr},
      {"one 0xFF first", [](std::string A) { return "\xFF" + A; }, QualityCommFailure, "Несовпадение контрольной суммы!"},
      {"three bytes", [](std::string A) { return A.substr(0, 3); }, QualityCommFailure, "Несовпадение контрольной суммы!"},
      {"another address", [&](std::string) { return frame(2, 0x26, std::string("\x01\x50", 2)); }, QualityCommFailure,
       "Пришел ответ от устройства с другим номером!"},
      {"wrong echo", [&](std::string) { return frame(7, 0x27, std::string("\x01\x50", 2)); }, QualityCommFailure,
       "Несовпадение команды в ответе с клмандой в запросе!"},
      {"wrong length", [&](std::string) { return frame(7, 0x26, std::string("\x01\x50\x00", 3)); }, QualityDeviceFailure,
       nullptr},
  };
  TMerc200Tag* power = AddTag(kPower);
  Device->Start(false);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from an unspoiled, freshly good value, so the counters and log count taken
    // below belong to that case alone.
    Spoil = nullptr;
    power->InitValues(Value::Null());
    ASSERT_TRUE(Until([&] { return power->GetQuality() == QualityGood && !power->GetRawValue().IsNull(); }));
    const uint32_t good = Counter("GoodPackets"), bad = Counter("BadPackets");
    // Log lines already present for this message are counted, so WaitFor below waits for a new
    // one.
    const int lines = c.Line ? Log.Count(c.Line) : 0;
    Spoil = c.Spoil;
    if (c.Quality == QualityGood) {
      const size_t sent = Requests.size();
      // Two more requests go out under the spoiled reply. Quality stays good and only GoodPackets
      // grows.
      ASSERT_TRUE(Until([&] { return Requests.size() >= sent + 2; }));
      EXPECT_EQ(power->GetQuality(), QualityGood);
      EXPECT_GT(Counter("GoodPackets"), good);
      EXPECT_EQ(Counter("BadPackets"), bad);
      continue;
    }
    ASSERT_TRUE(Until([&] { return power->GetQuality() == c.Quality; })) << power->GetQuality();
    // A broken frame is counted bad and said in the log with the line's name; a frame that
    // passed its checks is a good packet even when its length is wrong.
    const bool passed = c.Quality == QualityDeviceFailure;
    // Each count moves by 2 because the try count of 1 sends a request and one repeat, and both
    // get the spoiled reply.
    EXPECT_EQ(Counter("GoodPackets"), passed ? good + 2 : good);
    EXPECT_EQ(Counter("BadPackets"), passed ? bad : bad + 2);
    if (c.Line) {
      // The log line names the channel and the device, then the message.
      EXPECT_TRUE(Log.WaitFor(std::string("Канал: line; Устройство: M, ") + c.Line, lines + 1));
    }
  }
}

TEST_F(Mercury200DeviceTest, EnableOffAnswersAPendingWriteAndMarksTheTags) {
  TMerc200Tag* hour = AddTag(kHour, atFull);
  Device->Start(false);
  ASSERT_TRUE(Good(hour));
  auto task = Write({{hour, Value(uint8_t{8})}});
  // The write goes out; the device is switched off before its answer.
  ASSERT_TRUE(UntilPending([&] { return Channel->WriteQueue().Count() > 0; }));
  // Enable is switched off and handled before the answer is served.
  System("Enable")->SetWriteValue(Value(false));
  Device->ProcessSystemTags();
  const uint32_t received = Counter("ReceivedPackets"), good = Counter("GoodPackets");
  // The simulator's answer to the write is now completed on the channel, after the device was
  // switched off.
  Serve();
  for (int i = 0; i < 5; ++i) Step();
  // The late answer is dropped without counting.
  EXPECT_EQ(Counter("ReceivedPackets"), received);
  EXPECT_EQ(Counter("GoodPackets"), good);
  EXPECT_TRUE(task->Ready());
  EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL);
  EXPECT_FALSE(Device->WriteBlocks().GetItem(0)->GetEnable());
  // Switching off leaves the tags uncertain and Connected false.
  EXPECT_EQ(hour->GetQuality(), QualityUncertain);
  EXPECT_FALSE(TDevice::TagBool(System("Connected")));
  const size_t sent = Requests.size();
  // While disabled, 100 steps send nothing.
  for (int i = 0; i < 100; ++i) Step();
  EXPECT_EQ(Requests.size(), sent);
  // Back on: polled again.
  System("Enable")->SetWriteValue(Value(true));
  EXPECT_TRUE(Good(hour));
}

TEST_F(Mercury200DeviceTest, SettingsDefaultsAndRoundTrip) {
  // A fresh TMercury200 shows the defaults that SetUp overrides: a 30000 try delay and three
  // tries.
  auto fresh = MakeDevice<TMercury200>();
  EXPECT_EQ(fresh->TryDelay(), 30000u);
  EXPECT_EQ(fresh->TryCount(), 3u);
  EXPECT_EQ(fresh->ID(), 0u);  // a new meter is at address 0
  AddTag(kHour, atFull);
  TXmlConfig xml;
  // Saves the fixture device, including its one tag; the saved element is the document's root
  // element.
  Device->SaveSettings(*xml.GetRoot());
  pugi::xml_node node = xml.Document().document_element();
  EXPECT_EQ(std::string(node.attribute("id").as_string()), "7");
  auto copy = MakeDevice<TMercury203>();
  // Loading restores the ID, the try delay and the tag bound to the same row.
  copy->LoadSettings(node);
  EXPECT_EQ(copy->ID(), 7u);
  EXPECT_EQ(copy->TryDelay(), 500u);
  ASSERT_EQ(copy->Tags().Count(), 1);
  EXPECT_EQ(static_cast<TMerc200Tag*>(copy->Tags().GetItem(0))->IntName(), kHour);
  // Without "trydelay" an element loads 1000.
  node.remove_attribute("trydelay");
  auto older = MakeDevice<TMercury203>();
  older->LoadSettings(node);
  EXPECT_EQ(older->TryDelay(), 1000u);
}

TEST_F(Mercury200DeviceTest, CataloguesAndTheProfileTagPerKind) {
  struct TCase {
    std::unique_ptr<TMercury20x> Device;
    const char* Type;
    bool Maximums, Reactive;
  };
  TCase cases[] = {{MakeDevice<TMercury200>(), "Меркурий 200", false, false},
                   {MakeDevice<TMercury203>(), "Меркурий 203", true, false},
                   {MakeDevice<TMercury206>(), "Меркурий 206", true, true}};
  for (TCase& c : cases) {
    SCOPED_TRACE(c.Type);
    EXPECT_EQ(c.Device->GetDeviceTypeString(), c.Type);
    EXPECT_NE(c.Device->FindParam("Календарь.Часы"), nullptr);
    // Row lookup is case-sensitive: the lowercase name finds nothing.
    EXPECT_EQ(c.Device->FindParam("календарь.часы"), nullptr);
    // An unknown group gives an empty list, not an error.
    EXPECT_TRUE(c.Device->GetParamsList("Нет такой группы").empty());
    // Only the 203 and 206 catalogues have the maximums row, and only the 206 has the monthly
    // reactive slices.
    EXPECT_EQ(c.Device->FindParam("Максимумы.Ток сбр") != nullptr, c.Maximums);
    EXPECT_EQ(c.Device->FindParam("Срезы реактивных энергий по месяцам.Срез тарифа 1 на май") != nullptr, c.Reactive);
    // One archive tag, in its own group, again in a copy.
    const std::unique_ptr<TDevice> copy = c.Device->CloneSelf();
    // The original and its CloneSelf copy are checked alike.
    for (TDevice* device : {static_cast<TDevice*>(c.Device.get()), copy.get()}) {
      ASSERT_EQ(device->HistoryTags().Count(), 1);
      auto* p = dynamic_cast<TMerc200HistoryTag*>(device->HistoryTags().GetItem(0));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->Name(), "P");
      EXPECT_EQ(p->HistPeriod(), mpHalfHour);
      EXPECT_EQ(p->GetvType(), varDouble);
      ASSERT_NE(p->Group(), nullptr);
      EXPECT_EQ(p->Group()->Name(), "Профиль мощности");
    }
  }
}

// Every block is "Блок №N", numbered in the order the catalogue makes them, the profile block
// last, after all of the kind's catalogue blocks.
TEST_F(Mercury200DeviceTest, BlocksAreNumberedInTheOrderTheyAreMade) {
  struct TCase {
    std::unique_ptr<TMercury20x> Device;
    const char* Type;
    std::vector<std::string> Read, Write;
  };
  // The numbers differ by kind, so the profile block's number also differs by kind.
  TCase cases[] = {
      {MakeDevice<TMercury200>(), "Меркурий 200", {"Блок №28", "Блок №237"}, {"Блок №29"}},
      {MakeDevice<TMercury203>(), "Меркурий 203", {"Блок №45", "Блок №398"}, {"Блок №46"}},
      {MakeDevice<TMercury206>(), "Меркурий 206", {"Блок №59", "Блок №413"}, {"Блок №60"}},
  };
  auto names = [](const TBlocksList& AList) {
    std::vector<std::string> list;
    for (int i = 0; i < AList.Count(); ++i) list.push_back(AList.GetItem(i)->Name());
    return list;
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.Type);
    TMercury20x& device = *c.Device;
    // Each device gets its own group and hour tag, set up as AddTag does, because these devices
    // are not the fixture's.
    device.SetChannel(0, Channel.get());
    auto group = std::make_unique<TGroup>(true);
    group->SetName("G");
    auto tag = std::make_unique<TMerc200Tag>();
    tag->BindParam(*device.FindParam(kHour), true);
    tag->SetGroup(group.get());
    device.Groups().Add(std::move(group));
    device.AddTag(std::move(tag));
    device.Start(false);
    EXPECT_EQ(names(device.Blocks()), c.Read);
    EXPECT_EQ(names(device.WriteBlocks()), c.Write);
    // Stopped so the next case can use the shared channel.
    device.Stop();
  }
}

// ---------------------------------------------------------------- the power profile

class Mercury200ProfileTest : public Mercury200DeviceTest {
 protected:
  // Opens with one polled power tag and waits until it is good, so the device is connected before
  // any history is asked for.
  void Open() {
    AddTag(kPower);
    Device->Start(false);
    ASSERT_TRUE(Good(Device->Tags().GetItem(0)));
  }
  // The device's single history tag, the profile tag P.
  THistoryTag* P() const { return static_cast<THistoryTag*>(Device->HistoryTags().GetItem(0)); }
  // Asks for P alone between the two times, with bounds on and up to ACount values. The operation
  // is queued under a write lock.
  THistoryOperationPtr Request(TDateTime AStart, TDateTime AEnd, uint32_t ACount) {
    auto op = std::make_shared<THistoryOperation>();
    op->SetStartTime(AStart);
    op->SetEndTime(AEnd);
    op->SetCount(ACount);
    op->SetBound(true);
    op->AddValuesSet(0, P());
    TWriteLockGuard lock;
    Device->AddHistoryOperation(op);
    return op;
  }
  const THistoryValuesSet& Set(const THistoryOperationPtr& AOp) { return *AOp->GetValuesSetByTag(P()); }
  // The cursors of the profile requests sent: their first data byte.
  std::vector<int> Cursors() const {
    std::vector<int> list;
    for (const Bytes& r : Requests)
      if (r.size() == 11 && r[4] == 0x37) list.push_back(r[5]);
    return list;
  }
};

TEST_F(Mercury200ProfileTest, ReadsFourHourSlicesFromMidnightAndTrimsTheWindow) {
  // 5 March 2024, 10:00 to 12:00; 11:00 not recorded.
  for (int half = 0; half < 48; ++half)
    if (half != 22) Sim->SetProfile(2024, 3, 5, half, uint16_t(200 + half));
  Open();
  auto op = Request(EncodeDateTime(2024, 3, 5, 10, 0, 0, 0), EncodeDateTime(2024, 3, 5, 12, 0, 0, 0), 0);
  ASSERT_TRUE(Until([&] { return op->Ready(); }));
  ASSERT_TRUE(op->Success());
  // A two-hour window still produces four profile requests, with cursors 0x10 to 0x13.
  EXPECT_EQ(Cursors(), std::vector<int>({0x10, 0x11, 0x12, 0x13}));
  for (const Bytes& r : Requests)
    if (r[4] == 0x37) {
      // Bytes 6–8 of each profile request carry 05 03 24, the requested day, in the same order as
      // the calendar's day, month and year bytes.
      EXPECT_EQ(Bytes(r.begin() + 6, r.begin() + 9), Bytes({0x05, 0x03, 0x24}));
    }
  const THistoryValuesSet& set = Set(op);
  // Both ends are included: 10:00, 10:30, 11:00, 11:30 and 12:00.
  ASSERT_EQ(set.ValuesCount(), 5);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const THistoryValue& v = *set.GetValue(i);
    // i / 2 gives the hour offset and i % 2 gives the half, so i = 3 is 11:30.
    EXPECT_DOUBLE_EQ(v.TimeStamp, EncodeDateTime(2024, 3, 5, 10 + i / 2, i % 2 * 30, 0, 0));
    // i = 2 is the unrecorded half 22, which gives Null with uncertain quality.
    if (i == 2) {
      EXPECT_TRUE(v.Value.IsNull());
      EXPECT_EQ(v.Quality, QualityUncertain);
    } else {
      // Half hour 20 + i holds 220 + i raw, scaled by 0.2; for i = 0 that is 44.
      EXPECT_DOUBLE_EQ(v.Value.AsDouble(), (200 + 20 + i) * 0.2);
      EXPECT_EQ(v.Quality, QualityGood);
    }
  }
}

TEST_F(Mercury200ProfileTest, OrderFutureAndScale) {
  Sim->SetProfile(2024, 3, 5, 20, 250);
  Sim->SetProfile(2024, 3, 5, 21, 255);
  Open();
  // Start after end: descending.
  auto back = Request(EncodeDateTime(2024, 3, 5, 10, 30, 0, 0), EncodeDateTime(2024, 3, 5, 10, 0, 0, 0), 0);
  ASSERT_TRUE(Until([&] { return back->Ready(); }));
  ASSERT_EQ(Set(back).ValuesCount(), 2);
  EXPECT_DOUBLE_EQ(Set(back).GetValue(0)->Value.AsDouble(), 51.0);
  EXPECT_DOUBLE_EQ(Set(back).GetValue(1)->Value.AsDouble(), 50.0);
  // A start later than the current half hour: ready at once, nothing asked.
  const size_t asked = Cursors().size();
  // The end is 0 and the count is 4; only 20 steps are allowed, so it must finish almost at once.
  auto future = Request(EncodeDateTime(2099, 1, 1, 0, 0, 0, 0), 0, 4);
  ASSERT_TRUE(Until([&] { return future->Ready(); }, 20));
  EXPECT_EQ(Set(future).ValuesCount(), 0);
  EXPECT_EQ(Cursors().size(), asked);
}

TEST_F(Mercury200ProfileTest, ADeviceWithOnlyItsProfileServesIt) {
  // No polled tag is added, so the device holds only its profile block. 01:00 is half 2: 100 × 0.2
  // = 20.
  Sim->SetProfile(2024, 3, 5, 2, 100);
  Device->Start(false);
  auto op = Request(EncodeDateTime(2024, 3, 5, 1, 0, 0, 0), EncodeDateTime(2024, 3, 5, 1, 0, 0, 0), 0);
  ASSERT_TRUE(Until([&] { return op->Ready(); }));
  ASSERT_TRUE(op->Success());
  ASSERT_EQ(Set(op).ValuesCount(), 1);
  EXPECT_DOUBLE_EQ(Set(op).GetValue(0)->Value.AsDouble(), 20.0);
  // A silent meter fails the request after the tries.
  Silent = true;
  // Silent is already on, so every profile request of this operation goes unanswered.
  auto failed = Request(EncodeDateTime(2024, 3, 5, 1, 0, 0, 0), EncodeDateTime(2024, 3, 5, 2, 0, 0, 0), 0);
  ASSERT_TRUE(Until([&] { return failed->Ready(); }));
  EXPECT_FALSE(failed->Success());
}

TEST_F(Mercury200ProfileTest, CancelledRequestTakesNothingAndALostLineFailsAll) {
  Open();
  auto cancelled = Request(EncodeDateTime(2024, 3, 5, 0, 0, 0, 0), EncodeDateTime(2024, 3, 5, 23, 0, 0, 0), 0);
  // Cancelled while its slice is on the line: the late answer adds nothing.
  ASSERT_TRUE(UntilPending([&] { return Device->Task()->Data() == Device->ArchiveBlock(); }));
  // The cancel comes before Serve, so the answer arrives for an already cancelled operation.
  cancelled->Cancel();
  Serve();
  ASSERT_TRUE(Until([&] { return cancelled->Ready(); }, 50));
  EXPECT_EQ(Set(cancelled).ValuesCount(), 0);

  // Two operations are queued together, and the line is dropped once at least three profile
  // requests have gone out.
  auto first = Request(EncodeDateTime(2024, 3, 5, 0, 0, 0, 0), EncodeDateTime(2024, 3, 6, 0, 0, 0, 0), 0);
  auto second = Request(EncodeDateTime(2024, 3, 4, 0, 0, 0, 0), EncodeDateTime(2024, 3, 5, 0, 0, 0, 0), 0);
  ASSERT_TRUE(Until([&] { return Cursors().size() >= 3; }));
  Channel->State = csDisconnected;
  ASSERT_TRUE(Until([&] { return first->Ready() && second->Ready(); }, 50));
  EXPECT_FALSE(first->Success());
  EXPECT_FALSE(second->Success());
  // Both fail and none are left queued, and the polled tag shows not-connected quality.
  EXPECT_EQ(Device->HistOperations().Count(), 0);
  EXPECT_EQ(Device->Tags().GetItem(0)->GetQuality(), QualityNotConnected);
}

}  // namespace
}  // namespace zorvu
