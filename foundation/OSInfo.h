#pragma once
// Facts about the operating system, read once at start-up (uname and /etc/os-release)
// and only read afterwards.
#include <string>

namespace zorvu {

struct TOSInfo {
  int MajorVersion = 0;  // of the kernel release, e.g. 6 of "6.1.0-18-amd64"
  int MinorVersion = 0;
  int BuildNumber = 0;
  std::string Name;         // PRETTY_NAME of os-release, else NAME, else the kernel's name
  std::string ServicePack;  // the full kernel release and the machine, e.g. "6.1.0-18-amd64 x86_64"
  bool Workstation = true;
};

// Builds the facts from the text of an os-release file and uname's fields.
TOSInfo ParseOSInfo(const std::string& osRelease, const std::string& sysName, const std::string& release,
                    const std::string& machine);

// Reads the facts and forgets the remembered data folder. Called once, first thing at start.
void InitOSInfo();
const TOSInfo& GetOSInfo();

// The version index of the Windows table; a Linux host is always the newest (6).
int GetOSVersionIndex();
std::string GetOSName();
bool IsWorkstation();
bool IsVistaOrLater();
// "<name>, сборка: <major>.<minor>.<build>, <service pack>"
std::string GetOSDescription();
// The program runs natively, never under Wine.
bool IsRunningUnderWine();
// First line of /proc/version_signature, else of /proc/version, below `root`; the error
// text "Ошибка при получении информации о Linux: ..." when neither can be read.
std::string GetLinuxVersion(const std::string& root = "");

}  // namespace zorvu
