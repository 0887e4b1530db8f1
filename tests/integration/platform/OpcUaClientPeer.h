#pragma once
// The scripted node-opcua client (tests/peers/opcua/ua-client.js) as a test sees it: one
// command line in, one answer line out ("ok ..." / "error ..."), with a time limit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>

extern char** environ;

namespace zorvu::test {

// Loading node-opcua costs a node process some 3 s of CPU; with several of them starting at
// once on two busy cores that is minutes of wall time, so start-up waits allow that much.
constexpr int kNodeStartMs = 240000;

class TOpcUaClientPeer {
 public:
  TOpcUaClientPeer() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string node = "node", script = std::string(ZORVU_SOURCE_DIR) + "/tests/peers/opcua/ua-client.js";
    char* argv[] = {node.data(), script.data(), nullptr};
    if (posix_spawnp(&FPid, "node", &actions, nullptr, argv, environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    FIn = in[1];
    FOut = out[0];
    FReady = Answer(kNodeStartMs) == "ready";
  }
  ~TOpcUaClientPeer() {
    if (FIn >= 0) close(FIn);
    if (FPid > 0) {
      // Closing its input ends it; a hung one is killed.
      for (int i = 0; i < 500 && waitpid(FPid, nullptr, WNOHANG) == 0; ++i) {
        pollfd p{FOut, POLLIN, 0};
        poll(&p, 1, 10);
        char buffer[4096];
        if (p.revents & POLLIN) [[maybe_unused]] auto n = read(FOut, buffer, sizeof(buffer));
      }
      if (waitpid(FPid, nullptr, WNOHANG) == 0) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
      }
    }
    if (FOut >= 0) close(FOut);
  }
  TOpcUaClientPeer(const TOpcUaClientPeer&) = delete;
  TOpcUaClientPeer& operator=(const TOpcUaClientPeer&) = delete;

  bool Ready() const { return FReady; }

  // Node identifiers of a folder's children by name (names may hold "/"); empty when the
  // folder cannot be browsed.
  std::map<std::string, std::string> Children(const std::string& AFolder) {
    std::map<std::string, std::string> nodes;
    const std::string answer = Command("browse " + AFolder);
    if (answer.rfind("ok ", 0) != 0) return nodes;
    std::stringstream list(answer.substr(3));
    for (std::string item; std::getline(list, item, ',');) {
      const size_t eq = item.find('=');
      if (eq != std::string::npos) nodes[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return nodes;
  }

  // Connects to a server on 127.0.0.1 (node-opcua loads slowly on a busy machine, and the
  // server may still be starting): retried until "ok" or the limit.
  bool ConnectTo(uint16_t APort, std::chrono::seconds ALimit = std::chrono::seconds(120)) {
    const std::string line = "connect {\"url\":\"opc.tcp://127.0.0.1:" + std::to_string(APort) + "\"}";
    const auto deadline = std::chrono::steady_clock::now() + ALimit;
    for (;;) {
      if (Command(line) == "ok") return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      poll(nullptr, 0, 50);
    }
  }

  // Ends the client at once, as a crash would: its connections drop, its sessions stay open.
  void Kill() {
    if (FPid <= 0) return;
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

  // Sends one command; its answer, or "timeout".
  std::string Command(const std::string& ALine, int ATimeoutMs = 60000) {
    const std::string line = ALine + "\n";
    if (write(FIn, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "peer gone";
    return Answer(ATimeoutMs);
  }

 private:
  std::string Answer(int ATimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    for (;;) {
      size_t eol;
      while ((eol = FBuffer.find('\n')) != std::string::npos) {
        std::string line = FBuffer.substr(0, eol);
        FBuffer.erase(0, eol + 1);
        if (line.rfind("@@", 0) == 0) return line.substr(2);
      }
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

  pid_t FPid = -1;
  int FIn = -1, FOut = -1;
  bool FReady = false;
  std::string FBuffer;
};

}  // namespace zorvu::test
