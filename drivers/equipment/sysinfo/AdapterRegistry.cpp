// TAdapterRegistry: the shared adapter list, its background task and the rates.
#include "drivers/equipment/sysinfo/AdapterRegistry.h"

#include <algorithm>
#include <chrono>

#include "foundation/Runtime.h"

namespace zorvu {

// The error fields take the raw counters on every call, primed or not. The four rates are set only
// once a previous sample exists and time has moved forward. Each rate is the counter's growth
// scaled to one second: RxBytes 1,000 then 6,000 over 2,000 ms gives 5,000 * 1000 / 2,000 = 2,500
// bytes per second.
void TNetworkAdapter::Sample(const TAdapterCounters& ACounters, uint64_t ANowMs) {
  FErrorsIn.store(ACounters.RxErrors);
  FErrorsOut.store(ACounters.TxErrors);
  if (FPrimed && ANowMs > FPreviousMs) {
    const uint64_t ms = ANowMs - FPreviousMs;
    // A counter that went back (the adapter was reset) gives no rate for this interval.
    const auto rate = [ms](uint64_t AOld, uint64_t ANew) { return ANew >= AOld ? (ANew - AOld) * 1000 / ms : 0; };
    FBytesIn.store(rate(FPrevious.RxBytes, ACounters.RxBytes));
    FBytesOut.store(rate(FPrevious.TxBytes, ACounters.TxBytes));
    FPacketsIn.store(rate(FPrevious.RxPackets, ACounters.RxPackets));
    FPacketsOut.store(rate(FPrevious.TxPackets, ACounters.TxPackets));
  }
  // The first sample is always kept. A later sample at the same or an earlier time is dropped, so
  // the next rate is still measured from the last sample that was kept.
  if (!FPrimed || ANowMs > FPreviousMs) {
    FPrevious = ACounters;
    FPreviousMs = ANowMs;
    FPrimed = true;
  }
}

// Until SetHost is called, the task lists the adapters from a default THostInfo.
TAdapterRegistry::TAdapterRegistry() : FHost(std::make_shared<THostInfo>()) {}

TAdapterRegistry::~TAdapterRegistry() { WaitTask(); }

void TAdapterRegistry::SetHost(std::shared_ptr<const THostInfo> AHost) {
  // A task in flight finishes against the old host before the swap.
  WaitTask();
  std::lock_guard guard(FLock);
  FHost = std::move(AHost);
}

std::shared_ptr<const THostInfo> TAdapterRegistry::Host() const {
  std::lock_guard guard(FLock);
  return FHost;
}

// Both locks are taken in the same order as in Stop. Only the first user, when the count goes from
// 0 to 1, empties the list. Generation grows only if adapters were actually removed.
void TAdapterRegistry::Start() {
  std::lock_guard task(FTaskLock);
  std::lock_guard guard(FLock);
  if (FUsers++ > 0) return;
  if (!FList.empty()) FGeneration.fetch_add(1);
  FList.clear();
}

void TAdapterRegistry::Stop() {
  std::lock_guard task(FTaskLock);
  // The pending task is waited for before the count drops, so it cannot refill the list after the
  // last user has cleared it.
  if (FTask.valid()) FTask.wait();
  FTask = {};
  std::lock_guard guard(FLock);
  // With two users, the first Stop takes the count from 2 to 1 and returns; the second takes it
  // from 1 to 0 and clears the list. A Stop at a count of 0 also clears it.
  if (FUsers > 0 && --FUsers > 0) return;
  if (!FList.empty()) FGeneration.fetch_add(1);
  FList.clear();
}

// Check never blocks. A task still running makes it return at once. A finished task is taken, and
// the next task starts only at the following call, so at most one task exists at a time.
void TAdapterRegistry::Check(uint64_t ANowMs) {
  std::lock_guard task(FTaskLock);
  if (FTask.valid()) {
    if (FTask.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    TakeTask();
    return;
  }
  // The task captures this, so the destructor's WaitTask keeps the registry alive until the task
  // ends.
  FTask = std::async(std::launch::async, [this, ANowMs] { return RunTask(ANowMs); });
}

void TAdapterRegistry::WaitTask() {
  std::lock_guard task(FTaskLock);
  if (FTask.valid()) TakeTask();
}

void TAdapterRegistry::TakeTask() {
  try {
    // get() rethrows an exception the task threw; resetting FTask afterwards lets the next Check
    // start a new task.
    FTask.get();
  } catch (const std::exception&) {
    // A failed listing is tried again at a later check; the list stays as it was.
  }
  FTask = {};
}

bool TAdapterRegistry::RunTask(uint64_t ANowMs) {
  std::shared_ptr<const THostInfo> host;
  {
    std::lock_guard guard(FLock);
    host = FHost;
  }
  std::vector<TAdapterFacts> found = host->NetworkAdapters();
  // An empty listing leaves the list, the counters and Generation untouched.
  if (found.empty()) return false;
  std::vector<std::shared_ptr<TNetworkAdapter>> list;
  bool changed = false;
  {
    std::lock_guard guard(FLock);
    for (TAdapterFacts& facts : found) {
      auto known = std::find_if(FList.begin(), FList.end(),
                                [&](const auto& AAdapter) { return AAdapter->Facts().Name == facts.Name; });
      if (known != FList.end()) {
        list.push_back(*known);  // a known adapter keeps its object and its counters
      } else {
        list.push_back(std::make_shared<TNetworkAdapter>(std::move(facts)));
        changed = true;
      }
    }
    // The size check catches removals: known A, B, C and found A, B adds nothing new, but 2 ≠ 3
    // marks the list as changed.
    changed = changed || list.size() != FList.size();
    FList = list;
    if (changed) FGeneration.fetch_add(1);
  }
  // Counters are read outside FLock, over the new list.
  for (const auto& adapter : list) {
    TAdapterCounters counters;
    if (host->AdapterCounters(adapter->Facts().Name, counters)) adapter->Sample(counters, ANowMs);
  }
  return true;
}

std::shared_ptr<TNetworkAdapter> TAdapterRegistry::Find(const std::string& AName) const {
  std::lock_guard guard(FLock);
  for (const auto& adapter : FList)
    if (adapter->Facts().Name == AName) return adapter;
  return nullptr;
}

std::vector<std::string> TAdapterRegistry::Names() const {
  std::lock_guard guard(FLock);
  std::vector<std::string> names;
  for (const auto& adapter : FList) names.push_back(adapter->Facts().Name);
  return names;
}

// There is one registry per runtime, held as a service.
TAdapterRegistry& AdapterRegistry() { return Runtime().Service<TAdapterRegistry>(); }

}  // namespace zorvu
