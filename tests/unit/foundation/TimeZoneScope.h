#pragma once
// Puts a time zone (a POSIX TZ text) in place for a test's scope and restores the old one.
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zorvu::testing {

class TTimeZoneScope {
 public:
  explicit TTimeZoneScope(const char* AZone) {
    if (const char* old = std::getenv("TZ")) FOld = old;
    ::setenv("TZ", AZone, 1);
    ::tzset();
  }
  ~TTimeZoneScope() {
    if (FOld)
      ::setenv("TZ", FOld->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  TTimeZoneScope(const TTimeZoneScope&) = delete;
  TTimeZoneScope& operator=(const TTimeZoneScope&) = delete;

 private:
  std::optional<std::string> FOld;
};

}  // namespace zorvu::testing
