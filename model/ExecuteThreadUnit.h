#pragma once
// The device-processing thread: the one thread that runs every device's poll steps. At its
// start it starts the MQTT brokers and the OPC client connections and sorts the devices
// into queues; every pass it lets the Modbus task pool match finished exchanges, gives every
// queue its turn, publishes MQTT values and runs the brokers' loop, and sleeps 10 ms.
//
// An error of one device's step is that device's: it is logged through the device, reported
// and counted, the device's tags get the failure quality, and polling goes on for every
// device (the failing one too). Errors outside the devices (MQTT loop, task pool) end the
// thread.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ThreadUnit.h"
#include "model/Quality.h"

namespace zorvu {

class TDevice;
class TDevicesList;

// What the thread calls in parts that model/ does not link: the Modbus task pool's match
// step (drivers) and the configuration's MQTT publishing. Empty ones are skipped.
struct TProcessThreadHooks {
  std::function<void()> ProcessModbusTasks;
  std::function<void()> MQTTPublish;
};
TProcessThreadHooks& ProcessThreadHooks();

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
    // One turn of the queue.
    virtual void ProcessQueue();

   protected:
    std::vector<TDevice*> FDevices;  // not owned, in configuration order
    TProcessDevicesThread& FOwnerThread;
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

 protected:
  void Execute() override;

 private:
  void Pass(TQueues& AQueues);
  void MarkDeviceFailed(TDevice* ADevice);

  TEvent FWake{true, false};
  std::atomic<uint64_t> FPassCount{0};
  std::atomic<uint64_t> FDeviceErrors{0};
  // The last error text per device and step, so a persisting fault is logged and reported
  // once, not every 10 ms.
  std::map<std::pair<const TDevice*, std::string>, std::string> FLastErrors;
};

}  // namespace zorvu

namespace zorvu {

// Plugs the thread into the start and stop sequences (step asProcessThread): made and
// started at start, stopped and freed at stop. The thread of the current runtime, or null.
void RegisterProcessThreadStep();
TProcessDevicesThread* ProcessThread();

}  // namespace zorvu
