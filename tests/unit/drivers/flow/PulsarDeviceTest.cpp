// The Pulsar models through their poll step, answered by the meter simulator: requests and
// masks, value decoding with corrections and Nulls, the clock write from the last clock read,
// error answers, retries with the same packet, refused writes and blocks, the catalogues
// against their golden dumps, and settings.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <functional>

#include "ModbusSim.h"
#include "PulsarSim.h"
#include "drivers/DriverKinds.h"
#include "drivers/flow/pulsar/PulsarCatalogue.h"
#include "drivers/flow/pulsar/PulsarModels.h"
#include "model/ConfigTree.h"
#include "model/DeviceFactory.h"
#include "model/DevicesList.h"
#include "model/Quality.h"
#include "model/WriteTaskUnit.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;
using Bytes = std::vector<uint8_t>;

// Builds one device of model TModel on a single fake channel with one group "G", and drives it
// against the simulated meter. Each test follows the order construct, Bind each tag, Start, then
// Exchange or Write.
template <class TModel>
class PulsarRig {
 public:
  // AWide is passed to the simulator. The pulse-counter tests pass true, and their channel values
  // are read back as doubles; the other models pass false.
  explicit PulsarRig(bool AWide) : Sim(1, AWide) {
    // Main is the only channel in the fake configuration, and the device polls it as channel 0.
    Config.Channels = {&Main};
    Device = MakeDevice<TModel>();
    Device->SetName("P");
    Device->SetChannel(0, &Main);
    // The group is kept as a raw pointer before its ownership moves into the device's group list,
    // so Bind can still attach tags to it.
    auto group = Device->CreateGroup(nullptr);
    group->SetName("G");
    Group = group.get();
    Device->Groups().Add(std::move(group));
  }
  // Finds the catalogue row by "Group.Name", binds the tag to it and gives the tag to the device
  // with a 1000 ms period. A name the catalogue lacks fails the test through EXPECT_NE, but an
  // unbound tag is still added.
  TPulsarTag* Bind(const std::string& AParam) {
    auto tag = std::make_unique<TPulsarTag>();
    TParam* param = Device->FindParam(AParam);
    EXPECT_NE(param, nullptr) << AParam;
    if (param) tag->BindParam(*param, true);
    tag->SetName(AParam);
    tag->SetGroup(Group);
    // The 1000 ms period matches the clock advance in Exchange, so one advance makes the next poll
    // of the tag's block due.
    tag->SetPeriod(0, 1000);
    TPulsarTag* raw = tag.get();
    Device->AddTag(std::move(tag));
    return raw;
  }
  void Start() {
    Device->UpdateTagsNames();
    Device->Start(false);
  }
  // One scheduler turn runs system tags before the request queue. A change to the Enable tag is
  // therefore handled in the same turn, before any request goes out.
  void Step() {
    Device->ProcessSystemTags();
    Device->ProcessQueue();
  }
  // One exchange: the request sent, answered by the simulator (or by AReply when given).
  Bytes Exchange(const Bytes* AReply = nullptr, bool AWait = true) {
    // Up to five turns are allowed for a request that is already due to reach the channel, before
    // the clock is moved.
    for (int i = 0; i < 5 && Main.Queued() == 0; ++i) Step();
    if (Main.Queued() == 0 && AWait) {
      // The next poll is due one period on.
      Fixture.Clock->Advance(1000);
      Step();
    }
    // Nothing was queued even after the advance, or AWait was false and nothing was due. The empty
    // result tells the caller that no request went out.
    if (Main.Queued() == 0) return {};
    // The request is taken from the device's current task before serving, because Serve and the
    // Step that follows complete that task.
    const Bytes sent = Device->Task()->SendBuff();
    Bytes reply;
    if (AReply) {
      reply = *AReply;
    } else {
      const std::string answer = Sim.Answer(std::string(sent.begin(), sent.end()));
      reply.assign(answer.begin(), answer.end());
    }
    // An empty reply is served as silence, which the device counts as a failed try of the block.
    Main.Serve(reply);
    // This turn processes the reply (decoding values or counting a failure) before the caller
    // looks at the tags.
    Step();
    return sent;
  }
  // Queues a write task for one tag. The task is kept in Task so a test can wait on Ready() and
  // read the per-tag Error.
  void Write(TTag* ATag, const Value& AValue) {
    ATag->SetWriteValue(AValue);
    Task = Device->CreateWriteTask();
    Task->AddTag(ATag, 0);
    Device->AddWriteTask(Task);
  }
  bool Logged(const std::string& AText) const { return Fixture.Log->Has(AText); }
  // Counts the log lines that contain AText, not the occurrences, so a line naming it twice counts
  // once.
  int LoggedCount(const std::string& AText) const {
    int count = 0;
    for (const std::string& line : Fixture.Log->Lines()) count += line.find(AText) != std::string::npos;
    return count;
  }

