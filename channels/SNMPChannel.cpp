/*
 * Runs an SNMP channel on a TChannelThread. Host, credentials and protocol fields live under
 * FPropsLock. Timing and the ping flag live in the channel settings, and the TSNMPSend client
 * lives under FClientLock. Each worker pass handles settings changes, pings, opens the client if
 * needed, and then does one synchronous request and reply for the head task, keeping Delay ms
 * after the last data. Stop aborts the client so that a blocked wait ends. Secrets are saved
 * enciphered and read back through LoadSecret.
 */
#include "channels/SNMPChannel.h"

#include <algorithm>

#include <fmt/format.h>

#include "foundation/Clock.h"
#include "foundation/Crypter.h"
#include "foundation/Logs.h"
#include "model/ConfigTree.h"

namespace zorvu {

namespace {


// A community or password as stored: enciphered by the stored-password cipher. A file
// written before they were enciphered holds the clear text, which is taken as it is (and
// enciphered on the next save).
std::string LoadSecret(TXmlNode node, const char* name, const std::string& fallback) {
  // An attribute that is missing or empty gives the fallback. Text that deciphers to a document
  // with a root "passw" attribute gives that attribute; anything else is returned as stored.
  const std::string stored = GetXmlAttribute(node, name, "");
  if (stored.empty()) return fallback;
  const TCipherKeyPair key = CipherKeys().PasswordKey();
  bool legacy = false;
  if (auto doc = DecryptHexToXml(stored, legacy, key.Word1, key.Word2)) {
    pugi::xml_attribute passw = doc->child("root").attribute("passw");
    if (passw) return passw.as_string();
  }
  return stored;
}

}  // namespace

TSNMPChannel::TSNMPChannel() : TChannel(ctSNMP) {
  InitSettings();
  auto& s = static_cast<TSNMPSettings&>(ConfigSettings());
  s.SetTimeout(5000);
  // Interval 0 means no bandwidth limit (see MakeTarget).
  s.SetInterval(0);
  s.SetDelay(0);
  s.SetPing(false);
}

TSNMPChannel::~TSNMPChannel() { Stop(); }

std::unique_ptr<TChannelSettings> TSNMPChannel::CreateSettings() const { return std::make_unique<TSNMPSettings>(); }

std::unique_ptr<TUniqueObject> TSNMPChannel::CreateInstance() const { return std::make_unique<TSNMPChannel>(); }

// ---- properties --------------------------------------------------------------------------

#define ZORVU_SNMP_PROPERTY(Type, Name, Field)          \
  Type TSNMPChannel::Name() const {                     \
    std::lock_guard<std::mutex> lock(FPropsLock);       \
    return Field;                                       \
  }                                                     \
  void TSNMPChannel::Set##Name(const Type& value) {     \
    std::lock_guard<std::mutex> lock(FPropsLock);       \
    Field = value;                                      \
  }
// Same as the macro above, except the setter takes its value by value, which suits the scalar
// types.
#define ZORVU_SNMP_SCALAR(Type, Name, Field)            \
  Type TSNMPChannel::Name() const {                     \
    std::lock_guard<std::mutex> lock(FPropsLock);       \
    return Field;                                       \
  }                                                     \
  void TSNMPChannel::Set##Name(Type value) {            \
    std::lock_guard<std::mutex> lock(FPropsLock);       \
    Field = value;                                      \
  }
ZORVU_SNMP_PROPERTY(std::string, Host, FHost)
ZORVU_SNMP_PROPERTY(std::string, ReadCommunity, FReadCommunity)
ZORVU_SNMP_PROPERTY(std::string, WriteCommunity, FWriteCommunity)
ZORVU_SNMP_PROPERTY(std::string, User, FUser)
ZORVU_SNMP_PROPERTY(std::string, Password, FPassword)
ZORVU_SNMP_PROPERTY(std::string, CryptPassword, FCryptPassword)
ZORVU_SNMP_SCALAR(uint16_t, Port, FPort)
ZORVU_SNMP_SCALAR(uint8_t, AtrLevel, FAtrLevel)
ZORVU_SNMP_SCALAR(uint8_t, AtrType, FAtrType)
ZORVU_SNMP_SCALAR(uint8_t, PrivacyType, FPrivacyType)
ZORVU_SNMP_SCALAR(int32_t, Version, FVersion)
#undef ZORVU_SNMP_PROPERTY
#undef ZORVU_SNMP_SCALAR

