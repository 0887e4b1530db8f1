#pragma once
// The TCP server machinery under the TCP server channel: a list of servers that share one
// reactor, each server listening on its port and keeping its connected clients. A server
// sends a request to all of its clients at once, drops clients that stay silent too long,
// and reports connections, received data, disconnections and errors through four events.
//
// Everything runs on the reactor's loop thread: accepting, reading, sending, the events,
// and the calls of the channel's worker (which runs on the same loop). Before the loop
// runs or after it ended the owner may call them on its own thread. The properties are
// also read by other threads and are guarded by the server lock.
//
// A client that starts closing has its socket closed at once (no handler of it runs
// afterwards); it is finalized later, from the loop, exactly once: removed from the
// table, OnClientDisconnect, freed.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Reactor.h"
#include "platform/Sockets.h"
#include "platform/TcpConnection.h"
#include "platform/TcpListener.h"

namespace zorvu {

class TTCPServer;

class TTCPServerClient {
 public:
  using TOnDataCame = std::function<void(TTCPServerClient& sender, const uint8_t* data, int32_t size)>;

  // Bytes a client may have waiting to be sent before a further send is refused (a peer
  // that does not read is disconnected instead of growing the queue without end).
  static constexpr size_t SendQueueLimit = 262144;

  TTCPServerClient(TTCPServer& server, TReactor& reactor, uint64_t key);
  ~TTCPServerClient();
  TTCPServerClient(const TTCPServerClient&) = delete;
  TTCPServerClient& operator=(const TTCPServerClient&) = delete;

  // The peer's address and port, "10.0.0.5:49152" or "[::1]:49152".
  const std::string& IP() const { return FIP; }
  int Socket() const { return FConnection.Fd(); }
  TTCPServer& Server() const { return FServer; }
  uint64_t Key() const { return FKey; }
  void SetOnDataCame(TOnDataCame handler) { FOnDataCame = std::move(handler); }
  // Clock tick of the last data received, or of the connection.
  int64_t LastReceiveTime() const { return FLastReceiveTime.load(std::memory_order_acquire); }
  bool Closing() const { return FClosing; }

  // Queues a copy of the bytes behind the sends before it. False when closing, for no
  // bytes, or when the send failed (the client then starts closing).
  bool SendData(const void* data, int32_t size);
  // Starts closing and asks for the finalization.
  void Disconnect();

 private:
  friend class TTCPServer;
  int Attach(int fd, const TSocketAddress& peer);
  void StartClosing();

  TTCPServer& FServer;
  const uint64_t FKey;
  TTcpConnection FConnection;
  std::string FIP;
  TOnDataCame FOnDataCame;
  std::atomic<int64_t> FLastReceiveTime;
  bool FClosing = false;
  bool FFinalizeStarted = false;
};

class TTCPServer {
 public:
  using TOnClientConnect = std::function<void(TTCPServer& sender, TTCPServerClient& client)>;
  using TOnClientDisconnect = std::function<void(TTCPServer& sender, TTCPServerClient& client)>;
  using TOnServerError = std::function<void(TTCPServer& sender, const std::string& error)>;

  // Least spacing of bind attempts, ms.
  static constexpr int64_t BindSpacingMs = 100;

  TTCPServer();
  // Disconnects and finalizes every client.
  ~TTCPServer();
  TTCPServer(const TTCPServer&) = delete;
  TTCPServer& operator=(const TTCPServer&) = delete;

  // Properties, under the server lock.
  uint16_t Port() const;
  void SetPort(uint16_t value);
  // The local address to listen on; empty: every IPv4 address.
  std::string BindAddress() const;
  void SetBindAddress(const std::string& value);
  int64_t InactivityPeriod() const;
  void SetInactivityPeriod(uint32_t value);
  int ClientsCount() const;
  bool Binded() const;
  // The bound address while listening (the port the system chose when 0 was asked).
  TSocketAddress LocalAddress() const;
  std::string LastError() const;

