// The SPT940 in Modbus mode: the switch command and acknowledgement as bytes, and the device's
// switch step through a fake channel and a manual clock. Frames are written out by hand.
#include <gtest/gtest.h>

#include "drivers/spt940/Spt940Device.h"
#include "drivers/spt940/Spt940Frames.h"
#include "model/DeviceFactory.h"
#include "tests/unit/channels/LogCapture.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/FrameBytes.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;
using TStep = TSPT940Modbus::TCurrentStep;

// The switch command as sent on a serial line; over TCP the same bytes follow a header.
const std::vector<uint8_t> kCommand{0x10, 0xFF, 0x71, 0x00, 0x00, 0x00, 0x00, 0x8F, 0x16};
// The five-byte acknowledgement the device expects back.
const std::vector<uint8_t> kAck{0x10, 0xFF, 0x71, 0x8F, 0x16};

using testkit::WithCrc;

TEST(Spt940FramesTest, CommandFraming) {
  EXPECT_EQ(Spt940SwitchFrame(true, 7), kCommand);
  // Over TCP the command gets a six-byte header: transaction id 0x0102 low byte first, protocol 0,
  // and length 9, the command's size.
  const std::vector<uint8_t> tcp = Spt940SwitchFrame(false, 0x0102);
  ASSERT_EQ(tcp.size(), 15u);
  EXPECT_EQ(std::vector<uint8_t>(tcp.begin(), tcp.begin() + 6), (std::vector<uint8_t>{0x02, 0x01, 0, 0, 0, 9}));
  EXPECT_EQ(std::vector<uint8_t>(tcp.begin() + 6, tcp.end()), kCommand);
}

TEST(Spt940FramesTest, AcknowledgementChecks) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Reply;
    bool Rtu;
    TSpt940AckError Error;
    size_t Size;
  };
  // A reply of the wrong size is a length error even when its first five bytes match; a five-byte
  // reply that differs is a mismatch; TCP header faults are envelope errors, whose Size is not
  // checked.
  const TCase cases[] = {
      {"RTU acknowledgement", kAck, true, TSpt940AckError::None, 5},
      {"RTU six bytes", {0x10, 0xFF, 0x71, 0x8F, 0x16, 0x00}, true, TSpt940AckError::Length, 6},
      {"RTU other five bytes", {0x10, 0xFF, 0x71, 0x8F, 0x17}, true, TSpt940AckError::Mismatch, 5},
      {"TCP acknowledgement", {0x02, 0x01, 0, 0, 0, 5, 0x10, 0xFF, 0x71, 0x8F, 0x16}, false, TSpt940AckError::None, 5},
      {"TCP other transaction", {0x03, 0x01, 0, 0, 0, 5, 0x10, 0xFF, 0x71, 0x8F, 0x16}, false,
       TSpt940AckError::Envelope, 0},
      {"TCP length past the reply", {0x02, 0x01, 0, 0, 0, 9, 0x10, 0xFF, 0x71, 0x8F, 0x16}, false,
       TSpt940AckError::Envelope, 0},
      {"TCP header alone", {0x02, 0x01, 0, 0}, false, TSpt940AckError::Envelope, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TSpt940AckCheck check = CheckSpt940Acknowledgement(c.Reply.data(), c.Reply.size(), c.Rtu, 0x0102, false);
    EXPECT_EQ(check.Error, c.Error);
    if (c.Error != TSpt940AckError::Envelope) {
      EXPECT_EQ(check.Size, c.Size);
    }
  }
}

class Spt940DeviceTest : public ::testing::Test {
 protected:
  // Builds a device on a new channel with one group G holding one word register, Heat, whose
  // address is left as it is, so polls read register 0.
  void Make(bool ASerial) {
    Device.reset();
    Main = std::make_unique<TFakeChannel>("main", ASerial);
    Config.Channels = {Main.get()};
    Device = MakeDevice<TSPT940Modbus>();
    Device->SetName("Meter");
    Device->SetChannel(0, Main.get());
    auto group = Device->CreateGroup(nullptr);
    group->SetName("G");
    TGroup* raw = group.get();
    Device->Groups().Add(std::move(group));
    auto tag = std::make_unique<TModbusRegister>();
    tag->SetName("Heat");
    tag->SetvType(varWord);
    tag->SetGroup(raw);
    Tag = tag.get();
    Device->AddTag(std::move(tag));
  }
  void SetUp() override { Make(true); }
  // Try count and delay of each block in Blocks() are set to 0 after Start, so one bad answer
  // fails that block at once.
  void Start() {
    Device->Start(false);
    for (int i = 0; i < Device->Blocks().Count(); ++i) {
      Device->Blocks().GetItem(i)->SetTryCount(0);
      Device->Blocks().GetItem(i)->SetTryDelay(0);
    }
  }
  // One pass; the request it queued, if any.
  std::vector<uint8_t> Pass() {
    // Only the read queue is looked at; the switch command goes there too.
    Device->ProcessQueue();
    auto guard = Main->ReadQueue().Lock();
    return Main->ReadQueue().Count() > 0 ? Main->ReadQueue().GetItem(0)->SendBuff() : std::vector<uint8_t>();
  }
  void Answer(const std::vector<uint8_t>& AReply) {
    // Serve must find a queued request to answer, or the test stops here.
    ASSERT_TRUE(Main->Serve(AReply));
    Device->ProcessQueue();
  }
  // Reads a counter tag such as GoodTag as an unsigned number.
  static uint32_t Counter(TTag* ATag) { return static_cast<uint32_t>(ATag->GetValue().AsInt64()); }

  TRuntimeScope Scope;
  test::TLogCapture Log;
  std::shared_ptr<TManualClock> Clock = InstallManualClock(100000);
  TFakeConfiguration Config;
  std::unique_ptr<TFakeChannel> Main;
  std::unique_ptr<TSPT940Modbus> Device;
  TModbusRegister* Tag = nullptr;
};

