// The Gran meters through their poll step against the simulator's answers on a scripted
// channel: the start-up order, energy scaling, the СС-301 firmware rules, the clock
// correction on command and once a day (on the manual clock), the settings.
#include <gtest/gtest.h>

#include <algorithm>

#include "Meters2Sim.h"
#include "drivers/meters2/gran/GranDevice.h"
#include "foundation/SettingsUnit.h"
#include "foundation/TimeUtils.h"
#include "model/ConfigTree.h"
#include "model/TagsList.h"
#include "tests/unit/foundation/TimeZoneScope.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;

using TMaskingChannel = TFakeChannel;  // it records each exchange's traffic mask

template <class TKind>
class GranFixture {
 public:
  explicit GranFixture(bool AThree) : Meter(AThree) {
    Fixture.Clock->Advance(100000);
    Config.Channels = {&Main};
    Device = MakeDevice<TKind>();
    Device->SetName("Gran");
    Device->SetChannel(0, &Main);
    auto group = Device->CreateGroup(nullptr);
    group->SetName("G");
    Group = group.get();
    Device->Groups().Add(std::move(group));
  }
  TParamTag* AddTag(const std::string& AParam) {
    auto tag = std::make_unique<TParamTag>();
    TParam* param = Device->FindParam(AParam);
    EXPECT_NE(param, nullptr) << AParam;
    if (param) tag->BindParam(*param, true);
    tag->SetGroup(Group);
    tag->SetPeriod(0, 1000);
    TParamTag* raw = tag.get();
    Device->AddTag(std::move(tag));
    return raw;
  }
  void Step() {
    Device->ProcessSystemTags();
    Device->ProcessQueue();
  }
  void Start() {
    Device->UpdateTagsNames();
    Device->Start(false);
    Step();
  }
  // The meter answers what is in flight; the requests' codes in order.
  std::vector<int> Run(int ACount) {
    std::vector<int> codes;
    for (int i = 0; i < ACount && Main.Queued() > 0; ++i) {
      const std::vector<uint8_t> sent = Device->Task()->SendBuff();
      Frames.push_back(sent);
      codes.push_back(sent.size() > 2 ? sent[2] : -1);
      const std::string answer = Meter.Answer(std::string(sent.begin(), sent.end()));
      Main.Serve(std::vector<uint8_t>(answer.begin(), answer.end()));
      Step();
    }
    return codes;
  }

  test::TTagFixture Fixture;
  TFakeConfiguration Config;
  TMaskingChannel Main{"main"};
  sim::TGranMeter Meter;
  std::vector<std::vector<uint8_t>> Frames;
  std::unique_ptr<TKind> Device;
  TGroup* Group = nullptr;
};

TEST(GranDevice, StartUpOrderAndEnergyScaling) {
  GranFixture<TGran101> f(false);
  TParamTag* energy = f.AddTag("Энергия от момента запуска.E+_0");
  f.Start();
  // Version, Kpr, KU, KI before the energy.
  EXPECT_EQ(f.Run(5), (std::vector<int>{20, 24, 26, 25, 1}));
  // Counter 1001 × KU 1 × KI 5 × Ke 100 / 1000.
  EXPECT_DOUBLE_EQ(energy->GetValue().AsDouble(), 1001 * 5 * 100 / 1000.0);
  EXPECT_EQ(energy->GetQuality(), QualityGood);
}

// A line that stops answering starts the meter over: the version, Kpr, KU and KI are read
// again, in this order, before anything else.
TEST(GranDevice, StartUpAgainAfterALoss) {
  GranFixture<TGran101> f(false);
  f.AddTag("Мгновенные значения.Частота");
  f.Start();
  ASSERT_EQ(f.Run(5), (std::vector<int>{20, 24, 26, 25, 13}));
  f.Fixture.Clock->Advance(1000);
  f.Step();
  for (int i = 0; i < 4 && f.Main.Queued() > 0; ++i) {  // the first try and three repeats unanswered
    f.Main.Serve({});
    f.Step();
  }
  EXPECT_EQ(f.Device->Step(), TGranElectro::stVers);
  f.Fixture.Clock->Advance(10000);  // the try delay
  f.Step();
  EXPECT_EQ(f.Run(5), (std::vector<int>{20, 24, 26, 25}));
  f.Fixture.Clock->Advance(1000);
  f.Step();
  EXPECT_EQ(f.Run(1), (std::vector<int>{13}));
}

