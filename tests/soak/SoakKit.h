#pragma once
// What the soak tests look at from outside the server process: its memory, its descriptors,
// its loopback connections, and how long a run lasts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zorvu::testing {

// ZORVU_SOAK_SECONDS for a long run by hand; ADefault (short, for CI) otherwise.
inline int SoakSeconds(int ADefault = 15) {
  const char* text = std::getenv("ZORVU_SOAK_SECONDS");
  const int value = text ? std::atoi(text) : 0;
  return value > 0 ? value : ADefault;
}

// "VmRSS" of the process in kB; -1 when it cannot be read.
inline long RssKb(pid_t APid) {
  std::ifstream status("/proc/" + std::to_string(APid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Open descriptors of the process.
inline int OpenFds(pid_t APid) {
  namespace fs = std::filesystem;
  int count = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(APid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    ++count;
  return count;
}

// Established IPv4 loopback connections whose far end is APort (as /proc/net/tcp shows them).
inline int ConnectionsTo(int APort) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);
  int count = 0;
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state != "01") continue;
    const auto colon = remote.find(':');
    if (colon != std::string::npos && std::stoi(remote.substr(colon + 1), nullptr, 16) == APort) ++count;
  }
  return count;
}

// Bytes received and not yet read on the established IPv4 connections whose own end is APort
// (what a peer that never reads was sent).
inline long UnreadBytesAt(int APort) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);
  long bytes = 0;
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const auto colon = local.find(':'), split = queues.find(':');
    if (state != "01" || colon == std::string::npos || split == std::string::npos) continue;
    if (std::stoi(local.substr(colon + 1), nullptr, 16) == APort) bytes += std::stol(queues.substr(split + 1), nullptr, 16);
  }
  return bytes;
}

// True when a client holds a connection to APort (the server under test is the peer's only client).
inline bool ConnectedTo(int APort) { return ConnectionsTo(APort) > 0; }

// How many times APart occurs in AText.
inline size_t CountOf(const std::string& AText, const std::string& APart) {
  size_t n = 0;
  for (size_t at = AText.find(APart); at != std::string::npos; at = AText.find(APart, at + APart.size())) ++n;
  return n;
}

// A peer that takes connections and never answers: a listening socket on 127.0.0.1 that is
// never accepted from, so the kernel completes each handshake and keeps what is sent. The
// hardest dead slave for a master: the line is up, every request times out.
class TSilentPeer {
 public:
  TSilentPeer() {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(FSocket, 16) != 0 || ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    FPort = ntohs(address.sin_port);
  }
  ~TSilentPeer() {
    if (FSocket >= 0) ::close(FSocket);
  }
  TSilentPeer(const TSilentPeer&) = delete;
  TSilentPeer& operator=(const TSilentPeer&) = delete;

  // 0 when the socket could not be made.
  int Port() const { return FPort; }

 private:
  int FSocket = -1;
  int FPort = 0;
};

}  // namespace zorvu::testing
