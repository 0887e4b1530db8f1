/*
 * Finds the node executable and the bridge script, then runs the script as a child. The child gets
 * a Unix socket pair on its fd 3 and a pipe for its output. LocateBridge reports problems in Error
 * instead of failing. Finish ends the child; Spawn and the destructor both call it first, so one
 * object holds at most one child.
 */
#include "platform/opcua/BridgeProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>
#include <chrono>

#include "platform/SystemError.h"

extern char** environ;

namespace zorvu {

namespace fs = std::filesystem;

namespace {

const char* const BridgeScriptName = "zorvu-opcua.js";

// A name containing a slash is only checked for execute permission. Otherwise PATH, or a default
// list, is split on colons, and an empty entry means the current folder: "a::b" tries a, then .,
// then b. The <= in the loop lets a trailing colon yield one more empty entry.
std::string FindOnPath(const std::string& AName) {
  if (AName.find('/') != std::string::npos) return access(AName.c_str(), X_OK) == 0 ? AName : std::string();
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + AName;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

std::string ExecutableFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

// Walks from the script's folder up through every parent, stopping at the root, whose parent is
// itself.
bool HasNodeOpcua(const fs::path& AScript) {
  std::error_code ec;
  for (fs::path dir = AScript.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (fs::exists(dir / "node_modules" / "node-opcua" / "package.json", ec)) return true;
    if (dir == dir.parent_path()) break;
  }
  return false;
}

}  // namespace

TBridgeLocation LocateBridge() {
  TBridgeLocation location;
  const char* node = std::getenv("ZORVU_NODE");
  // ZORVU_NODE is used only when it is set and non-empty, and it is then resolved the same way as
  // "node".
  location.Node = FindOnPath(node && *node ? node : "node");
  if (location.Node.empty()) {
    location.Error = "OPC UA: the Node.js program \"node\" is not found on PATH; the OPC UA server cannot run";
    return location;
  }
  std::error_code ec;
  if (const char* script = std::getenv("ZORVU_OPCUA_BRIDGE"); script && *script) {
    location.Script = script;
  } else {
    std::vector<fs::path> candidates;
#ifdef ZORVU_OPCUA_BRIDGE_DIR
    candidates.push_back(fs::path(ZORVU_OPCUA_BRIDGE_DIR) / BridgeScriptName);
#endif
    const std::string exeFolder = ExecutableFolder();
    if (!exeFolder.empty()) {
      candidates.push_back(fs::path(exeFolder) / "opcua-bridge" / BridgeScriptName);
      candidates.push_back(fs::path(exeFolder) / ".." / "platform" / "opcua" / "bridge" / BridgeScriptName);
    }
    // The first candidate that exists wins and is resolved through weakly_canonical. A script
    // named by ZORVU_OPCUA_BRIDGE is taken as given.
    for (const auto& candidate : candidates)
      if (fs::exists(candidate, ec)) {
        location.Script = fs::weakly_canonical(candidate, ec).string();
        break;
      }
  }
  if (location.Script.empty() || !fs::exists(location.Script, ec)) {
    location.Error = "OPC UA: the bridge script " + std::string(BridgeScriptName) +
                     " is not found (set ZORVU_OPCUA_BRIDGE to its path); the OPC UA server cannot run";
    return location;
  }
  // When node-opcua is missing, Node and Script stay filled but Error is set.
  if (!HasNodeOpcua(location.Script))
    location.Error = "OPC UA: node_modules/node-opcua is not found beside " + location.Script +
                     " (run scripts/install-deps); the OPC UA server cannot run";
  return location;
}

TBridgeProcess::~TBridgeProcess() { Finish(0); }

bool TBridgeProcess::Spawn(const TBridgeLocation& ALocation, std::string& AError) {
  Finish(0);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    AError = "socketpair: " + SystemErrorText(errno);
    return false;
  }
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) {
    AError = "pipe: " + SystemErrorText(errno);
    close(pair[0]);
    close(pair[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, stdin reads /dev/null, stdout and stderr share the pipe, the socket lands on fd
  // 3, and every descriptor from 4 up is closed. dup2 targets do not keep close-on-exec.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_adddup2(&actions, output[1], 2);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Ignored signals and the blocked mask survive exec. SIGPIPE, SIGTERM and SIGINT are therefore
  // reset to their defaults, and nothing is blocked in the child.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  // Its own process group: a Ctrl+C meant for the program reaches the bridge through us.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  std::string node = ALocation.Node, script = ALocation.Script;
  char* argv[] = {node.data(), script.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, node.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent drops the child's ends of the socket and pipe, so reading our ends sees end-of-file
  // once the child is gone.
  close(pair[1]);
  close(output[1]);
  // posix_spawn returns the error number itself rather than setting errno.
  if (rc != 0) {
    AError = "cannot start " + node + ": " + SystemErrorText(rc);
    close(pair[0]);
    close(output[0]);
    return false;
  }
  FPid = pid;
  FChannel = pair[0];
  FOutput = output[0];
  return true;
}

std::string TBridgeProcess::Finish(int AWaitMs) {
  // Our ends are closed first, so the child sees its socket close before the wait starts.
  if (FChannel >= 0) close(FChannel);
  if (FOutput >= 0) close(FOutput);
  FChannel = FOutput = -1;
  if (FPid <= 0) return {};
  const pid_t pid = FPid;
  FPid = -1;
  int status = 0;
  pid_t done = 0;
  // A real process: the real clock, not the program's injectable one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AWaitMs > 0 ? AWaitMs : 0);
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done == 0) {
    kill(pid, SIGKILL);
    while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
  }
  // waitpid failed, for example because the pid is no longer our child.
  if (done < 0) return "gone";
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "exit code " + std::to_string(WEXITSTATUS(status));
}

}  // namespace zorvu
