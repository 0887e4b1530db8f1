// The Enron device: point addressing, request framing in points and in the Modicon mode,
// the reply step and the tags from the image, driven through a fake channel. Replies are
// written out by hand.
#include <gtest/gtest.h>

#include "drivers/enron/EnronDevice.h"
#include "tests/unit/FrameBytes.h"
#include "tests/unit/drivers/enron/EnronTestDevice.h"
#include "tests/unit/channels/LogCapture.h"
#include "tests/unit/model/DeviceTestKit.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;
using testkit::TEnronTestDevice;
using testkit::WithCrc;

class EnronDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(true); }
  void Make(bool ASerial) {
    // The device is released before the configuration and channel are replaced, so it is gone
    // before anything it points to.
    Device.reset();
    Config.reset();
    Clock = InstallManualClock(100000);
    Main = std::make_unique<TFakeChannel>("main", ASerial);
    Config = std::make_unique<TFakeConfiguration>();
    Config->Channels = {Main.get()};
    Device = MakeDevice<TEnronTestDevice>();
    Device->SetChannel(0, Main.get());
  }
  // Starts and runs the step until the first request is queued; gives the request.
  std::vector<uint8_t> StartAndSend() {
    Device->Start(false);
    return Send();
  }
  std::vector<uint8_t> Send() {
    // Up to three steps run until a request is queued. The read queue stays locked while its first
    // task is read, and an empty vector means nothing was queued.
    for (int i = 0; i < 3 && Main->Queued() == 0; ++i) Device->ProcessQueue();
    auto guard = Main->ReadQueue().Lock();
    TChannelTask* task = Main->ReadQueue().Count() > 0 ? Main->ReadQueue().GetItem(0) : nullptr;
    return task ? task->SendBuff() : std::vector<uint8_t>();
  }
  void Answer(const std::vector<uint8_t>& AReply) {
    // One more step after the reply lets the device check it and update the blocks, tags and
    // counters.
    Main->Serve(AReply);
    Device->ProcessQueue();
  }
  static std::vector<uint8_t> Bytes(std::initializer_list<int> AList) {
    std::vector<uint8_t> out;
    for (int b : AList) out.push_back(static_cast<uint8_t>(b));
    return out;
  }
  static uint32_t Counter(TTag* ATag) { return static_cast<uint32_t>(ATag->GetValue().AsInt64()); }

  TRuntimeScope Scope;
  test::TLogCapture Log;
  std::shared_ptr<TManualClock> Clock;
  std::unique_ptr<TFakeChannel> Main;
  std::unique_ptr<TFakeConfiguration> Config;
  std::unique_ptr<TEnronTestDevice> Device;
};

TEST_F(EnronDeviceTest, PointsMapToImageAddressesBySpace) {
  struct TCase {
    uint16_t Point, Register, Size;
    bool InSpace;
  };
  // Each space maps a point to its first image register plus (point - first point) times the point
  // size. For example, 5003 gives 8001 + 2 x 2 = 8005 and 6002 gives 10001 + 4 = 10005. Point 4000
  // lies in no space and maps to itself with size 1.
  for (const TCase& c : {TCase{1500, 1500, 1, true}, TCase{5003, 8005, 2, true}, TCase{4000, 4000, 1, false},
                         TCase{6001, 10001, 4, true}, TCase{6002, 10005, 4, true}}) {
    SCOPED_TRACE(c.Point);
    EXPECT_EQ(Device->PointToRegister(c.Point), c.Register);
    EXPECT_EQ(Device->GetPointSize(c.Point), c.Size);
    EXPECT_EQ(Device->FindSpace(c.Point) != nullptr, c.InSpace);
  }
  EXPECT_FALSE(Device->IsInOneSpace(6000, 2));  // 5001..6000 ends where 6001.. begins
  EXPECT_TRUE(Device->IsInOneSpace(5999, 2));
  EXPECT_FALSE(Device->IsInOneSpace(4000, 1));

  TEnronTag* longTag = Device->NewTag(5003, varDouble);  // 4 registers: two points
  // The double covers points 5003 and 5004, so a lookup of 5004 finds it, the next address is
  // 5005, and the input-register space holds nothing there.
  EXPECT_EQ(Device->GetNextAddress(*longTag), 5005);
  EXPECT_EQ(Device->FindTagByAddress(5004, msRHR), longTag);
  EXPECT_EQ(Device->FindTagByAddress(5005, msRHR), nullptr);
  EXPECT_EQ(Device->FindTagByAddress(5003, msRIR), nullptr);
  TEnronTag* outside = Device->NewTag(4000, varWord);
  // Outside any space the next address stays at the point itself.
  EXPECT_EQ(Device->GetNextAddress(*outside), 4000);
}

