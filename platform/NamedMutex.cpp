#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "foundation/Runtime.h"

namespace zorvu {

namespace {

struct TNamedMutexFolders {
  std::mutex Lock;
  std::vector<std::string> Override;
};

std::vector<std::string> DefaultFolders() {
  std::vector<std::string> folders{"/run/zorvu"};
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
    folders.push_back(std::string(runtime) + "/zorvu");
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  folders.push_back((temp / ("zorvu-" + std::to_string(::getuid()))).string());
  return folders;
}

// A folder we may keep locks in: a real directory (no symlink), owned by us or root,
// writable by nobody else but its owner and group.
bool IsSafeFolder(const std::string& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != ::getuid() && st.st_uid != 0) return false;
  return (st.st_mode & S_IWOTH) == 0;
}

// Makes the folder when it is missing; true when it can be used for new locks.
bool PrepareFolder(const std::string& folder, bool privateFolder) {
  if (::mkdir(folder.c_str(), privateFolder ? 0700 : 0755) != 0 && errno != EEXIST) return false;
  if (!IsSafeFolder(folder)) return false;
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::string SystemError(int err) { return std::strerror(err); }

// Opens an existing lock file for testing; -1 when there is none.
int OpenExisting(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

// The probe takes the lock exclusively for a moment, so shared holders count too.
bool HeldByOther(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    ::flock(fd, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

}  // namespace

std::string NamedMutexFileName(std::string_view name) {
  for (std::string_view prefix : {"Global\\", "Local\\"}) {
    if (name.substr(0, prefix.size()) == prefix) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  if (name.empty()) return {};
  std::string file;
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '_' || c == '-';
    file += plain ? c : '_';
  }
  if (file.find_first_not_of('.') == std::string::npos) return {};
  return file + ".lock";
}

std::vector<std::string> NamedMutexFolders() {
  auto& state = Runtime().Service<TNamedMutexFolders>();
  std::lock_guard<std::mutex> lock(state.Lock);
  return state.Override.empty() ? DefaultFolders() : state.Override;
}

void SetNamedMutexFolders(std::vector<std::string> folders) {
  auto& state = Runtime().Service<TNamedMutexFolders>();
  std::lock_guard<std::mutex> lock(state.Lock);
  state.Override = std::move(folders);
}

TNamedMutex::~TNamedMutex() {
  ::flock(FFd, LOCK_UN);
  ::close(FFd);
}

bool TNamedMutex::IsHeld(std::string_view name) {
  std::string file = NamedMutexFileName(name);
  if (file.empty()) return false;
  for (const std::string& folder : NamedMutexFolders()) {
    if (!IsSafeFolder(folder)) continue;
    int fd = OpenExisting(folder + "/" + file);
    if (fd < 0) continue;
    bool held = HeldByOther(fd);
    ::close(fd);
    if (held) return true;
  }
  return false;
}

std::unique_ptr<TNamedMutex> TNamedMutex::Create(std::string_view name, std::string* error) {
  return Take(name, false, error);
}

std::unique_ptr<TNamedMutex> TNamedMutex::CreateShared(std::string_view name, std::string* error) {
  return Take(name, true, error);
}

std::unique_ptr<TNamedMutex> TNamedMutex::Take(std::string_view name, bool shared, std::string* error) {
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return std::unique_ptr<TNamedMutex>();
  };
  std::string file = NamedMutexFileName(name);
  if (file.empty()) return fail("недопустимое имя мьютекса");
  // A holder in any folder counts, so instances that chose different folders still
  // exclude each other. Shared holders meet in the first usable folder.
  if (!shared && IsHeld(name)) return fail("мьютекс \"" + std::string(name) + "\" уже занят другим процессом");

  std::vector<std::string> folders = NamedMutexFolders();
  std::string lastError = "нет папки для файлов блокировки";
  for (size_t i = 0; i < folders.size(); ++i) {
    bool privateFolder = (i + 1 == folders.size());  // the temp fallback is ours alone
    if (!PrepareFolder(folders[i], privateFolder)) continue;
    std::string path = folders[i] + "/" + file;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      lastError = path + ": " + SystemError(errno);
      continue;
    }
    if (::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
      int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) return fail("мьютекс \"" + std::string(name) + "\" уже занят другим процессом");
      lastError = path + ": " + SystemError(err);
      continue;
    }
    return std::unique_ptr<TNamedMutex>(new TNamedMutex(fd, std::move(path)));
  }
  return fail(lastError);
}

}  // namespace zorvu
