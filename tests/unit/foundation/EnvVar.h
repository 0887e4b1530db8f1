#pragma once
// Sets an environment variable for a test's scope and restores the old state afterwards.
#include <cstdlib>
#include <string>

namespace zorvu::testing {

class TEnvVar {
 public:
  TEnvVar(const char* name, const std::string& value) : FName(name) {
    if (const char* old = std::getenv(name)) {
      FOld = old;
      FHadOld = true;
    }
    ::setenv(name, value.c_str(), 1);
  }
  ~TEnvVar() {
    if (FHadOld)
      ::setenv(FName, FOld.c_str(), 1);
    else
      ::unsetenv(FName);
  }
  TEnvVar(const TEnvVar&) = delete;
  TEnvVar& operator=(const TEnvVar&) = delete;

 private:
  const char* FName;
  std::string FOld;
  bool FHadOld = false;
};

}  // namespace zorvu::testing
