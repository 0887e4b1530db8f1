/*
 * Tests TAppState's start and stop sequences and its start time, the app mode kept in the registry
 * and the systemd unit, and the instance and session checks. The fixture gives each test a fresh
 * runtime, a manual clock at 5000, and registry and lock files under a temporary folder.
 * RegisterSteps installs handlers that log each start and stop into FLog, so tests compare that
 * log with the expected order. A TRuntimeScope opened inside a test starts a fresh state, and the
 * folders are set again for it where needed. TFakeUnitManager implements IServiceManager for one
 * unit, with answers each case sets, and records the enable and disable requests it gets.
 */
#include "model/AppStateUnit.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Runtime.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"
#include "unit/foundation/EnvVar.h"
#include "unit/platform/TempFolder.h"

namespace zorvu {
namespace {

class AppStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock starts at 5000, the value the start-time test expects as the first start.
    FClock = InstallManualClock(5000);
    // Registry values and lock files live in subfolders of FFolder.
    SetRegistryFolders(FFolder / "machine", FFolder / "user");
    SetNamedMutexFolders({FFolder / "run"});
  }
  // Registers a recording handler for every step; `failAt` raises in its start.
  void RegisterSteps(uint32_t failAt) {
    // Seven steps with their log names, listed in the order they start.
    const std::pair<TAppStep, const char*> steps[] = {
        {asChannelsDevices, "pseudo-devices"}, {asGlobalTagsList, "tag list"}, {asPrepareTopics, "mqtt"},
        {asChannels, "channels"},              {asDevices, "devices"},        {asProcessThread, "thread"},
        {asServers, "opcua"}};
    for (auto [step, name] : steps) {
      std::string text = name;
      // The step's flag is compared with failAt; the full-start case passes 0 and expects no
      // failure.
      bool fail = step == failAt;
      TAppStepHandler handler;
      handler.Start = [this, text, fail](bool manual) {
        FLog.push_back("start " + text + (manual ? " (manual)" : ""));
        if (fail) throw std::runtime_error("failed: " + text);
      };
      // asPrepareTopics gets no Stop, so a stop never logs it.
      if (step != asPrepareTopics) handler.Stop = [this, text] { FLog.push_back("stop " + text); };
      AppState().SetStepHandler(step, handler);
    }
    // This handler runs on every stop, even when nothing was started.
    AppState().SetClearGlobalTagsHandler([this] { FLog.push_back("clear global tags"); });
  }
  // Members are destroyed in reverse order, so FRuntime outlives the clock handle and the folder.
  TRuntimeScope FRuntime;
  testing::TTempFolder FFolder;
  std::shared_ptr<TManualClock> FClock;
  std::vector<std::string> FLog;
};

TEST_F(AppStateTest, StopUndoesOnlyTheStepsOfTheStart) {
  using V = std::vector<std::string>;
  // The servers stop before the global tag list is emptied and the pseudo-devices are freed.
  const V allStops = {"stop thread",       "stop channels",       "stop devices", "stop opcua",
                      "clear global tags", "stop pseudo-devices", "stop tag list"};
  struct TCase {
    const char* Title;
    uint32_t FailAt;
    uint32_t MaskAfterStart;
    V Stops;
  };
  // Each mask is the StepMask expected after the start. A failed start keeps only the bits of the
  // steps that finished, and the stop undoes just those. When the first step fails the mask is 0,
  // and only the tag clearing runs.
  const TCase cases[] = {
      {"full start", 0, 0x1BE, allStops},
      {"channel step fails: neither thread nor devices stopped", asChannels, 0xE,
       {"clear global tags", "stop pseudo-devices", "stop tag list"}},
      {"first step fails: only the tag list is emptied", asChannelsDevices, 0, {"clear global tags"}},
      {"thread fails", asProcessThread, 0x3E,
       {"stop channels", "stop devices", "clear global tags", "stop pseudo-devices", "stop tag list"}},
      {"OPC UA fails", asServers, 0xBE,
       {"stop thread", "stop channels", "stop devices", "clear global tags", "stop pseudo-devices",
        "stop tag list"}},
  };
  for (const auto& c : cases) {
    FLog.clear();
    // SetStepHandler replaces the previous case's handlers, so all cases run on the same AppState.
    RegisterSteps(c.FailAt);
    if (c.FailAt)
      EXPECT_THROW(AppState().StartSequence(true), std::runtime_error) << c.Title;
    else
      AppState().StartSequence(true);
    EXPECT_EQ(AppState().StepMask(), c.MaskAfterStart) << c.Title;
    FLog.clear();
    AppState().StopSequence();
    EXPECT_EQ(FLog, c.Stops) << c.Title;
    // After the stop, no step bit remains.
    EXPECT_EQ(AppState().StepMask(), 0u) << c.Title;
    // A second stop undoes nothing more.
    FLog.clear();
    AppState().StopSequence();
    // A second stop still clears the global tags, though it stops nothing.
    EXPECT_EQ(FLog, V{"clear global tags"}) << c.Title;
  }
}

