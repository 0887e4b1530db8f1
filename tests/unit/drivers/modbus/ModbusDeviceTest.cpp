// The Modbus device driven through its poll step against a scripted channel: the test
// plays the slave by answering the queued request.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "foundation/XmlUtils.h"
#include "drivers/modbus/Modbus.h"
#include "drivers/modbus/ModbusDevice.h"
#include "model/DeviceFactory.h"
#include "model/DeviceRequestLock.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/FrameBytes.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;

using testkit::WithCrc;

class ModbusDeviceTest : public ::testing::Test {
 protected:
  // Rebuilds the fixture from scratch: the device is released before the configuration and channel
  // it refers to are replaced, a manual clock starting at 1000 is installed, and the fake channel
  // "main" is serial when ASerial is true. Tests call it again inside their loops so that each
  // case starts with no tags, no blocks and zeroed counters.
  void Make(bool ASerial = true) {
    Device.reset();
    Config.reset();
    Clock = InstallManualClock(1000);
    Channel = std::make_unique<TFakeChannel>("main", ASerial);
    Config = std::make_unique<TFakeConfiguration>();
    Config->Channels = {Channel.get()};
    Device = MakeDevice<TModbusDevice>();
    Device->SetChannel(0, Channel.get());
  }
  void SetUp() override { Make(); }

  // Tags are named T plus the count of tags already on the device, so they come out as T0, T1 and
  // so on in the order added; the read and write addresses are the same. The device takes the tag,
  // and the returned pointer only lets the test look at it afterwards.
  TModbusRegister* AddTag(TModbusSpaceType ASpace, uint16_t AAddr, TVarType AType = varWord,
                          TTagAccessType AAccess = atFull) {
    auto tag = std::make_unique<TModbusRegister>();
    tag->SetName("T" + std::to_string(Device->Tags().Count()));
    tag->SetvType(AType);
    tag->SetSpaceType(ASpace);
    tag->SetAddr(AAddr);
    tag->SetWriteAddr(AAddr);
    tag->SetAccessType(AAccess);
    TModbusRegister* raw = tag.get();
    Device->AddTag(std::move(tag));
    return raw;
  }
  void Step() {
    // One poll pass in a fixed order: the task pool first when one is running, then the system
    // tags, then the device queue.
    if (TModbusTasksPool* pool = ModbusTasksPool()) pool->ProcessTasks();
    Device->ProcessSystemTags();
    Device->ProcessQueue();
  }
  // The send buffer of the device's current task, that is, the request the device last framed.
  std::vector<uint8_t> Sent() const { return Device->Task()->SendBuff(); }
  TModbusBlock* Block(int AIndex = 0) const { return dynamic_cast<TModbusBlock*>(Device->Blocks().GetItem(AIndex)); }
  int64_t Counter(TTag* ATag) const { return ATag->GetValue().AsInt64(); }
  // Answers every request of the block's exchange (first try and retries) with the reply.
  int AnswerAll(const std::vector<uint8_t>& AReply) {
    int served = 0;
    // Each served request is followed by a Step so that any retry gets queued; the cap of 10 keeps
    // a device that keeps requesting from hanging the test, and the return value counts the
    // requests answered.
    for (int i = 0; i < 10 && Channel->Queued() > 0; ++i) {
      Channel->Serve(AReply);
      ++served;
      Step();
    }
    return served;
  }

  TRuntimeScope Scope;
  std::shared_ptr<TManualClock> Clock;
  std::unique_ptr<TFakeConfiguration> Config;
  std::unique_ptr<TFakeChannel> Channel;
  std::unique_ptr<TModbusDevice> Device;
};

