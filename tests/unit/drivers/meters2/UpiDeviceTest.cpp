// The SEM-3 through its poll step against the concentrator simulator's answers on a scripted
// channel: the first cycle, the password rules, values and their qualities, replies the
// check refuses, the block planning, the settings with the "uspd" structure, the CSV sections.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "UpiSim.h"
#include "drivers/meters2/upi/UpiDevice.h"
#include "foundation/CodePages.h"
#include "foundation/TimeUtils.h"
#include "model/ConfigTree.h"
#include "model/TagsList.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;
using sim::TUpiConcentrator;

// One SEM-3 device on a fake channel with group G and password 12345, matching the simulator's,
// which demands access before it answers values.
class UpiFixture {
 public:
  UpiFixture() {
    Fixture.Clock->Advance(100000);
    Config.Channels = {&Main};
    Device = MakeDevice<TSem3Device>();
    Device->SetName("Sem");
    Device->SetPassword("12345");
    Device->SetChannel(0, &Main);
    auto group = Device->CreateGroup(nullptr);
    group->SetName("G");
    Group = group.get();
    Device->Groups().Add(std::move(group));
    // With access required, value requests are answered only after the password, so the first
    // cycle has to open access.
    Sim.SetAccessRequired(true);
  }
  // Adds a tag in group G; the device owns it, and the raw pointer is returned for the checks.
  TUPITag* AddTag(const std::string& AName, TUPITag::TValueType AKind, uint16_t AChannel, uint16_t ADevice = 1,
                  uint16_t ACommand = 0x40, uint8_t ATariff = 0, int AIndex = 0) {
    auto tag = std::make_unique<TUPITag>();
    tag->SetName(AName);
    tag->VauleType = AKind;
    tag->ChannelNumber = AChannel;
    tag->DeviceNumber = ADevice;
    tag->Command = ACommand;
    tag->Tariff = ATariff;
    tag->ParamIndex = AIndex;
    tag->SetGroup(Group);
    tag->SetPeriod(0, 1000);
    TUPITag* raw = tag.get();
    Device->AddTag(std::move(tag));
    return raw;
  }
  // One poll step: system tags first, then the queue, which sends the next request or takes an
  // answer.
  void Step() {
    Device->ProcessSystemTags();
    Device->ProcessQueue();
  }
  void Start() {
    Device->UpdateTagsNames();
    Device->Start(false);
    Step();
  }
  // The simulator answers what is in flight; the functions of the requests in order.
  std::vector<int> Run(int ACount, bool AAnswer = true) {
    std::vector<int> functions;
    // Stops early when nothing is queued, so the returned list can be shorter than ACount.
    for (int i = 0; i < ACount && Main.Queued() > 0; ++i) {
      const std::vector<uint8_t> sent = Device->Task()->SendBuff();
      Frames.push_back(sent);
      // The function is bytes 4 and 5 big-endian; -1 marks a frame too short to hold one.
      functions.push_back(sent.size() > 5 ? sent[4] << 8 | sent[5] : -1);
      // Without an answer an empty reply is served, as a silent device would give.
      std::string answer = AAnswer ? Sim.Answer(std::string(sent.begin(), sent.end())) : std::string();
      // Spoil lets a case rewrite the answer before the channel delivers it.
      if (Spoil) Spoil(answer);
      Main.Serve(std::vector<uint8_t>(answer.begin(), answer.end()));
      // Stepping after each answer lets the device take it and queue the next request.
      Step();
    }
    return functions;
  }
  TSystemTag* System(const std::string& AName) {
    for (int i = 0; i < Device->SystemTags().Count(); ++i)
      if (Device->SystemTags().GetItem(i)->Name() == AName) return static_cast<TSystemTag*>(Device->SystemTags().GetItem(i));
    return nullptr;
  }
  bool Logged(const std::string& AText) {
    const auto lines = Fixture.Log->Lines();
    // Substring match over every captured log line.
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(AText) != std::string::npos; });
  }

  test::TTagFixture Fixture;
  TFakeConfiguration Config;
  TFakeChannel Main{"main"};
  TUpiConcentrator Sim{1, "12345"};
  std::function<void(std::string&)> Spoil;
  // Every sent request in order, for comparing retries and building foreign answers.
  std::vector<std::vector<uint8_t>> Frames;
  std::unique_ptr<TSem3Device> Device;
  TGroup* Group = nullptr;
};