bool TSNMPChannel::Ping() const {
  return ReadSettings([](TChannelSettings& s) { return static_cast<TSNMPSettings&>(s).Ping(); });
}
void TSNMPChannel::SetPing(bool value) {
  WriteSettings([&](TChannelSettings& s) { static_cast<TSNMPSettings&>(s).SetPing(value); });
}
bool TSNMPChannel::PingState() const {
  auto guard = LockCritSection(SettingsSect());
  // Read under the settings section because ProcessPing writes these fields on the worker thread.
  return FPingState;
}
uint32_t TSNMPChannel::PingTripTime() const {
  auto guard = LockCritSection(SettingsSect());
  return FPingTripTime;
}

uint32_t TSNMPChannel::ClientBandwidthLimit() const {
  std::lock_guard<std::mutex> lock(FClientLock);
  // Returns 0 when no client is open.
  return FSNMPSend ? FSNMPSend->Target().BandwidthLimit : 0;
}

void TSNMPChannel::Assign(const TUniqueObject& source) {
  TChannel::Assign(source);
  const auto* s = dynamic_cast<const TSNMPChannel*>(&source);
  if (!s) return;
  SetHost(s->Host());
  SetPort(s->Port());
  SetReadCommunity(s->ReadCommunity());
  SetWriteCommunity(s->WriteCommunity());
  SetAtrLevel(s->AtrLevel());
  SetAtrType(s->AtrType());
  SetPrivacyType(s->PrivacyType());
  SetVersion(s->Version());
  SetUser(s->User());
  SetPassword(s->Password());
  SetCryptPassword(s->CryptPassword());
  SetPing(s->Ping());
}

std::string TSNMPChannel::GetShortDescription() const { return fmt::format("{} ({}:{})", Name(), Host(), Port()); }

std::string TSNMPChannel::GetAddress() const { return Host() + ":" + std::to_string(Port()); }

// ---- persistence -------------------------------------------------------------------------

void TSNMPChannel::LoadSettings(TXmlNode node) {
  TChannel::LoadSettings(node);
  SetHost(GetXmlAttribute(node, "host", "localhost"));
  SetPort(GetXmlAttribute<uint16_t>(node, "port", 161));
  // These defaults apply when the attribute is missing or empty.
  SetReadCommunity(LoadSecret(node, "readcomm", "gravex"));
  SetWriteCommunity(LoadSecret(node, "writecomm", "mondoca"));
  SetAtrLevel(GetXmlAttribute<uint8_t>(node, "atrlevel", 0));
  SetAtrType(GetXmlAttribute<uint8_t>(node, "atrtype", 0));
  SetPrivacyType(GetXmlAttribute<uint8_t>(node, "privtype", 0));
  SetVersion(GetXmlAttribute<int32_t>(node, "snmpversion", 0));
  SetUser(GetXmlAttribute(node, "user", ""));
  SetPassword(LoadSecret(node, "password", ""));
  SetCryptPassword(LoadSecret(node, "cryptpassword", ""));
  SetPing(GetXmlAttribute<bool>(node, "ping", false));
}

void TSNMPChannel::SaveSettings(INode& node) {
  TChannel::SaveSettings(node);
  node.AppendString("type", "snmp");
  node.AppendString("host", Host());
  node.AppendNumber("port", Value(Port()));
  node.AppendString("readcomm", EncryptPassword(ReadCommunity()));
  node.AppendString("writecomm", EncryptPassword(WriteCommunity()));
  node.AppendNumber("atrlevel", Value(AtrLevel()));
  node.AppendNumber("atrtype", Value(AtrType()));
  node.AppendNumber("privtype", Value(PrivacyType()));
  node.AppendNumber("snmpversion", Value(Version()));
  node.AppendString("user", User());
  // An empty password stays empty (nothing to hide, and it reads back as empty).
  const std::string password = Password(), cryptPassword = CryptPassword();
  node.AppendString("password", password.empty() ? std::string() : EncryptPassword(password));
  node.AppendString("cryptpassword", cryptPassword.empty() ? std::string() : EncryptPassword(cryptPassword));
  node.AppendBool("ping", Ping());
}

// ---- run ---------------------------------------------------------------------------------

void TSNMPChannel::Start() {
  TChannel::Start();
  // Request IDs start again at 1 on every Start.
  SetRequestID(1);
  FLastFailure.clear();
  FRenewClient = false;
  FStopping.store(false, std::memory_order_release);
  // The Ping flag is read only here, so changing it takes effect at the next Start.
  FPinger = Ping() ? std::make_unique<TPinger>() : nullptr;
  FChannelThread = std::make_unique<TChannelThread>(*this);
  FChannelThread->Start();
}

