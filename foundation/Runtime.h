#pragma once
// TRuntime: the process-wide state of Zorvu in one object. Each subsystem keeps its
// state as a service of the runtime (created on first use), so tests can make a fresh
// runtime and nothing leaks from one test into the next.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace zorvu {

class TRuntime {
 public:
  TRuntime();
  ~TRuntime();
  TRuntime(const TRuntime&) = delete;
  TRuntime& operator=(const TRuntime&) = delete;

  // The service of type T, default-constructed on first use. Services are destroyed
  // in reverse order of creation when the runtime ends.
  // Hot paths (the clock, settings, hooks) ask for services many thousand times a second:
  // each thread remembers the last answer per type together with the runtime's stamp, and
  // looks up again only when the stamp changed (another runtime, a replaced service).
  template <class T>
  T& Service() {
    struct TCached {
      uint64_t Stamp = 0;
      T* Service = nullptr;
    };
    thread_local TCached cached;
    if (cached.Stamp == FStamp.load(std::memory_order_acquire)) return *cached.Service;
    std::lock_guard<std::recursive_mutex> lock(FLock);
    T& service = FindOrMake<T>();
    cached = {FStamp.load(std::memory_order_relaxed), &service};
    return service;
  }

  // Replaces (or installs) the service of type T; tests use it to inject fakes.
  template <class T>
  void SetService(std::shared_ptr<T> service) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    std::shared_ptr<void> holder = std::move(service);
    FServices[std::type_index(typeid(T))] = holder;
    FOrder.push_back(std::move(holder));
    FStamp.store(NewStamp(), std::memory_order_release);
  }

 private:
  template <class T>
  T& FindOrMake() {
    auto it = FServices.find(std::type_index(typeid(T)));
    if (it != FServices.end()) return *static_cast<T*>(it->second.get());
    auto holder = std::shared_ptr<void>(new T(), [](void* p) { delete static_cast<T*>(p); });
    T* raw = static_cast<T*>(holder.get());
    FServices.emplace(std::type_index(typeid(T)), holder);
    FOrder.push_back(std::move(holder));
    return *raw;
  }
  // Never 0 and never given twice in a process, so a remembered answer of an ended
  // runtime can never match a new one.
  static uint64_t NewStamp();

  std::atomic<uint64_t> FStamp{NewStamp()};
  std::recursive_mutex FLock;
  std::unordered_map<std::type_index, std::shared_ptr<void>> FServices;
  std::vector<std::shared_ptr<void>> FOrder;
};

// The current runtime: the process's own unless a TRuntimeScope has put another in place.
TRuntime& Runtime();

// Installs a fresh runtime for the scope's lifetime (tests), restoring the previous one after.
class TRuntimeScope {
 public:
  TRuntimeScope();
  ~TRuntimeScope();
  TRuntime& Get() { return *FRuntime; }

 private:
  std::unique_ptr<TRuntime> FRuntime;
  TRuntime* FPrevious;
};

}  // namespace zorvu