// Information, password, information, then values; current and counter values with 192.
TEST(UpiDevice, FirstCycleThenValues) {
  UpiFixture f;
  // A current tag on channel 4 of meter 2; a day counter (0x40) with tariff 1 and index 1; a
  // since-reset counter (0x85).
  TUPITag* power = f.AddTag("P", TUPITag::vtCurrent, 4, 2);
  TUPITag* day = f.AddTag("D", TUPITag::vtCounter, 2, 1, 0x40, 1, 1);
  TUPITag* reset = f.AddTag("R", TUPITag::vtCounter, 1, 1, 0x85);
  f.Start();
  // Before any reply the device stands at the information step.
  EXPECT_EQ(f.Device->Step(), TUPIDevice::stInfo);
  // Information, password (0xE0), then information again before any values.
  EXPECT_EQ(f.Run(3), (std::vector<int>{0xD0, 0xE0, 0xD0}));
  EXPECT_EQ(f.Device->Step(), TUPIDevice::stOther);
  // The cursor rests once at the end of the list.
  std::vector<int> rest = f.Run(4);
  for (int i = 0; i < 3 && rest.size() < 4; ++i) {
    f.Step();
    const std::vector<int> more = f.Run(4);
    rest.insert(rest.end(), more.begin(), more.end());
  }
  // Sorted, since the order of the value requests is not asserted.
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<int>{0x01, 0x40, 0x85, 0xF1}));
  EXPECT_FLOAT_EQ(power->GetValue().AsDouble(), TUpiConcentrator::CurrentValue(2, 4));
  EXPECT_EQ(power->GetQuality(), QualityGood);
  EXPECT_FLOAT_EQ(day->GetValue().AsDouble(), TUpiConcentrator::CounterValue(0x40, 1, 1, 2));
  EXPECT_FLOAT_EQ(reset->GetValue().AsDouble(), TUpiConcentrator::CounterValue(0x85, 0, 0, 1));
  EXPECT_EQ(reset->GetQuality(), QualityGood);
  // The record's own time (15.06.2024 12:30:00 local).
  EXPECT_EQ(reset->GetUpdateTime(), DateTimeToUnixMs(LocalToUtc(EncodeDateTime(2024, 6, 15, 12, 30, 0, 0))));
  // The system tags are filled from the information block.
  EXPECT_EQ(f.System("Длина ответа")->GetValue().AsInt64(), 256);
  EXPECT_EQ(f.System("Заводской номер")->GetValue().AsInt64(), 123456);
  EXPECT_EQ(f.System("Объект")->GetValue().AsString(), "Подстанция 1");
  EXPECT_EQ(f.System("Информация")->GetValue().AsString(), "СЭМ-3 сумматор");
  // The password went out once, hidden from the logs.
  EXPECT_EQ(f.Sim.PasswordSeen(), "12345");
  // The send masked bytes 6 to 13, the eight password bytes after the function, so the logs do not
  // show them.
  EXPECT_NE(std::find(f.Main.Masks.begin(), f.Main.Masks.end(), std::pair<uint32_t, uint32_t>{6, 8}),
            f.Main.Masks.end());
}

// What the password reply does: 6 opens the way to the information block; 0 keeps the device at
// the password; 7 fails the block, which sends a device not connected back to the information
// block and from there to the password. Either way the password waits its 30 s.
TEST(UpiDevice, PasswordReplies) {
  struct TCase {
    uint8_t Status;
    TUPIDevice::TCurrentStep Step;
    size_t PasswordSends;
  };
  // Status 6 goes on to information; 0 stays at the password; 7 fails the block and returns to
  // information.
  for (const TCase& c : {TCase{6, TUPIDevice::stInfo, 1}, TCase{0, TUPIDevice::stPsw, 1},
                         TCase{7, TUPIDevice::stInfo, 1}}) {
    SCOPED_TRACE(int(c.Status));
    UpiFixture f;
    f.AddTag("P", TUPITag::vtCurrent, 1);
    f.Sim.SetPasswordStatus(c.Status);
    f.Start();
    ASSERT_EQ(f.Run(2), (std::vector<int>{0xD0, 0xE0}));
    EXPECT_EQ(f.Device->Step(), c.Step);
    // 29 s later no second password has gone out for any status.
    f.Fixture.Clock->Advance(29000);
    f.Step();
    f.Run(3);
    const auto functions = f.Sim.Functions();
    EXPECT_EQ(static_cast<size_t>(std::count(functions.begin(), functions.end(), 0xE0)), c.PasswordSends);
    if (c.Status != 6) {
      // At 30 s the password goes again for statuses 0 and 7.
      f.Fixture.Clock->Advance(1000);
      f.Step();
      EXPECT_EQ(f.Run(1), (std::vector<int>{0xE0}));
    }
  }
}

