/*
 * Implements TTag: a value, quality and time, converted to the tag's type, with inversion,
 * scaling, limits, change detection and notification, plus its subclasses. FValue holds the raw
 * value. PresentLocked derives the presented value under the field lock. ChangeTest and
 * UpdateEventProc compare that value with FOldValue to decide whether CallUpdateEvents tells the
 * registered subscribers. The scale, MQTT and events parts are allocated only when first needed;
 * until then readers see static defaults. Logging, clock reads and events run outside the field
 * lock.
 */
#include "model/TagsUnit.h"

#include <cmath>

#include <fmt/format.h>

#include "foundation/Clock.h"
#include "foundation/FormatSettings.h"
#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "foundation/SettingsUnit.h"
#include "model/GroupUnit.h"
#include "model/TagSubscribers.h"

namespace zorvu {

namespace {

const char* const DefaultTagName = "Тег";

// Good needs every bit of QualityStatusMask set and Bad needs none of them. Uncertain is neither.
bool IsGood(uint16_t AQuality) { return (AQuality & QualityStatusMask) == QualityStatusMask; }
bool IsBad(uint16_t AQuality) { return (AQuality & QualityStatusMask) == 0; }

struct TTypeInfo {
  uint16_t Code;
  const char* Name;
};
// Codes not listed here fall back to VarTypeAsTextEx in TypeName.
const TTypeInfo TypeNames[] = {
    {2, "Int16"},   {3, "Int32"},   {4, "Float"},   {5, "Double"},  {6, "Currency"}, {7, "DateTime"},
    {8, "String"},  {11, "Bool"},   {16, "Int8"},   {17, "UInt8"},  {18, "UInt16"},  {19, "UInt32"},
    {20, "Int64"},  {21, "UInt64"}, {272, "UnixTime"}, {273, "LocalText"},
};

// Types 0 and 1 mean "no type yet": a value is then kept in the type it comes with.
bool HasNoType(uint16_t ACode) { return ACode == varEmpty || ACode == varNull; }

}  // namespace

TTagEnvironment& TagEnvironment() { return Runtime().Service<TTagEnvironment>(); }

void TTagEnvironment::SetQualityText(std::function<std::string(uint16_t)> AText) {
  std::lock_guard<std::mutex> lock(FLock);
  FQualityText = std::move(AText);
}

// A registered text function wins and is called with FLock held, so it must not call
// SetQualityText. Without one, the status bits choose the text.
std::string TTagEnvironment::QualityText(uint16_t AQuality) const {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FQualityText) return FQualityText(AQuality);
  }
  switch (AQuality & QualityStatusMask) {
    case QualityStatusMask: return "Good ";
    case QualityUncertain: return "Uncertain ";
    case 0x00: return "Bad ";
    default: return "";
  }
}

// ---------------------------------------------------------------- data types

bool TTag::IsSupportedType(uint16_t ACode) {
  // Codes 0 and 1 (no type yet) are not supported types.
  return (ACode >= 2 && ACode <= 8) || ACode == 11 || (ACode >= 16 && ACode <= 21) || ACode == varUnixTime ||
         ACode == varLocalText;
}

std::string TTag::TypeName(uint16_t ACode, bool AUnixTime) {
  // A date shown as Unix time gets that name instead of the table's name for varDate.
  if (ACode == varDate && AUnixTime) return "UnixTime";
  for (const auto& info : TypeNames)
    if (info.Code == ACode) return info.Name;
  return VarTypeAsTextEx(ACode);
}

// ---------------------------------------------------------------- construction

TTag::TTag()
    : FUpdateTime(UnixTimeMsNow()),
      FName(DefaultTagName),
      FOldValue(Value::Null()),
      FWriteValue(Value::Null()),
      FOPCUAIdentifier(TagEnvironment().KeepOpcUaIdents.load() ? 0xFFFFFFFFu : 0u) {
  // SetvType also resets FValue and FOldValue to the type's empty value. No events part exists
  // yet, so no type-change event fires.
  SetvType(varWord);
}

// Frees the events part that EventsPart may have created.
TTag::~TTag() { delete FEvents.load(std::memory_order_acquire); }

