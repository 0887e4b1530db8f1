// The WAKE device base through its poll step against a scripted channel, with a small
// device of its own commands: the frames on the wire (stuffed addresses), the base
// commands' decoding, the five answer checks, writes, a block that cannot be requested,
// the ID tag, the reserve test and the settings.
#include <gtest/gtest.h>

#include "drivers/flow/wake/WakeCodec.h"
#include "drivers/flow/wake/WakeDevice.h"
#include "model/ConfigTree.h"
#include "model/DeviceFactory.h"
#include "model/Quality.h"
#include "model/WriteTaskUnit.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;
using WakeBytes = std::vector<uint8_t>;

// Command 7 reads a byte, command 6 writes it; command 9 writes a byte the device does not
// encode; command 8 can never be requested.
class TWakeProbeDevice : public TWAKEDevice {
 public:
  std::string GetDeviceTypeString() const override { return "wake-probe"; }
  void InitDefaults() override {
    TWAKEDevice::InitDefaults();
    // This is set after the base defaults, so it replaces whatever type they set.
    FDeviceType = dtSimulation;
  }
  std::unique_ptr<TDevice> CloneSelf() const override {
    auto device = MakeDevice<TWakeProbeDevice>();
    // Assign copies this device's state into a fresh probe, so a clone keeps the probe's
    // overrides.
    device->Assign(*this);
    return device;
  }
  void CreateParams() override {
    // The base parameters come first. The probe then adds six blocks, with the two used as write
    // blocks, 6 and 9, added with true, and five parameters in group "Проба".
    TWAKEDevice::CreateParams();
    TWAKEBlock* value = AddBlock(7, false);
    TWAKEBlock* store = AddBlock(6, true);
    TWAKEBlock* text = AddBlock(kTextCmd, false);
    TWAKEBlock* word = AddBlock(kWordCmd, false);
    TWAKEBlock* never = AddBlock(8, false);
    TWAKEBlock* mode = AddBlock(9, true);
    // Значение and Режим share read block 7 at data bytes 0 and 1 but write through 6 and 9. The
    // last three parameters have no write block and so are read-only.
    AddParam(std::make_unique<TWAKEParam>("Значение", "Проба", "", varByte, 0, value, store));
    AddParam(std::make_unique<TWAKEParam>("Режим", "Проба", "", varByte, 1, value, mode));
    AddParam(std::make_unique<TWAKEParam>("Версия", "Проба", "", varOleStr, 0, text, nullptr));
    AddParam(std::make_unique<TWAKEParam>("Слово", "Проба", "", varWord, 0, word, nullptr));
    AddParam(std::make_unique<TWAKEParam>("Недоступно", "Проба", "", varByte, 0, never, nullptr));
  }
  bool GetRequestData(TWAKEBlock* ABlock, std::vector<uint8_t>& AData) override {
    // No command here takes request data. Returning false for command 8 marks its block as one
    // that cannot be requested.
    AData.clear();
    return ABlock->Cmd() != 8;
  }
  uint16_t DecodeAnswer(std::span<const uint8_t> AFrame, TWAKEBlock* ABlock) override {
    // Only command 7 is decoded here; text, word and every other command go to the base.
    if (ABlock->Cmd() != 7) return TWAKEDevice::DecodeAnswer(AFrame, ABlock);
    const auto data = wake::FrameData(AFrame);
    // Each tag takes the data byte at its parameter's index. An index past the end of the answer
    // gives a null value, and the quality is good either way.
    for (int i = 0; i < ABlock->Tags().Count(); ++i) {
      auto* tag = static_cast<TParamTag*>(ABlock->Tags().GetItem(i));
      const size_t at = static_cast<size_t>(tag->Param()->Index());
      tag->SetValue(at < data.size() ? Value(data[at]) : Value::Null());
    }
    return QualityGood;
  }
  void PrepareWriteBlocks() override {
    // The loop runs backwards, so Delete(i) moves no entry that has not been visited yet.
    for (int i = FWriteTags->Count() - 1; i >= 0; --i) {
      auto* tag = dynamic_cast<TParamTag*>(FWriteTags->GetItem(i));
      // Only Значение is encoded. Other write tags stay in the list for the base, which refuses
      // Режим's command 9 with E_FAIL.
      if (!tag || !tag->Param() || tag->Param()->Name() != "Значение") continue;
      // Only the low eight bits of the written value are sent.
      const uint8_t byte = static_cast<uint8_t>(tag->GetWriteValue().AsInt64());
      TBlock* block = tag->Param()->WriteBlock();
      block->SetWriteBuff(&byte, 1);
      // Enabled with a last poll time of 0, the write block is due on the next step, and the tag
      // then leaves the pending list.
      block->SetEnable(true);
      block->SetLastPollTime(0);
      FWriteTags->Delete(i);
    }
    TWAKEDevice::PrepareWriteBlocks();
  }
};

