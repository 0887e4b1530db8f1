/*
 * Implements the thread framework: TEvent pairs a mutex, a condition variable and a flag;
 * TThreadEx registers with the runtime's TThreadRegistry when constructed, runs Run on a
 * std::thread once started, and reports its start, its end and any exception escaping its body to
 * the registry, which keeps the thread list and each thread's handle and liveness under its own
 * lock. Start, WaitFor and the destructor serialize on FJoinLock, so the std::thread is created
 * and joined by one caller at a time.
 */
#include "foundation/ThreadUnit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/Runtime.h"

namespace zorvu {

// ---- TEvent ----

void TEvent::SetEvent() {
  {
    // The flag is set under the lock so a waiter checking its predicate cannot miss it; notifying
    // after unlocking spares the woken thread from blocking on the mutex.
    std::lock_guard<std::mutex> lock(FMutex);
    FSignaled = true;
  }
  if (FManualReset)
    FCondition.notify_all();
  else
    FCondition.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(FMutex);
  FSignaled = false;
}

bool TEvent::IsSet() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FSignaled;
}

TWaitResult TEvent::WaitFor(uint32_t TimeoutMs) {
  std::unique_lock<std::mutex> lock(FMutex);
  auto signaled = [this] { return FSignaled; };
  if (TimeoutMs == INFINITE) {
    FCondition.wait(lock, signaled);
  } else if (!FCondition.wait_for(lock, std::chrono::milliseconds(TimeoutMs), signaled)) {
    return TWaitResult::wrTimeout;
  }
  // Clearing under the same lock the predicate was checked under means an auto-reset signal is
  // taken by exactly one waiter.
  if (!FManualReset) FSignaled = false;
  return TWaitResult::wrSignaled;
}

// ---- TThreadEx ----

TThreadEx::TThreadEx(std::string AName, bool /*AELEnabled*/)
    : FName(std::move(AName)), FCreationTime(std::chrono::system_clock::now()), FRegistry(&ThreadRegistry()) {
  FRegistry->RegisterThread(*this);
}

TThreadEx::~TThreadEx() {
  // Unregister first: the registry may signal a listed thread, which must then still exist.
  FRegistry->UnregisterThread(*this);
  std::lock_guard<std::mutex> lock(FJoinLock);
  if (FThread.joinable()) {
    // A thread object freed on its own thread is a fault of its owner; join reports it.
    Terminate();
    FThread.join();
  }
}

void TThreadEx::Start() {
  std::lock_guard<std::mutex> lock(FJoinLock);
  // Only the first call creates the thread; later calls, even after the thread has ended, do
  // nothing.
  if (FStarted.exchange(true)) return;
  FThread = std::thread([this] { Run(); });
}

void TThreadEx::WaitFor() {
  std::lock_guard<std::mutex> lock(FJoinLock);
  if (!FThread.joinable()) return;
  // A thread cannot join itself, so this is refused with an exception instead.
  if (FThread.get_id() == std::this_thread::get_id())
    throw std::logic_error("TThreadEx::WaitFor called on the thread itself");
  FThread.join();
}

std::exception_ptr TThreadEx::FatalException() const {
  std::lock_guard<std::mutex> lock(FExceptionLock);
  return FFatalException;
}

void TThreadEx::SetPriority(TThreadPriority Value) {
  FPriority.store(Value);
  // Before the thread runs there is no kernel id to apply it to; Run applies the stored value when
  // the thread starts.
  if (ThreadID() != 0 && !Finished()) ApplyPriority();
}

void TThreadEx::ApplyPriority() {
  // Linux schedules ordinary threads by their nice value, which is per thread.
  static const int kNice[] = {19, 2, 1, 0, -1, -2, -20};
  pid_t tid = ThreadID();
  if (tid == 0) return;
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kNice[static_cast<int>(FPriority.load())]);
}

void TThreadEx::Run() {
  FThreadID.store(static_cast<pid_t>(gettid()), std::memory_order_release);
  FRegistry->ThreadStarted(*this);
  if (!FName.empty()) SetCurrentThreadName(FName);
  if (FPriority.load() != TThreadPriority::tpNormal) ApplyPriority();
  try {
    Execute();
  } catch (...) {
    std::exception_ptr e = std::current_exception();
    {
      std::lock_guard<std::mutex> lock(FExceptionLock);
      // Kept before the handler runs, so FatalException already returns it during the report.
      FFatalException = e;
    }
    FRegistry->DoSyncException(*this, e);
  }
  FRegistry->ThreadEnded(*this);
  // Set last, after the registry marked the thread not alive, so Finished() true means the body
  // and its reporting are done.
  FFinished.store(true, std::memory_order_release);
}

