#pragma once
// Tags: one value point of the plant (value, quality, time) with the settings that say how
// the value is read, scaled, bounded, written and published, and the update events that
// announce a change to the tag-change subscribers of TagSubscribers.h (OPC DA, MQTT and
// OPC UA, in the order they registered).
//
// Settings, XML, CSV and MQTT topics of a tag are in TagSettings.cpp; the values and events
// in TagsUnit.cpp.
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "foundation/Guid.h"
#include "foundation/SettingRange.h"
#include "foundation/TimeUtils.h"
#include "foundation/Value.h"
#include "model/Quality.h"

namespace zorvu {

class INode;
class TGroup;
class TGroupList;
class TTag;

enum TTagAccessType : uint8_t { atFull = 0, atRead = 1, atWrite = 2 };
enum TLimitType : uint8_t { ltBounds = 0, ltLastValue = 1 };
enum TLimitSource : uint8_t { lsScale = 0, lsManual = 1 };
enum TStringType : uint8_t { stASCII = 0, stUnicode = 1, stUTF8 = 2 };
enum TMQTTDataFormat : uint8_t { mqttdfNone = 0, mqttdfLSB = 1, mqttdfMSB = 2 };
enum TMQTTNamingRule : uint8_t { mqttNameManual = 0, mqttNameFull = 1, mqttNameHash = 2 };


// What a tag needs of the object that owns it: a device, or another object (a channel's
// pseudo-device). Devices answer IsDevice true.
class ITagOwner {
 public:
  virtual ~ITagOwner() = default;
  virtual std::string GetOwnerFullName() const = 0;
  virtual bool IsDevice() const { return true; }
  // One of the owner's system tags changed its value or was written: its pass is due.
  virtual void SystemTagTouched() {}
};

// The OPC DA server's data-change callback: presented value, quality, update time as a
// UTC FILETIME.
using TSubscriptionEvent = std::function<void(const Value& AValue, uint32_t AQuality, const FILETIME& ATimeUtc)>;
using TTagTypeChangeEvent = std::function<void(TTag& ATag)>;

// Process-wide state that the tags read and the configuration and settings set.
class TTagEnvironment {
 public:
  // The configuration keeps OPC UA identifiers ("opcua" "idents").
  std::atomic<bool> KeepOpcUaIdents{false};
  // The text of a quality word (QualityAsString). Until a server installs its own, only the
  // status part is known: "Good ", "Uncertain ", "Bad ".
  void SetQualityText(std::function<std::string(uint16_t)> AText);
  std::string QualityText(uint16_t AQuality) const;

 private:
  mutable std::mutex FLock;
  std::function<std::string(uint16_t)> FQualityText;
};
TTagEnvironment& TagEnvironment();

// How the log shows a value written to a tag that holds a secret.
inline constexpr const char* SECRET_VALUE_TEXT = "******";

// The ranges of a tag's number settings, as its loader reads them and its editors take them: a
// poll period and the time the bounds hold in milliseconds, the digits of an MQTT number.
inline constexpr TSettingRange TAG_PERIOD_RANGE{0, std::numeric_limits<uint32_t>::max()};
inline constexpr TSettingRange TAG_BOUNDS_TIME_RANGE{0, std::numeric_limits<uint32_t>::max()};
inline constexpr TSettingRange TAG_MQTT_POINTS_RANGE{0, 255};

class TTag {
 public:
  TTag();
  virtual ~TTag();
  TTag(const TTag&) = delete;
  TTag& operator=(const TTag&) = delete;

  // ---- data types
  static bool IsSupportedType(uint16_t ACode);
  static std::string TypeName(uint16_t ACode, bool AUnixTime = false);  // "Int16", "UnixTime" ...

  // ---- construction, copy, start
  // Copies the settings of another tag (not its value state, owner, full name, identifier).
  virtual void Assign(const TTag& ASource);
  virtual std::unique_ptr<TTag> CloneSelf() const = 0;
  virtual void Start(ITagOwner* AOwner, bool AManual);

