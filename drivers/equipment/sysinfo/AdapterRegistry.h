#pragma once
// TAdapterRegistry: the one list of network adapters and their traffic that every host
// information device of the process shares. A background task (one at a time) lists the
// adapters and samples their counters; devices bind their tags to adapters by name and
// keep them alive through shared_ptr while the list changes under them. Devices start and
// stop it with reference counts: the last Stop waits for the task and empties the list.
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/HostInfo.h"

namespace zorvu {

// One adapter: its facts as first listed, and its traffic, written by the task and read by
// the device threads.
class TNetworkAdapter {
 public:
  explicit TNetworkAdapter(TAdapterFacts AFacts) : FFacts(std::move(AFacts)) {}
  const TAdapterFacts& Facts() const { return FFacts; }

  uint64_t BytesPerSecIn() const { return FBytesIn.load(); }
  uint64_t BytesPerSecOut() const { return FBytesOut.load(); }
  uint64_t PacketsPerSecIn() const { return FPacketsIn.load(); }
  uint64_t PacketsPerSecOut() const { return FPacketsOut.load(); }
  // Counts of erroneous packets, not rates.
  uint64_t ErrorsIn() const { return FErrorsIn.load(); }
  uint64_t ErrorsOut() const { return FErrorsOut.load(); }

  // A new sample of the counters at that time: the rates since the previous sample; the
  // first sample only primes them.
  void Sample(const TAdapterCounters& ACounters, uint64_t ANowMs);

 private:
  const TAdapterFacts FFacts;
  std::atomic<uint64_t> FBytesIn{0}, FBytesOut{0}, FPacketsIn{0}, FPacketsOut{0}, FErrorsIn{0}, FErrorsOut{0};
  // Only the task touches the previous sample.
  bool FPrimed = false;
  TAdapterCounters FPrevious;
  uint64_t FPreviousMs = 0;
};

class TAdapterRegistry {
 public:
  using THostFactory = std::function<std::shared_ptr<const THostInfo>()>;

  TAdapterRegistry();
  ~TAdapterRegistry();
  TAdapterRegistry(const TAdapterRegistry&) = delete;
  TAdapterRegistry& operator=(const TAdapterRegistry&) = delete;

  // Where the task reads the adapters from (tests give a fixture tree).
  void SetHost(std::shared_ptr<const THostInfo> AHost);
  std::shared_ptr<const THostInfo> Host() const;

  // A device starts: the first one empties the list.
  void Start();
  // A device stops: the last one waits for the task and empties the list.
  void Stop();

  // The check of a device: a finished task is taken (a changed list counts in Generation);
  // a new task starts when none was pending at the call. ANowMs is the time its samples
  // are taken at.
  void Check(uint64_t ANowMs);
  // Waits for a pending task and takes it (tests, and Stop).
  void WaitTask();

  // Grows whenever adapters were added to or removed from the list.
  uint64_t Generation() const { return FGeneration.load(); }
  std::shared_ptr<TNetworkAdapter> Find(const std::string& AName) const;
  std::vector<std::string> Names() const;

 private:
  bool RunTask(uint64_t ANowMs);
  void TakeTask();

  mutable std::mutex FLock;
  std::vector<std::shared_ptr<TNetworkAdapter>> FList;
  std::shared_ptr<const THostInfo> FHost;
  std::atomic<uint64_t> FGeneration{0};
  int FUsers = 0;
  // Only the device threads touch the task, under FTaskLock.
  std::mutex FTaskLock;
  std::future<bool> FTask;
};

// The process's registry.
TAdapterRegistry& AdapterRegistry();

}  // namespace zorvu
