// The TRM138 through its poll step against a scripted channel: request and write frames
// byte-exact, decoding, the error-answer rule and the answer checks. Replies are made with
// the codec from frames written out here.
#include <gtest/gtest.h>

#include "drivers/equipment/owen/OwenCodec.h"
#include "drivers/equipment/owen/OwenDevice.h"
#include "model/ConfigTree.h"
#include "model/Quality.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;

// Gives a frame its CRC and encodes it as the character packet that the fake channel hands to the
// device.
std::vector<uint8_t> Packet(std::vector<uint8_t> AFrame) {
  owen::AppendCRC(AFrame);
  const std::string packet = owen::FrameToAscii(AFrame);
  return {packet.begin(), packet.end()};
}

// Decodes a sent packet back to its frame with CRC; the error text is dropped, so a failed decode
// gives an empty frame.
std::vector<uint8_t> Unpacked(const std::vector<uint8_t>& APacket) {
  std::vector<uint8_t> frame;
  std::string error;
  owen::AsciiToFrame(std::string(APacket.begin(), APacket.end()), frame, error);
  return frame;
}

// Answers of the device at address 16 (11-bit: 02 0x).
std::vector<uint8_t> Answer(uint16_t AHash, std::vector<uint8_t> AData) {
  // Byte 1 carries the data count with no request flag (0x07 for the seven name bytes), and the
  // hash follows high byte first.
  std::vector<uint8_t> frame = {0x02, static_cast<uint8_t>(AData.size()), static_cast<uint8_t>(AHash >> 8),
                                static_cast<uint8_t>(AHash)};
  frame.insert(frame.end(), AData.begin(), AData.end());
  return Packet(frame);
}

const std::vector<uint8_t> kInput25 = {0x41, 0xC8, 0x00, 0x00};  // 25.0f

class Trm138DeviceTest : public ::testing::Test {
 protected:
  // A group is made here because Bind puts every tag into group 0.
  void SetUp() override {
    Config.Channels = {&Main};
    Device = MakeDevice<TTRM138>();
    Device->SetName("Trm");
    Device->SetID(16);
    Device->SetChannel(0, &Main);
    auto group = Device->CreateGroup(nullptr);
    group->SetName("G");
    Device->Groups().Add(std::move(group));
  }
  // A name found in the catalogue binds the tag to that parameter; any other name is kept only as
  // the internal name, so that tag joins no block and is never polled.
  TParamTag* Bind(const std::string& AParam) {
    auto tag = Device->CreateTag();
    auto* raw = static_cast<TParamTag*>(tag.get());
    if (TParam* param = Device->FindParam(AParam))
      raw->BindParam(*param, true);
    else
      raw->SetInternalName(AParam);
    raw->SetName("T" + std::to_string(Device->Tags().Count()));
    // The clock is advanced by this 1000 ms period to make the next read due.
    raw->SetPeriod(0, 1000);
    raw->SetGroup(Device->Groups().GetItem(0));
    Device->AddTag(std::move(tag));
    Device->UpdateTagsNames();
    return raw;
  }
  // The first step after the start sends the first read request.
  void Start() {
    Device->Start(false);
    Step();
  }
  void Step() {
    Device->ProcessSystemTags();
    Device->ProcessQueue();
  }
  // Decodes the last packet the device's task wrote, so tests compare frames with their CRC rather
  // than characters.
  std::vector<uint8_t> Sent() const { return Unpacked(Device->Task()->SendBuff()); }
  // Serve fails the test when no request is waiting for a reply; the step then lets the device
  // take the answer and send its next request.
  void Reply(const std::vector<uint8_t>& AReply) {
    ASSERT_TRUE(Main.Serve(AReply));
    Step();
  }
  // Finds the Connected system tag by name, or nullptr when there is none.
  TTag* Connected() const {
    for (int i = 0; i < Device->SystemTags().Count(); ++i)
      if (Device->SystemTags().GetItem(i)->Name() == "Connected") return Device->SystemTags().GetItem(i);
    return nullptr;
  }
  bool Logged(const std::string& AText) const { return Fixture.Log->Has(AText); }

