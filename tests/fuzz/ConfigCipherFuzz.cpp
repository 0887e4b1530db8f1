// libFuzzer target: an enciphered configuration file. The input goes through the same load
// as any file (plain XML first, then both keys), seeded with enciphered saves so the
// mutations reach the deciphering and the document inside.
#include <cstddef>
#include <cstdint>

#include "ConfigFuzzKit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zorvu::fuzz::RegisterKindsOnce();
  const std::string& path = zorvu::fuzz::WriteInput(data, size, ".cfx");
  zorvu::TConfiguration config;
  config.LoadConfig(path);
  // A deciphered load saves enciphered again.
  if (config.Loaded()) config.SaveConfig(path + ".out.cfx");
  return 0;
}
