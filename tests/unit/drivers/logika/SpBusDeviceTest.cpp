// TSpBusDevice: settings, tags from the configuration, block planning, addressing and the
// exchange on a scripted channel (the test plays the flow computer with frames of the codec).
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "channels/Channel.h"
#include "drivers/logika/SpBusDevice.h"
#include "servers/opc/BaseOpcServer.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/DeviceRequestLock.h"
#include "tests/unit/channels/LogCapture.h"
#include "tests/unit/model/DeviceTestKit.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;
using TBytes = std::vector<uint8_t>;

// One tag to load: channel, parameter number and element index, where -1 means the whole
// parameter. Period is written to both the period and rperiod attributes.
struct TTagSpec {
  int32_t Channel, Param, Index;
  uint32_t Period = 1000;
};

class SpBusDeviceTest : public ::testing::Test {
 protected:
  // Each call builds a fresh device and fresh channels, so one test can call Make again for every
  // case. The order matters: the channels are registered in Config before the device exists, the
  // name "F" is set before any load (log lines carry it), and channel 0 is bound after the
  // settings are loaded.
  TSpBusDevice* Make(TDeviceType AType = dtSPT961_1, const std::string& AXml = "") {
    Main = std::make_unique<TFakeChannel>("main", true);
    Reserve = std::make_unique<TFakeChannel>("reserve", true);
    Config.Channels = {Main.get(), Reserve.get()};
    Device = MakeDevice<TSpBusDevice>(*FindSpBusModel(AType));
    Device->SetName("F");
    if (!AXml.empty()) Load(AXml);
    Device->SetChannel(0, Main.get());
    Device->UpdateTagsNames();
    return Device.get();
  }
  // The tags are wrapped in a device element with a single group "G", and any earlier document in
  // Doc is replaced. AAttributes is spliced straight into the start tag, so it must begin with a
  // space.
  void Load(const std::string& ABody, const std::string& AAttributes = "") {
    Doc.load_string(("<device name=\"F\"" + AAttributes + "><groups><group name=\"G\"/></groups><tags>" + ABody +
                     "</tags></device>").c_str());
    Device->LoadSettings(Doc.document_element());
  }
  // The default AType of 5 becomes the tag's type attribute.
  static std::string TagXml(const std::string& AName, const TTagSpec& ASpec, int AType = 5) {
    return "<tag name=\"" + AName + "\" type=\"" + std::to_string(AType) + "\" group=\"G\" channel=\"" +
           std::to_string(ASpec.Channel) + "\" param=\"" + std::to_string(ASpec.Param) + "\" pindex=\"" +
           std::to_string(ASpec.Index) + "\" period=\"" + std::to_string(ASpec.Period) + "\" rperiod=\"" +
           std::to_string(ASpec.Period) + "\"/>";
  }
  // Tags are named T0, T1, … in spec order, and the tests look them up by these names.
  void LoadTags(const std::vector<TTagSpec>& ASpecs, const std::string& AAttributes = "") {
    std::string body;
    for (size_t i = 0; i < ASpecs.size(); ++i) body += TagXml("T" + std::to_string(i), ASpecs[i]);
    Load(body, AAttributes);
  }
  // The read blocks as "first index/-1 x count" per block.
  std::vector<std::string> Plan() {
    // The read blocks are rebuilt from the current tags, and each block is shown as "channel:first
    // index x tag count". For example, "1:0x3" is three tags on channel 1 whose first tag has
    // element 0.
    Device->BuildReadBlocks();
    std::vector<std::string> plan;
    for (int i = 0; i < Device->Blocks().Count(); ++i) {
      TBlock* block = Device->Blocks().GetItem(i);
      // The first tag of each block stands for the whole block in the plan string.
      auto* first = static_cast<TSpBusParamTag*>(block->Tags().GetItem(0));
      plan.push_back(std::to_string(first->Channel()) + ":" + std::to_string(first->ParamIndex()) + "x" +
                     std::to_string(block->Tags().Count()));
    }
    return plan;
  }
  void Start() {
    // Start does not send anything by itself here; the single ProcessQueue step puts the first
    // request on the line.
    Device->Start(false);
    Device->ProcessQueue();
  }
  // These are the bytes of the last frame put into the device task's send buffer.
  TBytes Sent() const { return Device->Task()->SendBuff(); }
  // Plays the device: answers the request in flight, then one poll step.
  void Answer(const TBytes& AReply) {
    Main->Serve(AReply);
    Device->ProcessQueue();
  }
  static TBytes Reply(uint8_t AFnc, const std::string& AData, uint8_t AId = 0, bool AAddressed = true) {
    // The reply is addressed to number 0 and comes from AId, the same layout as the codec test's
    // Answer helper.
    return spbus::SpBusFrame({AAddressed, 0, AId}, AFnc, TBytes(AData.begin(), AData.end()));
  }
  // Linear search by name; returns null when no loaded tag has that name.
  TTag* Tag(const std::string& AName) const {
    for (int i = 0; i < Device->Tags().Count(); ++i)
      if (Device->Tags().GetItem(i)->Name() == AName) return Device->Tags().GetItem(i);
    return nullptr;
  }