  test::TTagFixture Fixture;
  TFakeConfiguration Config;
  TFakeChannel Main{"main", true};
  sim::TPulsarMeter Sim;
  std::unique_ptr<TModel> Device;
  TGroup* Group = nullptr;
  TDeviceWriteTaskPtr Task;
};

// Bytes 6 to 9 of a values request are the mask: bit (row − 1) is set for each row asked for,
// lowest byte first. For example, rows 1 and 3 give 05 00 00 00.
Bytes Mask(const Bytes& ARequest) { return Bytes(ARequest.begin() + 6, ARequest.begin() + 10); }

TEST(PulsarDevice, PulseCounterChannelsAreDoublesInAscendingOrder) {
  PulsarRig<TPulsarPulseCounter> rig(true);
  rig.Sim.SetValue(1, 1.5);
  rig.Sim.SetValue(3, 3e9);
  TPulsarTag* three = rig.Bind("Текущие значения.Канал №3");
  TPulsarTag* one = rig.Bind("Текущие значения.Канал №1");
  rig.Start();
  const Bytes sent = rig.Exchange();
  // The request is 14 bytes: six before the mask, four of mask and four after it.
  ASSERT_EQ(sent.size(), 14u);
  // Byte 4 is the command code. In these tests 1 reads current values, 4 reads the clock, 5 writes
  // it and 10 reads a parameter.
  EXPECT_EQ(sent[4], 1);
  EXPECT_EQ(Mask(sent), (Bytes{0x05, 0x00, 0x00, 0x00}));
  // The tags were bound in descending row order, yet each gets its own value, because decoding
  // goes by row and not by bind order.
  EXPECT_DOUBLE_EQ(one->GetValue().AsDouble(), 1.5);
  EXPECT_DOUBLE_EQ(three->GetValue().AsDouble(), 3e9);
  EXPECT_EQ(one->GetQuality(), QualityGood);
  EXPECT_TRUE(TDevice::TagBool(rig.Device->ConnectedTag()));
}

TEST(PulsarDevice, HeatMeterValuesWithCorrectionAndIntegers) {
  PulsarRig<TPulsarV4> rig(false);
  rig.Sim.SetValue(3, 70.5);
  rig.Sim.SetValue(4, 40.25);
  rig.Sim.SetInteger(20, 8760);
  rig.Sim.SetValue(11, 20.25);
  TPulsarTag* supply = rig.Bind("Текущие значения.Температура под");
  TPulsarTag* back = rig.Bind("Текущие значения.Температура обр");
  TPulsarTag* hours = rig.Bind("Текущие значения.Время нормальной работы");
  TPulsarTag* input2 = rig.Bind("Текущие значения.Имп вход 2");
  input2->SetCorrectValue(Value(100.5));
  rig.Start();
  const Bytes sent = rig.Exchange();
  // Rows 3 and 4 set bits 2 and 3 (first byte 0x0C), row 11 sets bit 10 (second byte 0x04) and row
  // 20 sets bit 19 (third byte 0x08).
  EXPECT_EQ(Mask(sent), (Bytes{0x0C, 0x04, 0x08, 0x00}));  // 3, 4, 11, 20
  EXPECT_FLOAT_EQ(static_cast<float>(supply->GetValue().AsDouble()), 70.5f);
  EXPECT_FLOAT_EQ(static_cast<float>(back->GetValue().AsDouble()), 40.25f);
  EXPECT_EQ(hours->GetValue().AsInt64(), 8760);
  // The correction is added to the decoded value: 20.25 + 100.5 = 120.75.
  EXPECT_FLOAT_EQ(static_cast<float>(input2->GetValue().AsDouble()), 120.75f);
  EXPECT_EQ(input2->CorrectValueAsString(), "100.5");
  EXPECT_EQ(hours->CorrectValueAsString(), "8760");  // not the correction: the value
}

TEST(PulsarDevice, MaskOfRowsThreeFourAndTwenty) {
  PulsarRig<TPulsarV4> rig(false);
  rig.Bind("Текущие значения.Температура под");
  rig.Bind("Текущие значения.Температура обр");
  TPulsarTag* hours = rig.Bind("Текущие значения.Время нормальной работы");
  rig.Start();
  // With no row 11 the second mask byte stays 0, while the integer row 20 still sets bit 19.
  EXPECT_EQ(Mask(rig.Exchange()), (Bytes{0x0C, 0x00, 0x08, 0x00}));
  EXPECT_EQ(hours->GetQuality(), QualityGood);
}

