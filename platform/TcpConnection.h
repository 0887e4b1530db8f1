#pragma once
// TTcpConnection: one TCP connection served by a TReactor: connect without waiting,
// received bytes handed over as they come, sends kept in a bounded buffer and flushed
// when the socket becomes writable. Its handlers run on the reactor's loop thread, and
// its operations are called there too (or before the reactor runs / after it stopped).
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Reactor.h"
#include "platform/SendBuffer.h"
#include "platform/Sockets.h"

namespace zorvu {

class TTcpConnection {
 public:
  struct THandlers {
    // The connect finished: 0, or the errno of the failure (the connection is closed).
    std::function<void(int error)> OnConnect;
    // Bytes received; valid only during the call.
    std::function<void(const uint8_t* data, size_t size)> OnData;
    // The connection ended: 0 when the peer closed it, else the errno of the failure.
    // Not called for Close.
    std::function<void(int error)> OnClose;
  };

  static constexpr size_t ReadSize = 65536;

  explicit TTcpConnection(TReactor& reactor, size_t sendLimit = 32768);
  ~TTcpConnection();  // Close
  TTcpConnection(const TTcpConnection&) = delete;
  TTcpConnection& operator=(const TTcpConnection&) = delete;

  // Starts connecting; OnConnect follows on the loop thread. 0, or the errno of a
  // failure that happened at once (no handler is called then).
  int Connect(const TSocketAddress& address, THandlers handlers);
  // Serves an accepted (non-blocking) socket, which the connection then owns.
  int Attach(int fd, THandlers handlers);
  // 0 when written or kept for later; EMSGSIZE / ENOBUFS (see TSendBuffer), ENOTCONN, or
  // the errno of a broken socket (the connection stays open until its OnClose or Close).
  int Send(const void* data, size_t size);
  // Closes the socket; no handler of this connection runs afterwards.
  void Close();

  bool Connecting() const { return FFd >= 0 && !FConnected; }
  bool Connected() const { return FConnected; }
  int Fd() const { return FFd; }
  size_t Pending() const { return FSend.Pending(); }
  const TSocketAddress& Address() const { return FAddress; }

 private:
  int Register();
  void OnEvents(uint32_t events);
  void Fail(int error);  // closes and reports OnClose
  void UpdateInterest();

  TReactor& FReactor;
  THandlers FHandlers;
  TSendBuffer FSend;
  std::vector<uint8_t> FReadBuffer;
  TSocketAddress FAddress;
  int FFd = -1;
  bool FConnected = false;
  bool FWantWrite = false;
  // Replaced at each Close: a handler that closed or destroyed the connection is seen
  // by the event code that called it.
  std::shared_ptr<bool> FAlive;
};

}  // namespace zorvu
