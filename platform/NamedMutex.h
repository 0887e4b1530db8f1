#pragma once
// Named mutexes between processes ("Global\zorvu", "Global\zorvu_service", ...) as
// flock locks on files in a run folder. The kernel drops a lock when its holder dies,
// so a crashed instance never blocks the next one.
//
// Folders, in order of preference: /run/zorvu, $XDG_RUNTIME_DIR/zorvu, then
// <temp>/zorvu-<uid>. A folder that is world-writable (or not ours or root's) is never
// used. Tests put one folder of their own in place with SetNamedMutexFolders.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorvu {

class TNamedMutex {
 public:
  ~TNamedMutex();
  TNamedMutex(const TNamedMutex&) = delete;
  TNamedMutex& operator=(const TNamedMutex&) = delete;

  // Takes the named lock for the life of the returned object. Gives nullptr, with the
  // reason in `error`, when another holder has it (in any of the folders) or no folder
  // can be used.
  static std::unique_ptr<TNamedMutex> Create(std::string_view name, std::string* error = nullptr);
  // Takes the named lock shared with other shared holders (every running instance holds
  // the setup lock this way). Gives nullptr when an exclusive holder has it or no folder
  // can be used.
  static std::unique_ptr<TNamedMutex> CreateShared(std::string_view name, std::string* error = nullptr);

  // True when some holder (this process included), exclusive or shared, has the named
  // lock. Creates nothing.
  static bool IsHeld(std::string_view name);

  const std::string& Path() const { return FPath; }

 private:
  TNamedMutex(int fd, std::string path) : FFd(fd), FPath(std::move(path)) {}
  static std::unique_ptr<TNamedMutex> Take(std::string_view name, bool shared, std::string* error);
  int FFd;
  std::string FPath;
};

// The lock-file name of a mutex name: the "Global\" or "Local\" prefix dropped, any
// character other than letters, digits, '.', '_' and '-' made '_', ".lock" appended.
// Empty when nothing is left of the name.
std::string NamedMutexFileName(std::string_view name);

// The folders searched, in order of preference (the first usable one gets new locks).
std::vector<std::string> NamedMutexFolders();
// Replaces the folder list of the current runtime (tests); an empty list restores the
// default ones.
void SetNamedMutexFolders(std::vector<std::string> folders);

}  // namespace zorvu