// Status 4 to a value request sends the device back to the password.
TEST(UpiDevice, Status4AsksForThePasswordAgain) {
  UpiFixture f;
  TUPITag* power = f.AddTag("P", TUPITag::vtCurrent, 1);
  f.Start();
  f.Run(5);
  ASSERT_EQ(power->GetQuality(), QualityGood);
  // With access closed, the next value request is answered with status 4.
  f.Sim.CloseAccess();
  f.Fixture.Clock->Advance(30000);
  f.Step();
  f.Run(1);
  // Status 4 sets AskPassword, so the device goes back to the password step and logs the status
  // text.
  EXPECT_EQ(f.Device->Step(), TUPIDevice::stPsw);
  EXPECT_TRUE(f.Logged("Для выполнения функции необходимо открытие доступа к УСПД"));
  // The last password was more than 30 s ago: it goes at once.
  EXPECT_EQ(f.Run(2), (std::vector<int>{0xE0, 0xD0}));
  f.Fixture.Clock->Advance(1000);
  f.Step();
  f.Run(3);
  // After the new information block the value reads good again.
  EXPECT_EQ(power->GetQuality(), QualityGood);
}

// Short status-1 replies: good, what is missing is Null with 64; a clock that is no date.
TEST(UpiDevice, ShortRepliesAndAnImpossibleClock) {
  UpiFixture f;
  TUPITag* p1 = f.AddTag("P1", TUPITag::vtCurrent, 1);
  TUPITag* p2 = f.AddTag("P2", TUPITag::vtCurrent, 2);
  f.Start();
  f.Run(5);
  ASSERT_EQ(p2->GetQuality(), QualityGood);
  // ShortStatus1 answers with status 1 and data cut short.
  f.Sim.SetMode(TUpiConcentrator::TMode::ShortStatus1);
  f.Fixture.Clock->Advance(10000);
  f.Step();
  f.Run(2);
  EXPECT_EQ(p1->GetQuality(), QualityGood);
  // P2's value lies beyond the short data, so it turns Null with uncertain quality while P1 stays
  // good.
  EXPECT_TRUE(p2->GetRawValue().IsNull());
  EXPECT_EQ(p2->GetQuality(), QualityUncertain);
  EXPECT_EQ(f.System("Час")->GetQuality(), QualityGood);  // 3 of 6 clock bytes
  EXPECT_TRUE(f.System("День")->GetRawValue().IsNull());
  EXPECT_EQ(f.System("День")->GetQuality(), QualityUncertain);
  // The clock parts are published one by one, so hour 25 and the year read fine while the combined
  // time is Null.
  f.Sim.SetMode(TUpiConcentrator::TMode::ImpossibleClock);
  f.Fixture.Clock->Advance(10000);
  f.Step();
  f.Run(2);
  EXPECT_EQ(f.System("Час")->GetValue().AsInt64(), 25);
  EXPECT_EQ(f.System("Год")->GetValue().AsInt64(), 2024);
  EXPECT_TRUE(f.System("Время")->GetRawValue().IsNull());
  EXPECT_EQ(f.System("Время")->GetQuality(), QualityUncertain);
  EXPECT_EQ(f.System("Час")->GetQuality(), QualityGood);
}

