#include "foundation/StackTrace.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

namespace zorvu {

namespace {

constexpr int kMaxFrames = 64;

// ---- the stack at the point of raise ----


struct TRaisedStack {
  void* Object;
  int Count;
  void* Frames[kMaxFrames];
};

// The last throws of a thread: plain data, so the record needs no thread_local set-up.
struct TRaisedRing {
  static constexpr int kSize = 4;
  TRaisedStack Entries[kSize];
  unsigned Next;
};
thread_local TRaisedRing GRaised;

}  // namespace

namespace detail {
std::atomic<bool> GRaiseTracking{false};
bool ThrowHookLinked();
void RecordRaise(void* Object, void* Thrower);

// Thrower: the return address into the routine that raised.
__attribute__((noinline)) void RecordRaise(void* Object, void* Thrower) {
  TRaisedStack& entry = GRaised.Entries[GRaised.Next % TRaisedRing::kSize];
  entry.Object = Object;
  entry.Count = 0;  // not usable while being written
  void* frames[kMaxFrames + 8];
  int n = backtrace(frames, kMaxFrames + 8);
  // Start at the thrower, past this routine and the throw hook (and whatever a
  // sanitizer puts between them).
  int first = 0;
  while (first < n && frames[first] != Thrower) ++first;
  if (first == n) first = std::min(n, 2);
  int count = std::min(n - first, kMaxFrames);
  std::memcpy(entry.Frames, frames + first, static_cast<size_t>(count) * sizeof(void*));
  entry.Count = count;
  ++GRaised.Next;
}
}  // namespace detail

namespace {

// The exception object behind an exception_ptr (libstdc++ keeps exactly that pointer).
void* ExceptionObject(const std::exception_ptr& E) {
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  void* object;
  std::memcpy(&object, static_cast<const void*>(&E), sizeof(object));
  return object;
}

// ---- the stack of another thread ----

int CaptureSignal() { return SIGRTMIN + 6; }

enum : int { kIdle, kWaiting, kWriting, kDone };
struct TCaptureSlot {
  std::atomic<int> State{kIdle};
  int Count = 0;
  void* Frames[kMaxFrames];
  sem_t Done;
};
TCaptureSlot GSlot;
std::mutex GCaptureLock;  // one capture at a time

void CaptureHandler(int, siginfo_t*, void* Context) {
  int savedErrno = errno;
  void* frames[kMaxFrames + 8];
  int n = backtrace(frames, kMaxFrames + 8);
  // Start at the interrupted instruction; the frames before it are the handler's own.
  auto* context = static_cast<ucontext_t*>(Context);
  void* interrupted = reinterpret_cast<void*>(context->uc_mcontext.gregs[REG_RIP]);
  int first = 0;
  while (first < n && frames[first] != interrupted) ++first;
  if (first == n) first = n > 2 ? 2 : 0;
  int expected = kWaiting;
  if (GSlot.State.compare_exchange_strong(expected, kWriting)) {
    int count = std::min(n - first, kMaxFrames);
    std::memcpy(GSlot.Frames, frames + first, static_cast<size_t>(count) * sizeof(void*));
    GSlot.Count = count;
    GSlot.State.store(kDone, std::memory_order_release);
    sem_post(&GSlot.Done);
  }
  errno = savedErrno;
}

void PrepareCapture() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The first backtrace loads the unwinder; do it here, never in a signal handler.
    void* frames[4];
    backtrace(frames, 4);
    sem_init(&GSlot.Done, 0, 0);
    struct sigaction action = {};
    action.sa_sigaction = CaptureHandler;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(CaptureSignal(), &action, nullptr);
  });
}

// ---- symbols and source lines ----

backtrace_state* SymbolState() {
  static backtrace_state* state = backtrace_create_state(nullptr, 1, [](void*, const char*, int) {}, nullptr);
  return state;
}

std::string Demangle(const char* Name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(Name, nullptr, nullptr, &status),
                                                         &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(Name);
}

struct TFrameInfo {
  std::string Function;
  uintptr_t Start = 0;
  std::string File;
  int Line = 0;
};

}  // namespace

TStackTrace CaptureStackTrace(int Skip) {
  void* frames[kMaxFrames + 16];
  int n = backtrace(frames, kMaxFrames + 16);
  TStackTrace trace;
  int first = std::min(n, Skip + 1);
  trace.Frames.assign(frames + first, frames + std::min(n, first + kMaxFrames));
  return trace;
}

