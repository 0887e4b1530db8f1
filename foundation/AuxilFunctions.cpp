/*
 * Resolves a host name to the numeric text of its first address in the requested family, for the
 * TCP channels.
 */
#include "foundation/AuxilFunctions.h"

#include <netdb.h>
#include <sys/socket.h>

namespace zorvu {

std::string ResolveHostAddress(std::string_view host, bool ipv6) {
  if (host.empty()) return {};
  addrinfo hints{};
  hints.ai_family = ipv6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // A failed lookup or an empty result list gives empty text; the list is freed only on the path
  // where it was obtained.
  if (getaddrinfo(std::string(host).c_str(), nullptr, &hints, &list) != 0 || !list) return {};
  std::string result;
  char text[NI_MAXHOST];
  // NI_NUMERICHOST makes getnameinfo write the address as digits instead of looking up a name
  // again.
  if (getnameinfo(list->ai_addr, list->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) result = text;
  freeaddrinfo(list);
  return result;
}

}  // namespace zorvu
