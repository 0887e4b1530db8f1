/*
 * Checks how the environment decides a service session: one with no non-empty DISPLAY or
 * WAYLAND_DISPLAY, or any session where INVOCATION_ID is set, even with a display. Variables are
 * read through a lookup function passed in, so each case supplies its own environment.
 */
#include "platform/Session.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace zorvu {
namespace {

struct TSessionCase {
  const char* Title;
  std::map<std::string, std::string> Env;
  bool Service;
};

TEST(SessionTest, ServiceSessionFromEnvironment) {
  const TSessionCase cases[] = {
      {"nothing set: no display", {}, true},
      {"X display", {{"DISPLAY", ":0"}}, false},
      {"Wayland display", {{"WAYLAND_DISPLAY", "wayland-0"}}, false},
      {"empty display counts as none", {{"DISPLAY", ""}}, true},
      {"systemd unit, even with a display", {{"DISPLAY", ":0"}, {"INVOCATION_ID", "abc"}}, true},
      {"systemd unit", {{"INVOCATION_ID", "abc"}}, true},
  };
  for (const auto& c : cases) {
    // Like getenv, the lookup returns nullptr for an unset name. The returned pointer stays valid
    // because c.Env outlives the call.
    TSessionInfo info = ReadSessionInfo([&](const char* name) -> const char* {
      auto it = c.Env.find(name);
      return it == c.Env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(IsServiceSessionInfo(info), c.Service) << c.Title;
  }
}

}  // namespace
}  // namespace zorvu