// One holding register at address 0 on unit 1 is read with function 3 and a count of 1. The reply
// carries byte count 2 and the value 5, followed by two zero bytes after the CRC that must be
// ignored; a single exchange is enough, after which the tag is good, the connected tag is set and
// the good counter is 1.
TEST_F(ModbusDeviceTest, ReadsHoldingRegisterOverRtuIgnoringStrayBytes) {
  TModbusRegister* tag = AddTag(msRHR, 0);
  Device->Start(false);
  Step();
  EXPECT_EQ(Sent(), WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}));
  std::vector<uint8_t> reply = WithCrc({0x01, 0x03, 0x02, 0x00, 0x05});
  reply.push_back(0x00);
  reply.push_back(0x00);
  EXPECT_EQ(AnswerAll(reply), 1);
  EXPECT_EQ(tag->GetValue().AsInt64(), 5);
  EXPECT_EQ(tag->GetQuality(), QualityGood);
  EXPECT_TRUE(TDevice::TagBool(Device->ConnectedTag()));
  EXPECT_EQ(Counter(Device->GoodTag()), 1);
}

// Failed replies: the block's quality, its Modbus error, how many exchanges were spent.
TEST_F(ModbusDeviceTest, FailedRepliesGiveTheirQualities) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Reply;
    uint16_t Quality;
    uint8_t ModbusError;
    int Exchanges;
  };
  // An exception reply ends the exchange after one request, while another unit, a bad CRC, a wrong
  // function or a wrong count is retried until 4 requests have been spent. Exception 2, a wrong
  // function and a wrong count give quality 12; exception 11, another unit and a bad CRC give 24.
  const TCase cases[] = {
      {"exception 2", WithCrc({0x01, 0x83, 0x02}), 12, 2, 1},
      {"gateway exception 11", WithCrc({0x01, 0x83, 0x0B}), 24, 11, 1},
      {"another unit", WithCrc({0x05, 0x03, 0x02, 0x00, 0x05}), 24, 0, 4},
      {"bad crc", {0x01, 0x03, 0x02, 0x00, 0x05, 0x00, 0x00}, 24, 0, 4},
      {"wrong function", WithCrc({0x01, 0x04, 0x02, 0x00, 0x05}), 12, 0, 4},
      {"wrong register count", WithCrc({0x01, 0x03, 0x04, 0, 1, 0, 2}), 12, 0, 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Make();
    TModbusRegister* tag = AddTag(msRHR, 0);
    Device->Start(false);
    Step();
    EXPECT_EQ(AnswerAll(c.Reply), c.Exchanges);
    ASSERT_NE(Block(), nullptr);
    EXPECT_EQ(Block()->Quality(), c.Quality);
    EXPECT_EQ(Block()->ModbusError(), c.ModbusError);
    EXPECT_EQ(tag->GetQuality(), c.Quality);
    // Every failed request adds one to the bad counter, so it equals the number of requests spent.
    EXPECT_EQ(Counter(Device->BadTag()), c.Exchanges);
  }
}