TEST_F(AppStateTest, StartOrderAndManualFlag) {
  RegisterSteps(0);
  AppState().StartSequence(false);
  // Starts follow the step order, and the manual flag false adds no suffix.
  EXPECT_EQ(FLog, (std::vector<std::string>{"start pseudo-devices", "start tag list", "start mqtt",
                                            "start channels", "start devices", "start thread", "start opcua"}));
  AppState().StopSequence();
  FLog.clear();
  AppState().StartSequence(true);
  // The manual flag reaches each handler's Start.
  EXPECT_EQ(FLog.front(), "start pseudo-devices (manual)");
}

// Several servers on one step: they start in the order they were added and stop in
// reverse; when one fails, the step undoes the ones it had started and its bit stays clear.
TEST_F(AppStateTest, AStepWithSeveralHandlers) {
  using V = std::vector<std::string>;
  for (const bool fail : {false, true}) {
    FLog.clear();
    // A fresh scope each round, because AddStepHandler adds and the first round's handlers would
    // otherwise pile up; no clear handler is set in it.
    TRuntimeScope runtime;
    for (const std::string name : {"opcua", "other", "third"}) {
      TAppStepHandler handler;
      handler.Start = [this, name, fail](bool) {
        FLog.push_back("start " + name);
        if (fail && name == "third") throw std::runtime_error("failed: " + name);
      };
      handler.Stop = [this, name] { FLog.push_back("stop " + name); };
      // The name keys the handler on the step, and the order of adding sets the start order.
      AppState().AddStepHandler(asServers, name, handler);
    }
    if (fail) {
      EXPECT_THROW(AppState().StartSequence(false), std::runtime_error);
      // third raises, so the others already started are stopped in reverse; third itself is not
      // stopped.
      EXPECT_EQ(FLog, (V{"start opcua", "start other", "start third", "stop other", "stop opcua"}));
      EXPECT_EQ(AppState().StepMask() & asServers, 0u);
    } else {
      AppState().StartSequence(false);
      EXPECT_EQ(FLog, (V{"start opcua", "start other", "start third"}));
    }
    FLog.clear();
    AppState().StopSequence();
    // After a failed start the servers' bit is clear, so the stop logs nothing.
    EXPECT_EQ(FLog, fail ? V{} : (V{"stop third", "stop other", "stop opcua"}));
  }
}

TEST_F(AppStateTest, StartTimeIsSetOnlyByTheFirstStart) {
  // Before any start the time is 0.
  EXPECT_EQ(AppState().StartTime(), 0);
  AppState().StartSequence(true);
  EXPECT_EQ(AppState().StartTime(), 5000);
  AppState().StopSequence();
  FClock->Advance(1000);
  // The clock now reads 6000, but the first start's 5000 is kept.
  AppState().StartSequence(true);
  EXPECT_EQ(AppState().StartTime(), 5000);

  // A start that fails before the time is recorded leaves it 0.
  TRuntimeScope fresh;
  InstallManualClock(7000);
  // Only devices has a handler here, and it throws, so the start ends before the time is set even
  // though the clock reads 7000.
  AppState().SetStepHandler(asDevices, {[](bool) { throw std::runtime_error("x"); }, nullptr});
  EXPECT_THROW(AppState().StartSequence(true), std::runtime_error);
  EXPECT_EQ(AppState().StartTime(), 0);
}

