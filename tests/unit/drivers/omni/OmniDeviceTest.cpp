// The Omni device through a fake channel: its requests byte for byte, the data packet of a
// one-point read, writes merged into the device's current word, the reserve probe, the
// import rules and the settings it leaves out. Frames are written out by hand.
#include <gtest/gtest.h>

#include "drivers/omni/OmniDevice.h"
#include "model/ConfigTree.h"
#include "model/DeviceFactory.h"
#include "tests/unit/channels/LogCapture.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/FrameBytes.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;

// Narrows each int to one byte, so frames can be written as plain int literals, including the
// shifted and masked halves of a point number.
std::vector<uint8_t> Bytes(std::initializer_list<int> AList) {
  std::vector<uint8_t> out;
  for (int b : AList) out.push_back(static_cast<uint8_t>(b));
  return out;
}

using testkit::WithCrc;

// Every device test uses these: a main and a reserve fake channel, a device bound to the main one
// at index 0, and one group that every new tag joins.
class OmniDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manual clock starts at 100000 and moves only through Advance, so a poll period elapses
    // only when a test says so.
    Clock = InstallManualClock(100000);
    Main = std::make_unique<TFakeChannel>("main", true);
    Reserve = std::make_unique<TFakeChannel>("reserve", true);
    // Both channels are listed in the configuration, but the device is bound only to Main until a
    // test sets index 1.
    Config.Channels = {Main.get(), Reserve.get()};
    NewDevice();
  }
  // Replaces any earlier device, so each pass of the packet test starts with no tags. The device's
  // group list owns the group, and Group keeps a raw pointer to it.
  void NewDevice() {
    Device = MakeDevice<TOmniDevice>();
    Device->SetName("Omni");
    Device->SetChannel(0, Main.get());
    auto group = Device->CreateGroup(nullptr);
    group->SetName("G");
    Group = group.get();
    Device->Groups().Add(std::move(group));
  }
  // Builds a tag whose read and write point and bit are the same, names it P<point>_<bit> and
  // hands it to the device; the returned pointer is valid only while this Device lives.
  TOmniTag* NewTag(uint16_t APoint, uint16_t AType, TModbusSpaceType ASpace = msRHR, uint8_t ABit = 0) {
    auto tag = std::make_unique<TOmniTag>();
    tag->SetName("P" + std::to_string(APoint) + "_" + std::to_string(ABit));
    tag->SetvType(AType);
    tag->SetSpaceType(ASpace);
    tag->SetAddr(APoint);
    tag->SetWriteAddr(APoint);
    tag->SetBitAddr(ABit);
    tag->SetWriteBitAddr(ABit);
    tag->SetGroup(Group);
    TOmniTag* raw = tag.get();
    Device->AddTag(std::move(tag));
    return raw;
  }
  // The request the step queues on the channel.
  std::vector<uint8_t> Sent(TFakeChannel& AChannel) {
    // Runs the device's queue at most three times, stopping as soon as the channel has something
    // queued.
    for (int i = 0; i < 3 && AChannel.Queued() == 0; ++i) Device->ProcessQueue();
    // The write queue is checked before the read queue, so a pending write is what the test sees;
    // an empty vector means nothing was queued.
    for (TTasksQueue* queue : {&AChannel.WriteQueue(), &AChannel.ReadQueue()}) {
      auto guard = queue->Lock();
      if (queue->Count() > 0) return queue->GetItem(0)->SendBuff();
    }
    return {};
  }
  // Serves the reply on Main only and lets the device take it in.
  void Answer(const std::vector<uint8_t>& AReply) {
    Main->Serve(AReply);
    Device->ProcessQueue();
  }

  TRuntimeScope Scope;
  test::TLogCapture Log;
  std::shared_ptr<TManualClock> Clock;
  std::unique_ptr<TFakeChannel> Main, Reserve;
  TFakeConfiguration Config;
  std::unique_ptr<TOmniDevice> Device;
  TGroup* Group = nullptr;
};