// An answer frame as the device sends it, stuffed, with a correct CRC unless told.
WakeBytes WakeAnswer(uint8_t AAddress, uint8_t ACmd, WakeBytes AData, int ACrcDelta = 0) {
  // AAddress goes out as given, so a test decides whether bit 7 is set. The CRC delta is added
  // modulo 256.
  WakeBytes frame{wake::kFend, AAddress, ACmd, static_cast<uint8_t>(AData.size())};
  frame.insert(frame.end(), AData.begin(), AData.end());
  frame.push_back(static_cast<uint8_t>(wake::WakeCRC8(frame) + ACrcDelta));
  return wake::WakeStuff(frame);
}

// Both channels are in the configuration, but only Main is attached; Reserve is attached only in
// the echo-block test.
class WakeDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config.Channels = {&Main, &Reserve};
    Device = MakeDevice<TWakeProbeDevice>();
    Device->SetName("Probe");
    Device->SetChannel(0, &Main);
    auto group = Device->CreateGroup(nullptr);
    group->SetName("G");
    Device->Groups().Add(std::move(group));
  }
  // The name is looked up in group "Проба", and the tag is bound before it is handed to the
  // device.
  TParamTag* Bind(const std::string& AName) {
    auto tag = Device->CreateTag();
    auto* raw = static_cast<TParamTag*>(tag.get());
    TParam* param = Device->FindParam("Проба." + AName);
    EXPECT_NE(param, nullptr) << AName;
    raw->BindParam(*param, true);
    raw->SetPeriod(0, 1000);
    raw->SetGroup(Device->Groups().GetItem(0));
    Device->AddTag(std::move(tag));
    Device->UpdateTagsNames();
    return raw;
  }
  void Step() {
    Device->ProcessSystemTags();
    Device->ProcessQueue();
  }
  void Start() {
    Device->Start(false);
    Step();
  }
  // These are the raw stuffed bytes: index 1 is the address and index 2 the command only while
  // neither was stuffed, as with addresses 1 and 5.
  WakeBytes Sent() { return Device->Task()->SendBuff(); }
  void Reply(const WakeBytes& AReply) {
    ASSERT_TRUE(Main.Serve(AReply));
    Step();
  }
  // The write is only queued here; the test takes the step that sends it.
  void Write(TTag* ATag, const Value& AValue) {
    ATag->SetWriteValue(AValue);
    Task = Device->CreateWriteTask();
    Task->AddTag(ATag, 0);
    Device->AddWriteTask(Task);
  }
  bool Logged(const std::string& AText) const { return Fixture.Log->Has(AText); }

  test::TTagFixture Fixture;
  TFakeConfiguration Config;
  TFakeChannel Main{"main", true};
  TFakeChannel Reserve{"reserve", true};
  std::unique_ptr<TWakeProbeDevice> Device;
  TDeviceWriteTaskPtr Task;
};

TEST_F(WakeDeviceTest, RequestsCarryTheAddressStuffedAndAnswersAreTakenWithBit7Clear) {
  struct TCase {
    uint8_t Id;
    WakeBytes Request;
  };
  // Only as many leading bytes as a case lists are compared, so the 91 case is checked up to N.
  const TCase cases[] = {
      {1, {0xC0, 0x81, 0x07, 0x00, 0xE8}},
      {64, {0xC0, 0xDB, 0xDC, 0x07, 0x00, 0x72}},
      {91, {0xC0, 0xDB, 0xDD, 0x07, 0x00}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Id));
    SetUp();
    // The ID is set before binding and starting, so the first request already carries it.
    Device->SetID(c.Id);
    TParamTag* value = Bind("Значение");
    Start();
    const WakeBytes sent = Sent();
    ASSERT_GE(sent.size(), c.Request.size());
    EXPECT_EQ(WakeBytes(sent.begin(), sent.begin() + static_cast<long>(c.Request.size())), c.Request);
    // The answer's address with bit 7 set or clear is the same device.
    Reply(WakeAnswer(static_cast<uint8_t>(c.Id | 0x80), 7, {0x2A, 0x01}));
    // The answer's byte 0, 0x2A, becomes the value.
    EXPECT_EQ(value->GetValue().AsInt64(), 0x2A);
    EXPECT_EQ(value->GetQuality(), QualityGood);
    EXPECT_TRUE(TDevice::TagBool(Device->ConnectedTag()));
  }
}