TEST_F(AppStateTest, AppModeFromTheRegistry) {
  // The RunAs value sits under AppID and the server CLSID in the classes root.
  const std::string key = std::string("AppID\\") + OPCDA_SERVER_CLSID;
  struct TCase {
    const char* RunAs;  // nullptr: no value
    TAppMode Mode;
  };
  // RunAs is compared ignoring case but otherwise exactly, so a trailing space gives the service
  // mode. No value in a desktop session gives the window.
  const TCase cases[] = {{"Interactive User", amGUI},
                         {"INTERACTIVE USER", amGUI},
                         {"interactive user", amGUI},
                         {"nt authority\\system", amService},
                         {"Interactive User ", amService},
                         {nullptr, amGUI}};  // a desktop session: the window
  // An empty INVOCATION_ID counts as unset, and DISPLAY marks a desktop.
  testing::TEnvVar invocation("INVOCATION_ID", ""), display("DISPLAY", ":0");
  // Before the key exists at all, the mode is the window.
  EXPECT_EQ(GetAppMode(), amGUI);  // no key at all
  Registry().CreateKey(TRegistryRoot::rrClassesRoot, key);
  for (const auto& c : cases) {
    // The value is deleted first, so each case sees only its own value.
    Registry().DeleteValue(TRegistryRoot::rrClassesRoot, key, "RunAs");
    if (c.RunAs) Registry().WriteString(TRegistryRoot::rrClassesRoot, key, "RunAs", c.RunAs);
    EXPECT_EQ(GetAppMode(), c.Mode) << (c.RunAs ? c.RunAs : "(none)");
  }
  Registry().DeleteValue(TRegistryRoot::rrClassesRoot, key, "RunAs");
  // Without a value, a window beside the running service instance sees the service mode.
  {
    // With the service lock held and no RunAs value, the mode is the service.
    auto service = TNamedMutex::Create(SERVICE_MUTEX_NAME);
    ASSERT_TRUE(service);
    EXPECT_EQ(GetAppMode(), amService);
  }
  // And so does the service itself.
  testing::TEnvVar systemd("INVOCATION_ID", "x");
  // A new runtime, so the session answer is read again with INVOCATION_ID set; the folders are set
  // again for it.
  TRuntimeScope serviceProcess;
  SetRegistryFolders(FFolder / "machine", FFolder / "user");
  SetNamedMutexFolders({FFolder / "run"});
  EXPECT_EQ(GetAppMode(), amService);
}

// A service manager with one unit, whose answers a case sets; it records the changes asked.
class TFakeUnitManager : public IServiceManager {
 public:
  // Stage decides whether queries and the file state succeed.
  TUnitQueryStage Stage = TUnitQueryStage::Ok;
  // The unit file's state as reported, updated by successful enables and disables.
  std::string FileState = "disabled";
  // When set, each enable or disable is refused with an error.
  bool Refuse = false;
  // Every enable or disable request in order, refused ones included.
  std::vector<std::string> Calls;

  // A failed query carries "no " and the unit name, the error the no-manager case expects.
  TUnitState QueryUnit(const std::string& AUnit) override {
    TUnitState state;
    state.Stage = Stage;
    state.ActiveState = "inactive";
    if (Stage != TUnitQueryStage::Ok) state.Error = "no " + AUnit;
    return state;
  }
  // Starting and stopping always fail; SetAppMode is expected not to call them.
  bool StartUnit(const std::string&, std::string&) override { return false; }
  bool StopUnit(const std::string&, std::string&) override { return false; }
  // Any stage but Ok reports the unit file as missing.
  bool UnitFileState(const std::string&, std::string& AState, std::string& AError) override {
    if (Stage != TUnitQueryStage::Ok) {
      AError = "No such file or directory";
      return false;
    }
    AState = FileState;
    return true;
  }
  // The request is logged before the refusal check; only a successful change updates FileState.
  bool EnableUnit(const std::string& AUnit, bool AEnable, std::string& AError) override {
    Calls.push_back((AEnable ? "enable " : "disable ") + AUnit);
    if (Refuse) {
      AError = "Access denied";
      return false;
    }
    FileState = AEnable ? "enabled" : "disabled";
    return true;
  }
};