  // Members are destroyed in reverse order, so Device goes before the channels it was given, and
  // Runtime goes last.
  TRuntimeScope Runtime;
  TFakeConfiguration Config;
  std::unique_ptr<TFakeChannel> Main, Reserve;
  std::unique_ptr<TSpBusDevice> Device;
  pugi::xml_document Doc;
};

TEST_F(SpBusDeviceTest, SettingsDefaultsAndRoundTrip) {
  // The values before any Load are compared with those after Load(""). Loading settings without a
  // trydelay attribute moves ErrorDelay from SPBUS_NEW_TRY_DELAY to SPBUS_LOADED_TRY_DELAY.
  Make();
  EXPECT_EQ(Device->ErrorDelay(), SPBUS_NEW_TRY_DELAY);
  EXPECT_EQ(Device->TryCount(), 3u);
  EXPECT_EQ(Device->MaxParamsCount(), 100);
  EXPECT_EQ(Device->Permissions(), 226);
  EXPECT_EQ(Device->DeviceTypeString(), "СПТ 961 мод. 1,2");
  Load("");
  EXPECT_EQ(Device->ErrorDelay(), SPBUS_LOADED_TRY_DELAY);
  // trycount 0 and selfid -1 are boundary values that must come back unchanged from SaveSettings.
  // The type is saved as the model's keyword.
  Load("", " id=\"12\" selfid=\"-1\" maxparams=\"5\" trycount=\"0\" trydelay=\"250\"");
  TXmlConfig xml;
  Device->SaveSettings(*xml.GetRoot());
  const pugi::xml_node saved = xml.Document().document_element();
  for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
           {"type", "spt961_1"}, {"id", "12"}, {"selfid", "-1"}, {"maxparams", "5"}, {"trycount", "0"}, {"trydelay", "250"}})
    EXPECT_STREQ(saved.attribute(key).value(), value) << key;
}

