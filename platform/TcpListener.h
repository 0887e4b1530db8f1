#pragma once
// TTcpListener: a listening TCP socket served by a TReactor. Each connection that comes
// is accepted as a non-blocking socket and handed to OnAccept, which owns it from then
// on. Opening again after a failure (a port in use) is the owner's decision. Used on the
// reactor's loop thread; a handler must not destroy the listener (post that instead).
#include <functional>
#include <memory>

#include "platform/Reactor.h"
#include "platform/Sockets.h"

namespace zorvu {

class TTcpListener {
 public:
  struct THandlers {
    std::function<void(int fd, const TSocketAddress& peer)> OnAccept;
    // Accepting failed for a reason other than "nothing waits" (out of descriptors...).
    std::function<void(int error)> OnError;
  };

  static constexpr int64_t AcceptPauseMs = 100;

  explicit TTcpListener(TReactor& reactor) : FReactor(reactor), FAlive(std::make_shared<bool>(true)) {}
  ~TTcpListener() { Close(); }
  TTcpListener(const TTcpListener&) = delete;
  TTcpListener& operator=(const TTcpListener&) = delete;

  // Binds, listens and starts accepting: 0, or the errno of the failed step.
  int Open(const TSocketAddress& address, THandlers handlers, int backlog = SOMAXCONN);
  void Close();
  bool Listening() const { return FFd >= 0; }
  // The bound address (the port the system chose when 0 was asked).
  TSocketAddress LocalAddress() const;

 private:
  void OnReadable();

  TReactor& FReactor;
  THandlers FHandlers;
  int FFd = -1;
  std::shared_ptr<bool> FAlive;  // replaced at each Close; pending timers check it
};

}  // namespace zorvu