TEST_F(OmniDeviceTest, FloatsAtSevenThousandOneAndThreeAreOneBlockOfThreePoints) {
  TOmniTag* first = NewTag(7001, varSingle);
  TOmniTag* third = NewTag(7003, varSingle);
  Device->Start(false);
  // Points 7001 and 7003 are two apart but are planned as one block that also covers 7002.
  ASSERT_EQ(Device->Blocks().Count(), 1);
  // 0x1B59 is 7001, and the count of 3 is in points, not registers.
  EXPECT_EQ(Sent(*Main), WithCrc(Bytes({0x01, 0x03, 0x1B, 0x59, 0x00, 0x03})));
  // Three points of two registers land at image 12001..12006.
  Answer(WithCrc(Bytes({0x01, 0x03, 0x0C, 0x3F, 0x80, 0x00, 0x00, 0, 0, 0, 0, 0x40, 0x20, 0x00, 0x00})));
  // As big-endian floats 0x3F800000 is 1.0 and 0x40200000 is 2.5; the zero point in between
  // belongs to no tag.
  EXPECT_FLOAT_EQ(first->GetValue().AsDouble(), 1.0);
  EXPECT_FLOAT_EQ(third->GetValue().AsDouble(), 2.5);
  EXPECT_EQ(third->GetQuality(), QualityGood);
  EXPECT_EQ(Device->Space().QualityFromSpace(12001, 6, msRHR), QualityGood);
}

// A one-point read at the start of a packet space is answered with the whole data packet:
// tags further into the space get their values, those past the packet's end keep 64. A
// failed read fails the point it asked for, not the rest of the space.
TEST_F(OmniDeviceTest, PacketAnswerFillsTheSpaceAsFarAsItReaches) {
  // One pass for each packet space, starting at points 1, 201 and 401.
  for (const uint16_t packet : {1, 201, 401}) {
    SCOPED_TRACE(packet);
    NewDevice();
    TOmniTag* first = NewTag(packet, varWord);
    // At offset 49 this tag gets the 50th word of the packet.
    TOmniTag* near = NewTag(packet + 49, varWord);
    // At offset 119 this tag lies past the 100 words the reply carries.
    TOmniTag* far = NewTag(packet + 119, varWord);
    // With a try count of zero, the one wrong reply further down is enough to fail the point.
    Device->SetTryCount(0);
    Device->Start(false);
    // Only the first point is asked for, with a count of 1, yet the reply carries 100 words.
    EXPECT_EQ(Sent(*Main), WithCrc(Bytes({0x01, 0x03, packet >> 8, packet & 0xFF, 0x00, 0x01})));
    // The byte count is 200 for 100 registers, and word i holds i, so the tag at offset 49 reads
    // 50.
    std::vector<uint8_t> reply{0x01, 0x03, 100 * 2};
    for (int i = 1; i <= 100; ++i) {
      reply.push_back(0);
      reply.push_back(static_cast<uint8_t>(i));
    }
    Answer(WithCrc(reply));
    EXPECT_EQ(first->GetValue().AsInt64(), 1);
    EXPECT_EQ(near->GetValue().AsInt64(), 50);
    EXPECT_EQ(near->GetQuality(), QualityGood);
    EXPECT_EQ(far->GetQuality(), QualityUncertain);

    // After 20000 the next poll of the point falls due, which the assert checks.
    Clock->Advance(20000);
    ASSERT_FALSE(Sent(*Main).empty());
    Answer(WithCrc(Bytes({0x02, 0x03, 0x02, 0x00, 0x01})));  // another unit
    EXPECT_EQ(first->GetQuality(), QualityDeviceFailure);
    EXPECT_EQ(near->GetQuality(), QualityGood);
    // The failure stays with the point that was asked for; the tags the packet filled keep their
    // quality.
    EXPECT_EQ(far->GetQuality(), QualityUncertain);
    Device->Stop();
  }
}

// In Modicon mode the block keeps the real range of points instead of being cut to the packet's
// first point.
TEST_F(OmniDeviceTest, ModiconModeReadsTheRangeInRegisters) {
  Device->SetModicon(true);
  NewTag(150, varWord);
  NewTag(180, varWord);
  NewTag(7001, varSingle);
  Device->Start(false);
  ASSERT_EQ(Device->Blocks().Count(), 2);
  // Point 150 is register 149; 31 points of one register.
  EXPECT_EQ(Sent(*Main), WithCrc(Bytes({0x01, 0x03, 0x00, 0x95, 0x00, 0x1F})));
  // Tag index 2 is the float at 7001; in Modicon mode its byte order is mf_1032, not mf_3210.
  auto* flow = dynamic_cast<TModbusRegister*>(Device->Tags().GetItem(2));
  EXPECT_EQ(flow->DataFormat(), mf_1032);
}

