#include "model/AppStateUnit.h"

#include <fmt/format.h>

#include <optional>
#include <stdexcept>

#include "foundation/Clock.h"
#include "foundation/Runtime.h"
#include "foundation/SettingsUnit.h"
#include "platform/Memory.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"
#include "platform/Session.h"
#include "foundation/TextUtils.h"

namespace zorvu {

namespace {

constexpr const char* kRunAs = "RunAs";
constexpr const char* kInteractiveUser = "Interactive User";
constexpr const char* kSystemAccount = "nt authority\\system";
// The unit-file state of a unit that starts at boot.
constexpr const char* kEnabled = "enabled";

std::string AppIdKey() { return fmt::format("AppID\\{}", OPCDA_SERVER_CLSID); }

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

bool TAppState::StartedByCom() const { return AppSettings().StartedByCOM; }

void TAppState::SetAppMode(TAppMode AMode, uint32_t AStartType, IServiceManager& AManager, const std::string& AUnit) {
  const bool service = AMode == amService;
  const TUnitState unit = AManager.QueryUnit(AUnit);
  if (unit.Stage == TUnitQueryStage::Ok) {
    const bool enable = service && AStartType == SERVICE_AUTO_START;
    std::string state, error;
    // Asked only for a change: enabling and disabling may need the administrator.
    if (!AManager.UnitFileState(AUnit, state, error) || (state == kEnabled) != enable) {
      if (!AManager.EnableUnit(AUnit, enable, error)) throw std::runtime_error(error);
    }
  } else if (service) {
    throw std::runtime_error(unit.Stage == TUnitQueryStage::Unit ? ServiceNotInstalledText(AUnit) : unit.Error);
  }
  // A unit that is not there, or no manager at all, starts nothing at boot: the window mode
  // needs no more.
  Registry().WriteString(TRegistryRoot::rrClassesRoot, AppIdKey(), kRunAs, service ? kSystemAccount : kInteractiveUser,
                         /*createKey=*/true);
}

uint32_t ServiceStartType(IServiceManager& AManager, const std::string& AUnit) {
  std::string state, error;
  return AManager.UnitFileState(AUnit, state, error) && state == kEnabled ? SERVICE_AUTO_START : SERVICE_DEMAND_START;
}

std::string ServiceNotInstalledText(const std::string& AUnit) {
  return "Служба " + AUnit + " не установлена; установите её командой \"zorvu -INSTALL\" от имени администратора";
}

TAppState& AppState() { return Runtime().Service<TAppState>(); }

TAppMode GetAppMode() {
  std::optional<std::string> runAs = Registry().ReadString(TRegistryRoot::rrClassesRoot, AppIdKey(), kRunAs);
  if (!runAs) return IsServiceSession() || IsServiceInstanceRunning() ? amService : amGUI;
  return SameText(*runAs, kInteractiveUser) ? amGUI : amService;
}

bool IsServiceSession() {
  auto& cache = Runtime().Service<TSessionCache>();
  std::call_once(cache.Once, [&] { cache.Service = IsServiceSessionInfo(ReadSessionInfo()); });
  return cache.Service;
}

bool IsGUIInstanceRunning() { return TNamedMutex::IsHeld(GUI_MUTEX_NAME); }

bool IsServiceInstanceRunning() { return TNamedMutex::IsHeld(SERVICE_MUTEX_NAME); }

}  // namespace zorvu
