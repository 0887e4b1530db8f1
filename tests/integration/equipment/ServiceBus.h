#pragma once
// A private D-Bus bus for the service device's tests, never the system's: dbus-daemon with
// a session-style configuration listening on <tmp>/bus, and zorvu-systemd-mock owning the
// manager's name on it. Both are started by the test, stopped by their PIDs, and can be
// killed and started again.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/unit/platform/TempFolder.h"

extern char** environ;

namespace zorvu::test {

// A child whose standard output the test reads line by line.
class TPipedChild {
 public:
  TPipedChild() = default;
  ~TPipedChild() { Kill(); }
  TPipedChild(const TPipedChild&) = delete;
  TPipedChild& operator=(const TPipedChild&) = delete;

  bool Start(const std::vector<std::string>& AArgs, const std::map<std::string, std::string>& AEnv = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string var = *e;
      if (!AEnv.count(var.substr(0, var.find('=')))) env.push_back(var);
    }
    for (const auto& [name, value] : AEnv) env.push_back(name + "=" + value);
    std::vector<char*> envp, argv;
    for (auto& var : env) envp.push_back(var.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = AArgs;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // dbus-daemon's notes (it may not raise its descriptor limit here) stay out of the test output.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    FOut = fds[0];
    if (rc != 0) {
      FPid = -1;
      return false;
    }
    return true;
  }
  // The next line within the limit; empty when none came.
  std::string ReadLine(std::chrono::milliseconds ALimit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + ALimit;
    while (true) {
      const size_t end = FBuffer.find('\n');
      if (end != std::string::npos) {
        std::string line = FBuffer.substr(0, end);
        FBuffer.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || FOut < 0) return {};
      pollfd p{FOut, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char chunk[512];
      const ssize_t got = read(FOut, chunk, sizeof chunk);
      if (got <= 0) return {};
      FBuffer.append(chunk, static_cast<size_t>(got));
    }
  }
  void Kill() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
      FPid = -1;
    }
    if (FOut >= 0) close(FOut);
    FOut = -1;
    FBuffer.clear();
  }
  bool Running() const { return FPid > 0; }

 private:
  pid_t FPid = -1;
  int FOut = -1;
  std::string FBuffer;
};

class TServiceBus {
 public:
  // APendingMs: how long the mock's slow unit stays between states; AUnits: further units of
  // the mock, which behave as its slow unit.
  explicit TServiceBus(int APendingMs = 300, std::vector<std::string> AUnits = {})
      : FPendingMs(APendingMs), FUnits(std::move(AUnits)) {
    std::ofstream(FFolder / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << (FFolder / "bus")
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
           "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    FAddress = "unix:path=" + (FFolder / "bus");
    if (StartBus()) StartMock();
  }
  TServiceBus(const TServiceBus&) = delete;
  TServiceBus& operator=(const TServiceBus&) = delete;

  bool Ready() const { return FBus.Running() && FMock.Running(); }
  const std::string& Address() const { return FAddress; }
  std::string Journal() const { return testing::ReadTextFile(FFolder / "journal"); }

  bool StartBus() {
    if (!FBus.Start({"/usr/bin/dbus-daemon", "--config-file=" + (FFolder / "bus.conf"), "--nofork", "--print-address"}))
      return false;
    if (FBus.ReadLine().find("unix:") == std::string::npos) FBus.Kill();
    return FBus.Running();
  }
  bool StartMock() {
    std::vector<std::string> args{ZORVU_SYSTEMD_MOCK, "--pending-ms", std::to_string(FPendingMs), "--journal",
                                  FFolder / "journal"};
    for (const std::string& unit : FUnits) args.insert(args.end(), {"--unit", unit});
    if (!FMock.Start(args, {{"DBUS_SYSTEM_BUS_ADDRESS", FAddress}}))
      return false;
    if (FMock.ReadLine() != "READY") FMock.Kill();
    return FMock.Running();
  }
  void KillMock() { FMock.Kill(); }

 private:
  testing::TTempFolder FFolder;
  int FPendingMs;
  std::vector<std::string> FUnits;
  std::string FAddress;
  TPipedChild FBus;
  TPipedChild FMock;  // after the bus: stopped first
};

}  // namespace zorvu::test