TTag::TEventsPart& TTag::EventsPart() {
  TEventsPart* part = FEvents.load(std::memory_order_acquire);
  if (part) return *part;
  auto made = std::make_unique<TEventsPart>();
  // If another thread wins the exchange, made is freed and part already holds the winner. Every
  // caller therefore shares one part.
  if (FEvents.compare_exchange_strong(part, made.get(), std::memory_order_acq_rel)) return *made.release();
  return *part;  // another thread made it first
}

void TTag::SetOnDataTypeChange(TTagTypeChangeEvent AEvent) { EventsPart().OnDataTypeChange = std::move(AEvent); }

// ---------------------------------------------------------------- parts made on first use

const TTag::TMqttPart& TTag::NoMqtt() {
  // A tag without a part reads these shared defaults, so getters never allocate.
  static const TMqttPart none;
  return none;
}

const TTag::TScalePart& TTag::NoScale() {
  static const TScalePart none;
  return none;
}

// The caller must hold the field lock.
TTag::TScalePart& TTag::ScalePartLocked() {
  if (!FScale) FScale = std::make_unique<TScalePart>();
  return *FScale;
}

TTag::TMqttPart& TTag::MqttPartLocked() {
  if (!FMqtt) FMqtt = std::make_unique<TMqttPart>();
  return *FMqtt;
}

TTag::TMqttPart& TTag::MqttPart() {
  auto lock = LockFields();
  return MqttPartLocked();
}

void TTag::SetMqttText(std::string TMqttPart::*AField, const std::string& AText) {
  // Setting empty text on a tag that has no MQTT part allocates nothing.
  if (!FMqtt && AText.empty()) return;  // the default: no part needed
  MqttPart().*AField = AText;
}

void TTag::SetMQTTBrokerGuid(const TGUID& AGuid) {
  if (!FMqtt && AGuid.IsEmpty()) return;
  MqttPart().BrokerGuid = AGuid;
}

void TTag::AssignParts(const TTag& ASource) {
  // Caller holds both field locks. Settings are copied; the value state (last valid value,
  // last MQTT value) and the topics made at start stay the tag's own. A part the source
  // lacks is reset to defaults, not freed: references into it stay valid.
  if (ASource.FScale || FScale) {
    const TScalePart& from = ASource.FScale ? *ASource.FScale : NoScale();
    TScalePart& to = ScalePartLocked();
    to.MinRaw = from.MinRaw;
    to.MaxRaw = from.MaxRaw;
    to.MinEu = from.MinEu;
    to.MaxEu = from.MaxEu;
    to.ResultMin = from.ResultMin;
    to.ResultMax = from.ResultMax;
  }
  if (ASource.FMqtt || FMqtt) {
    const TMqttPart& from = ASource.FMqtt ? *ASource.FMqtt : NoMqtt();
    TMqttPart& to = MqttPartLocked();
    to.BrokerGuid = from.BrokerGuid;
    to.Broker = from.Broker;
    to.Topic = from.Topic;
    to.Json = from.Json;
    to.PublishSuffix = from.PublishSuffix;
    to.SubscribeSuffix = from.SubscribeSuffix;
  }
}

// String codes give an empty string, Boolean gives false, and every other code gives integer 0;
// SetvType then casts that to the code.
Value TTag::EmptyValueOf(uint16_t ACode) const {
  if (ACode == varOleStr || ACode == varString || ACode == varLocalText) return Value(std::string());
  if (ACode == varBoolean) return Value(false);
  return Value(0);
}

// Shared by every Start. THistoryTag's Start does only this.
void TTag::StartCommon(ITagOwner* AOwner) {
  FOwner = AOwner;
  SetPollFlag(false);
  SetOPCUAHandle(~0ULL);
}

