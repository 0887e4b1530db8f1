#pragma once
// What the configuration fuzz targets share, set up once per process from
// LLVMFuzzerInitialize: the device kinds registered as the program does at start-up, and the
// names saves and exports write to. An input then costs its load and save alone: it is read
// from memory, nothing is polled (no thread starts), and the log is never initialised, so
// AddLog writes nothing. Saves and exports run in full, into a private folder whose output
// names lead to /dev/null, so no input reaches the disk. A crash still stops the fuzzer.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "channels/ChannelKinds.h"
#include "drivers/DriverKinds.h"
#include "model/Config.h"

namespace zorvu::fuzz {

// The private folder, removed when the process ends normally.
class TOutputFolder {
 public:
  TOutputFolder() {
    char pattern[] = "/tmp/zorvu-fuzz-XXXXXX";
    if (::mkdtemp(pattern)) FPath = pattern;
  }
  ~TOutputFolder() {
    std::error_code ec;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, ec);
  }
  // "<folder>/out<extension>", a link to /dev/null made on first use.
  std::string Output(const std::string& AExtension) {
    const std::string path = FPath + "/out" + AExtension;
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec)) std::filesystem::create_symlink("/dev/null", path, ec);
    return path;
  }

 private:
  std::string FPath;
};

inline TOutputFolder& OutputFolder() {
  static TOutputFolder folder;
  return folder;
}

inline void SetUpProcess() {
  RegisterDriverKinds();
  RegisterChannelKinds();
  RegisterConfigurationStartup();
  OutputFolder();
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
