/*
 * Implements the server machinery for the TCP server channel. A server list posts a bind pass to
 * the reactor and repeats it on a timer, and each pass calls BindProc for every server that is not
 * listening. An accepted socket becomes a client under a growing key in its server's table, and
 * then OnClientConnect fires. A failed send, a closed socket, inactivity or Stop sends a client
 * through Disconnect: its socket closes at once and its key is queued for FinalizeClients, which
 * runs posted on the loop, removes the client, raises OnClientDisconnect and frees it. The shared
 * FAlive flags let posted work and timers see that their owner is gone.
 */
#include "channels/TCPServerUnit.h"

#include <fmt/format.h>

#include <cerrno>

#include "foundation/Clock.h"
#include "foundation/Logs.h"
#include "platform/SystemError.h"

namespace zorvu {

// ---- TTCPServerClient --------------------------------------------------------------------

TTCPServerClient::TTCPServerClient(TTCPServer& server, TReactor& reactor, uint64_t key)
    : FServer(server), FKey(key), FConnection(reactor, SendQueueLimit), FLastReceiveTime(TickNow()) {}

TTCPServerClient::~TTCPServerClient() { FConnection.Close(); }

int TTCPServerClient::Attach(int fd, const TSocketAddress& peer) {
  FIP = peer.ToString();
  TTcpConnection::THandlers handlers;
  // The handlers capture this; the client is freed only in FinalizeClients, which comes after
  // Disconnect has closed the connection.
  handlers.OnData = [this](const uint8_t* data, size_t size) {
    if (FClosing) return;
    // The release store pairs with the acquire load in LastReceiveTime, which CheckClientsActivity
    // reads.
    FLastReceiveTime.store(TickNow(), std::memory_order_release);
    if (FOnDataCame) FOnDataCame(*this, data, static_cast<int32_t>(size));
  };
  // An error of 0 is an orderly close, and errors after our own closing are not logged; every
  // close, logged or not, goes through Disconnect so the client gets finalized.
  handlers.OnClose = [this](int error) {
    if (error != 0 && !FClosing)
      AddLog(fmt::format("TCP client \"{}\" I/O completion error: {}", FIP, SystemErrorText(error)));
    Disconnect();
  };
  return FConnection.Attach(fd, std::move(handlers));
}

void TTCPServerClient::StartClosing() {
  // The guard makes repeated closing harmless, since Disconnect can be reached from OnClose, a
  // failed send, Clear and the inactivity check.
  if (FClosing) return;
  FClosing = true;
  // Shuts the socket and drops what waits to be sent; no handler of it runs afterwards.
  FConnection.Close();
}

bool TTCPServerClient::SendData(const void* data, int32_t size) {
  // No bytes or a closing client gives false without disconnecting; only a failed Send
  // disconnects.
  if (size <= 0 || FClosing) return false;
  if (FConnection.Send(data, static_cast<size_t>(size)) == 0) return true;
  Disconnect();
  return false;
}

void TTCPServerClient::Disconnect() {
  StartClosing();
  FServer.RequestFinalize(*this);
}

// ---- TTCPServer --------------------------------------------------------------------------

TTCPServer::TTCPServer() : FAlive(std::make_shared<bool>(true)) {}

TTCPServer::~TTCPServer() {
  *FAlive = false;
  Stop();
  FinalizeClients();
  FListener.reset();
}

uint16_t TTCPServer::Port() const {
  std::lock_guard<std::mutex> lock(FServerSection);
  return FPort;
}
void TTCPServer::SetPort(uint16_t value) {
  std::lock_guard<std::mutex> lock(FServerSection);
  FPort = value;
}
std::string TTCPServer::BindAddress() const {
  std::lock_guard<std::mutex> lock(FServerSection);
  return FBindAddress;
}
void TTCPServer::SetBindAddress(const std::string& value) {
  std::lock_guard<std::mutex> lock(FServerSection);
  FBindAddress = value;
}
int64_t TTCPServer::InactivityPeriod() const {
  std::lock_guard<std::mutex> lock(FServerSection);
  return FInactivityPeriod;
}
void TTCPServer::SetInactivityPeriod(uint32_t value) {
  std::lock_guard<std::mutex> lock(FServerSection);
  FInactivityPeriod = value;
}
int TTCPServer::ClientsCount() const {
  std::lock_guard<std::mutex> lock(FServerSection);
  return static_cast<int>(FClientsList.size());
}
bool TTCPServer::Binded() const {
  std::lock_guard<std::mutex> lock(FServerSection);
  return FBinded;
}
std::string TTCPServer::LastError() const {
  std::lock_guard<std::mutex> lock(FServerSection);
  return FLastError;
}
TSocketAddress TTCPServer::LocalAddress() const { return FListener ? FListener->LocalAddress() : TSocketAddress(); }

bool TTCPServer::IsClientExists(uint64_t key) const {
  std::lock_guard<std::mutex> lock(FServerSection);
  return FClientsList.count(key) != 0;
}

std::vector<TTCPServerClient*> TTCPServer::Clients() const {
  std::lock_guard<std::mutex> lock(FServerSection);
  std::vector<TTCPServerClient*> result;
  result.reserve(FClientsList.size());
  for (auto& [key, client] : FClientsList) result.push_back(client.get());
  return result;
}

void TTCPServer::SetLastError(const std::string& text, bool raiseEvent) {
  {
    std::lock_guard<std::mutex> lock(FServerSection);
    FLastError = text;
  }
  // The event is raised outside the lock, so a handler may read the properties back without
  // blocking on the non-recursive mutex.
  if (raiseEvent && FOnServerError) FOnServerError(*this, text);
}

// State is reset so the next list pass makes a fresh bind attempt.
bool TTCPServer::Start(TReactor& reactor) {
  FReactor = &reactor;
  std::lock_guard<std::mutex> lock(FServerSection);
  FLastError.clear();
  FBinded = false;
  FStopped = false;
  FLastBindTime = 0;
  return true;
}

void TTCPServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(FServerSection);
    FStopped = true;
  }
  Disconnect();
}

