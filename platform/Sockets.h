#pragma once
// Non-blocking TCP sockets for the reactor: numeric addresses (IPv4 and IPv6), connect
// started without waiting, listening and accepting. Functions return 0 or an errno
// value; SystemErrorText gives its text.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace zorvu {

class TSocketAddress {
 public:
  TSocketAddress() = default;
  // A numeric IPv4 or IPv6 address (IPv6 also in brackets) and a port; false when the
  // text is no numeric address.
  static bool Parse(const std::string& numericHost, uint16_t port, TSocketAddress& address);
  // Every local address of the family (AF_INET or AF_INET6), for a listener.
  static TSocketAddress Any(int family, uint16_t port);
  static TSocketAddress FromSockaddr(const sockaddr* sa, socklen_t length);

  int Family() const { return FStorage.ss_family; }
  uint16_t Port() const;
  void SetPort(uint16_t port);
  // "10.0.0.5:49152" or "[::1]:502"; empty for no address.
  std::string ToString() const;
  // The address without the port.
  std::string HostText() const;
  bool Empty() const { return FLength == 0; }

  const sockaddr* Sockaddr() const { return reinterpret_cast<const sockaddr*>(&FStorage); }
  socklen_t Length() const { return FLength; }

 private:
  sockaddr_storage FStorage{};
  socklen_t FLength = 0;
};

// A socket option failure is reported but is not fatal for the callers.
int SetKeepAlive(int fd, bool on);

// Creates a non-blocking stream socket and starts connecting it. 0 with fd set: the
// connection is made; EINPROGRESS with fd set: it completes later (the socket becomes
// writable, ConnectResult tells the outcome); any other value: no socket (fd -1).
int StartConnect(const TSocketAddress& address, int& fd);
// The outcome of a connect that was in progress: 0 or the errno of the failure.
int ConnectResult(int fd);

// A non-blocking listening socket bound to address (SO_REUSEADDR, so a restart does not
// wait for old connections; an IPv6 listener takes IPv6 only). 0 with fd set, or the
// errno of the failed step with fd -1.
int OpenListener(const TSocketAddress& address, int backlog, int& fd);
// Accepts one pending connection as a non-blocking socket. 0 with fd and peer set,
// EAGAIN when none waits, or the errno.
int AcceptConnection(int listenFd, int& fd, TSocketAddress& peer);

// Closes fd when it is open and sets it to -1.
void CloseSocket(int& fd);

}  // namespace zorvu