// Replies the check refuses: a log line each and 24 on the tags after the tries; the line
// answering again brings the values back.
TEST(UpiDevice, RefusedReplies) {
  struct TCase {
    const char* Name;
    TUpiConcentrator::TMode Mode;
    bool Foreign;
    const char* Text;
  };
  for (const TCase& c : {TCase{"control code", TUpiConcentrator::TMode::ForeignCode, false,
                               "Несовпадение контрольного кода пакета!"},
                         TCase{"leader", TUpiConcentrator::TMode::Leader55, false, "Лидер байт \"55\" не равен C3"},
                         TCase{"address", TUpiConcentrator::TMode::Normal, true,
                               "Пришел ответ от устройства с другим номером!"}}) {
    SCOPED_TRACE(c.Name);
    UpiFixture f;
    TUPITag* power = f.AddTag("P", TUPITag::vtCurrent, 1);
    f.Start();
    f.Run(5);
    ASSERT_EQ(power->GetQuality(), QualityGood);
    f.Sim.SetMode(c.Mode);
    if (c.Foreign)
      f.Spoil = [&f](std::string& AAnswer) {
        if (!AAnswer.empty()) AAnswer = f.Sim.Foreign(std::string(f.Frames.back().begin(), f.Frames.back().end()));
      };
    f.Fixture.Clock->Advance(10000);
    f.Step();
    // Eight sends use up the tries, after which the tag goes to comm failure.
    f.Run(8);
    EXPECT_EQ(power->GetQuality(), QualityCommFailure);
    EXPECT_TRUE(f.Logged(c.Text));
    f.Sim.SetMode(TUpiConcentrator::TMode::Normal);
    f.Spoil = nullptr;
    // The link was lost: the password waits its 30 s from the last failure.
    f.Fixture.Clock->Advance(30000);
    // Information, password, information, then the values (the cursor rests once at the end).
    for (int pass = 0; pass < 4; ++pass) {
      f.Step();
      f.Run(8);
    }
    EXPECT_EQ(power->GetQuality(), QualityGood);
  }
}

// A retry carries the control code of the first try; the next poll a new one.
TEST(UpiDevice, RetrySendsTheSameControlCode) {
  UpiFixture f;
  f.AddTag("P", TUPITag::vtCurrent, 1);
  f.Start();
  // Two sends without an answer: the retry repeats the first frame exactly, control code included.
  f.Run(1, false);
  f.Run(1, false);
  ASSERT_EQ(f.Frames.size(), 2u);
  EXPECT_EQ(f.Frames[0], f.Frames[1]);
  f.Run(3);
  f.Fixture.Clock->Advance(10000);
  f.Step();
  f.Run(1);
  // Control code at bytes 6 and 7, low byte first; the new poll takes a new one.
  EXPECT_NE(f.Frames.back()[6] | f.Frames.back()[7] << 8, f.Frames[0][6] | f.Frames[0][7] << 8);
}

// ---------------------------------------------------------------- planning

std::vector<std::unique_ptr<TUPITag>> MakeTags(std::initializer_list<std::array<int, 5>> ARows) {
  // kind, channel, device, command, tariff
  std::vector<std::unique_ptr<TUPITag>> tags;
  // Row fields: kind (nonzero makes a counter), channel, device, command, tariff.
  for (const auto& r : ARows) {
    auto tag = std::make_unique<TUPITag>();
    tag->VauleType = r[0] ? TUPITag::vtCounter : TUPITag::vtCurrent;
    tag->ChannelNumber = static_cast<uint16_t>(r[1]);
    tag->DeviceNumber = static_cast<uint16_t>(r[2]);
    tag->Command = static_cast<uint16_t>(r[3]);
    tag->Tariff = static_cast<uint8_t>(r[4]);
    tags.push_back(std::move(tag));
  }
  return tags;
}
// Plain pointers for the planner; the vector keeps ownership.
std::vector<TUPITag*> Raw(const std::vector<std::unique_ptr<TUPITag>>& ATags) {
  std::vector<TUPITag*> out;
  for (const auto& t : ATags) out.push_back(t.get());
  return out;
}