// The simulator's own faults as the device meets them: the check's text in the log and the
// tag's quality (a busy meter's refusal marks nothing); an error status is not asked again, a
// broken CRC is.
TEST(GranDevice, SimulatorFaults) {
  struct TCase {
    const char* Name;
    void (*Set)(sim::TGranMeter&);
    uint16_t Quality;
    const char* Text;
    size_t Sends;
  };
  for (const TCase& c :
       {TCase{"crc low byte first", [](sim::TGranMeter& AMeter) { AMeter.SetLowByteFirstCrc(true); }, 24,
              "Несовпадение контрольной суммы", 4},
        TCase{"noise", [](sim::TGranMeter& AMeter) { AMeter.SetNoise(true); }, 24, "Несовпадение контрольной суммы", 4},
        TCase{"meter busy", [](sim::TGranMeter& AMeter) { AMeter.SetErrorStatus(7); }, 192,
              "Устройство ответило кодом ошибки \"Счетчик занят\"!", 1}}) {
    SCOPED_TRACE(c.Name);
    GranFixture<TGran101> f(false);
    TParamTag* frequency = f.AddTag("Мгновенные значения.Частота");
    f.Start();
    ASSERT_EQ(f.Run(5), (std::vector<int>{20, 24, 26, 25, 13}));
    c.Set(f.Meter);
    f.Fixture.Clock->Advance(1000);
    f.Step();
    EXPECT_EQ(f.Run(6).size(), c.Sends);
    EXPECT_EQ(frequency->GetQuality(), c.Quality);
    const auto lines = f.Fixture.Log->Lines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& ALine) { return ALine.find(c.Text) != std::string::npos; }),
              lines.end());
  }
}

// An energy answer of the wrong length is logged with the block's name; the tag keeps its value.
TEST(GranDevice, EnergyAnswerOfTheWrongLength) {
  GranFixture<TGran101> f(false);
  TParamTag* energy = f.AddTag("Энергия от момента запуска.E+_0");
  f.Start();
  ASSERT_EQ(f.Run(5), (std::vector<int>{20, 24, 26, 25, 1}));
  const double before = energy->GetValue().AsDouble();
  f.Fixture.Clock->Advance(1000);
  f.Step();
  ASSERT_EQ(f.Device->Task()->SendBuff()[2], 1);
  const std::string shortAnswer = sim::GranFrame(std::string{1, 3, 1, 0} + std::string(12, '\x07'));
  f.Main.Serve(std::vector<uint8_t>(shortAnswer.begin(), shortAnswer.end()));
  f.Step();
  EXPECT_DOUBLE_EQ(energy->GetValue().AsDouble(), before);
  const std::string name = f.Device->FindParam("Энергия от момента запуска.E+_0")->ReadBlock()->Name();
  const auto lines = f.Fixture.Log->Lines();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [&](const std::string& ALine) {
                           return ALine.find(name + ": некорректный пакет c информацией") != std::string::npos;
                         }),
            lines.end());
}

TEST(GranDevice, CatalogueCounts) {
  test::TTagFixture fixture;
  auto g101 = MakeDevice<TGran101>();
  auto g301 = MakeDevice<TGran301>();
  auto energyRows = [](TGranElectro& ADevice) {
    int rows = 0;
    for (const auto& param : ADevice.Params())
      if (param->GroupName().rfind("Энергия", 0) == 0) ++rows;
    return rows;
  };
  EXPECT_EQ(energyRows(*g101), 260);
  EXPECT_EQ(energyRows(*g301), 468);
  EXPECT_NE(g101->FindParam("Энергия за предыдущий год.R-_4"), nullptr);
  EXPECT_EQ(g101->FindParam("Энергия за предыдущий год.R-_5"), nullptr);
  EXPECT_NE(g301->FindParam("Энергия за предыдущий год.R-_8"), nullptr);
}

TEST(GranDevice, Gran301ReadsFloatRatiosFrom324) {
  GranFixture<TGran301> f(true);
  TParamTag* volts = f.AddTag("Мгновенные значения.Напряжение фаза B");
  f.Start();
  EXPECT_EQ(f.Run(5), (std::vector<int>{20, 24, 51, 50, 10}));
  EXPECT_TRUE(f.Device->FloatKiKu());
  EXPECT_FLOAT_EQ(static_cast<float>(volts->GetValue().AsDouble()), 229.5f);
}