// Two booleans of one register: one function 6 write of the device's current word with
// both bits applied.
TEST_F(OmniDeviceTest, TwoBitsOfOneRegisterAreOneWriteOfTheCurrentWord) {
  TOmniTag* bit0 = NewTag(3001, varBoolean, msRHR, 0);
  TOmniTag* bit3 = NewTag(3001, varBoolean, msRHR, 3);
  Device->Start(false);
  // The poll reads point 3001 (0x0BB9) as one register.
  EXPECT_EQ(Sent(*Main), WithCrc(Bytes({0x01, 0x03, 0x0B, 0xB9, 0x00, 0x01})));
  // The device's current word becomes 0x0100, and the write is merged into it.
  Answer(WithCrc(Bytes({0x01, 0x03, 0x02, 0x01, 0x00})));
  // Nothing may be left queued here, so the next request Sent returns is the write.
  ASSERT_EQ(Main->Queued(), 0);

  auto task = Device->CreateWriteTask();
  bit0->SetWriteValue(Value(true));
  bit3->SetWriteValue(Value(true));
  task->AddTag(bit0, 0);
  task->AddTag(bit3, 1);
  Device->AddWriteTask(task);
  // 0x0100 with bits 0 and 3 set is 0x0109, sent as one function 6 write to 3001.
  EXPECT_EQ(Sent(*Main), WithCrc(Bytes({0x01, 0x06, 0x0B, 0xB9, 0x01, 0x09})));
  Answer(WithCrc(Bytes({0x01, 0x06, 0x0B, 0xB9, 0x01, 0x09})));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  EXPECT_EQ(task->GetWriteTask(1).Error, S_OK);
  // The echoed write is also stored in the device's image.
  EXPECT_EQ(Device->Space().WordFromSpace(3001, msRHR, mf_10), 0x0109);
}

TEST_F(OmniDeviceTest, CoilWritesGoOutAsFunctionFiveOrFifteen) {
  TOmniTag* a = NewTag(1001, varBoolean, msRC);
  TOmniTag* b = NewTag(1002, varBoolean, msRC);
  Device->Start(false);
  // Coils 1001 (0x03E9) and 1002 are read with function 1 and a count of 2.
  EXPECT_EQ(Sent(*Main), WithCrc(Bytes({0x01, 0x01, 0x03, 0xE9, 0x00, 0x02})));
  // One data byte, with both coils off.
  Answer(WithCrc(Bytes({0x01, 0x01, 0x01, 0x00})));
  auto task = Device->CreateWriteTask();
  a->SetWriteValue(Value(true));
  b->SetWriteValue(Value(true));
  task->AddTag(a, 0);
  task->AddTag(b, 1);
  Device->AddWriteTask(task);
  // Function 15 for two coils: a byte count of 1, then 0x03 with bits 0 and 1 for the two true
  // values.
  EXPECT_EQ(Sent(*Main), WithCrc(Bytes({0x01, 0x0F, 0x03, 0xE9, 0x00, 0x02, 0x01, 0x03})));
  Answer(WithCrc(Bytes({0x01, 0x0F, 0x03, 0xE9, 0x00, 0x02})));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
}

