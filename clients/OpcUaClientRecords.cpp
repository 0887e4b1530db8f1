/*
 * Builds node ids, maps OPC UA type codes to tag variant types and back, turns a status into a
 * quality, and converts update values. UA_TYPES serves both the update lookup and the browse
 * lookup through RowOf. Writes search UA_WRITES on their own, so a type can be read under one code
 * and written under another.
 */
#include "clients/OpcUaClientLibrary.h"

#include <cstdlib>
#include <cstring>

#include "foundation/TimeUtils.h"
#include "model/Quality.h"

namespace zorvu {

// Assigning a fresh default TUaNodeId empties both strings and resets the identifier type to
// numeric.
void ClearNodeId(TUaNodeId& ANodeId) { ANodeId = TUaNodeId(); }

void ReleaseNodeId(TUaNodeId& ANodeId) { ClearNodeId(ANodeId); }

TUaNodeId MakeNumericNodeId(uint16_t ANamespace, uint32_t ANumber) {
  TUaNodeId id;
  id.NamespaceIndex = ANamespace;
  id.IdentifierType = UA_NODEID_NUMERIC;
  id.Numeric = ANumber;
  return id;
}

TUaNodeId MakeStringNodeId(uint16_t ANamespace, const std::string& AText) {
  TUaNodeId id;
  id.NamespaceIndex = ANamespace;
  id.IdentifierType = UA_NODEID_STRING;
  id.Str.Data = AText;
  // Length holds the byte count of the UTF-8 text, so "abc" gives 3.
  id.Str.Length = static_cast<int64_t>(AText.size());
  return id;
}

namespace {

// One row per type code: what an update becomes, what a browse item is, which tag types are
// written as it.
struct TUaTypeRow {
  uint32_t Code;
  uint16_t UpdateType;
  uint16_t BrowseType;
};

// Updates and browse differ on three rows. Float updates widen to varDouble while browse keeps
// varSingle, LocalizedText updates become plain varOleStr, and UnixTime updates become varDate.
constexpr TUaTypeRow UA_TYPES[] = {
    {uaBoolean, varBoolean, varBoolean},     {uaSByte, varShortInt, varShortInt},
    {uaByte, varByte, varByte},              {uaInt16, varSmallint, varSmallint},
    {uaUInt16, varWord, varWord},            {uaInt32, varInteger, varInteger},
    {uaUInt32, varLongWord, varLongWord},    {uaInt64, varInt64, varInt64},
    {uaUInt64, varUInt64, varUInt64},        {uaFloat, varDouble, varSingle},
    {uaDouble, varDouble, varDouble},        {uaString, varOleStr, varOleStr},
    {uaDateTime, varDate, varDate},          {uaLocalizedText, varOleStr, varLocalText},
    {uaUnixTime, varDate, varUnixTime},
};

struct TUaWriteRow {
  uint16_t VarType;
  uint32_t Code;
};

// Searched by tag type. Both varOleStr and varLocalText are written as uaString.
constexpr TUaWriteRow UA_WRITES[] = {
    {varBoolean, uaBoolean}, {varShortInt, uaSByte}, {varByte, uaByte},       {varSmallint, uaInt16},
    {varWord, uaUInt16},     {varInteger, uaInt32},  {varLongWord, uaUInt32}, {varInt64, uaInt64},
    {varUInt64, uaUInt64},   {varSingle, uaFloat},   {varDouble, uaDouble},   {varOleStr, uaString},
    {varLocalText, uaString}, {varDate, uaDateTime}, {varUnixTime, uaUnixTime},
};

// The key is signed 64-bit so the browse code fits. A negative or unlisted code matches no row.
const TUaTypeRow* RowOf(int64_t ACode) {
  for (const auto& row : UA_TYPES)
    if (static_cast<int64_t>(row.Code) == ACode) return &row;
  return nullptr;
}

}  // namespace

std::optional<uint16_t> UaUpdateVarType(uint32_t ATypeCode) {
  const TUaTypeRow* row = RowOf(ATypeCode);
  return row ? std::optional<uint16_t>(row->UpdateType) : std::nullopt;
}

std::optional<uint16_t> UaBrowseVarType(int64_t ATypeCode) {
  const TUaTypeRow* row = RowOf(ATypeCode);
  return row ? std::optional<uint16_t>(row->BrowseType) : std::nullopt;
}

std::optional<uint32_t> UaWriteTypeCode(uint16_t AVarType) {
  for (const auto& row : UA_WRITES)
    if (row.VarType == AVarType) return row.Code;
  return std::nullopt;
}

uint16_t UaStatusToQuality(uint32_t AStatus) {
  // Only the top four bits count. 0x40000000 shifts to 4 and gives QualityUncertain, 0x80000000
  // shifts to 8 and gives QualityBad, and any status below 0x10000000 is good.
  switch (AStatus >> 28) {
    case 0: return QualityGood;
    case 4: return QualityUncertain;
    default: return QualityBad;
  }
}

Value UaUpdateValue(const TItemValue& AValue) {
  const std::optional<uint16_t> type = UaUpdateVarType(AValue.DataType);
  // Both checks happen before any conversion. A conversion that throws std::exception also gives
  // Null.
  if (!type || AValue.Value.IsNull()) return Value::Null();
  try {
    return VarAsType(AValue.Value, *type);
  } catch (const std::exception&) {
    return Value::Null();
  }
}

// Pairs with the std::malloc in TOpcUaClientSide::BrowseOPCUAClient that allocates the document
// handed out through AXml.
void FreeBrowseText(char* AXml) { std::free(AXml); }

}  // namespace zorvu
