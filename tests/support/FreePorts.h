#pragma once
// Ports for a server that a test starts a moment later. They are taken from below the kernel's
// range for outgoing connections (ip_local_port_range): every client socket of the tests
// running alongside gets its local port from that range, so none can take the chosen port
// before the server binds it. A random start keeps tests chosen at the same time apart.
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

#include "tests/support/SocketAddress.h"

namespace zorvu::test {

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
    for (int attempt = 0; attempt < 200; ++attempt)
      if (const uint16_t port = probe(static_cast<uint16_t>(pick(random)))) return port;
  }
  return probe(0);
}

}  // namespace zorvu::test