TEST_F(SpBusDeviceTest, TagsTakeAccessAndKindFromTheCatalogue) {
  test::TLogCapture log;
  Make();
  // Five tags are given, but only three enter Tags(): "Nope" names a parameter with no whole row
  // (28), and "NoGroup" refers to group X, which is not declared. Access and channel kind are not
  // in the XML; they come from the matched catalogue row.
  Load(TagXml("Огр3", {1, 115, 3}) + TagXml("НС", {0, 94, 5}) +
       "<tag name=\"NoIndex\" type=\"8\" group=\"G\" channel=\"0\" param=\"99\"/>" + TagXml("Nope", {1, 28, -1}) +
       "<tag name=\"NoGroup\" type=\"5\" group=\"X\" channel=\"0\" param=\"60\" pindex=\"-1\"/>");
  ASSERT_EQ(Device->Tags().Count(), 3);
  auto* limit = static_cast<TSpBusParamTag*>(Tag("Огр3"));
  EXPECT_EQ(limit->AccessType(), atFull);
  EXPECT_EQ(limit->ChannelType(), spPipe);
  EXPECT_EQ(Tag("НС")->AccessType(), atRead);
  // A stored tag without "pindex" is element 0.
  EXPECT_EQ(static_cast<TSpBusParamTag*>(Tag("NoIndex"))->ParamIndex(), 0);
  // The skipped tag is reported by name, together with its parameter and index.
  EXPECT_TRUE(log.WaitFor("Тег \"Nope\" не загружен: в каталоге модели нет параметра 28 (индекс -1)"));
  // The tag without a row is kept and written back.
  TXmlConfig xml;
  // SaveSettings writes the tags in the attribute order channel, param, pindex, and whole tags
  // keep an explicit pindex of -1.
  Device->SaveSettings(*xml.GetRoot());
  const std::string text = xml.GetText();
  EXPECT_NE(text.find("name=\"Nope\""), std::string::npos);
  EXPECT_NE(text.find("channel=\"1\" param=\"115\" pindex=\"3\""), std::string::npos);
  EXPECT_NE(text.find("pindex=\"-1\""), std::string::npos);
  // A clone has the tags and builds the same catalogue.
  std::unique_ptr<TDevice> clone = Device->CloneSelf();
  EXPECT_EQ(clone->Tags().Count(), 3);
  // The clone keeps the device type, and with it the same catalogue.
  EXPECT_EQ(clone->DeviceType(), dtSPT961_1);
}

// One planning case: tags loaded in order, the expected plan, and optional device attributes.
struct TPlanCase {
  const char* Name;
  std::vector<TTagSpec> Tags;
  std::vector<std::string> Plan;
  const char* Attributes = "";
};

TEST_F(SpBusDeviceTest, BlockPlanning) {
  std::vector<TTagSpec> hundredAndOne;
  // 101 identical whole tags, one more than the default MaxParamsCount of 100, so they split into
  // 100 + 1.
  for (int i = 0; i < 101; ++i) hundredAndOne.push_back({0, 60, -1});
  // Elements are ordered by index, and only a run of consecutive indices shares a block: 0, 1, 2
  // form one block and 4 starts another. Duplicate elements join the block and count as tags,
  // while equal elements with different periods do not. With maxparams 1, each tag gets its own
  // block.
  const TPlanCase cases[] = {
      {"elements 0,1,2,4", {{1, 45, 4}, {1, 45, 0}, {1, 45, 2}, {1, 45, 1}}, {"1:0x3", "1:4x1"}},
      {"two channels", {{1, 45, 0}, {2, 45, 1}, {1, 45, 1}, {2, 45, 0}, {1, 45, 2}, {2, 45, 4}, {1, 45, 4}, {2, 45, 2}},
       {"1:0x3", "2:0x3", "1:4x1", "2:4x1"}},
      // A whole-parameter tag between elements is a barrier; an index one below the last
      // does not join (the request starts at the first tag's index).
      {"3, whole, 2", {{1, 45, 3}, {1, 45, -1}, {1, 45, 2}}, {"1:3x1", "1:-1x1", "1:2x1"}},
      {"same element twice", {{1, 45, 3}, {1, 45, 3}, {1, 45, 4}}, {"1:3x3"}},
      {"different periods", {{1, 115, 3, 1000}, {1, 115, 3, 2000}}, {"1:3x1", "1:3x1"}},
      {"maxparams 1", {{0, 60, -1}, {0, 61, -1}, {1, 45, 0}, {1, 45, 1}}, {"1:0x1", "1:1x1", "0:-1x1", "0:-1x1"},
       " maxparams=\"1\""},
      {"101 whole tags", hundredAndOne, {"0:-1x100", "0:-1x1"}},
  };
  for (const TPlanCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh device per case keeps blocks from one case out of the next.
    Make();
    LoadTags(c.Tags, c.Attributes);
    EXPECT_EQ(Plan(), c.Plan);
  }
}

