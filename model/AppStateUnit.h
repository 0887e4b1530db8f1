#pragma once
// The application state: whether polling runs, the start and stop sequences that bring
// channels, devices, the device-processing thread and the OPC UA server up and down,
// the start/stop lock, and the process-wide tests of how the program runs (operating
// mode, service session, running instances).
//
// The steps themselves belong to their subsystems, which register their handlers here
// (a step may have several: every server adds its own to asServers). The start sequence
// sets one bit of the step mask per finished step; the stop sequence undoes exactly the
// steps whose bits are set, so a stop after a start that failed part way undoes only what
// that start did.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/AuxilClasses.h"

namespace zorvu {

class IServiceManager;

enum TAppMode { amGUI = 0, amService = 1 };

// The steps, by their bit in the step mask, in start order. Bits 0x1 and 0x40 are
// not used.
enum TAppStep : uint32_t {
  asChannelsDevices = 0x2,  // channel pseudo-devices added / removed
  asGlobalTagsList = 0x4,   // global tag list built / tag names given back
  asPrepareTopics = 0x8,    // the configuration's MQTT topics prepared / nothing
  asChannels = 0x10,        // channels started / stopped
  asDevices = 0x20,         // devices started (Modbus task pool first) / stopped
  asProcessThread = 0x80,   // device-processing thread made and started / stopped, freed
  asServers = 0x100,        // the servers' front ends (OPC UA) made and started / stopped, freed
};

struct TAppStepHandler {
  std::function<void(bool AManual)> Start;  // raises on failure
  std::function<void()> Stop;               // may be empty
};

// The OPC DA server's class identifier; its registration lives under "AppID\<this>".
constexpr const char* OPCDA_SERVER_CLSID = "{3BEE183B-D034-4F83-9BB3-F8185DDC9726}";
constexpr const char* SERVICE_NAME = "ZorvuService";
// The service's start types: at boot (the systemd unit enabled) or on demand (disabled).
constexpr uint32_t SERVICE_AUTO_START = 2;
constexpr uint32_t SERVICE_DEMAND_START = 3;
// The instances' named mutexes.
constexpr const char* GUI_MUTEX_NAME = "Global\\zorvu";
constexpr const char* SERVICE_MUTEX_NAME = "Global\\zorvu_service";
constexpr const char* SETUP_MUTEX_NAME = "Global\\zorvu_setup";

class TAppState {
 public:
  TAppState() = default;
  TAppState(const TAppState&) = delete;
  TAppState& operator=(const TAppState&) = delete;

  // Read by many threads; set by the callers of the sequences.
  bool Running() const { return FRunning.load(std::memory_order_acquire); }
  void SetRunning(bool AValue) { FRunning.store(AValue, std::memory_order_release); }

  // The process was started by COM: the command line's "-embedding", which
  // ProcessCommandLine keeps in the program settings.
  bool StartedByCom() const;

  // Tick of the first start since the program began; 0 until then.
  int64_t StartTime() const { return FStartTime.load(std::memory_order_acquire); }
  uint32_t StepMask() const { return FStepMask.load(std::memory_order_acquire); }

  // Subsystems plug their steps in. A step without a handler still counts as done. A
  // step's handlers start in the order they were added and stop in reverse order; one
  // added again under its name is replaced in its place. When a handler's start raises,
  // the handlers of that step that had started are stopped again.
  void AddStepHandler(TAppStep AStep, const std::string& AName, TAppStepHandler AHandler);
  // The step's one handler: the handler added under the empty name.
  void SetStepHandler(TAppStep AStep, TAppStepHandler AHandler) { AddStepHandler(AStep, "", std::move(AHandler)); }
  // The stop step that runs whatever the mask holds: emptying the global tag list.
  void SetClearGlobalTagsHandler(std::function<void()> AHandler);

  // Errors of a step propagate; the bits of the finished steps stay set.
  void StartSequence(bool AManual);
  // Undoes the steps whose bits are set, clearing each bit once its step is undone.
  void StopSequence();

  // Held by callers that start or stop polling from several threads, around the whole
  // sequence.
  TCriticalSection& StartStopCrSect() { return FStartStopCrSect; }

  // The operating mode: "RunAs" of the OPC DA server's AppID (the key made when missing), and
  // the service unit enabled at boot for the service mode with SERVICE_AUTO_START, disabled
  // otherwise. The unit first: a failure raises with its reason (plainly when the unit is
  // not installed) and leaves the mode as it was. The service mode needs the unit; the window
  // mode does without one (nothing to disable).
  static void SetAppMode(TAppMode AMode, uint32_t AStartType, IServiceManager& AManager, const std::string& AUnit);

 private:
  void RunStart(TAppStep AStep, bool AManual);
  void RunStop(TAppStep AStep);

  std::atomic<bool> FRunning{false};
  std::atomic<int64_t> FStartTime{0};
  std::atomic<uint32_t> FStepMask{0};
  std::mutex FHandlersLock;
  std::vector<std::pair<std::string, TAppStepHandler>> Handlers(TAppStep AStep);

  std::map<uint32_t, std::vector<std::pair<std::string, TAppStepHandler>>> FHandlers;
  std::function<void()> FClearGlobalTags;
  TCriticalSection FStartStopCrSect;
};

// The application state of the current runtime.
TAppState& AppState();

// amGUI when the OPC DA server's "RunAs" is "Interactive User" (any letter case), amService
// for any other value. Without a value (a fresh data folder), the mode the program runs in:
// amService in a service session or while the service instance runs, amGUI otherwise.
TAppMode GetAppMode();
// The service's start type: SERVICE_AUTO_START when the unit's file is enabled,
// SERVICE_DEMAND_START otherwise (also when the manager cannot tell).
uint32_t ServiceStartType(IServiceManager& AManager, const std::string& AUnit);
// The text for a service unit that is not installed.
std::string ServiceNotInstalledText(const std::string& AUnit);
// A service session: started by systemd or without a display. Decided on the first call
// and kept for the life of the runtime.
bool IsServiceSession();
// Whether the windowed or the service instance holds its mutex. Neither takes one.
bool IsGUIInstanceRunning();
bool IsServiceInstanceRunning();

}  // namespace zorvu
