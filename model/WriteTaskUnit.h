#pragma once
// Write tasks: one client write request for one device, carried from the thread that
// serves the client (OPC DA, OPC UA, MQTT) to the device-processing thread, with one
// result per written item coming back. The serving thread builds the tasks with
// TWriteRequest under the global device-request lock, queues them on the devices and
// waits, with a time limit, until every task is ready; the device's write step writes
// the tags, sets each entry's result and marks the task ready.
//
// Tasks are shared: the device's queue keeps its reference until it has answered, so a
// client that stopped waiting never frees a task the device is still working on. A
// client that stops waiting cancels the task; the device then drops it unwritten.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/AuxilClasses.h"
#include "foundation/Clock.h"
#include "model/ClientWait.h"
#include "platform/HResult.h"

namespace zorvu {

class TTag;
class TTagsList;

// A device holds at most this many queued write tasks; further items are refused.
constexpr int MAX_DEVICE_WRITE_TASKS = 32;
constexpr HRESULT WRITE_E_TOO_MANY_TASKS = static_cast<HRESULT>(0xC0048000u);
constexpr const char* WRITE_LIMIT_MESSAGE =
    "Превышено максимальное количество запросов на присвоение в устройстве \"%s\"";

struct TWriteTaskResult {
  TTag* Tag = nullptr;
  HRESULT Error = E_FAIL;  // until the device sets it
  uint32_t OperationIndex = 0;
};

class TDeviceWriteTask {
 public:
  TDeviceWriteTask();
  virtual ~TDeviceWriteTask();
  TDeviceWriteTask(const TDeviceWriteTask&) = delete;
  TDeviceWriteTask& operator=(const TDeviceWriteTask&) = delete;

  // Appends an entry (E_FAIL) and the tag to Tags.
  void AddTag(TTag* ATag, uint32_t AOperationIndex);
  // With AFail every entry gets E_FAIL; without it nothing changes.
  virtual void Finish(bool AFail);
  void SetResultForAll(HRESULT AResult);

  int ResultsCount() const { return static_cast<int>(FList.size()); }
  // Raises std::out_of_range outside the list.
  TWriteTaskResult& GetWriteTask(int AIndex);
  const TWriteTaskResult& GetWriteTask(int AIndex) const;
  // The first entry for ATag; -1 when none.
  int IndexOfTag(const TTag* ATag) const;

  // The tags still to be written; the device moves them out.
  TTagsList& Tags() const { return *FTags; }

  // Set by the device last, after every result.
  bool Ready() const { return FReady.Get(); }
  void SetReady(bool AValue) { FReady.Set(AValue); }
  bool WaitReady(uint64_t ADeadlineTick) const { return FReady.WaitUntil(ADeadlineTick); }

  bool Canceled() const { return FCanceled.load(std::memory_order_acquire); }
  void Cancel() { FCanceled.store(true, std::memory_order_release); }

  // The task's own lock, for the devices that keep more state in their tasks.
  void Lock() { FSection.Enter(); }
  void Unlock() { FSection.Leave(); }

 private:
  std::vector<TWriteTaskResult> FList;
  std::unique_ptr<TTagsList> FTags;
  TReadyFlag FReady;
  std::atomic<bool> FCanceled{false};
  TCriticalSection FSection;
};

using TDeviceWriteTaskPtr = std::shared_ptr<TDeviceWriteTask>;

// What a write request needs of a device (the device base implements it).
class IWriteTaskDevice {
 public:
  virtual ~IWriteTaskDevice() = default;
  virtual std::string FullName() const = 0;
  // A new empty task of the device's kind.
  virtual TDeviceWriteTaskPtr CreateWriteTask() = 0;
  virtual void AddWriteTask(TDeviceWriteTaskPtr ATask) = 0;
  virtual int WriteTasksCount() const = 0;
  // The device's reply time-out in ms; the client's wait limit derives from it.
  virtual uint32_t TimeoutMs() const = 0;
};

// One client request: its items grouped into device write tasks, the wait and the
// results. Items are added in the request's order under the device-request lock; a new
// task begins when the device changes or the current task already holds the tag.
class TWriteRequest {
 public:
  // S_OK when the item joined a task; WRITE_E_TOO_MANY_TASKS (logged) when the device
  // already holds MAX_DEVICE_WRITE_TASKS tasks.
  HRESULT AddItem(IWriteTaskDevice& ADevice, TTag* ATag, uint32_t AOperationIndex);

  int TasksCount() const { return static_cast<int>(FTasks.size()); }
  const TDeviceWriteTaskPtr& Task(int AIndex) const { return FTasks.at(AIndex); }

  // Waits (without the device-request lock) until every task is ready or the limit
  // passes; tasks not ready then are cancelled. The limit: the program's setting, else
  // a few times the longest device time-out. True when all were ready.
  bool Wait();
  bool WaitUntil(uint64_t ADeadlineTick);
  uint64_t WaitLimitMs() const;
  // The limit counts from the request's arrival: a device may take and run its task
  // before the waiting thread looks at the clock again.
  uint64_t DeadlineTick() const { return FAskedTick + WaitLimitMs(); }

  // Writes each entry's result into the slot of its operation index (slots of tasks
  // that are not ready get E_FAIL). S_OK when every slot written is S_OK, else S_FALSE.
  HRESULT CollectResults(std::vector<HRESULT>& AResults) const;

 private:
  const uint64_t FAskedTick = GetTickCountMs();
  std::vector<TDeviceWriteTaskPtr> FTasks;
  IWriteTaskDevice* FLastDevice = nullptr;
  uint32_t FLongestTimeout = 0;
};

}  // namespace zorvu