TEST_F(SpBusDeviceTest, IndexBlockAsksFromItsFirstElement) {
  // Elements 2, 3, 3, 4 and 5 form one block, and its index read names channel 1, parameter 45 and
  // element 2, the first tag's index.
  Make();
  LoadTags({{1, 45, 2}, {1, 45, 3}, {1, 45, 3}, {1, 45, 4}, {1, 45, 5}});
  Start();
  // The codec's answer check is reused to unpack the frame the device sent.
  const spbus::TSpBusAnswer request = spbus::SpBusCheckAnswer(Sent(), true, 0);
  ASSERT_EQ(request.Verdict, spbus::TSpBusVerdict::Ok);
  EXPECT_EQ(request.Fnc, spbus::FncReadIndexes);
  const std::string data(request.Data.begin() + 6, request.Data.end() - 1);  // after the head and STX
  EXPECT_EQ(data, "\t1\t45\t2\t5\x0C");
}

TEST_F(SpBusDeviceTest, AddressingFollowsTheSystemTags) {
  Make();
  // id 16 is 0x10, the DLE value, yet it goes out as a single address byte. selfid 0 is the next
  // byte.
  LoadTags({{0, 60, -1}}, " id=\"16\" selfid=\"0\"");
  Start();
  TBytes sent = Sent();
  EXPECT_EQ(TBytes(sent.begin(), sent.begin() + 4), (TBytes{0x10, 0x01, 0x10, 0x00}));  // DAD 0x10 unescaped
  // The reply comes from device 16, the configured id, so it is accepted and the tag becomes good.
  Answer(Reply(spbus::FncValuesAnswer, "\t0\t60\x0C\t1.25\x0C", 16));
  EXPECT_EQ(Tag("T0")->GetQuality(), QualityGood);
  // -1 written to SelfID: the next frame has no addresses and no data head.
  Device->SelfIDTag()->SetWriteValue(Value(int32_t{-1}));
  // ProcessSystemTags applies the written SelfID. Setting the last poll time to 0 makes the block
  // due at once, so the next ProcessQueue sends a new frame.
  Device->ProcessSystemTags();
  Device->Blocks().GetItem(0)->SetLastPollTime(0);
  Device->ProcessQueue();
  sent = Sent();
  // The new frame starts like the codec's unaddressed worked example: DLE SOH, DLE 0x1F, then FNC
  // 0x1D.
  EXPECT_EQ(TBytes(sent.begin(), sent.begin() + 5), (TBytes{0x10, 0x01, 0x10, 0x1F, 0x1D}));
}

