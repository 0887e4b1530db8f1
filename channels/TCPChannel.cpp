/*
 * Implements the receive side shared by the TCP channels and the TCP client itself. Reactor
 * callbacks feed received bytes through AddReceivedData into FInBuff, guarded by FInSizeSect. Each
 * worker pass calls ProcessQueue, which runs SendStep while FSending is false and ReceiveStep
 * after a send. ReceiveAnswer turns the buffer into Reply() once Interval ms of silence have
 * passed. ConnectChannel resolves the host and opens a TTcpConnection whose handlers either mark
 * the line connected or call ConnectionLost. ConnectionLost stamps LastConnectionTime, so the next
 * attempt waits ReconnectPeriod.
 */
#include "channels/TCPChannel.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "channels/EthernetThread.h"
#include "foundation/AuxilFunctions.h"
#include "foundation/Clock.h"
#include "foundation/Logs.h"
#include "model/ConfigTree.h"
#include "platform/SystemError.h"

namespace zorvu {

namespace {
// Minimum gap between two inactivity messages: while the line stays dead, one message per minute
// is logged.
constexpr int64_t InactiveMsgPeriodMs = 60000;
}  // namespace

// ---- TSocketChannel ----------------------------------------------------------------------

TSocketChannel::TSocketChannel(TChannelType type) : TChannel(type), FInBuff(InBuffSize) {}

uint32_t TSocketChannel::InactiveTime() const {
  return ReadSettings([](TChannelSettings& s) { return static_cast<TSocketSettings&>(s).InactiveTime(); });
}
void TSocketChannel::SetInactiveTime(uint32_t value) {
  WriteSettings([&](TChannelSettings& s) { static_cast<TSocketSettings&>(s).SetInactiveTime(value); });
}

std::unique_ptr<IChannelsWorker> TSocketChannel::CreateSharedWorker() const {
  return std::make_unique<TEthernetThread>();
}

void TSocketChannel::SettingsChanged() {
  // Converts the seconds setting to milliseconds, e.g. 30 becomes 30000; 0 keeps the limit off in
  // ReceiveAnswer.
  FInactiveTime = static_cast<int64_t>(static_cast<TSocketSettings&>(CurrSettings()).InactiveTime()) * 1000;
}

void TSocketChannel::AddReceivedData(const uint8_t* data, uint32_t count) {
  uint32_t dropped = 0, held = 0;
  try {
    std::lock_guard<std::mutex> lock(FInSizeSect);
    // What fits is kept (the reply is then complete, the buffer being full); the rest is
    // dropped with the message below.
    const uint32_t room = InBuffSize - FInSize;
    // For example, with FInSize 65000 and count 1000, room is 536, so 536 bytes are copied and 464
    // are dropped. FInSize therefore never exceeds InBuffSize.
    const uint32_t taken = std::min(room, count);
    if (taken > 0) {
      std::memcpy(FInBuff.data() + FInSize, data, taken);
      FInSize += taken;
      // Both times move only when bytes were actually stored, so the silence measured by
      // ReceiveAnswer starts from the last stored byte.
      const int64_t now = TickNow();
      FLastByteTime = now;
      SetLastReceiveTime(now);
    }
    dropped = count - taken;
    held = FInSize;
  } catch (const std::exception& e) {
    AddLog(fmt::format("Исключение в канале {}: {}. Принятых байт = {}, байт в буфере = {}", ShortDescription(),
                       e.what(), count, FInSize));
    // After an exception, no overflow message is logged for this call.
    return;
  }
  // The overflow message is logged after the lock is released, using the counts captured under it.
  if (dropped > 0)
    AddLog(fmt::format(
        "Количество байт в канале {} превышает размер приемного буфера. Принятых байт = {}, байт в буфере = {}",
        ShortDescription(), count, held));
}

void TSocketChannel::ResetReceiveBuffer() {
  std::lock_guard<std::mutex> lock(FInSizeSect);
  FInSize = 0;
}

uint32_t TSocketChannel::InSize() {
  std::lock_guard<std::mutex> lock(FInSizeSect);
  return FInSize;
}

bool TSocketChannel::ReplyStarted() { return InSize() > 0; }

// Returns true when bytes are pending or the line is still within its inactivity limit, even if no
// reply is complete yet; callers check Reply() for completion. For example, with Interval 50 and
// the last byte at tick 1000, tick 1040 waits and tick 1050 completes. With Interval 0, the first
// pass after any byte completes the reply.
bool TSocketChannel::ReceiveAnswer(uint32_t /*maxSize*/) {
  const int64_t interval = Interval();
  const int64_t now = TickNow();
  {
    std::lock_guard<std::mutex> lock(FInSizeSect);
    if (FInSize > 0) {
      if (now - FLastByteTime >= interval || FInSize >= InBuffSize) {
        WriteTrafficLog(FInBuff.data(), FInSize, false, 0, ReplyMasks());
        Reply().assign(FInBuff.begin(), FInBuff.begin() + FInSize);
        // Clearing the buffer under the same lock ensures bytes arriving later start a new reply
        // and are not appended to this one.
        FInSize = 0;
      }
      FLastInActiveMsgTime = 0;
      return true;
    }
  }
  // LastReceiveTime is refreshed by received data, by Start, by a new connection and while the
  // channel is inactive. For example, with a limit of 30000 the line is dead only after more than
  // 30 s without any of these.
  if (FInactiveTime == 0 || now - LastReceiveTime() <= FInactiveTime) {
    FLastInActiveMsgTime = 0;
    return true;
  }
  // The first dead pass logs at once; after that, messages repeat every InactiveMsgPeriodMs. Any
  // live pass resets the throttle to 0.
  if (FLastInActiveMsgTime == 0 || now - FLastInActiveMsgTime >= InactiveMsgPeriodMs) {
    AddLog(fmt::format("Превышено время неактивности для канала \"{}\", более {} секунд.", ShortDescription(),
                       FInactiveTime / 1000));
    FLastInActiveMsgTime = now;
  }
  return false;
}

void TSocketChannel::SendStep(bool disconnectOnFailure) {
  const int64_t now = TickNow();
  // FLastDataCame holds the tick of the last send or received reply. For example, with Delay 200
  // and FLastDataCame 1000, tick 1150 returns early and tick 1200 sends.
  if (now - FLastDataCame < static_cast<int64_t>(Delay())) return;
  const uint32_t size = Task()->SendSize();
  if (size > SendBuffSize) {
    // Refused before any of it is written: the task ends empty, the line stays as it is.
    AddLog(fmt::format("Ошибка при отправке запроса по каналу \"{}\": {}", ShortDescription(),
                       fmt::format("запрос длиной {} байт больше буфера отправки ({} байт), не отправлен", size,
                                   SendBuffSize)));
    // The oversize task is marked sent and finished with an empty reply, and FSending stays false,
    // so the next pass moves on to the next task after Delay.
    MarkTaskSent(now);
    FinishTask();
    FLastDataCame = now;
    return;
  }
  try {
    // Bytes left over from an earlier exchange are dropped so they cannot be taken as this
    // request's reply.
    ResetReceiveBuffer();
    // On success, FSending switches the next passes to ReceiveStep.
    FSending = SendRequest();
    MarkTaskSent(now);
    if (!FSending && disconnectOnFailure) Disconnect();
  } catch (const std::exception& e) {
    AddLog(fmt::format("Ошибка в канале {}: {}", ShortDescription(), e.what()));
    // After an exception FSending stays false, so the request is tried again once Delay has
    // passed.
    FSending = false;
  }
  FLastDataCame = now;
}

void TSocketChannel::ReceiveStep(bool disconnectOnFailure) {
  const bool alive = ReceiveAnswer(Task()->MaxRecSize());
  // The server channel passes false here, so a dead line there only lets the step continue.
  if (!alive && disconnectOnFailure) {
    Disconnect();
    return;
  }
  const int64_t now = TickNow();
  if (Reply().empty()) {
    // Once the first byte came the reply ends at Interval of silence, however long it is.
    if (ReplyStarted()) return;
    // With no byte received, the task waits Timeout ms from FSendTime, then finishes with an empty
    // reply.
    if (now - FSendTime < static_cast<int64_t>(Timeout())) return;
  }
  // After a timeout, FLastDataCame keeps the send tick, so Delay is counted from the send.
  if (!Reply().empty()) FLastDataCame = now;
  FinishTask();
}

void TSocketChannel::Assign(const TUniqueObject& source) {
  TChannel::Assign(source);
  if (const auto* s = dynamic_cast<const TSocketChannel*>(&source)) SetInactiveTime(s->InactiveTime());
}

void TSocketChannel::LoadSettings(TXmlNode node) {
  TChannel::LoadSettings(node);
  // A missing attribute gives 0, which means no inactivity limit.
  SetInactiveTime(GetXmlAttribute<uint32_t>(node, "inactivetime", 0));
}

void TSocketChannel::SaveSettings(INode& node) {
  TChannel::SaveSettings(node);
  node.AppendNumber("inactivetime", Value(InactiveTime()));
}

void TSocketChannel::Start() {
  TChannel::Start();
  FSending = false;
  // Counting inactivity from the start prevents a stale time from declaring the line dead on the
  // first pass.
  SetLastReceiveTime(TickNow());
  FInactiveTime = static_cast<int64_t>(InactiveTime()) * 1000;
  FLastInActiveMsgTime = 0;
  ResetReceiveBuffer();
  Reply().clear();
}

// ---- TEthernetChannel --------------------------------------------------------------------

TEthernetChannel::TEthernetChannel() : TSocketChannel(ctEthernet) {
  // Settings must exist before the defaults below are written into them.
  InitSettings();
  auto& s = static_cast<TEthSettings&>(ConfigSettings());
  s.SetTimeout(100);
  s.SetInterval(0);
  s.SetDelay(0);
  s.SetInactiveTime(0);
  s.SetHost("localhost");
  s.SetPort(502);
  s.SetReconnectPeriod(30000);
  s.SetIPv4(true);
  s.SetPing(false);
}

TEthernetChannel::~TEthernetChannel() {
  // Stop runs while the connection still exists; the connection is destroyed after it.
  Stop();
  FConnection.reset();
}

std::unique_ptr<TChannelSettings> TEthernetChannel::CreateSettings() const { return std::make_unique<TEthSettings>(); }

std::unique_ptr<TUniqueObject> TEthernetChannel::CreateInstance() const { return std::make_unique<TEthernetChannel>(); }

// Generates each getter and setter pair through ReadSettings and WriteSettings, casting the
// settings to TEthSettings.
#define ZORVU_ETH_ACCESSOR(Type, Name)                                                              \
  Type TEthernetChannel::Name() const {                                                             \
    return ReadSettings([](TChannelSettings& s) { return static_cast<TEthSettings&>(s).Name(); });  \
  }                                                                                                 \
  void TEthernetChannel::Set##Name(Type value) {                                                    \
    WriteSettings([&](TChannelSettings& s) { static_cast<TEthSettings&>(s).Set##Name(value); });   \
  }
ZORVU_ETH_ACCESSOR(uint16_t, Port)
ZORVU_ETH_ACCESSOR(uint32_t, ReconnectPeriod)
ZORVU_ETH_ACCESSOR(bool, IPv4)
ZORVU_ETH_ACCESSOR(bool, Ping)
#undef ZORVU_ETH_ACCESSOR

std::string TEthernetChannel::Host() const {
  return ReadSettings([](TChannelSettings& s) { return static_cast<TEthSettings&>(s).Host(); });
}
void TEthernetChannel::SetHost(const std::string& value) {
  WriteSettings([&](TChannelSettings& s) { static_cast<TEthSettings&>(s).SetHost(value); });
}

bool TEthernetChannel::PingState() const {
  // FPingState and FPingTripTime are written by ProcessPing under this same settings lock.
  auto guard = LockCritSection(SettingsSect());
  return FPingState;
}
uint32_t TEthernetChannel::PingTripTime() const {
  auto guard = LockCritSection(SettingsSect());
  return FPingTripTime;
}

void TEthernetChannel::Assign(const TUniqueObject& source) {
  TSocketChannel::Assign(source);
  const auto* s = dynamic_cast<const TEthernetChannel*>(&source);
  if (!s) return;
  SetHost(s->Host());
  SetPort(s->Port());
  SetIPv4(s->IPv4());
  SetPing(s->Ping());
  SetReconnectPeriod(s->ReconnectPeriod());
}

std::string TEthernetChannel::GetShortDescription() const {
  return fmt::format("{} ({}:{})", Name(), Host(), Port());
}

std::string TEthernetChannel::GetAddress() const { return Host() + ":" + std::to_string(Port()); }

std::string TEthernetChannel::SettingsChangeText() const {
  return fmt::format("Смена настроек в канале \"{}\"", ShortDescription());
}

void TEthernetChannel::LoadSettings(TXmlNode node) {
  TSocketChannel::LoadSettings(node);
  SetHost(GetXmlAttribute(node, "host", "localhost"));
  SetPort(GetXmlAttribute<uint16_t>(node, "port", 502));
  SetIPv4(GetXmlAttribute<bool>(node, "ipv4", true));
  SetPing(GetXmlAttribute<bool>(node, "ping", false));
  SetReconnectPeriod(GetXmlAttribute<uint32_t>(node, "recperiod", 30000));
  // The "enabledisc" attribute is read here and written back by SaveSettings.
  SetEnableDisconnect(GetXmlAttribute<bool>(node, "enabledisc", false));
}

void TEthernetChannel::SaveSettings(INode& node) {
  TSocketChannel::SaveSettings(node);
  node.AppendString("type", "ethernet");
  node.AppendString("host", Host());
  node.AppendNumber("port", Value(Port()));
  node.AppendNumber("recperiod", Value(ReconnectPeriod()));
  node.AppendBool("ipv4", IPv4());
  node.AppendBool("ping", Ping());
  node.AppendBool("enabledisc", EnableDisconnect());
}

void TEthernetChannel::AttachWorker(TEthernetThread& worker) {
  TSocketChannel::AttachWorker(worker);
  // The connection is bound to the worker's reactor, and its send buffer holds SendBuffSize bytes,
  // the largest request SendStep lets through.
  FConnection = std::make_unique<TTcpConnection>(worker.Reactor(), SendBuffSize);
}

void TEthernetChannel::DetachWorker() {
  // The connection, made on the worker's reactor, is destroyed before the worker pointer is
  // cleared.
  FConnection.reset();
  TSocketChannel::DetachWorker();
}

int TEthernetChannel::GetSocket() const { return FConnection ? FConnection->Fd() : -1; }

void TEthernetChannel::Start() {
  // A LastConnectionTime of 0 makes the first pass connect at once, without waiting
  // ReconnectPeriod.
  SetLastConnectionTime(0);
  FPinger = Ping() ? std::make_unique<TPinger>() : nullptr;
  TSocketChannel::Start();
}

void TEthernetChannel::Stop() {
  FPinger.reset();
  TSocketChannel::Stop();
}

void TEthernetChannel::Activate() {
  TSocketChannel::Activate();
  // A pending line connects on the next pass, whatever the reconnect period.
  if (ConnectedState() == csPending) SetLastConnectionTime(0);
}

void TEthernetChannel::Disconnect() {
  TSocketChannel::Disconnect();
  CloseConnection();
  SetConnectedState(csDisconnected);
}

void TEthernetChannel::CloseConnection() {
  if (FConnection) FConnection->Close();
}

void TEthernetChannel::ConnectionLost() {
  // The tick is stamped before disconnecting, so ConnectChannel waits a full ReconnectPeriod
  // before retrying.
  SetLastConnectionTime(TickNow());
  Disconnect();
}

bool TEthernetChannel::SendRequest() {
  const std::vector<uint8_t>& request = Task()->SendBuff();
  const int64_t now = TickNow();
  {
    // Under the buffer lock, the request is logged, stale bytes are cleared and the silence clock
    // restarts at the send.
    std::lock_guard<std::mutex> lock(FInSizeSect);
    WriteTrafficLog(request.data(), static_cast<uint32_t>(request.size()), true, 0, RequestMasks());
    FInSize = 0;
    FLastByteTime = now;
  }
  // What the kernel does not take at once waits in the connection's send buffer.
  int error = FConnection ? FConnection->Send(request.data(), request.size()) : ENOTCONN;
  if (error != 0) {
    AddLog(fmt::format("Ошибка при отправке запроса по каналу \"{}\": {}", ShortDescription(),
                       SystemErrorText(error)));
    return false;
  }
  FSendTime = now;
  return true;
}

void TEthernetChannel::ConnectChannel() {
  if (!FConnection || !IsActive()) return;
  const TChanConnectState state = ConnectedState();
  if (state == csConnected || GetSocket() >= 0) return;
  std::string host;
  uint16_t port;
  bool ipv4;
  int64_t period;
  {
    // All four settings are copied under one lock, so the attempt uses a consistent set.
    auto guard = LockCritSection(SettingsSect());
    const auto& s = static_cast<const TEthSettings&>(ActiveSettings());
    host = s.Host();
    port = s.Port();
    ipv4 = s.IPv4();
    period = s.ReconnectPeriod();
  }
  const int64_t now = TickNow();
  // 0: connect now. A line released while idle is not a failure either: it connects as
  // soon as it is wanted.
  const int64_t last = LastConnectionTime();
  // For example, with period 30000 and last 100000, tick 125000 skips the attempt and tick 130001
  // tries. A last value of 0 or a pending state tries at once.
  if (state != csPending && last != 0 && now - last <= period) return;
  // Tried from the attempt on: a connect to a host that does not answer may take minutes to
  // fail, and a device with a reserve line must not wait that long at the start.
  MarkLineTried();

  // The second argument is true when IPv6 is wanted, matching the message below.
  std::string numeric = ResolveHostAddress(host, !ipv4);
  if (numeric.empty()) {
    // A failed lookup also stamps the time, so the next lookup waits ReconnectPeriod.
    SetLastConnectionTime(now);
    AddLog(fmt::format("Ошибка при получении IP адреса по каналу \"{}\": {}", ShortDescription(),
                       fmt::format("не удалось получить {} адрес узла \"{}\"", ipv4 ? "IPv4" : "IPv6", host)));
    return;
  }
  TSocketAddress address;
  if (!TSocketAddress::Parse(numeric, port, address)) {
    SetLastConnectionTime(now);
    AddLog(fmt::format("Ошибка расшифровки IP адреса по каналу \"{}\": {}", ShortDescription(),
                       SystemErrorText(EINVAL)));
    return;
  }
  // The tick is stamped before connecting, so an attempt that fails immediately at 503 is also
  // retried only after the period.
  SetLastConnectionTime(now);
  TTcpConnection::THandlers handlers;
  // Runs on the worker's reactor: a failed connect goes through ConnectionLost, and a success
  // restarts the inactivity clock.
  handlers.OnConnect = [this](int error) {
    if (error != 0) {
      AddLog(fmt::format("Ошибка при установке соединения по каналу \"{}\": {} (EhternetWndProc)", ShortDescription(),
                         SystemErrorText(error)));
      ConnectionLost();
      return;
    }
    AddLog(fmt::format("Соединение по каналу \"{}\" успешно установлено", ShortDescription()));
    SetConnectedState(csConnected);
    SetLastReceiveTime(TickNow());
  };
  handlers.OnData = [this](const uint8_t* data, size_t size) {
    AddReceivedData(data, static_cast<uint32_t>(size));
  };
  handlers.OnClose = [this](int error) {
    // An error of 0 means the peer closed the connection; any other value is a read error.
    if (error == 0)
      AddLog(fmt::format("Разрыв соединения с сервером по каналу \"{}\"", ShortDescription()));
    else
      AddLog(fmt::format("Ошибка операции чтения по каналу \"{}\": {}", ShortDescription(), SystemErrorText(error)));
    ConnectionLost();
  };
  if (int error = FConnection->Connect(address, std::move(handlers))) {
    // These errors mean no socket could be made, so the message names socket creation rather than
    // connection.
    const bool noSocket = error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM ||
                          error == EAFNOSUPPORT || error == EPROTONOSUPPORT;
    AddLog(fmt::format(fmt::runtime(noSocket ? "Ошибка при создании сокета по каналу \"{}\": {}"
                                             : "Ошибка при установке соединения по каналу \"{}\": {}"),
                       ShortDescription(), SystemErrorText(error)));
  }
}

void TEthernetChannel::ProcessPing() {
  if (!FPinger) return;
  // The ping runs outside the lock; only its results are stored under it.
  FPinger->DoPing(Host(), Timeout());
  auto guard = LockCritSection(SettingsSect());
  FPingState = FPinger->PingState();
  FPingTripTime = FPinger->RoundTripTime();
}

void TEthernetChannel::ProcessQueue() {
  try {
    CheckActivity();
    ProcessPing();
    const TChanConnectState state = ConnectedState();
    if (!IsActive()) {
      // An inactive channel releases a connected line and refreshes the receive time, so it is not
      // counted as dead.
      if (state == csConnected) ReleaseChannel();
      SetLastReceiveTime(TickNow());  // an idle line does not count as inactive
      return;
    }
    const bool reconnect = CheckSettingsChange();
    if (state == csDisconnected) {
      // Only the base Disconnect runs here, so a connect in progress goes on unless settings
      // changed.
      TSocketChannel::Disconnect();
      FSending = false;
      if (reconnect) {
        CloseConnection();  // a connect still in progress goes to the old address
        SetLastConnectionTime(0);
      }
      return;
    }
    if (reconnect) {
      // A settings change on a live line closes it; the pass then continues in the disconnected
      // branch above.
      Disconnect();
      return;
    }
    if (state != csConnected || !SelectTask()) return;
    if (FSending)
      ReceiveStep(true);
    else
      SendStep(true);
  } catch (const std::exception& e) {
    AddLog(fmt::format("Channel: {}, Exception: {}", ShortDescription(), e.what()));
    // The exception is logged with the channel name, then rethrown to the worker.
    throw;
  }
}

}  // namespace zorvu
