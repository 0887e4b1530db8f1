/*
 * Runs one epoll loop that calls the handlers of registered descriptors, then posted tasks, then
 * due timers, all on the loop thread. An eventfd registered under data 0 wakes epoll_wait when
 * another thread posts a task, adds an earlier timer or stops the loop. Registrations and timers
 * draw ids from one counter starting at 1. FLock guards the maps, the task deque and the timers,
 * and FDispatching names the registration whose handler runs now, so Remove from another thread
 * can wait on FDispatchDone until that handler returns.
 */
#include "platform/Reactor.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <system_error>

#include "platform/MonotonicClock.h"

namespace zorvu {

namespace {

constexpr uint64_t WakeTag = 0;  // epoll data of the eventfd; registrations count from 1

// EPOLLRDHUP comes with readable interest so a peer closing its side is reported; FromEpoll turns
// it back into reReadable, where a read of 0 shows the close.
uint32_t ToEpoll(uint32_t interest) {
  uint32_t e = 0;
  if (interest & reReadable) e |= EPOLLIN | EPOLLRDHUP;
  if (interest & reWritable) e |= EPOLLOUT;
  return e;
}

// EPOLLERR and EPOLLHUP arrive whether asked or not, so they map to reError and reHangup
// regardless of the interest given.
uint32_t FromEpoll(uint32_t e) {
  uint32_t r = 0;
  if (e & (EPOLLIN | EPOLLPRI | EPOLLRDHUP)) r |= reReadable;
  if (e & EPOLLOUT) r |= reWritable;
  if (e & EPOLLERR) r |= reError;
  if (e & EPOLLHUP) r |= reHangup;
  return r;
}

class TReactorThread : public TThreadEx {
 public:
  explicit TReactorThread(TReactor& reactor) : FReactor(reactor) {}

 protected:
  void Execute() override { FReactor.Run(); }

 private:
  TReactor& FReactor;
};

}  // namespace

TReactor::TReactor() {
  // Each failure closes what was opened before it, because a throwing constructor never reaches
  // the destructor.
  FEpoll = epoll_create1(EPOLL_CLOEXEC);
  if (FEpoll < 0) throw std::system_error(errno, std::system_category(), "epoll_create1");
  FWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (FWake < 0) {
    int error = errno;
    close(FEpoll);
    throw std::system_error(error, std::system_category(), "eventfd");
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = WakeTag;
  if (epoll_ctl(FEpoll, EPOLL_CTL_ADD, FWake, &ev) != 0) {
    int error = errno;
    close(FWake);
    close(FEpoll);
    throw std::system_error(error, std::system_category(), "epoll_ctl");
  }
}

TReactor::~TReactor() {
  Stop();
  close(FWake);
  close(FEpoll);
}

bool TReactor::InLoopThread() const { return FLoopThread.load() == std::this_thread::get_id(); }

void TReactor::Wake() {
  // The write result is ignored: even when it fails the counter stays nonzero, so the loop still
  // wakes.
  uint64_t one = 1;
  (void)!write(FWake, &one, sizeof one);
}

void TReactor::Start() {
  std::lock_guard<std::mutex> lock(FStartLock);
  if (FThread) return;
  // Cleared here so a reactor stopped earlier can be started again.
  FStopping = false;
  FThread = std::make_unique<TReactorThread>(*this);
  FThread->Start();
}

void TReactor::Stop() {
  FStopping = true;
  Wake();
  // The loop thread cannot wait for itself; its loop ends when it next checks FStopping.
  if (InLoopThread()) return;
  std::unique_ptr<TThreadEx> thread;
  {
    std::lock_guard<std::mutex> lock(FStartLock);
    thread = std::move(FThread);
  }
  if (thread) thread->WaitFor();
  // A Run on a thread of its owner ends after its current handler; wait for it.
  std::unique_lock<std::mutex> lock(FLock);
  // Also covers a Run called directly on an owner's thread, which has no FThread to wait for.
  FDispatchDone.wait(lock, [this] { return !FRunning.load(); });
  FTasks.clear();
  FTimers.clear();
  FTimerDeadlines.clear();
}

void TReactor::Run() {
  bool expected = false;
  // A second Run while one is going throws instead of sharing the epoll set.
  if (!FRunning.compare_exchange_strong(expected, true)) throw std::logic_error("TReactor::Run: the loop runs already");
  FLoopThread = std::this_thread::get_id();
  // The destructor runs even when Loop throws, so FRunning clears and waiters in Stop and Remove
  // are released.
  struct TDone {
    TReactor& R;
    ~TDone() {
      R.FLoopThread = std::thread::id();
      std::lock_guard<std::mutex> lock(R.FLock);
      R.FRunning = false;
      R.FDispatching = 0;
      R.FDispatchDone.notify_all();
    }
  } done{*this};
  Loop();
}

int TReactor::NextTimeout() {
  std::lock_guard<std::mutex> lock(FLock);
  if (!FTasks.empty()) return 0;
  if (FTimers.empty()) return -1;
  int64_t left = FTimers.begin()->first.first - MonotonicMs();
  if (left <= 0) return 0;
  // Capped at 2^30 ms to fit an int; a deadline 500 ms ahead gives 500, a passed one gives 0.
  return static_cast<int>(std::min<int64_t>(left, 1 << 30));
}

void TReactor::Loop() {
  constexpr int MaxEvents = 64;
  epoll_event events[MaxEvents];
  while (!FStopping.load()) {
    int n = epoll_wait(FEpoll, events, MaxEvents, NextTimeout());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::system_category(), "epoll_wait");
    }
    for (int i = 0; i < n && !FStopping.load(); ++i) {
      if (events[i].data.u64 == WakeTag) {
        // Reading resets the eventfd counter, otherwise level-triggered epoll would keep reporting
        // it.
        uint64_t value;
        (void)!read(FWake, &value, sizeof value);
        continue;
      }
      std::shared_ptr<TRegistration> reg;
      {
        std::lock_guard<std::mutex> lock(FLock);
        auto it = FById.find(events[i].data.u64);
        if (it == FById.end()) continue;  // removed by an earlier handler of this batch
        // The copy keeps the handler alive even when the handler removes its own descriptor.
        reg = it->second;
        FDispatching = reg->Id;
      }
      // Clears FDispatching even when the handler throws, so a Remove waiting on another thread is
      // released.
      struct TClear {
        TReactor& R;
        ~TClear() {
          std::lock_guard<std::mutex> lock(R.FLock);
          R.FDispatching = 0;
          R.FDispatchDone.notify_all();
        }
      } clear{*this};
      reg->Handler(FromEpoll(events[i].events));
    }
    if (FStopping.load()) break;
    RunTasks();
    RunTimers();
  }
}

