// libFuzzer target: random text as the host files the host information device reads (the
// mount table, /proc/stat, key-value files, os-release values, volume ids).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/HostInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const zorvu::TMountEntry& entry : zorvu::ParseMounts(text)) {
    (void)zorvu::IsPseudoFileSystem(entry.FileSystem);
    (void)zorvu::IsNetworkFileSystem(entry.FileSystem);
  }
  (void)zorvu::UnescapeMountField(text);
  zorvu::TCpuTimes times;
  if (zorvu::ParseCpuTimes(text, times)) (void)zorvu::CpuLoadPercent(zorvu::TCpuTimes{}, times);
  (void)zorvu::FindKeyValue(text, "MemTotal", ':');
  (void)zorvu::UnquoteShellValue(zorvu::FindKeyValue(text, "PRETTY_NAME", '='));
  (void)zorvu::VolumeSerialFromUuid(text);
  return 0;
}
