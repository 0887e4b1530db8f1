/*
 * Wraps sockaddr_storage in TSocketAddress, where FLength 0 marks no address, and builds the
 * non-blocking TCP steps on it. Parse, Any and FromSockaddr fill the storage and length; Family,
 * Port and the text methods read it back by the family field. StartConnect and ConnectResult form
 * a two-step connect, and OpenListener and AcceptConnection form the server side. Each gives 0 or
 * an errno, with the descriptor -1 on failure, so a caller tests one integer.
 */
#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorvu {

bool TSocketAddress::Parse(const std::string& numericHost, uint16_t port, TSocketAddress& address) {
  std::string host = numericHost;
  // Strips one pair of brackets, so "[::1]" parses like "::1"; "[]" becomes empty and fails below.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // Built in a local and assigned only on success, so a failed parse leaves the caller's address
  // as it was.
  TSocketAddress a;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a.FStorage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.FStorage);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    a.FLength = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    a.FLength = sizeof(sockaddr_in6);
  } else {
    return false;
  }
  address = a;
  return true;
}

TSocketAddress TSocketAddress::Any(int family, uint16_t port) {
  TSocketAddress a;
  // Any family other than AF_INET6 falls back to IPv4.
  if (family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.FStorage);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_any;
    v6->sin6_port = htons(port);
    a.FLength = sizeof(sockaddr_in6);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.FStorage);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_ANY);
    v4->sin_port = htons(port);
    a.FLength = sizeof(sockaddr_in);
  }
  return a;
}

TSocketAddress TSocketAddress::FromSockaddr(const sockaddr* sa, socklen_t length) {
  TSocketAddress a;
  // A null pointer, a zero length or one larger than the storage gives an empty address instead of
  // a copy.
  if (sa && length > 0 && length <= static_cast<socklen_t>(sizeof a.FStorage)) {
    std::memcpy(&a.FStorage, sa, length);
    a.FLength = length;
  }
  return a;
}

uint16_t TSocketAddress::Port() const {
  // An empty address has family 0 in its zeroed storage, matches neither branch and gives port 0.
  if (Family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&FStorage)->sin_port);
  if (Family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&FStorage)->sin6_port);
  return 0;
}

// Does nothing for an empty address; the port is stored in network byte order.
void TSocketAddress::SetPort(uint16_t port) {
  if (Family() == AF_INET) reinterpret_cast<sockaddr_in*>(&FStorage)->sin_port = htons(port);
  if (Family() == AF_INET6) reinterpret_cast<sockaddr_in6*>(&FStorage)->sin6_port = htons(port);
}

std::string TSocketAddress::HostText() const {
  // Zero-filled, so an empty address gives an empty string.
  char text[INET6_ADDRSTRLEN] = {};
  if (Family() == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&FStorage)->sin_addr, text, sizeof text);
  else if (Family() == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&FStorage)->sin6_addr, text, sizeof text);
  return text;
}

std::string TSocketAddress::ToString() const {
  if (Family() == AF_INET) return HostText() + ":" + std::to_string(Port());
  // The brackets keep the IPv6 colons apart from the port's colon, and Parse accepts the bracketed
  // host again.
  if (Family() == AF_INET6) return "[" + HostText() + "]:" + std::to_string(Port());
  return {};
}

int SetKeepAlive(int fd, bool on) {
  int value = on ? 1 : 0;
  return setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof value) == 0 ? 0 : errno;
}

void CloseSocket(int& fd) {
  // Sets -1 even when already closed, so a second call does nothing.
  if (fd >= 0) close(fd);
  fd = -1;
}

int StartConnect(const TSocketAddress& address, int& fd) {
  fd = -1;
  // An empty address has family 0, so it is refused before any socket is made.
  if (address.Empty()) return EAFNOSUPPORT;
  int s = socket(address.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) return errno;
  if (connect(s, address.Sockaddr(), address.Length()) == 0) {
    fd = s;
    return 0;
  }
  int error = errno;
  // EINTR is treated like EINPROGRESS: the connect goes on in the background and its outcome is
  // read later through ConnectResult.
  if (error == EINPROGRESS || error == EINTR) {
    fd = s;
    return EINPROGRESS;
  }
  // Any other failure closes the socket here, so the caller never owns it.
  close(s);
  return error;
}

int ConnectResult(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  // SO_ERROR holds the pending error of the connect, and reading it clears it.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

int OpenListener(const TSocketAddress& address, int backlog, int& fd) {
  fd = -1;
  if (address.Empty()) return EAFNOSUPPORT;
  int s = socket(address.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) return errno;
  int one = 1;
  // A failure of these options is not checked; bind decides.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // IPv6 only, so an IPv4 listener can bind the same port beside it.
  if (address.Family() == AF_INET6) setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (bind(s, address.Sockaddr(), address.Length()) != 0 || listen(s, backlog) != 0) {
    int error = errno;
    close(s);
    return error;
  }
  fd = s;
  return 0;
}

int AcceptConnection(int listenFd, int& fd, TSocketAddress& peer) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  for (;;) {
    int s = accept4(listenFd, reinterpret_cast<sockaddr*>(&storage), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s >= 0) {
      fd = s;
      peer = TSocketAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&storage), length);
      return 0;
    }
    int error = errno;
    if (error == EINTR || error == ECONNABORTED) continue;  // the peer gave up before we took it
    fd = -1;
    // EWOULDBLOCK is folded into EAGAIN, so callers test one value for nothing waiting.
    return error == EWOULDBLOCK ? EAGAIN : error;
  }
}

}  // namespace zorvu
