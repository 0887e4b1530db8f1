#pragma once
// A small HTTP server of the tests' own on a free loopback port (the update check's peer).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvu::testing {

// Answers every request on a free loopback port with one canned response (or, with an
// empty one, reads the request and keeps silent until stopped).
class THttpServer {
 public:
  explicit THttpServer(std::string response) : FResponse(std::move(response)) {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    ::listen(FListener, 8);
    ::pipe2(FStop, O_CLOEXEC);
    FThread = std::thread([this] { Serve(); });
  }
  ~THttpServer() {
    (void)!::write(FStop[1], "x", 1);
    FThread.join();
    ::close(FListener);
    ::close(FStop[0]);
    ::close(FStop[1]);
  }
  std::string Endpoint(const std::string& folder = "/upd/") const {
    return "http://127.0.0.1:" + std::to_string(FPort) + folder;
  }
  std::vector<std::string> RequestLines() {
    std::lock_guard<std::mutex> lock(FLock);
    return FRequestLines;
  }

 private:
  // Waits for fd or the stop signal; false on stop.
  bool Wait(int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {FStop[0], POLLIN, 0}};
    return ::poll(p, 2, -1) > 0 && !(p[1].revents & POLLIN);
  }
  void Serve() {
    while (Wait(FListener)) {
      int client = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos && Wait(client)) {
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, size_t(n));
      }
      {
        std::lock_guard<std::mutex> lock(FLock);
        FRequestLines.push_back(request.substr(0, request.find("\r\n")));
      }
      if (FResponse.empty()) {
        Wait(client);  // silent until the client gives up or we stop
      } else {
        (void)!::send(client, FResponse.data(), FResponse.size(), MSG_NOSIGNAL);
      }
      ::close(client);
    }
  }

  std::string FResponse;
  int FListener = -1;
  int FStop[2] = {-1, -1};
  uint16_t FPort = 0;
  std::thread FThread;
  std::mutex FLock;
  std::vector<std::string> FRequestLines;
};

}  // namespace zorvu::testing