void TTag::Start(ITagOwner* AOwner, bool AManual) {
  StartCommon(AOwner);
  // Quality Uncertain against an old quality of 0 means the first ChangeTest after Start always
  // reports a change.
  SetQuality(QualityUncertain);
  {
    auto lock = LockFields();
    FOldQuality = 0;
  }
  SetInitialValue();
  {
    auto lock = LockFields();
    try {
      // PresentLocked can throw on conversion; the old value then becomes Null.
      FOldValue = PresentLocked();
    } catch (const std::exception&) {
      FOldValue = Value::Null();
    }
    FWriteValue = Value::Null();
    if (FScale) FScale->LastValidValue = Value::Null();
    FLastValidTime = GetTickCountMs();
  }
  FReferences.store(AManual ? 0x40000000 : 0, std::memory_order_release);
}

void TTag::ReleaseReference() {
  int32_t current = FReferences.load(std::memory_order_acquire);
  // Decrements only while the count is positive, so it never goes below zero. A failed
  // compare_exchange_weak reloads current and retries.
  while (current > 0 && !FReferences.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel)) {
  }
}

// ---------------------------------------------------------------- value, quality, time

Value TTag::PresentLocked() {
  // Null passes every step unchanged, so scaling and limits never see it.
  if (FValue.IsNull()) return Value::Null();
  const uint16_t type = GetvType();
  Value result = HasNoType(type) ? FValue : VarAsTypeEx(FValue, type);
  // Inversion returns before scaling and limits, so an inverted Boolean is never scaled or
  // limited.
  if (type == varBoolean && FEnableInverse) return Value(!result.AsBoolean());
  if (FEnableScale) {
    const TScalePart& scale = FScale ? *FScale : NoScale();
    result = VarAsType(InterpolateLinear(result, scale.MinRaw, scale.MaxRaw, scale.MinEu, scale.MaxEu), varDouble);
  }
  return ApplyLimitsLocked(result);
}

// Limits apply only when enabled, with Good quality and a non-null value. Example: ResultMin 0,
// ResultMax 100, FBoundsTime 5000, last valid value 2 s ago; a value of 120 gives 100, or the last
// valid value under ltLastValue. At 6 s out of range, 120 passes through. With FBoundsTime 0 the
// value is always substituted.
Value TTag::ApplyLimitsLocked(const Value& AValue) {
  if (!FEnableBounds || !IsGood(GetQuality()) || AValue.IsNull()) return AValue;
  const uint64_t now = GetTickCountMs();
  TScalePart& scale = ScalePartLocked();
  const bool below = AValue < scale.ResultMin;
  // Above is tested only when not below, so with ResultMin greater than ResultMax a low value
  // still gives ResultMin.
  const bool above = !below && AValue > scale.ResultMax;
  if (below || above) {
    if (FBoundsTime != 0 && now - FLastValidTime > FBoundsTime) return AValue;
    if (FLimitType == ltLastValue && !scale.LastValidValue.IsNull()) return scale.LastValidValue;
    return below ? scale.ResultMin : scale.ResultMax;
  }
  // An in-range value becomes the last valid one and restarts the out-of-range timer.
  scale.LastValidValue = AValue;
  FLastValidTime = now;
  return AValue;
}

Value TTag::GetValue() {
  auto lock = LockFields();
  return PresentLocked();
}

Value TTag::GetRawValue() const {
  auto lock = LockFields();
  return FValue;
}

void TTag::SetValue(const Value& AValue) {
  const uint16_t type = GetvType();
  // Converted before the lock, so a failed conversion throws before anything is stored.
  Value stored = AValue.IsNull() || HasNoType(type) ? AValue : VarAsTypeEx(AValue, type);
  // The clock is a runtime service: asked for outside the field lock, which clients hold
  // while they take other locks.
  const int64_t now = UnixTimeMsNow();
  {
    auto lock = LockFields();
    FValue = std::move(stored);
    FUpdateTime = now;
  }
  Touched();
}

void TTag::SetVQT(const Value& AValue, uint16_t AQuality, int64_t ATimeUnixMs) {
  // A time of 0 means now. An untyped tag takes its type from the first non-null value given here.
  const int64_t time = ATimeUnixMs == 0 ? UnixTimeMsNow() : ATimeUnixMs;
  auto lock = LockFields();
  const uint16_t type = GetvType();
  if (AValue.IsNull()) {
    FValue = Value::Null();
  } else if (HasNoType(type)) {
    FValue = AValue;
    FType.store(AValue.VarType(), std::memory_order_release);
  } else {
    FValue = VarAsTypeEx(AValue, type);
  }
  SetQuality(AQuality);
  FUpdateTime = time;
  // Touched runs here with the field lock held, unlike in SetValue.
  Touched();
}

