/*
 * Runs the device polling thread: each pass calls the registered steps' BeforeQueues hooks, runs
 * every device queue, calls the AfterQueues hooks, then waits up to 10 ms on the write wake-up
 * event. Devices needing exclusive access are grouped by the name of their main channel and take
 * turns on it. Devices without exclusive access share one queue, and pending writes to them are
 * served between devices. Step errors mark every tag of the device as failed. An application step
 * handler creates, replaces and stops the single thread held as a runtime service.
 */
#include "model/ExecuteThreadUnit.h"

#include <algorithm>

#include <fmt/format.h>

#include "foundation/Clock.h"
#include "foundation/ExceptionReport.h"
#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "model/AppStateUnit.h"
#include "model/DeviceChannel.h"
#include "model/DeviceRequestLock.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/TagsList.h"
#include "model/TagsUnit.h"

namespace zorvu {

namespace {

// Pause after each pass, ended early when a write wake-up is signalled.
constexpr uint32_t kPassSleepMs = 10;

}  // namespace

// A name already present has its step replaced in place, so run order stays the order of first
// registration.
void TProcessThreadSteps::Add(const std::string& AName, TProcessThreadStep AStep) {
  std::lock_guard<std::mutex> lock(FLock);
  for (auto& [name, step] : FSteps)
    if (name == AName) {
      step = std::move(AStep);
      return;
    }
  FSteps.emplace_back(AName, std::move(AStep));
}

// Copies are taken under the lock so the thread can run them without holding it.
std::vector<TProcessThreadStep> TProcessThreadSteps::Steps() const {
  std::lock_guard<std::mutex> lock(FLock);
  std::vector<TProcessThreadStep> steps;
  steps.reserve(FSteps.size());
  for (const auto& entry : FSteps) steps.push_back(entry.second);
  return steps;
}

TProcessThreadSteps& ProcessThreadSteps() { return Runtime().Service<TProcessThreadSteps>(); }

// Duplicates are kept, and ServeWrites skips repeats. The event is signalled after the lock is
// released.
void TWriteWakeUps::Add(TDevice* ADevice) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FDevices.push_back(ADevice);
    FAny.store(true, std::memory_order_release);
  }
  FEvent.SetEvent();
}

// The flag is cleared and the list is swapped out under one lock, so any Add after this sets the
// flag again.
std::vector<TDevice*> TWriteWakeUps::Take() {
  std::lock_guard<std::mutex> lock(FLock);
  FAny.store(false, std::memory_order_release);
  std::vector<TDevice*> devices;
  devices.swap(FDevices);
  return devices;
}

TWriteWakeUps& WriteWakeUps() { return Runtime().Service<TWriteWakeUps>(); }

void TProcessDevicesThread::TDevicesQueue::ProcessQueue() {
  const int64_t now = TickNow();
  // Every so often every device is stepped, resting or not: the channels hear from their
  // devices (execute times) well within their one-second activity check.
  const bool sweep = now - FLastSweep >= kSweepMs;
  if (sweep) FLastSweep = now;
  // Writes are served after each device, so a pending write waits for at most one device's steps,
  // not a whole pass.
  for (TDevice* device : FDevices) {
    if (FOwnerThread.Terminated()) return;
    FOwnerThread.RunDeviceStep(device, "ProcessSystemTags", [&] { device->ProcessSystemTags(); });
    if (sweep || !device->Resting(now)) {
      FOwnerThread.RunDeviceStep(device, "ProcessQueue", [&] { device->ProcessQueue(); });
      FOwnerThread.RunDeviceStep(device, "ProcessExecuteTime", [&] {
        device->ProcessExecuteTime();
        device->PlanRest();
      });
    }
    FOwnerThread.ServeWrites();
  }
}

// Only the device at FIndex exchanges on the shared channel. The turn moves on when nothing is
// left in flight, e.g. count 3, FIndex 2, inFlight false: ++FIndex gives 3 ≥ 3, so FIndex becomes
// 0.
void TProcessDevicesThread::TDeviceExclusiveQueue::ProcessQueue() {
  const int count = static_cast<int>(FDevices.size());
  for (int i = 0; i < count; ++i) {
    if (FOwnerThread.Terminated()) return;
    TDevice* device = FDevices[i];
    FOwnerThread.RunDeviceStep(device, "ProcessSystemTags", [&] { device->ProcessSystemTags(); });
    if (i == FIndex) {
      bool inFlight = false;
      // A step that raised has nothing in flight that it could finish: the line passes on.
      FOwnerThread.RunDeviceStep(device, "ProcessQueue", [&] { inFlight = device->ProcessQueue(); });
      if (!inFlight && ++FIndex >= count) FIndex = 0;
    }
    FOwnerThread.RunDeviceStep(device, "ProcessExecuteTime", [&] { device->ProcessExecuteTime(); });
    FOwnerThread.ServeWrites();
  }
}