// Firmware 5.00: the blocks that need 6.0 and carry tags are left out of polling.
TEST(GranDevice, Gran301FirmwareRules) {
  GranFixture<TGran301> f(true);
  f.Meter.SetVersion("5.00");
  TParamTag* full = f.AddTag("Мгновенные значения.Полная мощность фаза A");
  TParamTag* angle = f.AddTag("Мгновенные значения.Угол AB");
  TParamTag* line = f.AddTag("Мгновенные значения.Напряжение AB");
  TParamTag* phase = f.AddTag("Мгновенные значения.Напряжение фаза A");
  f.Start();
  const std::vector<int> codes = f.Run(6);
  EXPECT_EQ(codes, (std::vector<int>{20, 24, 51, 50, 10}));  // neither 75 nor 56, one 10
  EXPECT_FALSE(f.Device->FindParam("Мгновенные значения.Полная мощность фаза A")->ReadBlock()->GetEnable());
  EXPECT_FALSE(f.Device->FindParam("Мгновенные значения.Угол AB")->ReadBlock()->GetEnable());
  EXPECT_FALSE(f.Device->FindParam("Мгновенные значения.Напряжение AB")->ReadBlock()->GetEnable());
  EXPECT_EQ(line->GetQuality(), QualityUncertain);
  EXPECT_FLOAT_EQ(static_cast<float>(phase->GetValue().AsDouble()), 230.5f);
  // One report: the header, a line per tag left out, the versions.
  std::vector<std::string> report;
  for (const std::string& text : f.Fixture.Log->Lines())
    if (text.find("Устройство \"Gran\": ") != std::string::npos &&
        (text.find("исключены") != std::string::npos || text.find("требуется версия") != std::string::npos ||
         text.find(full->FullName() + ";") != std::string::npos || text.find(angle->FullName() + ";") != std::string::npos))
      report.push_back(text);
  ASSERT_EQ(report.size(), 4u);
  EXPECT_NE(report[0].find("Следующие параметры исключены из опроса:"), std::string::npos);
  EXPECT_NE(report[3].find("т.к. требуется версия ПО не ниже 6.00, текущая версия: 5.00."), std::string::npos);
}

// Without tags on the blocks that need a later firmware, nothing is reported.
TEST(GranDevice, Gran301OldFirmwareWithoutSuchTagsReportsNothing) {
  GranFixture<TGran301> f(true);
  f.Meter.SetVersion("5.00");
  f.AddTag("Мгновенные значения.Напряжение фаза A");
  f.Start();
  f.Run(5);
  for (const std::string& text : f.Fixture.Log->Lines())
    EXPECT_EQ(text.find("исключены из опроса"), std::string::npos) << text;
}

// The power factors of phases B and C lie at data offsets 4 and 8 of the code-12 answer.
TEST(GranDevice, Gran301PowerFactorOffsets) {
  GranFixture<TGran301> f(true);
  f.Meter.SetInstant(12, {0.9f, 0.8f, 0.7f});
  TParamTag* b = f.AddTag("Мгновенные значения.Коэффициент мощности фаза B");
  TParamTag* c = f.AddTag("Мгновенные значения.Коэффициент мощности фаза С");
  f.Start();
  f.Run(5);
  EXPECT_FLOAT_EQ(static_cast<float>(b->GetValue().AsDouble()), 0.8f);
  EXPECT_FLOAT_EQ(static_cast<float>(c->GetValue().AsDouble()), 0.7f);
}

TEST(GranDevice, Gran301BelowVersion324ReadsIntegerRatios) {
  GranFixture<TGran301> f(true);
  f.Meter.SetVersion("3.10");
  f.AddTag("Мгновенные значения.Частота");
  f.Start();
  EXPECT_EQ(f.Run(4), (std::vector<int>{20, 24, 26, 25}));
  EXPECT_FALSE(f.Device->FloatKiKu());
  EXPECT_DOUBLE_EQ(f.Device->KI(), 5.0);
}

// ---------------------------------------------------------------- clock correction

class GranCorrectionKit : public GranFixture<TGran101> {
 public:
  GranCorrectionKit() : GranFixture<TGran101>(false) {
    Fixture.Clock->SetUnixTimeMs(DateTimeToUnixMs(EncodeDateTime(2025, 1, 5, 12, 0, 0, 0)));
  }
  TSystemTag* Tag(const char* AName) const {
    for (int i = 0; i < Device->SystemTags().Count(); ++i)
      if (Device->SystemTags().GetItem(i)->Name() == AName)
        return static_cast<TSystemTag*>(Device->SystemTags().GetItem(i));
    ADD_FAILURE() << AName;
    return nullptr;
  }
  void Write(const char* AName, const Value& AValue) {
    Tag(AName)->SetWriteValue(AValue);
    Step();
  }
  int64_t Read(const char* AName) const { return Tag(AName)->GetValue().AsInt64(); }
  std::string Status() const { return Tag("Status")->GetValue().AsString(); }
  // Started and past the start-up reads, polling the frequency.
  void Ready() {
    AddTag("Мгновенные значения.Частота");
    Start();
    ASSERT_EQ(Run(5), (std::vector<int>{20, 24, 26, 25, 13}));
    Frames.clear();
  }
  // A command written a second after the last pass; the frames it sends.
  std::vector<std::vector<uint8_t>> Command(int ACommand, uint64_t AWait = 1000) {
    Write("CorrectCmd", Value(static_cast<uint8_t>(ACommand)));
    Fixture.Clock->Advance(AWait);
    Step();
    Step();
    Frames.clear();
    Run(4);
    return Frames;
  }
  size_t ClockFrames() const {
    size_t n = 0;
    for (const auto& frame : Frames) n += frame.size() > 1 && frame[1] == 0x10;
    return n;
  }
  testing::TTimeZoneScope Zone{"UTC"};
};

