/*
 * Each hook is a shared_ptr guarded by one mutex. Readers copy the pointer under the lock and then
 * call it unlocked. Writers swap in a new pointer and substitute the null implementation for a
 * null argument, so a getter never returns null. The free functions at the end read the current
 * hook on every call.
 */
#include "model/ServerHooks.h"

#include <mutex>

#include "foundation/Runtime.h"
#include "model/Quality.h"

namespace zorvu {

namespace {
// One lock for the four hook pointers: they change only when a server starts or stops.
std::mutex& HooksLock() {
  // A function-local static is constructed on first use, whatever the order in which the hooks are
  // first read.
  static std::mutex lock;
  return lock;
}

template <class T>
std::shared_ptr<T> Read(const std::shared_ptr<T>& AHook) {
  std::lock_guard<std::mutex> lock(HooksLock());
  // The caller's copy shares ownership, so the hook lives through its call even if it is replaced.
  return AHook;
}

template <class T, class TNull>
void Write(std::shared_ptr<T>& AHook, std::shared_ptr<T> AValue) {
  // The null object is built before taking the lock, keeping the allocation out of it.
  if (!AValue) AValue = std::make_shared<TNull>();
  std::lock_guard<std::mutex> lock(HooksLock());
  AHook.swap(AValue);
  // the old hook is released after the lock is left
}
}  // namespace

std::string TNullOpcDaSink::QualityToText(uint16_t AQuality) const {
  // Without the OPC DA server only the status part is known.
  switch (QualityStatus(AQuality)) {
    case QualityGood: return "Good ";
    case QualityUncertain: return "Uncertain ";
    case QualityBad: return "Bad ";
    default: return "";
  }
}

// Every hook starts as its null implementation, so getters work before any server registers.
TServerHooks::TServerHooks()
    : FOpcDa(std::make_shared<TNullOpcDaSink>()),
      FMqtt(std::make_shared<TNullMqttPublisher>()),
      FOpcUa(std::make_shared<TNullOpcUaServerHooks>()),
      FOpcClients(std::make_shared<TNullOpcClients>()) {}

std::shared_ptr<IOpcDaSink> TServerHooks::OpcDa() const { return Read(FOpcDa); }
std::shared_ptr<IMqttPublisher> TServerHooks::Mqtt() const { return Read(FMqtt); }
std::shared_ptr<IOpcUaServerHooks> TServerHooks::OpcUa() const { return Read(FOpcUa); }
std::shared_ptr<IOpcClients> TServerHooks::OpcClients() const { return Read(FOpcClients); }

void TServerHooks::SetOpcDa(std::shared_ptr<IOpcDaSink> AHook) {
  Write<IOpcDaSink, TNullOpcDaSink>(FOpcDa, std::move(AHook));
}
void TServerHooks::SetMqtt(std::shared_ptr<IMqttPublisher> AHook) {
  Write<IMqttPublisher, TNullMqttPublisher>(FMqtt, std::move(AHook));
}
void TServerHooks::SetOpcUa(std::shared_ptr<IOpcUaServerHooks> AHook) {
  Write<IOpcUaServerHooks, TNullOpcUaServerHooks>(FOpcUa, std::move(AHook));
}
void TServerHooks::SetOpcClients(std::shared_ptr<IOpcClients> AHook) {
  Write<IOpcClients, TNullOpcClients>(FOpcClients, std::move(AHook));
}

TServerHooks& ServerHooks() { return Runtime().Service<TServerHooks>(); }

int GetOpcDaClientCount() { return ServerHooks().OpcDa()->GetClientCount(); }
int GetOPCUASessionCount() { return ServerHooks().OpcUa()->GetSessionCount(); }
std::string OpcQualityToText(uint16_t AQuality) { return ServerHooks().OpcDa()->QualityToText(AQuality); }

}  // namespace zorvu