  // Set before the server starts.
  void SetOnClientConnect(TOnClientConnect handler) { FOnClientConnect = std::move(handler); }
  void SetOnClientDisconnect(TOnClientDisconnect handler) { FOnClientDisconnect = std::move(handler); }
  void SetOnServerError(TOnServerError handler) { FOnServerError = std::move(handler); }

  // Takes the reactor it runs on; not yet bound.
  bool Start(TReactor& reactor);
  // Accepted connections are closed from now on; then Disconnect.
  void Stop();
  // Closes the listening socket and every client.
  void Disconnect();
  void Clear();
  // One bind attempt, at least BindSpacingMs after the previous one: true when listening.
  bool BindProc();
  // Sends to every client that is not closing; false when a send failed (that client is
  // disconnected). True with no client.
  bool SendData(const void* data, int32_t size);
  // Drops the clients silent for longer than the inactivity period (whole seconds).
  void CheckClientsActivity();
  bool IsClientExists(uint64_t key) const;
  // Finalizes the clients that finished closing; runs from the loop (posted) or, once the
  // loop has ended, directly.
  void FinalizeClients();
  // The clients in order of connection (loop thread).
  std::vector<TTCPServerClient*> Clients() const;

 private:
  friend class TTCPServerClient;
  void AcceptProc(int fd, const TSocketAddress& peer);
  void Remove(uint64_t key);
  void SetLastError(const std::string& text, bool raiseEvent = true);
  // A client finished closing: its finalization is handed to the loop (once).
  void RequestFinalize(TTCPServerClient& client);

  mutable std::mutex FServerSection;  // the properties and the table's shape
  std::string FLastError;
  uint16_t FPort = 0;
  std::string FBindAddress;
  bool FBinded = false;
  bool FStopped = false;
  int64_t FInactivityPeriod = 0;
  std::map<uint64_t, std::unique_ptr<TTCPServerClient>> FClientsList;
  uint64_t FNextKey = 1;
  int64_t FLastBindTime = 0;
  TOnClientConnect FOnClientConnect;
  TOnClientDisconnect FOnClientDisconnect;
  TOnServerError FOnServerError;

  TReactor* FReactor = nullptr;
  std::unique_ptr<TTcpListener> FListener;
  std::vector<uint64_t> FFinalizeKeys;
  // Replaced when the server goes: finalizations posted before see it.
  std::shared_ptr<bool> FAlive;
};

// The servers of the running TCP server channels. It owns them; the list binds the
// servers that are not listening on every pass (IOTimeout ms apart).
class TTCPServersList {
 public:
  explicit TTCPServersList(TReactor& reactor) : FReactor(reactor), FAlive(std::make_shared<bool>(true)) {}
  ~TTCPServersList();
  TTCPServersList(const TTCPServersList&) = delete;
  TTCPServersList& operator=(const TTCPServersList&) = delete;

  TTCPServer& Add(std::unique_ptr<TTCPServer> server);
  int Count() const { return static_cast<int>(FServers.size()); }
  TTCPServer& Get(int index) const { return *FServers[static_cast<size_t>(index)]; }

  uint32_t IOTimeout() const { return FIOTimeout; }
  void SetIOTimeout(uint32_t ms) { FIOTimeout = ms; }

  // Starts every server and the first bind pass (on the loop thread or before it runs).
  bool Start();
  // Stops every server and finalizes their clients (on the loop thread or after it ended).
  void Stop();
  bool Started() const { return FStarted; }

 private:
  void ListenerPass();

  TReactor& FReactor;
  std::vector<std::unique_ptr<TTCPServer>> FServers;
  uint32_t FIOTimeout = 1000;
  bool FStarted = false;
  TReactor::TTimerId FTimer = 0;
  std::shared_ptr<bool> FAlive;
};

}  // namespace zorvu
