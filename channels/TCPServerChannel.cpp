/*
 * Serves devices that connect to this program: Start registers a TTCPServer in the worker's server
 * list, and the channel keeps only a raw pointer to it. Every client that connects gets its data
 * routed into the single receive buffer inherited from TSocketChannel, so replies from all clients
 * merge. Each ProcessQueue pass counts the channel as connected while the server is bound and has
 * a client. It then runs the shared send and receive steps without ever closing the server on
 * failure. A changed port or bind address makes the server listen again at the new place.
 */
#include "channels/TCPServerChannel.h"

#include <fmt/format.h>

#include "channels/EthernetThread.h"
#include "foundation/Clock.h"
#include "foundation/Logs.h"
#include "model/ConfigTree.h"

namespace zorvu {

// ---- TEthServerBindSettings --------------------------------------------------------------

void TEthServerBindSettings::Assign(const TChannelSettings& source) {
  TEthServerSettings::Assign(source);
  if (const auto* s = dynamic_cast<const TEthServerBindSettings*>(&source)) FBindAddress = s->FBindAddress;
}

// A different bind address, or a source of another type, sets FNeedReconect; this method only ever
// sets it, and the result is false while it is set.
bool TEthServerBindSettings::IsSame(const TChannelSettings& other) {
  bool same = TEthServerSettings::IsSame(other);
  const auto* s = dynamic_cast<const TEthServerBindSettings*>(&other);
  if (!s) {
    FNeedReconect = true;
    return false;
  }
  FNeedReconect = FNeedReconect || FBindAddress != s->FBindAddress;
  return same && !FNeedReconect;
}

// ---- TEthernetServerChannel --------------------------------------------------------------

TEthernetServerChannel::TEthernetServerChannel() : TSocketChannel(ctEthernetServer) {
  InitSettings();
  // The defaults are written into the settings InitSettings just made.
  auto& s = static_cast<TEthServerBindSettings&>(ConfigSettings());
  s.SetTimeout(100);
  s.SetInterval(0);
  s.SetDelay(0);
  s.SetInactiveTime(0);
  s.SetPort(502);
}

TEthernetServerChannel::~TEthernetServerChannel() { Stop(); }

std::unique_ptr<TChannelSettings> TEthernetServerChannel::CreateSettings() const {
  return std::make_unique<TEthServerBindSettings>();
}

std::unique_ptr<TUniqueObject> TEthernetServerChannel::CreateInstance() const {
  return std::make_unique<TEthernetServerChannel>();
}

uint16_t TEthernetServerChannel::Port() const {
  return ReadSettings([](TChannelSettings& s) { return static_cast<TEthServerBindSettings&>(s).Port(); });
}
void TEthernetServerChannel::SetPort(uint16_t value) {
  WriteSettings([&](TChannelSettings& s) { static_cast<TEthServerBindSettings&>(s).SetPort(value); });
}
std::string TEthernetServerChannel::BindAddress() const {
  return ReadSettings([](TChannelSettings& s) { return static_cast<TEthServerBindSettings&>(s).BindAddress(); });
}
void TEthernetServerChannel::SetBindAddress(const std::string& value) {
  WriteSettings([&](TChannelSettings& s) { static_cast<TEthServerBindSettings&>(s).SetBindAddress(value); });
}

void TEthernetServerChannel::Assign(const TUniqueObject& source) {
  TSocketChannel::Assign(source);
  const auto* s = dynamic_cast<const TEthernetServerChannel*>(&source);
  if (!s) return;
  SetPort(s->Port());
  SetBindAddress(s->BindAddress());
}

std::string TEthernetServerChannel::GetShortDescription() const { return fmt::format("{} ({})", Name(), Port()); }

std::string TEthernetServerChannel::GetAddress() const {
  std::string address = BindAddress();
  // An empty bind address is shown as "*", e.g. "*:502".
  return (address.empty() ? std::string("*") : address) + ":" + std::to_string(Port());
}

void TEthernetServerChannel::LoadSettings(TXmlNode node) {
  TSocketChannel::LoadSettings(node);
  SetPort(GetXmlAttribute<uint16_t>(node, "port", 502));
  SetBindAddress(GetXmlAttribute(node, "bindaddress", ""));
}

void TEthernetServerChannel::SaveSettings(INode& node) {
  TSocketChannel::SaveSettings(node);
  node.AppendString("type", "tcpserver");
  node.AppendNumber("port", Value(Port()));
  // Written only when set, so files of configurations that listen everywhere stay as they were.
  if (std::string address = BindAddress(); !address.empty()) node.AppendString("bindaddress", address);
}

void TEthernetServerChannel::Start() {
  TSocketChannel::Start();
  FSending = false;
  FServerLastError.clear();
  FServer = nullptr;
  // Without a worker, FServer stays null and every ProcessQueue pass reports the channel as
  // disconnected.
  if (!FWorker) return;  // nothing would serve it
  auto server = std::make_unique<TTCPServer>();
  server->SetPort(Port());
  server->SetBindAddress(BindAddress());
  // FInactiveTime, already converted to milliseconds by TSocketChannel::Start, becomes the
  // server's inactivity period.
  server->SetInactivityPeriod(static_cast<uint32_t>(FInactiveTime));
  server->SetOnClientConnect([this](TTCPServer&, TTCPServerClient& client) { ServerClientConnect(client); });
  server->SetOnClientDisconnect([this](TTCPServer&, TTCPServerClient& client) { ServerClientDisconnect(client); });
  server->SetOnServerError([this](TTCPServer&, const std::string& text) { ServerError(text); });
  // The worker's server list owns the server; FServer is only a pointer into it.
  FServer = &FWorker->Servers().Add(std::move(server));
}

void TEthernetServerChannel::DetachWorker() {
  // The server belongs to the worker, so the pointer is dropped before the worker goes.
  FServer = nullptr;
  TSocketChannel::DetachWorker();
}

void TEthernetServerChannel::SettingsChanged() {
  TSocketChannel::SettingsChanged();
  // Settings changes reach a running server without a restart.
  if (FServer) FServer->SetInactivityPeriod(static_cast<uint32_t>(FInactiveTime));
}

void TEthernetServerChannel::ServerClientConnect(TTCPServerClient& client) {
  AddLog(fmt::format("Подключение TCP клиента \"{}\" к каналу \"{}\"", client.IP(), ShortDescription()));
  // Data from every client goes into the channel's one receive buffer.
  client.SetOnDataCame([this](TTCPServerClient&, const uint8_t* data, int32_t size) {
    AddReceivedData(data, static_cast<uint32_t>(size));
  });
}

void TEthernetServerChannel::ServerClientDisconnect(TTCPServerClient& client) {
  AddLog(fmt::format("Отключение TCP клиента \"{}\" от канала \"{}\"", client.IP(), ShortDescription()));
}

void TEthernetServerChannel::ServerError(const std::string& text) {
  // Repeats of the same error text are not logged again; Start clears the remembered text.
  if (text == FServerLastError) return;
  FServerLastError = text;
  AddLog(fmt::format("Канал \"{}\": {}", ShortDescription(), text));
}

bool TEthernetServerChannel::Connect() {
  SetConnectedState(csConnected);
  return true;
}

void TEthernetServerChannel::Disconnect() {
  if (FServer) FServer->Disconnect();
  TSocketChannel::Disconnect();
  SetConnectedState(csDisconnected);
}

bool TEthernetServerChannel::SendRequest() {
  // The time of the send is taken before the bytes go: an answer may come at once.
  const int64_t now = TickNow();
  const std::vector<uint8_t>& request = Task()->SendBuff();
  WriteTrafficLog(request.data(), static_cast<uint32_t>(request.size()), true, 0, RequestMasks());
  // Fails when there is no server or SendData refuses; either way the send time below is still
  // set.
  const bool sent = FServer && FServer->SendData(request.data(), static_cast<int32_t>(request.size()));
  {
    std::lock_guard<std::mutex> lock(FInSizeSect);
    // The silence clock restarts at the send; the buffer itself was already cleared by SendStep.
    FLastByteTime = now;
  }
  FSendTime = now;
  return sent;
}

void TEthernetServerChannel::ProcessQueue() {
  try {
    // CheckSettingsChange runs first, so the new port and address are applied before client
    // activity is checked.
    if (CheckSettingsChange() && FServer) {
      // Another port or address: every client goes and the server listens there instead.
      FServer->SetPort(Port());
      FServer->SetBindAddress(BindAddress());
      Disconnect();
      return;
    }
    bool connected = false;
    if (FServer) {
      FServer->CheckClientsActivity();
      connected = FServer->Binded() && FServer->ClientsCount() > 0;
    }
    // The state is recomputed on every pass, so the first client to connect makes the channel
    // connected.
    SetConnectedState(connected ? csConnected : csDisconnected);
    if (!connected) {
      // The base Disconnect leaves the server listening for new clients.
      TSocketChannel::Disconnect();
      FSending = false;
      return;
    }
    if (!SelectTask()) return;
    // A failed send does not close the server: the request goes again after Delay.
    if (FSending)
      ReceiveStep(false);
    else
      SendStep(false);
  } catch (const std::exception& e) {
    AddLog(fmt::format("Channel: {}, Exception: {}", ShortDescription(), e.what()));
    // The exception is logged with the channel name, then rethrown to the worker.
    throw;
  }
}

}  // namespace zorvu
