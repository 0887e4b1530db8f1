#pragma once
// Ports for a server that a test starts a moment later. They are taken from below the kernel's
// range for outgoing connections (ip_local_port_range): every client socket of the tests
// running alongside gets its local port from that range, so none can take the chosen port
// before the server binds it. A port given to one test process is also reserved on the machine
// (a lock file held by that process) until long after its server bound it: two tests, or two
// copies of the suite, running at once are never given the same port while its server is
// still starting (zorvu's own OPC UA endpoint takes seconds to come up).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

#include "tests/support/SocketAddress.h"

namespace zorvu::test {

// Takes APort for this process on the machine: false when another test process holds it. The
// lock goes with the process; a process keeps its last 64 ports (any server it started that long
// ago is listening or gone).
inline bool ReservePort(uint16_t APort) {
  static std::mutex lock;
  static std::deque<int> held;
  static const std::string folder = [] {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::temp_directory_path(ec) / "zorvu-test-ports";
    if (ec) return std::string();
    std::filesystem::create_directories(path, ec);
    // Shared by every user's suites on the machine.
    ::chmod(path.c_str(), 01777);
    return path.string();
  }();
  if (folder.empty()) return true;
  const std::string path = folder + "/" + std::to_string(APort);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return true;  // another user's file: the bind check alone
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  std::lock_guard<std::mutex> guard(lock);
  held.push_back(fd);
  if (held.size() > 64) {
    ::close(held.front());
    held.pop_front();
  }
  return true;
}

// A port nothing is bound to now on AHost (a numeric IPv4 or IPv6 address), for ASocketType
// SOCK_STREAM or SOCK_DGRAM; 0 when there is none.
inline uint16_t FreeServerPort(const std::string& AHost = "127.0.0.1", int ASocketType = SOCK_STREAM) {
  // Bound without SO_REUSEADDR: a port still in TIME_WAIT is passed over as well.
  auto probe = [&](uint16_t APort) -> uint16_t {
    sockaddr_storage storage;
    socklen_t length = 0;
    if (!FillAddress(AHost, APort, storage, length)) return 0;
    const int fd = ::socket(storage.ss_family, ASocketType | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) == 0)
      port = PortOf(storage);
    ::close(fd);
    return port;
  };
  int outgoingFirst = 32768;
  {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range >> outgoingFirst;
  }
  constexpr int kLowest = 10000;
  if (outgoingFirst - kLowest >= 1000) {
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> pick(kLowest, outgoingFirst - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
      const uint16_t port = static_cast<uint16_t>(pick(random));
      if (probe(port) && ReservePort(port)) return port;
    }
  }
  return probe(0);
}

}  // namespace zorvu::test
