#pragma once
// How this process was started, as far as the choice of runner cares: under systemd
// (INVOCATION_ID is set for every unit's process) or in a session with a display.
#include <functional>
#include <string>

namespace zorvu {

struct TSessionInfo {
  bool StartedBySystemd = false;  // INVOCATION_ID set
  bool HasDisplay = false;        // DISPLAY or WAYLAND_DISPLAY set and not empty
};

// Reads the facts from the environment; `getenv` lets tests supply their own.
using TEnvReader = std::function<const char*(const char*)>;
TSessionInfo ReadSessionInfo();
TSessionInfo ReadSessionInfo(const TEnvReader& getenv);

// A service session: started by systemd, or no display to show a window on.
bool IsServiceSessionInfo(const TSessionInfo& info);

}  // namespace zorvu
