/*
 * Drives one socket through the reactor. Connect or Attach first resets state with Close, then
 * stores the handlers and registers through Register. The reactor then calls OnEvents, which
 * finishes a pending connect, flushes FSend when the socket is writable, and does one recv per
 * readable event. UpdateInterest keeps writable interest on only while connecting or while bytes
 * wait. Each registered callback captures the FAlive flag current at its registration, and Close
 * clears it, so events already queued are dropped.
 */
#include "platform/TcpConnection.h"

#include <sys/socket.h>

#include <cerrno>

namespace zorvu {

TTcpConnection::TTcpConnection(TReactor& reactor, size_t sendLimit)
    : FReactor(reactor), FSend(sendLimit), FAlive(std::make_shared<bool>(true)) {}

TTcpConnection::~TTcpConnection() { Close(); }

void TTcpConnection::Close() {
  if (FFd >= 0) {
    // Removed from the reactor before close, so the number is no longer watched when the system
    // reuses it.
    FReactor.Remove(FFd);
    CloseSocket(FFd);
  }
  *FAlive = false;
  FAlive = std::make_shared<bool>(true);
  FConnected = false;
  FWantWrite = false;
  FSend.Clear();
}

int TTcpConnection::Register() {
  // Writable is wanted while connecting, because a finished connect shows as writable.
  FWantWrite = !FConnected || !FSend.Empty();
  int error = FReactor.Add(FFd, reReadable | (FWantWrite ? reWritable : 0u),
                           [this, alive = FAlive](uint32_t events) {
                             if (*alive) OnEvents(events);
                           });
  // A socket the reactor would not take is closed here, leaving FFd -1.
  if (error != 0) CloseSocket(FFd);
  return error;
}

int TTcpConnection::Connect(const TSocketAddress& address, THandlers handlers) {
  Close();
  FHandlers = std::move(handlers);
  FAddress = address;
  int fd = -1;
  int error = StartConnect(address, fd);
  if (error != 0 && error != EINPROGRESS) return error;
  FFd = fd;
  FConnected = false;  // also when done at once: OnConnect comes from the loop
  return Register();
}

int TTcpConnection::Attach(int fd, THandlers handlers) {
  Close();
  FHandlers = std::move(handlers);
  FFd = fd;
  FConnected = true;
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
    FAddress = TSocketAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&peer), length);
  return Register();
}

void TTcpConnection::UpdateInterest() {
  bool want = !FConnected || !FSend.Empty();
  // Modify is called only when the wish changes: a Send that leaves bytes pending turns writable
  // on, and a flush that empties them turns it off.
  if (want == FWantWrite || FFd < 0) return;
  FWantWrite = want;
  FReactor.Modify(FFd, reReadable | (want ? reWritable : 0u));
}

int TTcpConnection::Send(const void* data, size_t size) {
  if (!FConnected) return ENOTCONN;
  int error = FSend.Send(FFd, data, size);
  UpdateInterest();
  return error;
}

void TTcpConnection::Fail(int error) {
  // Copied first, so the call does not go through a member after the handler reconnects, reassigns
  // or destroys this object.
  auto handler = FHandlers.OnClose;
  Close();
  if (handler) handler(error);
}

void TTcpConnection::OnEvents(uint32_t events) {
  if (!FConnected) {
    if (!(events & (reWritable | reError | reHangup))) return;
    int error = ConnectResult(FFd);
    // SO_ERROR can read 0 while the event reports an error or a hangup; that case counts as
    // refused.
    if (error == 0 && (events & (reError | reHangup))) error = ECONNREFUSED;
    if (error != 0) {
      auto handler = FHandlers.OnConnect;
      Close();
      if (handler) handler(error);
      return;
    }
    FConnected = true;
    UpdateInterest();
    if (FHandlers.OnConnect) FHandlers.OnConnect(0);
    return;  // data that came already is read on the next pass of the loop
  }
  if (events & reWritable) {
    // A failed flush ends the connection before any read for this event.
    if (int error = FSend.Flush(FFd)) return Fail(error);
    UpdateInterest();
  }
  if (events & (reReadable | reError | reHangup)) {
    // One read per event, as much as fits: other connections get their turn between.
    if (FReadBuffer.size() != ReadSize) FReadBuffer.resize(ReadSize);
    ssize_t n = recv(FFd, FReadBuffer.data(), FReadBuffer.size(), MSG_DONTWAIT);
    if (n > 0) {
      if (FHandlers.OnData) FHandlers.OnData(FReadBuffer.data(), static_cast<size_t>(n));
      return;
    }
    // recv gives 0 when the peer closed in order, reported as OnClose(0).
    if (n == 0) return Fail(0);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      // With nothing to read but an error or a hangup flagged, the socket's error names the cause,
      // else ECONNRESET.
      if (events & (reError | reHangup)) {
        int error = ConnectResult(FFd);
        return Fail(error != 0 ? error : ECONNRESET);
      }
      return;
    }
    Fail(errno);
  }
}

}  // namespace zorvu
