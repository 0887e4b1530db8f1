// The DCON modules driven through their poll step against a scripted channel: the test
// plays the module, answering each request with a frame written from the protocol's
// rules (text, byte-sum checksum as two upper-case hex digits, CR).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "drivers/dcon/DconDevices.h"
#include "drivers/dcon/I7012Device.h"
#include "drivers/dcon/I7017Device.h"
#include "drivers/dcon/I7041Device.h"
#include "drivers/dcon/I7043Device.h"
#include "drivers/dcon/I7050Device.h"
#include "model/ConfigTree.h"
#include "model/DeviceFactory.h"
#include "model/DeviceRequestLock.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/model/TagTestSupport.h"
#include "tests/unit/FrameBytes.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;

// A module's frame: the text, the byte sum of the text as two upper-case digits, CR.
std::string Frame(const std::string& AText) {
  // Keeps only the low eight bits of the byte sum. For example, "#01" sums 0x23+0x30+0x31 = 0x84
  // and becomes "#0184\r", the first poll the I-7017 tests expect.
  unsigned sum = 0;
  for (unsigned char c : AText) sum += c;
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", sum & 0xFF);
  return AText + digits + "\r";
}

using testkit::Bytes;

// Builds one device per test on two scripted channels, main and reserve, and drives it by hand.
// Nothing runs on its own: each Step runs the system-tag pass and then the request queue, and a
// reply served to the main channel is read only by the step that follows it.
class DconDeviceTest : public ::testing::Test {
 protected:
  template <class T>
  T* Make(TChannelSwitch ASwitch = csManual, bool AReserve = false) {
    // The old device is destroyed before the channels it was given are replaced, so table loops
    // can call Make again within one test. The reserve is attached only when asked, and names are
    // refreshed after the switch mode is set.
    Device.reset();
    Main = std::make_unique<TFakeChannel>("main", true);
    Reserve = std::make_unique<TFakeChannel>("reserve", true);
    Config.Channels = {Main.get(), Reserve.get()};
    auto device = MakeDevice<T>();
    T* raw = device.get();
    Device = std::move(device);
    Device->SetName("M");
    Device->SetChannel(0, Main.get());
    if (AReserve) Device->SetChannel(1, Reserve.get());
    Device->SetChanelSwitch(ASwitch);
    Device->UpdateTagsNames();
    return raw;
  }
  // Starting alone sends nothing visible. The step that follows puts out the first request, which
  // Sent() then shows.
  void Start() {
    Device->Start(false);
    Step();
  }
  void Step() {
    Device->ProcessSystemTags();
    Device->ProcessQueue();
  }
  // The device task's send buffer read as text: the request it last put out.
  std::string Sent() const {
    const std::vector<uint8_t> bytes = Device->Task()->SendBuff();
    return {bytes.begin(), bytes.end()};
  }
  // Plays the module for one exchange: the reply (empty = silence), then one step.
  void Answer(const std::string& AReply) {
    Main->Serve(Bytes(AReply));
    Step();
  }
  // Answers every queued request with what the module gives for it; the number answered.
  int AnswerAll(const std::function<std::string(const std::string&)>& AModule, int ALimit = 100) {
    // Stops once the main channel reports nothing queued, or after ALimit replies, so a device
    // that keeps polling cannot loop forever. Each reply is chosen from the request last sent.
    int served = 0;
    while (served < ALimit && Main->Queued() > 0) {
      Answer(AModule(Sent()));
      ++served;
    }
    return served;
  }
  int AnswerAll(const std::string& AReply) {
    // Gives the same reply to every request. Capturing AReply by reference holds because the call
    // ends before this function returns.
    return AnswerAll([&](const std::string&) { return AReply; });
  }
  // Linear search by name over the data tags, giving nullptr when none matches. Callers
  // dereference the result, so the name must exist.
  TTag* Tag(const std::string& AName) const {
    for (int i = 0; i < Device->Tags().Count(); ++i)
      if (Device->Tags().GetItem(i)->Name() == AName) return Device->Tags().GetItem(i);
    return nullptr;
  }
  // The same search over the block tags, which are kept apart from the data tags.
  TTag* BlockTag(const std::string& AName) const {
    for (int i = 0; i < Device->BlocksTags().Count(); ++i)
      if (Device->BlocksTags().GetItem(i)->Name() == AName) return Device->BlocksTags().GetItem(i);
    return nullptr;
  }
  // Counters are read as 64-bit integers, and named tags as booleans.
  int64_t Counter(TTag* ATag) const { return ATag->GetValue().AsInt64(); }
  bool Bit(const std::string& AName) const { return Tag(AName)->GetValue().AsBoolean(); }
  // A client write handed to the device under the request lock.
  std::unique_ptr<TWriteRequest> Write(TTag* ATag, const Value& AValue) {
    auto request = std::make_unique<TWriteRequest>();
    // The write value is set and the item added while TWriteLockGuard is held. The request is
    // returned so the test can check its outcome after later steps.
    TWriteLockGuard lock;
    ATag->SetWriteValue(AValue);
    EXPECT_EQ(request->AddItem(*Device, ATag, 0), S_OK);
    return request;
  }
  // The request's first task must be finished. The error of its first write item is then S_OK or
  // E_FAIL in these tests.
  HRESULT Result(const TWriteRequest& ARequest) const {
    EXPECT_TRUE(ARequest.Task(0)->Ready());
    return ARequest.Task(0)->GetWriteTask(0).Error;
  }