TEST_F(SpBusDeviceTest, AnswersAndFailures) {
  test::TLogCapture log;
  Make();
  // trycount 1 and trydelay 0 give each failure one first try and one immediate repeat.
  LoadTags({{0, 60, -1}, {0, 11, -1}}, " id=\"3\" trycount=\"1\" trydelay=\"0\"");
  Start();
  // Values of two parameters; the second does not convert to a double.
  Answer(Reply(spbus::FncValuesAnswer, "\t0\t60\x0C\t1.5\x0C\t0\t11\x0C\tabc\x0C", 3));
  EXPECT_DOUBLE_EQ(Tag("T0")->GetValue().AsDouble(), 1.5);
  EXPECT_EQ(Tag("T0")->GetQuality(), QualityGood);
  // T0 still gets its value even though T1's field does not convert; T1 only drops to
  // QualityLastKnown.
  EXPECT_EQ(Tag("T1")->GetQuality(), QualityLastKnown);

  struct TFailure {
    const char* Name;
    TBytes Reply;
    uint16_t Quality;
    const char* Log;
  };
  TBytes broken = Reply(spbus::FncValuesAnswer, "\t0\t60\x0C\t2\x0C", 3);
  // Flipping every bit of the last CRC byte forces a checksum mismatch.
  broken.back() ^= 0xFF;
  // Each failure leads to its own tag quality; only the checksum and device-number cases have a
  // log line to check.
  const TFailure failures[] = {
      {"bad checksum", broken, QualityCommFailure, "Несовпадение контрольной суммы!"},
      {"other device", Reply(spbus::FncValuesAnswer, "\t0\t60\x0C\t2\x0C", 4), QualityDeviceFailure,
       "Пришел ответ от устройства с другим номером (4)"},
      {"unknown FNC", Reply(0x55, "", 3), QualityNotConnected, nullptr},
      {"silence", {}, QualityNotConnected, nullptr},
  };
  for (const TFailure& f : failures) {
    SCOPED_TRACE(f.Name);
    // Clearing the poll time and the fail flag lets the block poll at once, as though it were
    // healthy.
    Device->Blocks().GetItem(0)->SetLastPollTime(0);
    Device->Blocks().GetItem(0)->SetFail(false);
    Device->ProcessQueue();
    // Served counts the replies handed out, so two more per case means the first try and exactly
    // one repeat.
    const int served = Main->Served;
    Answer(f.Reply);  // the first try fails ...
    Answer(f.Reply);  // ... and so does the one repeat
    EXPECT_EQ(Main->Served, served + 2);
    EXPECT_EQ(Tag("T0")->GetQuality(), f.Quality);
    EXPECT_FALSE(TDevice::TagBool(Device->ConnectedTag()));
    if (f.Log) {
      // Failure lines carry the device name set in Make and end with a period.
      EXPECT_TRUE(log.WaitFor(std::string("Устройство \"F\": ") + f.Log + "."));
    }
  }
}

TEST_F(SpBusDeviceTest, AcceptedReadAndASingleTry) {
  Make();
  LoadTags({{0, 60, -1}}, " trycount=\"0\" trydelay=\"0\"");
  Start();
  // No id attribute is given, and the reply from device 0 is accepted.
  Answer(Reply(spbus::FncValuesAnswer, "\t0\t60\x0C\t3\x0C"));
  // 0x7F to a read: a success that changes no value.
  Device->Blocks().GetItem(0)->SetLastPollTime(0);
  Device->ProcessQueue();
  // An FncAccepted answer to a read counts as success: the value stays 3, the quality stays good
  // and the block is not failed.
  Answer(Reply(spbus::FncAccepted, ""));
  EXPECT_DOUBLE_EQ(Tag("T0")->GetValue().AsDouble(), 3);
  EXPECT_EQ(Tag("T0")->GetQuality(), QualityGood);
  EXPECT_FALSE(Device->Blocks().GetItem(0)->Fail());
  // trycount 0: a silent device is asked once before the block fails.
  Device->Blocks().GetItem(0)->SetLastPollTime(0);
  Device->ProcessQueue();
  const int served = Main->Served;
  // With trycount 0 there is one request and no repeat, Queued() shows nothing waiting, and the
  // block fails with QualityNotConnected.
  Answer({});
  EXPECT_EQ(Main->Served, served + 1);
  EXPECT_EQ(Main->Queued(), 0);
  EXPECT_TRUE(Device->Blocks().GetItem(0)->Fail());
  EXPECT_EQ(Tag("T0")->GetQuality(), QualityNotConnected);
}

