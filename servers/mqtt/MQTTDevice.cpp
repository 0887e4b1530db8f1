// TMQTTDevice and TMQTTDeviceTag.
#include "servers/mqtt/MQTTDevice.h"

#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"
#include "model/DeviceTagCopy.h"
#include "model/CsvFields.h"
#include "model/DeviceFactory.h"
#include "model/DeviceRequestLock.h"
#include "model/ProgressUnit.h"
#include "servers/mqtt/MQTTSettingsList.h"

namespace zorvu {

namespace {

// An index out of range, including the -1 that InitPollState stores when no broker has the
// device's broker name, gives null, so IsChannelOpen reports the channel closed.
TMQTTBrokerSettings* BrokerAt(int AIndex) {
  TMQTTBrokersList* brokers = CurrentMQTTBrokers();
  if (!brokers || AIndex < 0 || AIndex >= brokers->Count()) return nullptr;
  return brokers->GetItem(AIndex);
}

}  // namespace

// ---------------------------------------------------------------- tag

TMQTTDeviceTag::TMQTTDeviceTag() {
  SetvType(varOleStr);
  SetMQTTDataType(varOleStr);
  SetMQTTStringType(stUTF8);
  SetMQTTPublish(true);
  SetMQTTSubscribe(true);
}

void TMQTTDeviceTag::SetValue(const Value& AValue) {
  if (AValue.IsNull()) SetVQT(AValue, QualityUncertain, 0);
  else SetVQT(AValue, QualityGood, 0);
}

// The default is stored as the start default whatever EnableDefault says; a null default leaves
// publishing active at once.
void TMQTTDeviceTag::SetInitialValue() {
  TDefaultValueTag::SetInitialValue();
  const Value def = DefaultValue();
  // The default is not published as if it were a change.
  if (EnableDefault() && !def.IsNull()) SetMQTTValue(GetValue());
  auto lock = LockFields();
  FDefValueOnStart = def;
}

// Publishing is active only for a write-only tag or once the start default has been cleared,
// either by a received message (OnSubscribeMessage) or by a client write (SendWriteBlock), so a
// tag still holding its start default does not publish it.
bool TMQTTDeviceTag::IsMQTTPublishActive() const {
  return TDefaultValueTag::IsMQTTPublishActive() && (OnlyForWrite() || DefValueOnStart().IsNull());
}

Value TMQTTDeviceTag::DefValueOnStart() const {
  auto lock = LockFields();
  return FDefValueOnStart;
}

// Called only from the broker's arming on the device thread; setting the value and clearing the
// start default lets the tag publish again.
void TMQTTDeviceTag::OnSubscribeMessage(const Value& AValue) {
  SetValue(AValue);
  ClearDefValueOnStart();
}

void TMQTTDeviceTag::ClearDefValueOnStart() {
  auto lock = LockFields();
  FDefValueOnStart = Value::Null();
}

// Appends two CSV fields after the base ones: the enable flag and the default, empty when the
// default is null, e.g. "...;true;42".
std::string TMQTTDeviceTag::MakeCSVTagFields() const {
  const Value def = DefaultValue();
  return TDefaultValueTag::MakeCSVTagFields() + ";" + MakeString(EnableDefault()) + ";" +
         (def.IsNull() ? std::string() : MakeString(def));
}

// Any field the base does not take is accepted here; only "endef" and "defval" change the tag,
// other names are ignored.
bool TMQTTDeviceTag::ApplyCSVField(const std::string& AName, const std::string& AValue, const TGroupList* AGroups) {
  if (TDefaultValueTag::ApplyCSVField(AName, AValue, AGroups)) return true;
  if (AName == "endef") SetEnableDefault(Value(AValue).AsBoolean());
  else if (AName == "defval") SetDefaultValue(Value(AValue));
  return true;
}

std::unique_ptr<TTag> TMQTTDeviceTag::CloneSelf() const {
  auto tag = std::make_unique<TMQTTDeviceTag>();
  tag->Assign(*this);
  return tag;
}

void TMQTTDeviceTag::LoadSettings(const pugi::xml_node& ANode) {
  TDefaultValueTag::LoadSettings(ANode);
  // Values of a write-only tag come from clients only: it has no default.
  if (OnlyForWrite()) {
    SetEnableDefault(false);
    SetDefaultValue(Value::Null());
  }
}

// ---------------------------------------------------------------- device

void TMQTTDevice::InitDefaults() {
  FDeviceType = dtMQTT;
  FPermissions = ENABLE_IMPEXP | ENABLE_EDIT_DEVICE;
}

void TMQTTDevice::CreateSystemTags() {
  FConnectedTag = CreateSystemTag("Connected", "Наличие связи с устройством", varBoolean, Value(false), atRead);
  FDescTag = CreateSystemTag("Description", "Описание устройства", varOleStr, Value(FDescription), atRead);
}

std::unique_ptr<TDevice> TMQTTDevice::CloneSelf() const {
  auto device = MakeDevice<TMQTTDevice>();
  device->Assign(*this);
  return device;
}

// The guid goes through SetMQTTBrokerGuid so each copied tag gets it too, not only the device.
void TMQTTDevice::Assign(const TDevice& ASource) {
  TImportCSVDevice::Assign(ASource);
  CopyTagsByGroup(*this, ASource, false);
  FMQTTBroker = ASource.MQTTBroker();
  SetMQTTBrokerGuid(ASource.MQTTBrokerGuid());
}

void TMQTTDevice::SetMQTTBrokerGuid(const TGUID& AGuid) {
  FMQTTBrokerGuid = AGuid;
  for (int i = 0; i < FTags->Count(); ++i) FTags->GetItem(i)->SetMQTTBrokerGuid(AGuid);
}

// The raw pointer is taken before the move, because ATag is empty once the base owns the tag.
void TMQTTDevice::AddTag(std::unique_ptr<TTag> ATag) {
  TTag* tag = ATag.get();
  TImportCSVDevice::AddTag(std::move(ATag));
  if (tag) tag->SetMQTTBrokerGuid(FMQTTBrokerGuid);
}

// After the global list is rebuilt, every tag gets the device's broker name and guid, so tags
// added since then follow the device.
void TMQTTDevice::UpdateGlobalTagsList() {
  TImportCSVDevice::UpdateGlobalTagsList();
  for (int i = 0; i < FTags->Count(); ++i) {
    TTag* tag = FTags->GetItem(i);
    tag->SetMQTTBroker(FMQTTBroker);
    tag->SetMQTTBrokerGuid(FMQTTBrokerGuid);
  }
}

void TMQTTDevice::SaveSettings(INode& ANode) const {
  TImportCSVDevice::SaveSettings(ANode);
  SaveTagsArray(ANode);
}

void TMQTTDevice::LoadSettings(const pugi::xml_node& ANode) {
  TImportCSVDevice::LoadSettings(ANode);
  LoadGroupsAndTags(ANode);
}

// Old values are set opposite to the new ones (empty against the description, true against false)
// so the first update sees a change. The broker is looked up by name once per run.
void TMQTTDevice::InitPollState() {
  FWriteTasks.clear();
  FWriteTags->Clear();
  if (FDescTag) {
    FDescTag->SetOldValue(Value(std::string()));
    FDescTag->SetValue(Value(FDescription));
  }
  if (FConnectedTag) {
    FConnectedTag->SetOldValue(Value(true));
    FConnectedTag->SetValue(Value(false));
  }
  // Counted as connected, so the first step without a broker shows the loss; the link
  // messages start from "no link", as a new run's device does.
  FChannelWasConnected = true;
  FOldConnected = false;
  FFirstConnection = true;
  TMQTTBrokersList* brokers = CurrentMQTTBrokers();
  FMQTTBrokerIndex = brokers ? brokers->FindBrokerByName(FMQTTBroker) : -1;
}

// Each call also writes the Connected system tag, so it follows the broker on every step.
bool TMQTTDevice::IsChannelOpen() {
  TMQTTBrokerSettings* broker = BrokerAt(FMQTTBrokerIndex);
  const bool open = broker && broker->Connected();
  if (FConnectedTag) FConnectedTag->SetValue(Value(open));
  return open;
}

// On the first connection, tags with an enabled default keep their quality, so their default value
// is not marked by the link state.
void TMQTTDevice::SetTagsQuality(uint16_t AQuality) {
  for (int i = 0; i < FTags->Count(); ++i) {
    TTag* tag = FTags->GetItem(i);
    auto* withDefault = dynamic_cast<TDefaultValueTag*>(tag);
    if (FFirstConnection && withDefault && withDefault->EnableDefault()) continue;
    tag->SetQuality(AQuality);
  }
}

void TMQTTDevice::UpdateAllTags() {
  for (int i = 0; i < FTags->Count(); ++i) {
    TTag* tag = FTags->GetItem(i);
    // The fail value goes through this kind's SetValue, which would also make the quality
    // good or uncertain: the tag keeps the quality it failed with.
    const uint16_t quality = tag->GetQuality();
    tag->SetFailValue();
    tag->SetQuality(quality);
    tag->UpdateOnChange();
  }
}

// The first pass that finds the channel closed marks the tags not connected and updates them once,
// since InitPollState counts the device as connected; a later reopening marks them uncertain.
// ResetConnection runs on every closed step.
bool TMQTTDevice::CheckConnection() {
  if (IsChannelOpen()) {
    if (!FChannelWasConnected) {
      SetTagsQuality(QualityUncertain);
      UpdateAllTags();
    }
    FChannelWasConnected = true;
    FFirstConnection = false;
    return true;
  }
  TWriteLockGuard lock;
  if (FChannelWasConnected) {
    SetTagsQuality(QualityNotConnected);
    UpdateAllTags();
    FChannelWasConnected = false;
  }
  ResetConnection();
  return false;
}

// The device has no remote end: each queued write becomes the tag's value at once, in queue order,
// and the writer gets S_OK, or E_FAIL with bad quality when setting the value throws.
void TMQTTDevice::SendWriteBlock() {
  while (!FWriteTags->IsEmpty()) {
    TTag* tag = FWriteTags->GetItem(0);
    HRESULT result = S_OK;
    try {
      tag->SetValue(tag->GetWriteValue());
      if (auto* deviceTag = dynamic_cast<TMQTTDeviceTag*>(tag)) deviceTag->ClearDefValueOnStart();
    } catch (const std::exception&) {
      // The writer learns that nothing was written.
      tag->SetQuality(QualityBad);
      result = E_FAIL;
    }
    SetWriteResult(tag, result);
    FWriteTags->Delete(0);
  }
  UpdateAllTags();
}

// Always returns false. The order matters: tasks must be moved into the write tags by
// ProcessWriteTasks before SendWriteBlock applies them.
bool TMQTTDevice::ProcessQueue() {
  // The base step's link messages: "no answer" when the broker went, "link" when it came.
  UpdateLinkState();
  if (!CheckConnection()) return false;
  ProcessWriteTasks();
  SendWriteBlock();
  return false;
}

void RegisterMQTTDeviceKind() {
  RegisterDeviceKind(dtMQTT, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TMQTTDevice>(); });
}

}  // namespace zorvu
