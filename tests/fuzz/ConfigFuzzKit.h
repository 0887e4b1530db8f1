#pragma once
// What the configuration fuzz targets share, set up once per process from
// LLVMFuzzerInitialize: the device kinds registered as the program does at start-up. An
// input then costs its load and save alone: it is read from memory, nothing is polled (no
// thread starts), the log is never initialised, so AddLog writes nothing, and saves and
// exports are made in full but in memory (the bytes a file would get), so no input touches
// the file system. A crash still stops the fuzzer.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "channels/ChannelKinds.h"
#include "drivers/DriverKinds.h"
#include "model/Config.h"

namespace zorvu::fuzz {

inline void SetUpProcess() {
  RegisterDriverKinds();
  RegisterChannelKinds();
  RegisterConfigurationStartup();
}

// A save of the loaded configuration, as SaveConfig makes it; its failures are the save's
// own (reported, not a crash).
inline void Save(TConfiguration& AConfig, TConfigSaveType AType) {
  try {
    const std::string bytes = AConfig.SaveData(AType);
    (void)bytes;
  } catch (const std::exception&) {
  }
}

}  // namespace zorvu::fuzz

// ASan keeps 256 MB of freed memory from reuse by default; an input here frees a few megabytes
// at most, so 16 MB still catches a use after free within it, and the next inputs reuse warm
// memory instead of faulting in fresh pages (three times the inputs a second for the CSV).
// ASAN_OPTIONS still overrides it.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

namespace zorvu::fuzz {

inline std::string_view Text(const uint8_t* AData, size_t ASize) {
  return {reinterpret_cast<const char*>(AData), ASize};
}

}  // namespace zorvu::fuzz
