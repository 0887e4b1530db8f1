#pragma once
// The children of a process by program name, read from /proc (tests find the OPC UA bridge,
// a node child of the server, this way).
#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "unit/platform/TempFolder.h"

namespace zorvu::testing {

inline std::vector<pid_t> ChildProcesses(pid_t AParent, const std::string& AName) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    const std::string stat = ReadTextFile("/proc/" + std::string(entry->d_name) + "/stat");
    // "pid (comm) state ppid ...": the name may hold blanks, so read after the last ')'.
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream after(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    after >> state >> parent;
    if (parent == AParent && stat.substr(open + 1, close - open - 1) == AName) found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

}  // namespace zorvu::testing