  // ---- value, quality, time (thread-safe through the field lock)
  Value GetValue();  // the presented value: inverted, or scaled and bounded
  virtual void SetValue(const Value& AValue);
  // Value, quality and time in one locked step; ATimeUnixMs 0 means now.
  void SetVQT(const Value& AValue, uint16_t AQuality, int64_t ATimeUnixMs);
  Value GetRawValue() const;  // the stored value as it is
  uint16_t GetQuality() const { return FQuality.load(std::memory_order_acquire); }
  void SetQuality(uint16_t AQuality) { FQuality.store(AQuality, std::memory_order_release); }
  // Time of the value, milliseconds since 1970-01-01 UTC.
  int64_t GetUpdateTime() const;
  void SetUpdateTime(int64_t AUnixMs);
  std::string QualityAsString() const;
  std::string UpdateTimeAsString() const;
  std::string ValueAsString();
  Value GetWriteValue() const;
  void SetWriteValue(const Value& AValue);
  void ClearWriteValue();
  uint16_t GetvType() const { return FType.load(std::memory_order_acquire); }
  void SetvType(uint16_t ACode);
  void InitValues(const Value& AValue);
  void SetZeroValue();
  virtual void SetInitialValue();
  void SetFailValue();
  Value GetOldValue() const;
  void SetOldValue(const Value& AValue);
  uint16_t GetOldQuality() const;
  Value GetLastValidValue() const;
  uint64_t GetLastValidTime() const;
  Value GetMQTTValue() const;
  // Holds the field lock for a consistent read of several fields.
  std::unique_lock<std::recursive_mutex> LockFields() const { return std::unique_lock(FFieldsSection); }

  // ---- change and events
  bool ValueChanged();
  void UpdateOnChange();
  void UpdateEventProc(const Value& AWriteValue);
  // Tells every tag-change subscriber, in their order.
  void CallUpdateEvents();
  // The data-change callback (UpdateEvent), when one is set, under the update-event lock;
  // an error of the callback is logged. The OPC DA subscriber calls it.
  void CallUpdateEvent();
  // The MQTT part of an update event: a publishing tag goes out, forced when its value
  // differs from the one last published. The MQTT subscriber calls it.
  void PublishChangeToMQTT();
  void PublishToMQTT(bool AForce);
  void SetUpdateEvent(TSubscriptionEvent AEvent);
  void SetOnDataTypeChange(TTagTypeChangeEvent AEvent);
  void SetLogString(const std::string& AText);

  // ---- access and presentation
  virtual bool GetOnlyForRead() const { return FAccessType == atRead; }
  // A password: values written to it are logged as SECRET_VALUE_TEXT.
  virtual bool HoldsSecret() const { return false; }
  bool OnlyForWrite() const { return FAccessType == atWrite; }
  virtual bool GetMQTTEnablePublish() const { return FAccessType == atFull || FAccessType == atRead; }
  virtual bool GetMQTTEnableSubscribe() const { return FAccessType == atFull || FAccessType == atWrite; }
  virtual bool GetMQQTOnlyDevice() const { return false; }
  virtual bool IsMQTTPublishActive() const { return FMQTTPublish && FMQTTBrokerIndex != -1; }
  virtual std::string GetvTypeString() const;
  uint16_t OPCType() const { return FEnableScale ? 5 : GetvType(); }
  std::string AccessTypeString() const;
  std::string MainPeriodString() const { return std::to_string(FPeriod[0]); }
  std::string ResPeriodString() const { return std::to_string(FPeriod[1]); }
  uint32_t GetPeriod(int AIndex) const { return FPeriod[AIndex == 1 ? 1 : 0]; }
  void SetPeriod(int AIndex, uint32_t AValue) { FPeriod[AIndex == 1 ? 1 : 0] = AValue; }
  std::string OwnerFullPath() const;
  std::string FullPath() const;
  bool EnableExport() const;
  // A property's current value as text, looked up by its name ("Name", "ValueAsString" ...);
  // empty for a name the tag does not know. A kind adds its own names and asks its base for
  // the rest.
  virtual std::string GetPropertyText(const std::string& AName);