TEST_F(WakeDeviceTest, TextAndWordCommandsAreDecodedByTheBase) {
  TParamTag* text = Bind("Версия");
  TParamTag* word = Bind("Слово");
  Start();
  for (int i = 0; i < 2; ++i) {
    // Which of the two commands goes first is not fixed, so each pass answers whatever is on the
    // line.
    const uint8_t cmd = Sent()[2];
    // Text stops at the zero byte, giving "RT-2" and dropping the 'x' after it.
    if (cmd == TWAKEDevice::kTextCmd)
      Reply(WakeAnswer(1, cmd, {'R', 'T', '-', '2', 0, 'x'}));
    else
      Reply(WakeAnswer(1, cmd, {0x34, 0x12}));
    // The extra step lets the second request go out.
    Step();
  }
  EXPECT_EQ(text->GetValue().AsString(), "RT-2");
  // 0x34 0x12, read low byte first, is 0x1234.
  EXPECT_EQ(word->GetValue().AsInt64(), 0x1234);
  EXPECT_EQ(text->GetQuality(), QualityGood);
  EXPECT_EQ(word->GetQuality(), QualityGood);
}

TEST_F(WakeDeviceTest, RefusedAnswersAreLoggedAndFailWith24AfterTheTries) {
  struct TCase {
    const char* Name;
    WakeBytes Reply;
    const char* Text;
  };
  WakeBytes endsInEscape = WakeAnswer(1, 7, {0x01});
  endsInEscape.push_back(0xDB);
  WakeBytes badEscape = WakeAnswer(1, 7, {0x01});
  // The pair 0xDB 0x01 goes after FEND, address, command and N, and 0x01 is no valid escape.
  badEscape.insert(badEscape.begin() + 4, {0xDB, 0x01});
  // N says two bytes, one follows; the CRC is right for what was sent.
  WakeBytes shortData{0xC0, 0x01, 0x07, 0x02, 0x2A};
  shortData.push_back(wake::WakeCRC8(shortData));
  // All seven cases are refused the same way: the answer is logged, retried once, and then the
  // block fails with QualityCommFailure.
  const TCase cases[] = {
      {"no FEND", {0x01, 0x07, 0x00}, "Некорректная последовательность в символах стаффинга!"},
      {"ends in DB", endsInEscape, "Некорректная последовательность в символах стаффинга!"},
      {"DB then 01", badEscape, "Некорректная последовательность в символах стаффинга!"},
      {"bad CRC", WakeAnswer(1, 7, {0x01}, 1), "Несовпадение контрольной суммы!"},
      {"another device", WakeAnswer(2, 7, {0x01}), "Пришёл ответ от устройства с другим номером!"},
      {"another command", WakeAnswer(1, 6, {0x01}), "Несовпадение кодов комманд в запросе и ответе!"},
      {"N off by one", wake::WakeStuff(shortData),
       "Несоответствие размера принятых данных с размером указанным в пакете!"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    // With one try, the second refusal fails the block.
    Device->SetTryCount(1);
    TParamTag* value = Bind("Значение");
    Start();
    Reply(c.Reply);
    EXPECT_TRUE(Logged(c.Text));
    EXPECT_EQ(Main.Queued(), 1);  // tried again at once
    Reply(c.Reply);
    EXPECT_EQ(value->GetQuality(), QualityCommFailure);
    EXPECT_FALSE(TDevice::TagBool(Device->ConnectedTag()));
  }
}

TEST_F(WakeDeviceTest, NoiseBeforeTheFendIsSkipped) {
  TParamTag* value = Bind("Значение");
  Start();
  // Three bytes of noise, none of them FEND, come before the answer.
  WakeBytes reply{0x00, 0xFF, 0x13};
  const WakeBytes answer = WakeAnswer(1, 7, {0x05});
  reply.insert(reply.end(), answer.begin(), answer.end());
  Reply(reply);
  EXPECT_EQ(value->GetValue().AsInt64(), 5);
  EXPECT_EQ(value->GetQuality(), QualityGood);
}

TEST_F(WakeDeviceTest, AWriteSendsItsBlockAndUnencodedWritesAreRefused) {
  TParamTag* value = Bind("Значение");
  TParamTag* mode = Bind("Режим");
  EXPECT_EQ(value->AccessType(), atFull);
  Start();
  Reply(WakeAnswer(1, 7, {0x01, 0x02}));
  // The read gave 1 and 2; the write sends 0 with command 6.
  Write(value, Value(uint8_t{0}));
  Step();
  ASSERT_EQ(Main.Queued(), 1);
  // These are the same bytes as the codec's worked request for address 1, command 6, data 0x00.
  EXPECT_EQ(Sent(), (WakeBytes{0xC0, 0x81, 0x06, 0x01, 0x00, 0x44}));
  Reply(WakeAnswer(1, 6, {}));
  for (int i = 0; i < 3 && !Task->Ready(); ++i) Step();
  ASSERT_TRUE(Task->Ready());
  EXPECT_EQ(Task->GetWriteTask(0).Error, S_OK);

  // Served counts the answers given so far, kept to compare with after the refused write.
  const int served = Main.Served;
  // Режим has a write block, command 9, but the probe encodes no data for it.
  Write(mode, Value(uint8_t{3}));
  for (int i = 0; i < 3 && !Task->Ready(); ++i) Step();
  ASSERT_TRUE(Task->Ready());
  EXPECT_EQ(Task->GetWriteTask(0).Error, E_FAIL);
  // Nothing of command 9 reaches the line.
  while (Main.Queued() > 0) {
    EXPECT_NE(Sent()[2], 9);
    // Every remaining request, whatever its command, is answered with two data bytes and its own
    // command.
    Reply(WakeAnswer(1, Sent()[2], {0x01, 0x02}));
  }
  EXPECT_GE(Main.Served, served);
}

// A write the device took shows at once: without reading after writes the tag takes the
// written value; with it, the parameter's read block is asked again before its period, unless
// the tag is write-only (made so in the editor since the load), which has nothing to read back.
TEST_F(WakeDeviceTest, AGoodWriteShowsTheWrittenValueOrReadsItBackAtOnce) {
  const struct {
    bool PollAfterWrite, WriteOnly;
  } cases[] = {{false, false}, {true, false}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "poll after write " << c.PollAfterWrite << ", write-only " << c.WriteOnly);
    SetUp();
    Device->SetPollAfterWrite(c.PollAfterWrite);
    TParamTag* value = Bind("Значение");
    Start();
    Reply(WakeAnswer(1, 7, {0x01, 0x02}));
    ASSERT_EQ(value->GetValue().AsInt64(), 1);
    // The access type changes after the tag is bound and the device started.
    if (c.WriteOnly) value->SetAccessType(atWrite);
    Write(value, Value(uint8_t{5}));
    // One step sends the write block, whose last poll time was set to 0.
    Step();
    ASSERT_EQ(Main.Queued(), 1);
    ASSERT_EQ(Sent()[2], 6);
    Reply(WakeAnswer(1, 6, {}));
    for (int i = 0; i < 3 && !Task->Ready(); ++i) Step();
    ASSERT_TRUE(Task->Ready());
    EXPECT_EQ(Task->GetWriteTask(0).Error, S_OK);
    if (!c.PollAfterWrite || c.WriteOnly) {
      EXPECT_EQ(value->GetValue().AsInt64(), 5);
      EXPECT_EQ(value->GetQuality(), QualityGood);
      Step();
      EXPECT_EQ(Main.Queued(), 0);  // nothing to read back; the period has not run out
      continue;
    }
    // The clock stands still: only the read-back makes the block due.
    for (int i = 0; i < 3 && Main.Queued() == 0; ++i) Step();
    ASSERT_EQ(Main.Queued(), 1);
    EXPECT_EQ(Sent()[2], 7);
    // The read-back answer carries 5 in byte 0, and the tag takes its value from it.
    Reply(WakeAnswer(1, 7, {0x05, 0x02}));
    EXPECT_EQ(value->GetValue().AsInt64(), 5);
    EXPECT_EQ(value->GetQuality(), QualityGood);
  }
}

