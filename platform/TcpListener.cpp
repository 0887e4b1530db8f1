#include "platform/TcpListener.h"

#include <cerrno>

namespace zorvu {

int TTcpListener::Open(const TSocketAddress& address, THandlers handlers, int backlog) {
  Close();
  FHandlers = std::move(handlers);
  int fd = -1;
  if (int error = OpenListener(address, backlog, fd)) return error;
  FFd = fd;
  if (int error = FReactor.Add(FFd, reReadable, [this](uint32_t) { OnReadable(); })) {
    CloseSocket(FFd);
    return error;
  }
  return 0;
}

void TTcpListener::Close() {
  *FAlive = false;
  FAlive = std::make_shared<bool>(true);
  if (FFd < 0) return;
  FReactor.Remove(FFd);
  CloseSocket(FFd);
}

TSocketAddress TTcpListener::LocalAddress() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (FFd < 0 || getsockname(FFd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return {};
  return TSocketAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&storage), length);
}

void TTcpListener::OnReadable() {
  // Take what waits now, a bounded number per event so other sockets are served too.
  for (int i = 0; i < 64 && FFd >= 0; ++i) {
    int fd = -1;
    TSocketAddress peer;
    int error = AcceptConnection(FFd, fd, peer);
    if (error == EAGAIN) return;
    if (error != 0) {
      // The socket stays readable (out of descriptors, for one): pause accepting for a
      // while instead of spinning on the error.
      FReactor.Modify(FFd, 0);
      FReactor.AddTimer(AcceptPauseMs, [this, alive = FAlive] {
        if (*alive && FFd >= 0) FReactor.Modify(FFd, reReadable);
      });
      if (FHandlers.OnError) FHandlers.OnError(error);
      return;
    }
    if (FHandlers.OnAccept)
      FHandlers.OnAccept(fd, peer);
    else
      CloseSocket(fd);
  }
}

}  // namespace zorvu