void TTCPServer::Disconnect() {
  if (FListener) FListener->Close();
  {
    std::lock_guard<std::mutex> lock(FServerSection);
    // With FBinded false the next list pass calls BindProc again, unless the server has been
    // stopped.
    FBinded = false;
  }
  Clear();
}

void TTCPServer::Clear() {
  // Clients() copies the pointers under the lock so Disconnect runs without it; clients stay in
  // the table until finalized, so the pointers stay valid.
  for (TTCPServerClient* client : Clients()) client->Disconnect();
}

void TTCPServer::Remove(uint64_t key) {
  TTCPServerClient* client = nullptr;
  {
    std::lock_guard<std::mutex> lock(FServerSection);
    auto it = FClientsList.find(key);
    if (it != FClientsList.end()) client = it->second.get();
  }
  if (client) client->Disconnect();
}

bool TTCPServer::BindProc() {
  if (!FReactor) return false;
  const int64_t now = TickNow();
  // The spacing applies to failed attempts too, because FLastBindTime is set before trying: an
  // attempt at tick 5000 blocks one at 5050, while one at 5100 goes ahead.
  if (now - FLastBindTime < BindSpacingMs) return false;
  FLastBindTime = now;
  uint16_t port;
  std::string bindAddress;
  bool stopped;
  {
    std::lock_guard<std::mutex> lock(FServerSection);
    port = FPort;
    bindAddress = FBindAddress;
    stopped = FStopped;
  }
  if (stopped) return false;
  TSocketAddress address = TSocketAddress::Any(AF_INET, port);
  // With a bind address, Parse replaces the any-IPv4 default and keeps the configured port.
  if (!bindAddress.empty() && !TSocketAddress::Parse(bindAddress, port, address)) {
    SetLastError(fmt::format("Неверный адрес для прослушивания \"{}\"", bindAddress));
    return false;
  }
  // The listener is created once and reused by every later attempt.
  if (!FListener) FListener = std::make_unique<TTcpListener>(*FReactor);
  TTcpListener::THandlers handlers;
  handlers.OnAccept = [this](int fd, const TSocketAddress& peer) { AcceptProc(fd, peer); };
  handlers.OnError = [this](int error) {
    std::unique_lock<std::mutex> lock(FServerSection);
    // Errors after Stop are not reported.
    if (FStopped) return;
    lock.unlock();
    SetLastError(SystemErrorText(error));
  };
  // On failure FBinded stays false, so the next list pass retries.
  if (int error = FListener->Open(address, std::move(handlers))) {
    SetLastError(SystemErrorText(error));
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(FServerSection);
    FBinded = true;
  }
  // Success goes through SetLastError as well, so OnServerError also fires with this text.
  SetLastError(fmt::format("Порт {} успешно открыт", port));
  return true;
}

void TTCPServer::AcceptProc(int fd, const TSocketAddress& peer) {
  uint64_t key;
  TTCPServerClient* client;
  {
    std::lock_guard<std::mutex> lock(FServerSection);
    if (FStopped) {
      CloseSocket(fd);
      return;
    }
    key = FNextKey++;
    // The client enters the table before Attach, so a failed attach is finalized through Remove
    // and Disconnect.
    auto owned = std::make_unique<TTCPServerClient>(*this, *FReactor, key);
    client = owned.get();
    FClientsList.emplace(key, std::move(owned));
  }
  if (int error = client->Attach(fd, peer)) {
    Remove(key);
    SetLastError(SystemErrorText(error));
    return;
  }
  // A keepalive failure is only logged; the client stays connected.
  if (int error = SetKeepAlive(client->Socket(), true))
    AddLog(fmt::format("Ошибка устаноки параметра SO_KEEPALIVE для TCP клиента \"{}\": {}", client->IP(),
                       SystemErrorText(error)));
  // Reading starts when the loop looks again, so no data comes before this event.
  if (FOnClientConnect) FOnClientConnect(*this, *client);
}

