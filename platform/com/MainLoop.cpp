/*
 * Implements the apartment loop: a locked deque of tasks, a map of periodic timers keyed by owner
 * id, and an optional reactor that drives RunDue. Post queues a task and wakes the reactor. Send
 * posts a task and blocks on FSent until the task has started, or withdraws it once the timeout
 * passes. RunDue drains the tasks posted so far, runs the due ticks and re-arms a single reactor
 * timer at the earliest due time. Without a reactor, nothing runs until someone calls RunDue or
 * Pump.
 */
#include "platform/com/MainLoop.h"

#include <algorithm>
#include <chrono>
#include <atomic>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "foundation/Clock.h"
#include "foundation/Logs.h"
#include "platform/Reactor.h"

namespace zorvu {

TTimerOwner NewTimerOwner() {
  static std::atomic<uint64_t> next{1};
  // Ids start at 1, so the default Id 0 never names a real owner.
  return TTimerOwner{next.fetch_add(1)};
}

TMainLoop::TMainLoop() : FThread(std::this_thread::get_id()) {}

TMainLoop::~TMainLoop() { DetachReactor(); }

void TMainLoop::BindToCurrentThread() {
  std::lock_guard<std::mutex> lock(FLock);
  FThread = std::this_thread::get_id();
}

void TMainLoop::AttachReactor(TReactor& AReactor) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FReactor = &AReactor;
  }
  // Binding happens in the posted task, so the loop thread becomes the reactor's thread once the
  // reactor runs it; it also runs anything queued before the attach.
  AReactor.Post([this] {
    BindToCurrentThread();
    RunDue();
  });
}

void TMainLoop::DetachReactor() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FReactor && FReactorTimer) FReactor->CancelTimer(FReactorTimer);
  FReactor = nullptr;
  FReactorTimer = 0;
}

void TMainLoop::SetErrorHandler(TErrorHandler AHandler) {
  std::lock_guard<std::mutex> lock(FLock);
  FOnError = std::move(AHandler);
}

bool TMainLoop::InLoopThread() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FThread == std::this_thread::get_id();
}

void TMainLoop::Wake() {
  TReactor* reactor;
  {
    std::lock_guard<std::mutex> lock(FLock);
    reactor = FReactor;
  }
  // The reactor pointer is copied under the lock and used outside it.
  if (reactor) reactor->Post([this] { RunDue(); });
}

void TMainLoop::Post(TTask ATask) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FTasks.push_back(std::move(ATask));
  }
  Wake();
}

bool TMainLoop::Send(TTask ATask) {
  // Running inline on the loop thread avoids waiting for a task that only this same thread could
  // run.
  if (InLoopThread()) {
    Run(ATask);
    return true;
  }
  struct TSendState {
    bool Started = false;
    bool Done = false;
    bool Withdrawn = false;
  };
  // Shared with the task, so the flags outlive the caller when a withdrawn task is run later and
  // returns at once.
  auto state = std::make_shared<TSendState>();
  Post([this, state, task = std::move(ATask)] {
    {
      std::lock_guard<std::mutex> lock(FLock);
      // Withdrawn and Started are both changed under FLock, so the task either starts or is
      // skipped, never both.
      if (state->Withdrawn) return;
      state->Started = true;
      FSent.notify_all();
    }
    Run(task);
    std::lock_guard<std::mutex> lock(FLock);
    state->Done = true;
    FSent.notify_all();
  });
  std::unique_lock<std::mutex> lock(FLock);
  const uint32_t timeout = FSendTimeoutMs;
  if (FSent.wait_for(lock, std::chrono::milliseconds(timeout), [&] { return state->Started; })) {
    // Begun: the task works on the caller's data, so it is waited for to the end.
    FSent.wait(lock, [&] { return state->Done; });
    return true;
  }
  state->Withdrawn = true;
  lock.unlock();
  AddLog(fmt::format("Цикл COM не принял вызов за {} мс, вызов отменён", timeout));
  return false;
}

