/*
 * Builds the sockaddr and its length from host text and a port, choosing the family by the text,
 * and reads the port of a bound address back.
 */
#pragma once
// A numeric IPv4 or IPv6 address and port as the socket calls take them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace zorvu::test {

inline bool IsIPv6(const std::string& host) { return host.find(':') != std::string::npos; }

inline bool FillAddress(const std::string& host, uint16_t port, sockaddr_storage& storage, socklen_t& length) {
  std::memset(&storage, 0, sizeof storage);
  if (IsIPv6(host)) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    length = sizeof *a;
    // False for text that inet_pton rejects, such as a host name; the family, port and length are
    // set all the same.
    return inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) == 1;
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&storage);
  a->sin_family = AF_INET;
  a->sin_port = htons(port);
  length = sizeof *a;
  return inet_pton(AF_INET, host.c_str(), &a->sin_addr) == 1;
}

// The port of a bound address.
inline uint16_t PortOf(const sockaddr_storage& storage) {
  // Any family but AF_INET6 is read as IPv4.
  return ntohs(storage.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port
                                             : reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
}

}  // namespace zorvu::test