int64_t TTag::GetUpdateTime() const {
  auto lock = LockFields();
  return FUpdateTime;
}

void TTag::SetUpdateTime(int64_t AUnixMs) {
  auto lock = LockFields();
  FUpdateTime = AUnixMs;
}

std::string TTag::QualityAsString() const { return TagEnvironment().QualityText(GetQuality()); }

std::string TTag::UpdateTimeAsString() const {
  return DateTimeToStr(UtcToLocal(UnixMsToDateTime(GetUpdateTime())));
}

std::string TTag::ValueAsString() {
  Value value = GetValue();
  if (value.IsNull()) return "(Null)";
  // Scaled values show 15 significant digits, single 8 and double 15.
  if (FEnableScale) return FloatToStrF(value.AsDouble(), TFloatFormat::ffGeneral, 15, 0);
  switch (GetvType()) {
    case varSingle: return FloatToStrF(value.AsDouble(), TFloatFormat::ffGeneral, 8, 0);
    case varDouble: return FloatToStrF(value.AsDouble(), TFloatFormat::ffGeneral, 15, 0);
    default: return VarToStr(value);
  }
}

Value TTag::GetWriteValue() const {
  auto lock = LockFields();
  return FWriteValue;
}

// Turns an engineering value into the raw value to write. Inversion flips a Boolean; scaling maps
// the EU range back to the raw range, clamps it when bounds are on, then casts. Example: raw range
// 0..4095 and a computed raw of -3 give 0 before the cast. Any conversion failure stores the value
// as given.
void TTag::SetWriteValue(const Value& AValue) {
  auto lock = LockFields();
  const uint16_t type = GetvType();
  Value result;
  try {
    if (type == varBoolean && FEnableInverse) {
      result = Value(!VarAsType(AValue, varBoolean).AsBoolean());
    } else if (FEnableScale) {
      const TScalePart& scale = FScale ? *FScale : NoScale();
      Value raw = InterpolateLinear(AValue, scale.MinEu, scale.MaxEu, scale.MinRaw, scale.MaxRaw);
      // Clamp before the cast, so a value below a range of unsigned raw counts still
      // gives the range's end rather than a failed conversion.
      if (FEnableBounds && !raw.IsNull()) {
        if (raw < scale.MinRaw)
          raw = scale.MinRaw;
        else if (raw > scale.MaxRaw)
          raw = scale.MaxRaw;
      }
      result = HasNoType(type) || raw.IsNull() ? raw : VarAsTypeEx(raw, type);
    } else {
      result = AValue;
    }
  } catch (const std::exception&) {
    result = AValue;
  }
  FWriteValue = std::move(result);
  Touched();
}

void TTag::ClearWriteValue() {
  auto lock = LockFields();
  FWriteValue = Value::Null();
  Touched();
}

// A type change drops the current and old values for the type's empty value. OnDataTypeChange
// fires after the lock is released.
void TTag::SetvType(uint16_t ACode) {
  {
    auto lock = LockFields();
    FType.store(ACode, std::memory_order_release);
    Value empty = EmptyValueOf(ACode);
    if (!HasNoType(ACode)) {
      try {
        empty = VarAsTypeEx(empty, ACode);
      } catch (const std::exception&) {
        // a code the value type does not know keeps the plain empty value
      }
    }
    FValue = empty;
    FOldValue = empty;
  }
  if (TEventsPart* events = FEvents.load(std::memory_order_acquire); events && events->OnDataTypeChange)
    events->OnDataTypeChange(*this);
}

void TTag::InitValues(const Value& AValue) {
  SetValue(AValue);
  {
    auto lock = LockFields();
    // The old value is AValue as given, not converted or presented.
    FOldValue = AValue;
  }
  SetWriteValue(AValue);
}

