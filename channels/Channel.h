#pragma once
// The channel base: a named transport that devices share (serial port, TCP client, TCP
// server, SNMP agent). Devices put requests into channel tasks on the channel's read and
// write queues; the channel's worker takes the head task, sends it, collects the reply
// into the task and marks it finished. Channels never call devices back.
//
// The worker holds the queue locks only to pick the head task or to remove it: sending
// and waiting for a reply happen with no queue lock held, so a device queueing a task on
// a busy channel never waits for the line.
//
// Kinds are made in two phases: the kind's constructor calls InitSettings(), which makes
// the three settings copies through the kind's CreateSettings.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "channels/ChannelSettings.h"
#include "foundation/AuxilClasses.h"
#include "foundation/LogsClasses.h"
#include "foundation/XmlUtils.h"
#include "model/ChannelTaskUnit.h"
#include "model/DeviceChannel.h"

namespace zorvu {

class INode;
class TChannel;

// Bytes of a frame that the traffic log shows as "**" (a password inside a request, say).
struct TTrafficMask {
  uint32_t Offset = 0;
  uint32_t Count = 0;
};
using TTrafficMasks = std::vector<TTrafficMask>;

// The traffic line "%s;%s;%u;%s": address, "SEND" or "REC", byte count, the bytes as
// upper-case hex pairs separated by blanks, masked bytes as "**".
std::string TrafficLogText(const std::string& address, bool outgoing, const uint8_t* data, uint32_t count,
                           const TTrafficMasks& masks = {});

// A record of a channel's log source: source code "polling and channels".
class TChannelLogRecord : public TLogRecord {
 public:
  TChannelLogRecord(std::string sourceName, std::string logString, TDateTime logTime)
      : TLogRecord(std::move(sourceName), std::move(logString), logTime, lscChannels) {}
};

// A traffic record: it keeps the frame (masked bytes already blanked, so no password stays
// in memory) and makes its text only when read: with no log reader and no traffic log
// file, a frame costs a copy of its bytes.
class TTrafficLogRecord : public TLogRecord {
 public:
  TTrafficLogRecord(std::string sourceName, std::string address, bool outgoing, const uint8_t* data, uint32_t count,
                    const TTrafficMasks& masks, TDateTime logTime);
  std::string GetLogString() const override;
  std::string FoldKey() const override;
  size_t HeldBytes() const override;

 private:
  std::string FAddress;
  std::vector<uint8_t> FBytes;
  TTrafficMasks FMasks;
  bool FOutgoing = false;
  mutable std::once_flag FTextMade;
  mutable std::string FText;
};

// What channels need of the device model, which fills it in (runtime service).
struct TChannelHooks {
  // Gives `enable` as the write value of the Enable system tag of every device whose
  // main channel is `channel`.
  std::function<void(TChannel& channel, bool enable)> EnableDevices;
};
TChannelHooks& ChannelHooks();

// A worker that serves several channels on one thread (the TCP kinds). TChannelsList
// makes one per run, from the first started channel that asks for it, hands it every
// such channel before starting them, starts it after them and stops it before them.
class IChannelsWorker {
 public:
  virtual ~IChannelsWorker() = default;
  virtual void AddChannel(TChannel* channel) = 0;
  virtual void Start() = 0;
  // Ends the worker and waits for it.
  virtual void Stop() = 0;
};

class TChannel : public TUniqueObject, public IDeviceChannel {
 public:
  ~TChannel() override;
  TChannel(const TChannel&) = delete;
  TChannel& operator=(const TChannel&) = delete;

  const std::string& Name() const override { return FName; }
  const TGUID& ChannelGuid() const override { return UniqueNumber(); }
  const std::string& FullName() const { return FName; }
  void SetName(const std::string& value) { FName = value; }
  const std::string& Description() const { return FDescription; }
  void SetDescription(const std::string& value) { FDescription = value; }
  TChannelType ChannelType() const { return FChannelType; }
  bool EnableOPC() const { return FEnableOPC; }
  void SetEnableOPC(bool value) { FEnableOPC = value; }
  TTasksQueue& ReadQueue() override { return FReadQueue; }
  TTasksQueue& WriteQueue() override { return FWriteQueue; }
  // Only the serial kind has port settings.
  const TComPortSettings* SerialPortSettings() const override { return nullptr; }
  const ILogsSourcePtr& BuffLogSource() const { return FBuffLogSource; }

  // Under the execution-time lock.
  bool IsActive() const;
  void SetIsActive(bool value);
  TChanConnectState ConnectedState() const override;
  // A state set by the worker: the line has been tried.
  void SetConnectedState(TChanConnectState value);
  bool LineTried() const override;

  // Settings accessors: under the settings lock, on the current copy while the
  // application runs and on the configuration copy otherwise.
  uint32_t Timeout() const override;
  void SetTimeout(uint32_t value);
  uint32_t Delay() const;
  void SetDelay(uint32_t value);
  uint32_t Interval() const;
  void SetInterval(uint32_t value);
  bool EnableDevices() const override;
  // While running: a false value deactivates the channel first; the change is logged and
  // every device on the channel gets the value for its Enable tag.
  void SetEnableDevices(bool value);
  bool EnableDisconnect() const;
  void SetEnableDisconnect(bool value);

  std::string ShortDescription() const { return GetShortDescription(); }
  std::string ChannelTypeString() const { return GetChannelTypeString(); }
  virtual std::string GetShortDescription() const = 0;
  virtual std::string GetAddress() const = 0;
  virtual std::string GetChannelTypeString() const = 0;

  // Copies identity, name and the common settings through the accessors of both channels.
  void Assign(const TUniqueObject& source) override;
  std::unique_ptr<TChannel> CloneSelf(bool newUniqueNumber) const;