void TMainLoop::SetSendTimeout(uint32_t AMs) {
  std::lock_guard<std::mutex> lock(FLock);
  FSendTimeoutMs = AMs;
}

void TMainLoop::SetTimer(TTimerOwner AOwner, uint32_t APeriodMs, TTask ATick) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    // A period of 0 becomes 1 ms; the first tick is due one period from now.
    const uint32_t period = APeriodMs ? APeriodMs : 1;
    FTimers[AOwner.Id] = TTimer{period, Clock().TickMs() + period, std::make_shared<TTask>(std::move(ATick))};
  }
  ArmReactorTimer();
}

void TMainLoop::KillTimer(TTimerOwner AOwner) {
  std::lock_guard<std::mutex> lock(FLock);
  FTimers.erase(AOwner.Id);
}

bool TMainLoop::TimerRunning(TTimerOwner AOwner) const {
  std::lock_guard<std::mutex> lock(FLock);
  return FTimers.count(AOwner.Id) != 0;
}

size_t TMainLoop::Pending() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FTasks.size();
}

void TMainLoop::Run(const TTask& ATask) {
  try {
    ATask();
  } catch (const std::exception& e) {
    // The handler is copied under the lock and called outside it, so it may itself call
    // SetErrorHandler or Post.
    TErrorHandler handler;
    {
      std::lock_guard<std::mutex> lock(FLock);
      handler = FOnError;
    }
    if (handler) handler(e);
  }
}

int TMainLoop::RunDue() {
  int ran = 0;
  size_t count;
  {
    std::lock_guard<std::mutex> lock(FLock);
    count = FTasks.size();
  }
  // Only the tasks posted so far: a task that posts another does not starve the timers.
  for (size_t i = 0; i < count; ++i) {
    TTask task;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FTasks.empty()) break;
      task = std::move(FTasks.front());
      FTasks.pop_front();
    }
    Run(task);
    ++ran;
  }
  // Due ticks, earliest first; each is looked up again before it runs, so a tick killed by
  // an earlier one (or by a task) never runs.
  const uint64_t now = Clock().TickMs();
  std::vector<std::pair<uint64_t, uint64_t>> due;  // (due time, owner)
  {
    std::lock_guard<std::mutex> lock(FLock);
    for (const auto& [owner, timer] : FTimers)
      if (timer.Due <= now) due.emplace_back(timer.Due, owner);
  }
  std::sort(due.begin(), due.end());
  for (const auto& [when, owner] : due) {
    std::shared_ptr<TTask> tick;
    {
      std::lock_guard<std::mutex> lock(FLock);
      auto it = FTimers.find(owner);
      // A timer that was killed, or restarted by SetTimer with a new due time, is skipped.
      if (it == FTimers.end() || it->second.Due != when) continue;
      // The next tick is counted from now, not from the old due time: with period 100, due 1000
      // and now 1250, the next tick is due at 1350 and missed ticks are not made up.
      it->second.Due = now + it->second.Period;
      // The tick is kept through a shared_ptr, so killing or replacing the timer during the tick
      // does not destroy the function while it runs.
      tick = it->second.Tick;
    }
    Run(*tick);
    ++ran;
  }
  ArmReactorTimer();
  return ran;
}

void TMainLoop::ArmReactorTimer() {
  std::lock_guard<std::mutex> lock(FLock);
  if (!FReactor) return;
  if (FReactorTimer) FReactor->CancelTimer(FReactorTimer);
  FReactorTimer = 0;
  if (FTimers.empty()) return;
  uint64_t next = UINT64_MAX;
  for (const auto& [owner, timer] : FTimers) next = std::min(next, timer.Due);
  const uint64_t now = Clock().TickMs();
  // A due time already past arms the reactor timer with a delay of 0.
  FReactorTimer = FReactor->AddTimer(next > now ? static_cast<int64_t>(next - now) : 0, [this] { RunDue(); });
}

TMainLoop& ComMainLoop() {
  static TMainLoop loop;
  return loop;
}

}  // namespace zorvu
