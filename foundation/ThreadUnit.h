#pragma once
// Threads of the program: TThreadEx (every thread class derives from it, so the thread
// registry knows the thread while it exists), TAuxilThread (long-running workers woken by
// an event), TEvent, and the process-wide thread registry that exception reports list.
#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/AuxilClasses.h"

namespace zorvu {

constexpr uint32_t INFINITE = 0xFFFFFFFF;

enum class TWaitResult { wrSignaled, wrTimeout };

// An event that threads wait on: manual-reset (stays set until ResetEvent) or
// auto-reset (one waiter takes it). SetEvent may be called from any thread.
class TEvent {
 public:
  explicit TEvent(bool AManualReset = true, bool AInitialState = false)
      : FManualReset(AManualReset), FSignaled(AInitialState) {}
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // Waits until the event is set or TimeoutMs have passed (INFINITE: no limit).
  TWaitResult WaitFor(uint32_t TimeoutMs = INFINITE);
  bool IsSet() const;

 private:
  mutable std::mutex FMutex;
  std::condition_variable FCondition;
  const bool FManualReset;
  bool FSignaled;
};

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TThreadRegistry;

// The base of every thread the program creates. The thread is registered under its name
// from construction to destruction. C++ cannot run a derived thread body from the base
// constructor, so every thread is created suspended and its owner calls Start().
// An exception that escapes Execute is handed to the registry's exception handling
// (the exception report) on the failing thread, kept as FatalException, and ends the thread.
// A descendant must stop its thread (Terminate/WaitFor, or StopThread) before its own
// members go; the base destructor only stops and joins as a last resort.
class TThreadEx {
 public:
  // AName: the registry name (only channel workers give one); AELEnabled has no effect.
  explicit TThreadEx(std::string AName = {}, bool AELEnabled = false);
  TThreadEx(const TThreadEx&) = delete;
  TThreadEx& operator=(const TThreadEx&) = delete;
  virtual ~TThreadEx();

  void Start();
  // Asks the thread body to end (sets Terminated); does not wait.
  void Terminate() { FTerminated.store(true, std::memory_order_release); }
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
  // Waits until the thread has ended (a thread never started counts as ended).
  void WaitFor();
  bool Started() const { return FStarted.load(std::memory_order_acquire); }
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }

  const std::string& Name() const { return FName; }
  std::chrono::system_clock::time_point CreationTime() const { return FCreationTime; }
  // The kernel thread id; 0 until the thread runs.
  pid_t ThreadID() const { return FThreadID.load(std::memory_order_acquire); }
  std::exception_ptr FatalException() const;

  TThreadPriority Priority() const { return FPriority.load(); }
  // Applied when the thread starts (or at once when it runs). Raising above normal needs
  // privileges the server usually lacks; the request is then ignored.
  void SetPriority(TThreadPriority Value);

 protected:
  // The thread body. Empty here; a descendant's body calls it first.
  virtual void Execute() {}

 private:
  friend class TThreadRegistry;
  void Run();
  void ApplyPriority();

  const std::string FName;
  const std::chrono::system_clock::time_point FCreationTime;
  TThreadRegistry* FRegistry;
  std::thread FThread;
  std::mutex FJoinLock;
  pthread_t FHandle{};  // under the registry's lock
  bool FAlive = false;  // under the registry's lock: the body runs and signals reach it
  std::atomic<pid_t> FThreadID{0};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FFinished{false};
  std::atomic<TThreadPriority> FPriority{TThreadPriority::tpNormal};
  mutable std::mutex FExceptionLock;
  std::exception_ptr FFatalException;
};

// A long-running worker: created suspended with no name at lower priority; its body
// typically waits on FEvent, resets it, does its work and loops until Terminated.
// Owners hold it by std::shared_ptr when several parties keep it; whoever holds it must
// have called StopThread before the last reference goes.
class TAuxilThread : public TThreadEx {
 public:
  TAuxilThread();
  ~TAuxilThread() override;

  // Terminate, wake the body through FEvent, then wait until the thread has ended.
  virtual void StopThread();
  // Wakes the body (FEvent may be set from any thread).
  void Wake() { FEvent.SetEvent(); }

 protected:
  TEvent FEvent{true, false};
  TCriticalSection FCritSection;  // the descendant's data shared with callers
};

// One registered thread, as the registry saw it.
struct TThreadRecord {
  const TThreadEx* Thread = nullptr;
  std::string Name;
  pid_t ThreadID = 0;  // 0: not started
  std::chrono::system_clock::time_point CreationTime;
  bool Alive = false;
  pthread_t Handle{};
};

// The process-wide list of TThreadEx threads (a runtime service) and its exception event.
class TThreadRegistry {
 public:
  using TSyncExceptionEvent = std::function<void(TThreadEx& Sender, std::exception_ptr E)>;

  void RegisterThread(TThreadEx& Thread);
  void UnregisterThread(TThreadEx& Thread);
  int Count() const;
  std::vector<TThreadRecord> Threads() const;
  // Calls Visit for each thread with the registry locked: no listed thread is joined or
  // freed meanwhile (stack capture sends signals to them).
  void ForEachThread(const std::function<void(const TThreadRecord&)>& Visit) const;

  void SetOnSyncException(TSyncExceptionEvent Handler);
  // The exception handling of a failing thread: runs the handler on that thread, one
  // failing thread at a time. Never raises.
  void DoSyncException(TThreadEx& Thread, std::exception_ptr E);

 private:
  friend class TThreadEx;
  void ThreadStarted(TThreadEx& Thread);
  void ThreadEnded(TThreadEx& Thread);
  static TThreadRecord Record(const TThreadEx& Thread);

  mutable std::mutex FLock;
  std::vector<TThreadEx*> FThreads;
  TSyncExceptionEvent FOnSyncException;
  std::mutex FExceptionLock;
};

// The current runtime's thread registry.
TThreadRegistry& ThreadRegistry();

// Sets the kernel name of the calling thread (visible in ps/top/gdb), cut to the
// kernel's 15 bytes on a UTF-8 character boundary.
void SetCurrentThreadName(const std::string& Name);

}  // namespace zorvu
