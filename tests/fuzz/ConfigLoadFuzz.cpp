// libFuzzer target: a configuration file (XML) loaded as the program loads it, with every
// device kind registered; after a load the configuration is saved again, as a user would.
#include <cstddef>
#include <cstdint>

#include "ConfigFuzzKit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zorvu::fuzz::RegisterKindsOnce();
  const std::string& path = zorvu::fuzz::WriteInput(data, size, ".cfx");
  zorvu::TConfiguration config;
  config.LoadConfig(path);
  if (config.Loaded()) config.SaveConfig(path + ".json");
  return 0;
}
