// The CE303 and its IEC 61107 session driven through the poll step against a scripted
// channel on the manual clock: the frames of a session, silence, repetitions, refusals,
// the clock correction, the archive arguments, the decoders and the settings.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "drivers/meters2/ce303/Ce303Device.h"
#include "foundation/SettingsUnit.h"
#include "foundation/TimeUtils.h"
#include "model/ConfigTree.h"
#include "tests/unit/foundation/TimeZoneScope.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/model/TagTestSupport.h"
#include "tests/unit/FrameBytes.h"

namespace zorvu {
namespace {

using namespace iec61107;
using testkit::TFakeChannel;
using testkit::TFakeConfiguration;

using TMaskingChannel = TFakeChannel;  // it records each exchange's traffic mask

using testkit::Bytes;
TBytes Data(std::string_view AText) {  // STX text ETX BCC
  TBytes frame{STX};
  frame.insert(frame.end(), AText.begin(), AText.end());
  frame.push_back(ETX);
  frame.push_back(CalcCRC(frame.data(), frame.size()));
  return frame;
}
const TBytes Id = Bytes("/EKT5CE303v12\r\n");
const TBytes P0 = [] {
  TBytes frame = Bytes("\x01P0\x02(123)\x03");
  frame.push_back(CalcCRC(frame.data(), frame.size()));
  return frame;
}();
const TBytes Ack{ACK}, Nak{NAK}, None{};

constexpr const char* VoltA = "Параметры сети.Напряжение фаза A";

class Ce303Test : public ::testing::Test {
 protected:
  void SetUp() override {
    Main = std::make_unique<TMaskingChannel>("main", true);
    Config.Channels = {Main.get()};
    // Long after the computer started, as a real tick is.
    Fixture.Clock->Advance(100000);
    Device = MakeDevice<TCE303Device>();
    Device->SetName("Meter");
    Device->SetChannel(0, Main.get());
    auto group = Device->CreateGroup(nullptr);
    group->SetName("G");
    Group = group.get();
    Device->Groups().Add(std::move(group));
  }
  TIEC61107Tag* AddTag(const std::string& AParam, uint32_t APeriod = 1000) {
    auto tag = std::make_unique<TIEC61107Tag>();
    const TIEC61107Param* param = Device->FindParam(AParam);
    EXPECT_NE(param, nullptr) << AParam;
    if (param) tag->BindParam(*param, true);
    tag->SetGroup(Group);
    tag->SetPeriod(0, APeriod);
    TIEC61107Tag* raw = tag.get();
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
  TBytes Sent() const { return Device->Task()->SendBuff(); }
  // Answers the request in flight and runs a step; false when none was in flight.
  bool Reply(const TBytes& AReply) {
    if (Main->Queued() == 0) return false;
    Main->Serve(AReply);
    Step();
    return true;
  }
  // Sign-on, option select, password: the session then reads.
  void OpenSession() {
    ASSERT_EQ(Sent(), Bytes("/?1!\r\n"));
    ASSERT_TRUE(Reply(Id));
    ASSERT_TRUE(Reply(P0));
    ASSERT_EQ(Sent(), *MakePassword("518204"));
    ASSERT_TRUE(Reply(Ack));
  }
  uint32_t Counter(const char* AName) const {
    for (int i = 0; i < Device->SystemTags().Count(); ++i)
      if (Device->SystemTags().GetItem(i)->Name() == AName)
        return static_cast<uint32_t>(Device->SystemTags().GetItem(i)->GetValue().AsInt64());
    return 0;
  }
  TTag* SystemTag(const char* AName) const {
    for (int i = 0; i < Device->SystemTags().Count(); ++i)
      if (Device->SystemTags().GetItem(i)->Name() == AName) return Device->SystemTags().GetItem(i);
    return nullptr;
  }

  test::TTagFixture Fixture;
  TFakeConfiguration Config;
  std::unique_ptr<TMaskingChannel> Main;
  std::unique_ptr<TCE303Device> Device;
  TGroup* Group = nullptr;
};

TEST_F(Ce303Test, SessionFramesAndValues) {
  TIEC61107Tag* tag = AddTag(VoltA);
  Start();
  OpenSession();
  EXPECT_EQ(Sent(), *MakeRead("VOLTA"));
  ASSERT_TRUE(Reply(Data("VOLTA(230.1)\r\nVOLTA(229.8)\r\nVOLTA(231.0)\r\n")));
  EXPECT_DOUBLE_EQ(tag->GetValue().AsDouble(), 230.1);
  EXPECT_EQ(tag->GetQuality(), QualityGood);
  ASSERT_NE(SystemTag("Connected"), nullptr);
  EXPECT_TRUE(SystemTag("Connected")->GetValue().AsBoolean());
  // Every due block read: the break ends the session; the next one waits for the period.
  EXPECT_EQ(Sent(), MakeBreak());
  ASSERT_TRUE(Reply(Ack));
  Step();
  EXPECT_EQ(Main->Queued(), 0);
  Fixture.Clock->Advance(1000);
  Step();
  EXPECT_EQ(Sent(), Bytes("/?1!\r\n"));
  // The password went out masked in the traffic log.
  const std::pair<uint32_t, uint32_t> secret{iec61107::PasswordOffset, 6};
  EXPECT_NE(std::find(Main->Masks.begin(), Main->Masks.end(), secret), Main->Masks.end());
}

TEST_F(Ce303Test, DeviceWithoutTagsSendsNothing) {
  Start();
  EXPECT_FALSE(Device->IsPollEnabled());
  EXPECT_EQ(Main->Queued(), 0);
}

TEST_F(Ce303Test, BlockTakesTheShortestPeriodOfItsTags) {
  AddTag(VoltA, 5000);
  AddTag("Параметры сети.Напряжение фаза B", 2000);
  Start();
  EXPECT_EQ(Device->FindParam(VoltA)->Block->GetPeriod(0), 2000u);
}

// The reserve line is tested every 30 s, or as seldom as its slowest read.
TEST_F(Ce303Test, ReserveTestPeriod) {
  for (const auto& [reserve, expected] : {std::pair<uint32_t, uint32_t>{1000, 30000}, {120000, 120000}}) {
    SetUp();
    TMaskingChannel reserveChannel("reserve", true);
    Config.Channels = {Main.get(), &reserveChannel};
    Device->SetChannel(1, &reserveChannel);
    AddTag(VoltA)->SetPeriod(1, reserve);
    Start();
    EXPECT_EQ(Device->SecondChannelPeriod(), expected) << reserve;
    ASSERT_NE(Device->CheckBlock(), nullptr);
    EXPECT_EQ(Device->CheckBlock()->GetPeriod(1), expected);
    Device->Stop();
    Device->SetChannel(1, nullptr);
    Config.Channels = {Main.get()};
  }
}

// The option select asks for the serial line's own rate when the line runs at a mode-C
// rate: the line never changes its rate, so the meter must not either.
TEST_F(Ce303Test, OptionSelectBaudCharacter) {
  struct TCase {
    bool Serial;
    int32_t Baud;
    uint8_t Expected;
  };
  for (const TCase& c : {TCase{true, 19200, '6'}, TCase{true, 300, '0'}, TCase{true, 115200, '5'},
                         TCase{false, 9600, '5'}}) {
    SCOPED_TRACE(c.Baud);
    SetUp();
    Main = std::make_unique<TMaskingChannel>("main", c.Serial);
    Main->Port.SetBaudRate(c.Baud);
    Config.Channels = {Main.get()};
    Device->SetChannel(0, Main.get());
    AddTag(VoltA);
    Start();
    ASSERT_TRUE(Reply(Id));
    EXPECT_EQ(Sent(), (TBytes{ACK, '0', c.Expected, '1', '\r', '\n'}));
  }
}

// Polling switched off while connected: the tags turn uncertain, and once it is on again
// every active block is due at once, whatever its period.
TEST_F(Ce303Test, PollingOffWhileConnected) {
  TIEC61107Tag* tag = AddTag(VoltA, 60000);
  Start();
  OpenSession();
  ASSERT_TRUE(Reply(Data("VOLTA(230.1)\r\n")));
  ASSERT_TRUE(Reply(Ack));  // break
  ASSERT_TRUE(SystemTag("Connected")->GetValue().AsBoolean());
  SystemTag("Enable")->SetWriteValue(Value(false));
  Step();
  EXPECT_EQ(tag->GetQuality(), QualityUncertain);
  EXPECT_FALSE(SystemTag("Connected")->GetValue().AsBoolean());
  EXPECT_EQ(Main->Queued(), 0);
  SystemTag("Enable")->SetWriteValue(Value(true));
  Step();
  EXPECT_EQ(Sent(), Bytes("/?1!\r\n"));
  EXPECT_EQ(Main->Queued(), 1);
}

TEST_F(Ce303Test, OptionSelectAnsweredWithNakEndsTheSignOn) {
  AddTag(VoltA);
  Start();
  ASSERT_TRUE(Reply(Id));
  ASSERT_TRUE(Reply(Nak));
  EXPECT_EQ(Device->State(), TIEC61107Device::psPassword);
  EXPECT_EQ(Sent(), *MakePassword("518204"));
}

TEST_F(Ce303Test, SilenceTime) {
  struct TCase {
    uint32_t Silence;
    uint64_t Wait;
    bool InSession;
  };
  for (const TCase& c : {TCase{1500, 1200, true}, TCase{1500, 2000, false}, TCase{6000, 2000, true}}) {
    SCOPED_TRACE(fmt::format("{} {}", c.Silence, c.Wait));
    SetUp();
    Device->SetSilenceTime(c.Silence);
    AddTag(VoltA);
    Start();
    ASSERT_TRUE(Reply(Id));
    ASSERT_TRUE(Reply(P0));
    // The next choice of a block comes that long after the meter's last reply.
    Fixture.Clock->Advance(c.Wait);
    if (c.InSession) {
      EXPECT_EQ(Device->GetNextBlock(), Device->PasswordBlock());
      continue;
    }
    // The meter has closed the session: no sign-on until 5000 ms after its last reply.
    EXPECT_EQ(Device->GetNextBlock(), nullptr);
    EXPECT_EQ(Device->State(), TIEC61107Device::psStart);
    Fixture.Clock->Advance(2999);
    EXPECT_EQ(Device->GetNextBlock(), nullptr);
    Fixture.Clock->Advance(1);
    EXPECT_EQ(Device->GetNextBlock(), Device->StartBlock());
  }
}

// A silence in the password state remembers the reads, so an accepted password cannot
// lead to the password again.
TEST_F(Ce303Test, SilenceDuringThePasswordGoesOnWithTheReads) {
  Device->SetSilenceTime(1500);
  AddTag(VoltA);
  Start();
  ASSERT_TRUE(Reply(Id));
  ASSERT_TRUE(Reply(P0));
  ASSERT_EQ(Device->State(), TIEC61107Device::psPassword);
  // The password's answer never came; the next choice finds the meter's session closed.
  Fixture.Clock->Advance(2000);
  EXPECT_EQ(Device->GetNextBlock(), nullptr);
  EXPECT_EQ(Device->State(), TIEC61107Device::psStart);
  EXPECT_EQ(Device->OldState(), TIEC61107Device::psPoll);
}

TEST_F(Ce303Test, EmptyReplyToAReadIsSentFourTimes) {
  AddTag(VoltA);
  Start();
  ASSERT_TRUE(Reply(Id));
  ASSERT_TRUE(Reply(P0));
  const uint32_t before = Counter("SentPackets");
  ASSERT_TRUE(Reply(Ack));  // the password: the read goes out
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Sent(), *MakeRead("VOLTA")) << i;
    ASSERT_TRUE(Reply(None));
  }
  EXPECT_EQ(Counter("SentPackets") - before, 4u);
  // A failure of the line: the session ends and every tag is not connected.
  EXPECT_EQ(Device->Tags().GetItem(0)->GetQuality(), QualityNotConnected);
  EXPECT_EQ(Device->State(), TIEC61107Device::psStart);
  EXPECT_EQ(Main->Queued(), 0);
}

TEST_F(Ce303Test, RefusedPasswordGoesOnWithTheReads) {
  AddTag(VoltA);
  Start();
  ASSERT_TRUE(Reply(Id));
  ASSERT_TRUE(Reply(P0));
  ASSERT_TRUE(Reply(Nak));
  EXPECT_EQ(Device->State(), TIEC61107Device::psPoll);
  EXPECT_EQ(Sent(), *MakeRead("VOLTA"));
}

TEST_F(Ce303Test, ErrorAnswerDisablesTheBlock) {
  TIEC61107Tag* tag = AddTag(VoltA);
  Start();
  OpenSession();
  ASSERT_TRUE(Reply(Data("(ERR12)")));
  EXPECT_FALSE(Device->FindParam(VoltA)->Block->GetEnable());
  EXPECT_EQ(Device->FindParam(VoltA)->Block->ErrorMessage(), "ERR12");
  EXPECT_EQ(tag->GetQuality(), QualityDeviceFailure);
  EXPECT_EQ(Sent(), MakeBreak());  // not asked again
}

// A read answer is judged by its STX ... ETX alone: a wrong BCC after it does not matter, a
// reply without them fails the block with 12 and the meter stays connected.
TEST_F(Ce303Test, ReadAnswersAreJudgedByTheirData) {
  TIEC61107Tag* tag = AddTag(VoltA);
  Device->SetTryCount(0);
  Start();
  OpenSession();
  TBytes reply = Data("VOLTA(230.1)\r\n");
  reply.back() ^= 0x01;
  ASSERT_TRUE(Reply(reply));
  EXPECT_EQ(tag->GetQuality(), QualityGood);
  EXPECT_DOUBLE_EQ(tag->GetValue().AsDouble(), 230.1);
  ASSERT_TRUE(Reply(Ack));  // break
  Fixture.Clock->Advance(1000);
  Step();
  OpenSession();
  ASSERT_TRUE(Reply(Bytes("VOLTA(230.1)\r\n")));
  EXPECT_EQ(tag->GetQuality(), QualityDeviceFailure);
  EXPECT_TRUE(SystemTag("Connected")->GetValue().AsBoolean());
}

TEST_F(Ce303Test, EnergyTariffsAndDecoders) {
  TIEC61107Tag* total = AddTag("Энергия нарастающим итогом.Активная потребленная (Сумма)");
  TIEC61107Tag* tariff5 = AddTag("Энергия нарастающим итогом.Активная потребленная (Тариф 5)");
  Start();
  OpenSession();
  ASSERT_TRUE(Reply(Data("ET0PE(1.5)\r\nET0PE(1)\r\nET0PE(2)\r\nET0PE(3)\r\nET0PE(4)\r\nET0PE(6.25)\r\n")));
  EXPECT_DOUBLE_EQ(total->GetValue().AsDouble(), 1.5);
  EXPECT_DOUBLE_EQ(tariff5->GetValue().AsDouble(), 6.25);
  EXPECT_EQ(tariff5->GetQuality(), QualityGood);
  ASSERT_TRUE(Reply(Ack));  // break
  Fixture.Clock->Advance(1000);
  Step();
  OpenSession();
  ASSERT_TRUE(Reply(Data("ET0PE(2.5)\r\n")));
  EXPECT_DOUBLE_EQ(total->GetValue().AsDouble(), 2.5);
  EXPECT_TRUE(tariff5->GetRawValue().IsNull());
  EXPECT_EQ(tariff5->GetQuality(), QualityUncertain);
}

TEST_F(Ce303Test, DateDecoder) {
  TIEC61107Tag* weekday = AddTag("Дата и время.День недели");
  TIEC61107Tag* day = AddTag("Дата и время.Число");
  TIEC61107Tag* year = AddTag("Дата и время.Год");
  TIEC61107Tag* date = AddTag("Дата и время.Дата");
  Start();
  OpenSession();
  ASSERT_TRUE(Reply(Data("DATE_(3.05.06.24)\r\n")));
  EXPECT_EQ(weekday->GetValue().AsString(), "Среда");
  EXPECT_EQ(day->GetValue().AsInt64(), 5);
  EXPECT_EQ(year->GetValue().AsInt64(), 2024);
  EXPECT_DOUBLE_EQ(date->GetValue().AsDateTime(), EncodeDate(2024, 6, 5));
  ASSERT_TRUE(Reply(Ack));
  Fixture.Clock->Advance(1000);
  Step();
  OpenSession();
  ASSERT_TRUE(Reply(Data("DATE_(3.05.06)\r\n")));
  EXPECT_TRUE(date->GetRawValue().IsNull());
  EXPECT_EQ(date->GetQuality(), QualityUncertain);
  EXPECT_EQ(day->GetQuality(), QualityGood);
}

TEST_F(Ce303Test, ArchiveArgumentsFollowTheCalendar) {
  testing::TTimeZoneScope zone("UTC");
  Fixture.Clock->SetUnixTimeMs(DateTimeToUnixMs(EncodeDateTime(2025, 1, 5, 12, 0, 0, 0)));
  AddTag("Энергия за предыдущие сутки.Активная потребленная (Сумма)");
  AddTag("Энергия за предыдущий месяц.Активная потребленная (Сумма)");
  Start();
  OpenSession();
  // The blocks go in catalogue order: the month before the day.
  EXPECT_EQ(Sent(), *MakeRead("EAMPE", "12.24"));
  ASSERT_TRUE(Reply(Data("EAMPE(1)\r\n")));
  EXPECT_EQ(Sent(), *MakeRead("EADPE", " 4. 1.25"));
}

// ---------------------------------------------------------------- clock correction

class Ce303CorrectionTest : public Ce303Test {
 protected:
  void SetUp() override {
    Ce303Test::SetUp();
    Fixture.Clock->SetUnixTimeMs(DateTimeToUnixMs(EncodeDateTime(2025, 1, 5, 12, 0, 0, 0)));
  }
  // A correction on command while the meter's clock shows AMeter: what it writes.
  std::string Correct(const std::string& AMeter) {
    AddTag(VoltA);
    Start();
    SystemTag("Correct")->SetWriteValue(Value(true));
    OpenSession();
    // The session reads the meter's clock before anything else.
    if (Sent() != *MakeRead("TIME_")) return "no time read";
    Reply(Data("TIME_(" + AMeter + ")\r\n"));
    const TBytes sent = Sent();
    if (sent.size() < 6 || sent[1] != 'W') return "";
    return std::string(sent.begin() + 4, sent.end() - 2);
  }
  testing::TTimeZoneScope Zone{"UTC"};
};

TEST_F(Ce303CorrectionTest, Differences) {
  struct TCase {
    const char* Computer;
    const char* Meter;
    const char* Write;
    const char* Status;
  };
  for (const TCase& c : {TCase{"12:00:00", "11:59:48", "CTIME(12)", ""},
                         TCase{"12:00:00", "11:59:20", "CTIME(29)", "Расхождение времени превышает заданную величину: 29"},
                         TCase{"12:00:00", "12:00:40", "CTIME(-29)", "Расхождение времени превышает заданную величину: 29"},
                         TCase{"12:00:00", "10:00:00", "",
                               "Расхождение между временем ЭВМ и временем прибора, больше часа. Синхронизация отклонена"},
                         // Across midnight the difference is the short way round.
                         TCase{"00:00:05", "23:59:55", "CTIME(10)", ""},
                         TCase{"23:59:55", "00:00:05", "CTIME(-10)", ""}}) {
    SCOPED_TRACE(std::string(c.Computer) + " " + c.Meter);
    Ce303Test::SetUp();
    int h = 0, m = 0, s = 0;
    std::sscanf(c.Computer, "%d:%d:%d", &h, &m, &s);
    Fixture.Clock->SetUnixTimeMs(DateTimeToUnixMs(EncodeDateTime(2025, 1, 5, h, m, s, 0)));
    EXPECT_EQ(Correct(c.Meter), c.Write);
    if (*c.Status) {
      EXPECT_EQ(Device->CorrStatus()->GetValue().AsString(), c.Status);
    }
  }
}

TEST_F(Ce303CorrectionTest, AckEndsTheCorrectionAndASecondOneReadsAgain) {
  ASSERT_EQ(Correct("11:59:48"), "CTIME(12)");
  ASSERT_TRUE(Reply(Ack));
  EXPECT_EQ(Device->CorrStatus()->GetValue().AsString(), "Время прибора успешно скорректировано.");
  EXPECT_EQ(Device->State(), TIEC61107Device::psPoll);
  EXPECT_EQ(Sent(), *MakeRead("VOLTA"));
  ASSERT_TRUE(Reply(Data("VOLTA(1)\r\n")));
  ASSERT_TRUE(Reply(Ack));  // break
  SystemTag("Correct")->SetWriteValue(Value(true));
  Step();
  OpenSession();
  EXPECT_EQ(Sent(), *MakeRead("TIME_"));
}

TEST_F(Ce303CorrectionTest, AutomaticCorrectionOncePerMinute) {
  Device->SetAutoCorrectTime(true);
  Device->SetHourCorr(3);
  Device->SetMinCorr(0);
  Fixture.Clock->SetUnixTimeMs(DateTimeToUnixMs(EncodeDateTime(2025, 1, 5, 2, 59, 50, 0)));
  AddTag(VoltA, 3600000);
  Start();
  Fixture.Clock->Advance(30000);  // 03:00:20
  Step();
  EXPECT_TRUE(Device->WasCorrection());
  EXPECT_EQ(Sent(), Bytes("/?1!\r\n"));  // a session for the correction alone
  EXPECT_TRUE(Device->CorrectionRequested());
  OpenSession();
  EXPECT_EQ(Sent(), *MakeRead("TIME_"));
  Reply(Data("TIME_(03:00:20)\r\n"));
  Reply(Ack);
  EXPECT_EQ(Sent(), MakeBreak());  // nothing else is due
  Reply(Ack);
  Fixture.Clock->Advance(30000);  // 03:00:50: not again
  Step();
  EXPECT_FALSE(Device->CorrectionRequested());
  Fixture.Clock->Advance(30000);  // 03:01:20
  Step();
  EXPECT_FALSE(Device->WasCorrection());
}

// A client's "Auto" holds until the next start, which goes back to the configured setting.
TEST_F(Ce303CorrectionTest, AutoWriteHoldsUntilTheNextStart) {
  AddTag(VoltA);
  Start();
  SystemTag("Auto")->SetWriteValue(Value(true));
  Step();
  EXPECT_TRUE(SystemTag("Auto")->GetValue().AsBoolean());
  Device->Stop();
  Start();
  EXPECT_FALSE(SystemTag("Auto")->GetValue().AsBoolean());
}

// ---------------------------------------------------------------- settings

TEST(Ce303Settings, LoadAndSave) {
  test::TTagFixture fixture;
  struct TCase {
    const char* Attrs;
    uint8_t Max;
    TIEC61107Mode Mode;
  };
  for (const TCase& c : {TCase{"maxcorrect=\"0\"", 29, iecProg}, TCase{"maxcorrect=\"30\" mode=\"0\"", 29, iecRead},
                         TCase{"maxcorrect=\"255\" mode=\"1\"", 29, iecProg}, TCase{"maxcorrect=\"1\"", 1, iecProg},
                         TCase{"maxcorrect=\"29\"", 29, iecProg}}) {
    SCOPED_TRACE(c.Attrs);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string((std::string("<device type=\"ce303\" name=\"M\" ") + c.Attrs +
                                 "><groups/><tags/></device>")
                                    .c_str()));
    auto device = MakeDevice<TCE303Device>();
    device->LoadSettings(doc.child("device"));
    EXPECT_EQ(device->MaxCorrection(), c.Max);
    EXPECT_EQ(device->Mode(), c.Mode);
    EXPECT_EQ(device->SilenceTime(), 5000u);
    EXPECT_EQ(device->Password(), "");
  }
  // A new device takes the factory password from the program's settings.
  AppSettings().Iec61107Password.Set("777");
  auto device = MakeDevice<TCE303Device>();
  EXPECT_EQ(device->Password(), "777");
  device->SetMode(iecRead);
  TXmlConfig config;
  INodePtr node = config.GetRoot()->AppendNode("device");
  device->SaveSettings(*node);
  const std::string text = config.GetText();
  EXPECT_EQ(text.find("\"777\""), std::string::npos) << "the password is stored enciphered";
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(text.c_str()));
  auto loaded = MakeDevice<TCE303Device>();
  loaded->LoadSettings(doc.first_child().child("device"));
  EXPECT_EQ(loaded->Password(), "777");
  EXPECT_EQ(loaded->Mode(), iecRead);
  AppSettings().Iec61107Password.Set("518204");
}

}  // namespace
}  // namespace zorvu