  // ---- settings, XML, CSV, MQTT topics (TagSettings.cpp)
  virtual void SaveSettings(INode& ANode) const;
  virtual void LoadSettings(const pugi::xml_node& ANode);
  virtual std::string MakeCSVExportString() const;
  virtual std::string MakeCSVTagFields() const;
  virtual std::string MakeCSVScaleFields() const;
  virtual std::string MakeCSVMQTTFields() const;
  virtual std::string GetTypeCSVString() const;
  virtual void ProcessCSVData(const std::vector<std::string>& AFields, const std::vector<std::string>& AValues,
                              const TGroupList* AGroups);
  virtual bool ApplyCSVField(const std::string& AName, const std::string& AValue, const TGroupList* AGroups);
  virtual uint16_t ParseDataType(const std::string& AText) const;
  std::string GetMQTTPublishTopic();
  std::string GetMQTTSubscribeTopic();
  void UpdateMQTTTopicNames();

  // ---- plain settings
  ITagOwner* Owner() const { return FOwner; }
  void SetOwner(ITagOwner* AOwner) { FOwner = AOwner; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& AName) { FName = AName; }
  std::string FullName() const;
  void SetFullName(const std::string& AName);
  const std::string& Description() const { return FDescription; }
  void SetDescription(const std::string& AText) { FDescription = AText; }
  TGroup* Group() const { return FGroup; }
  void SetGroup(TGroup* AGroup) { FGroup = AGroup; }
  TTagAccessType AccessType() const { return FAccessType; }
  void SetAccessType(TTagAccessType AValue) { FAccessType = AValue; }
  bool History() const { return FHistory; }
  void SetHistory(bool AValue) { FHistory = AValue; }
  bool UnixTime() const { return FUnixTime; }
  void SetUnixTime(bool AValue) { FUnixTime = AValue; }
  bool PollOnce() const { return FPollOnce; }
  void SetPollOnce(bool AValue) { FPollOnce = AValue; }
  bool UpdateWithoutChanges() const { return FUpdateWithoutChanges; }
  void SetUpdateWithoutChanges(bool AValue) { FUpdateWithoutChanges = AValue; }
  void* Data() const { return FData; }
  void SetData(void* AData) { FData = AData; }

  bool PollFlag() const { return FPollFlag.load(std::memory_order_acquire); }
  void SetPollFlag(bool AValue) { FPollFlag.store(AValue, std::memory_order_release); }
  int32_t References() const { return FReferences.load(std::memory_order_acquire); }
  void AddReference() { FReferences.fetch_add(1, std::memory_order_acq_rel); }
  void ReleaseReference();
  uint64_t OPCUAHandle() const { return FOPCUAHandle.load(std::memory_order_acquire); }
  void SetOPCUAHandle(uint64_t AHandle) { FOPCUAHandle.store(AHandle, std::memory_order_release); }
  uint32_t OPCUAIdentifier() const { return FOPCUAIdentifier; }
  void SetOPCUAIdentifier(uint32_t AValue) { FOPCUAIdentifier = AValue; }

  // Scaling and bounds (the field lock guards their use while values are read).
  bool EnableScale() const { return FEnableScale; }
  void SetEnableScale(bool AValue) { FEnableScale = AValue; }
  bool EnableInverse() const { return FEnableInverse; }
  void SetEnableInverse(bool AValue) { FEnableInverse = AValue; }
  bool EnableBounds() const { return FEnableBounds; }
  void SetEnableBounds(bool AValue) { FEnableBounds = AValue; }
  void SetScale(const Value& AMinRaw, const Value& AMaxRaw, const Value& AMinEu, const Value& AMaxEu);
  Value MinRaw() const;
  Value MaxRaw() const;
  Value MinEu() const;
  Value MaxEu() const;
  void SetBounds(const Value& AResultMin, const Value& AResultMax);
  Value ResultMin() const;
  Value ResultMax() const;
  TLimitType LimitType() const { return FLimitType; }
  void SetLimitType(TLimitType AValue) { FLimitType = AValue; }
  TLimitSource LimitSource() const { return FLimitSource; }
  void SetLimitSource(TLimitSource AValue) { FLimitSource = AValue; }
  uint32_t BoundsTime() const { return FBoundsTime; }
  void SetBoundsTime(uint32_t AValue) { FBoundsTime = AValue; }

