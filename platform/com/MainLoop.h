#pragma once
// The single apartment's loop: posted tasks, synchronous sends, periodic timers and a pump
// for callers that wait on the loop thread. The OPC DA server objects live on it, so
// their methods, ticks and notifications never run at the same time. Timers follow the
// runtime's clock (Clock().TickMs()), so tests drive them with a manual clock and
// RunDue, without sleeping. In the program the loop runs on a reactor's thread.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace zorvu {

class TReactor;

// The typed identity of a timer's owner (a group, a keep-alive): one timer per owner.
struct TTimerOwner {
  uint64_t Id = 0;
  bool operator==(const TTimerOwner&) const = default;
};
TTimerOwner NewTimerOwner();

class IMainLoop {
 public:
  using TTask = std::function<void()>;
  virtual ~IMainLoop() = default;
  // Runs the task on the loop later; it is destroyed after it ran.
  virtual void Post(TTask ATask) = 0;
  // Runs the task on the loop and returns when it ran (inline when already on the loop).
  // A loop that does not take the task up within its bound gets it withdrawn: the task
  // never runs and the result is false (logged). A task once begun is waited for.
  virtual bool Send(TTask ATask) = 0;
  // For what must happen even when the loop is late (a last release, a client's leaving):
  // sent, and when the loop does not take it up within the bound, posted to run once it
  // does. The task holds what it works on, since the caller may be gone by then.
  void SendOrPost(const TTask& ATask) {
    if (!Send(ATask)) Post(ATask);
  }
  // (Re)starts the owner's periodic timer.
  virtual void SetTimer(TTimerOwner AOwner, uint32_t APeriodMs, TTask ATick) = 0;
  // Stops it; a tick of it that is due but not yet run never runs.
  virtual void KillTimer(TTimerOwner AOwner) = 0;
  virtual bool TimerRunning(TTimerOwner AOwner) const = 0;
  virtual bool InLoopThread() const = 0;
  // Runs what is due now; for a caller on the loop thread that waits for something else.
  virtual void Pump() = 0;
};

class TMainLoop : public IMainLoop {
 public:
  static constexpr uint32_t DEFAULT_SEND_TIMEOUT_MS = 30000;
  using TErrorHandler = std::function<void(const std::exception&)>;

  TMainLoop();
  ~TMainLoop() override;

  // The calling thread becomes the loop's thread (tests run the loop with RunDue).
  void BindToCurrentThread();
  // The loop runs on the reactor's thread from now on.
  void AttachReactor(TReactor& AReactor);
  void DetachReactor();
  // Where exceptions of tasks and ticks go; without a handler they are dropped.
  void SetErrorHandler(TErrorHandler AHandler);

  void Post(TTask ATask) override;
  bool Send(TTask ATask) override;
  // How long Send waits for the loop to take a task up.
  void SetSendTimeout(uint32_t AMs);
  void SetTimer(TTimerOwner AOwner, uint32_t APeriodMs, TTask ATick) override;
  void KillTimer(TTimerOwner AOwner) override;
  bool TimerRunning(TTimerOwner AOwner) const override;
  bool InLoopThread() const override;
  void Pump() override { RunDue(); }

  // Runs the tasks posted so far and the ticks due now (each timer at most once); the
  // number of tasks and ticks run.
  int RunDue();
  // Tasks waiting to run.
  size_t Pending() const;

 private:
  struct TTimer {
    uint32_t Period;
    uint64_t Due;
    std::shared_ptr<TTask> Tick;
  };
  void Run(const TTask& ATask);
  void Wake();
  void ArmReactorTimer();

  mutable std::mutex FLock;
  std::condition_variable FSent;
  std::deque<TTask> FTasks;
  std::map<uint64_t, TTimer> FTimers;
  std::thread::id FThread;
  TReactor* FReactor = nullptr;
  uint64_t FReactorTimer = 0;
  TErrorHandler FOnError;
  uint32_t FSendTimeoutMs = DEFAULT_SEND_TIMEOUT_MS;
};

// The process's apartment loop (made on first use).
TMainLoop& ComMainLoop();

}  // namespace zorvu