  test::TTagFixture Fixture;
  TFakeConfiguration Config;
  std::unique_ptr<TFakeChannel> Main, Reserve;
  // Device is declared after the channels, so it is destroyed before them.
  std::unique_ptr<TDevice> Device;
};

// ---------------------------------------------------------------- I-7017

TEST_F(DconDeviceTest, I7017ReadsEngineeringUnitsAndHexWords) {
  // Each case sets the model and the data format, then checks one poll and the values decoded from
  // one reply.
  struct TCase {
    const char* Name;
    TI7017Type Model;
    TDCONFormat Format;
    std::string Reply;
    std::vector<float> Values;
  };
  const TCase cases[] = {
      {"engineering units", I7017CRF, dconReal, Frame(">+01.234-00.567"), {1.234f, -0.567f}},
      {"hex words", I7017CRF, dconHex, Frame(">FFFF0001"), {-1.0f, 1.0f}},
      {"surplus values ignored", I7017CRF, dconReal, Frame(">+1+2+3+4+5+6+7+8+9+10"), {1, 2, 3, 4, 5, 6, 7, 8}},
      {"twenty inputs", I7017Z20, dconHex, Frame(">" + std::string(80, '0') + "0014"), std::vector<float>(20, 0.0f)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TI7017Device* module = Make<TI7017Device>();
    // Settings change through a save, edit and reload of the moduletype and format attributes.
    // After the reload the tag count must match the model's channel count.
    TXmlConfig xml;
    module->SaveSettings(*xml.GetRoot());
    pugi::xml_node node = xml.Document().document_element();
    node.attribute("moduletype").set_value(int(c.Model));
    node.attribute("format").set_value(int(c.Format));
    module->LoadSettings(node);
    ASSERT_EQ(module->Tags().Count(), TI7017Device::ChannelCount(c.Model));
    Start();
    // The first request is the same for every model and format.
    EXPECT_EQ(Sent(), "#0184\r");
    Answer(c.Reply);
    // Only the listed values are checked. The surplus case proves that extra values in a reply are
    // dropped, and the twenty-input case checks all 20 tags.
    for (size_t i = 0; i < c.Values.size(); ++i) {
      TTag* tag = module->Tags().GetItem(static_cast<int>(i));
      EXPECT_FLOAT_EQ(static_cast<float>(tag->GetValue().AsDouble()), c.Values[i]) << tag->Name();
      EXPECT_EQ(tag->GetQuality(), QualityGood);
    }
    // One good exchange gives: connected, one good packet, one packet received.
    EXPECT_TRUE(TDevice::TagBool(module->ConnectedTag()));
    EXPECT_EQ(Counter(module->GoodTag()), 1);
    EXPECT_EQ(Counter(module->RecTag()), 1);
  }
  // Checked on the last device built, the twenty-input model, which is why AI20 exists here.
  EXPECT_EQ(Tag("AI20")->Description(), "Аналоговый вход №20");
}

// Every failed exchange is retried up to the block's tries, then fails the block. A checksum
// error is a failure of the line (24): the channel is marked lost. A silent module is its own
// failure on a shared line: quality 8, and the line stays up.
TEST_F(DconDeviceTest, FailedRepliesAreRetriedThenFailTheBlock) {
  struct TCase {
    const char* Name;
    std::string Reply;
    uint16_t Quality;
    int BadPackets;
    int Received;
  };
  // Quality 12 marks a wrong reply the module did send, 24 a broken frame and 8 silence. Only
  // replies that arrive count as bad and received.
  const TCase cases[] = {
      {"module rejected the command", Frame("?01"), 12, 4, 4},
      {"reply of the wrong kind", Frame("!01"), 12, 4, 4},
      {"checksum mismatch", ">+01.234-00.567EF\r", 24, 4, 4},
      {"lower-case checksum", ">+00.000-00.000d2\r", 24, 4, 4},
      {"no checksum (module set up without)", ">+01.234-00.567\r", 24, 4, 4},
      {"three characters", ">1\r", 24, 4, 4},
      {"silent module", "", 8, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TI7017Device* module = Make<TI7017Device>();
    Start();
    // The main channel is marked connected by a good exchange first, so any change to that flag
    // below comes from the failures.
    Answer(Frame(">+1"));  // the line works first
    ASSERT_TRUE(module->ChannelConnectedFlag(0));
    // The clock is advanced 1000 before the step so the block's next poll comes due.
    Fixture.Clock->Advance(1000);
    Step();
    EXPECT_EQ(AnswerAll(c.Reply), 4);  // first try and three retries
    TBlock* block = module->Blocks().GetItem(0);
    EXPECT_TRUE(block->Fail());
    EXPECT_EQ(block->Quality(), c.Quality);
    EXPECT_EQ(Tag("AI01")->GetQuality(), c.Quality);
    EXPECT_EQ(Counter(module->BadTag()), c.BadPackets);
    // Received counts the first good reply plus the four failed ones. Sent counts the first poll
    // plus four tries, 5 in all.
    EXPECT_EQ(Counter(module->RecTag()), 1 + c.Received);
    EXPECT_EQ(Counter(module->SentTag()), 5);
    // Only a line failure (24) clears the connected flag. With manual switching, no change of
    // channel is asked for in any case.
    EXPECT_EQ(module->ChannelConnectedFlag(0), c.Quality != 24);
    EXPECT_FALSE(module->ChangeChannel());
    EXPECT_FALSE(TDevice::TagBool(module->ConnectedTag()));
  }
  // At least one case must have logged the checksum message.
  const auto lines = Fixture.Log->Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("Устройство \"M\": Несовпадение контрольной суммы!.") != std::string::npos;
  }));
}