// Switched off while connected: the data turn uncertain with their fail values, the device
// and both links read not connected, and nothing more is sent.
TEST_F(WakeDeviceTest, EnableOffMarksTheDataUncertainAndTheLinksDown) {
  TParamTag* value = Bind("Значение");
  Start();
  Reply(WakeAnswer(1, 7, {0x01, 0x02}));
  ASSERT_EQ(value->GetQuality(), QualityGood);
  ASSERT_TRUE(TDevice::TagBool(Device->ConnectedTag()));
  Device->EnableTag()->SetWriteValue(Value(false));
  // One step applies the switch.
  Step();
  EXPECT_EQ(value->GetQuality(), QualityUncertain);
  EXPECT_EQ(value->GetValue().AsInt64(), 1);  // "failaction" 0 keeps the value
  EXPECT_FALSE(TDevice::TagBool(Device->ConnectedTag()));
  EXPECT_FALSE(Device->ChannelConnectedFlag(0));
  EXPECT_FALSE(TDevice::TagBool(Device->MainConnectedTag()));
  TBlock* block = value->Param()->ReadBlock();
  EXPECT_EQ(block->Quality(), QualityUncertain);
  // The block's last poll time goes back to 0, which lets it be due as soon as it is enabled
  // again.
  EXPECT_EQ(block->LastPollTime(), 0);
  // Three more steps send nothing while the device is switched off.
  for (int i = 0; i < 3; ++i) Step();
  EXPECT_EQ(Main.Queued(), 0);
  // Switched on again, the block is due at once (the clock stands still).
  Device->EnableTag()->SetWriteValue(Value(true));
  Step();
  ASSERT_EQ(Main.Queued(), 1);
  Reply(WakeAnswer(1, 7, {0x03, 0x02}));
  EXPECT_EQ(value->GetValue().AsInt64(), 3);
  EXPECT_EQ(value->GetQuality(), QualityGood);
  EXPECT_TRUE(TDevice::TagBool(Device->ConnectedTag()));
}