// The block's own tags: "Modbus Error" mirrors the block's last exception; a client's writes
// change the block, and turning a read block off while connected shows its range as not polled.
TEST_F(ModbusDeviceTest, BlockTagsMirrorAndChangeTheirBlock) {
  TModbusRegister* tag = AddTag(msRHR, 0);
  Device->Start(false);
  Step();
  EXPECT_EQ(AnswerAll(WithCrc({0x01, 0x03, 0x02, 0x00, 0x05})), 1);
  ASSERT_NE(Block(), nullptr);
  // The block's tags only exist once OPC is enabled on the block and CreateBlocksGroups has
  // rebuilt the groups.
  Block()->SetEnableOPC(true);
  Device->CreateBlocksGroups();
  // Finds a block tag by name with a linear search, returning nullptr when no tag has that name.
  const auto blockTag = [&](const std::string& AName) -> TTag* {
    for (int i = 0; i < Device->BlocksTags().Count(); ++i)
      if (Device->BlocksTags().GetItem(i)->Name() == AName) return Device->BlocksTags().GetItem(i);
    return nullptr;
  };
  for (const char* name : {"Modbus Error", "Enable", "Period", "ResPeriod", "TryCount"})
    ASSERT_NE(blockTag(name), nullptr) << name;

  // The error is set on the block directly; ProcessSystemTags is what copies it into the Modbus
  // Error tag.
  Block()->SetModbusError(2);
  Device->ProcessSystemTags();
  EXPECT_EQ(blockTag("Modbus Error")->GetValue().AsInt64(), 2);
  EXPECT_EQ(blockTag("Modbus Error")->GetQuality(), QualityGood);

  // The written values reach the block only through ProcessSystemTags: Period sets period 0,
  // ResPeriod sets period 1 and TryCount sets the try count, and the Period tag then reads back
  // the new value.
  blockTag("Period")->SetWriteValue(Value(uint32_t{2500}));
  blockTag("ResPeriod")->SetWriteValue(Value(uint32_t{7000}));
  blockTag("TryCount")->SetWriteValue(Value(uint32_t{9}));
  Device->ProcessSystemTags();
  EXPECT_EQ(Block()->GetPeriod(0), 2500u);
  EXPECT_EQ(Block()->GetPeriod(1), 7000u);
  EXPECT_EQ(Block()->TryCount(), 9u);
  EXPECT_EQ(blockTag("Period")->GetValue().AsInt64(), 2500);

  // The tag has to be good first, so that the change to uncertain can only come from disabling the
  // block.
  ASSERT_EQ(tag->GetQuality(), QualityGood);
  blockTag("Enable")->SetWriteValue(Value(false));
  Device->ProcessSystemTags();
  EXPECT_FALSE(Block()->GetEnable());
  EXPECT_EQ(Block()->Quality(), QualityUncertain);
  EXPECT_EQ(tag->GetQuality(), QualityUncertain);
}

// Ten adjacent registers form one block of 10, which needs a byte count of 20. The reply claims 18
// and carries 18 zero bytes, so it is retried until 4 requests are spent and the block ends with
// quality 12.
TEST_F(ModbusDeviceTest, RegisterCountMismatchOfATenRegisterBlock) {
  for (uint16_t a = 0; a < 10; ++a) AddTag(msRHR, a);
  ASSERT_EQ(Device->Blocks().Count(), 1);
  EXPECT_EQ(Block()->Count(), 10);
  Device->Start(false);
  Step();
  std::vector<uint8_t> pdu{0x01, 0x03, 18};
  pdu.resize(3 + 18, 0);
  EXPECT_EQ(AnswerAll(WithCrc(pdu)), 4);
  EXPECT_EQ(Block()->Quality(), 12);
}

// On a non-serial channel the request is a 12-byte TCP frame: the identifier low byte first,
// protocol 0, length 6 for unit plus PDU, then unit 1, function 3, start 0 and count 1. With RTU
// over IP the same channel carries the RTU frame with its CRC and no header instead.
TEST_F(ModbusDeviceTest, FramingFollowsTheChannelAndRtuOverIp) {
  Make(false);
  AddTag(msRHR, 0);
  Device->Start(false);
  Step();
  std::vector<uint8_t> frame = Sent();
  ASSERT_EQ(frame.size(), 12u);
  const uint16_t id = Device->LastTransactionId(0);
  EXPECT_EQ(frame[0], id & 0xFF);
  EXPECT_EQ(frame[1], id >> 8);
  EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 2, frame.end()),
            (std::vector<uint8_t>{0, 0, 0, 6, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01}));

  Make(false);
  Device->SetRTUOverIP(0, true);
  AddTag(msRHR, 0);
  Device->Start(false);
  Step();
  EXPECT_EQ(Sent(), WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}));
}