  // A device's planned execution time (a tick; 0 = due now), once per pass.
  void AddExecuteTime(int64_t time) override;
  virtual void Activate();

  // The channel element of the configuration: common attributes (the kinds add theirs).
  virtual void LoadSettings(TXmlNode node);
  virtual void SaveSettings(INode& node);

  virtual void Start();
  virtual void Stop();
  // The worker: the whole loop for kinds with a thread of their own, one pass for kinds
  // served by a shared worker.
  virtual void ProcessQueue() = 0;

  // Kinds served by a shared worker (TCP) say so and make it.
  virtual bool NeedsSharedWorker() const { return false; }
  virtual std::unique_ptr<IChannelsWorker> CreateSharedWorker() const { return nullptr; }

  // Marks bytes of a task's request or reply that the traffic log must not show. A driver
  // sets it each time it fills the task, before queueing it; it holds for that exchange.
  void SetTaskTrafficMask(const TChannelTask* task, TTrafficMasks request, TTrafficMasks reply = {});

  // The line, for the kinds and their workers.
  virtual bool Connect() = 0;
  // Finishes every queued task with no reply and forgets the task in progress; the
  // kinds also close the line.
  virtual void Disconnect();
  virtual void CloseConnection() {}
  virtual void ResetReceiveBuffer() = 0;
  virtual bool SendRequest() = 0;
  // Reads (part of) the reply to the task in progress into Reply().
  virtual bool ReceiveAnswer(uint32_t maxSize) = 0;
  virtual bool ApplyTaskSettings() = 0;

  // The activity check (at most once a second): decides whether the line is wanted.
  void CheckActivity();
  // Closes an idle line: csPending.
  void ReleaseChannel();
  // Logs an error text unless it is the one logged last.
  void ReportError(const std::string& text);
  // Hands one traffic line to the channel's log source; nothing for 0 bytes. A time of 0
  // means now.
  void WriteTrafficLog(const uint8_t* data, uint32_t count, bool outgoing, TDateTime time = 0,
                       const TTrafficMasks& masks = {});
  // True when the current settings differ from the previous copy and the change needs
  // the line reopened; logs the change and runs the kind's own step. Only tries the
  // settings lock.
  bool CheckSettingsChange();

 protected:
  explicit TChannel(TChannelType type);

  // Each concrete kind's constructor calls this first.
  void InitSettings();
  // An attempt under way before the worker sets a state (a TCP connect).
  void MarkLineTried();
  virtual std::unique_ptr<TChannelSettings> CreateSettings() const = 0;
  // The kind's own step after a settings change, under the settings lock.
  virtual void SettingsChanged() {}
  virtual std::string SettingsChangeText() const;

  // Under the settings lock: the copy the accessors use.
  TChannelSettings& ActiveSettings() const;
  TCriticalSection& SettingsSect() const { return FSettingsSect; }
  template <class S>
  S& SettingsOf(TChannelSettings& copy) const {
    return static_cast<S&>(copy);
  }
  template <class F>
  auto ReadSettings(F&& read) const {
    auto guard = LockCritSection(FSettingsSect);
    return read(ActiveSettings());
  }
  template <class F>
  void WriteSettings(F&& write) {
    auto guard = LockCritSection(FSettingsSect);
    write(ActiveSettings());
  }
  TChannelSettings& ConfigSettings() const { return *FConfigSettings; }
  TChannelSettings& CurrSettings() const { return *FCurrSettings; }
  TChannelSettings& PrevSettings() const { return *FPrevSettings; }

  // The worker's side of the queues. SelectTask makes the head of the write queue, else
  // of the read queue, the task in progress (abandoned tasks are withdrawn on the way);
  // it holds the queue locks only while it looks.
  bool SelectTask();
  TChannelTask* Task() const { return FTask; }
  // Records the send time on the task unless it was withdrawn meanwhile.
  void MarkTaskSent(int64_t time);
  // Hands Reply() to the task in progress, removes it from its queue and finishes it.
  void FinishTask();
  // The masks of the task in progress.
  const TTrafficMasks& RequestMasks() const { return FRequestMasks; }
  const TTrafficMasks& ReplyMasks() const { return FReplyMasks; }
  std::vector<uint8_t>& Reply() { return FReply; }

  // Worker state.
  bool FSending = false;
  int64_t FSendTime = 0;
  int64_t FLastDataCame = 0;
  int64_t FLastCheckExecTime = 0;

 private:
  void ClearQueues();  // the caller holds both queue locks
  void ParkFailedLine();  // the caller holds the execution-time lock

  std::unordered_set<int64_t> FExecTimeList;
  mutable std::mutex FExecTimeSect;
  std::string FDescription;
  std::string FLastErrorMessage;
  ILogsSourcePtr FBuffLogSource;
  TChannelType FChannelType;
  bool FActive = false;
  std::string FName;
  TChannelTask* FTask = nullptr;
  TTasksQueue* FTaskQueue = nullptr;
  TChanConnectState FConnectedState = csDisconnected;
  bool FLineTried = false;
  TTasksQueue FReadQueue;
  TTasksQueue FWriteQueue;
  bool FEnableOPC = true;
  std::unique_ptr<TChannelSettings> FConfigSettings, FCurrSettings, FPrevSettings;
  mutable TCriticalSection FSettingsSect;

  std::vector<uint8_t> FReply;
  // Traffic masks by task, set by drivers and taken when the worker picks the task.
  struct TTaskMasks {
    TTrafficMasks Request, Reply;
  };
  std::mutex FMasksLock;
  std::unordered_map<const TChannelTask*, TTaskMasks> FMasks;
  TTrafficMasks FRequestMasks, FReplyMasks;
};

}  // namespace zorvu