TEST_F(WakeDeviceTest, ABlockThatCannotBeRequestedIsDisabledAndTheOthersPolled) {
  // This tag is bound first, so the block that cannot be requested would come before command 7.
  Bind("Недоступно");
  TParamTag* value = Bind("Значение");
  Start();
  // Up to three steps are allowed for the disabled block to be passed over.
  for (int i = 0; i < 3 && Main.Queued() == 0; ++i) Step();
  ASSERT_EQ(Main.Queued(), 1);
  EXPECT_EQ(Sent()[2], 7);
  Reply(WakeAnswer(1, 7, {0x09}));
  EXPECT_EQ(value->GetValue().AsInt64(), 9);
}

TEST_F(WakeDeviceTest, TheIdTagMovesTheAddressAndTheIdStringStays) {
  TParamTag* value = Bind("Значение");
  Device->Start(false);
  // The ID tag is written before the first step, so the first request already goes to address 5,
  // as 0x85 with bit 7 set.
  Device->IDTag()->SetWriteValue(Value(uint8_t{5}));
  Step();
  EXPECT_EQ(Sent()[1], 0x85);
  // An answer from the old address 1 is refused and logged.
  Reply(WakeAnswer(1, 7, {0x01}));
  EXPECT_TRUE(Logged("Пришёл ответ от устройства с другим номером!"));
  Reply(WakeAnswer(5, 7, {0x01}));
  EXPECT_EQ(value->GetQuality(), QualityGood);
  // The ID tag changes only the address on the line; the ID string still shows 1.
  EXPECT_EQ(Device->GetIDString(), "1");
}

TEST_F(WakeDeviceTest, TheEchoBlockIsTheReserveTestAlone) {
  Bind("Значение");
  // With only the main channel set, there is no test block.
  EXPECT_EQ(Device->GetTestBlock(), nullptr);
  Start();
  EXPECT_EQ(Sent()[2], 7);
  // The echo block stays off while no reserve channel is set, and the first request is command 7.
  EXPECT_FALSE(Device->EchoBlock()->GetEnable());
  Device->SetChannel(1, &Reserve);
  // Setting a reserve channel makes the echo block the test block.
  EXPECT_EQ(Device->GetTestBlock(), Device->EchoBlock());
}