TEST_F(OmniDeviceTest, ReserveChannelIsProbedAtPoint3001) {
  Device->SetChannel(1, Reserve.get());
  NewTag(7001, varSingle);
  Device->Start(false);
  // The probe reads point 3001, the same frame as an ordinary poll of that point.
  auto* probe = dynamic_cast<TEnronBlock*>(Device->CheckBlock());
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->StartReg(), 3001);
  EXPECT_GE(Device->SecondChannelPeriod(), Reserve->Timeout());
  // Channel index 1 sends the probe on Reserve, where it must be the only queued read.
  Device->SendBlock(Device->CheckTask(), probe, 1, false);
  {
    auto guard = Reserve->ReadQueue().Lock();
    ASSERT_EQ(Reserve->ReadQueue().Count(), 1);
    EXPECT_EQ(Reserve->ReadQueue().GetItem(0)->SendBuff(), WithCrc(Bytes({0x01, 0x03, 0x0B, 0xB9, 0x00, 0x01})));
  }
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Reply;
    bool Good;
  };
  // The probe takes an answer from unit 1 with function 3 and a valid CRC as good, whether it
  // carries data or an exception (0x83 is 0x03 with the error bit set); a wrong unit, a wrong
  // function or a bad CRC is not good.
  const TCase cases[] = {
      {"data", WithCrc(Bytes({0x01, 0x03, 0x02, 0x00, 0x07})), true},
      {"exception", WithCrc(Bytes({0x01, 0x83, 0x02})), true},
      {"another unit", WithCrc(Bytes({0x02, 0x03, 0x02, 0x00, 0x07})), false},
      {"another function", WithCrc(Bytes({0x01, 0x04, 0x02, 0x00, 0x07})), false},
      {"bad CRC", Bytes({0x01, 0x03, 0x02, 0x00, 0x07, 0x00, 0x00}), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The first case answers the probe queued above; each later case queues a new probe for its
    // own reply.
    if (c.Reply != cases[0].Reply) Device->SendBlock(Device->CheckTask(), probe, 1, false);
    ASSERT_TRUE(Reserve->Serve(c.Reply));
    EXPECT_EQ(Device->CheckTestAnswer(1), c.Good);
  }
  Device->Stop();
  // After Stop there is no probe block.
  EXPECT_EQ(Device->CheckBlock(), nullptr);
}

TEST_F(OmniDeviceTest, ImportGivesTypeSizeAndSpaceByPoint) {
  // A groups section, then a tags section, each with a header row and semicolon-separated rows.
  // Every tag asks for type 2 and size 1, so any change comes from its point.
  const std::string text =
      "groups\r\nname;parent\r\nG;\r\n\r\ntags\r\n"
      "name;type;group;desc;access;pollonce;addr;baddr;size;period;rperiod\r\n"
      "A;2;G;;FULL;False;1000;0;1;1000;1000\r\n"
      "B;2;G;;FULL;False;1001;0;1;1000;1000\r\n"
      "C;2;G;;FULL;False;4001;0;1;1000;1000\r\n"
      "D;2;G;;FULL;False;7001;0;1;1000;1000\r\n\r\n";
  auto device = MakeDevice<TOmniDevice>();
  device->ImportFromText(text);
  ASSERT_EQ(device->Tags().Count(), 4);
  auto tag = [&](int AIndex) { return dynamic_cast<TModbusRegister*>(device->Tags().GetItem(AIndex)); };
  EXPECT_EQ(tag(0)->SpaceType(), msRC);  // point 1000: the coil space, its own type
  EXPECT_EQ(tag(0)->GetvType(), varSmallint);
  EXPECT_EQ(tag(1)->SpaceType(), msRC);
  EXPECT_EQ(tag(1)->GetvType(), varBoolean);
  // Point 4001 becomes a string of four registers, although its row asks for size 1.
  EXPECT_EQ(tag(2)->GetvType(), varOleStr);
  EXPECT_EQ(tag(2)->GetRegsCount(), 4);
  EXPECT_EQ(tag(2)->SpaceType(), msRHR);
  EXPECT_EQ(tag(3)->GetvType(), varSingle);
  // Export writes the same leading columns that import reads.
  EXPECT_EQ(device->MakeTagsCSVHeader().rfind("name;type;group;desc;access;pollonce;addr;baddr;size;period;rperiod", 0),
            0u);
}

TEST_F(OmniDeviceTest, SavedSettingsHoldNoReadBlocks) {
  NewTag(7001, varSingle);
  Device->SetModicon(true);
  Device->Start(false);
  ASSERT_EQ(Device->Blocks().Count(), 1);
  TXmlConfig xml;
  Device->SaveSettings(*xml.GetRoot());
  pugi::xml_node node = xml.Document().document_element();
  EXPECT_EQ(node.attribute("type").as_string(), std::string("omni"));
  // Start has built a read block, yet the saved settings carry no blocks node; the tag keeps its
  // point.
  EXPECT_FALSE(node.child("blocks"));
  EXPECT_TRUE(node.attribute("modicon").as_bool());
  EXPECT_EQ(node.child("tags").first_child().attribute("addr").as_int(), 7001);
  Device->Stop();
}

}  // namespace
}  // namespace zorvu