  test::TTagFixture Fixture;
  TFakeConfiguration Config;
  TFakeChannel Main{"main", true};
  std::unique_ptr<TTRM138> Device;
};

TEST_F(Trm138DeviceTest, RequestAndWriteFramesAreByteExact) {
  TParamTag* output = Bind("Состояния выходов.Выход 1");
  Device->Start(false);  // the address is the "ID" tag's, set at the start
  const auto* input = static_cast<TOwenBlock*>(Device->FindParam("Состояния входов.Вход 1")->ReadBlock());
  EXPECT_EQ(Device->MakeReadFrame(*input), (std::vector<uint8_t>{0x02, 0x10, 0x87, 0x84, 0x30, 0xA5}));
  // With 8-bit addressing the whole address 16 fills the first byte, so the second byte holds only
  // the request flag and the CRC changes with it.
  Device->SetAddressSize(8);
  EXPECT_EQ(Device->MakeReadFrame(*input), (std::vector<uint8_t>{0x10, 0x10, 0x87, 0x84, 0xF4, 0x17}));
  Device->SetAddressSize(11);

  output->SetWriteValue(Value(true));
  TBlock* block = Device->GetTagWriteBlock(output);
  ASSERT_NE(block, nullptr);
  const uint8_t* data = block->GetWriteBuffPointer();
  // The write frame has no request flag: a count of 1, the parameter hash, one data byte 1 for
  // true, then its CRC.
  EXPECT_EQ(std::vector<uint8_t>(data, data + block->GetWriteBuffSize()),
            (std::vector<uint8_t>{0x02, 0x01, 0xBE, 0xAD, 0x01, 0xD2, 0x83}));
  // Input 3 is channel 3: the device address plus 2.
  const auto* third = static_cast<TOwenBlock*>(Device->FindParam("Состояния входов.Вход 3")->ReadBlock());
  // Input 3 asks address 18: (18 & 7) << 5 = 0x40, and the request flag makes 0x50.
  EXPECT_EQ(Device->MakeReadFrame(*third)[1], 0x50);
}

TEST_F(Trm138DeviceTest, ValuesOfEveryKindDecode) {
  TParamTag* input = Bind("Состояния входов.Вход 1");
  TParamTag* output = Bind("Состояния выходов.Выход 2");
  TParamTag* name = Bind("Общие.Название прибора");
  TParamTag* error = Bind("Общие.Код ошибки");
  Bind("Нет.Такого");  // never polled
  Start();
  // The blocks go in catalogue order: name, error code, input 1, output 2 (address 17).
  EXPECT_EQ(Sent(), (std::vector<uint8_t>{0x02, 0x10, 0xD6, 0x81, 0x54, 0xDA}));
  Reply(Answer(0xD681, {'8', '3', '1', 0xCC, 0xD0, 0xD2, 0x00}));
  EXPECT_EQ(name->GetValue().AsString(), "ТРМ138");
  // The two bytes 0xFF 0xFE read as a signed 16-bit number give -2.
  Reply(Answer(0x0233, {0xFF, 0xFE}));
  EXPECT_EQ(error->GetValue().AsInt64(), -2);
  EXPECT_EQ(Sent(), (std::vector<uint8_t>{0x02, 0x10, 0x87, 0x84, 0x30, 0xA5}));
  Reply(Answer(0x8784, kInput25));
  EXPECT_EQ(input->GetValue().AsDouble(), 25.0);
  EXPECT_EQ(input->GetQuality(), QualityGood);
  // Output 2 asks address 17: (17 & 7) << 5 = 0x20, plus the flag gives 0x30.
  EXPECT_EQ(Sent()[1], 0x30);
  // The answer's 0x21 is the address bits 0x20 with a data count of 1, and the data byte 1 reads
  // as true.
  Reply(Packet({0x02, 0x21, 0xBE, 0xAD, 0x01}));
  EXPECT_TRUE(output->GetValue().AsBoolean());
  EXPECT_EQ(Main.Queued(), 0);  // the tag of no parameter sends nothing
  EXPECT_TRUE(Connected()->GetValue().AsBoolean());
}