TEST_F(WakeDeviceTest, SettingsKeepIdAndBoundTagsAndDropUnknownOnes) {
  // A fresh device has a try delay of 1000.
  EXPECT_EQ(Device->TryDelay(), 1000u);
  Device->SetID(64);
  Bind("Значение");
  Bind("Слово");
  TXmlConfig xml;
  Device->SaveSettings(*xml.GetRoot());
  pugi::xml_node node = xml.Document().document_element();
  // Without this attribute, the loader gives 30000 rather than the fresh device's 1000.
  node.remove_attribute("trydelay");
  // A tag whose parameter is gone.
  pugi::xml_node tags = node.child("tags");
  ASSERT_TRUE(tags);
  // This is a copy of the first tag, pointed at a parameter that does not exist.
  pugi::xml_node stale = tags.append_copy(tags.first_child());
  stale.attribute("intname").set_value("Проба.Нет такого");
  stale.attribute("name").set_value("Старый");
  auto loaded = MakeDevice<TWakeProbeDevice>();
  loaded->LoadSettings(node);
  EXPECT_EQ(loaded->ID(), 64);
  EXPECT_EQ(loaded->TryDelay(), 30000u);
  // The stale tag is dropped on load, and both kept tags resolve to parameters.
  ASSERT_EQ(loaded->Tags().Count(), 2);
  for (int i = 0; i < loaded->Tags().Count(); ++i)
    EXPECT_NE(loaded->FindParam(static_cast<TParamTag*>(loaded->Tags().GetItem(i))->InternalName()), nullptr);
}

TEST_F(WakeDeviceTest, ATwiceNamedParameterFindsTheFirstAndRenamesTakeEffectAtOnce) {
  TParam* first = Device->FindParam("Проба.Значение");
  ASSERT_NE(first, nullptr);
  auto* block = static_cast<TWAKEBlock*>(first->ReadBlock());
  // This adds a second Значение on the same read block at index 3, with no write block.
  TParam* second = Device->AddParam(std::make_unique<TWAKEParam>("Значение", "Проба", "", varByte, 3, block, nullptr));
  ASSERT_NE(second, nullptr);
  // Lookup by full name returns the first of two equal names.
  EXPECT_EQ(Device->FindParam("Проба.Значение"), first);
  // The five probe parameters plus the second Значение make six, and an unknown group gives an
  // empty list.
  EXPECT_EQ(Device->GetParamsList("Проба").size(), 6u);
  EXPECT_TRUE(Device->GetParamsList("Нет такой").empty());
  // A read block and no write block: the tag is read-only.
  TParamTag probe;
  probe.BindParam(*second, true);
  EXPECT_EQ(probe.AccessType(), atRead);

  TParamTag* tag = Bind("Режим");
  TParam* mode = Device->FindParam("Проба.Режим");
  struct TRename {
    const char* Group;
    const char* Name;
    const char* Found;  // the full name it is found under now
  } renames[] = {{"Проба", "Режим 2", "Проба.Режим 2"}, {"Другая", "Режим 2", "Другая.Режим 2"}};
  // After each rename, of name or of group, the parameter is found under its new full name at
  // once, and the old full name finds nothing.
  for (const TRename& r : renames) {
    mode->SetGroupName(r.Group);
    mode->SetName(r.Name);
    EXPECT_EQ(mode->FullName(), r.Found);
    EXPECT_EQ(Device->FindParam(r.Found), mode);
    EXPECT_EQ(Device->FindParam("Проба.Режим"), nullptr);
  }
  // Renaming the first of two equal names lets the second answer it.
  first->SetName("Первое");
  EXPECT_EQ(Device->FindParam("Проба.Значение"), second);
  // The tag bound under the old name finds no parameter until it is bound again.
  Start();
  EXPECT_EQ(tag->Param(), nullptr);
  // Bound again to the renamed parameter, the tag keeps it across a Stop and a Start.
  tag->BindParam(*mode, false);
  Device->Stop();
  Start();
  EXPECT_EQ(tag->Param(), mode);
}

}  // namespace
}  // namespace zorvu