TEST(PulsarDevice, AValueOutsideTheAnswerIsNullWithUncertainQuality) {
  PulsarRig<TPulsarWaterCounter> rig(false);
  TPulsarTag* volume = rig.Bind("Текущие значения.Объем");
  TPulsarTag* flow = rig.Bind("Текущие значения.Расход");
  rig.Start();
  // Only one value where two were asked for.
  const Bytes request = [&] {
    // Steps until the read is queued, without serving it, so the real answer can be built for this
    // exact request.
    for (int i = 0; i < 5 && rig.Main.Queued() == 0; ++i) rig.Step();
    return rig.Device->Task()->SendBuff();
  }();
  std::string answer = rig.Sim.Answer(std::string(request.begin(), request.end()));
  // Two values were asked for. The 18 bytes are header and first value up to byte 10, the second
  // value up to byte 14, then the identifier and the CRC.
  ASSERT_EQ(answer.size(), 18u);
  std::string cut = answer.substr(0, 10);
  // Byte 5 holds the frame length. The cut frame is 10 bytes of header and first value, 2 bytes of
  // identifier and 2 of CRC, 14 in all.
  cut[5] = 14;
  // Bytes 14 and 15 follow the second value and are kept, so the shortened answer still matches
  // the request.
  cut += answer.substr(14, 2);
  const Bytes reply = [&] {
    std::string framed = sim::TModbusSim::WithCrc(cut);
    return Bytes(framed.begin(), framed.end());
  }();
  // The request is already queued, so Exchange serves it straight away with the cut reply.
  rig.Exchange(&reply);
  EXPECT_EQ(volume->GetQuality(), QualityGood);
  // Only the value missing from the answer becomes Null and Uncertain; the volume inside the
  // answer is Good.
  EXPECT_TRUE(flow->GetValue().IsNull());
  EXPECT_EQ(flow->GetQuality(), QualityUncertain);
}

TEST(PulsarDevice, WritingTheHourSendsTheLastClockReadWithTheNewHour) {
  PulsarRig<TPulsarPulseCounter> rig(true);
  // The record as the simulator holds it: year 24, month 3, day 5, time 10:20:30.
  rig.Sim.SetClock({24, 3, 5, 10, 20, 30});
  TPulsarTag* hour = rig.Bind("Системное время.Час");
  TPulsarTag* stamp = rig.Bind("Системное время.Дата и время");
  rig.Start();
  const Bytes read = rig.Exchange();
  // A clock read is 10 bytes, because it carries no mask.
  ASSERT_EQ(read.size(), 10u);
  EXPECT_EQ(read[4], 4);
  EXPECT_EQ(hour->GetValue().AsInt64(), 10);
  EXPECT_FALSE(stamp->GetValue().IsNull());
  // Writing one field sends the whole record from the last clock read with only that field
  // replaced, so the clock must have been read first.
  rig.Write(hour, Value(uint8_t{14}));
  const Bytes sent = rig.Exchange();
  ASSERT_EQ(sent.size(), 16u);
  EXPECT_EQ(sent[4], 5);
  // The bytes are 24, 3, 5, 14 (0x0E), 20, 30: the read record with hour 10 replaced by 14.
  EXPECT_EQ(Bytes(sent.begin() + 6, sent.begin() + 12), (Bytes{0x18, 0x03, 0x05, 0x0E, 0x14, 0x1E}));
  // The write task becomes ready only on a turn after the answer has been processed.
  for (int i = 0; i < 3 && !rig.Task->Ready(); ++i) rig.Step();
  ASSERT_TRUE(rig.Task->Ready());
  EXPECT_EQ(rig.Task->GetWriteTask(0).Error, S_OK);
  EXPECT_EQ(rig.Sim.ClockWrites().size(), 1u);
}

TEST(PulsarDevice, WritesWithoutAnEncodingAreRefusedAndNothingIsSent) {
  PulsarRig<TPulsarPulseCounter> rig(true);
  // None of these rows has a write encoding. Writing any of them must fail with E_FAIL and put no
  // write request on the line.
  const char* params[] = {"Текущие значения.Канал №1", "Веса импульсов.Канал №2",
                          "Настроечные параметры и диагностика.Длительность импульса"};
  for (const char* name : params) {
    SCOPED_TRACE(name);
    // A fresh rig for each parameter keeps the served count and the log count to a single tag.
    PulsarRig<TPulsarPulseCounter> one(true);
    TPulsarTag* tag = one.Bind(name);
    one.Start();
    one.Exchange();
    const size_t served = static_cast<size_t>(one.Main.Served);
    one.Write(tag, Value(1.0));
    for (int i = 0; i < 3; ++i) one.Step();
    ASSERT_TRUE(one.Task->Ready());
    EXPECT_EQ(one.Task->GetWriteTask(0).Error, E_FAIL);
    // Only the poll of the read block may be queued; no write request.
    for (int i = 0; i < 2 && one.Main.Queued() > 0; ++i) {
      EXPECT_NE(one.Device->Task()->SendBuff()[4], 3);
      one.Exchange();
    }
    // Served can only have grown by the reads served in the loop above.
    EXPECT_GE(static_cast<size_t>(one.Main.Served), served);
    // Said in the log once for the tag, however often it is written.
    one.Write(tag, Value(2.0));
    for (int i = 0; i < 3; ++i) one.Step();
    EXPECT_EQ(one.Task->GetWriteTask(0).Error, E_FAIL);
    EXPECT_EQ(one.LoggedCount("не поддерживается"), 1) << name;
  }
}