TEST_F(SpBusDeviceTest, BadChecksumWithAConnectedReserveOnlySwitches) {
  Make();
  LoadTags({{0, 60, -1}}, " trycount=\"0\" trydelay=\"0\"");
  // The reserve channel is bound as channel 1, and automatic switching is turned on.
  Device->SetChannel(1, Reserve.get());
  Device->SetChanelSwitch(csAuto);
  Start();
  // The reserve line's test answered well: that line is up.
  ASSERT_TRUE(Reserve->Serve(Reply(spbus::FncValuesAnswer, "\t0\t60\x0C\t2\x0C")));
  Device->ProcessQueue();
  // A good answer on the reserve line marks channel 1 as connected, which is the condition for
  // switching instead of failing.
  ASSERT_TRUE(Device->ChannelConnectedFlag(1));
  TBytes broken = Reply(spbus::FncValuesAnswer, "\t0\t60\x0C\t2\x0C");
  broken.back() ^= 0xFF;
  // With trycount 0, a checksum mismatch on the main line would otherwise fail the block; here the
  // device moves to channel 1 and the block stays up.
  Main->Serve(broken);
  Device->ProcessQueue();
  EXPECT_TRUE(Device->ChangeChannel() || Device->CurrChannel() == 1);
  Device->ProcessQueue();
  EXPECT_EQ(Device->CurrChannel(), 1);
  EXPECT_FALSE(Device->Blocks().GetItem(0)->Fail());
}

TEST_F(SpBusDeviceTest, WritesGoOutAsTheirKindAndControlBytesAreRefused) {
  test::TLogCapture log;
  Make();
  // An element tag (115/3) and a whole tag (24) are loaded. The first array answer gives T0 a read
  // value before any write.
  LoadTags({{1, 115, 3}, {0, 24, -1}}, " trydelay=\"0\"");
  Start();
  Answer(Reply(spbus::FncArrayAnswer, "\t1\t115\t3\x0C\t1\x0C"));
  struct TWrite {
    const char* Tag;
    zorvu::Value Written;
    uint8_t Fnc;
    std::string Data;
  };
  // An element write uses FncWriteIndex, and its reference carries the index and a "1" field. A
  // whole write uses FncWriteParam.
  const TWrite writes[] = {
      {"T0", Value(2.5), spbus::FncWriteIndex, "\t1\t115\t3\t1\x0C\t2.5\x0C"},
      {"T1", Value(int32_t{7}), spbus::FncWriteParam, "\t0\t24\x0C\t7\x0C"},
  };
  for (const TWrite& w : writes) {
    SCOPED_TRACE(w.Tag);
    while (Device->Task()->Active()) Answer(Reply(spbus::FncAccepted, ""));
    // The loop before this line answers any poll in flight, so the write's frame is the next one
    // sent.
    auto task = Device->CreateWriteTask();
    {
      // The task is registered, the value set and the tag added inside a single write-lock scope.
      TWriteLockGuard lock;
      Device->AddWriteTask(task);
      Tag(w.Tag)->SetWriteValue(w.Written);
      task->AddTag(Tag(w.Tag), 0);
    }
    Device->ProcessQueue();
    const spbus::TSpBusAnswer request = spbus::SpBusCheckAnswer(Sent(), true, 0);
    EXPECT_EQ(request.Fnc, w.Fnc);
    EXPECT_EQ(std::string(request.Data.begin() + 6, request.Data.end() - 1), w.Data);
    // The accepted reply completes the task with S_OK.
    Answer(Reply(spbus::FncAccepted, ""));
    Device->ProcessQueue();
    EXPECT_TRUE(task->Ready());
    EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  }
  // A value with HT would split the frame into other fields: refused, nothing sent.
  while (Device->Task()->Active()) Answer(Reply(spbus::FncAccepted, ""));
  // A tab in the value would add fields to the frame. The write is refused before any block is
  // built, so Served does not change and the task ends with E_FAIL.
  const int served = Main->Served;
  auto task = Device->CreateWriteTask();
  {
    TWriteLockGuard lock;
    Device->AddWriteTask(task);
    Tag("T1")->SetWriteValue(Value(std::string("1\t0\t99")));
    task->AddTag(Tag("T1"), 0);
  }
  Device->ProcessQueue();
  Device->ProcessQueue();
  EXPECT_TRUE(task->Ready());
  EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL);
  EXPECT_TRUE(Device->WriteBlocks().IsEmpty());
  EXPECT_EQ(Main->Served, served);
  EXPECT_TRUE(log.WaitFor("не может быть передано прибору"));
}