// Room per block is L less the 16 framing bytes of a reply: at 256 that is 240, sixty 4-byte
// floats or 24 ten-byte since-reset records. At 19 only 3 bytes remain, too few for a float; at 25
// nine, too few for a record; at 26 exactly one.
TEST(UpiPlanner, BlockSizesByReplyLength) {
  struct TCase {
    int Kind, Command;
    size_t Tags;
    uint16_t L;
    size_t Blocks;
  };
  // L = 256: 60 parameters, 60 channels, 24 since-reset records per block.
  for (const TCase& c : {TCase{0, 0, 64, 256, 2}, TCase{0, 0, 60, 256, 1}, TCase{1, 0x40, 60, 256, 1},
                         TCase{1, 0x40, 61, 256, 2}, TCase{1, 0x85, 24, 256, 1}, TCase{1, 0x85, 25, 256, 2},
                         TCase{0, 0, 1, 19, 0}, TCase{1, 0x40, 1, 19, 0}, TCase{1, 0x85, 1, 25, 0},
                         TCase{1, 0x85, 1, 26, 1}}) {
    std::vector<std::unique_ptr<TUPITag>> tags;
    for (size_t i = 0; i < c.Tags; ++i) {
      // Each tag gets its own channel or parameter number, 1 to Tags.
      auto t = MakeTags({{c.Kind, static_cast<int>(i + 1), 1, c.Command, 0}});
      tags.push_back(std::move(t[0]));
    }
    // Command 0x85 selects since-reset records in PlanCounters.
    const TUpiPlan plan = c.Kind ? PlanCounters(Raw(tags), c.L, c.Command == 0x85) : PlanCurrentValues(Raw(tags), c.L);
    EXPECT_EQ(plan.Blocks.size(), c.Blocks) << c.Kind << " " << c.Command << " " << c.Tags << " " << c.L;
    // No room for a value: one log line.
    EXPECT_EQ(plan.Log.size(), c.Blocks == 0 ? 1u : 0u);
  }
}

TEST(UpiPlanner, Grouping) {
  // Two tags of one parameter: one bit, one parameter, one position.
  auto same = MakeTags({{0, 3, 1, 0, 0}, {0, 3, 1, 0, 0}, {0, 1, 1, 0, 0}, {0, 1, 2, 0, 0}});
  // Meter 1's parameters 1 and 3 give mask 0x5; meter 2 gets a block of its own.
  TUpiPlan current = PlanCurrentValues(Raw(same), 256);
  ASSERT_EQ(current.Blocks.size(), 2u);  // meters 1 and 2
  auto* b = static_cast<TCurrentValuesBlock*>(current.Blocks[0].get());
  EXPECT_EQ(b->Mask(), 0x5u);
  EXPECT_EQ(b->ParamsCount(), 2);
  // DataIndex is the tag's position among the block's requested parameters: parameter 3 is second,
  // so 1, shared by both of its tags.
  EXPECT_EQ(same[0]->DataIndex, 1);
  EXPECT_EQ(same[1]->DataIndex, 1);
  EXPECT_EQ(same[2]->DataIndex, 0);
  // Parameters 0 and 65 are refused with a line each and touch no mask.
  auto outside = MakeTags({{0, 0, 1, 0, 0}, {0, 65, 1, 0, 0}, {0, 64, 1, 0, 0}});
  TUpiPlan refused = PlanCurrentValues(Raw(outside), 256);
  EXPECT_EQ(refused.Log.size(), 2u);
  ASSERT_EQ(refused.Blocks.size(), 1u);
  // Parameter 64 is bit 63.
  EXPECT_EQ(static_cast<TCurrentValuesBlock*>(refused.Blocks[0].get())->Mask(), 0x8000000000000000ull);
  // Channels 5, 7 and 30 with N = 10 (L = 56): 5..7 and 30; tariffs never share.
  auto counters = MakeTags({{1, 30, 1, 0x40, 0}, {1, 7, 1, 0x40, 0}, {1, 5, 1, 0x40, 0}, {1, 6, 1, 0x40, 1}});
  // L = 56 leaves 40 bytes, ten 4-byte values, so 5..7 share one block while 30 lies beyond 5 +
  // 10; channel 6 on tariff 1 gets its own block.
  TUpiPlan plan = PlanCounters(Raw(counters), 56, false);
  ASSERT_EQ(plan.Blocks.size(), 3u);
  auto* first = static_cast<TCounterValuesBlock*>(plan.Blocks[0].get());
  EXPECT_EQ(first->Chan(), 5);
  EXPECT_EQ(first->ChanCount(), 3);
  EXPECT_EQ(first->FillData(), upi::CounterPayload(5, 3, 0, 0));
  // Channel 7's value is third in the 5..7 block.
  EXPECT_EQ(counters[1]->DataIndex, 2);
  auto* tariff = static_cast<TCounterValuesBlock*>(plan.Blocks[1].get());
  EXPECT_EQ(tariff->Chan(), 6);
  EXPECT_EQ(tariff->Tariff(), 1);
  EXPECT_EQ(static_cast<TCounterValuesBlock*>(plan.Blocks[2].get())->Chan(), 30);
}

