// The headless program runs no window itself (it never loads Qt): a desktop session goes on
// in the window program, in the same process, with the same arguments and environment.
#include "app/WindowProgram.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "model/OPCServiceUnit.h"

namespace zorvu {

std::string WindowProgramPath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return (self.parent_path() / WINDOW_PROGRAM_NAME).string();
}

bool ExecWindowProgram(char** argv, std::string* AError) {
  const std::string path = WindowProgramPath();
  if (path.empty()) {
    *AError = "the program's own path is unknown";
    return false;
  }
  execv(path.c_str(), argv);
  *AError = path + ": " + std::strerror(errno);
  return false;
}

}  // namespace zorvu