TEST_F(Trm138DeviceTest, ShortAnswersLeaveNullWithUncertainQuality) {
  TParamTag* input = Bind("Состояния входов.Вход 1");
  TParamTag* error = Bind("Общие.Код ошибки");
  Start();
  // Byte 2 is the high byte of the request's hash: 0x02 of 0x0233 for the error code.
  ASSERT_EQ(Sent()[2], 0x02);  // the error code first
  // Three bytes for the 2-byte error code, and below two bytes of a 4-byte float, leave the value
  // Null with uncertain quality, yet the device stays connected.
  Reply(Answer(0x0233, {1, 2, 3}));
  EXPECT_TRUE(error->GetValue().IsNull());
  EXPECT_EQ(error->GetQuality(), QualityUncertain);
  ASSERT_EQ(Sent()[2], 0x87);
  Reply(Answer(0x8784, {0x41, 0xC8}));
  EXPECT_TRUE(input->GetValue().IsNull());
  EXPECT_EQ(input->GetQuality(), QualityUncertain);
  EXPECT_TRUE(Connected()->GetValue().AsBoolean());
}

TEST_F(Trm138DeviceTest, OneErrorAnswerIsRetriedTwoGiveTheParameterUp) {
  TParamTag* input = Bind("Состояния входов.Вход 1");
  Device->SetTryCount(3);
  Start();
  // An answer with hash 0x0233 to a request of 0x8784, carrying 40, is an error answer; the first
  // one only makes the device resend the same request.
  Reply(Answer(0x0233, {40}));
  EXPECT_EQ(Sent(), (std::vector<uint8_t>{0x02, 0x10, 0x87, 0x84, 0x30, 0xA5}));  // resent
  Reply(Answer(0x8784, kInput25));
  EXPECT_EQ(input->GetQuality(), QualityGood);
  // A retried error that ends in a good answer logs nothing.
  EXPECT_FALSE(Logged("Несовпадение хэш суммы"));

  // One period later the input is due again; two error answers in a row now give the parameter up,
  // and the log names error 40's text.
  Fixture.Clock->Advance(1000);
  Step();
  Reply(Answer(0x0233, {40}));
  Reply(Answer(0x0233, {40}));
  EXPECT_TRUE(Logged("Несовпадение хэш суммы параметра в отправленном и принятом пакетах. Ошибка: Не найден дескриптор."));
  // Giving up disables the parameter's read block and puts the tag out of service, while the
  // device stays connected with nothing left to send.
  EXPECT_FALSE(Device->FindParam("Состояния входов.Вход 1")->ReadBlock()->GetEnable());
  EXPECT_EQ(input->GetQuality(), QualityOutOfService);
  EXPECT_TRUE(Connected()->GetValue().AsBoolean());
  EXPECT_EQ(Main.Queued(), 0);
  Fixture.Clock->Advance(20000);
  Step();
  EXPECT_EQ(Main.Queued(), 0);  // given up until the next start
}

TEST_F(Trm138DeviceTest, WithoutRetriesAnErrorAnswerFailsAtOnceAndTheBlockStays) {
  TParamTag* input = Bind("Состояния входов.Вход 1");
  // With a try count of 0 the first error answer fails the tag at once, but the block is not
  // disabled.
  Device->SetTryCount(0);
  Start();
  Reply(Answer(0x0233, {40}));
  EXPECT_EQ(input->GetQuality(), QualityOutOfService);
  EXPECT_TRUE(Device->FindParam("Состояния входов.Вход 1")->ReadBlock()->GetEnable());
}

