/*
 * A fake channel, a fake configuration and a minimal device kind let tests run the device base's
 * poll step with no line. The device queues one-byte requests into the fake channel's read or
 * write queue. The test plays the channel's worker by calling Serve, which completes the head task
 * with a chosen reply, and the device's ProcessAnswer then judges that reply. The configuration
 * installs itself as the device configuration for its lifetime and resolves channels from its
 * Channels list. Counters and recorded vectors on the fakes show what was sent, on which channel,
 * and what was reported.
 */
#pragma once
// A fake channel, a fake configuration and a minimal device kind that drive the device
// base's poll step without a line: the test plays the channel's worker with Serve().
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Runtime.h"
#include "model/Blocks.h"
#include "model/ChannelTaskUnit.h"
#include "model/DeviceChannel.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/WriteTaskUnit.h"
#include "platform/SerialPort.h"

namespace zorvu::testkit {

class TFakeChannel : public IDeviceChannel {
 public:
  explicit TFakeChannel(std::string AName, bool ASerial = false) : FName(std::move(AName)), FSerial(ASerial) {
    FGuid = CreateGUID();
  }
  const std::string& Name() const override { return FName; }
  const TGUID& ChannelGuid() const override { return FGuid; }
  TChanConnectState ConnectedState() const override { return State; }
  bool LineTried() const override { return Tried; }
  TTasksQueue& ReadQueue() override { return FRead; }
  TTasksQueue& WriteQueue() override { return FWrite; }
  void AddExecuteTime(int64_t ATime) override { ExecTimes.push_back(ATime); }
  bool EnableDevices() const override { return Enable; }
  uint32_t Timeout() const override { return 1000; }
  const TComPortSettings* SerialPortSettings() const override { return FSerial ? &Port : nullptr; }

  // The worker: finishes the head of the write queue, else of the read queue, with the
  // reply (empty = no answer). False when nothing was queued.
  bool Serve(const std::vector<uint8_t>& AReply = {0x01}) {
    // Writes are served before reads, so a queued write always goes out ahead of a pending read.
    for (TTasksQueue* queue : {&FWrite, &FRead}) {
      TChannelTask* task = nullptr;
      {
        // The queue is locked only while its head is picked; Complete runs outside the lock.
        auto guard = queue->Lock();
        task = queue->PickHead();
      }
      if (task) {
        ++Served;
        const auto& secret = task->SecretBytes();
        // Only the first hidden range is recorded; a task with none records {0, 0}.
        Masks.push_back(secret.empty() ? std::pair<uint32_t, uint32_t>{0, 0}
                                       : std::pair<uint32_t, uint32_t>{secret[0].Offset, secret[0].Count});
        // The result is Complete's own, so a picked task can still make Serve return false.
        return queue->Complete(task, AReply.data(), static_cast<uint32_t>(AReply.size()));
      }
    }
    return false;
  }
  int Queued() {
    int count = 0;
    for (TTasksQueue* queue : {&FWrite, &FRead}) {
      auto guard = queue->Lock();
      count += queue->Count();
    }
    return count;
  }

  // Defaults describe a connected, already tried, enabled line, so a fresh device polls it at
  // once.
  TChanConnectState State = csConnected;
  bool Tried = true;
  bool Enable = true;
  TComPortSettings Port;
  std::vector<int64_t> ExecTimes;
  int Served = 0;
  // Per exchange served: the offset and count of the bytes its request hides ({0, 0}: none).
  std::vector<std::pair<uint32_t, uint32_t>> Masks;

 private:
  std::string FName;
  bool FSerial;
  TGUID FGuid;
  TTasksQueue FRead, FWrite;
};

class TFakeConfiguration : public IDeviceConfiguration {
 public:
  // Only one may live at a time: the destructor clears whatever configuration is set, so the old
  // one must be destroyed before a new one is made.
  TFakeConfiguration() { SetDeviceConfiguration(this); }
  ~TFakeConfiguration() override { SetDeviceConfiguration(nullptr); }
  IDeviceChannel* FindChannelByName(const std::string& AName) const override {
    for (auto* c : Channels)
      if (c->Name() == AName) return c;
    return nullptr;
  }
  IDeviceChannel* FindChannelByGuid(const TGUID& AGuid) const override {
    for (auto* c : Channels)
      if (c->ChannelGuid() == AGuid) return c;
    return nullptr;
  }
  bool HasChannel(const IDeviceChannel* AChannel) const override {
    return std::find(Channels.begin(), Channels.end(), AChannel) != Channels.end();
  }
  TGroupList* DeviceGroups() const override { return Groups.get(); }
  TTagsList* GlobalTags() const override { return Global.get(); }
  TDevicesList* Devices() const override { return DeviceList; }
  bool HasMQTTBroker(const TGUID&) const override { return false; }