TEST_F(ModbusDeviceTest, TcpReplyLengthAgainstWhatCame) {
  struct TCase {
    uint16_t MbapLength;
    bool Ignore;
    bool Accepted;
    size_t Received;
  };
  // Without the length check the PDU is all that came, so it must also fit the byte count.
  for (const TCase& c : {TCase{5, false, true, 20}, TCase{30, false, false, 20}, TCase{30, true, false, 20},
                         TCase{30, true, true, 11}}) {
    SCOPED_TRACE(c.MbapLength);
    Make(false);
    Device->SetIgnoreModbusTCPLength(c.Ignore);
    TModbusRegister* tag = AddTag(msRHR, 0);
    Device->Start(false);
    Step();
    const uint16_t id = Device->LastTransactionId(0);
    // The identifier is written low byte first, protocol 0, the MBAP length big-endian, then unit
    // 1, function 3, byte count 2 and the value 7.
    std::vector<uint8_t> reply{uint8_t(id & 0xFF), uint8_t(id >> 8), 0, 0, uint8_t(c.MbapLength >> 8),
                               uint8_t(c.MbapLength), 0x01, 0x03, 0x02, 0x00, 0x07};
    reply.resize(c.Received, 0);  // stray bytes after the PDU
    // Only the outcome matters here, not how many requests were spent.
    AnswerAll(reply);
    EXPECT_EQ(tag->GetQuality() == QualityGood, c.Accepted);
    if (c.Accepted) {
      EXPECT_EQ(tag->GetValue().AsInt64(), 7);
    }
  }
}

// With the pool running the request goes out as the pool's copy and the reply comes back
// to the device's task by its transaction identifier.
TEST_F(ModbusDeviceTest, TcpReadThroughTheTaskPool) {
  // Starting the pool service before Make makes ModbusTasksPool() return a pool, so each Step runs
  // the pool's tasks as well.
  Runtime().Service<TModbusPoolHolder>().Start();
  Make(false);
  TModbusRegister* tag = AddTag(msRHR, 4);
  Device->Start(false);
  Step();
  ASSERT_EQ(Channel->ReadQueue().Count(), 1);
  EXPECT_EQ(ModbusTasksPool()->Count(), 1);
  const uint16_t id = Device->LastTransactionId(0);
  Channel->Serve({uint8_t(id & 0xFF), uint8_t(id >> 8), 0, 0, 0, 5, 0x01, 0x03, 0x02, 0x12, 0x34});
  Step();
  EXPECT_EQ(tag->GetValue().AsInt64(), 0x1234);
  EXPECT_EQ(tag->GetQuality(), QualityGood);
  // The device, whose task the pool held, is released before the pool is stopped.
  Device.reset();
  Runtime().Service<TModbusPoolHolder>().Stop();
}

// A reply whose protocol identifier is not 0 is refused like another transaction's, also
// when it comes back through the pool with the awaited identifier.
TEST_F(ModbusDeviceTest, TcpReplyOfAnotherProtocolIsRefused) {
  // Each value makes a different byte of the protocol field non-zero; it is written big-endian at
  // offsets 2 and 3.
  for (const uint16_t protocol : {uint16_t{1}, uint16_t{0x0100}, uint16_t{0xFFFF}}) {
    SCOPED_TRACE(protocol);
    Runtime().Service<TModbusPoolHolder>().Start();
    Make(false);
    TModbusRegister* tag = AddTag(msRHR, 4);
    Device->Start(false);
    Step();
    const uint16_t id = Device->LastTransactionId(0);
    Channel->Serve({uint8_t(id & 0xFF), uint8_t(id >> 8), uint8_t(protocol >> 8), uint8_t(protocol), 0, 5, 0x01, 0x03,
                    0x02, 0x12, 0x34});
    Step();
    EXPECT_NE(tag->GetQuality(), QualityGood);
    const Value value = tag->GetValue();
    // The tag may have no value at all, or one from elsewhere, but never the served 0x1234.
    EXPECT_TRUE(value.IsNull() || value.AsInt64() != 0x1234);
    Device.reset();
    Runtime().Service<TModbusPoolHolder>().Stop();
  }
}