  // MQTT binding.
  int MQTTBrokerIndex() const { return FMQTTBrokerIndex; }
  void SetMQTTBrokerIndex(int AIndex) { FMQTTBrokerIndex = AIndex; }
  const TGUID& MQTTBrokerGuid() const { return FMqtt ? FMqtt->BrokerGuid : NoMqtt().BrokerGuid; }
  void SetMQTTBrokerGuid(const TGUID& AGuid);
  const std::string& MQTTBroker() const { return FMqtt ? FMqtt->Broker : NoMqtt().Broker; }
  void SetMQTTBroker(const std::string& AName) { SetMqttText(&TMqttPart::Broker, AName); }
  const std::string& MQTTTopic() const { return FMqtt ? FMqtt->Topic : NoMqtt().Topic; }
  void SetMQTTTopic(const std::string& ATopic) { SetMqttText(&TMqttPart::Topic, ATopic); }
  const std::string& MQTTJson() const { return FMqtt ? FMqtt->Json : NoMqtt().Json; }
  void SetMQTTJson(const std::string& AText) { SetMqttText(&TMqttPart::Json, AText); }
  const std::string& MQTTPublishSuffix() const { return FMqtt ? FMqtt->PublishSuffix : NoMqtt().PublishSuffix; }
  void SetMQTTPublishSuffix(const std::string& AText) { SetMqttText(&TMqttPart::PublishSuffix, AText); }
  const std::string& MQTTSubscribeSuffix() const { return FMqtt ? FMqtt->SubscribeSuffix : NoMqtt().SubscribeSuffix; }
  void SetMQTTSubscribeSuffix(const std::string& AText) { SetMqttText(&TMqttPart::SubscribeSuffix, AText); }
  const std::string& MQTTSubTopic() const { return FMqtt ? FMqtt->SubTopic : NoMqtt().SubTopic; }
  const std::string& MQTTPubTopic() const { return FMqtt ? FMqtt->PubTopic : NoMqtt().PubTopic; }
  TStringType MQTTStringType() const { return FMQTTStringType; }
  void SetMQTTStringType(TStringType AValue) { FMQTTStringType = AValue; }
  TMQTTDataFormat MQTTDataFormat() const { return FMQTTDataFormat; }
  void SetMQTTDataFormat(TMQTTDataFormat AValue) { FMQTTDataFormat = AValue; }
  TMQTTNamingRule MQTTNaming() const { return FMQTTNaming; }
  void SetMQTTNaming(TMQTTNamingRule AValue) { FMQTTNaming = AValue; }
  uint16_t MQTTDataType() const { return FMQTTDataType; }
  void SetMQTTDataType(uint16_t AValue) { FMQTTDataType = AValue; }
  uint8_t MQTTSUBQOS() const { return FSUBMQTTQOS; }
  void SetMQTTSUBQOS(uint8_t AValue) { FSUBMQTTQOS = AValue; }
  uint8_t MQTTPUBQOS() const { return FPUBMQTTQOS; }
  void SetMQTTPUBQOS(uint8_t AValue) { FPUBMQTTQOS = AValue; }
  uint8_t MQTTPoints() const { return FMQTTPoints; }
  void SetMQTTPoints(uint8_t AValue) { FMQTTPoints = AValue; }
  bool MQTTRetain() const { return FMQTTRetain; }
  void SetMQTTRetain(bool AValue) { FMQTTRetain = AValue; }
  bool MQTTAutoConfig() const { return FMQTTAutoConfig; }
  void SetMQTTAutoConfig(bool AValue) { FMQTTAutoConfig = AValue; }
  bool MQTTPublish() const { return FMQTTPublish; }
  void SetMQTTPublish(bool AValue) { FMQTTPublish = AValue; }
  bool MQTTSubscribe() const { return FMQTTSubscribe; }
  void SetMQTTSubscribe(bool AValue) { FMQTTSubscribe = AValue; }
  int64_t MQTTLastPublishTime() const { return FMQTTLastPublishTime.load(std::memory_order_acquire); }
  bool MQTTPublished() const { return FMQTTPublished.load(std::memory_order_acquire); }
  // Never published (topic preparation at the start of polling).
  void ResetMQTTPublication() {
    FMQTTLastPublishTime.store(0, std::memory_order_release);
    FMQTTPublished.store(false, std::memory_order_release);
  }
  // The echo test of a received message: the published flag, cleared.
  bool TakeMQTTPublished() { return FMQTTPublished.exchange(false, std::memory_order_acq_rel); }
  // A value taken over from a received message, so it is not published back as a change.
  void SetMQTTValue(const Value& AValue);