// ---------------------------------------------------------------- settings, structure, CSV

std::unique_ptr<TUpiUspd> MakeUspd() {
  // Two counters, 1 and 2, each with one channel in a day group and an empty instant-values group.
  auto uspd = std::make_unique<TUpiUspd>();
  uspd->ObjectName = "ПС";
  uspd->Serial = 77;
  for (uint16_t n : {1, 2}) {
    auto counter = std::make_unique<TUpiCounterUnit>();
    counter->SetName("СЭТ");
    counter->Number = n;
    counter->Serial = 100u + n;
    counter->NetNum = 10;
    counter->ChannelsCount = 2;
    TUpiGroup* group = counter->AddGroup("Текущие сутки");
    auto channel = std::make_unique<TUpiChannel>(group);
    channel->SetName("Ввод.1 (сумма)");
    channel->Number = 3;
    channel->DeviceNumber = n;
    channel->Command = 0x40;
    channel->ParamIndex = 1;
    channel->Tariff = 2;
    group->AddChannel(std::move(channel));
    counter->AddGroup("Мгновенные значения");
    uspd->AddCounter(std::move(counter));
  }
  return uspd;
}

// The device's settings as a "device" element; the text of the document.
std::string Save(const TDevice& ADevice, std::shared_ptr<pugi::xml_document>& ADoc) {
  // A fresh document each call; the caller keeps it, since the node points into it.
  ADoc = std::make_shared<pugi::xml_document>();
  TXmlConfigNode root(ADoc, ADoc->append_child("device"));
  ADevice.SaveSettings(root);
  std::ostringstream out;
  ADoc->save(out);
  return out.str();
}

TEST(UpiDevice, SettingsAndStructureSurviveSaveAndLoad) {
  UpiFixture f;
  f.AddTag("T", TUPITag::vtCounter, 4, 2, 0x42, 1, 1);
  f.Device->SetID(9);
  f.Device->SetDateTimePeriod(5000);
  f.Device->SetUspd(MakeUspd());
  // Counter 1 is selected so the reload can show that selection is not saved.
  f.Device->Uspd()->Counters().at(1)->SetSelected(true);
  std::shared_ptr<pugi::xml_document> doc;
  const std::string text = Save(*f.Device, doc);
  EXPECT_EQ(text.find("12345"), std::string::npos);  // the password enciphered
  auto loaded = MakeDevice<TSem3Device>();
  loaded->LoadSettings(doc->child("device"));
  EXPECT_EQ(loaded->ID(), 9);
  EXPECT_EQ(loaded->Password(), "12345");
  EXPECT_EQ(loaded->DateTimePeriod(), 5000u);
  ASSERT_NE(loaded->Uspd(), nullptr);
  EXPECT_EQ(loaded->Uspd()->ObjectName, "ПС");
  EXPECT_EQ(loaded->Uspd()->Serial, 77u);
  ASSERT_EQ(loaded->Uspd()->Counters().size(), 2u);
  const TUpiCounterUnit& c = *loaded->Uspd()->Counters().at(2);
  EXPECT_EQ(c.Serial, 102u);
  EXPECT_EQ(c.NetNum, 10);
  EXPECT_FALSE(loaded->Uspd()->Counters().at(1)->Selected());
  ASSERT_EQ(c.Groups().size(), 2u);
  const TUpiChannel& ch = *c.Groups()[0]->Channels()[0];
  EXPECT_EQ(ch.Name(), "Ввод.1 (сумма)");
  // Parent links are rebuilt on load: channel to group and group to counter.
  EXPECT_EQ(ch.Parent(), c.Groups()[0].get());
  EXPECT_EQ(c.Groups()[0]->Parent(), &c);
  EXPECT_EQ(ch.Number, 3);
  EXPECT_EQ(ch.DeviceNumber, 2);
  EXPECT_EQ(ch.Command, 0x40);
  EXPECT_EQ(ch.ParamIndex, 1);
  EXPECT_EQ(ch.Tariff, 2);
  // The channel's command 0x40 makes it a counter channel, not current values.
  EXPECT_FALSE(ch.CurrentValues);
  ASSERT_EQ(loaded->Tags().Count(), 1);
  auto* tag = static_cast<TUPITag*>(loaded->Tags().GetItem(0));
  EXPECT_EQ(tag->Command, 0x42);
  EXPECT_EQ(tag->VauleType, TUPITag::vtCounter);
  EXPECT_EQ(tag->Tariff, 1);
  EXPECT_EQ(tag->ParamIndex, 1);
  EXPECT_EQ(tag->DeviceNumber, 2);
  EXPECT_EQ(tag->ChannelNumber, 4);
  EXPECT_EQ(tag->AccessType(), atRead);
}