TEST(PulsarDevice, ClockWritesThatWouldSendAWrongRecordAreRefused) {
  struct TCase {
    const char* Param;
    Value Written;
    bool ReadFirst;
    const char* Logged;  // nullptr: sent
    bool Restart = false;  // polling stopped and started again after the read
  };
  // Year bounds follow from the record holding year − 2000 in one byte: 1999 gives −1 and 2256
  // gives 256, so both are refused, while 2255 is sent as 255. Restarting after the read forgets
  // that read, so the hour write is refused as if the clock had never been read.
  const TCase cases[] = {
      {"Системное время.Час", Value(uint8_t{14}), false, "часы прибора ещё не прочитаны"},
      {"Системное время.Год", Value(uint16_t{1999}), true, "Недопустимое значение"},
      {"Системное время.Год", Value(uint16_t{2256}), true, "Недопустимое значение"},
      {"Системное время.Год", Value(uint16_t{2255}), true, nullptr},
      {"Системное время.Месяц", Value(uint8_t{13}), true, "Недопустимое значение"},
      {"Системное время.Месяц", Value(uint8_t{0}), true, "Недопустимое значение"},
      {"Системное время.Час", Value(uint8_t{24}), true, "Недопустимое значение"},
      {"Системное время.Час", Value(uint8_t{14}), true, "часы прибора ещё не прочитаны", true},
      {"Системное время.Дата и время", Value::FromDate(EncodeDateTime(1999, 12, 31, 23, 0, 0, 0)), true,
       "Недопустимое значение"},
      // The whole record needs no clock read.
      {"Системное время.Дата и время", Value::FromDate(EncodeDateTime(2024, 3, 5, 14, 20, 30, 0)), false, nullptr},
  };
  // Each case names one clock field or the whole record. Logged is the text expected exactly once
  // when the write is refused, or nullptr when the write must go out.
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Param) + " " + c.Written.DebugString());
    PulsarRig<TPulsarPulseCounter> rig(true);
    rig.Sim.SetClock({24, 3, 5, 10, 20, 30});
    TPulsarTag* tag = rig.Bind(c.Param);
    rig.Start();
    // The clock block (code 4) is read first, giving the device a record to patch.
    if (c.ReadFirst) {
      ASSERT_EQ(rig.Exchange()[4], 4);
    }
    if (c.Restart) {
      rig.Device->Stop();
      rig.Device->Start(false);
    }
    rig.Write(tag, c.Written);
    if (c.Logged) {
      for (int i = 0; i < 3 && !rig.Task->Ready(); ++i) rig.Step();
      ASSERT_TRUE(rig.Task->Ready());
      EXPECT_EQ(rig.Task->GetWriteTask(0).Error, E_FAIL);
      EXPECT_EQ(rig.LoggedCount(c.Logged), 1);
      // Any request left queued is served, and none of them may be a clock write (code 5).
      for (int i = 0; i < 3 && rig.Main.Queued() > 0; ++i) EXPECT_NE(rig.Exchange()[4], 5);
      EXPECT_TRUE(rig.Sim.ClockWrites().empty());
    } else {
      Bytes sent;
      // Polls may come before the write, so up to three exchanges are made until one carries code
      // 5.
      for (int i = 0; i < 3 && (sent.size() < 5 || sent[4] != 5); ++i) sent = rig.Exchange();
      ASSERT_EQ(sent.size(), 16u);
      // Byte 6 is the year byte: 24 for the whole 2024 record, and 255 for year 2255 patched onto
      // the read record.
      EXPECT_EQ(sent[6], c.Written.VarType() == varDate ? 24 : 255);
    }
  }
}

