// The RT-2010 regulator through its poll step against a scripted channel: the catalogue's
// group counts and golden dump, the request data per command, the mirror filled by answers,
// whole-record writes byte-exact, and answers of the wrong length.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "drivers/DriverKinds.h"
#include "drivers/flow/wake/Rt2010Device.h"
#include "drivers/flow/wake/WakeCodec.h"
#include "model/DeviceFactory.h"
#include "model/DevicesList.h"
#include "model/Quality.h"
#include "model/WriteTaskUnit.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

using RtBytes = std::vector<uint8_t>;

// Builds the answer as the regulator would send it: FEND, address 1, the command, a one-byte data
// length, the data and a CRC taken over all of these before stuffing. The length byte keeps only
// the low eight bits of the size, so answers built here stay under 256 bytes.
RtBytes RtAnswer(uint8_t ACmd, const RtBytes& AData) {
  RtBytes frame{wake::kFend, 1, ACmd, static_cast<uint8_t>(AData.size())};
  frame.insert(frame.end(), AData.begin(), AData.end());
  frame.push_back(wake::WakeCRC8(frame));
  return wake::WakeStuff(frame);
}

// Each test gets a fresh regulator on channel Main with one group "G". Tags bound through Bind are
// put in that group, and requests are read back from the device's send buffer.
class Rt2010DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config.Channels = {&Main};
    Device = MakeDevice<TRT2010Device>();
    Device->SetName("Regulator");
    Device->SetChannel(0, &Main);
    auto group = Device->CreateGroup(nullptr);
    group->SetName("G");
    Device->Groups().Add(std::move(group));
  }
  // Looks the parameter up by its full "group.name" and binds a new tag to it with period 1000 in
  // slot 0. The tag is then handed to the device, and the returned pointer is the device's own
  // tag. A missing name records a failure and leaves the tag unbound.
  TParamTag* Bind(const std::string& AFullName) {
    auto tag = Device->CreateTag();
    auto* raw = static_cast<TParamTag*>(tag.get());
    TParam* param = Device->FindParam(AFullName);
    EXPECT_NE(param, nullptr) << AFullName;
    if (param) raw->BindParam(*param, true);
    raw->SetPeriod(0, 1000);
    raw->SetGroup(Device->Groups().GetItem(0));
    Device->AddTag(std::move(tag));
    Device->UpdateTagsNames();
    return raw;
  }
  // One poll step: system tags are handled before the queue, so a value written to one of them
  // takes effect in the same step.
  void Step() {
    Device->ProcessSystemTags();
    Device->ProcessQueue();
  }
  // One step is taken after Start, so the first request is already on the line when Start returns.
  void Start() {
    Device->Start(false);
    Step();
  }
  // The command and data of the request on the line.
  std::pair<uint8_t, RtBytes> Request() {
    // The send buffer is stuffed; after unstuffing, byte 2 is the command, behind FEND and
    // address. A buffer that cannot be unstuffed yields an empty pair, which matches no expected
    // request.
    const auto frame = wake::WakeUnstuff(Device->Task()->SendBuff());
    EXPECT_TRUE(frame.has_value());
    if (!frame) return {};
    const auto data = wake::FrameData(*frame);
    return {(*frame)[2], RtBytes(data.begin(), data.end())};
  }
  // A false from Serve aborts only this helper, not the test, and the step is skipped.
  void Reply(const RtBytes& AReply) {
    ASSERT_TRUE(Main.Serve(AReply));
    Step();
  }
  // The task is kept in the fixture so a test can step until Task->Ready(). The tag goes in at
  // position 0, which GetWriteTask(0) reads back.
  void Write(TTag* ATag, const Value& AValue) {
    ATag->SetWriteValue(AValue);
    Task = Device->CreateWriteTask();
    Task->AddTag(ATag, 0);
    Device->AddWriteTask(Task);
    Step();
  }

  test::TTagFixture Fixture;
  testkit::TFakeConfiguration Config;
  testkit::TFakeChannel Main{"main", true};
  std::unique_ptr<TRT2010Device> Device;
  TDeviceWriteTaskPtr Task;
};

