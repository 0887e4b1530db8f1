/*
 * Gathers operating-system facts on Linux. InitOSInfo reads uname and the os-release text, and
 * ParseOSInfo turns them into a TOSInfo stored as a runtime service. The getters read that stored
 * copy, which is default-constructed if asked for before InitOSInfo runs. The Windows-era queries
 * return fixed answers.
 */
#include "foundation/OSInfo.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "foundation/DataFolder.h"
#include "foundation/Runtime.h"

namespace zorvu {

namespace {

constexpr int kNewestVersionIndex = 6;

// A value of an os-release line: KEY=value, KEY="value" or KEY='value'.
std::string OsReleaseValue(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Matching "KEY=" means a NAME lookup skips PRETTY_NAME lines.
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    std::string value = line.substr(key.size() + 1);
    // Quotes are stripped only when the same character opens and closes the value; a lone quote
    // stays.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

bool ReadFirstLine(const std::string& path, std::string& line) {
  std::ifstream in(path);
  if (!in) return false;
  std::getline(in, line);
  // An existing empty file counts as read and gives an empty line.
  return !in.bad();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  // An unreadable file yields an empty string, which InitOSInfo treats as missing.
  out << in.rdbuf();
  return out.str();
}

}  // namespace

TOSInfo ParseOSInfo(const std::string& osRelease, const std::string& sysName, const std::string& release,
                    const std::string& machine) {
  TOSInfo info;
  // For "6.1.0-18-amd64": strtol takes 6 and stops at '.', then 1, then 0, which stops at '-'. An
  // empty release leaves all three at 0.
  int* parts[] = {&info.MajorVersion, &info.MinorVersion, &info.BuildNumber};
  const char* p = release.c_str();
  for (int* part : parts) {
    char* end = nullptr;
    long value = std::strtol(p, &end, 10);
    if (end == p) break;
    *part = static_cast<int>(value);
    if (*end != '.') break;
    p = end + 1;
  }
  info.Name = OsReleaseValue(osRelease, "PRETTY_NAME");
  if (info.Name.empty()) info.Name = OsReleaseValue(osRelease, "NAME");
  if (info.Name.empty()) info.Name = sysName;
  info.ServicePack = machine.empty() ? release : release + " " + machine;
  return info;
}

void InitOSInfo() {
  struct utsname un {};
  // If uname fails, the name stays "Linux" and release and machine stay empty.
  std::string sysName = "Linux", release, machine;
  if (::uname(&un) == 0) {
    sysName = un.sysname;
    release = un.release;
    machine = un.machine;
  }
  std::string osRelease = ReadFile("/etc/os-release");
  if (osRelease.empty()) osRelease = ReadFile("/usr/lib/os-release");
  Runtime().Service<TOSInfo>() = ParseOSInfo(osRelease, sysName, release, machine);
  Runtime().Service<TDataFolders>().ResetDataFolder();
}

const TOSInfo& GetOSInfo() { return Runtime().Service<TOSInfo>(); }

// Linux: always the newest row of the Windows version table; no host here is too old.
int GetOSVersionIndex() { return kNewestVersionIndex; }
std::string GetOSName() { return GetOSInfo().Name; }
bool IsWorkstation() { return GetOSInfo().Workstation; }
// Linux: always true (the index is always 6).
bool IsVistaOrLater() { return GetOSVersionIndex() >= 2; }

std::string GetOSDescription() {
  const TOSInfo& info = GetOSInfo();
  return fmt::format("{}, сборка: {}.{}.{}, {}", info.Name, info.MajorVersion, info.MinorVersion,
                     info.BuildNumber, info.ServicePack);
}

// Linux: always false; the program runs natively.
bool IsRunningUnderWine() { return false; }

std::string GetLinuxVersion(const std::string& root) {
  std::string line;
  // Tries the signature file first, then /proc/version, and returns error text if both fail.
  if (ReadFirstLine(root + "/proc/version_signature", line)) return line;
  if (ReadFirstLine(root + "/proc/version", line)) return line;
  return "Ошибка при получении информации о Linux: не удалось прочитать " + root + "/proc/version";
}

}  // namespace zorvu
