#pragma once
// The far end of a TCP line in channel tests: a listening device or a dialling client, on
// plain blocking sockets with poll time limits, so the test waits for events instead of
// sleeping.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/FreePorts.h"
#include "tests/support/SocketAddress.h"

namespace zorvu::test {

inline bool WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int n = poll(&p, 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

// Reads exactly n bytes (empty on timeout or close).
inline std::string ReadBytes(int fd, size_t n, int timeoutMs = 5000) {
  std::string data;
  while (data.size() < n) {
    if (!WaitReadable(fd, timeoutMs)) return {};
    char buffer[65536];
    ssize_t got = recv(fd, buffer, std::min(sizeof buffer, n - data.size()), 0);
    if (got <= 0) return {};
    data.append(buffer, static_cast<size_t>(got));
  }
  return data;
}

// True when the peer closed (or reset) within the time.
inline bool WaitClosed(int fd, int timeoutMs = 5000) {
  for (;;) {
    if (!WaitReadable(fd, timeoutMs)) return false;
    char buffer[4096];
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return true;
  }
}

inline bool WriteBytes(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

class TSocketHolder {
 public:
  explicit TSocketHolder(int fd = -1) : FFd(fd) {}
  ~TSocketHolder() { Reset(); }
  TSocketHolder(TSocketHolder&& o) noexcept : FFd(o.FFd) { o.FFd = -1; }
  TSocketHolder& operator=(TSocketHolder&& o) noexcept {
    if (this != &o) {
      Reset();
      FFd = o.FFd;
      o.FFd = -1;
    }
    return *this;
  }
  void Reset(int fd = -1) {
    if (FFd >= 0) close(FFd);
    FFd = fd;
  }
  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }

 private:
  int FFd;
};

// A listening peer on host, port chosen by the system (or given).
class TPeerListener {
 public:
  explicit TPeerListener(const std::string& host, uint16_t port = 0) {
    sockaddr_storage storage;
    socklen_t length;
    FillAddress(host, port, storage, length);
    FSocket.Reset(socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int one = 1;
    setsockopt(FSocket.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(FSocket.Get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(FSocket.Get(), 16) != 0)
      FSocket.Reset();
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    if (FSocket.Valid() && getsockname(FSocket.Get(), reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0)
      FPort = PortOf(bound);
  }
  bool Valid() const { return FSocket.Valid(); }
  uint16_t Port() const { return FPort; }
  int Fd() const { return FSocket.Get(); }
  // The next connection, or an invalid holder when none came within the time.
  TSocketHolder Accept(int timeoutMs = 5000) {
    if (!WaitReadable(FSocket.Get(), timeoutMs)) return TSocketHolder();
    return TSocketHolder(accept4(FSocket.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  }
  void Close() { FSocket.Reset(); }

 private:
  TSocketHolder FSocket;
  uint16_t FPort = 0;
};

// A client connected to host:port (blocking connect), or invalid.
inline TSocketHolder ConnectTo(const std::string& host, uint16_t port) {
  sockaddr_storage storage;
  socklen_t length;
  if (!FillAddress(host, port, storage, length)) return TSocketHolder();
  TSocketHolder s(socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (connect(s.Get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) return TSocketHolder();
  return s;
}

// A port that was free a moment ago on host, out of reach of other tests' client sockets.
inline uint16_t FreePort(const std::string& host) { return FreeServerPort(host); }

// Polls cond every millisecond until it holds or the time is up.
template <class F>
bool WaitUntil(F&& cond, int timeoutMs = 5000) {
  auto start = std::chrono::steady_clock::now();
  while (!cond()) {
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zorvu::test
