/*
 * Reads two facts through a replaceable environment reader and decides from them whether the
 * process runs as a service.
 */
#include "platform/Session.h"

#include <cstdlib>

namespace zorvu {

namespace {
bool IsSet(const TEnvReader& getenv, const char* name) {
  const char* value = getenv(name);
  // A variable set to the empty string counts as unset, so an exported but empty DISPLAY gives no
  // display.
  return value != nullptr && *value != '\0';
}
}  // namespace

TSessionInfo ReadSessionInfo() {
  return ReadSessionInfo([](const char* name) { return static_cast<const char*>(std::getenv(name)); });
}

TSessionInfo ReadSessionInfo(const TEnvReader& getenv) {
  TSessionInfo info;
  info.StartedBySystemd = IsSet(getenv, "INVOCATION_ID");
  info.HasDisplay = IsSet(getenv, "DISPLAY") || IsSet(getenv, "WAYLAND_DISPLAY");
  return info;
}

bool IsServiceSessionInfo(const TSessionInfo& info) {
  return info.StartedBySystemd || !info.HasDisplay;
}

}  // namespace zorvu
