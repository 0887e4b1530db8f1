// The Prostar PR6100 through a fake channel: control writes on run, stop and setpoint
// changes, a parameter polled and written one register at a time, failed answers with the
// inverter's qualities and messages, and the settings. Frames are written out by hand.
#include <gtest/gtest.h>

#include "drivers/prostar/ProstarDevice.h"
#include "model/ConfigTree.h"
#include "model/DeviceFactory.h"
#include "tests/unit/channels/LogCapture.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/FrameBytes.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;

using testkit::WithCrc;

// The control write of registers 0x2000-0x2001.
std::vector<uint8_t> Control(uint16_t ACommand, uint16_t ASetpoint) {
  // Unit 1, function 0x10 writes two registers from 0x2000 with four data bytes: the command word,
  // then the setpoint in hundredths of a hertz, each high byte first, so 50 Hz goes out as 5000,
  // bytes 0x13 0x88.
  return WithCrc({0x01, 0x10, 0x20, 0x00, 0x00, 0x02, 0x04, static_cast<uint8_t>(ACommand >> 8),
                  static_cast<uint8_t>(ACommand), static_cast<uint8_t>(ASetpoint >> 8),
                  static_cast<uint8_t>(ASetpoint)});
}

class ProstarDeviceTest : public ::testing::Test {
 protected:
  void Make(bool ASerial) {
    // The old device is destroyed before the channel it points at is replaced.
    Device.reset();
    Main = std::make_unique<TFakeChannel>("main", ASerial);
    Config.Channels = {Main.get()};
    // Rebuilt so that each call starts from a new device on a new channel.
    Device = MakeDevice<TProstarPR6100>();
    Device->SetName("Inverter");
    Device->SetChannel(0, Main.get());
  }
  void SetUp() override { Make(true); }
  // Adds a word tag read and written at the same register, creating the single Params group on
  // first use; the device owns the tag and the returned pointer stays valid while the device
  // lives.
  TProstarTag* NewParam(uint16_t ARegister) {
    if (Device->Groups().Count() == 0) {
      auto group = Device->CreateGroup(nullptr);
      group->SetName("Params");
      Device->Groups().Add(std::move(group));
    }
    auto tag = std::make_unique<TProstarTag>();
    tag->SetName("R" + std::to_string(ARegister));
    tag->SetvType(varWord);
    tag->SetAddr(ARegister);
    tag->SetWriteAddr(ARegister);
    tag->SetGroup(Device->Groups().GetItem(0));
    TProstarTag* raw = tag.get();
    Device->AddTag(std::move(tag));
    return raw;
  }
  // One pass of the device thread; the request it queued, if any.
  std::vector<uint8_t> Pass() {
    // System tags are handled first, so a client's write to Start/Stop or the setpoint is queued
    // within this same pass.
    Device->ProcessSystemTags();
    Device->ProcessQueue();
    // The write queue is looked at first, so a pending write is returned ahead of any poll; only
    // the first item of a queue is returned.
    for (TTasksQueue* queue : {&Main->WriteQueue(), &Main->ReadQueue()}) {
      auto guard = queue->Lock();
      if (queue->Count() > 0) return queue->GetItem(0)->SendBuff();
    }
    return {};
  }
  // Answers the request the channel holds with AReply, then lets the device handle the result.
  void Answer(const std::vector<uint8_t>& AReply) {
    Main->Serve(AReply);
    Device->ProcessQueue();
  }
  // A client's write to a control tag.
  void Write(TSystemTag* ATag, const Value& AValue) { ATag->SetWriteValue(AValue); }
  // Counts captured log lines that contain APart, not the number of occurrences.
  int Logged(const std::string& APart) const {
    int count = 0;
    for (const std::string& line : Log.Lines()) count += line.find(APart) != std::string::npos;
    return count;
  }

  TRuntimeScope Scope;
  test::TLogCapture Log;
  // The clock starts at 100000 and moves only when a test advances it.
  std::shared_ptr<TManualClock> Clock = InstallManualClock(100000);
  TFakeConfiguration Config;
  std::unique_ptr<TFakeChannel> Main;
  std::unique_ptr<TProstarPR6100> Device;
};

// The device creates its two control tags itself, under a Control group inside its system group;
// the setpoint tag holds a float.
TEST_F(ProstarDeviceTest, ControlTagsLiveInTheControlGroup) {
  ASSERT_NE(Device->StartTag(), nullptr);
  ASSERT_NE(Device->FreqTag(), nullptr);
  EXPECT_EQ(Device->StartTag()->Name(), "Start/Stop");
  EXPECT_EQ(Device->FreqTag()->Description(), "Уставка частоты, гц");
  EXPECT_EQ(Device->StartTag()->Group()->Name(), "Control");
  EXPECT_EQ(Device->StartTag()->Group()->Parent(), Device->SystemGroup());
  EXPECT_EQ(Device->FreqTag()->GetvType(), varSingle);
}

