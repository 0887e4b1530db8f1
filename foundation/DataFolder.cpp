/*
 * Works out and remembers the program's data folder, the folders built from it, the user name and
 * the host name. ChooseDataFolder picks a location from environment values and a writability
 * check, and ComputeDataFolder then creates it. TDataFolders keeps each value in an optional
 * guarded by one shared mutex, and Folders() reaches it as a runtime service. Derived folders
 * (exceptions, logs, certificate stores) append to DataFolder() and create each level with
 * CreateFolderLevel, whose failures only show up in later file operations. ResetDataFolder clears
 * only the data folder, so derived values already remembered keep their old base.
 */
#include "foundation/DataFolder.h"

#include <sys/stat.h>
#include <unistd.h>
#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "foundation/Runtime.h"

namespace zorvu {

namespace {

constexpr const char* kSystemDataParent = "/var/lib";

// A folder counts only when it exists, is a directory, and the process may both write to it and
// enter it (W_OK and X_OK); making a child folder needs both.
bool IsWritableFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

// Creates each prefix that ends before a '/'. The search starts at index 1 so an absolute path's
// leading '/' gives no empty prefix. For "/home/u/.local/share/Zorvu" it makes "/home", "/home/u",
// "/home/u/.local", "/home/u/.local/share" and then the full path.
void CreateFolderWithParents(const std::string& path) {
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
    CreateFolderLevel(path.substr(0, pos));
  CreateFolderLevel(path);
}

// The environment is read again on every call. Only the per-user choice asks for parents; the
// other choices make just the last level.
std::string ComputeDataFolder() {
  TDataFolderChoice choice =
      ChooseDataFolder(std::getenv("ALLUSERSPROFILE"), kSystemDataParent, std::getenv("XDG_DATA_HOME"),
                       std::getenv("HOME"));
  if (choice.CreateParents)
    CreateFolderWithParents(choice.Path);
  else
    CreateFolderLevel(choice.Path);
  return choice.Path;
}

// Non-empty USER or LOGNAME wins. Otherwise the password entry of the effective user is read; an
// entry too large for the 1024-byte buffer makes that lookup fail, and the result is then the
// empty text.
std::string ComputeUserName() {
  for (const char* name : {"USER", "LOGNAME"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  struct passwd pw {};
  struct passwd* result = nullptr;
  char buffer[1024];
  if (::getpwuid_r(::geteuid(), &pw, buffer, sizeof buffer, &result) == 0 && result && result->pw_name)
    return result->pw_name;
  return {};
}

TDataFolders& Folders() { return Runtime().Service<TDataFolders>(); }

}  // namespace

TDataFolderChoice ChooseDataFolder(const char* allUsersProfile, const std::string& systemParent,
                                   const char* xdgDataHome, const char* home) {
  // Backslashes become '/', so "C:\ProgramData" gives "C:/ProgramData/Zorvu".
  if (allUsersProfile && *allUsersProfile) {
    std::string path = allUsersProfile;
    for (char& c : path)
      if (c == '\\') c = '/';
    return {path + "/Zorvu", false};
  }
  const std::string system = systemParent + "/Zorvu";
  struct stat st {};
  // An existing system folder must itself be writable; a missing one needs a writable parent so it
  // can be made there.
  if (::stat(system.c_str(), &st) == 0 ? IsWritableFolder(system) : IsWritableFolder(systemParent))
    return {system, false};
  // Only an absolute XDG_DATA_HOME is used. A relative or empty one falls through to HOME, and an
  // unset or empty HOME falls through to "/tmp".
  if (xdgDataHome && xdgDataHome[0] == '/') return {std::string(xdgDataHome) + "/Zorvu", true};
  std::string base = (home && *home) ? home : "/tmp";
  return {base + "/.local/share/Zorvu", true};
}

void CreateFolderLevel(const std::string& path) {
  if (path.empty()) return;
  ::mkdir(path.c_str(), 0755);  // an existing folder (EEXIST) is the common case
}

// A shared lock serves the common hit. compute runs with no lock held, because the lambdas call
// DataFolder(), which takes the same mutex. The result is stored under the exclusive lock, and the
// folder is also created there when createUnderLock is set.
template <class Compute>
std::string TDataFolders::Remembered(std::optional<std::string>& slot, Compute compute, bool createUnderLock) {
  {
    std::shared_lock<std::shared_mutex> lock(FLock);
    if (slot) return *slot;
  }
  std::string value = compute();
  std::unique_lock<std::shared_mutex> lock(FLock);
  if (createUnderLock) CreateFolderLevel(value);
  slot = value;
  return value;
}

std::string TDataFolders::DataFolder() {
  // The data folder is made (with parents where needed) while computing.
  return Remembered(FDataFolder, ComputeDataFolder, false);
}

std::string TDataFolders::ExceptionsFolder() {
  return Remembered(FExceptionsFolder, [this] { return DataFolder() + "/exceptions"; }, true);
}

std::string TDataFolders::LogsFolder() {
  return Remembered(FLogsFolder, [this] { return DataFolder() + "/logs"; }, true);
}

std::string TDataFolders::TrustedCertsFolder() {
  return Remembered(FTrustedCerts, [] { return GetCertStoreFolder("trusted"); }, false);
}

std::string TDataFolders::UntrustedCertsFolder() {
  return Remembered(FUntrustedCerts, [] { return GetCertStoreFolder("untrusted"); }, false);
}

std::string TDataFolders::UserName() { return Remembered(FUserName, ComputeUserName, false); }

// Unlike Remembered, a failed or empty host name is returned without being stored.
std::string TDataFolders::ComputerName() {
  {
    std::shared_lock<std::shared_mutex> lock(FLock);
    if (FComputerName) return *FComputerName;
  }
  char buffer[256] = {};
  // Passing the size minus one leaves the last zero byte untouched, so the text stays terminated
  // even if gethostname truncates it.
  if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == 0) return {};  // retried next call
  std::unique_lock<std::shared_mutex> lock(FLock);
  FComputerName = buffer;
  return *FComputerName;
}

void TDataFolders::ResetDataFolder() {
  std::unique_lock<std::shared_mutex> lock(FLock);
  FDataFolder.reset();
}

std::string GetDataFolder() { return Folders().DataFolder(); }
std::string GetExceptionsFolder() { return Folders().ExceptionsFolder(); }
std::string GetLogsFolder() { return Folders().LogsFolder(); }

// The PKI and OPC UA folders are not remembered; each call builds the path and attempts the mkdir
// again.
std::string GetPKIFolder() {
  std::string path = GetDataFolder() + "/PKI";
  CreateFolderLevel(path);
  return path;
}

std::string GetOPCUAPKIFolder() {
  std::string path = GetPKIFolder() + "/opcua";
  CreateFolderLevel(path);
  return path;
}

std::string GetCertStoreFolder(const std::string& storeName) {
  std::string path = GetOPCUAPKIFolder() + "/" + storeName;
  CreateFolderLevel(path);
  path += "/certs";
  CreateFolderLevel(path);
  return path;
}

std::string GetTrustedCertsFolder() { return Folders().TrustedCertsFolder(); }
std::string GetUntrustedCertsFolder() { return Folders().UntrustedCertsFolder(); }
std::string GetSettingsFileName() { return GetDataFolder() + "/settings.xml"; }
std::string GetViewFileName() { return GetDataFolder() + "/view.xml"; }
std::string GetUserNameStr() { return Folders().UserName(); }
std::string GetComputerNameStr() { return Folders().ComputerName(); }

}  // namespace zorvu