TEST_F(ModbusDeviceTest, WritesACoilWithFunction05AndKeepsItInTheImage) {
  // A write-only coil at address 7; setting the value, adding the task and adding the tag all
  // happen while the write lock is held.
  TModbusRegister* coil = AddTag(msRC, 7, varBoolean, atWrite);
  Device->Start(false);
  auto task = Device->CreateWriteTask();
  {
    TWriteLockGuard lock;
    coil->SetWriteValue(Value(true));
    Device->AddWriteTask(task);
    task->AddTag(coil, 0);
  }
  Step();
  ASSERT_EQ(Channel->WriteQueue().Count(), 1);
  // Function 5 at address 7 with FF 00 for true; the reply served back is the request itself.
  const std::vector<uint8_t> request = WithCrc({0x01, 0x05, 0x00, 0x07, 0xFF, 0x00});
  EXPECT_EQ(Sent(), request);
  Channel->Serve(request);  // the slave echoes a write
  Step();
  Step();
  EXPECT_TRUE(task->Ready());
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  // The written bit and a good quality land in the device's own space image without any read of
  // the coil.
  EXPECT_TRUE(Device->Space().BitFromSpace(7, 0, msRC, mf_None));
  EXPECT_EQ(Device->Space().QualityFromSpace(7, 1, msRC), QualityGood);
}

// Inputs are read-only on the wire: a write to one never goes out as a coil or
// holding-register write at the same address.
TEST_F(ModbusDeviceTest, WritesToInputsAreRefused) {
  // Discrete inputs and input registers alike: nothing reaches the channel and the task finishes
  // with E_FAIL.
  for (TModbusSpaceType space : {msRDI, msRIR}) {
    SCOPED_TRACE(static_cast<int>(space));
    Make();
    TModbusRegister* input = AddTag(space, 3, space == msRDI ? varBoolean : varWord, atWrite);
    Device->Start(false);
    auto task = Device->CreateWriteTask();
    {
      TWriteLockGuard lock;
      input->SetWriteValue(space == msRDI ? Value(true) : Value(uint16_t{9}));
      Device->AddWriteTask(task);
      task->AddTag(input, 0);
    }
    Step();
    Step();
    EXPECT_EQ(Channel->Queued(), 0);
    EXPECT_TRUE(task->Ready());
    EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL);
  }
}

TEST_F(ModbusDeviceTest, NoWritesWhileTheLinkIsDown) {
  AddTag(msRHR, 0);
  TModbusRegister* out = AddTag(msRHR, 1);
  Device->Start(false);
  // Start alone performs no exchange, so the link is not yet up when the write is queued.
  ASSERT_FALSE(TDevice::TagBool(Device->ConnectedTag()));
  auto task = Device->CreateWriteTask();
  {
    TWriteLockGuard lock;
    out->SetWriteValue(Value(uint16_t{3}));
    Device->AddWriteTask(task);
    task->AddTag(out, 0);
  }
  Step();
  EXPECT_EQ(Channel->WriteQueue().Count(), 0);
}

TEST_F(ModbusDeviceTest, FactoryMakesTheModbusKind) {
  // The kind has to be registered before the factory can make a device of type dtModbus.
  RegisterModbusDeviceKind();
  std::unique_ptr<TDevice> device = CreateDeviceOfType(dtModbus);
  ASSERT_NE(dynamic_cast<TModbusDevice*>(device.get()), nullptr);
  EXPECT_EQ(device->DeviceTypeString(), "modbus");
  EXPECT_EQ(device->IDTag()->GetValue().AsInt64(), 0);  // set from "id" at start
  EXPECT_EQ(device->MaxReceiveSize(), 512u);
}

