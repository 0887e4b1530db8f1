// libFuzzer target: a configuration file (XML) loaded as the program loads it, with every
// device kind registered; after a load the configuration is saved again, as a user would
// (the bytes of a JSON save, made in memory).
#include <cstddef>
#include <cstdint>

#include "ConfigFuzzKit.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zorvu::fuzz::SetUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zorvu::TConfiguration config;
  config.LoadConfigData(zorvu::fuzz::Text(data, size), "input.cfx");
  if (config.Loaded()) zorvu::fuzz::Save(config, zorvu::cstJson);
  return 0;
}
