#pragma once
// Runs the libmodbus test slave (zorvu-modbus-slave) as a child and collects the lines it prints:
// "listening tcp PORT" / "listening rtu PATH" once it serves, "write coil A V" / "write holding A V"
// for each write it receives. A simulator of the kit (AProgram) that prints "listening ..." the
// same way runs under it too.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zorvu::test {

class TModbusSlaveProcess {
 public:
  explicit TModbusSlaveProcess(std::vector<std::string> AArgs, std::string AProgram = ZORVU_MODBUS_SLAVE) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = std::move(AProgram);
    std::vector<char*> argv{program.data()};
    for (auto& arg : AArgs) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&FPid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("the Modbus slave cannot be started");
    }
    FReader = std::thread([this, fd = out[0]] { ReadLines(fd); });
    const std::string ready = WaitLine("listening ");
    if (ready.empty()) throw std::runtime_error("the Modbus slave did not start");
    if (ready.rfind("listening tcp ", 0) == 0) FPort = static_cast<uint16_t>(std::stoi(ready.substr(14)));
  }
  ~TModbusSlaveProcess() {
    Stop();
    if (FReader.joinable()) FReader.join();
  }
  TModbusSlaveProcess(const TModbusSlaveProcess&) = delete;
  TModbusSlaveProcess& operator=(const TModbusSlaveProcess&) = delete;

  uint16_t Port() const { return FPort; }

  // Ends the slave at once: its connections drop, its serial line goes silent.
  void Stop() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

  // The first line (from the start) that begins with APrefix, waiting for it a bounded time;
  // "" when none came.
  std::string WaitLine(const std::string& APrefix, std::chrono::seconds ALimit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(FLock);
    std::string found;
    FChanged.wait_for(lock, ALimit, [&] {
      auto it = std::find_if(FLines.begin(), FLines.end(), [&](const std::string& l) { return l.rfind(APrefix, 0) == 0; });
      if (it != FLines.end()) found = *it;
      return it != FLines.end() || FEnded;
    });
    return found;
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FLines;
  }

 private:
  void ReadLines(int fd) {
    std::string pending;
    char buffer[1024];
    while (true) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buffer, static_cast<size_t>(n));
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        std::lock_guard<std::mutex> lock(FLock);
        FLines.push_back(pending.substr(0, end));
        FChanged.notify_all();
      }
    }
    ::close(fd);
    std::lock_guard<std::mutex> lock(FLock);
    FEnded = true;
    FChanged.notify_all();
  }

  pid_t FPid = -1;
  uint16_t FPort = 0;
  std::thread FReader;
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FLines;
  bool FEnded = false;
};

}  // namespace zorvu::test
