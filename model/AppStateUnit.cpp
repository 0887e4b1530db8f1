#include "model/AppStateUnit.h"

#include <optional>

#include "foundation/Clock.h"
#include "foundation/Runtime.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/Session.h"
#include "foundation/TextUtils.h"

namespace zorvu {

namespace {

constexpr const char* kRunAs = "RunAs";
constexpr const char* kInteractiveUser = "Interactive User";
constexpr const char* kSystemAccount = "nt authority\\system";
constexpr uint32_t kDemandStart = 3;

std::string AppIdKey() { return std::string("AppID\\") + OPCDA_SERVER_CLSID; }

struct TSessionCache {
  std::once_flag Once;
  bool Service = false;
};

}  // namespace

void TAppState::SetStepHandler(TAppStep AStep, TAppStepHandler AHandler) {
  std::lock_guard<std::mutex> lock(FHandlersLock);
  FHandlers[AStep] = std::move(AHandler);
}

void TAppState::SetClearGlobalTagsHandler(std::function<void()> AHandler) {
  std::lock_guard<std::mutex> lock(FHandlersLock);
  FClearGlobalTags = std::move(AHandler);
}

void TAppState::RunStart(TAppStep AStep, bool AManual) {
  std::function<void(bool)> start;
  {
    std::lock_guard<std::mutex> lock(FHandlersLock);
    if (auto it = FHandlers.find(AStep); it != FHandlers.end()) start = it->second.Start;
  }
  if (start) start(AManual);
  FStepMask.fetch_or(AStep, std::memory_order_acq_rel);
}

void TAppState::RunStop(TAppStep AStep) {
  if ((StepMask() & AStep) == 0) return;
  std::function<void()> stop;
  {
    std::lock_guard<std::mutex> lock(FHandlersLock);
    if (auto it = FHandlers.find(AStep); it != FHandlers.end()) stop = it->second.Stop;
  }
  if (stop) stop();
  FStepMask.fetch_and(~static_cast<uint32_t>(AStep), std::memory_order_acq_rel);
}

void TAppState::StartSequence(bool AManual) {
  FStepMask.store(0, std::memory_order_release);
  RunStart(asChannelsDevices, AManual);
  RunStart(asGlobalTagsList, AManual);
  RunStart(asMqttTopics, AManual);
  RunStart(asChannels, AManual);
  RunStart(asDevices, AManual);
  if (FStartTime.load(std::memory_order_acquire) == 0)
    FStartTime.store(static_cast<int64_t>(GetTickCountMs()), std::memory_order_release);
  RunStart(asProcessThread, AManual);
  RunStart(asOpcUaServer, AManual);
}

void TAppState::StopSequence() {
  // The device-processing thread first, so no device step runs while the rest goes.
  RunStop(asProcessThread);
  RunStop(asChannels);
  RunStop(asDevices);
  std::function<void()> clearTags;
  {
    std::lock_guard<std::mutex> lock(FHandlersLock);
    clearTags = FClearGlobalTags;
  }
  if (clearTags) clearTags();
  RunStop(asChannelsDevices);
  RunStop(asGlobalTagsList);
  RunStop(asMqttTopics);
  RunStop(asOpcUaServer);
}

void TAppState::SetAppMode(TAppMode AMode, uint32_t AStartType) {
  TRegistry& registry = Registry();
  // The COM registration makes the key; a missing key is an error, as on Windows.
  registry.WriteString(TRegistryRoot::rrClassesRoot, AppIdKey(), kRunAs,
                       AMode == amService ? kSystemAccount : kInteractiveUser, /*createKey=*/false);
  registry.WriteInteger(TRegistryRoot::rrLocalMachine, SERVICE_KEY, "Start",
                        AMode == amService ? AStartType : kDemandStart, /*createKey=*/false);
}

TAppState& AppState() { return Runtime().Service<TAppState>(); }

TAppMode GetAppMode() {
  std::optional<std::string> runAs = Registry().ReadString(TRegistryRoot::rrClassesRoot, AppIdKey(), kRunAs);
  return runAs && SameText(*runAs, kInteractiveUser) ? amGUI : amService;
}

bool IsServiceSession() {
  auto& cache = Runtime().Service<TSessionCache>();
  std::call_once(cache.Once, [&] { cache.Service = IsServiceSessionInfo(ReadSessionInfo()); });
  return cache.Service;
}

bool IsGUIInstanceRunning() { return TNamedMutex::IsHeld(GUI_MUTEX_NAME); }

bool IsServiceInstanceRunning() { return TNamedMutex::IsHeld(SERVICE_MUTEX_NAME); }

}  // namespace zorvu