void TSNMPChannel::Stop() {
  if (FChannelThread) {
    // A wait for a reply ends at once; the loop then frees the client and ends.
    FChannelThread->Terminate();
    FStopping.store(true, std::memory_order_release);
    {
      std::lock_guard<std::mutex> lock(FClientLock);
      if (FSNMPSend) FSNMPSend->Abort();
    }
    FChannelThread->StopThread();
    FChannelThread.reset();
    // Freed only after the join, because the worker uses the pinger.
    FPinger.reset();
  }
  TChannel::Stop();
}

bool TSNMPChannel::Terminated() const { return !FChannelThread || FChannelThread->Terminated(); }

void TSNMPChannel::Pause(uint32_t ms) {
  if (FChannelThread) FChannelThread->Sleep(ms);
}

void TSNMPChannel::ReportFailure(const std::string& format, const std::string& text) {
  // The same text is not logged twice in a row. A success clears FLastFailure, so the next failure
  // is logged again.
  if (text == FLastFailure) return;
  FLastFailure = text;
  AddLog(fmt::format(fmt::runtime(format), ShortDescription(), text));
}

TSNMPTarget TSNMPChannel::MakeTarget() const {
  TSNMPTarget target;
  {
    std::lock_guard<std::mutex> lock(FPropsLock);
    target.Host = FHost;
    target.Port = FPort;
    target.Version = FVersion;
    target.Level = static_cast<TV3Flags>(FAtrLevel);
    target.Auth = static_cast<TV3Auth>(FAtrType);
    target.Priv = static_cast<TV3Priv>(FPrivacyType);
    target.User = FUser;
    target.Password = FPassword;
    target.PrivPassword = FCryptPassword;
  }
  target.TimeoutMs = Timeout();
  const uint32_t interval = Interval();
  // Integer division: interval 4 gives 250, interval 3 gives 333, and 0 gives no limit.
  target.BandwidthLimit = interval != 0 ? 1000 / interval : 0;
  return target;
}