TEST_F(EnronDeviceTest, ReadRequestInPointsOrModiconRegisters) {
  for (bool modicon : {false, true}) {
    SCOPED_TRACE(modicon);
    Make(true);
    Device->SetModicon(modicon);
    Device->Specs = {{3, 5001, 10}};
    const auto frame = StartAndSend();
    // In points the start is 5001 = 0x1389 and the count is 10. In the Modicon mode the start is
    // one less, 0x1388, and the count is 20 registers: ten points of two.
    EXPECT_EQ(frame, modicon ? Bytes({0x01, 0x03, 0x13, 0x88, 0x00, 0x14, 0xC1, 0x6B})
                             : Bytes({0x01, 0x03, 0x13, 0x89, 0x00, 0x0A, 0x10, 0xA3}));
  }
}

TEST_F(EnronDeviceTest, GoodReplyFillsTheImageAtThePointsAddressesAndTheTags) {
  TEnronTag* first = Device->NewTag(5001, varInteger);
  TEnronTag* third = Device->NewTag(5003, varLongWord);
  first->SetDataFormat(mf_3210);
  third->SetDataFormat(mf_3210);
  Device->Specs = {{3, 5001, 5}};
  ASSERT_FALSE(StartAndSend().empty());
  // 5 points x 2 registers: 10, 20, 30, 40, 50 as 32-bit numbers, high word first.
  Answer(Bytes({0x01, 0x03, 0x14, 0, 0, 0, 0x0A, 0, 0, 0, 0x14, 0, 0, 0, 0x1E, 0, 0, 0, 0x28, 0, 0, 0, 0x32, 0xD5,
                0xA2}));
  // Point 5001 gets the first 32-bit number and 5003 the third, so the image fills point by point
  // from register 8001.
  EXPECT_EQ(first->GetValue().AsInt64(), 10);
  EXPECT_EQ(third->GetValue().AsInt64(), 30);
  EXPECT_EQ(first->GetQuality(), 192);
  // Image registers 8001..8010 are the ten registers of the five points read.
  EXPECT_EQ(Device->Space().QualityFromSpace(8001, 10, msRHR), 192);
  EXPECT_EQ(Counter(Device->GoodTag()), 1u);
  EXPECT_TRUE(TDevice::TagBool(Device->ConnectedTag()));
}

// Each failed check of a reply, with its message, its quality and the Bad counter.
TEST_F(EnronDeviceTest, FailedRepliesLogAndGiveTheirQuality) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Reply;
    const char* Message;
    uint16_t Quality;
  };
  const TCase cases[] = {
      {"other unit", Bytes({0x02, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x19, 0x32}),
       "Пришел ответ от устройства с другим номером", 12},
      {"crc", Bytes({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x2A, 0x33}), "Несовпадение контрольной суммы!", 24},
      {"function", Bytes({0x01, 0x04, 0x04, 0x00, 0x01, 0x00, 0x02, 0x2B, 0x85}),
       "Несовпадение команд в запросе и ответе", 12},
      {"byte count past the data", Bytes({0x01, 0x03, 0x08, 0x00, 0x01, 0x59, 0x86}),
       "Несовпадение количества регистров в ответе.", 24},
      // Three registers for two asked: the third would overwrite its neighbour.
      {"longer than asked", WithCrc(Bytes({0x01, 0x03, 0x06, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03})),
       "Несовпадение количества регистров в ответе.", 24},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Make(true);
    // A try count of zero makes the first failed check final, giving exactly one Bad count per
    // case.
    Device->SetTryCount(0);
    TEnronTag* tag = Device->NewTag(1001, varWord);
    Device->Specs = {{3, 1001, 2}};
    ASSERT_FALSE(StartAndSend().empty());
    // The log may already hold the message from an earlier case, so only the one new entry is
    // counted.
    const int before = Log.Count(c.Message);
    Answer(c.Reply);
    EXPECT_EQ(Log.Count(c.Message), before + 1);
    EXPECT_EQ(Counter(Device->BadTag()), 1u);
    TBlock* block = Device->Blocks().GetItem(0);
    EXPECT_TRUE(block->Fail());
    // A wrong unit or function gives quality 12, while checksum and count faults give 24; the
    // block passes its quality on to its tag.
    EXPECT_EQ(block->Quality(), c.Quality);
    EXPECT_EQ(tag->GetQuality(), c.Quality);
    EXPECT_NE(Device->Space().QualityFromSpace(1003, 1, msRHR), QualityGood);
  }
}