// The mode: the unit enabled or disabled when that changes, then "RunAs", its key made when
// missing; a unit that cannot be changed leaves the mode as it was, and the service mode
// needs an installed unit while the window mode does not.
TEST_F(AppStateTest, SetAppModeWritesRunAsAndTheUnit) {
  const std::string key = std::string("AppID\\") + OPCDA_SERVER_CLSID;
  struct TCase {
    const char* Title;
    TUnitQueryStage Stage;
    const char* FileState;
    bool Refuse;
    TAppMode Mode;
    uint32_t StartType;
    const char* Call;    // "" when none
    const char* Error;   // "" when none
    const char* RunAs;   // after
  };
  // The expected error when the unit is not installed.
  const std::string notInstalled = ServiceNotInstalledText("zorvu.service");
  // By the case titles, start type 2 is at boot and 3 is on demand. The unit changes only when its
  // file state differs: disabled with 2 is enabled, and enabled with 3 is disabled. The window
  // mode disables an enabled unit and needs no unit at all. Every error case leaves RunAs
  // unwritten.
  const TCase cases[] = {
      {"service at boot", TUnitQueryStage::Ok, "disabled", false, amService, 2, "enable zorvu.service", "",
       "nt authority\\system"},
      {"service on demand, enabled before", TUnitQueryStage::Ok, "enabled", false, amService, 3,
       "disable zorvu.service", "", "nt authority\\system"},
      {"service on demand, nothing to change", TUnitQueryStage::Ok, "disabled", false, amService, 3, "", "",
       "nt authority\\system"},
      {"window, enabled before", TUnitQueryStage::Ok, "enabled", false, amGUI, 2, "disable zorvu.service", "",
       "Interactive User"},
      {"window without the unit", TUnitQueryStage::Unit, "", false, amGUI, 3, "", "", "Interactive User"},
      {"window without a manager", TUnitQueryStage::Manager, "", false, amGUI, 3, "", "", "Interactive User"},
      {"service without the unit", TUnitQueryStage::Unit, "", false, amService, 2, "", notInstalled.c_str(), ""},
      {"service without a manager", TUnitQueryStage::Manager, "", false, amService, 2, "", "no zorvu.service", ""},
      {"service refused", TUnitQueryStage::Ok, "disabled", true, amService, 2, "enable zorvu.service",
       "Access denied", ""},
  };
  for (const TCase& c : cases) {
    // The key is deleted each round, so SetAppMode must create it before writing RunAs.
    Registry().DeleteKey(TRegistryRoot::rrClassesRoot, key);
    TFakeUnitManager manager;
    manager.Stage = c.Stage;
    manager.FileState = c.FileState;
    manager.Refuse = c.Refuse;
    std::string error;
    try {
      TAppState::SetAppMode(c.Mode, c.StartType, manager, "zorvu.service");
    } catch (const std::exception& e) {
      error = e.what();
    }
    // The expected error text, or "" for a case that must succeed.
    EXPECT_EQ(error, c.Error) << c.Title;
    // At most one change request per case.
    EXPECT_EQ(manager.Calls, *c.Call ? std::vector<std::string>{c.Call} : std::vector<std::string>{}) << c.Title;
    // value_or("") lets a missing RunAs compare as the empty text.
    EXPECT_EQ(Registry().ReadString(TRegistryRoot::rrClassesRoot, key, "RunAs").value_or(""), c.RunAs) << c.Title;
  }
}

TEST_F(AppStateTest, ServiceStartTypeFollowsTheUnitFile) {
  TFakeUnitManager manager;
  // Only "enabled" gives 2; "static" and "enabled-runtime" give 3.
  for (auto [state, type] : {std::pair{"enabled", 2u}, {"disabled", 3u}, {"static", 3u}, {"enabled-runtime", 3u}}) {
    manager.FileState = state;
    EXPECT_EQ(ServiceStartType(manager, "zorvu.service"), type) << state;
  }
  manager.Stage = TUnitQueryStage::Unit;
  // A missing unit gives 3, not an error.
  EXPECT_EQ(ServiceStartType(manager, "zorvu.service"), 3u);
}

TEST_F(AppStateTest, ServiceSessionKeepsItsFirstAnswer) {
  // An empty variable counts as unset.
  testing::TEnvVar invocation("INVOCATION_ID", ""), display("DISPLAY", ":0"), wayland("WAYLAND_DISPLAY", "");
  bool first = IsServiceSession();
  // The first answer is false: a desktop with no systemd variable.
  EXPECT_FALSE(first);
  testing::TEnvVar systemd("INVOCATION_ID", "x");
  // Setting INVOCATION_ID afterwards does not change the kept answer.
  EXPECT_EQ(IsServiceSession(), first);
  TRuntimeScope nextProcess;
  // The new runtime reads the environment again and sees the service.
  EXPECT_TRUE(IsServiceSession());
}

TEST_F(AppStateTest, InstanceTestsTakeNoMutex) {
  EXPECT_FALSE(IsGUIInstanceRunning());
  EXPECT_FALSE(IsServiceInstanceRunning());
  // Only the service lock is taken.
  auto service = TNamedMutex::Create(SERVICE_MUTEX_NAME);
  ASSERT_TRUE(service);
  EXPECT_FALSE(IsGUIInstanceRunning());
  EXPECT_TRUE(IsServiceInstanceRunning());
  // The GUI check took no lock, so creating it still succeeds.
  EXPECT_TRUE(TNamedMutex::Create(GUI_MUTEX_NAME));  // the test did not take it
}

}  // namespace
}  // namespace zorvu