TProcessDevicesThread::TProcessDevicesThread() : TThreadEx(), FWakeUps(WriteWakeUps()) {}

TProcessDevicesThread::~TProcessDevicesThread() { Stop(); }

// Both events are signalled so a wait in Pass returns at once instead of running out its timeout.
void TProcessDevicesThread::Stop() {
  Terminate();
  FWake.SetEvent();
  FWakeUps.Event().SetEvent();
  WaitFor();
}

// Devices whose start failed are left out. An empty key (no exclusive access, or no channel 0)
// selects the shared queue; every other key gets one exclusive queue per main channel name.
TProcessDevicesThread::TQueues TProcessDevicesThread::BuildQueues(const TDevicesList& ADevices,
                                                                  TProcessDevicesThread& AOwner) {
  TQueues queues;
  for (int i = 0; i < ADevices.Count(); ++i) {
    TDevice* device = ADevices.GetDevice(i);
    if (device->StartFailed()) continue;
    std::string key;
    if (device->ExclusiveAccess())
      if (IDeviceChannel* main = device->GetChannel(0)) key = main->Name();
    auto& queue = queues[key];
    if (!queue) {
      if (key.empty())
        queue = std::make_unique<TDevicesQueue>(AOwner);
      else
        queue = std::make_unique<TDeviceExclusiveQueue>(AOwner);
    }
    queue->Add(device);
  }
  return queues;
}

// A successful step erases the stored error, so the same message is reported again if it comes
// back later. A repeated identical error is only counted, and the device is still marked failed.
bool TProcessDevicesThread::RunDeviceStep(TDevice* ADevice, const char* AStepName,
                                          const std::function<void()>& AStep) {
  try {
    AStep();
    FLastErrors.erase({ADevice, AStepName});
    return true;
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    FDeviceErrors.fetch_add(1, std::memory_order_acq_rel);
    const std::string text = ExceptionMessage(error);
    std::string& last = FLastErrors[{ADevice, AStepName}];
    if (last != text) {
      last = text;
      ADevice->MessageString(fmt::format("{} Exception: {}", AStepName, text));
      TExceptionTracker::ProcessExceptionFromUnHandledThreads(error);
    }
    MarkDeviceFailed(ADevice);
    return false;
  }
}

bool TProcessDevicesThread::WriteStillQueued(TDevice* ADevice) {
  // The task list belongs to the writers' lock; when a writer holds it, look again later.
  TWriteLockGuard lock(true);
  return !lock.Owns() || ADevice->WriteTasksCount() > 0;
}

// Only devices of the shared queue are served out of turn; ServeWrites drops wake-ups for any
// other device. Retries are cleared because they may point at devices from an earlier set of
// queues.
void TProcessDevicesThread::SetWriteServedDevices(const TQueues& AQueues) {
  FSharedDevices.clear();
  FWriteRetries.clear();
  if (auto shared = AQueues.find(std::string()); shared != AQueues.end())
    FSharedDevices.insert(shared->second->Devices().begin(), shared->second->Devices().end());
}

void TProcessDevicesThread::ServeWrites() {
  const auto now = std::chrono::steady_clock::now();
  // Retries run at most once per millisecond, so a device whose write stays queued is not polled
  // in a tight loop.
  const bool retry = !FWriteRetries.empty() && now - FLastRetry >= std::chrono::milliseconds(1);
  if (!FWakeUps.Any() && !retry) return;
  std::vector<TDevice*> devices = FWakeUps.Take();
  if (retry) {
    devices.insert(devices.end(), FWriteRetries.begin(), FWriteRetries.end());
    FWriteRetries.clear();
    FLastRetry = now;
  }
  // Finished exchanges first: a write waits for the device's exchange in flight.
  for (const TProcessThreadStep& step : FSteps)
    if (step.BeforeQueues) step.BeforeQueues();
  std::set<TDevice*> served;
  for (TDevice* device : devices) {
    if (Terminated()) return;
    // Skips devices outside the shared queue and devices already served in this call.
    if (!FSharedDevices.count(device) || !served.insert(device).second) continue;
    RunDeviceStep(device, "ProcessQueue", [&] { device->ProcessQueue(); });
    // A device goes back on the retry list when its write tasks remain or the writers' lock was
    // busy, and is never listed twice.
    if (WriteStillQueued(device) &&
        std::find(FWriteRetries.begin(), FWriteRetries.end(), device) == FWriteRetries.end())
      FWriteRetries.push_back(device);
  }
}