TEST_F(EnronDeviceTest, ExceptionFailsAtOnceAndKeepsItsCode) {
  Device->NewTag(1001, varWord);
  Device->Specs = {{3, 1001, 2}};
  Device->SetTryCount(3);
  ASSERT_FALSE(StartAndSend().empty());
  // 0x83 is function 3 with the high bit set, an exception reply; its code 2 is kept on the block.
  Answer(Bytes({0x01, 0x83, 0x02, 0xC0, 0xF1}));
  auto* block = dynamic_cast<TEnronBlock*>(Device->Blocks().GetItem(0));
  // A try count of 3 does not matter here, because an exception ends the block without requeueing
  // the frame.
  EXPECT_EQ(Main->Queued(), 0);  // no retry
  EXPECT_TRUE(block->Fail());
  EXPECT_EQ(block->Quality(), 12);
  EXPECT_EQ(block->ModbusError(), 2);
  EXPECT_EQ(Counter(Device->BadTag()), 1u);
}

TEST_F(EnronDeviceTest, NoReplyIsRetriedThenFailsEveryReadBlockWhenAllTagsBadIsOff) {
  Device->SetAllTagsBad(false);
  // With one retry, the first silence queues the same frame again and the second silence ends the
  // read.
  Device->SetTryCount(1);
  TEnronTag* a = Device->NewTag(1001, varWord);
  TEnronTag* b = Device->NewTag(5001, varInteger);
  Device->Specs = {{3, 1001, 1}, {3, 5001, 1}};
  ASSERT_FALSE(StartAndSend().empty());
  Answer({});
  EXPECT_EQ(Main->Queued(), 1);  // the retry, the same frame
  Answer({});
  // With SetAllTagsBad off, both listed blocks still end failed with quality 24, and so do their
  // tags.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(Device->Blocks().GetItem(i)->Fail());
    EXPECT_EQ(Device->Blocks().GetItem(i)->Quality(), 24);
  }
  EXPECT_EQ(a->GetQuality(), 24);
  EXPECT_EQ(b->GetQuality(), 24);
  // Two frames went out: the request and its retry.
  EXPECT_EQ(Counter(Device->SentTag()), 2u);
  EXPECT_FALSE(TDevice::TagBool(Device->ConnectedTag()));
}

// A write block of the concrete device: sent in points, answered by the echo, its payload
// copied into the image and the writer answered.
TEST_F(EnronDeviceTest, WriteBlockIsSentInPointsAndItsPayloadLandsInTheImage) {
  // With format 3210, the payload 00 00 00 2A is the number 42.
  TEnronTag* tag = Device->NewTag(5001, varInteger);
  tag->SetDataFormat(mf_3210);
  Device->Start(false);
  auto block = std::make_unique<TEnronBlock>();
  block->SetCmd(16);
  block->Range().SetRaw(5001, 5001, 1);
  // A point of two registers makes the frame's count 1 and its byte count 4.
  block->SetPointSize(2);
  block->SetWriteable(true);
  block->SetTemporary(true);
  const uint8_t payload[] = {0x00, 0x00, 0x00, 0x2A};
  block->SetWriteBuff(payload, sizeof payload);
  block->AddTag(tag);
  Device->WriteBlocks().Add(std::move(block));
  auto task = Device->CreateWriteTask();
  task->AddTag(tag, 0);
  Device->AddWriteTask(task);
  Device->ProcessQueue();
  std::vector<uint8_t> frame;
  {
    auto guard = Main->WriteQueue().Lock();
    ASSERT_EQ(Main->WriteQueue().Count(), 1);
    frame = Main->WriteQueue().GetItem(0)->SendBuff();
  }
  EXPECT_EQ(frame, Bytes({0x01, 0x10, 0x13, 0x89, 0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 0x2A, 0x63, 0x79}));
  // The echo repeats function, start and count. The writer then gets S_OK, the temporary block is
  // removed, and its payload lands at image register 8001.
  Answer(Bytes({0x01, 0x10, 0x13, 0x89, 0x00, 0x01, 0xD4, 0xA7}));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  EXPECT_EQ(Device->WriteBlocks().Count(), 0);
  EXPECT_EQ(Device->Space().IntFromSpace(8001, msRHR, mf_3210), 42);
  EXPECT_EQ(tag->GetValue().AsInt64(), 42);
  EXPECT_EQ(Counter(Device->SentTag()), 1u);
  EXPECT_EQ(Counter(Device->GoodTag()), 1u);
}

