#pragma once
// TRuntime: the process-wide state of Zorvu in one object. Each subsystem keeps its
// state as a service of the runtime (created on first use), so tests can make a fresh
// runtime and nothing leaks from one test into the next.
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
  template <class T>
  T& Service() {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    auto it = FServices.find(std::type_index(typeid(T)));
    if (it != FServices.end()) return *static_cast<T*>(it->second.get());
    auto holder = std::shared_ptr<void>(new T(), [](void* p) { delete static_cast<T*>(p); });
    T* raw = static_cast<T*>(holder.get());
    FServices.emplace(std::type_index(typeid(T)), holder);
    FOrder.push_back(std::move(holder));
    return *raw;
  }

  // Replaces (or installs) the service of type T; tests use it to inject fakes.
  template <class T>
  void SetService(std::shared_ptr<T> service) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    std::shared_ptr<void> holder = std::move(service);
    FServices[std::type_index(typeid(T))] = holder;
    FOrder.push_back(std::move(holder));
  }

 private:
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