// With switching on and a channel still marked connected, a failure of the line on the
// last try asks for the other channel and leaves the block as it was; a module's refusal
// or its silence does not (the others on the line still answer).
TEST_F(DconDeviceTest, LineFailuresRequestAChannelSwitch) {
  struct TCase {
    const char* Name;
    std::string Reply;
    bool Switch;
  };
  const TCase cases[] = {
      {"silent module", "", false},
      {"checksum mismatch", ">+1FF\r", true},
      {"refusal", Frame("?01"), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Automatic switching with the reserve attached, so a switch is possible.
    TI7017Device* module = Make<TI7017Device>(csAuto, true);
    Start();
    // The reserve must be marked connected before the failures, or no switch can be asked for.
    module->SetChannelConnected(1, true);
    EXPECT_EQ(AnswerAll(c.Reply), 4);
    // The switch is served in the same step: the next request goes to the reserve line.
    EXPECT_EQ(module->CurrChannel(), c.Switch ? 1 : 0);
    // A switch leaves the block unfailed. Without one, the block fails after its tries.
    EXPECT_EQ(module->Blocks().GetItem(0)->Fail(), !c.Switch);
    // After a switch the main channel must not stay marked connected.
    EXPECT_FALSE(module->ChannelConnectedFlag(0) && c.Switch);
    Fixture.Clock->Advance(1000);
    Step();
    // The next poll goes to exactly one line: the reserve after a switch, otherwise main.
    EXPECT_EQ(Reserve->Queued(), c.Switch ? 1 : 0);
    EXPECT_EQ(Main->Queued(), c.Switch ? 0 : 1);
  }
}

TEST_F(DconDeviceTest, AddressComesFromTheIdTag) {
  TI7017Device* module = Make<TI7017Device>();
  Start();
  EXPECT_EQ(Sent(), "#0184\r");
  Answer(Frame(">+1"));
  // The new address is used from the next poll on. The request already sent keeps the old one.
  module->IDTag()->SetWriteValue(Value(uint8_t{5}));
  Fixture.Clock->Advance(1000);
  Step();
  EXPECT_EQ(Sent(), Frame("#05"));
  module->IDTag()->SetWriteValue(Value(uint8_t{10}));
  Answer(Frame(">+1"));
  Fixture.Clock->Advance(1000);
  Step();
  // The address goes out as two upper-case hex digits, so 10 becomes 0A.
  EXPECT_EQ(Sent(), Frame("#0A"));
}

TEST_F(DconDeviceTest, DisablingABlockThroughItsTagSetsItsTagsUncertainAtOnce) {
  TI7017Device* module = Make<TI7017Device>();
  // OPC is enabled on block 0 and the block groups are recreated so that its Enable tag exists.
  // Names are refreshed for the full-name check.
  module->Blocks().GetItem(0)->SetEnableOPC(true);
  module->CreateBlocksGroups();
  module->UpdateTagsNames();
  Start();
  Answer(Frame(">+1+2"));
  ASSERT_EQ(Tag("AI01")->GetQuality(), QualityGood);
  ASSERT_NE(BlockTag("Enable"), nullptr);
  EXPECT_EQ(BlockTag("Enable")->FullName(), "M.System.Блоки.Блок №1.Enable");
  BlockTag("Enable")->SetWriteValue(Value(false));
  // Only the system-tag pass runs, with no queue step, so the quality change must come from that
  // pass alone.
  module->ProcessSystemTags();
  EXPECT_EQ(Tag("AI01")->GetQuality(), QualityUncertain);
  EXPECT_EQ(Tag("AI08")->GetQuality(), QualityUncertain);
  EXPECT_EQ(module->Blocks().GetItem(0)->Quality(), QualityUncertain);
}

TEST_F(DconDeviceTest, ALineThatClosesGivesEveryTagNotConnectedOnce) {
  TI7043Device* module = Make<TI7043Device>();
  Start();
  Answer(Frame(">0001"));
  ASSERT_EQ(Tag("DO01")->GetQuality(), QualityGood);
  // The main channel is closed. The next step must set every tag to quality 8 and clear both the
  // connected tag and the was-connected flag.
  Main->State = csDisconnected;
  Step();
  for (int i = 0; i < module->Tags().Count(); ++i) EXPECT_EQ(module->Tags().GetItem(i)->GetQuality(), 8);
  EXPECT_FALSE(TDevice::TagBool(module->ConnectedTag()));
  EXPECT_FALSE(module->ChannelWasConnected());
  // Later steps leave the tags alone while the line stays closed.
  Tag("DO01")->SetQuality(QualityGood);
  Fixture.Clock->Advance(1000);
  Step();
  EXPECT_EQ(Tag("DO01")->GetQuality(), QualityGood);
  // Nothing is queued on the closed line.
  EXPECT_EQ(Main->Queued(), 0);
}

// No request goes out on a current line that is down, so no block can fail there: with
// automatic switching and the reserve up the module moves to it; otherwise its data turn
// "not connected" once.
TEST_F(DconDeviceTest, ADeadCurrentLineSwitchesToTheReserveOrMarksTheDataOnce) {
  for (TChannelSwitch mode : {csAuto, csManual}) {
    SCOPED_TRACE(int(mode));
    TI7017Device* module = Make<TI7017Device>(mode, true);
    Start();
    Answer(Frame(">+1"));
    ASSERT_EQ(Tag("AI01")->GetQuality(), QualityGood);
    // The reserve is marked connected, so only the switch mode decides the outcome.
    module->SetChannelConnected(1, true);
    Main->State = csDisconnected;
    Step();
    if (mode == csAuto) {
      EXPECT_EQ(module->CurrChannel(), 1);
      EXPECT_EQ(Tag("AI01")->GetQuality(), QualityGood);
      continue;
    }
    EXPECT_EQ(module->CurrChannel(), 0);
    EXPECT_EQ(Tag("AI01")->GetQuality(), QualityNotConnected);
    EXPECT_FALSE(module->ChannelConnectedFlag(0));
    // Quality is forced back to good, and a further step must not mark it again.
    Tag("AI01")->SetQuality(QualityGood);
    Step();
    EXPECT_EQ(Tag("AI01")->GetQuality(), QualityGood);
  }
}

TEST_F(DconDeviceTest, I7017RefusesWritesAtOnce) {
  Make<TI7017Device>();
  Start();
  Answer(Frame(">+1"));
  auto request = Write(Tag("AI01"), Value(1.0f));
  Step();
  // The write fails without any request reaching the line.
  EXPECT_EQ(Result(*request), E_FAIL);
  EXPECT_EQ(Main->Queued(), 0);
}

// ---------------------------------------------------------------- I-7041

TEST_F(DconDeviceTest, I7041InputsAndCounters) {
  // Each model runs a full cycle: one digital-input read, then one read per counter block.
  for (TI7041Type model : {tI7041, tI7052}) {
    SCOPED_TRACE(int(model));
    TI7041Device* module = Make<TI7041Device>();
    module->SetI7041(model);
    const int channels = TI7041Device::ChannelCount(model);
    // Each channel has an input tag and a counter tag. There is one input block plus one block per
    // counter.
    ASSERT_EQ(module->Tags().Count(), 2 * channels);
    ASSERT_EQ(module->Blocks().Count(), 1 + channels);
    Start();
    EXPECT_EQ(Sent(), Frame("$016"));
    std::vector<std::string> requests;
    // Answers by request text: the input read, the third counter (command digit 2) and every other
    // counter each get their own reply.
    AnswerAll([&](const std::string& ASent) {
      requests.push_back(ASent);
      if (ASent == Frame("$016")) return Frame("!3FFF00");
      if (ASent == Frame("#012")) return Frame("!0100070000");
      return Frame("!0100000001");
    });
    ASSERT_EQ(static_cast<int>(requests.size()), 1 + channels);
    // Index 0 is the input read, so index 3 is the third counter, whose command carries the
    // zero-based digit 2.
    EXPECT_EQ(requests[3], Frame("#012"));  // block COUNTER3
    if (model == tI7041) {
      for (int i = 1; i <= 14; ++i) EXPECT_TRUE(Bit(fmt::format("DI{:02d}", i))) << i;
      // Counter commands use one hex digit: the fourteenth counter, at index 14, carries D.
      EXPECT_EQ(requests[14], Frame("#01D"));
    } else {
      for (int i = 1; i <= 6; ++i) EXPECT_TRUE(Bit(fmt::format("DI{:02d}", i))) << i;
      // The smaller model has only six inputs, so DI07 and DI08 stay false.
      EXPECT_FALSE(Bit("DI07"));
      EXPECT_FALSE(Bit("DI08"));
    }
    EXPECT_EQ(Counter(Tag("COUNTER03")), 4464);
    EXPECT_EQ(Counter(Tag("COUNTER01")), 1);
    EXPECT_EQ(Tag("COUNTER03")->GetQuality(), QualityGood);
    // Tags come in input/counter pairs per channel, so COUNTER03 sits at index 5.
    EXPECT_EQ(module->Tags().GetItem(5), Tag("COUNTER03"));
  }
}

TEST_F(DconDeviceTest, I7041WriteToACounterClearsIt) {
  TI7041Device* module = Make<TI7041Device>();
  Start();
  AnswerAll(Frame("!0100000009"));
  ASSERT_EQ(Counter(Tag("COUNTER05")), 9);
  // The value written does not matter: 77 is sent as a clear command, not stored.
  auto request = Write(Tag("COUNTER05"), Value(uint16_t{77}));
  Step();
  // The clear command carries the counter's zero-based index, 4 for COUNTER05.
  EXPECT_EQ(Sent(), Frame("$01C4"));
  Answer(Frame("!01"));
  EXPECT_EQ(Counter(Tag("COUNTER05")), 0);
  Step();
  EXPECT_EQ(Result(*request), S_OK);
  // Once the module confirms, the write block is removed.
  EXPECT_EQ(module->WriteBlocks().Count(), 0);

  // An input is only read: a write to it reaches no command.
  auto refused = Write(Tag("DI03"), Value(true));
  // Two steps pass with nothing queued on the line, and the request must still come back failed.
  Step();
  Step();
  EXPECT_EQ(Result(*refused), E_FAIL);
  EXPECT_EQ(Main->Queued(), 0);
}

TEST_F(DconDeviceTest, I7041ModelChangesAppendAndRemoveChannels) {
  // Growing the model appends channel pairs after the existing ones, and shrinking removes them
  // from the end. Blocks stay at one more than the channel count: 17 for 16, 9 for 8.
  TI7041Device* module = Make<TI7041Device>();
  module->SetI7041(tI7052);
  ASSERT_EQ(module->Tags().Count(), 16);
  module->SetI7041(tI7053);
  ASSERT_EQ(module->Tags().Count(), 32);
  EXPECT_EQ(module->Tags().GetItem(16)->Name(), "DI09");
  EXPECT_EQ(module->Tags().GetItem(31)->Name(), "COUNTER16");
  EXPECT_EQ(module->Tags().GetItem(31)->Group()->Name(), "COUNTERS");
  EXPECT_EQ(module->Blocks().Count(), 17);
  // Block names have no zero padding, while tag names use two digits.
  EXPECT_EQ(module->Blocks().GetItem(16)->Name(), "COUNTER16");
  module->SetI7041(tI7052);
  EXPECT_EQ(module->Tags().Count(), 16);
  EXPECT_EQ(module->Tags().GetItem(15)->Name(), "COUNTER08");
  EXPECT_EQ(module->Blocks().Count(), 9);
}

// ---------------------------------------------------------------- I-7043

TEST_F(DconDeviceTest, I7043WritesFromTheStateRead) {
  TI7043Device* module = Make<TI7043Device>();
  ASSERT_EQ(module->Tags().Count(), 16);
  Start();
  EXPECT_EQ(Sent(), Frame("@01"));
  Answer(Frame(">0005"));
  EXPECT_TRUE(Bit("DO01"));
  EXPECT_FALSE(Bit("DO02"));
  EXPECT_TRUE(Bit("DO03"));
  auto request = Write(Tag("DO02"), Value(true));
  Step();
  // The write sends the whole output word. The state read, 0005, with DO02's bit set gives 0007,
  // sent as four upper-case hex digits.
  EXPECT_EQ(Sent(), Frame("@010007"));
  Answer(Frame(">"));
  // DOState takes the written word only after the module confirms it.
  EXPECT_EQ(module->DOState(), 0x0007);
  EXPECT_TRUE(Bit("DO02"));
  Step();
  EXPECT_EQ(Result(*request), S_OK);

  // A write the module never confirms fails after its tries.
  auto failed = Write(Tag("DO16"), Value(true));
  Step();
  // DO16 is bit 15, so 0007 becomes 8007.
  EXPECT_EQ(Sent(), Frame("@018007"));
  // Four silent tries fail the write. DOState keeps the last confirmed word, and the write block
  // is removed.
  EXPECT_EQ(AnswerAll(""), 4);
  Step();
  EXPECT_EQ(Result(*failed), E_FAIL);
  EXPECT_EQ(module->WriteBlocks().Count(), 0);
  EXPECT_EQ(module->DOState(), 0x0007);
}

// ---------------------------------------------------------------- I-7050

TEST_F(DconDeviceTest, I7050StateAndOutputWrite) {
  TI7050Device* module = Make<TI7050Device>();
  ASSERT_EQ(module->Tags().Count(), 16);
  // The type string is I7055 for this default device.
  EXPECT_EQ(module->GetDeviceTypeString(), "I7055");
  Start();
  EXPECT_EQ(Sent(), Frame("$016"));
  // The input read gets one reply, and every counter read gets another.
  AnswerAll([](const std::string& ASent) { return ASent == Frame("$016") ? Frame("!010300") : Frame("!0100000012"); });
  EXPECT_EQ(module->DI(), 0x0301);
  // The asserts show the low byte of DI() carrying outputs and the high byte inputs: 0x0301 gives
  // DO01, DI01 and DI02.
  EXPECT_TRUE(Bit("DO01"));
  for (int i = 2; i <= 8; ++i) EXPECT_FALSE(Bit(fmt::format("DO{:02d}", i)));
  EXPECT_TRUE(Bit("DI01"));
  EXPECT_TRUE(Bit("DI02"));
  EXPECT_FALSE(Bit("DI03"));
  EXPECT_EQ(Counter(Tag("COUNTER04")), 12);
  EXPECT_EQ(module->Tags().GetItem(15), Tag("COUNTER04"));

  auto request = Write(Tag("DO03"), Value(true));
  Step();
  // The output write sends the low byte only: 01 with DO03's bit set gives 05, and DI() becomes
  // 0x0305 once it is confirmed.
  EXPECT_EQ(Sent(), Frame("@0105"));
  Answer(Frame(">"));
  EXPECT_EQ(module->DI(), 0x0305);
  EXPECT_TRUE(Bit("DO03"));
  Step();
  EXPECT_EQ(Result(*request), S_OK);

  auto clear = Write(Tag("COUNTER02"), Value(uint16_t{0}));
  Step();
  // COUNTER02 is cleared with its zero-based index, 1.
  EXPECT_EQ(Sent(), Frame("$01C1"));
  Answer(Frame("!01"));
  EXPECT_EQ(Counter(Tag("COUNTER02")), 0);
}

TEST_F(DconDeviceTest, I7050ModelChanges) {
  TI7050Device* module = Make<TI7050Device>();
  // The tag and block counts follow the model both ways: 24 and 9, then 22 and 8.
  module->SetI7050(tI7055);
  ASSERT_EQ(module->Tags().Count(), 24);
  EXPECT_EQ(module->Tags().GetItem(22)->Name(), "DI08");
  EXPECT_EQ(module->Blocks().Count(), 9);
  module->SetI7050(tI7050);
  EXPECT_EQ(module->Tags().Count(), 22);
  EXPECT_EQ(module->Blocks().Count(), 8);
}

// ---------------------------------------------------------------- I-7012

TEST_F(DconDeviceTest, I7012ReadsAndWritesOutputs) {
  TI7012Device* module = Make<TI7012Device>();
  Start();
  std::vector<std::string> requests;
  // One cycle is three requests in a fixed order: the analog read, the digital state, then the
  // counter.
  AnswerAll([&](const std::string& ASent) {
    requests.push_back(ASent);
    if (ASent == Frame("#01")) return Frame(">+05.125");
    if (ASent == Frame("@01DI")) return Frame("!010" "03" "01");
    return Frame("!0100070000");
  });
  EXPECT_EQ(requests, (std::vector<std::string>{Frame("#01"), Frame("@01DI"), Frame("@01RE")}));
  EXPECT_FLOAT_EQ(static_cast<float>(Tag("AI")->GetValue().AsDouble()), 5.125f);
  EXPECT_TRUE(Bit("DI"));
  EXPECT_TRUE(Bit("DO01"));
  EXPECT_TRUE(Bit("DO02"));
  // DOState 3 means DO01 and DO02 are both set.
  EXPECT_EQ(module->DOState(), 3);
  EXPECT_EQ(Counter(Tag("COUNTER")), 4464);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(module->Tags().GetItem(i)->GetQuality(), QualityGood);

  auto request = Write(Tag("DO02"), Value(false));
  Step();
  // Clearing DO02 from 3 leaves 1, sent as two hex digits.
  EXPECT_EQ(Sent(), Frame("@01DO01"));
  Answer(Frame(">"));
  EXPECT_EQ(module->DOState(), 1);
  EXPECT_FALSE(Bit("DO02"));
  Step();
  EXPECT_EQ(Result(*request), S_OK);

  auto clear = Write(Tag("COUNTER"), Value(uint16_t{1}));
  Step();
  // The counter clear is a command of its own, and any written value clears.
  EXPECT_EQ(Sent(), Frame("@01CE"));
  Answer(Frame("!01"));
  EXPECT_EQ(Counter(Tag("COUNTER")), 0);
}

// ---------------------------------------------------------------- settings and copies

TEST_F(DconDeviceTest, SettingsRoundTripAndCopies) {
  TI7041Device* module = Make<TI7041Device>();
  module->SetI7041(tI7053);
  module->SetID(12);
  module->Blocks().GetItem(2)->SetPeriod(0, 5000);
  Tag("COUNTER02")->SetDescription("Расход");
  TXmlConfig xml;
  module->SaveSettings(*xml.GetRoot());
  pugi::xml_node node = xml.Document().document_element();
  // The element records the kind by name, and moduletype 1 for tI7053.
  EXPECT_EQ(node.attribute("type").as_string(), std::string("i7041"));
  EXPECT_EQ(node.attribute("moduletype").as_int(), 1);

  // A fresh device takes its model, address, tag descriptions and block periods from the element
  // alone.
  auto loaded = MakeDevice<TI7041Device>();
  loaded->LoadSettings(node);
  EXPECT_EQ(loaded->I7041(), tI7053);
  EXPECT_EQ(loaded->ID(), 12);
  ASSERT_EQ(loaded->Tags().Count(), 32);
  EXPECT_EQ(loaded->Tags().GetItem(3)->Description(), "Расход");
  EXPECT_EQ(loaded->Tags().GetItem(3)->Name(), "COUNTER02");
  EXPECT_EQ(loaded->Blocks().GetItem(2)->GetPeriod(0), 5000u);
  EXPECT_EQ(loaded->Blocks().GetItem(2)->Name(), "COUNTER2");

  // A copy is of the same concrete type and keeps the loaded settings.
  auto copy = loaded->CloneSelf();
  auto* copied = dynamic_cast<TI7041Device*>(copy.get());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->I7041(), tI7053);
  EXPECT_EQ(copied->Tags().Count(), 32);
  EXPECT_EQ(copied->Tags().GetItem(3)->Description(), "Расход");
  EXPECT_EQ(copied->Blocks().GetItem(2)->GetPeriod(0), 5000u);

  // A tag element applies to the tag at its place as it stands, name and type too; the tag
  // stays in the model's group, and a copy keeps what the file gave.
  pugi::xml_node first = node.child("tags").first_child();
  first.attribute("name").set_value("Other");
  first.attribute("type").set_value(8);
  loaded->LoadSettings(node);
  EXPECT_EQ(loaded->Tags().GetItem(0)->Name(), "Other");
  EXPECT_EQ(loaded->Tags().GetItem(0)->GetvType(), 8);
  EXPECT_EQ(loaded->Tags().GetItem(0)->Group()->Name(), "DI");
  EXPECT_EQ(loaded->CloneSelf()->Tags().GetItem(0)->Name(), "Other");

  // Without its tags or blocks the element cannot be read.
  node.remove_child("blocks");
  EXPECT_THROW(loaded->LoadSettings(node), std::exception);
}