// Every tag gets the device-failure quality and its fail value. Errors here are only logged,
// because this runs from RunDeviceStep's catch handler.
void TProcessDevicesThread::MarkDeviceFailed(TDevice* ADevice) {
  try {
    TTagsList& tags = ADevice->Tags();
    for (int i = 0; i < tags.Count(); ++i) {
      TTag* tag = tags.GetItem(i);
      tag->SetQuality(QualityDeviceFailure);
      tag->SetFailValue();
      tag->UpdateOnChange();
    }
  } catch (const std::exception& e) {
    AddLog(fmt::format("Ошибка в потоке управления устройствами: {}", e.what()));
  }
}

void TProcessDevicesThread::Pass(const std::vector<TProcessThreadStep>& ASteps, TQueues& AQueues) {
  for (const TProcessThreadStep& step : ASteps)
    if (step.BeforeQueues) step.BeforeQueues();
  for (auto& [key, queue] : AQueues) {
    if (Terminated()) break;
    queue->ProcessQueue();
  }
  for (const TProcessThreadStep& step : ASteps)
    if (step.AfterQueues) step.AfterQueues();
  // The pass counter is bumped after the AfterQueues hooks, so it counts finished passes.
  FPassCount.fetch_add(1, std::memory_order_acq_rel);
  // A write arriving during the pause ends it.
  if (FWakeUps.Event().WaitFor(kPassSleepMs) == TWaitResult::wrSignaled) ServeWrites();
}

// Steps start in registration order. finish clears the queues first, then stops the started steps
// in reverse order, on both normal exit and error.
void TProcessDevicesThread::Execute() {
  AddLog("Запуск потока опроса устройств");
  FSteps = ProcessThreadSteps().Steps();
  const std::vector<TProcessThreadStep>& steps = FSteps;
  TQueues queues;
  // The steps whose start was called, the failing one too: it may have begun something.
  size_t started = 0;
  auto finish = [&] {
    queues.clear();
    while (started > 0)
      if (const auto& stop = steps[--started].Stop) stop();
    AddLog("Останов потока опроса устройств");
  };
  try {
    for (const TProcessThreadStep& step : steps) {
      // Counted before Start is called, so a Start that throws still gets its Stop.
      ++started;
      if (step.Start) step.Start();
    }
    IDeviceConfiguration* config = DeviceConfiguration();
    if (config && config->Devices()) queues = BuildQueues(*config->Devices(), *this);
    SetWriteServedDevices(queues);
    // Drops wake-ups gathered before the queues and the served set existed.
    FWakeUps.Take();
    while (!Terminated()) Pass(steps, queues);
  } catch (const std::exception& e) {
    AddLog(fmt::format("Ошибка в потоке управления устройствами: {}", e.what()));
    finish();
    throw;  // the thread base writes the report with the thread list
  } catch (...) {
    AddLog(fmt::format("Ошибка в потоке управления устройствами: {}", ExceptionMessage(std::current_exception())));
    finish();
    throw;
  }
  finish();
}

}  // namespace zorvu

namespace zorvu {

namespace {

// Stops a still-running thread when the runtime destroys the service.
struct TProcessThreadHolder {
  ~TProcessThreadHolder() {
    if (Thread) Thread->Stop();
  }
  std::unique_ptr<TProcessDevicesThread> Thread;
};

}  // namespace

TProcessDevicesThread* ProcessThread() { return Runtime().Service<TProcessThreadHolder>().Thread.get(); }

void RegisterProcessThreadStep() {
  TAppStepHandler handler;
  // A running thread is stopped before its replacement is created, so at most one polling thread
  // runs.
  handler.Start = [](bool) {
    auto& holder = Runtime().Service<TProcessThreadHolder>();
    if (holder.Thread) holder.Thread->Stop();
    holder.Thread = std::make_unique<TProcessDevicesThread>();
    holder.Thread->Start();
  };
  // Safe to call twice: with no thread held it returns at once.
  handler.Stop = [] {
    auto& holder = Runtime().Service<TProcessThreadHolder>();
    if (!holder.Thread) return;
    holder.Thread->Stop();
    holder.Thread.reset();
  };
  AppState().SetStepHandler(asProcessThread, std::move(handler));
}

}  // namespace zorvu
