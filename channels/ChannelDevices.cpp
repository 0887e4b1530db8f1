/*
 * Presents each channel as a pseudo-device named "_System.Channels.<channel name>" whose tags
 * mirror the channel's settings, and applies writes to those tags back to the channel.
 * CreateChannelDevice picks the device kind from the channel type; SetChannel names it and builds
 * the common tags, and each kind adds its own. Each ProcessQueue moves one write task's tags into
 * FWriteTags, and SendWriteBlock passes every tag through ApplyWrite, which converts the value,
 * tries the common names and then the kind's, and reports a result per tag. Client-written port
 * names and hosts are checked before use, and the TCP and SNMP kinds can refresh ping diagnostics.
 */
#include "channels/ChannelDevices.h"

#include <fmt/format.h>

#include "channels/Channel.h"
#include "channels/ComPort.h"
#include "channels/SNMPChannel.h"
#include "channels/SNMPSend.h"
#include "channels/TCPChannel.h"
#include "channels/TCPServerChannel.h"
#include "foundation/TimeUtils.h"
#include "model/DeviceRequestLock.h"
#include "model/GroupUnit.h"

namespace zorvu {

namespace {

// Tag data types of the pseudo-devices.
constexpr uint16_t TypeText = 8;
constexpr uint16_t TypeBool = 11;
constexpr uint16_t TypeByte = 17;
constexpr uint16_t TypeWord = 18;
constexpr uint16_t TypeDWord = 19;

// Both narrow a 64-bit unsigned read: 4294967297 becomes 1 as a DWord, and 300 becomes 44 as a
// byte.
uint32_t AsDWord(const Value& AValue) { return static_cast<uint32_t>(AValue.AsUInt64()); }
uint8_t AsByte(const Value& AValue) { return static_cast<uint8_t>(AValue.AsUInt64()); }

// An empty range fails, so "COM" or "/dev/tty" with nothing after it is refused.
bool AllOf(const std::string& AText, size_t AFrom, bool (*APred)(char)) {
  if (AFrom >= AText.size()) return false;
  for (size_t i = AFrom; i < AText.size(); ++i)
    if (!APred(AText[i])) return false;
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Letters, digits and _ - . : + @ are allowed; the tty branch below also excludes ':'.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_' || c == '-' || c == '.' ||
         c == ':' || c == '+' || c == '@';
}

}  // namespace

// A name starting with COM and longer than three characters is judged only as a COM name: "COM7"
// and "COM255" pass, while "COM1000" (seven characters), "COMA" and "COM0" fail.
bool IsClientSerialPortName(const std::string& AName) {
  if (AName.size() > 3 && AName.compare(0, 3, "COM") == 0)
    return AName.size() <= 6 && AllOf(AName, 3, IsDigit) && AName != "COM0";
  // A ".." anywhere refuses every path before any prefix is checked.
  if (AName.find("..") != std::string::npos) return false;
  const std::string tty = "/dev/tty", serial = "/dev/serial/";
  // "/dev/ttyUSB0" passes; "/dev/tty/x" fails because '/' is not a name character.
  if (AName.compare(0, tty.size(), tty) == 0)
    return AllOf(AName, tty.size(), [](char c) { return IsNameChar(c) && c != ':'; });
  if (AName.compare(0, serial.size(), serial) == 0) {
    // /dev/serial/by-id/<name> or /dev/serial/by-path/<name>
    const std::string rest = AName.substr(serial.size());
    const size_t slash = rest.find('/');
    // Exactly one '/' must follow the prefix: "by-id/x" passes, while "by-id/" (empty last part),
    // "x" and "a/b/c" fail.
    if (slash == std::string::npos || rest.find('/', slash + 1) != std::string::npos) return false;
    return AllOf(rest.substr(0, slash), 0, IsNameChar) && AllOf(rest, slash + 1, IsNameChar);
  }
  return false;
}

// ---- TChannelDevice ----------------------------------------------------------------------

void TChannelDevice::InitDefaults() {
  FPermissions = DISABLE_SAVE_DEVICE | HIDDEN_DEVICE;
  FDeviceType = dtChannel;
}

std::unique_ptr<TTag> TChannelDevice::CreateTag() { return std::make_unique<TSimpleTag>(); }

// Zero when no channel is set.
uint32_t TChannelDevice::TimeoutMs() const { return FChannel ? FChannel->Timeout() : 0; }

// A null channel gives the bare prefix as name and no tags. Tags are built only while the tag list
// is empty, so pointing a device that already has tags at another channel keeps its old set.
void TChannelDevice::SetChannel(TChannel* AChannel) {
  FChannel = AChannel;
  SetName(fmt::format("_System.Channels.{}", AChannel ? AChannel->Name() : std::string()));
  if (AChannel && FTags->IsEmpty()) CreateChannelTags();
}

TGroup* TChannelDevice::AddGroup(const std::string& AName) {
  std::unique_ptr<TGroup> group = CreateGroup(nullptr);
  group->SetName(AName);
  TGroup* result = group.get();
  FGroups->Add(std::move(group));
  return result;
}

TSimpleTag* TChannelDevice::AddChannelTag(uint16_t AType, const std::string& ADescription, const std::string& AName,
                                          TTagAccessType AAccess, const Value& AValue, TGroup* AGroup) {
  auto tag = std::make_unique<TSimpleTag>();
  TSimpleTag* result = tag.get();
  tag->SetvType(AType);
  tag->SetDescription(ADescription);
  tag->SetName(AName);
  tag->SetAccessType(AAccess);
  // Without a group the tag goes to the first group, which CreateChannelTags makes "Settings", or
  // to none if no group exists yet.
  tag->SetGroup(AGroup ? AGroup : (FGroups->Count() > 0 ? FGroups->GetItem(0) : nullptr));
  tag->InitValues(AValue);
  tag->SetQuality(QualityGood);
  AddTag(std::move(tag));
  return result;
}

// The "Settings" group is made before any tag, so tags added without a group, in the kinds'
// overrides too, fall into it.
void TChannelDevice::CreateChannelTags() {
  AddGroup("Settings");
  AddChannelTag(TypeDWord, "Время ожидания ответа от устройства, мс", "Timeout", atFull, Value(FChannel->Timeout()));
  AddChannelTag(TypeDWord, "Задержка перед оправкой следующей команды, мс", "Delay", atFull, Value(FChannel->Delay()));
  AddChannelTag(TypeDWord, "Межбайтовый интервал, мс", "Interval", atFull, Value(FChannel->Interval()));
  AddChannelTag(TypeBool, "Разрешить опрос устройств", "Enable", atFull, Value(FChannel->EnableDevices()));
}

void TChannelDevice::Start(bool /*AManual*/) {
  // Drops write tasks left from an earlier run.
  FWriteTasks.clear();
  FTempList = std::make_unique<TTagsList>(false);
  for (int i = 0; i < FTags->Count(); ++i) FTags->GetItem(i)->SetOwner(this);
}

void TChannelDevice::Stop() {
  // Writes still queued are answered now rather than left waiting.
  CancelWriteTasks();
  FWriteTags->Clear();
  // SendWriteBlock makes a new temporary list if a write arrives after this.
  FTempList.reset();
}

std::unique_ptr<TDevice> TChannelDevice::CloneSelf() const {
  std::unique_ptr<TChannelDevice> clone = NewSame();
  clone->SetChannel(FChannel);
  clone->UpdateTagsNames();
  return clone;
}

// One task per call under the write lock, in two passes: the first moves its tags into FWriteTags
// and empties it, the next finds it empty, removes it and marks it ready. A task of three tags
// thus takes two calls; a cancelled one is removed and marked ready at once.
void TChannelDevice::ProcessWriteTasks() {
  TWriteLockGuard lock;
  if (FWriteTasks.empty()) return;
  TDeviceWriteTaskPtr task = FWriteTasks.front();
  if (task->Canceled() || task->Tags().IsEmpty()) {
    FWriteTasks.erase(FWriteTasks.begin());
    task->SetReady(true);
    return;
  }
  // The task stays at the head without its tags; the next pass makes it ready.
  TTagsList& tags = task->Tags();
  for (int i = 0; i < tags.Count(); ++i) FWriteTags->Add(tags.GetItem(i));
  tags.Clear();
}

bool TChannelDevice::ProcessQueue() {
  ProcessWriteTasks();
  // FWriteTags is emptied whether or not SendWriteBlock throws, so a failed tag is not applied
  // again on the next pass; the exception still propagates.
  if (!FWriteTags->IsEmpty()) {
    try {
      SendWriteBlock();
    } catch (...) {
      FWriteTags->Clear();
      throw;
    }
    FWriteTags->Clear();
  }
  return false;
}

void TChannelDevice::RefuseWrite(TTag* ATag, const std::string& AReason) const {
  MessageString(fmt::format("запись в тег \"{}\" отклонена: {}", ATag->Name(), AReason));
}

// Returns false for any other name, leaving the kind's handler to try it.
bool TChannelDevice::ApplyCommonTag(TTag* ATag, const Value& AValue) {
  const std::string& name = ATag->Name();
  if (name == "Timeout")
    FChannel->SetTimeout(AsDWord(AValue));
  else if (name == "Delay")
    FChannel->SetDelay(AsDWord(AValue));
  else if (name == "Interval")
    FChannel->SetInterval(AsDWord(AValue));
  else if (name == "Enable")
    FChannel->SetEnableDevices(AValue.AsBoolean());
  else if (name == "EnableDisconnect")
    FChannel->SetEnableDisconnect(AValue.AsBoolean());
  else
    return false;
  return true;
}

HRESULT TChannelDevice::ApplyWrite(TTag* ATag) {
  const Value written = ATag->GetWriteValue();
  Value value;
  try {
    // A null write value skips the conversion and is refused as empty; a failed conversion is
    // refused with the exception's message; either way the tag keeps its value.
    value = written.IsNull() ? written : VarAsTypeEx(written, ATag->GetvType());
    if (value.IsNull() || value.IsEmpty()) throw std::runtime_error("пустое значение");
  } catch (const std::exception& e) {
    RefuseWrite(ATag, e.what());
    return E_FAIL;
  }
  bool ok = true;
  // The kind's handler runs only when no common name matched; it sets ok to false when it knows
  // the tag but refuses the value, having reported the reason itself.
  if (!ApplyCommonTag(ATag, value) && !ApplyKindTag(ATag, value, ok)) {
    RefuseWrite(ATag, "тег не изменяет настроек канала");
    return E_FAIL;
  }
  if (!ok) return E_FAIL;
  // On success the tag takes the converted value, while the update event gets the value as
  // written.
  ATag->SetValue(value);
  ATag->UpdateEventProc(written);
  return S_OK;
}

void TChannelDevice::SendWriteBlock() {
  // The write tags are copied into the temporary list and applied from that copy; each tag gets
  // its own result, and all of them fail when no channel is set.
  if (!FTempList) FTempList = std::make_unique<TTagsList>(false);
  FTempList->Clear();
  for (int i = 0; i < FWriteTags->Count(); ++i) FTempList->Add(FWriteTags->GetItem(i));
  for (int i = 0; i < FTempList->Count(); ++i) {
    TTag* tag = FTempList->GetItem(i);
    SetWriteResult(tag, FChannel ? ApplyWrite(tag) : E_FAIL);
  }
  FTempList->Clear();
}

// ---- serial ------------------------------------------------------------------------------

void TSerialChannelDevice::CreateChannelTags() {
  TChannelDevice::CreateChannelTags();
  // The static cast relies on CreateChannelDevice pairing each device kind with its channel kind;
  // the other kinds below do the same.
  auto* c = static_cast<TSerialChannel*>(FChannel);
  AddChannelTag(TypeText, "Название COM порта (COMn или путь устройства в /dev)", "COM", atFull, Value(c->PortName()));
  AddChannelTag(TypeDWord, "Скорость передачи", "BaudRate", atFull, Value(c->BaudRate()));
  AddChannelTag(TypeByte, "Бит паритета", "Parity", atFull, Value(c->Parity()));
  AddChannelTag(TypeByte, "Стоп биты", "StopBits", atFull, Value(c->StopBits()));
  AddChannelTag(TypeByte, "Режим работы RTS", "RTSMode", atFull, Value(c->RTSMode()));
  AddChannelTag(TypeByte, "Режим работы DTR", "DTRMode", atFull, Value(c->DTRMode()));
  AddChannelTag(TypeBool, "Режим работы CTS", "CTSEnable", atFull, Value(c->CTSEnable()));
  AddChannelTag(TypeBool, "Режим работы DSR", "DSREnable", atFull, Value(c->DSREnable()));
  // Writes to this EnableDisconnect tag are handled by ApplyCommonTag.
  AddChannelTag(TypeBool, "Закрывать порт, если не используется", "EnableDisconnect", atFull,
                Value(c->EnableDisconnect()));
}

bool TSerialChannelDevice::ApplyKindTag(TTag* ATag, const Value& AValue, bool& AOk) {
  auto* c = static_cast<TSerialChannel*>(FChannel);
  const std::string& name = ATag->Name();
  if (name == "COM") {
    const std::string port = AValue.AsString();
    // A client names a serial device, never any other file.
    AOk = IsClientSerialPortName(port);
    // A refused name leaves AOk false, so ApplyWrite fails the write after the message given here.
    if (AOk)
      c->SetPortName(port);
    else
      RefuseWrite(ATag, fmt::format("\"{}\" не является последовательным портом", port));
  } else if (name == "BaudRate") {
    // These values are stored with no range check, narrowed by the helpers above: a Parity of 256
    // is stored as 0.
    c->SetBaudRate(AsDWord(AValue));
  } else if (name == "Parity") {
    c->SetParity(AsByte(AValue));
  } else if (name == "StopBits") {
    c->SetStopBits(AsByte(AValue));
  } else if (name == "RTSMode") {
    c->SetRTSMode(AsByte(AValue));
  } else if (name == "DTRMode") {
    c->SetDTRMode(AsByte(AValue));
  } else if (name == "CTSEnable") {
    c->SetCTSEnable(AValue.AsBoolean());
  } else if (name == "DSREnable") {
    c->SetDSREnable(AValue.AsBoolean());
  } else {
    return false;
  }
  return true;
}

std::unique_ptr<TChannelDevice> TSerialChannelDevice::NewSame() const { return MakeDevice<TSerialChannelDevice>(); }

// ---- ping diagnostics --------------------------------------------------------------------

void TPingChannelDevice::CreatePingTags(bool APing) {
  // Diagnostic tags exist only when the channel pings at the time the tags are built; both are
  // read-only, and their pointers are kept for ProcessQueue.
  if (!APing) return;
  TGroup* group = AddGroup("Diagnostics");
  FPingStateTag = AddChannelTag(TypeBool, "Результат выполнения операции PING", "PingState", atRead, Value(false), group);
  FPingRoundTag =
      AddChannelTag(TypeDWord, "Время выполнения операции PING, мс", "PingTripTime", atRead, Value(uint32_t(0)), group);
}

bool TPingChannelDevice::ProcessQueue() {
  TChannelDevice::ProcessQueue();
  // Pending writes are handled first; the ping tags are refreshed only while both exist and the
  // channel still pings.
  if (FChannel && FPingStateTag && FPingRoundTag && ChannelPing()) {
    const bool state = ChannelPingState();
    FPingStateTag->SetValue(Value(state));
    FPingStateTag->SetQuality(QualityGood);
    if (state)
      FPingRoundTag->SetVQT(Value(ChannelPingTripTime()), QualityGood, 0);
    else
      FPingRoundTag->SetVQT(Value::Null(), QualityUncertain, 0);
    for (int i = 0; i < FTags->Count(); ++i) {
      TTag* tag = FTags->GetItem(i);
      tag->SetFailValue();
      tag->UpdateOnChange();
    }
  }
  return false;
}

// ---- TCP client --------------------------------------------------------------------------

void TEthernetChannelDevice::CreateChannelTags() {
  TChannelDevice::CreateChannelTags();
  auto* c = static_cast<TEthernetChannel*>(FChannel);
  AddChannelTag(TypeText, "Имя хоста или IP адрес", "Host", atFull, Value(c->Host()));
  AddChannelTag(TypeWord, "Порт подключения", "Port", atFull, Value(c->Port()));
  AddChannelTag(TypeDWord, "Период соединения, мс", "ReconectPeriod", atFull, Value(c->ReconnectPeriod()));
  AddChannelTag(TypeDWord, "Время неактивности, сек", "InactiveTime", atFull, Value(c->InactiveTime()));
  AddChannelTag(TypeBool, "Разрывать соединение, если не используется", "EnableDisconnect", atFull,
                Value(c->EnableDisconnect()));
  CreatePingTags(c->Ping());
}

bool TEthernetChannelDevice::ApplyKindTag(TTag* ATag, const Value& AValue, bool& AOk) {
  auto* c = static_cast<TEthernetChannel*>(FChannel);
  const std::string& name = ATag->Name();
  if (name == "Host") {
    const std::string host = AValue.AsString();
    // A host name or address, nothing else.
    AOk = IsValidHostText(host);
    // As with COM, a refused host leaves AOk false and fails the write.
    if (AOk)
      c->SetHost(host);
    else
      RefuseWrite(ATag, fmt::format("\"{}\" не является именем хоста или IP адресом", host));
  } else if (name == "Port") {
    // Ports are cut to 16 bits: 70000 is stored as 4464.
    c->SetPort(static_cast<uint16_t>(AValue.AsUInt64()));
  } else if (name == "ReconectPeriod") {
    c->SetReconnectPeriod(AsDWord(AValue));
  } else if (name == "InactiveTime") {
    c->SetInactiveTime(AsDWord(AValue));
  } else {
    return false;
  }
  return true;
}

std::unique_ptr<TChannelDevice> TEthernetChannelDevice::NewSame() const {
  return MakeDevice<TEthernetChannelDevice>();
}
bool TEthernetChannelDevice::ChannelPing() const { return static_cast<TEthernetChannel*>(FChannel)->Ping(); }
bool TEthernetChannelDevice::ChannelPingState() const {
  return static_cast<TEthernetChannel*>(FChannel)->PingState();
}
uint32_t TEthernetChannelDevice::ChannelPingTripTime() const {
  return static_cast<TEthernetChannel*>(FChannel)->PingTripTime();
}

// ---- SNMP --------------------------------------------------------------------------------

void TSNMPChannelDevise::CreateChannelTags() {
  TChannelDevice::CreateChannelTags();
  // The SNMP kind adds only the ping tags to the common ones.
  CreatePingTags(static_cast<TSNMPChannel*>(FChannel)->Ping());
}

std::unique_ptr<TChannelDevice> TSNMPChannelDevise::NewSame() const { return MakeDevice<TSNMPChannelDevise>(); }
bool TSNMPChannelDevise::ChannelPing() const { return static_cast<TSNMPChannel*>(FChannel)->Ping(); }
bool TSNMPChannelDevise::ChannelPingState() const { return static_cast<TSNMPChannel*>(FChannel)->PingState(); }
uint32_t TSNMPChannelDevise::ChannelPingTripTime() const {
  return static_cast<TSNMPChannel*>(FChannel)->PingTripTime();
}

// ---- TCP server --------------------------------------------------------------------------

void TEthernetServerChannelDevice::CreateChannelTags() {
  TChannelDevice::CreateChannelTags();
  auto* c = static_cast<TEthernetServerChannel*>(FChannel);
  AddChannelTag(TypeWord, "Порт подключения", "Port", atFull, Value(c->Port()));
  AddChannelTag(TypeDWord, "Период неактивности, сек", "InactivePeriod", atFull, Value(c->InactiveTime()));
}

bool TEthernetServerChannelDevice::ApplyKindTag(TTag* ATag, const Value& AValue, bool& /*AOk*/) {
  // Only Port is taken here; any other name, InactivePeriod included, returns false and ApplyWrite
  // refuses it.
  if (ATag->Name() != "Port") return false;
  static_cast<TEthernetServerChannel*>(FChannel)->SetPort(static_cast<uint16_t>(AValue.AsUInt64()));
  return true;
}

std::unique_ptr<TChannelDevice> TEthernetServerChannelDevice::NewSame() const {
  return MakeDevice<TEthernetServerChannelDevice>();
}

// ---- factory -----------------------------------------------------------------------------

std::unique_ptr<TChannelDevice> CreateChannelDevice(TChannel* AChannel) {
  // A null channel or an unlisted type yields no device. SetChannel names the device and builds
  // its tags before UpdateTagsNames runs.
  if (!AChannel) return nullptr;
  std::unique_ptr<TChannelDevice> device;
  switch (AChannel->ChannelType()) {
    case ctSerial:
      device = MakeDevice<TSerialChannelDevice>();
      break;
    case ctEthernet:
      device = MakeDevice<TEthernetChannelDevice>();
      break;
    case ctSNMP:
      device = MakeDevice<TSNMPChannelDevise>();
      break;
    case ctEthernetServer:
      device = MakeDevice<TEthernetServerChannelDevice>();
      break;
    default:
      return nullptr;
  }
  device->SetChannel(AChannel);
  device->UpdateTagsNames();
  return device;
}

}  // namespace zorvu