bool TSNMPChannel::Connect() {
  {
    std::lock_guard<std::mutex> lock(FClientLock);
    if (FSNMPSend) return true;
  }
  auto client = std::make_unique<TSNMPSend>();
  std::string error;
  bool opened = false;
  try {
    // The client is opened outside both locks. MakeTarget takes FPropsLock itself.
    opened = client->Open(MakeTarget(), error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!opened) {
    ReportFailure("Channel: {}, Exception: {}", error);
    SetConnectedState(csDisconnected);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(FClientLock);
    // A Stop that ran while the client was opening would find no client to abort, so the client is
    // aborted here before it is stored.
    if (FStopping.load(std::memory_order_acquire)) client->Abort();
    FSNMPSend = std::move(client);
  }
  FLastFailure.clear();
  SetConnectedState(csConnected);
  return true;
}

void TSNMPChannel::Disconnect() {
  std::unique_ptr<TSNMPSend> client;
  {
    std::lock_guard<std::mutex> lock(FClientLock);
    // The client is moved out under the lock and destroyed after it is released, so Stop is not
    // held up by the teardown.
    client = std::move(FSNMPSend);
  }
  client.reset();
  SetConnectedState(csDisconnected);
  TChannel::Disconnect();
}

void TSNMPChannel::LogTraffic(const TSNMPSend& client) {
  for (const TSNMPDatagram& datagram : client.Datagrams()) {
    TTrafficMasks masks;
    TSNMPSpan community;
    if (FindSNMPCommunity(datagram.Data.data(), datagram.Data.size(), community))
      masks.push_back({community.Offset, community.Count});
    WriteTrafficLog(datagram.Data.data(), static_cast<uint32_t>(datagram.Data.size()), datagram.Outgoing,
                    datagram.Time, masks);
  }
}

bool TSNMPChannel::SendRequest() {
  auto* data = static_cast<TSNMPTaskData*>(static_cast<TBlock*>(Task()->Data()));
  // A task with no data ends with no reply.
  if (!data) return true;  // nothing to exchange: the task ends with no reply
  TSNMPSend* client;
  {
    std::lock_guard<std::mutex> lock(FClientLock);
    // The raw pointer is used after the lock has been released.
    client = FSNMPSend.get();
  }
  if (!client) return false;
  TSNMPRec& query = data->Query;
  {
    std::lock_guard<std::mutex> lock(FPropsLock);
    query.Version = FVersion;
    query.Flags = static_cast<TV3Flags>(FAtrLevel);
    query.AuthMode = static_cast<TV3Auth>(FAtrType);
    query.PrivMode = static_cast<TV3Priv>(FPrivacyType);
    query.UserName = FUser;
    query.Password = FPassword;
    query.PrivPassword = FCryptPassword;
    query.FlagReportable = true;
    // A writeable task sends a set request with the write community; any other task sends a get
    // request with the read community.
    query.PDUType = data->Writeable() ? PDUSetRequest : PDUGetRequest;
    query.Community = data->Writeable() ? FWriteCommunity : FReadCommunity;
  }
  const int32_t id = RequestID();
  query.ID = id;
  // The ID wraps: after MaxRequestID the next one is 1.
  SetRequestID(id >= MaxRequestID ? 1 : id + 1);

  int error = SNMP_ERROR_FAILED;
  try {
    error = client->SendRequest(query, data->Reply);
  } catch (...) {
    // Traffic is logged even when the request throws, and the exception is then passed on.
    LogTraffic(*client);
    throw;
  }
  LogTraffic(*client);
  if (error == SNMP_ERROR_FAILED)
    ReportFailure("Ошибка при отправке запроса по каналу \"{}\": {}", client->LastErrorText());
  else if (error == SNMP_ERROR_NONE)
    FLastFailure.clear();
  else if (error == SNMP_ERROR_TIMEDOUT && std::any_of(client->Datagrams().begin(), client->Datagrams().end(),
                                                       [](const TSNMPDatagram& AData) { return !AData.Outgoing; }))
    // What came back was no answer the library could read: said once, like other failures.
    ReportFailure("Ответ по каналу \"{}\" не разобран: {}", "пакет не является ответом SNMP на запрос");
  // The task's received bytes are the answer's datagram: what the device counts as received.
  if (error == SNMP_ERROR_NONE && data->Reply.PDUType != 0) {
    const auto& datagrams = client->Datagrams();
    // Searched from the end, so the last incoming datagram becomes the task's received bytes.
    for (auto it = datagrams.rbegin(); it != datagrams.rend(); ++it)
      if (!it->Outgoing) {
        Task()->SetRecBuff(it->Data.data(), static_cast<uint32_t>(it->Data.size()));
        break;
      }
  }
  // A timeout still counts as success, so it does not disconnect the channel; only other errors
  // return false.
  return error == SNMP_ERROR_NONE || error == SNMP_ERROR_TIMEDOUT;
}

void TSNMPChannel::ProcessPing() {
  if (!FPinger) return;
  // The channel's Timeout is also the ping timeout.
  FPinger->DoPing(Host(), Timeout());
  auto guard = LockCritSection(SettingsSect());
  FPingState = FPinger->PingState();
  FPingTripTime = FPinger->RoundTripTime();
}

void TSNMPChannel::ProcessQueue() {
  AddLog("Запуск потока канала \"" + ShortDescription() + "\"");
  while (!Terminated()) {
    try {
      const bool reconnect = CheckSettingsChange();
      if (FRenewClient) {
        FRenewClient = false;
        std::unique_ptr<TSNMPSend> old;
        // The lock is declared after `old`, so it is released before the old client is destroyed.
        std::lock_guard<std::mutex> lock(FClientLock);
        old = std::move(FSNMPSend);
      }
      ProcessPing();
      Connect();
      if (ConnectedState() == csDisconnected) {
        TChannel::Disconnect();
        Pause(1000);
        continue;
      }
      if (reconnect) {
        Disconnect();
        continue;
      }
      bool idle = true;
      if (SelectTask()) {
        const int64_t now = TickNow();
        // Waits while the time since the last data is below Delay: with Delay 100 and data 40 ms
        // ago, the pass stays idle.
        idle = now - FLastDataCame < static_cast<int64_t>(Delay());
        if (!idle) {
          try {
            ResetReceiveBuffer();
            const bool ok = SendRequest();
            MarkTaskSent(TickNow());
            // The exchange is synchronous, so the task finishes right after it. A failure
            // disconnects the channel unless it is stopping.
            FinishTask();
            if (!ok && !Terminated()) Disconnect();
          } catch (const std::exception& e) {
            AddLog(fmt::format("Ошибка в канале {}: {}", ShortDescription(), e.what()));
            Disconnect();
          }
          // Updated after every exchange, whatever its outcome.
          FLastDataCame = TickNow();
        }
      }
      // Pauses 1 ms when there was no task or the Delay has not yet run out.
      if (idle) Pause(1);
    } catch (const std::exception& e) {
      AddLog(fmt::format("Channel: {}, Exception: {}", ShortDescription(), e.what()));
      throw;
    }
  }
  Disconnect();
  AddLog("Останов потока канала \"" + ShortDescription() + "\"");
}

}  // namespace zorvu
