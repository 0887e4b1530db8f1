#pragma once
// What the configuration fuzz targets share: the device kinds registered as the program
// does at start-up, and the input put in a file, since the loaders read files.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "channels/ChannelKinds.h"
#include "drivers/DriverKinds.h"
#include "model/Config.h"

namespace zorvu::fuzz {

inline void RegisterKindsOnce() {
  static const bool done = [] {
    RegisterDriverKinds();
    RegisterChannelKinds();
    RegisterConfigurationStartup();
    return true;
  }();
  (void)done;
}

// One file per process, rewritten for every input.
inline const std::string& InputFile(const char* AExtension) {
  static const std::string path =
      "/tmp/zorvu-fuzz-" + std::to_string(::getpid()) + AExtension;
  return path;
}

inline const std::string& WriteInput(const uint8_t* AData, size_t ASize, const char* AExtension) {
  const std::string& path = InputFile(AExtension);
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(AData),
                                                                 static_cast<std::streamsize>(ASize));
  return path;
}

}  // namespace zorvu::fuzz