void TTag::SetZeroValue() { SetValue(EmptyValueOf(GetvType())); }

void TTag::SetInitialValue() {
  // Tags start at their type's empty value when ZeroValues is set or they are write-only; all
  // others start Null.
  if (AppSettings().ZeroValues.load() || FAccessType == atWrite)
    SetZeroValue();
  else
    SetValue(Value::Null());
}

void TTag::SetFailValue() {
  // Acts only on Bad quality. FailAction 1 zeroes every tag; 2 zeroes write-only tags and sets the
  // others to Null; any other setting leaves the value.
  if (!IsBad(GetQuality())) return;
  switch (AppSettings().FailAction.load()) {
    case 1:
      SetZeroValue();
      break;
    case 2:
      if (FAccessType == atWrite)
        SetZeroValue();
      else
        SetValue(Value::Null());
      break;
    default:
      break;
  }
}

Value TTag::GetOldValue() const {
  auto lock = LockFields();
  return FOldValue;
}

void TTag::SetOldValue(const Value& AValue) {
  auto lock = LockFields();
  FOldValue = AValue;
}

uint16_t TTag::GetOldQuality() const {
  auto lock = LockFields();
  return FOldQuality;
}

Value TTag::GetLastValidValue() const {
  auto lock = LockFields();
  return FScale ? FScale->LastValidValue : Value::Null();
}

uint64_t TTag::GetLastValidTime() const {
  auto lock = LockFields();
  return FLastValidTime;
}

Value TTag::GetMQTTValue() const {
  auto lock = LockFields();
  return FMqtt ? FMqtt->LastValue : Value::Null();
}

void TTag::SetMQTTValue(const Value& AValue) {
  auto lock = LockFields();
  // Storing Null on a tag without an MQTT part allocates nothing.
  if (!FMqtt && AValue.IsNull()) return;
  MqttPartLocked().LastValue = AValue;
}

void TTag::SetScale(const Value& AMinRaw, const Value& AMaxRaw, const Value& AMinEu, const Value& AMaxEu) {
  auto lock = LockFields();
  // The part is allocated even when scaling is off.
  TScalePart& scale = ScalePartLocked();
  scale.MinRaw = AMinRaw;
  scale.MaxRaw = AMaxRaw;
  scale.MinEu = AMinEu;
  scale.MaxEu = AMaxEu;
}

void TTag::SetBounds(const Value& AResultMin, const Value& AResultMax) {
  auto lock = LockFields();
  TScalePart& scale = ScalePartLocked();
  scale.ResultMin = AResultMin;
  scale.ResultMax = AResultMax;
}

Value TTag::MinRaw() const {
  auto lock = LockFields();
  return (FScale ? *FScale : NoScale()).MinRaw;
}

Value TTag::MaxRaw() const {
  auto lock = LockFields();
  return (FScale ? *FScale : NoScale()).MaxRaw;
}

Value TTag::MinEu() const {
  auto lock = LockFields();
  return (FScale ? *FScale : NoScale()).MinEu;
}

Value TTag::MaxEu() const {
  auto lock = LockFields();
  return (FScale ? *FScale : NoScale()).MaxEu;
}

Value TTag::ResultMin() const {
  auto lock = LockFields();
  return (FScale ? *FScale : NoScale()).ResultMin;
}

Value TTag::ResultMax() const {
  auto lock = LockFields();
  return (FScale ? *FScale : NoScale()).ResultMax;
}

// ---------------------------------------------------------------- change and events

bool TTag::ValueDiffers(const Value& ANew, const Value& AOld) const {
  const uint16_t type = GetvType();
  // For floats, two NaNs are equal and so are any two infinities: +inf against -inf reports no
  // change. A non-finite value against a finite one is a change.
  if ((type == varSingle || type == varDouble) && !ANew.IsNull() && !AOld.IsNull()) {
    const double a = ANew.AsDouble();
    const double b = AOld.AsDouble();
    if ((std::isnan(a) && std::isnan(b)) || (std::isinf(a) && std::isinf(b))) return false;
    if (!std::isfinite(a) || !std::isfinite(b)) return true;
  }
  return ANew != AOld;
}