// Run at 50 Hz, 49.5 Hz, stop, a setpoint while stopped (nothing), run again, a negative
// setpoint (0, also on the tag) and one past the register's range (655.35, logged).
TEST_F(ProstarDeviceTest, RunStopAndSetpointReachTheControlRegisters) {
  Device->Start(false);
  EXPECT_TRUE(Pass().empty());  // nothing changed, no tags: nothing to send
  struct TStep {
    const char* Name;
    bool Run;
    float Freq;
    std::vector<uint8_t> Sent;  // empty: nothing
    float Tag;
  };
  // Command 18 runs and 1 stops; a setpoint changed while stopped is kept on the tag but not sent,
  // and goes out as 3000 with the next run; -5 is clamped to 0 and 700 to 65535, the register's
  // top, shown on the tag as 655.35.
  const TStep steps[] = {
      {"run at 50", true, 50.0f, Control(18, 5000), 50.0f},
      {"49.5", true, 49.5f, Control(18, 4950), 49.5f},
      {"stop", false, 49.5f, Control(1, 4950), 49.5f},
      {"30 while stopped", false, 30.0f, {}, 30.0f},
      {"run again", true, 30.0f, Control(18, 3000), 30.0f},
      {"negative", true, -5.0f, Control(18, 0), 0.0f},
      {"past 655.35", true, 700.0f, Control(18, 65535), 655.35f},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    Write(Device->StartTag(), Value(step.Run));
    Write(Device->FreqTag(), Value(step.Freq));
    const std::vector<uint8_t> sent = Pass();
    EXPECT_EQ(sent, step.Sent);
    // The tag shows the value after clamping, not the one the client wrote.
    EXPECT_FLOAT_EQ(static_cast<float>(Device->FreqTag()->GetValue().AsDouble()), step.Tag);
    // The echo of a good control write: unit, function 0x10, start 0x2000 and count 2.
    if (!sent.empty()) Answer(WithCrc({0x01, 0x10, 0x20, 0x00, 0x00, 0x02}));
    // Nothing may stay queued, or the next step's Pass would return a stale request.
    EXPECT_EQ(Main->Queued(), 0);
  }
  // The past-range message appears once, for the 700 Hz step.
  EXPECT_EQ(Logged("больше допустимой"), 1);
  // The clamped value stays: the next pass sends nothing.
  EXPECT_TRUE(Pass().empty());
}

TEST_F(ProstarDeviceTest, ParameterIsPolledAndWrittenOneRegisterAtATime) {
  TProstarTag* p003 = NewParam(0x0003);
  EXPECT_EQ(p003->GetAddressString(), "P0.03");
  Device->Start(false);
  ASSERT_EQ(Device->Blocks().Count(), 1);
  // Function 0x03 reads one register from 0x0003.
  EXPECT_EQ(Pass(), WithCrc({0x01, 0x03, 0x00, 0x03, 0x00, 0x01}));
  // Byte count 2, then the value 5 high byte first.
  Answer(WithCrc({0x01, 0x03, 0x02, 0x00, 0x05}));
  EXPECT_EQ(p003->GetValue().AsInt64(), 5);
  EXPECT_EQ(p003->GetQuality(), QualityGood);

  // A parameter write goes through a write task, and its entry for the tag carries the result.
  auto task = Device->CreateWriteTask();
  p003->SetWriteValue(Value(uint16_t{7}));
  task->AddTag(p003, 0);
  Device->AddWriteTask(task);
  // Even one register is written with function 0x10: count 1, two data bytes holding 7.
  EXPECT_EQ(Pass(), WithCrc({0x01, 0x10, 0x00, 0x03, 0x00, 0x01, 0x02, 0x00, 0x07}));
  Answer(WithCrc({0x01, 0x10, 0x00, 0x03, 0x00, 0x01}));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  EXPECT_EQ(p003->GetValue().AsInt64(), 7);
  // Blocks exist only while the device runs: Start built the one poll block and Stop drops it.
  Device->Stop();
  EXPECT_EQ(Device->Blocks().Count(), 0);
}

TEST_F(ProstarDeviceTest, FailedAnswersGiveTheInvertersQualities) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Reply;
    uint16_t Quality;
    const char* Message;
    int Requests;  // requests the block made before it failed (try count 2)
  };
  // With try count 2 a failing block sends three requests, the first try and two more, while an
  // exception reply ends it after one; a wrong unit or function marks a device failure and a bad
  // CRC a communication failure.
  const TCase cases[] = {
      {"exception", WithCrc({0x01, 0x83, 0x02}), QualityDeviceFailure, "", 1},
      {"another unit", WithCrc({0x02, 0x03, 0x02, 0x00, 0x05}), QualityDeviceFailure,
       "Пришел ответ от устройства с другим номером", 3},
      {"another function", WithCrc({0x01, 0x04, 0x02, 0x00, 0x05}), QualityDeviceFailure,
       "Несовпадение команд в запросе и ответе", 3},
      {"bad CRC", {0x01, 0x03, 0x02, 0x00, 0x05, 0x00, 0x00}, QualityCommFailure, "Несовпадение контрольной суммы!", 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from a fresh device and channel, so no retry state carries over.
    Make(true);
    Device->SetTryCount(2);
    TProstarTag* tag = NewParam(0x0D00);
    Device->Start(false);
    int requests = 0;
    // At most five passes; the loop also ends when nothing is queued or the expected quality has
    // been reached.
    for (int i = 0; i < 5 && !Pass().empty(); ++i) {
      ++requests;
      Answer(c.Reply);
      if (tag->GetQuality() == c.Quality) break;
    }
    EXPECT_EQ(requests, c.Requests);
    EXPECT_EQ(tag->GetQuality(), c.Quality);
    // An exception carries no message of its own to look for.
    if (*c.Message) {
      EXPECT_GE(Logged(c.Message), 1);
    }
    Device->Stop();
  }
}