class GranCorrection : public ::testing::Test, public GranCorrectionKit {};

TEST_F(GranCorrection, SynchroniseAndCorrectOnCommand) {
  Ready();
  auto frames = Command(2);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0], (gran::TBytes{0x01, 0x10, 0x20, 0x01, 0x1D, 0xD8}));
  EXPECT_EQ(Status(), "Синхронизация времени выполнена успешно");
  EXPECT_EQ(Read("CorrectCmd"), 0);
  frames = Command(1);
  ASSERT_FALSE(frames.empty());
  // The computer's time at the send.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
  DecodeDateTime(Now(), y, mo, d, h, mi, sec, ms);
  const gran::TClock now{static_cast<uint8_t>(sec), static_cast<uint8_t>(mi), static_cast<uint8_t>(h),
                         static_cast<uint8_t>(d),   static_cast<uint8_t>(mo), static_cast<uint16_t>(y)};
  EXPECT_EQ(frames[0], gran::MakeClockRequest(1, gran::cmdCorrect, now));
  EXPECT_EQ(Status(), "Коррекция времени выполнена успешно");
  EXPECT_EQ(Meter.ClockModes(), (std::vector<uint8_t>{1, 0}));
  // Polling goes on.
  EXPECT_EQ(Frames.back()[2], 13);
}

// A set goes after the password (masked in the traffic log), with the given time advanced
// by the whole seconds since the command.
TEST_F(GranCorrection, SetSendsThePasswordFirst) {
  Ready();
  for (const auto& [name, value] : {std::pair{"Day", 5}, {"Month", 1}, {"Hour", 10}, {"Minute", 20}, {"Second", 30}})
    Write(name, Value(static_cast<uint8_t>(value)));
  Write("Year", Value(uint16_t{2025}));
  Main.Masks.clear();
  const auto frames = Command(3, 2500);
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[0], *gran::MakePasswordRequest(1, "73915286"));
  ASSERT_FALSE(Main.Masks.empty());
  EXPECT_EQ(Main.Masks.front(), (std::pair<uint32_t, uint32_t>{4, 8}));
  EXPECT_EQ(frames[1], gran::MakeClockRequest(1, gran::cmSet, {32, 20, 10, 5, 1, 2025}));
  EXPECT_EQ(Main.Masks[1].second, 0u);  // the clock frame shows
  EXPECT_TRUE(Meter.PasswordAccepted());
  EXPECT_EQ(Status(), "Установка времени выполнена успешно");
  EXPECT_EQ(Read("CorrectCmd"), 0);
}

TEST_F(GranCorrection, RefusedPasswordSendsNoClockRequest) {
  Device->SetPassword("1");
  Ready();
  for (const auto& [name, value] : {std::pair{"Day", 5}, {"Month", 1}})
    Write(name, Value(static_cast<uint8_t>(value)));
  Write("Year", Value(uint16_t{2025}));
  Command(3);
  EXPECT_EQ(ClockFrames(), 0u);
  EXPECT_EQ(Status(), "Отказ при отключении защиты: Несанкционированный доступ");
  EXPECT_EQ(Read("CorrectCmd"), 0);
  EXPECT_EQ(Device->CorrCmdMode(), gran::cmNone);
}