// Writes one tab-separated line per parameter: group, name, description, scale, index and type,
// then the read block as command:channel and, when there is one, the write block the same way.
// Every parameter must be a TRT2010Param with a read block, since both casts are unchecked and the
// read block is used without a test for null.
std::string RtDump(const TRT2010Device& ADevice) {
  std::ostringstream out;
  for (const auto& param : ADevice.Params()) {
    const auto* row = static_cast<const TRT2010Param*>(param.get());
    const auto* read = static_cast<const TRT2010Block*>(row->ReadBlock());
    const auto* write = static_cast<const TRT2010Block*>(row->WriteBlock());
    out << row->GroupName() << '\t' << row->Name() << '\t' << row->Description() << '\t' << row->Scale() << '\t'
        << row->Index() << '\t' << row->vType() << '\t' << int(read->Cmd()) << ':' << read->Channel();
    if (write) out << '\t' << int(write->Cmd()) << ':' << write->Channel();
    out << '\n';
  }
  return out.str();
}

TEST(Rt2010Catalogue, GroupCountsAndGoldenDump) {
  auto device = MakeDevice<TRT2010Device>();
  // 696 parameters in 30 groups; the table below checks the sizes of 14 of those groups.
  EXPECT_EQ(device->Params().size(), 696u);
  ASSERT_EQ(device->ParamsGroups().size(), 30u);
  const std::pair<const char*, size_t> counts[] = {
      {"Общие параметры", 3},
      {"Состояние регулятора №1", 17},
      {"Состояние регулятора №2", 17},
      {"Настройки регулятора №1", 19},
      {"Настройки регулятора №2", 19},
      {"Состояние реле регулятора №1", 6},
      {"Состояние реле регулятора №2", 6},
      {"Дата и время", 7},
      {"Массив праздничных дней", 32},
      {"Коэффициенты термодатчиков", 36},
      {"Уставки на все дни регулятора №1", 24},
      {"Уставки на празд дни регулятора №2", 24},
      {"График обратной воды регулятора №1", 51},
      {"График обратной воды регулятора №2", 51},
  };
  for (const auto& [group, count] : counts) EXPECT_EQ(device->GetParamsList(group).size(), count) << group;
  // Positions 10 and 27 pin the order of the groups, which the golden dump also depends on.
  EXPECT_EQ(device->ParamsGroups()[10], "Уставки на все дни регулятора №1");
  EXPECT_EQ(device->ParamsGroups()[27], "Уставки на празд дни регулятора №2");
  EXPECT_TRUE(device->FindParam("Дата и время.День недели")->ReadOnly());
  EXPECT_EQ(device->DeviceType(), dtRT2010);
  EXPECT_EQ(device->DeviceTypeString(), "Терморегулятор РТ-2010");

  const std::string dump = RtDump(*device);
  // A missing golden file reads as empty, so the comparison fails and a .new dump is written.
  std::ifstream file(std::string(ZORVU_SOURCE_DIR) + "/tests/golden/catalogues/rt2010.txt");
  std::stringstream golden;
  golden << file.rdbuf();
  EXPECT_EQ(dump, golden.str());
  // A new dump beside the test binary, for a review against the tables before it is checked in.
  if (dump != golden.str()) std::ofstream("rt2010.txt.new") << dump;

  // The hooks are saved around RegisterDriverKinds and put back, so only the factory registration
  // outlives this test.
  const TDevicesListHooks hooks = DevicesListHooks();
  RegisterDriverKinds();
  DevicesListHooks() = hooks;
  std::unique_ptr<TDevice> made = CreateDeviceOfType(dtRT2010);
  EXPECT_NE(dynamic_cast<TRT2010Device*>(made.get()), nullptr);
}