TEST_F(EnronDeviceTest, ShortTcpReplyWithTheRightIdentifierIsTooSmall) {
  // A non-serial channel gets a 12-byte TCP frame: a 7-byte header and a 5-byte request, without
  // CRC.
  Make(false);
  Device->SetTryCount(0);
  Device->NewTag(1001, varWord);
  Device->Specs = {{3, 1001, 1}};
  const auto frame = StartAndSend();
  ASSERT_EQ(frame.size(), 12u);
  // The first two bytes echo the request's transaction identifier, so the too-small check is what
  // fails.
  Answer(Bytes({frame[0], frame[1], 0x00, 0x00, 0x00}));
  EXPECT_EQ(Log.Count("Слишком маленький пакет с данными!"), 1);
  EXPECT_EQ(Device->Blocks().GetItem(0)->Quality(), 24);
}

TEST_F(EnronDeviceTest, CopyMakesNewGroupsAndTagsInTheSameGroups) {
  auto child = Device->CreateGroup(nullptr);
  Device->SetModicon(true);
  Device->SetTryDelay(777);
  Device->NewTag(1001, varWord);
  child->SetName("Sub");
  child->SetParent(Device->Groups().GetItem(0));
  TGroup* sub = child.get();
  Device->Groups().Add(std::move(child));
  Device->Groups().UpdateKeys();
  TEnronTag* inner = Device->NewTag(5001, varSingle);
  inner->SetGroup(sub);

  // The copy has the test kind's spaces, the Modicon flag and the try delay, with new groups and
  // tags.
  auto copy = Device->CloneSelf();
  auto* enron = dynamic_cast<TEnronDevice*>(copy.get());
  ASSERT_NE(enron, nullptr);
  EXPECT_TRUE(enron->Modicon());
  EXPECT_EQ(enron->TryDelay(), 777u);
  ASSERT_EQ(enron->Groups().Count(), 2);
  ASSERT_EQ(enron->Tags().Count(), 2);
  for (int i = 0; i < 2; ++i) {
    TTag* tag = enron->Tags().GetItem(i);
    EXPECT_NE(tag, Device->Tags().GetItem(i));
    EXPECT_NE(tag->Group(), Device->Tags().GetItem(i)->Group());
    // Groups are matched by full name, so a tag in Sub stays under G in the copy.
    EXPECT_EQ(tag->Group()->FullName(), Device->Tags().GetItem(i)->Group()->FullName());
    EXPECT_NE(dynamic_cast<TEnronTag*>(tag), nullptr);
  }
  EXPECT_EQ(enron->Tags().GetItem(1)->Group()->FullName(), "G.Sub");
  EXPECT_EQ(enron->PointToRegister(5003), 8005);  // the kind's spaces
}

TEST(EnronTagTest, CsvColumnsAndPeriods) {
  TEnronTag tag;
  // Both periods are 10000 before any field is applied.
  EXPECT_EQ(tag.GetPeriod(0), 10000u);
  EXPECT_EQ(tag.GetPeriod(1), 10000u);
  tag.SetvType(varInteger);
  tag.SetAddr(5001);
  EXPECT_TRUE(tag.ApplyCSVField("period", "2500", nullptr));
  EXPECT_TRUE(tag.ApplyCSVField("rperiod", "7000", nullptr));
  EXPECT_FALSE(tag.ApplyCSVField("nonsense", "1", nullptr));
  // A negative period throws, while an unknown column name only returns false.
  EXPECT_THROW(tag.ApplyCSVField("period", "-5", nullptr), std::exception);
  // The line holds the point address first and the two applied periods last.
  EXPECT_EQ(tag.GetCSVFields(), "5001;0;2;2500;7000");
  EXPECT_EQ(tag.GetAddressString(), "5001");
}

}  // namespace
}  // namespace zorvu