// ---- TAuxilThread ----

TAuxilThread::TAuxilThread() : TThreadEx(std::string()) { SetPriority(TThreadPriority::tpLower); }

TAuxilThread::~TAuxilThread() {
  // Stops only a thread that was started and has not ended; whatever is still joinable is joined
  // by the base destructor.
  if (Started() && !Finished()) StopThread();
}

void TAuxilThread::StopThread() {
  // Terminated is set before the event, so the woken body sees it and leaves its loop instead of
  // waiting again.
  Terminate();
  FEvent.SetEvent();
  WaitFor();
}

// ---- TThreadRegistry ----

TThreadRegistry& ThreadRegistry() { return Runtime().Service<TThreadRegistry>(); }

void TThreadRegistry::RegisterThread(TThreadEx& Thread) {
  std::lock_guard<std::mutex> lock(FLock);
  FThreads.push_back(&Thread);
}

void TThreadRegistry::UnregisterThread(TThreadEx& Thread) {
  std::lock_guard<std::mutex> lock(FLock);
  auto it = std::find(FThreads.begin(), FThreads.end(), &Thread);
  if (it != FThreads.end()) FThreads.erase(it);
  Thread.FAlive = false;
}

void TThreadRegistry::ThreadStarted(TThreadEx& Thread) {
  std::lock_guard<std::mutex> lock(FLock);
  Thread.FHandle = pthread_self();
  Thread.FAlive = true;
}

void TThreadRegistry::ThreadEnded(TThreadEx& Thread) {
  std::lock_guard<std::mutex> lock(FLock);
  Thread.FAlive = false;
}

// Reads FAlive and FHandle without locking; each caller here already holds FLock.
TThreadRecord TThreadRegistry::Record(const TThreadEx& Thread) {
  TThreadRecord r;
  r.Thread = &Thread;
  r.Name = Thread.FName;
  r.ThreadID = Thread.ThreadID();
  r.CreationTime = Thread.FCreationTime;
  r.Alive = Thread.FAlive;
  r.Handle = Thread.FHandle;
  return r;
}

int TThreadRegistry::Count() const {
  std::lock_guard<std::mutex> lock(FLock);
  return static_cast<int>(FThreads.size());
}

std::vector<TThreadRecord> TThreadRegistry::Threads() const {
  std::lock_guard<std::mutex> lock(FLock);
  std::vector<TThreadRecord> result;
  result.reserve(FThreads.size());
  for (const TThreadEx* t : FThreads) result.push_back(Record(*t));
  return result;
}

void TThreadRegistry::ForEachThread(const std::function<void(const TThreadRecord&)>& Visit) const {
  std::lock_guard<std::mutex> lock(FLock);
  for (const TThreadEx* t : FThreads) Visit(Record(*t));
}

void TThreadRegistry::SetOnSyncException(TSyncExceptionEvent Handler) {
  std::lock_guard<std::mutex> lock(FLock);
  FOnSyncException = std::move(Handler);
}

void TThreadRegistry::DoSyncException(TThreadEx& Thread, std::exception_ptr E) {
  // FExceptionLock lets one failing thread report at a time; the handler is copied under FLock and
  // run without it, so it may call Threads or ForEachThread without deadlocking.
  std::lock_guard<std::mutex> reportLock(FExceptionLock);
  TSyncExceptionEvent handler;
  {
    std::lock_guard<std::mutex> lock(FLock);
    handler = FOnSyncException;
  }
  if (!handler) return;
  try {
    handler(Thread, E);
  } catch (...) {
    // Reporting never raises into the failing thread.
  }
}

void SetCurrentThreadName(const std::string& Name) {
  // The kernel takes 16 bytes with the terminating zero. With eight two-byte Cyrillic letters (16
  // bytes), Name[15] is a continuation byte, so length steps back to 14 and seven whole letters
  // remain.
  size_t length = std::min<size_t>(Name.size(), 15);
  // Step back over UTF-8 continuation bytes so no character is cut in half.
  if (length < Name.size())
    while (length > 0 && (static_cast<unsigned char>(Name[length]) & 0xC0) == 0x80) --length;
  pthread_setname_np(pthread_self(), Name.substr(0, length).c_str());
}

}  // namespace zorvu
