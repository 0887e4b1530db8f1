#pragma once
// The device-processing thread: the one thread that runs every device's poll steps. At its
// start it starts the registered thread steps (the MQTT brokers, the OPC client
// connections) and sorts the devices into queues; every pass it runs the steps that come
// before the queues (the Modbus task pool's match), gives every queue its turn, runs the
// steps that come after them (MQTT publishing and the brokers' loop), and sleeps 10 ms.
//
// An error of one device's step is that device's: it is logged through the device, reported
// and counted, the device's tags get the failure quality, and polling goes on for every
// device (the failing one too). Errors outside the devices (the thread steps) end the
// thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ThreadUnit.h"
#include "model/Quality.h"

namespace zorvu {

class TDevice;
class TDevicesList;

// A part that runs with the thread, in a layer that model/ does not link (drivers,
// servers, clients). Empty functions are skipped.
struct TProcessThreadStep {
  std::function<void()> Start;         // at the thread's start, in registration order
  std::function<void()> BeforeQueues;  // every pass, before the device queues and before a write served out of turn
  std::function<void()> AfterQueues;   // every pass, after the device queues
  std::function<void()> Stop;          // at the thread's end, in reverse order
};

// Runtime service: the thread steps in registration order. A thread takes the list when it
// starts.
class TProcessThreadSteps {
 public:
  // Appends the step under AName; one already registered under AName is replaced in its
  // place.
  void Add(const std::string& AName, TProcessThreadStep AStep);
  std::vector<TProcessThreadStep> Steps() const;

 private:
  mutable std::mutex FLock;
  std::vector<std::pair<std::string, TProcessThreadStep>> FSteps;
};
TProcessThreadSteps& ProcessThreadSteps();

// Devices that were just given a write task, from any thread. The device-processing thread
// steps them at the next device boundary of its pass (and wakes from its pause for them),
// so a client's write does not wait for the pass to come round. A runtime service: it
// outlives the thread, so a writer never meets a freed one.
class TWriteWakeUps {
 public:
  void Add(TDevice* ADevice);
  std::vector<TDevice*> Take();
  bool Any() const { return FAny.load(std::memory_order_acquire); }
  TEvent& Event() { return FEvent; }

 private:
  std::mutex FLock;
  std::vector<TDevice*> FDevices;
  std::atomic<bool> FAny{false};
  TEvent FEvent{false, false};
};
TWriteWakeUps& WriteWakeUps();

class TProcessDevicesThread : public TThreadEx {
 public:
  // One queue of devices. The shared queue steps every device in every pass.
  class TDevicesQueue {
   public:
    explicit TDevicesQueue(TProcessDevicesThread& AOwnerThread) : FOwnerThread(AOwnerThread) {}
    virtual ~TDevicesQueue() = default;
    TDevicesQueue(const TDevicesQueue&) = delete;
    TDevicesQueue& operator=(const TDevicesQueue&) = delete;

    void Add(TDevice* ADevice) { FDevices.push_back(ADevice); }
    const std::vector<TDevice*>& Devices() const { return FDevices; }
    // One turn of the queue. A device resting between its due times (TDevice::Resting) is
    // left out of the turn, but for its system tags; every kSweepMs every device is stepped.
    virtual void ProcessQueue();
    static constexpr int64_t kSweepMs = 250;

   protected:
    std::vector<TDevice*> FDevices;  // not owned, in configuration order
    TProcessDevicesThread& FOwnerThread;
    int64_t FLastSweep = 0;
  };

  // The devices of one main channel that need their line alone: every device processes its
  // system tags and reports its time every pass, but only the current one takes poll steps,
  // until a step ends with nothing in flight.
  class TDeviceExclusiveQueue : public TDevicesQueue {
   public:
    using TDevicesQueue::TDevicesQueue;
    void ProcessQueue() override;
    int Index() const { return FIndex; }

   private:
    int FIndex = 0;
  };

  using TQueues = std::map<std::string, std::unique_ptr<TDevicesQueue>>;

  TProcessDevicesThread();
  ~TProcessDevicesThread() override;

  // Asks the thread to end and waits until it has.
  void Stop();

  // The queues for a device list: key "" for the shared queue, the main channel's name for
  // an exclusive one.
  static TQueues BuildQueues(const TDevicesList& ADevices, TProcessDevicesThread& AOwner);

  // Passes run so far, and errors of device steps caught so far.
  uint64_t PassCount() const { return FPassCount.load(std::memory_order_acquire); }
  uint64_t DeviceErrorCount() const { return FDeviceErrors.load(std::memory_order_acquire); }

  // Runs one step of a device, catching its error (the device's message, a report, the
  // count, failure quality on its tags). False when the step raised.
  bool RunDeviceStep(TDevice* ADevice, const char* AStepName, const std::function<void()>& AStep);

  // Steps the devices given a write since the last call (those of the shared queue; a
  // device of an exclusive line keeps its turn). A device whose write is still waiting
  // behind an exchange in flight is stepped again at a later boundary, at most every ms.
  void ServeWrites();
  // The devices ServeWrites may step: those of the shared queue of AQueues.
  void SetWriteServedDevices(const TQueues& AQueues);

 protected:
  void Execute() override;

 private:
  void Pass(const std::vector<TProcessThreadStep>& ASteps, TQueues& AQueues);
  void MarkDeviceFailed(TDevice* ADevice);
  bool WriteStillQueued(TDevice* ADevice);

  TEvent FWake{true, false};
  std::atomic<uint64_t> FPassCount{0};
  std::atomic<uint64_t> FDeviceErrors{0};
  // The last error text per device and step, so a persisting fault is logged and reported
  // once, not every 10 ms.
  std::map<std::pair<const TDevice*, std::string>, std::string> FLastErrors;
  // The shared queue's devices (the ones ServeWrites may step), and those whose write
  // is not out yet.
  std::vector<TProcessThreadStep> FSteps;  // taken at the start
  std::set<TDevice*> FSharedDevices;
  std::vector<TDevice*> FWriteRetries;
  std::chrono::steady_clock::time_point FLastRetry{};
  TWriteWakeUps& FWakeUps;  // the runtime's, looked up once
};

}  // namespace zorvu

namespace zorvu {

// Plugs the thread into the start and stop sequences (step asProcessThread): made and
// started at start, stopped and freed at stop. The thread of the current runtime, or null.
void RegisterProcessThreadStep();
TProcessDevicesThread* ProcessThread();

}  // namespace zorvu
