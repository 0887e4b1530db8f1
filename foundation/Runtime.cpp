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
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // Services asked for while the others end are looked up (made) afresh, as before.
  FStamp.store(NewStamp(), std::memory_order_release);
  FServices.clear();
  while (!FOrder.empty()) FOrder.pop_back();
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