// A new device has both breaks at 1; loading settings from XML without break attributes gives 125
// and 2000, takes the id 7 and sets the register maximum to 125.
TEST_F(ModbusDeviceTest, BreaksDifferBetweenANewAndALoadedDevice) {
  EXPECT_EQ(Device->RegsBreak(), 1);
  EXPECT_EQ(Device->BitsBreak(), 1);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string("<device name=\"d\" id=\"7\"/>"));
  Device->LoadSettings(doc.child("device"));
  EXPECT_EQ(Device->RegsBreak(), 125);
  EXPECT_EQ(Device->BitsBreak(), 2000);
  EXPECT_EQ(Device->ID(), 7);
  EXPECT_EQ(Device->MaxRegsCount(), 125);
  // A value outside its field is not read as the default: the device is refused.
  ASSERT_TRUE(doc.load_string("<device name=\"d\" id=\"7\" maxregs=\"70000\"/>"));
  EXPECT_THROW(Device->LoadSettings(doc.child("device")), EXmlError);
}

// With the loaded break of 125, registers 0 and 100 join into one block of 101; a fresh device
// with break 1 keeps them as two blocks.
TEST_F(ModbusDeviceTest, LoadedBreakStretchesBlocksAcrossGaps) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string("<device name=\"d\"/>"));
  Device->LoadSettings(doc.child("device"));
  AddTag(msRHR, 0);
  AddTag(msRHR, 100);
  ASSERT_EQ(Device->Blocks().Count(), 1);
  EXPECT_EQ(Block()->Count(), 101);

  Make();
  AddTag(msRHR, 0);
  AddTag(msRHR, 100);
  EXPECT_EQ(Device->Blocks().Count(), 2);
}


// A copy (the editors work on one) keeps every tag: those of groups at their group's copy,
// nested groups included, and a tag that has no group without one. The tags of hidden groups
// are left to the owner, which makes them again.
TEST_F(ModbusDeviceTest, CopyKeepsEveryTagInItsGroup) {
  // Names the group, sets its parent and hands it to the device, returning a raw pointer for the
  // tag cases below.
  auto addGroup = [&](std::unique_ptr<TGroup> AGroup, const std::string& AName, TGroup* AParent) {
    AGroup->SetName(AName);
    AGroup->SetParent(AParent);
    TGroup* raw = AGroup.get();
    Device->Groups().Add(std::move(AGroup));
    return raw;
  };
  TGroup* outer = addGroup(Device->CreateGroup(nullptr), "Outer", nullptr);
  TGroup* inner = addGroup(Device->CreateGroup(outer), "Inner", outer);
  TGroup* hidden = addGroup(std::make_unique<THistoryGroup>(), "Archive", nullptr);
  struct Case {
    TGroup* group;
    const char* copiedGroup;  // full name in the copy; "" for none; nullptr: not copied
  };
  // Each tag is addressed at the current tag count, so the tags are T0 to T3 at addresses 0 to 3;
  // expected keeps their order, so the comparison also checks that the copy keeps the tags in
  // order and leaves out the hidden group's tag.
  const Case cases[] = {{outer, "Outer"}, {nullptr, ""}, {inner, "Outer.Inner"}, {hidden, nullptr}};
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    TModbusRegister* tag = AddTag(msRHR, static_cast<uint16_t>(Device->Tags().Count()));
    tag->SetGroup(c.group);
    if (c.copiedGroup) expected.push_back(tag->Name() + "@" + c.copiedGroup);
  }
  std::unique_ptr<TDevice> copy = Device->CloneSelf();
  std::vector<std::string> copied;
  for (int i = 0; i < copy->Tags().Count(); ++i) {
    TTag* tag = copy->Tags().GetItem(i);
    // Each copied tag must belong to the copy, and its group must be one of the copy's groups, not
    // the source's.
    EXPECT_EQ(tag->Owner(), copy.get());
    if (tag->Group()) {
      EXPECT_GE(copy->Groups().IndexOf(tag->Group()), 0) << tag->Name();
    }
    copied.push_back(tag->Name() + "@" + (tag->Group() ? tag->Group()->FullName() : std::string()));
  }
  EXPECT_EQ(copied, expected);
}

}  // namespace
}  // namespace zorvu
