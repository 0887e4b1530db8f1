#pragma once
// The data folder: every file the program writes on its own account (settings, view
// settings, logs, exception reports, OPC UA certificate stores, register maps) lives
// below it. Paths use "/" throughout.
//
// On Linux the folder is $ALLUSERSPROFILE/Zorvu when that variable is set (tests point it
// at a temporary folder), otherwise /var/lib/Zorvu when it can be written, otherwise
// $XDG_DATA_HOME/Zorvu (~/.local/share/Zorvu).
#include <optional>
#include <shared_mutex>
#include <string>

namespace zorvu {

// Remembered folder and name values of the process (a runtime service). Each value is
// computed on its first call and then kept; two threads that miss at once both compute
// the same value and the second store wins.
class TDataFolders {
 public:
  std::string DataFolder();
  std::string ExceptionsFolder();
  std::string LogsFolder();
  std::string TrustedCertsFolder();
  std::string UntrustedCertsFolder();
  std::string UserName();
  std::string ComputerName();

  // Forgets the remembered data folder (start-up does this once).
  void ResetDataFolder();

 private:
  template <class Compute>
  std::string Remembered(std::optional<std::string>& slot, Compute compute, bool createUnderLock);

  std::shared_mutex FLock;
  std::optional<std::string> FDataFolder, FExceptionsFolder, FLogsFolder, FTrustedCerts,
      FUntrustedCerts, FUserName, FComputerName;
};

// Creates one directory level when it is missing. Failures are not reported here: the
// later file operation fails instead.
void CreateFolderLevel(const std::string& path);

std::string GetDataFolder();
std::string GetExceptionsFolder();
std::string GetLogsFolder();
std::string GetPKIFolder();
std::string GetOPCUAPKIFolder();
// OPC UA PKI folder + "/" + store + "/certs"; both levels are created.
std::string GetCertStoreFolder(const std::string& storeName);
std::string GetTrustedCertsFolder();
std::string GetUntrustedCertsFolder();
std::string GetSettingsFileName();
std::string GetViewFileName();

// The login name of the user running the program (empty when unknown); remembered.
std::string GetUserNameStr();
// The host name; empty when it cannot be read (and then not remembered).
std::string GetComputerNameStr();

}  // namespace zorvu

namespace zorvu {

// Where the data folder goes, from the values it depends on (no folder is created):
// `allUsersProfile` with backslashes turned into "/" when given; else `systemParent` +
// "/Zorvu" when that folder exists writable or can be made in a writable parent; else
// `xdgDataHome` (when absolute) or `home` + "/.local/share", + "/Zorvu".
struct TDataFolderChoice {
  std::string Path;
  bool CreateParents = false;  // the per-user location may need its parents made
};
TDataFolderChoice ChooseDataFolder(const char* allUsersProfile, const std::string& systemParent,
                                   const char* xdgDataHome, const char* home);

}  // namespace zorvu
