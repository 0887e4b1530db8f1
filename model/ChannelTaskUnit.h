#pragma once
// A channel task: one request/response exchange that a device hands to a channel, and
// the queues a channel keeps them in. The device fills the task and queues it; the
// channel's worker sends it, stores the reply and marks it finished; the device looks
// at it again on a later poll step. Channels never call devices back.
//
// Hand-over: `Active` and `Finished` are atomics. The side that hands the task over
// writes every other field first and the flag last (release); the other side reads the
// flag (acquire) before it looks at the fields. Setting `Active` clears `Finished` and
// setting `Finished` clears `Active`. `SendTime` 1 means the task was dropped unsent.
// Every way out of a queue ends in `Finished`, so a device that abandons an exchange
// (clears `Active`) waits for `Finished` before it fills the task again.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace zorvu {

// SendTime of a task that a channel dropped, or `Clear` finished, without sending it.
constexpr int64_t TASK_WITHDRAWN = 1;
// Reply room of a new task.
constexpr uint32_t DEFAULT_MAX_REC_SIZE = 0x8000;

class TChannelTask {
 public:
  TChannelTask() = default;
  virtual ~TChannelTask() = default;
  TChannelTask(const TChannelTask&) = delete;
  TChannelTask& operator=(const TChannelTask&) = delete;

  // The request frame (a copy is kept).
  void SetSendBuff(const uint8_t* AData, uint32_t ASize);
  void GetSendBuff(uint8_t* ADest) const;
  uint32_t SendSize() const { return static_cast<uint32_t>(FSendBuff.size()); }
  const std::vector<uint8_t>& SendBuff() const { return FSendBuff; }

  // The reply (a copy is kept; none when ASize is 0).
  void SetRecBuff(const uint8_t* AData, uint32_t ASize);
  void GetRecBuff(uint8_t* ADest) const;
  std::vector<uint8_t> GetRecBuff() const { return FRecBuff; }
  uint32_t RecSize() const { return static_cast<uint32_t>(FRecBuff.size()); }
  // Only a count: drops the reply when 0 (the device clears it before queuing).
  void SetRecSize(uint32_t ASize);

  uint32_t MaxRecSize() const { return FMaxRecSize; }
  void SetMaxRecSize(uint32_t AValue) { FMaxRecSize = AValue; }

  bool Active() const { return FActive.load(std::memory_order_acquire); }
  void SetActive(bool AValue);
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }
  void SetFinished(bool AValue);

  // Drops the task unsent: no reply, SendTime 1, then finished (which clears Active).
  void Withdraw();

  void* Data() const { return FData; }
  void SetData(void* AValue) { FData = AValue; }
  bool Writeable() const { return FWriteable; }
  void SetWriteable(bool AValue) { FWriteable = AValue; }
  const void* ConnectionSettings() const { return FConnectionSettings; }
  void SetConnectionSettings(const void* AValue) { FConnectionSettings = AValue; }

  // Bytes of the request the traffic log shows as "**" (a password, say). They travel with
  // the request, so a copy of the task (the Modbus pool's) keeps them.
  struct TSecretBytes {
    uint32_t Offset = 0;
    uint32_t Count = 0;
  };
  const std::vector<TSecretBytes>& SecretBytes() const { return FSecretBytes; }
  void SetSecretBytes(std::vector<TSecretBytes> AValue) { FSecretBytes = std::move(AValue); }

  // Written by the worker while the device may look at the task, hence atomic.
  int64_t SendTime() const { return FSendTime.load(std::memory_order_acquire); }
  void SetSendTime(int64_t AValue) { FSendTime.store(AValue, std::memory_order_release); }

 private:
  std::vector<uint8_t> FSendBuff;
  std::vector<uint8_t> FRecBuff;
  uint32_t FMaxRecSize = DEFAULT_MAX_REC_SIZE;
  std::atomic<bool> FActive{false};
  std::atomic<bool> FFinished{false};
  void* FData = nullptr;
  bool FWriteable = false;
  const void* FConnectionSettings = nullptr;
  std::atomic<int64_t> FSendTime{0};
  std::vector<TSecretBytes> FSecretBytes;
};

// A channel's read or write queue. It refers to tasks and never owns them. Contents
// change only under the queue's lock, which is held to pick or remove a task, never
// across I/O.
class TTasksQueue {
 public:
  using TGuard = std::unique_lock<std::mutex>;

  TTasksQueue() = default;
  TTasksQueue(const TTasksQueue&) = delete;
  TTasksQueue& operator=(const TTasksQueue&) = delete;

  [[nodiscard]] TGuard Lock() { return TGuard(FLock); }
  // A guard that holds the lock when it was free at once, else one that holds nothing.
  [[nodiscard]] TGuard TryLock() { return TGuard(FLock, std::try_to_lock); }

  // These take the lock themselves.
  int Add(TChannelTask* ATask);
  void Remove(TChannelTask* ATask);
  // Every queued task is withdrawn (not active, finished, SendTime 1, no reply) and
  // the queue emptied. With ALock false the caller holds the lock.
  void Clear(bool ALock = true);

  // The worker's end of an exchange: under the lock, stores the reply, removes the
  // task and marks it finished, in that order. False (and the reply dropped) when the
  // task is no longer queued because `Clear` withdrew it meanwhile.
  bool Complete(TChannelTask* ATask, const uint8_t* AReply, uint32_t ASize);
  // Records the send time under the lock, unless `Clear` withdrew the task meanwhile.
  bool MarkSent(TChannelTask* ATask, int64_t ATime);

  // The caller holds the lock for these.
  // The head task to send, left in the queue. Tasks the device abandoned (not active)
  // or that are already finished are withdrawn and removed on the way. nullptr when
  // nothing is left to send.
  TChannelTask* PickHead();
  void Delete(int AIndex);
  TChannelTask* GetItem(int AIndex) const;
  int IndexOf(const TChannelTask* ATask) const;
  int Count() const { return static_cast<int>(FTasks.size()); }
  bool IsEmpty() const { return FTasks.empty(); }

 private:
  void ClearLocked();
  std::mutex FLock;
  std::vector<TChannelTask*> FTasks;
};

}  // namespace zorvu