// A change is a differing presented value, a set poll flag or a quality change. Only with AKeep
// does a change become the new baseline. On an exception the value is nulled and quality set
// Uncertain, and only the first failure in a row counts as a change.
bool TTag::ChangeTest(bool AKeep) {
  bool changed = false;
  std::string error;
  {
    auto lock = LockFields();
    try {
      Value presented = PresentLocked();
      changed = ValueDiffers(presented, FOldValue) || PollFlag() || GetQuality() != FOldQuality;
      FExceptionChange = false;
      if (changed && AKeep) {
        FOldValue = std::move(presented);
        FOldQuality = GetQuality();
      }
    } catch (const std::exception& e) {
      FValue = Value::Null();
      SetQuality(QualityUncertain);
      error = e.what();
      changed = !FExceptionChange;
      FExceptionChange = true;
      if (changed && AKeep) {
        FOldValue = Value::Null();
        FOldQuality = GetQuality();
      }
    }
  }
  // The poll flag is cleared whether or not anything changed.
  SetPollFlag(false);
  // logged outside the field lock: the log takes locks of its own
  if (!error.empty())
    SetLogString(fmt::format("Ошибка при проверке на изменение значения тега \"{}\": {}", FullName(), error));
  return changed;
}

// Tests without moving the baseline.
bool TTag::ValueChanged() { return ChangeTest(false); }

void TTag::UpdateOnChange() {
  if (ChangeTest(true)) CallUpdateEvents();
}

// Here quality is ignored: only the presented value or the poll flag counts. On a change, the
// write value, baseline and update time are refreshed before the subscribers are told.
void TTag::UpdateEventProc(const Value& AWriteValue) {
  bool changed = PollFlag();
  if (!changed) {
    auto lock = LockFields();
    try {
      changed = ValueDiffers(PresentLocked(), FOldValue);
      FExceptionChange = false;
    } catch (const std::exception&) {
      changed = !FExceptionChange;
      FExceptionChange = true;
    }
  }
  SetPollFlag(false);
  if (!changed) return;
  SetWriteValue(AWriteValue);
  const int64_t now = UnixTimeMsNow();
  {
    auto lock = LockFields();
    try {
      FOldValue = PresentLocked();
    } catch (const std::exception&) {
      FOldValue = Value::Null();
    }
    FUpdateTime = now;
  }
  CallUpdateEvents();
}

void TTag::SetUpdateEvent(TSubscriptionEvent AEvent) {
  TEventsPart& events = EventsPart();
  std::lock_guard<std::recursive_mutex> lock(events.UpdateEventSection);
  events.UpdateEvent = std::move(AEvent);
}

void TTag::CallUpdateEvents() {
  // Runs on the caller's thread without the field lock, over the list current at this moment.
  for (const auto& subscriber : TagChangeSubscribers().Current()) subscriber->TagChanged(*this);
}

void TTag::CallUpdateEvent() {
  TEventsPart* events = FEvents.load(std::memory_order_acquire);
  if (!events) return;
  std::lock_guard<std::recursive_mutex> eventsLock(events->UpdateEventSection);
  if (!events->UpdateEvent) return;
  try {
    Value value;
    uint16_t quality;
    int64_t time;
    {
      auto lock = LockFields();
      value = PresentLocked();
      quality = GetQuality();
      time = FUpdateTime;
    }
    // The time converts to 100 ns ticks from the FILETIME epoch. Unix time 0 gives
    // FileTimeUnixEpochMs * 10000.
    events->UpdateEvent(value, quality, UInt64ToFileTime(static_cast<uint64_t>((time + FileTimeUnixEpochMs) * 10000)));
  } catch (const std::exception&) {
    SetLogString("Сбой в процедуре OnDataChange - " + FullName());
  }
}

void TTag::PublishChangeToMQTT() {
  // Only a tag that publishes compares its value with the one last published.
  if (!IsMQTTPublishActive()) return;
  bool force = true;
  try {
    Value value = GetValue();
    // Forced when the presented value differs from the last published one, or when reading it
    // throws.
    force = value != GetMQTTValue();
  } catch (const std::exception&) {
    force = true;
  }
  try {
    PublishToMQTT(force);
  } catch (const std::exception& e) {
    SetLogString(e.what());
  }
}

