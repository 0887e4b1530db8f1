#pragma once
// A pair of connected pseudo-terminals made by socat, for tests of serial lines: what is
// written to one end comes out of the other. Each end has a path (a symlink to the
// /dev/pts device) in a temporary folder of its own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace zorvu::test {

class TSocatPty {
 public:
  TSocatPty() {
    char dir[] = "/tmp/zorvu-pty-XXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
    FDir = dir;
    FPathA = FDir + "/a";
    FPathB = FDir + "/b";
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::string a = "pty,raw,echo=0,link=" + FPathA, b = "pty,raw,echo=0,link=" + FPathB;
    std::vector<char*> argv = {const_cast<char*>("socat"), const_cast<char*>("-d"), const_cast<char*>("-d"),
                               a.data(), b.data(), nullptr};
    int rc = posix_spawnp(&FPid, "socat", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    if (rc != 0) {
      close(err[0]);
      throw std::runtime_error("socat cannot be started");
    }
    // socat reports on stderr when both ends exist and data flows.
    std::string log;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (log.find("starting data transfer loop") == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{err[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[512];
      ssize_t n = read(err[0], buf, sizeof buf);
      if (n <= 0) break;
      log.append(buf, static_cast<size_t>(n));
    }
    FStderr = err[0];
    if (log.find("starting data transfer loop") == std::string::npos) {
      Stop();
      throw std::runtime_error("socat did not start: " + log);
    }
  }
  ~TSocatPty() {
    Stop();
    unlink(FPathA.c_str());
    unlink(FPathB.c_str());
    rmdir(FDir.c_str());
  }

  const std::string& PathA() const { return FPathA; }
  const std::string& PathB() const { return FPathB; }
  const std::string& Dir() const { return FDir; }

  // Ends socat: both ends hang up.
  void Stop() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      int status = 0;
      waitpid(FPid, &status, 0);
      FPid = -1;
    }
    if (FStderr >= 0) {
      close(FStderr);
      FStderr = -1;
    }
  }

 private:
  std::string FDir, FPathA, FPathB;
  pid_t FPid = -1;
  int FStderr = -1;
};

// The far end of a line, opened raw and non-blocking.
class TPtyPeer {
 public:
  explicit TPtyPeer(const std::string& path) {
    FFd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (FFd < 0) throw std::runtime_error("cannot open " + path);
  }
  ~TPtyPeer() { close(FFd); }
  int Fd() const { return FFd; }

  void Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(FFd, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<size_t>(n);
      else {
        pollfd p{FFd, POLLOUT, 0};
        poll(&p, 1, 100);
      }
    }
  }

  // Reads until count bytes came or timeoutMs passed.
  std::string Read(size_t count, int timeoutMs = 5000) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{FFd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[256];
      ssize_t n = read(FFd, buf, std::min(sizeof buf, count - out.size()));
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int FFd = -1;
};

}  // namespace zorvu::test