bool CaptureThreadStack(pid_t ThreadID, TStackTrace& Trace, int TimeoutMs) {
  if (ThreadID == static_cast<pid_t>(gettid())) {
    Trace = CaptureStackTrace(1);
    return true;
  }
  PrepareCapture();
  std::lock_guard<std::mutex> lock(GCaptureLock);
  while (sem_trywait(&GSlot.Done) == 0) {
  }
  GSlot.State.store(kWaiting);
  if (syscall(SYS_tgkill, getpid(), ThreadID, CaptureSignal()) != 0) {
    GSlot.State.store(kIdle);
    return false;
  }
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += TimeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(TimeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  int rc;
  while ((rc = sem_clockwait(&GSlot.Done, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    int expected = kWaiting;
    if (GSlot.State.compare_exchange_strong(expected, kIdle)) return false;  // a late answer is ignored
    while (sem_wait(&GSlot.Done) != 0 && errno == EINTR) {
    }  // the handler is copying right now
  }
  // The handler's release store of kDone publishes the frames it copied.
  bool done = GSlot.State.load(std::memory_order_acquire) == kDone;
  if (done) Trace.Frames.assign(GSlot.Frames, GSlot.Frames + GSlot.Count);
  GSlot.State.store(kIdle);
  return done;
}

std::vector<std::string> FormatStackTrace(const TStackTrace& Trace) {
  static std::mutex symbolLock;  // libbacktrace reads debug information lazily
  std::lock_guard<std::mutex> lock(symbolLock);
  backtrace_state* state = SymbolState();
  std::vector<std::string> lines;
  for (size_t i = 0; i < Trace.Frames.size(); ++i) {
    // A return address points after the call, past the routine's end when the callee never
    // returns; look up the call itself.
    const uintptr_t address = reinterpret_cast<uintptr_t>(Trace.Frames[i]);
    const uintptr_t pc = address - 1;
    TFrameInfo info;
    if (state) {
      backtrace_pcinfo(
          state, pc,
          [](void* data, uintptr_t, const char* file, int line, const char*) -> int {
            auto* f = static_cast<TFrameInfo*>(data);
            if (file) {
              const char* slash = std::strrchr(file, '/');
              f->File = slash ? slash + 1 : file;
              f->Line = line;
            }
            return 1;  // the innermost (inlined) location is enough
          },
          [](void*, const char*, int) {}, &info);
      backtrace_syminfo(
          state, pc,
          [](void* data, uintptr_t, const char* symname, uintptr_t symval, uintptr_t) {
            auto* f = static_cast<TFrameInfo*>(data);
            if (symname) {
              f->Function = Demangle(symname);
              f->Start = symval;
            }
          },
          [](void*, const char*, int) {}, &info);
    }
    if (info.Function.empty()) {
      Dl_info dl;
      if (dladdr(reinterpret_cast<void*>(pc), &dl) && dl.dli_sname) {
        info.Function = Demangle(dl.dli_sname);
        info.Start = reinterpret_cast<uintptr_t>(dl.dli_saddr);
      }
    }
    std::string line = info.Function.empty() ? std::string("??") : info.Function;
    if (info.Start != 0) {
      char offset[32];
      std::snprintf(offset, sizeof(offset), " + 0x%zx", static_cast<size_t>(address - info.Start));
      line += offset;
    }
    if (!info.File.empty()) line += " (" + info.File + ":" + std::to_string(info.Line) + ")";
    lines.push_back(std::move(line));
  }
  return lines;
}

void SetRaiseTracking(bool Enabled) {
  if (Enabled) {
    detail::ThrowHookLinked();
    PrepareCapture();
  }
  detail::GRaiseTracking.store(Enabled, std::memory_order_release);
}

bool RaiseTracking() { return detail::GRaiseTracking.load(std::memory_order_acquire); }

bool RaisedStackTrace(const std::exception_ptr& E, TStackTrace& Trace) {
  void* object = E ? ExceptionObject(E) : nullptr;
  const TRaisedStack* found = nullptr;
  // Newest first, so a rethrown object's latest record wins.
  for (unsigned k = 1; k <= TRaisedRing::kSize && k <= GRaised.Next; ++k) {
    const TRaisedStack& entry = GRaised.Entries[(GRaised.Next - k) % TRaisedRing::kSize];
    if (entry.Count == 0) continue;
    if (!found) found = &entry;  // the latest, when the object is not among them
    if (object && entry.Object == object) {
      found = &entry;
      break;
    }
  }
  if (!found) return false;
  Trace.Frames.assign(found->Frames, found->Frames + found->Count);
  return true;
}

}  // namespace zorvu