TEST(UpiDevice, StructureElementEdges) {
  struct TCase {
    const char* Name;
    const char* Uspd;  // the element put into a saved device
    bool HasStructure;
  };
  const TCase cases[] = {
      {"no element", "", false},
      {"two counters of one number",
       "<uspd><counter num=\"1\"/><counter num=\"1\"/></uspd>", false},
      {"two groups of one name",
       "<uspd><counter num=\"1\"><ugroup name=\"a\"/><ugroup name=\"a\"/></counter></uspd>", false},
      {"a number that does not read", "<uspd><counter num=\"x\"/></uspd>", false},
      {"children in document order whatever their names",
       "<uspd><c num=\"1\"><g name=\"a\"><x num=\"2\" cmd=\"64\"/></g></c></uspd>", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    UpiFixture f;
    f.AddTag("T", TUPITag::vtCurrent, 1);
    std::shared_ptr<pugi::xml_document> doc;
    Save(*f.Device, doc);
    pugi::xml_document extra;
    // An empty string loads nothing, so first_child is empty and nothing is appended.
    extra.load_string(c.Uspd);
    if (extra.first_child()) doc->child("device").append_copy(extra.first_child());
    auto loaded = MakeDevice<TSem3Device>();
    loaded->LoadSettings(doc->child("device"));
    // Duplicate numbers or names, or a number that does not read, drop the whole structure while
    // the other settings load.
    EXPECT_EQ(loaded->Uspd() != nullptr, c.HasStructure);
    EXPECT_EQ(loaded->Tags().Count(), 1);  // the rest still loads
  }
  // A structure without counters saves no element.
  UpiFixture f;
  // An empty structure saves no element, so a reload finds none.
  f.Device->SetUspd(std::make_unique<TUpiUspd>());
  std::shared_ptr<pugi::xml_document> doc;
  EXPECT_EQ(Save(*f.Device, doc).find("uspd"), std::string::npos);
}

TEST(UpiDevice, TagSettingsEdges) {
  pugi::xml_document doc;
  doc.load_string("<tag name=\"a\" type=\"4\" cmd=\"100\" access=\"0\"/>");
  TUPITag tag;
  tag.LoadSettings(doc.child("tag"));
  // cmd 100 is not taken; the tag keeps 133, the default a fresh tag has.
  EXPECT_EQ(tag.Command, 133);
  // access 0 in the file leaves the tag read-only.
  EXPECT_EQ(tag.AccessType(), atRead);
  EXPECT_EQ(tag.ChannelNumber, 1);
  EXPECT_EQ(tag.DeviceNumber, 1);
  TUPITag fresh;
  EXPECT_EQ(fresh.GetvType(), varSingle);
  EXPECT_EQ(fresh.AccessType(), atRead);
  EXPECT_EQ(fresh.Command, 133);
}

TEST(UpiDevice, BindParamAndAssign) {
  TUpiUspd uspd;
  uspd.Assign(*MakeUspd());
  const TUpiChannel& channel = *uspd.Counters().at(2)->Groups()[0]->Channels()[0];
  TUPITag tag;
  tag.BindParam(channel);
  // The '.' in the name becomes '_'; the fields come from the channel, and command 0x40 makes the
  // tag a counter.
  EXPECT_EQ(tag.Name(), "Ввод_1 (сумма)");
  EXPECT_EQ(tag.DeviceNumber, 2);
  EXPECT_EQ(tag.ChannelNumber, 3);
  EXPECT_EQ(tag.Command, 0x40);
  EXPECT_EQ(tag.Tariff, 2);
  EXPECT_EQ(tag.ParamIndex, 1);
  EXPECT_EQ(tag.VauleType, TUPITag::vtCounter);
  // The copy stands alone, its children pointing to its own parents.
  auto source = MakeUspd();
  TUpiUspd copy;
  copy.Assign(*source);
  // Dropping the source shows the copy owns its own tree.
  source.reset();
  const TUpiCounterUnit& counter = *copy.Counters().at(1);
  EXPECT_EQ(counter.Groups()[0]->Parent(), &counter);
  EXPECT_EQ(counter.Groups()[0]->Channels()[0]->Parent(), counter.Groups()[0].get());
  EXPECT_EQ(counter.Groups()[0]->Channels()[0]->Name(), "Ввод.1 (сумма)");
}

TEST(UpiDevice, CsvExportThenImportKeepsBothSections) {
  UpiFixture f;
  TUPITag* current = f.AddTag("P", TUPITag::vtCurrent, 7, 2);
  current->SetDescription("мощность");
  f.AddTag("C", TUPITag::vtCounter, 4, 3, 0x80, 2, 1);
  std::string text;
  f.Device->ExportBlocks(text);
  // ExportBlocks writes nothing for this device.
  EXPECT_TRUE(text.empty());
  f.Device->ExportTags(text);
  // The currenttags section comes first with its header line; counttags follows.
  EXPECT_EQ(text.rfind("currenttags\r\nname;group;desc;period;rperiod;updchanges;channum;devnum;tarrif;index;cmd", 0), 0u);
  EXPECT_NE(text.find("counttags\r\n"), std::string::npos);
  UpiFixture g;
  // Import needs group G to exist, so a groups section goes first.
  const std::string groups = "groups\r\nname;parent\r\nG;\r\n\r\n";
  // The exported UTF-8 text, Cyrillic description included, is converted with Utf8ToAnsi before
  // import.
  g.Device->ImportFromText(Utf8ToAnsi(groups + text));
  ASSERT_EQ(g.Device->Tags().Count(), 2);
  auto* p = static_cast<TUPITag*>(g.Device->Tags().GetItem(0));
  auto* c = static_cast<TUPITag*>(g.Device->Tags().GetItem(1));
  EXPECT_EQ(p->VauleType, TUPITag::vtCurrent);
  EXPECT_EQ(p->ChannelNumber, 7);
  EXPECT_EQ(p->DeviceNumber, 2);
  EXPECT_EQ(p->Description(), "мощность");
  EXPECT_EQ(c->VauleType, TUPITag::vtCounter);
  EXPECT_EQ(c->Command, 0x80);
  EXPECT_EQ(c->Tariff, 2);
  EXPECT_EQ(c->ParamIndex, 1);
  std::string again;
  g.Device->ExportTags(again);
  // Exporting again reproduces the same text byte for byte.
  EXPECT_EQ(again, text);
  // The "access" column is ignored: imported tags stay read-only.
  UpiFixture h;
  h.Device->ImportFromText(groups + "counttags\r\nname;group;access;channum;cmd\r\nX;G;FULL;5;64\r\n\r\n");
  ASSERT_EQ(h.Device->Tags().Count(), 1);
  auto* x = static_cast<TUPITag*>(h.Device->Tags().GetItem(0));
  EXPECT_EQ(x->VauleType, TUPITag::vtCounter);
  EXPECT_EQ(x->AccessType(), atRead);
  // Command 64 is kept as given, unlike 100 in the tag settings.
  EXPECT_EQ(x->Command, 64);
}

}  // namespace
}  // namespace zorvu