bool TTCPServer::SendData(const void* data, int32_t size) {
  bool result = true;
  for (TTCPServerClient* client : Clients()) {
    if (client->Closing()) continue;
    // A failing client has already disconnected itself inside SendData, and the second Disconnect
    // is ignored by its guards.
    if (!client->SendData(data, size)) {
      result = false;
      client->Disconnect();
    }
  }
  return result;
}

void TTCPServer::CheckClientsActivity() {
  const int64_t period = InactivityPeriod();
  if (period == 0) return;
  const int64_t now = TickNow();
  // Silence is truncated to whole seconds: with a period of 90000 ms the limit is 90, a client
  // silent 90999 ms counts 90 and stays, and one silent 91000 ms counts 91 and is removed.
  const int64_t limit = period / 1000;
  for (TTCPServerClient* client : Clients()) {
    if (client->Closing()) continue;
    const int64_t silence = (now - client->LastReceiveTime()) / 1000;
    if (silence <= limit) continue;
    AddLog(fmt::format("No activity from TCP client {}, {} sec. (более {})", client->IP(), silence, limit));
    AddLog(fmt::format("Forced disconnecting with TCP client {}", client->IP()));
    Remove(client->Key());
  }
}

void TTCPServer::RequestFinalize(TTCPServerClient& client) {
  // The flag queues each client once, however many paths call Disconnect.
  if (client.FFinalizeStarted) return;
  client.FFinalizeStarted = true;
  FFinalizeKeys.push_back(client.Key());
  // Not from inside the client's own handler: the loop finalizes it after the handler.
  if (FReactor) FReactor->Post([this, alive = FAlive] {
    if (*alive) FinalizeClients();
  });
}

void TTCPServer::FinalizeClients() {
  std::vector<uint64_t> keys;
  // Swapping lets keys queued by the handlers below build a new batch with its own post.
  keys.swap(FFinalizeKeys);
  for (uint64_t key : keys) {
    std::unique_ptr<TTCPServerClient> client;
    {
      std::lock_guard<std::mutex> lock(FServerSection);
      auto it = FClientsList.find(key);
      // A key already finalized is skipped.
      if (it == FClientsList.end()) continue;
      // The client leaves the table under the lock, and the handler runs outside it; the client is
      // freed at the end of the iteration.
      client = std::move(it->second);
      FClientsList.erase(it);
    }
    // A throwing handler is logged so the remaining keys are still finalized.
    try {
      if (FOnClientDisconnect) FOnClientDisconnect(*this, *client);
    } catch (const std::exception& e) {
      AddLog(fmt::format("TCP server IOCP callback exception: {}", e.what()));
    }
  }
}

// ---- TTCPServersList ---------------------------------------------------------------------

TTCPServersList::~TTCPServersList() {
  *FAlive = false;
  Stop();
  FServers.clear();
}

TTCPServer& TTCPServersList::Add(std::unique_ptr<TTCPServer> server) {
  FServers.push_back(std::move(server));
  TTCPServer& added = *FServers.back();
  // A server added to a running list starts at once and gets a posted pass, so it binds without
  // waiting for the timer.
  if (FStarted) {
    added.Start(FReactor);
    FReactor.Post([this, alive = FAlive] {
      if (*alive) ListenerPass();
    });
  }
  return added;
}

bool TTCPServersList::Start() {
  if (FStarted) return true;
  FStarted = true;
  for (auto& server : FServers) server->Start(FReactor);
  FReactor.Post([this, alive = FAlive] {
    if (*alive) ListenerPass();
  });
  return true;
}

void TTCPServersList::ListenerPass() {
  if (!FStarted) return;
  for (auto& server : FServers)
    if (!server->Binded()) server->BindProc();
  // Each pass schedules the next one; FTimer always holds the latest, so Stop cancels the pending
  // one.
  FTimer = FReactor.AddTimer(FIOTimeout, [this, alive = FAlive] {
    if (*alive) ListenerPass();
  });
}

void TTCPServersList::Stop() {
  if (!FStarted) return;
  FStarted = false;
  FReactor.CancelTimer(FTimer);
  for (auto& server : FServers) server->Stop();
  // Every client has started closing by now, and finalizing directly does not depend on the loop
  // running again.
  for (auto& server : FServers) server->FinalizeClients();
}

}  // namespace zorvu