// Only Good values are published. A non-forced call waits out the broker's period; no period or 0
// skips it, and the first publish (last 0) always goes. Example: period 1000, last at tick 5000,
// now 5600 gives a skip; at 6000 it goes.
void TTag::PublishToMQTT(bool AForce) {
  if (!IsMQTTPublishActive() || !IsGood(GetQuality())) return;
  auto mqtt = TagMqttBrokers();
  const int64_t last = FMQTTLastPublishTime.load(std::memory_order_acquire);
  if (!AForce && last != 0) {
    auto period = mqtt->GetPublishPeriod(FMQTTBrokerIndex);
    if (!period || *period == 0) return;
    if (static_cast<int64_t>(GetTickCountMs()) - last < static_cast<int64_t>(*period)) return;
  }
  // Marked before the call: the broker takes received messages on its own thread, and the
  // echo of this publication may be there before the call returns.
  const bool wasPublished = FMQTTPublished.exchange(true, std::memory_order_acq_rel);
  FMQTTLastPublishTime.store(static_cast<int64_t>(GetTickCountMs()), std::memory_order_release);
  if (!mqtt->Publish(FMQTTBrokerIndex, *this)) {
    // On failure the time and flag are restored, so the next call behaves as if nothing was tried.
    FMQTTLastPublishTime.store(last, std::memory_order_release);
    FMQTTPublished.store(wasPublished, std::memory_order_release);
    return;
  }
  Value current;
  try {
    current = GetValue();
  } catch (const std::exception&) {
    current = Value::Null();
  }
  auto lock = LockFields();
  // The value presented after the publish becomes the last published value.
  MqttPartLocked().LastValue = std::move(current);
}

void TTag::SetLogString(const std::string& AText) {
  {
    TEventsPart& events = EventsPart();
    auto lock = LockFields();
    // Text equal to the last message is dropped, so a repeating error is logged once.
    if (AText == events.OldException) return;
    events.OldException = AText;
  }
  AddLog(AText);
}

// ---------------------------------------------------------------- access and presentation

std::string TTag::GetvTypeString() const { return TypeName(GetvType(), FUnixTime); }

std::string TTag::AccessTypeString() const {
  switch (FAccessType) {
    case atRead: return "Чтение";
    case atWrite: return "Запись";
    default: return "Чтение/Запись";
  }
}

std::string TTag::OwnerFullPath() const { return FGroup ? FGroup->FullName() : std::string(); }

std::string TTag::FullPath() const {
  std::string group = OwnerFullPath();
  // Example: owner "Dev1" and group "G.A" give "Dev1.G.A"; with no group the path is just "Dev1".
  if (FOwner && FOwner->IsDevice()) {
    // A tag outside any group sits right under its device.
    return group.empty() ? FOwner->GetOwnerFullName() : FOwner->GetOwnerFullName() + "." + group;
  }
  return group;
}

bool TTag::EnableExport() const { return FGroup && FGroup->Visible(); }

std::string TTag::FullName() const {
  auto lock = LockFields();
  return FItemName;
}

void TTag::SetFullName(const std::string& AName) {
  auto lock = LockFields();
  FItemName = AName;
}