TEST_F(Trm138DeviceTest, HostileAnswersGiveTheirQualityAndALine) {
  // Each case pairs a broken reply with the quality it gives and a line the log must hold: faults
  // in the packet itself give a communication failure, and a well-formed frame that does not fit
  // the request gives a device failure.
  const struct {
    const char* Name;
    std::vector<uint8_t> Reply;
    uint16_t Quality;
    const char* Line;
  } cases[] = {
      {"bad CRC", [] { auto p = Answer(0x8784, kInput25); p[p.size() - 2] ^= 1; return p; }(), QualityCommFailure,
       "Несовпадение контрольной суммы"},
      {"not tetrads", {'#', 'A', 'B', '\r'}, QualityCommFailure, "Недопустимый код 41 тетрады в пакете, позиция 1"},
      // The count is judged against the packet's 14 characters.
      {"declares more data", Packet({0x02, 0x0F, 0x87, 0x84}), QualityDeviceFailure,
       "Несоответствие длины принятого пакета, ожидается 15, принято 14 байт"},
      {"another device", Packet({0x03, 0x04, 0x87, 0x84, 0x41, 0xC8, 0, 0}), QualityDeviceFailure,
       "Несовпадение адресов устройства"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // SetUp runs again so that each case gets a fresh device.
    SetUp();
    TParamTag* input = Bind("Состояния входов.Вход 1");
    Device->SetTryCount(0);
    Start();
    Reply(c.Reply);
    EXPECT_EQ(input->GetQuality(), c.Quality);
    EXPECT_TRUE(Logged(c.Line));
  }
}

TEST_F(Trm138DeviceTest, AWriteReachesTheLineAndItsEchoSetsTheTag) {
  TParamTag* output = Bind("Состояния выходов.Выход 1");
  Start();
  // The first read of output 1 answers 0, which the tag shows as false.
  Reply(Packet({0x02, 0x01, 0xBE, 0xAD, 0x00}));
  EXPECT_FALSE(output->GetValue().AsBoolean());
  output->SetWriteValue(Value(true));
  Device->AddWriteTag(output);
  Step();
  EXPECT_EQ(Sent(), (std::vector<uint8_t>{0x02, 0x01, 0xBE, 0xAD, 0x01, 0xD2, 0x83}));
  // The echo's data byte becomes the tag's value.
  Reply(Packet({0x02, 0x01, 0xBE, 0xAD, 0x01}));
  EXPECT_TRUE(output->GetValue().AsBoolean());
  // An echo without data leaves Null until the next read.
  output->SetWriteValue(Value(false));
  Device->AddWriteTag(output);
  Step();
  Reply(Packet({0x02, 0x00, 0xBE, 0xAD}));
  EXPECT_TRUE(output->GetValue().IsNull());
  EXPECT_EQ(output->GetQuality(), QualityUncertain);
}

TEST_F(Trm138DeviceTest, SettingsAndCatalogue) {
  EXPECT_EQ(Device->ParamsGroups(), (std::vector<std::string>{"Общие", "Состояния входов", "Состояния выходов"}));
  // Nineteen parameters in three groups; the outputs have a write block, the version has none.
  EXPECT_EQ(Device->Params().size(), 19u);
  EXPECT_EQ(Device->DeviceTypeString(), "ТРМ138");
  EXPECT_EQ(Device->DeviceType(), dtTRM138);
  EXPECT_EQ(Device->FindParam("Состояния входов.Вход 8")->Description(), "Измеренная величина");
  EXPECT_EQ(Device->FindParam("Состояния выходов.Выход 8")->WriteBlock() != nullptr, true);
  EXPECT_EQ(Device->FindParam("Общие.Версия")->WriteBlock(), nullptr);
  Bind("Состояния входов.Вход 2");
  TXmlConfig config;
  INodePtr node = config.GetRoot()->AppendNode("device");
  // The saved element keeps the ID and the address size, and the bound tag is saved by its
  // parameter's name.
  Device->SetAddressSize(8);
  Device->SaveSettings(*node);
  pugi::xml_node element = std::static_pointer_cast<TXmlConfigNode>(node)->Node();
  EXPECT_STREQ(element.attribute("id").as_string(), "16");
  EXPECT_STREQ(element.attribute("addrsize").as_string(), "8");
  // A size of 9 is not taken on load: the loaded device reports 11.
  element.attribute("addrsize").set_value("9");
  auto loaded = MakeDevice<TTRM138>();
  loaded->LoadSettings(element);
  EXPECT_EQ(loaded->AddressSize(), 11);
  EXPECT_EQ(loaded->ID(), 16);
  ASSERT_EQ(loaded->Tags().Count(), 1);
  EXPECT_EQ(static_cast<TParamTag*>(loaded->Tags().GetItem(0))->InternalName(), "Состояния входов.Вход 2");
}

}  // namespace
}  // namespace zorvu