  std::vector<IDeviceChannel*> Channels;
  std::unique_ptr<TGroupList> Groups = std::make_unique<TGroupList>(true);
  std::unique_ptr<TTagsList> Global = std::make_unique<TTagsList>(false);
  TDevicesList* DeviceList = nullptr;
};

// The minimal kind: one byte request per block; a reply is good when its first byte is
// not 0xFF; no reply is a communication failure (24).
class TTestDevice : public TDevice {
 public:
  std::string GetDeviceTypeString() const override { return "test"; }
  bool CheckConnection() override { return CheckChannelConnection(); }
  // A test answer passes on the same rule as a poll: some reply whose first byte is not 0xFF.
  bool CheckTestAnswer(int) override { return FCheckTask->RecSize() > 0 && FCheckTask->GetRecBuff()[0] != 0xFF; }
  // A test block exists only when a reserve channel is bound and there is at least one read block;
  // the first read block is used.
  TBlock* GetTestBlock() override { return FChannels[1] && !FReadBlocks->IsEmpty() ? FReadBlocks->GetItem(0) : nullptr; }
  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TSimpleTag>(); }
  std::unique_ptr<TDevice> CloneSelf() const override {
    auto device = MakeDevice<TTestDevice>();
    device->Assign(*this);
    return device;
  }
  void InitDefaults() override {
    FDeviceType = dtSimulation;
    FPermissions = ENABLE_EDIT_DEVICE | ENABLE_IMPEXP;
    FMaxReceiveSize = 256;
    ++InitDefaultsCalls;
  }
  void CreateSystemTags() override {
    TDevice::CreateSystemTags();
    // The kind's defaults are in place before its system tags are made.
    if (FDeviceType == dtSimulation) FIDTag = CreateIDTag(varByte);
  }
  bool TakesWriteTasks() const override { return AcceptWrites; }

  void SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool) override {
    // The request is the block's read index kept to its low byte, so indexes 0 and 256 send the
    // same frame.
    const uint8_t frame[] = {static_cast<uint8_t>(FReadBlocks->IndexOf(ABlock) & 0xFF)};
    ATask->SetSendBuff(frame, 1);
    ATask->SetData(ABlock);
    ATask->SetWriteable(ABlock->Writeable());
    // The receive size is reset before queueing so that an empty reply reads as no answer.
    ATask->SetRecSize(0);
    ATask->SetConnectionSettings(GetConnSettings(AChannelIndex));
    ATask->SetActive(true);
    SentOn.push_back(AChannelIndex);
    QueueTask(ATask, AChannelIndex);
  }

  void SendWriteBlock() override {
    // At most one write block is in flight; nothing is sent when no tags wait to be written.
    if (FWriteTags->IsEmpty() || HasWriteBlocks()) return;
    auto block = std::make_unique<TBlock>();
    block->SetTemporary(true);
    block->SetWriteable(true);
    for (int i = 0; i < FWriteTags->Count(); ++i) block->AddTag(FWriteTags->GetItem(i));
    TBlock* raw = block.get();
    FWriteBlocks->Add(std::move(block));
    IncCounter(FSentTag);
    SendBlock(FTask.get(), raw, FCurrChannel, false);
  }

  // Handles a finished exchange once: write blocks report and are dropped, good reads succeed,
  // failed reads retry while tries remain, then end in a channel switch or a block failure.
  void ProcessAnswer() override {
    if (!IsAnswerReady()) return;
    auto* block = static_cast<TBlock*>(FTask->Data());
    // Clearing the data marks the answer as consumed, so a later pass does not handle it again.
    FTask->SetData(nullptr);
    const bool replied = FTask->RecSize() > 0;
    if (replied) IncCounter(FRecTag);
    const bool good = replied && FTask->GetRecBuff()[0] != 0xFF;
    // A write gets no retry or quality: its result goes to the write tasks, values are applied
    // only when good, and the temporary block is removed.
    if (block->Writeable()) {
      SetBlockWriteResult(block, good ? S_OK : E_FAIL);
      if (good) ApplyWrittenValues(block);
      FWriteTags->Clear();
      FWriteBlocks->Remove(block);
      return;
    }
    if (good) {
      IncCounter(FGoodTag);
      block->SetQuality(QualityGood);
      block->SetTryCounter(0);
      block->SetFail(false);
      if (block->PollOnce()) block->SetPolledOnce(true);
      if (FConnectedTag) FConnectedTag->SetValue(Value(true));
      SetChannelConnected(FCurrChannel, true);
      ++FBlockIndex;
      return;
    }
    if (replied) IncCounter(FBadTag);
    // A bad reply gives 12 and silence gives 24.
    const uint16_t quality = replied ? 12 : 24;
    // Retries count against TryCount; with TryCount 2 a silent block is sent three times before it
    // fails.
    if (block->TryCounter() < block->TryCount() && TagBool(FEnableTag) && block->EnableConfig()) {
      block->SetTryCounter(block->TryCounter() + 1);
      IncCounter(FSentTag);
      FTask->SetData(block);
      FTask->SetRecSize(0);
      FTask->SetActive(true);
      QueueTask(FTask.get(), FCurrChannel);
      return;
    }
    ++FBlockIndex;
    // Of the two qualities only 24 matches, so only silence marks the line down; when switching is
    // automatic and either channel is flagged connected, a switch is requested instead of failing
    // the block.
    if ((quality & 0xFC) == 24) {
      SetChannelConnected(FCurrChannel, false);
      if (FChanelSwitch != csManual && (FConnected[0] || FConnected[1])) {
        FChangeChannel = true;
        return;
      }
    }
    SetBlockFail(block, quality);
  }

  // Test helpers.
  TBlock* AddBlock(uint32_t APeriod = 1000, uint32_t ATryCount = 0, uint32_t ATryDelay = 0) {
    auto block = std::make_unique<TBlock>();
    // Both channels get the same period; tests may change one afterwards.
    block->SetPeriod(0, APeriod);
    block->SetPeriod(1, APeriod);
    block->SetTryCount(ATryCount);
    block->SetTryDelay(ATryDelay);
    TBlock* raw = block.get();
    FReadBlocks->Add(std::move(block));
    return raw;
  }
  using TDevice::QueueTask;

  int InitDefaultsCalls = 0;
  bool AcceptWrites = true;
  // The channel index of every send, in order.
  std::vector<int> SentOn;
};

}  // namespace zorvu::testkit