std::string TTag::GetPropertyText(const std::string& AName) {
  if (AName == "Name") return FName;
  if (AName == "Description") return FDescription;
  if (AName == "vTypeString") return GetvTypeString();
  if (AName == "FullName") return FullName();
  if (AName == "AccessTypeString") return AccessTypeString();
  if (AName == "MainPeriodString") return MainPeriodString();
  if (AName == "ResPeriodString") return ResPeriodString();
  if (AName == "MQTTBroker") return MQTTBroker();
  if (AName == "MQTTTopic") return MQTTTopic();
  if (AName == "MQTTSubTopic") return MQTTSubTopic();
  if (AName == "MQTTPubTopic") return MQTTPubTopic();
  if (AName == "ValueAsString" || AName == "QualityAsString" || AName == "UpdateTimeAsString") {
    // Value, quality and time of one moment: read under the tag's lock.
    auto lock = LockFields();
    if (AName == "QualityAsString") return QualityAsString();
    if (AName == "UpdateTimeAsString") return UpdateTimeAsString();
    try {
      return ValueAsString();
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  if (AName == "PollOnce") return FPollOnce ? "True" : "False";
  // Unknown names give an empty string.
  return std::string();
}

// ---------------------------------------------------------------- subclasses

std::unique_ptr<TTag> TSimpleTag::CloneSelf() const {
  auto tag = std::make_unique<TSimpleTag>();
  tag->Assign(*this);
  return tag;
}

TDefaultValueTag::TDefaultValueTag(const Value& ADefaultValue, bool AEnableDefault)
    : FDefaultValue(ADefaultValue), FEnableDefault(AEnableDefault) {}

std::unique_ptr<TTag> TDefaultValueTag::CloneSelf() const {
  auto tag = std::make_unique<TDefaultValueTag>();
  tag->Assign(*this);
  return tag;
}

Value TDefaultValueTag::DefaultValue() const {
  auto lock = LockFields();
  return FDefaultValue;
}

void TDefaultValueTag::SetDefaultValue(const Value& AValue) {
  auto lock = LockFields();
  FDefaultValue = AValue;
}

void TDefaultValueTag::SetInitialValue() {
  Value def = DefaultValue();
  // An enabled, non-null default is cast to the tag's type and stored with Good quality. This
  // bypasses SetValue, so Touched is not called and the update time is unchanged.
  if (FEnableDefault && !def.IsNull()) {
    const uint16_t type = GetvType();
    try {
      Value value = HasNoType(type) ? def : VarAsTypeEx(def, type);
      auto lock = LockFields();
      FValue = std::move(value);
      SetQuality(QualityGood);
      return;
    } catch (const std::exception& e) {
      // A default that does not fit the type must not stop the device from starting.
      SetLogString(fmt::format("Тег \"{}\": {}", FullName(), e.what()));
    }
  }
  // Reached when there is no default or its conversion failed.
  TTag::SetInitialValue();
}

std::unique_ptr<TTag> TSystemTag::CloneSelf() const {
  auto tag = std::make_unique<TSystemTag>();
  tag->Assign(*this);
  return tag;
}

void TSystemTag::Start(ITagOwner* AOwner, bool AManual) {
  // Unlike TTag::Start, this sets no Uncertain quality and does not reset references. Value, old
  // value and write value all come from DefaultValue, and the tag is marked pending.
  StartCommon(AOwner);
  SetInitialValue();
  InitValues(DefaultValue());
  MarkPending();
}

void TSystemTag::MarkPending() {
  FPending.store(true, std::memory_order_release);
  if (ITagOwner* owner = Owner()) owner->SystemTagTouched();
}

void TSystemTag::Touched() {
  // Changes made while FInProcessing is set do not mark the tag, so the owner's own processing
  // does not re-trigger it.
  if (!FInProcessing.load(std::memory_order_acquire)) MarkPending();
}

// Unsettled while the poll flag is set, or while a written value cast to the tag's type differs
// from the presented one. An empty or Null write, or a failed conversion, counts as settled.
bool TSystemTag::Unsettled() {
  if (PollFlag()) return true;
  const Value written = GetWriteValue();
  if (written.IsEmpty() || written.IsNull()) return false;
  try {
    const uint16_t type = GetvType();
    return ValueDiffers(GetValue(), HasNoType(type) ? written : VarAsTypeEx(written, type));
  } catch (const std::exception&) {
    return false;
  }
}

THistoryTag::THistoryTag() { SetHistory(true); }

std::unique_ptr<TTag> THistoryTag::CloneSelf() const {
  auto tag = std::make_unique<THistoryTag>();
  tag->Assign(*this);
  return tag;
}

// Value, quality and references are left as they were.
void THistoryTag::Start(ITagOwner* AOwner, bool AManual) { StartCommon(AOwner); }

}  // namespace zorvu
