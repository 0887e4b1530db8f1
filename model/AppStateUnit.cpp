#include "model/AppStateUnit.h"

#include <optional>

#include "foundation/Clock.h"
#include "foundation/Runtime.h"
#include "platform/Memory.h"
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

void TAppState::AddStepHandler(TAppStep AStep, const std::string& AName, TAppStepHandler AHandler) {
  std::lock_guard<std::mutex> lock(FHandlersLock);
  auto& handlers = FHandlers[AStep];
  for (auto& [name, handler] : handlers)
    if (name == AName) {
      handler = std::move(AHandler);
      return;
    }
  handlers.emplace_back(AName, std::move(AHandler));
}

void TAppState::SetClearGlobalTagsHandler(std::function<void()> AHandler) {
  std::lock_guard<std::mutex> lock(FHandlersLock);
  FClearGlobalTags = std::move(AHandler);
}

std::vector<std::pair<std::string, TAppStepHandler>> TAppState::Handlers(TAppStep AStep) {
  std::lock_guard<std::mutex> lock(FHandlersLock);
  auto it = FHandlers.find(AStep);
  return it == FHandlers.end() ? std::vector<std::pair<std::string, TAppStepHandler>>() : it->second;
}

void TAppState::RunStart(TAppStep AStep, bool AManual) {
  const auto handlers = Handlers(AStep);
  for (size_t i = 0; i < handlers.size(); ++i) {
    try {
      if (handlers[i].second.Start) handlers[i].second.Start(AManual);
    } catch (...) {
      // The step's bit stays clear, so what it started so far is undone here.
      for (size_t k = i; k > 0; --k)
        if (handlers[k - 1].second.Stop) handlers[k - 1].second.Stop();
      throw;
    }
  }
  FStepMask.fetch_or(AStep, std::memory_order_acq_rel);
}

void TAppState::RunStop(TAppStep AStep) {
  if ((StepMask() & AStep) == 0) return;
  const auto handlers = Handlers(AStep);
  for (size_t k = handlers.size(); k > 0; --k)
    if (handlers[k - 1].second.Stop) handlers[k - 1].second.Stop();
  FStepMask.fetch_and(~static_cast<uint32_t>(AStep), std::memory_order_acq_rel);
}

void TAppState::StartSequence(bool AManual) {
  FStepMask.store(0, std::memory_order_release);
  RunStart(asChannelsDevices, AManual);
  RunStart(asGlobalTagsList, AManual);
  RunStart(asPrepareTopics, AManual);
  RunStart(asChannels, AManual);
  RunStart(asDevices, AManual);
  if (FStartTime.load(std::memory_order_acquire) == 0)
    FStartTime.store(static_cast<int64_t>(GetTickCountMs()), std::memory_order_release);
  RunStart(asProcessThread, AManual);
  RunStart(asServers, AManual);
  // What the start made and dropped (name lists, topic texts, the servers' tag tables while
  // they were built) goes back to the system, not kept for the life of the run.
  ReleaseFreeMemory();
}

void TAppState::StopSequence() {
  // The device-processing thread first, so no device step runs while the rest goes.
  RunStop(asProcessThread);
  RunStop(asChannels);
  RunStop(asDevices);
  // The servers hold the global list's tags (the channels' pseudo-devices' among them) and
  // take client writes into them: they stop before those tags are dropped and freed.
  RunStop(asServers);
  std::function<void()> clearTags;
  {
    std::lock_guard<std::mutex> lock(FHandlersLock);
    clearTags = FClearGlobalTags;
  }
  if (clearTags) clearTags();
  RunStop(asChannelsDevices);
  RunStop(asGlobalTagsList);
  RunStop(asPrepareTopics);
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
