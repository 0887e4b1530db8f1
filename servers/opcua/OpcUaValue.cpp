/*
 * Converts tags into OPC UA records and values. MakeOpcUaValue fills a TOpcUaTagValue from a tag
 * and keeps its handle, quality and time even when the value is left out. OpcUaScalarOf then
 * narrows a stored Value to the C++ type of a library type code, using the same variant-type
 * mapping as OpcUaTypeCodeOf.
 */
#include "servers/opcua/OpcUaValue.h"

#include <exception>

#include <fmt/format.h>

#include "foundation/SettingsUnit.h"
#include "foundation/TimeUtils.h"
#include "model/Quality.h"
#include "model/TagsUnit.h"

namespace zorvu {

uint32_t OpcUaStatusOf(uint16_t AQuality) {
  // Good needs every status mask bit set; otherwise the uncertain bit decides between Uncertain
  // and Bad.
  if ((AQuality & QualityStatusMask) == QualityStatusMask) return OPCUA_STATUS_GOOD;
  return (AQuality & QualityUncertain) ? OPCUA_STATUS_UNCERTAIN : OPCUA_STATUS_BAD;
}

std::optional<uint32_t> OpcUaTypeCodeOf(uint16_t AVarType) {
  switch (AVarType) {
    case varBoolean: return uaBoolean;
    case varShortInt: return uaSByte;
    case varByte: return uaByte;
    case varSmallint: return uaInt16;
    case varWord: return uaUInt16;
    case varInteger: return uaInt32;
    case varLongWord: return uaUInt32;
    case varInt64: return uaInt64;
    case varUInt64: return uaUInt64;
    case varSingle: return uaFloat;
    case varDouble:
    case varCurrency: return uaDouble;
    case varOleStr:
    case varString: return uaString;
    case varDate: return uaDateTime;
    case varLocalText: return uaLocalizedText;
    case varUnixTime: return uaUnixTime;
    default: return std::nullopt;
  }
}

std::optional<uint32_t> OpcUaTypeCodeOf(const TTag& ATag) { return OpcUaTypeCodeOf(ATag.OPCType()); }

bool MakeOpcUaValue(TTag& ATag, TOpcUaTagValue& ARecord) {
  const uint64_t handle = ATag.OPCUAHandle();
  if (handle == ~0ULL) return false;
  // Reset first, so every early return below leaves Data Null and the record goes out with quality
  // and time but no value.
  ARecord = TOpcUaTagValue();
  ARecord.Handle = handle;
  ARecord.Quality = ATag.GetQuality();
  ARecord.TimeMs = ATag.GetUpdateTime();
  // Status() reads Quality, so this check must come after the assignments above.
  if (AppSettings().FailAction.load() == 2 && ARecord.Status() != OPCUA_STATUS_GOOD) return true;
  Value value;
  try {
    value = ATag.GetValue();
  } catch (const std::exception&) {
    return true;
  }
  if (value.IsNull()) return true;
  const uint16_t type = ATag.OPCType();
  // This is logged through the tag on every call that reaches it.
  if (!OpcUaTypeCodeOf(type)) {
    ATag.SetLogString(fmt::format("Unsipported data type: {} for tag \"{}\"", VarTypeAsTextEx(type), ATag.FullName()));
    return true;
  }
  // Only a plain date tag holds local time, while a Unix-time tag goes unchanged. A failed
  // conversion drops the value.
  if (type == varDate && !ATag.UnixTime()) {
    try {
      value = Value::FromDate(LocalToUtc(VarAsType(value, varDate).AsDateTime()));
    } catch (const std::exception&) {
      return true;
    }
  }
  ARecord.Data = std::move(value);
  return true;
}

TOpcUaScalar OpcUaScalarOf(const Value& AValue, uint32_t ATypeCode) {
  if (AValue.IsNull()) return {};
  // Each numeric case converts through the variant type that OpcUaTypeCodeOf maps to this code,
  // then casts to the exact C++ type.
  auto as = [&](uint16_t AVarType) { return VarAsType(AValue, AVarType); };
  try {
    switch (ATypeCode) {
      case uaBoolean: return as(varBoolean).AsBoolean();
      case uaSByte: return static_cast<int8_t>(as(varShortInt).AsInteger());
      case uaByte: return static_cast<uint8_t>(as(varByte).AsUInt64());
      case uaInt16: return static_cast<int16_t>(as(varSmallint).AsInteger());
      case uaUInt16: return static_cast<uint16_t>(as(varWord).AsUInt64());
      case uaInt32: return static_cast<int32_t>(as(varInteger).AsInteger());
      case uaUInt32: return static_cast<uint32_t>(as(varLongWord).AsUInt64());
      case uaInt64: return static_cast<int64_t>(as(varInt64).AsInt64());
      case uaUInt64: return static_cast<uint64_t>(as(varUInt64).AsUInt64());
      case uaFloat: return static_cast<float>(as(varSingle).AsDouble());
      case uaDouble: return as(varDouble).AsDouble();
      case uaString:
      case uaLocalizedText: return VarToStr(AValue);
      case uaDateTime:
      // Both date codes give Unix seconds as int64_t.
      case uaUnixTime: return static_cast<int64_t>(DateTimeToUnix(as(varDate).AsDateTime()));
      default: return {};
    }
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace zorvu
