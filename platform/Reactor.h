#pragma once
// TReactor: one epoll loop for non-blocking sockets. Handlers of file descriptors,
// posted functions and timers all run on the loop thread, one at a time, so the code
// they call needs no locks of its own against each other. The loop runs on a thread of
// its own (Start) or on the caller's (Run, for a worker thread that owns the loop).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "foundation/ThreadUnit.h"

namespace zorvu {

// Events of a file descriptor. Error and hang-up are reported whether asked or not.
enum TReactorEvents : uint32_t {
  reReadable = 1,
  reWritable = 2,
  reError = 4,
  reHangup = 8,
};

class TReactor {
 public:
  using THandler = std::function<void(uint32_t events)>;
  using TTask = std::function<void()>;
  using TTimerId = uint64_t;

  // Creates the epoll instance and the wake-up eventfd; throws std::system_error when
  // the system refuses them.
  TReactor();
  ~TReactor();  // Stop
  TReactor(const TReactor&) = delete;
  TReactor& operator=(const TReactor&) = delete;

  // Runs the loop on a thread of its own.
  void Start();
  // Runs the loop on the calling thread until Stop. An exception from a handler ends
  // the loop and leaves Run.
  void Run();
  // Ends the loop after the handler that runs now; posted functions and timers not yet
  // run are dropped. Waits until the loop has ended (joins its own thread after Start);
  // called on the loop thread it only asks. A Stop before Run makes Run return at once;
  // Start clears it, so the reactor can be started again.
  void Stop();
  bool InLoopThread() const;
  // Stop was asked: a long handler may end early.
  bool Stopping() const { return FStopping.load(); }

  // Watches a non-blocking descriptor for the interest (reReadable | reWritable);
  // level-triggered. Returns 0 or the errno of epoll_ctl. The handler gets the events.
  int Add(int fd, uint32_t interest, THandler handler);
  int Modify(int fd, uint32_t interest);
  // Stops watching fd. After Remove returns, the fd's handler does not run again: called
  // from another thread while the loop runs, it waits until the loop has let go of it.
  void Remove(int fd);
  bool Watched(int fd) const;

  // Runs task on the loop thread (in order of posting).
  void Post(TTask task);
  // Runs task on the loop thread once MonotonicMs() reaches the deadline.
  TTimerId AddTimerAt(int64_t deadlineMs, TTask task);
  TTimerId AddTimer(int64_t delayMs, TTask task);
  // Drops a timer that has not run yet; nothing when it ran or is unknown.
  void CancelTimer(TTimerId id);

 private:
  struct TRegistration {
    int Fd;
    uint64_t Id;
    THandler Handler;
  };

  void Wake();
  void Loop();
  void RunTasks();
  void RunTimers();
  int NextTimeout();

  int FEpoll = -1;
  int FWake = -1;
  std::atomic<bool> FStopping{false};
  std::atomic<bool> FRunning{false};
  std::atomic<std::thread::id> FLoopThread{};
  std::unique_ptr<TThreadEx> FThread;
  std::mutex FStartLock;  // Start, Stop and Run against each other

  mutable std::mutex FLock;  // everything below
  uint64_t FNextId = 1;
  std::unordered_map<int, std::shared_ptr<TRegistration>> FByFd;
  std::unordered_map<uint64_t, std::shared_ptr<TRegistration>> FById;
  uint64_t FDispatching = 0;  // id of the registration whose handler runs now
  std::condition_variable FDispatchDone;
  std::deque<TTask> FTasks;
  std::map<std::pair<int64_t, TTimerId>, TTask> FTimers;
  std::unordered_map<TTimerId, int64_t> FTimerDeadlines;
};

}  // namespace zorvu