 protected:
  // Reading of the data type attributes; drivers' tags read their own forms.
  virtual uint16_t LoadDataType(const pugi::xml_node& ANode) const;
  virtual uint16_t LoadMQTTDataType(const pugi::xml_node& ANode) const;
  virtual void SaveMQTTSettings(INode& ANode) const;
  void SaveBaseSettings(INode& ANode) const;
  void SaveScaleSettings(INode& ANode) const;
  void SaveOPCUAIdent(INode& ANode) const;
  void LoadScaleSettings(const pugi::xml_node& ANode);
  void LoadMQTTSettings(const pugi::xml_node& ANode);
  void LoadOPCUAIdent(const pugi::xml_node& ANode);
  void ApplyCSVScaleField(const std::string& AName, const std::string& AValue);
  void ApplyCSVMQTTField(const std::string& AName, const std::string& AValue);

  // The value or the write value was set (a system tag tells its device).
  virtual void Touched() {}

  // Field-locked helpers for the subclasses.
  void StartCommon(ITagOwner* AOwner);
  Value EmptyValueOf(uint16_t ACode) const;

  mutable std::recursive_mutex FFieldsSection;

 private:
  Value PresentLocked();                    // steps 1 and 2 of reading the value
  Value ApplyLimitsLocked(const Value& AValue);
  bool ValueDiffers(const Value& ANew, const Value& AOld) const;
  // The change test; with AKeep a change found is kept as the old value and quality in
  // the same hold of the field lock.
  bool ChangeTest(bool AKeep);
  std::string TopicWithSuffix(bool APublish);

  // Settings most tags never use live in parts made on first use; an absent part means
  // every field of it at its default (empty texts, zero values), so a plant of plain tags
  // carries none of them. A part, once made, stays for the tag's life (accessors hand out
  // references into it). Parts are made under the field lock.
  struct TScalePart {
    Value MinRaw{0}, MaxRaw{0}, MinEu{0}, MaxEu{0};
    Value ResultMin{0}, ResultMax{0};
    Value LastValidValue = Value::Null();
  };
  struct TMqttPart {
    TGUID BrokerGuid{};
    std::string Broker, Topic, Json, PublishSuffix, SubscribeSuffix, SubTopic, PubTopic;
    Value LastValue = Value::Null();  // the value last published or taken over
  };
  // The callbacks a server sets on a few tags, and the last error text logged: made on first
  // use and published atomically, since the polling thread looks for it on every change.
  struct TEventsPart {
    std::recursive_mutex UpdateEventSection;
    TSubscriptionEvent UpdateEvent;
    TTagTypeChangeEvent OnDataTypeChange;
    std::string OldException;  // under the tag's field lock: events may log from two threads
  };
  TEventsPart& EventsPart();
  static const TMqttPart& NoMqtt();
  static const TScalePart& NoScale();
  TScalePart& ScalePartLocked();  // caller holds the field lock
  TMqttPart& MqttPartLocked();    // caller holds the field lock
  TMqttPart& MqttPart();
  void SetMqttText(std::string TMqttPart::*AField, const std::string& AText);
  // The parts' contents of another tag (defaults when it has none).
  void AssignParts(const TTag& ASource);

  ITagOwner* FOwner = nullptr;
  TGroup* FGroup = nullptr;
  void* FData = nullptr;
  std::unique_ptr<TScalePart> FScale;
  std::unique_ptr<TMqttPart> FMqtt;
  std::atomic<uint64_t> FOPCUAHandle{~0ULL};
  std::atomic<int64_t> FMQTTLastPublishTime{0};
  uint64_t FLastValidTime = 0;
  int64_t FUpdateTime = 0;
  std::atomic<TEventsPart*> FEvents{nullptr};  // owned; freed with the tag