TEST_F(GranCorrection, InvalidWritesAreRefused) {
  Ready();
  Write("Day", Value(uint8_t{31}));
  Write("Month", Value(uint8_t{2}));
  Write("Year", Value(uint16_t{2025}));
  Command(3);
  EXPECT_EQ(ClockFrames(), 0u);
  EXPECT_TRUE(Frames.empty() || Frames[0][1] != 0x1F);
  EXPECT_EQ(Status(), "Ошибка установки времени прибора: Заданы некорректные дата и время 31.02.2025 00:00:00");
  EXPECT_EQ(Read("CorrectCmd"), 0);
  Write("AutoCorrectMode", Value(uint8_t{5}));
  EXPECT_EQ(Read("AutoCorrectMode"), 0);
  Write("AutoCorrectMode", Value(uint8_t{2}));
  EXPECT_EQ(Read("AutoCorrectMode"), 2);
  Write("Hour", Value(uint8_t{7}));
  Write("Hour", Value(uint8_t{24}));
  EXPECT_EQ(Read("Hour"), 7);
  Write("Year", Value(uint16_t{1999}));
  EXPECT_EQ(Read("Year"), 2025);
  Write("CorrectCmd", Value(uint8_t{9}));
  EXPECT_EQ(Read("CorrectCmd"), 0);
}

// The automatic correction fires once when its time of day lies between the previous
// check and this one, even when no pass falls into that very second.
TEST(GranAutoCorrection, OnceBetweenPasses) {
  struct TCase {
    uint8_t Mode;
    int StartSecond;  // of 02:59:xx, or 03:00:(xx-60)
    uint64_t Step;
    size_t Synchronised;
  };
  for (const TCase& c : {TCase{2, 51, 2000, 1}, TCase{2, 55, 500, 1}, TCase{2, 65, 2000, 0}, TCase{0, 51, 2000, 0},
                         TCase{1, 57, 1500, 1}}) {
    SCOPED_TRACE(::testing::Message() << int(c.Mode) << " " << c.StartSecond << " " << c.Step);
    GranCorrectionKit f;
    f.Device->SetAutoCorrectTimeMode(c.Mode);
    f.Device->SetHourCorr(3);
    f.Fixture.Clock->SetUnixTimeMs(DateTimeToUnixMs(EncodeDateTime(2025, 1, 5, 2, 59, 0, 0)) +
                                   c.StartSecond * 1000LL);
    f.Ready();
    for (int i = 0; i < 24; ++i) {
      f.Fixture.Clock->Advance(c.Step);
      f.Step();
      f.Run(3);
    }
    EXPECT_EQ(f.ClockFrames(), c.Synchronised);
    EXPECT_EQ(f.Meter.ClockModes().size(), c.Synchronised);
    if (c.Synchronised) {
      EXPECT_EQ(f.Meter.ClockModes()[0], c.Mode == 2 ? 1 : 0);
    }
    EXPECT_EQ(f.Read("CorrectCmd"), 0);  // the automatic mode never writes the command
  }
}

// A client's "ID" is only the address the answers must carry: the requests keep "id".
TEST_F(GranCorrection, IdTagMovesOnlyTheAnswersAddress) {
  Ready();
  Write("ID", Value(uint8_t{7}));
  Fixture.Clock->Advance(1000);
  Step();
  EXPECT_EQ(Device->Task()->SendBuff()[0], 1);
  EXPECT_EQ(Device->IDTagValue().AsInt64(), 1);
}

TEST(GranSettings, LoadAndSave) {
  test::TTagFixture fixture;
  auto device = MakeDevice<TGran301>();
  device->SetID(12);
  device->SetAutoCorrectTimeMode(2);
  device->SetHourCorr(3);
  device->SetMinCorr(4);
  device->SetSecondCorr(5);
  device->SetPassword("1234");
  TXmlConfig config;
  INodePtr node = config.GetRoot()->AppendNode("device");
  device->SaveSettings(*node);
  const std::string text = config.GetText();
  EXPECT_EQ(text.find("\"1234\""), std::string::npos) << "the password is stored enciphered";
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(text.c_str()));
  auto loaded = MakeDevice<TGran301>();
  loaded->LoadSettings(doc.first_child().child("device"));
  EXPECT_EQ(loaded->ID(), 12);
  EXPECT_EQ(loaded->AutoCorrectTimeMode(), 2);
  EXPECT_EQ(loaded->HourCorr(), 3);
  EXPECT_EQ(loaded->MinCorr(), 4);
  EXPECT_EQ(loaded->SecondCorr(), 5);
  EXPECT_EQ(loaded->Password(), "1234");
  // Missing keys take their defaults.
  ASSERT_TRUE(doc.load_string("<device type=\"gran301\" name=\"G\"><groups/><tags/></device>"));
  auto bare = MakeDevice<TGran301>();
  bare->LoadSettings(doc.child("device"));
  EXPECT_EQ(bare->AutoCorrectTimeMode(), 0);
  EXPECT_EQ(bare->HourCorr(), 0);
  EXPECT_EQ(bare->Password(), "73915286");
}

}  // namespace
}  // namespace zorvu
