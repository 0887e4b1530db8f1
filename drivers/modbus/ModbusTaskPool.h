#pragma once
// The Modbus task pool: lets several Modbus devices share one channel. A device hands its
// task to the pool; the pool queues its own copy on the channel and, once per pass of
// the device-processing thread, brings finished exchanges back to the devices' tasks.
// Modbus TCP replies are routed by transaction identifier, so a late reply that the
// channel stored in another device's exchange still reaches the task waiting for it,
// and never a task that waits for another identifier. Whole frames read together in one
// exchange (a late reply glued to the awaited one) are routed each by its own identifier.
//
// The pool refers to devices' tasks and owns only its copies. A copy is freed only once
// the channel has finished with it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "model/ChannelTaskUnit.h"
#include "model/DeviceChannel.h"

namespace zorvu {

// A Modbus exchange of a device.
class TModbusTask : public TChannelTask {
 public:
  // The request's transaction identifier (bytes 0 and 1 of the frame, low byte first).
  uint16_t TCPID() const { return FTCPID; }
  void SetTCPID(uint16_t value) { FTCPID = value; }
  // Modbus TCP framed (false: RTU framing).
  bool TCP() const { return FTCP; }
  void SetTCP(bool value) { FTCP = value; }

 private:
  uint16_t FTCPID = 0;
  bool FTCP = false;
};

class TModbusPoolItem {
 public:
  TModbusPoolItem();
  ~TModbusPoolItem();
  TModbusPoolItem(const TModbusPoolItem&) = delete;
  TModbusPoolItem& operator=(const TModbusPoolItem&) = delete;

  TModbusTask* Task() const { return FTask; }
  // The copy takes the task's request, data, direction, reply room and connection
  // settings, no reply, active, not sent.
  void SetTask(TModbusTask* value);
  IDeviceChannel* Channel() const { return FChannel; }
  void SetChannel(IDeviceChannel* value) {
    FChannel = value;
    if (value) FQueuedOn = value;
  }
  // The channel whose queue took the copy; kept after the item is detached, so the copy can
  // still be taken out of that queue.
  IDeviceChannel* QueuedOn() const { return FQueuedOn; }
  TChannelTask& TempTask() { return *FTempTask; }
  bool Canceled() const { return FTask == nullptr; }

 private:
  TModbusTask* FTask = nullptr;
  IDeviceChannel* FChannel = nullptr;
  IDeviceChannel* FQueuedOn = nullptr;
  std::unique_ptr<TChannelTask> FTempTask;
};

class TModbusTasksPool {
 public:
  using TGuard = std::unique_lock<std::recursive_mutex>;

  TModbusTasksPool() = default;
  ~TModbusTasksPool();
  TModbusTasksPool(const TModbusTasksPool&) = delete;
  TModbusTasksPool& operator=(const TModbusTasksPool&) = delete;

  [[nodiscard]] TGuard Lock() { return TGuard(FLock); }

  // Queues a copy of `task` on the channel's write queue (writeable tasks) or read queue.
  // Of the channel the pool uses only its queues, its state and its reply time-out.
  // The pool lock is taken before the queue's lock.
  void AddTask(TModbusTask* task, IDeviceChannel* channel);
  // One pass: brings finished exchanges back to their tasks and frees copies the
  // channels are done with.
  void ProcessTasks();
  // Detaches the first item of `task` (which ends without reply); its copy is freed by
  // a later pass once the channel is done with it.
  void RemoveTask(TModbusTask* task);

  int Count();

 private:
  void Detach(TModbusPoolItem& item);
  void Drop(size_t index);

  std::recursive_mutex FLock;
  std::vector<std::unique_ptr<TModbusPoolItem>> FItems;
};

// The process's pool (a runtime service): made at the start of polling, freed at its stop.
class TModbusPoolHolder {
 public:
  TModbusTasksPool* Pool() const { return FPool.get(); }
  TModbusTasksPool& Start();
  void Stop();

 private:
  std::unique_ptr<TModbusTasksPool> FPool;
};
// The current pool, or nullptr while polling is stopped.
TModbusTasksPool* ModbusTasksPool();

}  // namespace zorvu