void TReactor::RunTasks() {
  std::deque<TTask> tasks;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Tasks posted by a running task wait for the next pass; NextTimeout then returns 0 because
    // FTasks is not empty.
    tasks.swap(FTasks);
  }
  while (!tasks.empty() && !FStopping.load()) {
    TTask task = std::move(tasks.front());
    tasks.pop_front();
    task();
  }
}

void TReactor::RunTimers() {
  const int64_t now = MonotonicMs();
  while (!FStopping.load()) {
    TTask task;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FTimers.empty() || FTimers.begin()->first.first > now) return;
      auto first = FTimers.begin();
      // Moved out and erased under the lock, then run without it, so the task may add or cancel
      // timers.
      task = std::move(first->second);
      FTimerDeadlines.erase(first->first.second);
      FTimers.erase(first);
    }
    task();
  }
}

int TReactor::Add(int fd, uint32_t interest, THandler handler) {
  std::lock_guard<std::mutex> lock(FLock);
  // One registration per descriptor; a second Add returns EEXIST and leaves the first in place.
  if (FByFd.count(fd)) return EEXIST;
  auto reg = std::make_shared<TRegistration>(TRegistration{fd, FNextId++, std::move(handler)});
  epoll_event ev{};
  ev.events = ToEpoll(interest);
  ev.data.u64 = reg->Id;
  if (epoll_ctl(FEpoll, EPOLL_CTL_ADD, fd, &ev) != 0) return errno;
  FByFd[fd] = reg;
  FById[reg->Id] = reg;
  return 0;
}

int TReactor::Modify(int fd, uint32_t interest) {
  std::lock_guard<std::mutex> lock(FLock);
  auto it = FByFd.find(fd);
  if (it == FByFd.end()) return ENOENT;
  epoll_event ev{};
  ev.events = ToEpoll(interest);
  ev.data.u64 = it->second->Id;
  return epoll_ctl(FEpoll, EPOLL_CTL_MOD, fd, &ev) == 0 ? 0 : errno;
}

void TReactor::Remove(int fd) {
  std::unique_lock<std::mutex> lock(FLock);
  auto it = FByFd.find(fd);
  if (it == FByFd.end()) return;
  const uint64_t id = it->second->Id;
  // Events of this fd already taken in the current batch find no id and are skipped by Loop.
  epoll_ctl(FEpoll, EPOLL_CTL_DEL, fd, nullptr);
  FById.erase(id);
  FByFd.erase(it);
  // Only off the loop thread: on it the running handler may be this very fd's, and waiting would
  // never end.
  if (!InLoopThread() && FRunning.load())
    FDispatchDone.wait(lock, [&] { return FDispatching != id || !FRunning.load(); });
}

bool TReactor::Watched(int fd) const {
  std::lock_guard<std::mutex> lock(FLock);
  return FByFd.count(fd) != 0;
}

void TReactor::Post(TTask task) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FTasks.push_back(std::move(task));
  }
  // On the loop thread no wake is needed: RunTasks follows the handlers, and pending tasks make
  // the next wait time out at once.
  if (!InLoopThread()) Wake();
}

TReactor::TTimerId TReactor::AddTimerAt(int64_t deadlineMs, TTask task) {
  TTimerId id;
  bool first;
  {
    std::lock_guard<std::mutex> lock(FLock);
    id = FNextId++;
    FTimers.emplace(std::make_pair(deadlineMs, id), std::move(task));
    FTimerDeadlines[id] = deadlineMs;
    // Only a new earliest timer needs a wake, since the running wait was timed for the old
    // earliest deadline.
    first = FTimers.begin()->first.second == id;
  }
  if (first && !InLoopThread()) Wake();
  return id;
}

TReactor::TTimerId TReactor::AddTimer(int64_t delayMs, TTask task) {
  // A negative delay is clamped to 0, so the task runs on the next pass.
  return AddTimerAt(MonotonicMs() + std::max<int64_t>(0, delayMs), std::move(task));
}

void TReactor::CancelTimer(TTimerId id) {
  std::lock_guard<std::mutex> lock(FLock);
  auto it = FTimerDeadlines.find(id);
  if (it == FTimerDeadlines.end()) return;
  // FTimers is keyed by deadline and id, so the stored deadline is needed to find the entry.
  FTimers.erase(std::make_pair(it->second, id));
  FTimerDeadlines.erase(it);
}

}  // namespace zorvu