TEST(PulsarDevice, AnErrorAnswerDisablesTheBlockUntilTheNextStart) {
  PulsarRig<TPulsarWaterCounter> rig(false);
  TPulsarTag* id = rig.Bind("Настроечные параметры и диагностика.Идентификатор");
  // From now on the simulator answers with error code 4, which the device logs as a missing
  // parameter.
  rig.Sim.SetErrorCode(4);
  rig.Start();
  const Bytes sent = rig.Exchange();
  ASSERT_EQ(sent.size(), 12u);
  EXPECT_EQ(sent[4], 10);
  EXPECT_TRUE(rig.Logged("Отсутствует параметр!"));
  EXPECT_EQ(id->GetQuality(), QualityDeviceFailure);
  // Even after the one-period advance inside Exchange nothing is sent, because the block stays
  // disabled until the next Start.
  EXPECT_TRUE(rig.Exchange().empty());  // not asked again, a period on either
  // The single error answer counts as one bad answer.
  EXPECT_EQ(rig.Device->BadTag()->GetValue().AsInt64(), 1);
}

TEST(PulsarDevice, SilenceRepeatsTheSamePacketThenFails24) {
  PulsarRig<TPulsarV4> rig(false);
  TPulsarTag* supply = rig.Bind("Текущие значения.Температура под");
  // Three retries after the first send make four sends in all.
  rig.Device->SetTryCount(3);
  rig.Start();
  const Bytes none;
  std::vector<Bytes> sent;
  for (int i = 0; i < 4; ++i) sent.push_back(rig.Exchange(&none));
  ASSERT_EQ(sent.size(), 4u);
  // Each retry carries the same bytes, packet identifier included, so retries draw no new
  // identifiers.
  for (const Bytes& request : sent) EXPECT_EQ(request, sent[0]);
  EXPECT_EQ(supply->GetQuality(), QualityCommFailure);
  // SentTag counts all four sends, the retries included.
  EXPECT_EQ(rig.Device->SentTag()->GetValue().AsInt64(), 4);
}

// A block left unanswered after its tries fails alone (its tags 24) and the next due block
// is asked at once; the failed one waits its try delay.
TEST(PulsarDevice, ASilentBlockFailsAloneAndTheNextDueBlockIsAsked) {
  PulsarRig<TPulsarV4> rig(false);
  rig.Sim.SetValue(3, 70.5);
  TPulsarTag* hour = rig.Bind("Системное время.Час");
  TPulsarTag* supply = rig.Bind("Текущие значения.Температура под");
  // With no retries, one silent answer fails the block at once.
  rig.Device->SetTryCount(0);
  rig.Start();
  const Bytes none;
  const Bytes first = rig.Exchange(&none);
  ASSERT_EQ(first.size(), 10u);
  ASSERT_EQ(first[4], 4);  // the clock
  EXPECT_EQ(hour->GetQuality(), QualityCommFailure);
  // AWait is false, so the clock is not advanced and only a block that is already due can be sent.
  const Bytes second = rig.Exchange(nullptr, false);  // the clock stands still
  ASSERT_EQ(second.size(), 14u);
  EXPECT_EQ(second[4], 1);
  EXPECT_EQ(supply->GetQuality(), QualityGood);
  EXPECT_EQ(hour->GetQuality(), QualityCommFailure);
  // Nothing is due without an advance. The failed clock block is held by its try delay until the
  // one-period advance in the next Exchange.
  EXPECT_TRUE(rig.Exchange(nullptr, false).empty());  // the clock waits its try delay
  EXPECT_EQ(rig.Exchange()[4], 4);
  EXPECT_EQ(hour->GetQuality(), QualityGood);
}