// The SPT962 settings password: read as any row, but a written value never reaches a log,
// neither in the client's write line nor in the traffic of its frame.
TEST_F(SpBusDeviceTest, ASecretRowIsMaskedInTheLogs) {
  test::TLogCapture log;
  Make(dtSPT962);
  // T0 is row 1 of the SPT962 catalogue, which is marked secret; T1, row 24, is not. HoldsSecret
  // follows the row, and a clone keeps it.
  Load(TagXml("T0", {0, 1, -1}, 8) + TagXml("T1", {0, 24, -1}, 3), " trydelay=\"0\"");
  EXPECT_TRUE(Tag("T0")->HoldsSecret());
  EXPECT_FALSE(Tag("T1")->HoldsSecret());
  EXPECT_TRUE(Device->CloneSelf()->Tags().GetItem(0)->HoldsSecret());
  Start();
  const std::tuple<const char*, zorvu::Value, bool> writes[] = {{"T0", Value(std::string("7s3cr3t")), true},
                                                                {"T1", Value(int32_t{7}), false}};
  for (const auto& [name, written, secret] : writes) {
    SCOPED_TRACE(name);
    while (Device->Task()->Active()) Answer(Reply(spbus::FncAccepted, ""));
    auto task = Device->CreateWriteTask();
    {
      TWriteLockGuard lock;
      Device->AddWriteTask(task);
      Tag(name)->SetWriteValue(written);
      task->AddTag(Tag(name), 0);
    }
    // Up to five queue steps, until the task is active with the write's frame.
    for (int step = 0; step < 5 && !Device->Task()->Active(); ++step) Device->ProcessQueue();
    const TBytes sent = Sent();
    ASSERT_TRUE(Device->Task()->Active());
    ASSERT_EQ(spbus::SpBusCheckAnswer(sent, true, 0).Fnc, spbus::FncWriteParam)
        << "the write's own frame is on the line";
    // SecretBytes lists (offset, count) ranges of the current frame to mask in traffic logs. For a
    // secret write there is one range, from the value's first byte to the end of the frame.
    const auto& masks = Device->Task()->SecretBytes();
    if (!secret) {
      EXPECT_TRUE(masks.empty()) << "the next frame is shown whole";
      continue;
    }
    ASSERT_EQ(masks.size(), 1u);
    const auto [offset, count] = masks[0];
    ASSERT_LT(offset, sent.size());
    EXPECT_EQ(sent[offset], '7') << "the mask starts at the value";
    EXPECT_EQ(offset + count, sent.size());
    // With the mask applied, the hex bytes 37 73 33 of "7s3" must not appear in the traffic text,
    // and asterisks stand in their place.
    const std::string traffic = TrafficLogText("x", true, sent.data(), static_cast<uint32_t>(sent.size()),
                                               {{offset, count}});
    EXPECT_EQ(traffic.find("37 73 33"), std::string::npos) << traffic;
    EXPECT_NE(traffic.find("**"), std::string::npos) << traffic;
  }
  // A client write to a secret tag is logged with six asterisks in place of the value, and the raw
  // value appears in no log line.
  LogClientWrite(Value(std::string("7s3cr3t")), *Tag("T0"), "OPC UA");
  EXPECT_TRUE(log.WaitFor("Запись значения ****** в тег"));
  EXPECT_EQ(log.Count("7s3cr3t"), 0);
}

}  // namespace
}  // namespace zorvu