  std::string FName;
  std::string FItemName;  // under the field lock: renamed on one thread, read by servers
  std::string FDescription;
  Value FValue;
  Value FOldValue;
  Value FWriteValue;

  int FMQTTBrokerIndex = -1;
  uint32_t FOPCUAIdentifier = 0;
  uint32_t FBoundsTime = 0;
  uint32_t FPeriod[2] = {1000, 1000};
  std::atomic<int32_t> FReferences{0};
  std::atomic<uint16_t> FQuality{0};
  std::atomic<uint16_t> FType{0};
  uint16_t FOldQuality = 0;
  uint16_t FMQTTDataType = 8;
  std::atomic<bool> FMQTTPublished{false};
  std::atomic<bool> FPollFlag{false};
  bool FUpdateWithoutChanges = false;
  bool FExceptionChange = false;
  bool FEnableBounds = false;
  TLimitType FLimitType = ltBounds;
  TLimitSource FLimitSource = lsScale;
  TTagAccessType FAccessType = atFull;
  bool FHistory = false;
  bool FUnixTime = false;
  bool FPollOnce = false;
  bool FEnableScale = false;
  bool FEnableInverse = false;
  TStringType FMQTTStringType = stUTF8;
  TMQTTDataFormat FMQTTDataFormat = mqttdfLSB;
  TMQTTNamingRule FMQTTNaming = mqttNameManual;
  uint8_t FSUBMQTTQOS = 0, FPUBMQTTQOS = 0;
  uint8_t FMQTTPoints = 6;
  bool FMQTTRetain = false, FMQTTAutoConfig = false, FMQTTPublish = false, FMQTTSubscribe = false;

  friend class TDefaultValueTag;
  friend class TSystemTag;
  friend class THistoryTag;
};

// The concrete tag most drivers use.
class TSimpleTag : public TTag {
 public:
  std::unique_ptr<TTag> CloneSelf() const override;
};

// A tag that can start with a fixed default value (good quality).
class TDefaultValueTag : public TSimpleTag {
 public:
  TDefaultValueTag() = default;
  TDefaultValueTag(const Value& ADefaultValue, bool AEnableDefault);
  void Assign(const TTag& ASource) override;
  std::unique_ptr<TTag> CloneSelf() const override;
  void SetInitialValue() override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  Value DefaultValue() const;
  void SetDefaultValue(const Value& AValue);
  bool EnableDefault() const { return FEnableDefault; }
  void SetEnableDefault(bool AValue) { FEnableDefault = AValue; }

 private:
  Value FDefaultValue;
  bool FEnableDefault = false;
};

// A device's status tag; its settings other than the name, MQTT and OPC UA identifier are
// fixed by the device that makes it.
//
// Its device looks at it only when it is pending: set when its value or write value is set
// from outside its own processing, so the device's pass runs on events, not over every tag.
class TSystemTag : public TDefaultValueTag {
 public:
  using TDefaultValueTag::TDefaultValueTag;
  std::unique_ptr<TTag> CloneSelf() const override;
  void Start(ITagOwner* AOwner, bool AManual) override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  // Takes the pending mark (true when it was set).
  bool TakePending() { return FPending.exchange(false, std::memory_order_acq_rel); }
  void MarkPending();
  // Its own processing does not mark it again; the device decides whether it settled.
  void SetInProcessing(bool AValue) { FInProcessing.store(AValue, std::memory_order_release); }
  // A command still to take effect: the write value is not the value yet.
  bool Unsettled();

 protected:
  void Touched() override;

 private:
  std::atomic<bool> FPending{true};
  std::atomic<bool> FInProcessing{false};
};

// A tag that serves OPC HDA history only; it has no live value.
class THistoryTag : public TSimpleTag {
 public:
  THistoryTag();
  std::unique_ptr<TTag> CloneSelf() const override;
  void Start(ITagOwner* AOwner, bool AManual) override;
  int64_t AdwiseTime() const { return FAdwiseTime.load(std::memory_order_acquire); }
  void SetAdwiseTime(int64_t AUnixMs) { FAdwiseTime.store(AUnixMs, std::memory_order_release); }

 private:
  std::atomic<int64_t> FAdwiseTime{0};
};

}  // namespace zorvu