TEST_F(Rt2010DeviceTest, TheGraphIsReadInTwoRequests) {
  // These are the two ends of the 51-point graph of regulator №2: its first value and its last.
  TParamTag* low = Bind("График обратной воды регулятора №2.Tнар = -35");
  TParamTag* high = Bind("График обратной воды регулятора №2.Tнар = 15");
  Start();
  // The first request asks for 0x19 = 25 values from offset 0. Its leading 0x01 goes with
  // regulator №2, whose mirror is Regulator(1).
  EXPECT_EQ(Request(), (std::pair<uint8_t, RtBytes>{19, {0x01, 0x00, 0x19}}));
  // 25 values of two bytes make 50 bytes. 0xF6 0xFF, read low byte first, is 0xFFF6, or -10, the
  // value of the Tнар = -35 point.
  RtBytes first(50, 0);
  first[0] = 0xF6;
  first[1] = 0xFF;
  Reply(RtAnswer(19, first));
  // The second request may need a few more steps to go out; three are allowed.
  for (int i = 0; i < 3 && Main.Queued() == 0; ++i) Step();
  // Then 0x1A = 26 values are asked for from offset 0x19 = 25, so the two requests cover 25 + 26 =
  // 51 points.
  EXPECT_EQ(Request(), (std::pair<uint8_t, RtBytes>{19, {0x01, 0x19, 0x1A}}));
  RtBytes second(52, 0);
  // The last of the 26 values sits at bytes 50 and 51: 0x2C 0x01 is 0x012C = 300.
  second[50] = 0x2C;
  second[51] = 0x01;
  Reply(RtAnswer(19, second));
  EXPECT_EQ(low->GetValue().AsInt64(), -10);
  EXPECT_EQ(high->GetValue().AsInt64(), 300);
  // Point 50 of the whole graph lies 50 × 2 = 100 bytes past kGraph in the mirror, and regulator
  // №1's mirror stays zero.
  EXPECT_EQ(rt2010::GetI16(Device->Regulator(1), rt2010::regulator::kGraph + 100), 300);
  EXPECT_EQ(rt2010::GetI16(Device->Regulator(0), rt2010::regulator::kGraph), 0);
}

TEST_F(Rt2010DeviceTest, AStateAnswerFillsItsRegulatorOnly) {
  TParamTag* temp = Bind("Состояние регулятора №2.Температура прямой воды");
  TParamTag* alarm = Bind("Состояние регулятора №2.Индикатор аварии");
  TParamTag* mode = Bind("Состояние регулятора №2.Режим");
  Start();
  // The state of regulator №2 is asked for with command 6 and the single data byte 0x01.
  EXPECT_EQ(Request(), (std::pair<uint8_t, RtBytes>{6, {0x01}}));
  RtBytes state(28, 0);
  state[0] = 0x18;
  state[1] = 0xFC;  // -1000
  // Byte 22 carries the mode and byte 25 the alarm flag, as the tags below read them. The mirror
  // shows that byte 22 landed in Regulator(1) alone.
  state[22] = 3;
  state[25] = 1;
  Reply(RtAnswer(6, state));
  EXPECT_EQ(temp->GetValue().AsInt64(), -1000);
  EXPECT_TRUE(alarm->GetValue().AsBoolean());
  EXPECT_EQ(mode->GetValue().AsInt64(), 3);
  EXPECT_EQ(temp->GetQuality(), QualityGood);
  EXPECT_EQ(Device->Regulator(1)[22], 3);
  EXPECT_EQ(Device->Regulator(0)[22], 0);
}

