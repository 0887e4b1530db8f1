#include "servers/opcua/OpcUaValue.h"

#include <exception>

#include <fmt/format.h>

#include "foundation/CodePages.h"
#include "foundation/SettingsUnit.h"
#include "foundation/TimeUtils.h"
#include "model/Quality.h"
#include "model/TagsUnit.h"

namespace zorvu {

uint32_t OpcUaStatusOf(uint16_t AQuality) {
  if ((AQuality & QualityStatusMask) == QualityStatusMask) return TOpcUaTagValue::StatusGood;
  return (AQuality & QualityUncertain) ? TOpcUaTagValue::StatusUncertain : TOpcUaTagValue::StatusBad;
}

std::optional<TOpcUaTagValue::TData> OpcUaDataOf(const Value& AValue, uint16_t AType, bool AUnixTime) {
  using TData = TOpcUaTagValue::TData;
  auto as = [&](uint16_t ACode) { return VarAsType(AValue, ACode); };
  try {
    switch (AType) {
      case varSmallint: return TData(static_cast<int16_t>(as(varSmallint).AsInteger()));
      case varInteger: return TData(static_cast<int32_t>(as(varInteger).AsInteger()));
      case varSingle: return TData(static_cast<float>(as(varSingle).AsDouble()));
      // The server adds a currency tag as a Double variable.
      case varCurrency:
      case varDouble: return TData(as(varDouble).AsDouble());
      case varBoolean: return TData(as(varBoolean).AsBoolean());
      case varShortInt: return TData(static_cast<int8_t>(as(varShortInt).AsInteger()));
      case varByte: return TData(static_cast<uint8_t>(as(varByte).AsUInt64()));
      case varWord: return TData(static_cast<uint16_t>(as(varWord).AsUInt64()));
      case varLongWord: return TData(static_cast<uint32_t>(as(varLongWord).AsUInt64()));
      case varInt64: return TData(static_cast<int64_t>(as(varInt64).AsInt64()));
      case varUInt64: return TData(static_cast<uint64_t>(as(varUInt64).AsUInt64()));
      case varDate:
      case varUnixTime: {
        // A Unix-time tag holds its date-time without a zone shift (UTC); any other
        // date-time is the plant's local time and is converted with the offset of its date.
        TDateTime dt = as(varDate).AsDateTime();
        if (AType == varDate && !AUnixTime) dt = LocalToUtc(dt);
        return TData(static_cast<int64_t>(DateTimeToUnix(dt)));
      }
      case varOleStr:
      case varString:
      case varLocalText: return TData(Utf8ToUtf16(VarToStr(AValue)));
      default: return std::nullopt;
    }
  } catch (const std::exception&) {
    return TData();
  }
}

bool MakeOpcUaValue(TTag& ATag, TOpcUaTagValue& ARecord) {
  const uint64_t handle = ATag.OPCUAHandle();
  if (handle == ~0ULL) return false;
  ARecord = TOpcUaTagValue();
  ARecord.Handle = handle;
  ARecord.Status = OpcUaStatusOf(ATag.GetQuality());
  if (AppSettings().FailAction.load() == 2 && ARecord.Status != TOpcUaTagValue::StatusGood) return true;
  Value value;
  try {
    value = ATag.GetValue();
  } catch (const std::exception&) {
    return true;
  }
  if (value.IsNull()) return true;
  const uint16_t type = ATag.OPCType();
  if (auto data = OpcUaDataOf(value, type, ATag.UnixTime()))
    ARecord.Data = std::move(*data);
  else
    ATag.SetLogString(fmt::format("Unsipported data type: {} for tag \"{}\"", VarTypeAsTextEx(type), ATag.FullName()));
  return true;
}

}  // namespace zorvu
