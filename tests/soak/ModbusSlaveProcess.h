#pragma once
// Runs the test Modbus slave (zorvu-modbus-slave) as a child on loopback, reading its
// stdout lines ("listening tcp PORT", "write holding A V", ...).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace zorvu::testing {

class TModbusSlaveProcess {
 public:
  explicit TModbusSlaveProcess(std::vector<std::string> args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::string program = ZORVU_MODBUS_SLAVE;
    std::vector<char*> argv{program.data()};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    FStarted = ::posix_spawn(&FPid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    FOut = fds[0];
  }
  ~TModbusSlaveProcess() {
    Kill();
    if (FOut >= 0) ::close(FOut);
  }
  TModbusSlaveProcess(const TModbusSlaveProcess&) = delete;
  TModbusSlaveProcess& operator=(const TModbusSlaveProcess&) = delete;

  bool Started() const { return FStarted; }

  // The next line that starts with `prefix` within the limit (earlier lines are kept in
  // Lines()); empty when none came.
  std::string WaitLine(const std::string& prefix, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (; FScanned < FLines.size(); ++FScanned)
        if (FLines[FScanned].rfind(prefix, 0) == 0) return FLines[FScanned++];
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return {};
    }
  }
  // Takes what the slave printed so far without waiting.
  const std::vector<std::string>& Lines() {
    while (ReadSome(0)) {
    }
    return FLines;
  }

  // The port of "listening tcp PORT"; 0 when the slave did not start listening.
  int WaitListening() {
    const std::string line = WaitLine("listening tcp ");
    return line.empty() ? 0 : std::stoi(line.substr(14));
  }

  void Kill() {
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
      FPid = -1;
    }
  }

 private:
  bool ReadSome(int timeoutMs) {
    pollfd p{FOut, POLLIN, 0};
    int n = ::poll(&p, 1, timeoutMs);
    if (n <= 0) return false;
    char buf[4096];
    ssize_t got = ::read(FOut, buf, sizeof buf);
    if (got <= 0) return false;
    FPartial.append(buf, static_cast<size_t>(got));
    for (size_t eol; (eol = FPartial.find('\n')) != std::string::npos;) {
      FLines.push_back(FPartial.substr(0, eol));
      FPartial.erase(0, eol + 1);
    }
    return true;
  }

  pid_t FPid = -1;
  int FOut = -1;
  bool FStarted = false;
  std::string FPartial;
  std::vector<std::string> FLines;
  size_t FScanned = 0;
};

}  // namespace zorvu::testing
