#include "foundation/Runtime.h"

#include <atomic>

namespace zorvu {

namespace {
TRuntime& ProcessRuntime() {
  static TRuntime* runtime = new TRuntime();  // lives to the end of the process
  return *runtime;
}
std::atomic<TRuntime*> GCurrent{nullptr};
}  // namespace

TRuntime::TRuntime() = default;

uint64_t TRuntime::NewStamp() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

TRuntime::~TRuntime() {
  // Newest first, each ended outside the lock: an ending service may join a thread that is
  // still asking the runtime for a service. One asked for after it ended is made afresh.
  while (true) {
    std::shared_ptr<void> last;
    {
      std::lock_guard<std::recursive_mutex> lock(FLock);
      if (FOrder.empty()) break;
      last = std::move(FOrder.back());
      FOrder.pop_back();
      for (auto it = FServices.begin(); it != FServices.end(); ++it) {
        if (it->second != last) continue;
        FServices.erase(it);
        break;
      }
      FStamp.store(NewStamp(), std::memory_order_release);
    }
    last.reset();
  }
}

TRuntime& Runtime() {
  TRuntime* current = GCurrent.load(std::memory_order_acquire);
  return current ? *current : ProcessRuntime();
}

TRuntimeScope::TRuntimeScope()
    : FRuntime(std::make_unique<TRuntime>()), FPrevious(GCurrent.load(std::memory_order_acquire)) {
  GCurrent.store(FRuntime.get(), std::memory_order_release);
}

TRuntimeScope::~TRuntimeScope() {
  GCurrent.store(FPrevious, std::memory_order_release);
}

}  // namespace zorvu