TEST_F(Spt940DeviceTest, SerialLineIsSwitchedThenPolled) {
  Start();
  // A started device begins at the switch step, not at polling.
  EXPECT_EQ(Device->CurrentStep(), TStep::stepInit);
  EXPECT_EQ(Pass(), kCommand);
  Answer(kAck);
  EXPECT_EQ(Device->CurrentStep(), TStep::stepPoll);
  // A correct acknowledgement counts once in GoodTag and moves the device to polling.
  EXPECT_EQ(Counter(Device->GoodTag()), 1u);
  EXPECT_EQ(Pass(), WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}));
  // 0x002A is 42.
  Answer(WithCrc({0x01, 0x03, 0x02, 0x00, 0x2A}));
  EXPECT_EQ(Tag->GetValue().AsInt64(), 42);
  EXPECT_EQ(Tag->GetQuality(), QualityGood);
}

TEST_F(Spt940DeviceTest, ModbusTcpWrapsTheCommandAndItsAcknowledgement) {
  Make(false);
  Start();
  const std::vector<uint8_t> frame = Pass();
  ASSERT_EQ(frame.size(), 15u);
  // Bytes 2 to 5: protocol 0 and length 9.
  EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 2, frame.begin() + 6), (std::vector<uint8_t>{0, 0, 0, 9}));
  EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 6, frame.end()), kCommand);
  // The acknowledgement comes back under the request's transaction id with length 5.
  Answer({frame[0], frame[1], 0, 0, 0, 5, 0x10, 0xFF, 0x71, 0x8F, 0x16});
  EXPECT_EQ(Device->CurrentStep(), TStep::stepPoll);
  // Twelve bytes: the six-byte header and the six-byte read.
  EXPECT_EQ(Pass().size(), 12u);  // the Modbus TCP read
}

TEST_F(Spt940DeviceTest, WrongAcknowledgementsAreLoggedAndPollingIsTriedAnyway) {
  struct TCase {
    std::vector<uint8_t> Reply;
    const char* Message;
  };
  // A six-byte reply is logged as a length error and a wrong fifth byte as a bad answer; each
  // counts once in BadTag.
  for (const TCase& c : {TCase{{0x10, 0xFF, 0x71, 0x8F, 0x16, 0x00},
                               "Ожидается пакет имеющий длину 5 байт, реально получено 6 байт"},
                         TCase{{0x10, 0xFF, 0x71, 0x8F, 0x17},
                               "Некорректный ответ о устройства на команду перехода в Modbus режим"}}) {
    SCOPED_TRACE(c.Message);
    Make(true);
    Start();
    EXPECT_EQ(Pass(), kCommand);
    Answer(c.Reply);
    EXPECT_EQ(Log.Count(c.Message), 1);
    EXPECT_EQ(Counter(Device->BadTag()), 1u);
    EXPECT_TRUE(Device->InitBlock().Fail());
    // A failed switch still goes on to polling, so the read is tried regardless.
    EXPECT_EQ(Device->CurrentStep(), TStep::stepPoll);
    EXPECT_EQ(Pass(), WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}));
    Device->Stop();
  }
}

// A failed poll block brings the switch back; a failed switch is repeated only after its
// pause of 10 s, and never retried within one attempt.
TEST_F(Spt940DeviceTest, FailedBlockSendsTheCommandAgainAfterThePause) {
  Start();
  // The switch block's pause is at least 10 s.
  EXPECT_GE(Device->InitBlock().TryDelay(), 10000u);
  EXPECT_EQ(Pass(), kCommand);
  Answer(kAck);
  EXPECT_EQ(Pass(), WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}));
  // The poll block fails and the device returns to the switch step.
  Answer({});  // silence: the block fails
  EXPECT_EQ(Device->CurrentStep(), TStep::stepInit);
  EXPECT_EQ(Pass(), kCommand);
  // The switch block is not retried within this attempt.
  Answer({});  // no acknowledgement: no retry, polling tried anyway
  EXPECT_EQ(Device->CurrentStep(), TStep::stepPoll);
  EXPECT_TRUE(Device->InitBlock().Fail());
  // SentTag counts every request so far: command, read, command.
  EXPECT_EQ(Counter(Device->SentTag()), 3u);
  // Time moves on to the next poll.
  Clock->Advance(2000);
  EXPECT_EQ(Pass(), WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}));
  Answer({});
  EXPECT_EQ(Device->CurrentStep(), TStep::stepInit);
  // Within the pause after the failed switch nothing goes out.
  EXPECT_TRUE(Pass().empty());
  // The pause runs from the failed switch: after 2000 + 7000 = 9000 nothing is sent, one more 1000
  // reaches 10000 and the command goes out.
  Clock->Advance(7000);
  EXPECT_TRUE(Pass().empty());
  Clock->Advance(1000);
  EXPECT_EQ(Pass(), kCommand);
}

TEST_F(Spt940DeviceTest, LostConnectionReturnsToTheSwitch) {
  Start();
  EXPECT_EQ(Pass(), kCommand);
  Answer(kAck);
  ASSERT_EQ(Device->CurrentStep(), TStep::stepPoll);
  // With the line down, a single queue pass returns the device to the switch step.
  Main->State = csDisconnected;
  Device->ProcessQueue();
  EXPECT_EQ(Device->CurrentStep(), TStep::stepInit);
  Main->State = csConnected;
  // Answers the read that was in flight with silence, so the next request seen is the new command.
  Main->Serve({});  // the read that was on its way when the line went
  EXPECT_EQ(Pass(), kCommand);
}

}  // namespace
}  // namespace zorvu
