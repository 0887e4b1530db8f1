#pragma once
// The host's service manager as the service-control device and the settings dialog see it:
// the state of one unit, starting or stopping it, and whether it starts at boot. On Linux that is systemd over D-Bus (sd-bus) on the system
// bus; DBUS_SYSTEM_BUS_ADDRESS points it at another bus. Unit names go to the manager as
// method arguments only, never through a shell.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvu {

// Where a state query stopped.
enum class TUnitQueryStage : uint8_t {
  Ok,       // the unit's state was read
  Manager,  // no bus, or nobody owns the manager's name
  Unit,     // the unit could not be loaded, or the manager does not know it
  Status,   // its state properties could not be read
};

struct TUnitState {
  TUnitQueryStage Stage = TUnitQueryStage::Manager;
  std::string LoadState;    // "loaded", "not-found" ...
  std::string ActiveState;  // "active", "activating", "deactivating", "reloading", "inactive", "failed"
  std::string SubState;
  uint32_t JobId = 0;       // a job queued for the unit; 0 when none
  std::string Error;        // the failure's text (Stage not Ok)

  bool Running() const { return ActiveState == "active"; }
  // Between two states: a state change under way, or a job not yet run.
  bool Pending() const {
    return ActiveState == "activating" || ActiveState == "deactivating" || ActiveState == "reloading" || JobId != 0;
  }
};

class IServiceManager {
 public:
  virtual ~IServiceManager() = default;
  virtual TUnitState QueryUnit(const std::string& AUnit) = 0;
  // Start or stop jobs in "replace" mode; false with the manager's text.
  virtual bool StartUnit(const std::string& AUnit, std::string& AError) = 0;
  virtual bool StopUnit(const std::string& AUnit, std::string& AError) = 0;
  // Whether the unit's file is enabled (starts at boot): the manager's unit-file state, such
  // as "enabled", "disabled", "static"; false with the manager's text, also when there is no
  // such file.
  virtual bool UnitFileState(const std::string& AUnit, std::string& AState, std::string& AError) {
    AState.clear();
    AError = "Unit files are not supported";
    return false;
  }
  // Enables or disables the unit's file, as "systemctl enable/disable" without the reload;
  // false with the manager's text.
  virtual bool EnableUnit(const std::string& AUnit, bool AEnable, std::string& AError) {
    (void)AUnit;
    (void)AEnable;
    AError = "Unit files are not supported";
    return false;
  }
  // The names of the ".service" units the manager has loaded, in its order; false with the
  // manager's text. A manager that cannot list says so.
  virtual bool ListUnits(std::vector<std::string>& AUnits, std::string& AError) {
    AUnits.clear();
    AError = "Listing units is not supported";
    return false;
  }
};

// The manager on the system bus (sd-bus). Not thread-safe: one user at a time.
std::unique_ptr<IServiceManager> MakeSystemServiceManager();

// The unit a configured name stands for: a name without a unit suffix gets ".service";
// nullopt for an empty name, a name longer than a unit name may be, or one with a character
// outside [A-Za-z0-9:_.\@-].
std::optional<std::string> ServiceUnitName(const std::string& AName);

}  // namespace zorvu
