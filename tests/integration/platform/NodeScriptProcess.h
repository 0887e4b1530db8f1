#pragma once
// A node script of tests/peers as a child: command lines on its input, and the answers it
// prints as "@@<answer>" lines on its output (other lines are the script's chatter), each
// read within a time limit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace zorvu::test {

// Loading node-opcua costs a node process some 3 s of CPU; with several of them starting at
// once on two busy cores that is minutes of wall time, so start-up waits allow that much.
constexpr int kNodeStartMs = 240000;

class TNodeScriptProcess {
 public:
  // AScript: a path under the source tree ("tests/peers/opcua/ua-server.js").
  TNodeScriptProcess(const std::string& AScript, std::vector<std::string> AArgs) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string node = "node", script = std::string(ZORVU_SOURCE_DIR) + "/" + AScript;
    std::vector<char*> argv{node.data(), script.data()};
    for (auto& arg : AArgs) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&FPid, "node", &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    FIn = in[1];
    FOut = out[0];
  }
  ~TNodeScriptProcess() {
    if (FIn >= 0) close(FIn);
    if (FPid > 0 && FGraceful) {
      // Closing its input ends it; a hung one is killed.
      for (int i = 0; i < 500 && waitpid(FPid, nullptr, WNOHANG) == 0; ++i) {
        pollfd p{FOut, POLLIN, 0};
        poll(&p, 1, 10);
        char buffer[4096];
        if (p.revents & POLLIN) [[maybe_unused]] auto n = read(FOut, buffer, sizeof(buffer));
      }
    }
    Kill();
    if (FOut >= 0) close(FOut);
  }
  TNodeScriptProcess(const TNodeScriptProcess&) = delete;
  TNodeScriptProcess& operator=(const TNodeScriptProcess&) = delete;

  // Whether the destructor lets the script end on its own (it ends when its input closes).
  void SetGraceful(bool AValue) { FGraceful = AValue; }
  pid_t Pid() const { return FPid; }

  // Ends the script at once, as a crash would.
  void Kill() {
    if (FPid <= 0) return;
    if (waitpid(FPid, nullptr, WNOHANG) == 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    FPid = -1;
  }

  // Sends one command line; its answer, "timeout" or "peer gone".
  std::string Command(const std::string& ALine, int ATimeoutMs) {
    const std::string line = ALine + "\n";
    if (FIn < 0 || write(FIn, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "peer gone";
    return Answer(ATimeoutMs);
  }
  // The next answer line, without its "@@".
  std::string Answer(int ATimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    for (;;) {
      size_t eol;
      while ((eol = FBuffer.find('\n')) != std::string::npos) {
        std::string line = FBuffer.substr(0, eol);
        FBuffer.erase(0, eol + 1);
        if (line.rfind("@@", 0) == 0) return line.substr(2);
      }
      if (FOut < 0) return "peer gone";
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "timeout";
      pollfd p{FOut, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) < 0) continue;
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = read(FOut, buffer, sizeof(buffer));
      if (n <= 0) return "peer gone";
      FBuffer.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  pid_t FPid = -1;
  int FIn = -1, FOut = -1;
  bool FGraceful = true;
  std::string FBuffer;
};

}  // namespace zorvu::test
