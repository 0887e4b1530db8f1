// TServiceThread: the command worker of a service-control device.
#include "drivers/equipment/service/ServiceThread.h"

#include <fmt/format.h>

#include "foundation/Clock.h"
#include "foundation/Logs.h"

namespace zorvu {

// The worker thread is started in the constructor body, so the manager, the lock, the unit name,
// the queue and the condition variable all exist before Run first uses them.
TServiceThread::TServiceThread(IServiceManager& AManager, std::mutex& ALock, std::string AUnit)
    : FManager(AManager), FDeviceLock(ALock), FUnit(std::move(AUnit)) {
  FThread = std::jthread([this](std::stop_token AStop) { Run(AStop); });
}

TServiceThread::~TServiceThread() {
  // The stop request ends the wait for a command in Run and the interruptible sleep in
  // WaitPending. Commands still in the queue are never run. The join then waits for the command in
  // progress to return from the service manager.
  FThread.request_stop();
  if (FThread.joinable()) FThread.join();
}

// FOutstanding counts the command as soon as it is queued. Idle therefore stays false from Post
// until TakeResults has handed its result back. The notify comes after the queue lock is released.
void TServiceThread::Post(const TServiceCommand& ACommand) {
  {
    std::lock_guard lock(FQueueLock);
    FQueue.push_back(ACommand);
    ++FOutstanding;
  }
  FWake.notify_one();
}

// The swap empties FResults under the queue lock, and FOutstanding drops by the number handed
// back. For example, two commands posted with one finished take FOutstanding from 2 to 1, so Idle
// stays false.
std::vector<TServiceResult> TServiceThread::TakeResults() {
  std::lock_guard lock(FQueueLock);
  std::vector<TServiceResult> results;
  results.swap(FResults);
  FOutstanding -= static_cast<int>(results.size());
  return results;
}

bool TServiceThread::Idle() const {
  std::lock_guard lock(FQueueLock);
  return FOutstanding == 0;
}

bool TServiceThread::TakeStateDirty() {
  std::lock_guard lock(FQueueLock);
  // Reading and clearing happen in one step under the lock, so several finished commands set the
  // flag once and the device asks for the state once.
  return std::exchange(FStateDirty, false);
}

void TServiceThread::Run(std::stop_token AStop) {
  while (!AStop.stop_requested()) {
    TServiceCommand command;
    {
      std::unique_lock lock(FQueueLock);
      // The wait returns false only when a stop is requested while the queue is empty; the worker
      // then leaves without a result.
      if (!FWake.wait(lock, AStop, [this] { return !FQueue.empty(); })) return;
      command = FQueue.front();
      FQueue.pop_front();
    }
    TServiceResult result;
    {
      // The device lock is held across the whole command, pending waits included. An exception
      // from the manager becomes a failed result carrying its text, so the writer still gets an
      // answer.
      std::lock_guard device(FDeviceLock);
      try {
        result = Execute(command, AStop);
      } catch (const std::exception& e) {
        result = {command, false, e.what()};
        ReportError(result.Error);
      }
    }
    // The result and the dirty flag are set under the same lock that TakeResults and
    // TakeStateDirty take.
    std::lock_guard lock(FQueueLock);
    FResults.push_back(std::move(result));
    FStateDirty = true;
  }
}

TServiceResult TServiceThread::Execute(const TServiceCommand& ACommand, std::stop_token AStop) {
  TServiceResult result{ACommand, false, {}};
  const uint64_t deadline = GetTickCountMs() + SERVICE_PENDING_LIMIT_MS;
  std::string& error = result.Error;
  // The steps run left to right and the first one that fails stops the chain with its text in
  // error. All three waits share one deadline, so the whole command gets SERVICE_PENDING_LIMIT_MS.
  // Restart (scStart|scStop = 3) stops and then starts; Run (1) skips the stop step.
  const bool done = WaitPending(AStop, deadline, error) && (!(ACommand.Cmd & scStop) || StopService(error)) &&
                    WaitPending(AStop, deadline, error) && (!(ACommand.Cmd & scStart) || StartService(error)) &&
                    WaitPending(AStop, deadline, error);
  result.Success = done;
  // A success clears any text, so ReportError below logs nothing for it.
  if (done) error.clear();
  ReportError(error);
  return result;
}

// The unit is asked for its state again every SERVICE_PENDING_POLL_MS until it is no longer
// pending. A failed query returns its own error at once.
bool TServiceThread::WaitPending(std::stop_token AStop, uint64_t ADeadline, std::string& AError) {
  while (true) {
    const TUnitState state = FManager.QueryUnit(FUnit);
    if (state.Stage != TUnitQueryStage::Ok) {
      AError = state.Error;
      return false;
    }
    if (!state.Pending()) return true;
    if (GetTickCountMs() >= ADeadline) {
      AError = fmt::format("служба {} не вышла из состояния \"{}\" за {} с", FUnit, state.ActiveState,
                           SERVICE_PENDING_LIMIT_MS / 1000);
      return false;
    }
    // A fresh mutex and condition variable with a predicate that is always false act as a 50 ms
    // sleep that a stop request cuts short.
    std::mutex idle;
    std::unique_lock lock(idle);
    std::condition_variable_any().wait_for(lock, AStop, std::chrono::milliseconds(SERVICE_PENDING_POLL_MS),
                                           [] { return false; });
    if (AStop.stop_requested()) {
      AError = "команда прервана остановом устройства";
      return false;
    }
  }
}

bool TServiceThread::StopService(std::string& AError) {
  const TUnitState state = FManager.QueryUnit(FUnit);
  if (state.Stage != TUnitQueryStage::Ok) {
    AError = state.Error;
    return false;
  }
  // A unit that is not running is left alone.
  if (!state.Running()) return true;
  AddLog(fmt::format("Останов службы {}", FUnit));
  return FManager.StopUnit(FUnit, AError);
}

bool TServiceThread::StartService(std::string& AError) {
  const TUnitState state = FManager.QueryUnit(FUnit);
  if (state.Stage != TUnitQueryStage::Ok) {
    AError = state.Error;
    return false;
  }
  // A unit that is already running is not started again, and this counts as success.
  if (state.Running()) return true;
  AddLog(fmt::format("Запуск службы {}", FUnit));
  return FManager.StartUnit(FUnit, AError);
}

void TServiceThread::ReportError(const std::string& AText) const {
  // Empty text is not logged.
  if (!AText.empty()) AddLog(fmt::format("{}: {}", FUnit, AText));
}

}  // namespace zorvu