// Each case reads a record and writes one value into it. The write must carry the whole record as
// it was read, with only that value changed.
TEST_F(Rt2010DeviceTest, WritesSendTheWholeRecordAsLastRead) {
  struct TCase {
    const char* Param;
    uint8_t ReadCmd;
    RtBytes ReadRequest;
    RtBytes Answer;
    Value Written;
    uint8_t WriteCmd;
    RtBytes WriteData;
  };
  // The record holds bytes 1 to 30, so a byte taken from the wrong place shows up in the
  // comparison.
  RtBytes wednesday(30);
  for (size_t i = 0; i < wednesday.size(); ++i) wednesday[i] = static_cast<uint8_t>(i + 1);
  // The write repeats the read request's two leading bytes, then the record with 0x1234 put at
  // record bytes 7 and 8, low byte first.
  RtBytes wednesdayWritten{0x00, 0x03};
  wednesdayWritten.insert(wednesdayWritten.end(), wednesday.begin(), wednesday.end());
  wednesdayWritten[2 + 7] = 0x34;
  wednesdayWritten[2 + 8] = 0x12;
  const std::string comment = "0123456789abcdefghijABCDEFGHIJ-+xyz";  // 35 characters
  // Sensor №3's write keeps 0x07 0x00 from its answer beside the new 300 = 0x2C 0x01. The hour 14
  // goes out as 0x14 in place of 0x10. The comment goes out as its first 32 characters only.
  const TCase cases[] = {
      {"Коэффициенты термодатчиков.b №3", 23, {0x02}, {0x10, 0x00, 0x05, 0x00, 0x07, 0x00, 0x01},
       Value(int32_t{300}), 24, {0x02, 0x2C, 0x01, 0x07, 0x00}},
      {"Уставки на среда регулятора №1.Значение №2", 17, {0x00, 0x03}, wednesday, Value(int32_t{0x1234}), 18,
       wednesdayWritten},
      {"Дата и время.Час", 11, {}, {0x30, 0x20, 0x10, 0x03, 0x25, 0x12, 0x26}, Value(uint8_t{14}), 12,
       {0x30, 0x20, 0x14, 0x03, 0x25, 0x12, 0x26}},
      {"Общие параметры.Комментарий", 9, {}, {'o', 'l', 'd', 0}, Value(comment), 10,
       RtBytes(comment.begin(), comment.begin() + 32)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Param);
    // Calling SetUp again gives every case a fresh device, so no mirror carries over from the case
    // before.
    SetUp();
    TParamTag* tag = Bind(c.Param);
    Start();
    EXPECT_EQ(Request(), (std::pair<uint8_t, RtBytes>{c.ReadCmd, c.ReadRequest}));
    Reply(RtAnswer(c.ReadCmd, c.Answer));
    EXPECT_EQ(tag->GetQuality(), QualityGood);
    Write(tag, c.Written);
    // Exactly one request, the write, is on the line before the answer.
    ASSERT_EQ(Main.Queued(), 1);
    EXPECT_EQ(Request(), (std::pair<uint8_t, RtBytes>{c.WriteCmd, c.WriteData}));
    // An empty answer with the write command acknowledges the write.
    Reply(RtAnswer(c.WriteCmd, {}));
    for (int i = 0; i < 3 && !Task->Ready(); ++i) Step();
    ASSERT_TRUE(Task->Ready());
    EXPECT_EQ(Task->GetWriteTask(0).Error, S_OK);
  }
}

TEST_F(Rt2010DeviceTest, AnAnswerOfTheWrongLengthFailsWith12) {
  TParamTag* b = Bind("Коэффициенты термодатчиков.b №1");
  // A try count of one gives one retry after the first wrong answer, and then the block fails.
  Device->SetTryCount(1);
  Start();
  // Command 23 for sensor b №1 is answered with two data bytes, where the sensor answer in the
  // write test carries seven.
  Reply(RtAnswer(23, {0x01, 0x02}));
  EXPECT_EQ(Main.Queued(), 1);  // tried again
  Reply(RtAnswer(23, {0x01, 0x02}));
  // A well-framed answer of the wrong length gives QualityDeviceFailure, and none of its bytes
  // reach the sensor mirror.
  EXPECT_EQ(b->GetQuality(), QualityDeviceFailure);
  EXPECT_EQ(rt2010::GetI16(Device->Sensor(0), rt2010::sensor::kB), 0);
}

}  // namespace
}  // namespace zorvu
