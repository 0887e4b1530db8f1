#include "foundation/VolumeSerial.h"

#include <cctype>
#include <fstream>

#include "foundation/Md5.h"

namespace zorvu {

namespace {

// The id: exactly 32 hex digits on the first line; empty otherwise.
std::string ReadMachineId(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  if (line.size() != 32) return {};
  for (char c : line)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
  // A copy: the move trips a GCC 12 false -Warray-bounds that libstdc++ silences itself, but
  // not under the precompiled header (it drops the library's pragma).
  return std::string(line);
}

}  // namespace

uint32_t GetSystemVolumeSerial(const std::string& machineIdFile) {
  std::string id;
  if (!machineIdFile.empty()) {
    id = ReadMachineId(machineIdFile);
  } else {
    for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
      id = ReadMachineId(file);
      if (!id.empty()) break;
    }
  }
  if (id.empty()) return 0;
  for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string keyed = "zorvu-volume-serial:" + id;
  const TMD5Digest digest = MD5Buffer(keyed.data(), keyed.size());
  return uint32_t(digest[0]) | uint32_t(digest[1]) << 8 | uint32_t(digest[2]) << 16 | uint32_t(digest[3]) << 24;
}

}  // namespace zorvu