// A silent inverter fails its block "not connected" (8) after its tries: the line, which
// other devices may share, is neither marked lost nor switched for it.
TEST_F(ProstarDeviceTest, ASilentInverterGivesNotConnectedAndKeepsTheLine) {
  // A reserve line that automatic switching could move to.
  TFakeChannel reserve("reserve", true);
  Config.Channels = {Main.get(), &reserve};
  Device->SetChannel(1, &reserve);
  Device->SetChanelSwitch(csAuto);
  // With try count 1 a silent block makes two requests before it fails.
  Device->SetTryCount(1);
  TProstarTag* tag = NewParam(0x0D00);
  Device->Start(false);
  ASSERT_FALSE(Pass().empty());
  Answer(WithCrc({0x01, 0x03, 0x02, 0x00, 0x05}));
  ASSERT_EQ(tag->GetQuality(), QualityGood);
  // The reserve is marked connected, so a switch would be possible if a silent inverter could
  // cause one.
  Device->SetChannelConnected(1, true);
  // Moves time on to the next poll.
  Clock->Advance(1000);
  int requests = 0;
  for (int i = 0; i < 4 && !Pass().empty(); ++i) {
    ++requests;
    // Silence: no bytes come back.
    Answer({});
  }
  EXPECT_EQ(requests, 2);  // the first try and one more
  EXPECT_EQ(tag->GetQuality(), QualityNotConnected);
  // No switch happens: the current channel stays 0 and is still marked connected.
  EXPECT_FALSE(Device->ChangeChannel());
  EXPECT_EQ(Device->CurrChannel(), 0);
  EXPECT_TRUE(Device->ChannelConnectedFlag(0));
  Device->Stop();
}

TEST_F(ProstarDeviceTest, TcpLengthMustBeTheBytesAfterTheHeader) {
  Make(false);
  // Try count 0: the first bad answer ends the block.
  Device->SetTryCount(0);
  TProstarTag* tag = NewParam(0x0D00);
  Device->Start(false);
  const std::vector<uint8_t> request = Pass();
  ASSERT_EQ(request.size(), 12u);
  // Twelve bytes: a six-byte header, then unit, function, address and count; byte 5, the low
  // length byte, is 6, the bytes after the header.
  EXPECT_EQ(request[5], 6);
  // The header claims 6 bytes but only 5 follow, so the device logs the mismatch and marks the tag
  // with a communication failure.
  Answer({request[0], request[1], 0, 0, 0, 6, 0x01, 0x03, 0x02, 0x00, 0x05});
  EXPECT_EQ(Logged("Несоответствие размера данных размеру в Modbus TCP пакете"), 1);
  EXPECT_EQ(tag->GetQuality(), QualityCommFailure);
}

TEST_F(ProstarDeviceTest, SettingsKeepTriesButNoBlocks) {
  NewParam(0x0003);
  Device->SetTryDelay(2500);
  Device->SetTryCount(5);
  Device->Start(false);
  TXmlConfig xml;
  // Saved while running, with a poll block built, to show that blocks are not written out.
  Device->SaveSettings(*xml.GetRoot());
  Device->Stop();
  pugi::xml_node node = xml.Document().document_element();
  EXPECT_EQ(node.attribute("type").as_string(), std::string("pr6100"));
  EXPECT_FALSE(node.child("blocks"));
  auto loaded = MakeDevice<TProstarPR6100>();
  // LoadSettings restores the try settings and rebuilds the parameter tag from its saved register.
  loaded->LoadSettings(node);
  EXPECT_EQ(loaded->TryDelay(), 2500u);
  EXPECT_EQ(loaded->TryCount(), 5u);
  ASSERT_EQ(loaded->Tags().Count(), 1);
  EXPECT_EQ(dynamic_cast<TProstarTag*>(loaded->Tags().GetItem(0))->GetAddressString(), "P0.03");
  // A clone keeps the try count as well.
  auto copy = loaded->CloneSelf();
  EXPECT_EQ(dynamic_cast<TProstarPR6100*>(copy.get())->TryCount(), 5u);
}

}  // namespace
}  // namespace zorvu