TEST(PulsarDevice, HostileAnswersAreLoggedAndCountedAsBad) {
  struct TCase {
    const char* Name;
    std::function<std::string(std::string)> Spoil;
    const char* Text;
  };
  // The four spoilers are: crc flips the last CRC bit; stray appends one byte, so the length
  // disagrees; address flips byte 3 and refits the CRC; packet flips the fourth byte from the end
  // (the identifier) and refits the CRC. Refitting leaves only the intended field wrong.
  const TCase cases[] = {
      {"crc", [](std::string A) { A.back() ^= 1; return A; }, "Несовпадение контрольной суммы!"},
      {"stray", [](std::string A) { return A + '\0'; }, "не соотвествует количеству указанных в пакете"},
      {"address", [](std::string A) { A[3] ^= 1; return sim::TModbusSim::WithCrc(A.substr(0, A.size() - 2)); },
       "Пришел ответ от устройства с другим номером!"},
      {"packet", [](std::string A) { A[A.size() - 4] ^= 1; return sim::TModbusSim::WithCrc(A.substr(0, A.size() - 2)); },
       "Несовпадение идентификаторов отправленного и принятого пакетов!"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    PulsarRig<TSanextMonoRM> rig(false);
    TPulsarTag* supply = rig.Bind("Текущие значения.Температура под");
    // With no retries, one spoiled answer fails the tag and counts one bad answer.
    rig.Device->SetTryCount(0);
    rig.Start();
    for (int i = 0; i < 5 && rig.Main.Queued() == 0; ++i) rig.Step();
    const Bytes request = rig.Device->Task()->SendBuff();
    const std::string spoiled = c.Spoil(rig.Sim.Answer(std::string(request.begin(), request.end())));
    const Bytes reply(spoiled.begin(), spoiled.end());
    rig.Exchange(&reply);
    EXPECT_TRUE(rig.Logged(c.Text));
    EXPECT_EQ(supply->GetQuality(), QualityCommFailure);
    EXPECT_EQ(rig.Device->BadTag()->GetValue().AsInt64(), 1);
  }
}

TEST(PulsarDevice, WaterCounterParameters) {
  PulsarRig<TPulsarWaterCounter> rig(false);
  // Flag bits: 0x01 in the first byte sets the first flag and 0x04 in the second byte sets the
  // eleventh, which matches i == 0 || i == 10 below.
  rig.Sim.SetParam(16, {0x01, 0x04, 0, 0, 0, 0, 0, 0});
  // From these bytes the five version tags read 1 to 5 in order.
  rig.Sim.SetParam(2, {1, 0, 2, 0, 3, 0, 4, 5});
  const char* flags[] = {"RAM", "FLASH", "EEPROM", "BATARY", "Геркон", "RF", "Квартц", "Дроссель 1", "Дроссель 2",
                         "Поток", "FLOW_LOW", "FLOW_HI"};
  std::vector<TPulsarTag*> flagTags;
  for (const char* flag : flags) flagTags.push_back(rig.Bind(std::string("Настроечные параметры и диагностика.") + flag));
  const char* versions[] = {"Номер прошивки", "Аппаратная версия", "Программная версия", "Номер ревизии", "Модификация"};
  std::vector<TPulsarTag*> versionTags;
  for (const char* name : versions)
    versionTags.push_back(rig.Bind(std::string("Настроечные параметры и диагностика.") + name));
  rig.Start();
  // Two exchanges, so that both parameters set above are requested and decoded.
  rig.Exchange();
  rig.Exchange();
  for (size_t i = 0; i < flagTags.size(); ++i)
    EXPECT_EQ(flagTags[i]->GetValue().AsBoolean(), i == 0 || i == 10) << flags[i];
  for (size_t i = 0; i < versionTags.size(); ++i) EXPECT_EQ(versionTags[i]->GetValue().AsInt64(), int64_t(i + 1)) << versions[i];
}

TEST(PulsarDevice, ATagNamingNoParameterIsNotPolledAndEmptyBlocksAreDropped) {
  PulsarRig<TPulsarV4> rig(false);
  TPulsarTag* supply = rig.Bind("Текущие значения.Температура под");
  auto stray = std::make_unique<TPulsarTag>();
  stray->SetName("Stray");
  // Only an internal name is set, with no BindParam, so the tag names a row the catalogue lacks
  // and stays unbound.
  stray->SetInternalName("Текущие значения.Нет такого");
  stray->SetGroup(rig.Group);
  stray->SetPeriod(0, 1000);
  TPulsarTag* strayTag = stray.get();
  rig.Device->AddTag(std::move(stray));
  rig.Start();
  // Only the current-values block has a tag: the clock and parameter blocks are never polled.
  int enabled = 0;
  // Blocks are enabled only for rows that have a bound tag.
  for (int i = 0; i < rig.Device->Blocks().Count(); ++i) enabled += rig.Device->Blocks().GetItem(i)->GetEnable();
  EXPECT_EQ(enabled, 1);
  for (int i = 0; i < 3; ++i) {
    const Bytes sent = rig.Exchange();
    ASSERT_EQ(sent.size(), 14u);
    EXPECT_EQ(sent[4], 1);
  }
  EXPECT_EQ(supply->GetQuality(), QualityGood);
  // The stray tag is never bound, so no poll fills it.
  EXPECT_EQ(strayTag->Param(), nullptr);
  EXPECT_NE(strayTag->GetQuality(), QualityGood);
}

TEST(PulsarDevice, PacketIdentifiersFollowTheSharedCounterPerChannel) {
  PulsarRig<TPulsarWaterCounter> rig(false);
  rig.Bind("Текущие значения.Объем");
  rig.Start();
  const Bytes first = rig.Exchange();
  const Bytes second = rig.Exchange();
  // PacketId reads the identifier out of a sent request.
  const uint16_t a = pulsar::PacketId(first), b = pulsar::PacketId(second);
  // The device keeps the last identifier it sent on channel 0.
  EXPECT_EQ(rig.Device->PacketID(0), b);
  // Other users of the counter may take values between; it never goes back except at the wrap.
  EXPECT_TRUE(b > a || (a >= 0xFFF0 && b < 0x10)) << a << " " << b;
}

TEST(PulsarDevice, EnableOffMarksEveryTagUncertainAndTheDeviceDisconnected) {
  PulsarRig<TPulsarV4> rig(false);
  TPulsarTag* supply = rig.Bind("Текущие значения.Температура под");
  rig.Start();
  rig.Exchange();
  ASSERT_EQ(supply->GetQuality(), QualityGood);
  // Disabling goes through the system tag path: set the write value, mark it pending and tell the
  // device. The next Step then applies it.
  rig.Device->EnableTag()->SetWriteValue(Value(false));
  rig.Device->EnableTag()->MarkPending();
  rig.Device->SystemTagTouched();
  rig.Step();
  EXPECT_EQ(supply->GetQuality(), QualityUncertain);
  EXPECT_FALSE(TDevice::TagBool(rig.Device->ConnectedTag()));
  for (int i = 0; i < 3; ++i) rig.Step();
  // Once disabled, the device queues no more requests.
  EXPECT_EQ(rig.Main.Queued(), 0);
}

// A model whose catalogue has a read block of a code the driver cannot send.
class TBrokenPulsar : public TPulsarV4 {
 protected:
  // The first row reads row 3 with the values code. The second row carries code 99, which the
  // driver has no request for.
  std::span<const TPulsarRow> ModelRows() const override {
    static const TPulsarRow rows[] = {
        {"Текущие значения", "Температура под", nullptr, pulsar::fnValues, 0, 0, 0, 3, varSingle, true, false},
        {"Странное", "Непонятное", nullptr, 99, 0, 0, 0, 0, varSingle, true, false},
    };
    return rows;
  }
};

TEST(PulsarDevice, ABlockOfAnUnknownCodeFailsAloneAndTheRestPolls) {
  PulsarRig<TBrokenPulsar> rig(false);
  rig.Sim.SetValue(3, 55.5);
  TPulsarTag* odd = rig.Bind("Странное.Непонятное");
  TPulsarTag* supply = rig.Bind("Текущие значения.Температура под");
  rig.Start();
  // The block with the unknown code fails at Start, before any exchange.
  EXPECT_EQ(odd->GetQuality(), QualityDeviceFailure);
  EXPECT_TRUE(rig.Logged("Блок опроса с неизвестной командой №99!"));
  // The values block still polls normally over three exchanges.
  for (int i = 0; i < 3; ++i) rig.Exchange();
  EXPECT_FLOAT_EQ(static_cast<float>(supply->GetValue().AsDouble()), 55.5f);
  EXPECT_EQ(supply->GetQuality(), QualityGood);
  EXPECT_EQ(odd->GetQuality(), QualityDeviceFailure);
}

// ---------------------------------------------------------------- catalogues

std::string Dump(const TPulsarDevice& ADevice) {
  // Writes one tab-separated line per parameter: group, name, description, index, value type, read
  // command:subcommand, then write command:subcommand or "-", ro or rw, and "corr" when correction
  // is on. The read block is used unchecked, so every parameter listed here has one.
  std::ostringstream out;
  for (const auto& param : ADevice.Params()) {
    const auto* row = static_cast<const TPulsarParam*>(param.get());
    const auto* read = static_cast<const TPulsarBlock*>(row->ReadBlock());
    const auto* write = static_cast<const TPulsarBlock*>(row->WriteBlock());
    out << row->GroupName() << '\t' << row->Name() << '\t' << row->Description() << '\t' << row->Index() << '\t'
        << row->vType() << '\t' << int(read->Cmd()) << ':' << int(read->SubCmd()) << '\t';
    if (write) out << int(write->Cmd()) << ':' << int(write->SubCmd());
    else out << '-';
    out << '\t' << (row->ReadOnly() ? "ro" : "rw") << (row->EnableCorrection() ? "\tcorr" : "") << '\n';
  }
  return out.str();
}

// Reads the golden file from the source tree. A missing file yields an empty string, so the
// comparison fails.
std::string Golden(const std::string& AName) {
  std::ifstream file(std::string(ZORVU_SOURCE_DIR) + "/tests/golden/catalogues/" + AName);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Returns the model through its TPulsarDevice base, so all the models fit in one array of cases.
template <class TModel>
std::unique_ptr<TPulsarDevice> Made() {
  return MakeDevice<TModel>();
}

TEST(PulsarCatalogue, GroupCountsAndGoldenDumps) {
  struct TCase {
    const char* File;
    std::unique_ptr<TPulsarDevice> Device;
    std::vector<std::pair<std::string, size_t>> Groups;
  };
  // Groups are listed in the order ParamsGroups must return them, with the row count of each.
  TCase cases[] = {
      {"pulsar_pulse.txt", Made<TPulsarPulseCounter>(),
       {{"Системное время", 7}, {"Текущие значения", 16}, {"Средние значения", 16}, {"Веса импульсов", 16},
        {"Настроечные параметры и диагностика", 6}}},
      {"pulsar_v4.txt", Made<TPulsarV4>(),
       {{"Системное время", 7}, {"Текущие значения", 13}, {"Настроечные параметры и диагностика", 2}}},
      {"pulsar_sanext.txt", Made<TSanextMonoRM>(),
       {{"Системное время", 7}, {"Текущие значения", 7}, {"Настроечные параметры и диагностика", 2}}},
      {"pulsar_water.txt", Made<TPulsarWaterCounter>(),
       {{"Системное время", 7}, {"Текущие значения", 2}, {"Настроечные параметры и диагностика", 20}}},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.File);
    std::vector<std::string> names;
    for (const auto& [group, count] : c.Groups) {
      names.push_back(group);
      EXPECT_EQ(c.Device->GetParamsList(group).size(), count) << group;
    }
    // The group order must match as well as the counts.
    EXPECT_EQ(c.Device->ParamsGroups(), names);
    const std::string dump = Dump(*c.Device);
    EXPECT_EQ(dump, Golden(c.File));
    // A new dump beside the test binary, for a review against the tables before it is checked in.
    if (dump != Golden(c.File)) std::ofstream(std::string(c.File) + ".new") << dump;
  }
}

TEST(PulsarCatalogue, ChannelCountFromSettingsDropsTheTagsAboveIt) {
  PulsarRig<TPulsarPulseCounter> rig(true);
  rig.Bind("Текущие значения.Канал №12");
  rig.Bind("Текущие значения.Канал №2");
  rig.Device->SetID(12345678);
  rig.Device->UpdateTagsNames();
  TXmlConfig xml;
  rig.Device->SaveSettings(*xml.GetRoot());
  pugi::xml_node node = xml.Document().document_element();
  EXPECT_EQ(node.attribute("type").as_string(), std::string("pulsarpulsecounter"));
  // ctype stores the channel count, 16 for the default pulse counter.
  EXPECT_EQ(node.attribute("ctype").as_int(), 16);
  // The saved XML is edited to 10 channels and loaded into a fresh device.
  node.attribute("ctype").set_value(10);
  auto loaded = MakeDevice<TPulsarPulseCounter>();
  loaded->LoadSettings(node);
  EXPECT_EQ(loaded->ID(), 12345678);
  EXPECT_EQ(loaded->ChannelCount(), 10);
  for (const char* group : {"Текущие значения", "Средние значения", "Веса импульсов"})
    EXPECT_EQ(loaded->GetParamsList(group).size(), 10u) << group;
  // The loaded device has one tag fewer: channel 12 is above the 10 channels and is dropped, while
  // channel 2 stays.
  ASSERT_EQ(loaded->Tags().Count() - rig.Device->Tags().Count(), -1);
  // A clone keeps the loaded channel count.
  auto copy = loaded->CloneSelf();
  auto* copied = dynamic_cast<TPulsarPulseCounter*>(copy.get());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->ChannelCount(), 10);

  // 40 exceeds the limit, so it is cut to 32 and the value read is logged.
  node.attribute("ctype").set_value(40);
  auto wide = MakeDevice<TPulsarPulseCounter>();
  wide->LoadSettings(node);
  EXPECT_EQ(wide->ChannelCount(), 32);
  EXPECT_TRUE(rig.Logged("Количество каналов 40 больше допустимого"));
}

TEST(PulsarCatalogue, KindsRegisterUnderTheirCodes) {
  // The shared hooks are saved and restored around registration, so this test leaves them as other
  // tests expect.
  const TDevicesListHooks hooks = DevicesListHooks();
  RegisterDriverKinds();
  DevicesListHooks() = hooks;
  struct TCase {
    TDeviceType Type;
    const char* Text;
  };
  const TCase cases[] = {{dtPulsarPulseCounter, "Счётчик импульсов Пульсар"},
                         {dtPulsarV4, "Теплосчётчик Пульсар V4"},
                         {dtSANEXT, "Теплосчётчик SANEXT mono RM"},
                         {dtPulsarWC, "Счётчик воды Пульсар"}};
  for (const TCase& c : cases) {
    std::unique_ptr<TDevice> made = CreateDeviceOfType(c.Type);
    ASSERT_NE(dynamic_cast<TPulsarDevice*>(made.get()), nullptr);
    EXPECT_EQ(made->DeviceTypeString(), c.Text);
  }
}

}  // namespace
}  // namespace zorvu