TEST_F(DconDeviceTest, CopyOfAnI7012IsAnI7012WithTheSameSettings) {
  TI7012Device* module = Make<TI7012Device>();
  module->SetID(7);
  // A try count that differs from the other blocks', so the copy is seen to keep it.
  module->Blocks().GetItem(1)->SetTryCount(9);
  Tag("AI")->SetDescription("Давление");
  auto copy = module->CloneSelf();
  auto* copied = dynamic_cast<TI7012Device*>(copy.get());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->DeviceType(), dtI7012);
  EXPECT_EQ(copied->Name(), "M");
  EXPECT_EQ(copied->ID(), 7);
  EXPECT_EQ(copied->Blocks().Count(), 3);
  EXPECT_EQ(copied->Blocks().GetItem(1)->TryCount(), 9u);
  ASSERT_EQ(copied->Tags().Count(), 5);
  EXPECT_EQ(copied->Tags().GetItem(0)->Description(), "Давление");
  // The last tag sits in a group named after the module.
  EXPECT_EQ(copied->Tags().GetItem(4)->Group()->Name(), "I7012");
}

// Every kind with a model other than its default: saved, loaded into a fresh module and
// copied, it gives the same text each time.
TEST_F(DconDeviceTest, EveryKindKeepsItsModelThroughSaveLoadAndCopy) {
  // Each kind pairs a builder, which puts a non-default model on the fixture's device, with a
  // maker of a fresh default device of the same kind.
  const struct {
    const char* Name;
    std::function<TDCONDevice*()> Make;
    std::function<std::unique_ptr<TDevice>()> Fresh;
  } kinds[] = {
      {"I7012", [this] { return Make<TI7012Device>(); }, [] { return MakeDevice<TI7012Device>(); }},
      {"I7017",
       [this] {
         auto* m = Make<TI7017Device>();
         m->SetI7017(I7017Z20);
         m->SetDataFormat(dconHex);
         // For the I-7017, tags are rebuilt explicitly after the model and format change. The
         // I-7041 and I-7050 setters change their tags themselves, as their model-change tests
         // show.
         m->RebuildTags();
         return m;
       },
       [] { return MakeDevice<TI7017Device>(); }},
      {"I7041",
       [this] {
         auto* m = Make<TI7041Device>();
         m->SetI7041(tI7052);
         return m;
       },
       [] { return MakeDevice<TI7041Device>(); }},
      {"I7043",
       [this] {
         auto* m = Make<TI7043Device>();
         m->SetI7043(TI7043Type(0));
         return m;
       },
       [] { return MakeDevice<TI7043Device>(); }},
      {"I7050",
       [this] {
         auto* m = Make<TI7050Device>();
         m->SetI7050(tI7055);
         return m;
       },
       [] { return MakeDevice<TI7050Device>(); }},
  };
  const auto text = [](const TDevice& device) {
    TXmlConfig xml;
    device.SaveSettings(*xml.GetRoot());
    return xml.GetText();
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.Name);
    // The builder's device is owned by the fixture and replaced at the next kind.
    TDCONDevice* module = kind.Make();
    module->SetID(21);
    module->Tags().GetItem(module->Tags().Count() - 1)->SetDescription("последний");
    module->Blocks().GetItem(0)->SetPeriod(0, 7000);
    // The reference text is saved before the round trip. Load and clone must each reproduce it
    // exactly.
    const std::string saved = text(*module);

    TXmlConfig xml;
    module->SaveSettings(*xml.GetRoot());
    auto loaded = kind.Fresh();
    loaded->LoadSettings(xml.Document().document_element());
    EXPECT_EQ(text(*loaded), saved);
    EXPECT_EQ(loaded->Tags().Count(), module->Tags().Count());

    auto copy = loaded->CloneSelf();
    EXPECT_EQ(text(*copy), saved);
    EXPECT_EQ(copy->Blocks().Count(), module->Blocks().Count());
  }
}

TEST_F(DconDeviceTest, KindsRegisterWithTheFactory) {
  // Registration runs first so the factory can build the DCON kinds.
  RegisterDconDeviceKinds();
  const std::pair<TDeviceType, const char*> kinds[] = {
      {dtI7017, "I7017"}, {dtI7041, "I7041"}, {dtI7043, "I7043"}, {dtI7050, "I7055"}, {dtI7012, "I7012"}};
  for (const auto& [type, text] : kinds) {
    std::unique_ptr<TDevice> device = CreateDeviceOfType(type);
    ASSERT_NE(device, nullptr) << text;
    EXPECT_EQ(device->DeviceType(), type);
    EXPECT_EQ(device->GetDeviceTypeString(), text);
    // Every kind reports the same receive limit, 100.
    EXPECT_EQ(device->MaxReceiveSize(), 100u);
  }
}

}  // namespace
}  // namespace zorvu
