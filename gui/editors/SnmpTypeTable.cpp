/*
 * Answers the SNMP tag editor's type questions: the list item of an ASN.1 code, the decode choices
 * a code offers, and the value type a code and decode index select from VALUE_TYPES.
 */
#include "gui/editors/SnmpTypeTable.h"

namespace zorvu::gui {

namespace {

constexpr const char* OCTET_STRING_DECODES[] = {"Строка", "MAC адрес", "Дата и время"};
constexpr const char* TIMETICKS_DECODES[] = {"Счетчик", "Строка"};

// ADecode -1: any decode index.
struct TValueTypeRow {
  uint8_t ASNType;
  int Decode;
  uint16_t vType;
};
// Rows are searched in order and the first match wins. For example, (67, 1) stops at {67, 1,
// varOleStr}, while (67, 5) matches no row and gives nullopt.
constexpr TValueTypeRow VALUE_TYPES[] = {
    {2, -1, varInteger},  {66, -1, varLongWord}, {65, -1, varLongWord},         {70, -1, varUInt64},
    {4, 0, varOleStr},    {4, 1, varOleStr},     {4, 2, varDate},               {4, 3, SNMP_BYTE_ARRAY_TYPE},
    {67, 0, varUInt64},   {67, 1, varOleStr},    {64, -1, varOleStr},           {6, -1, varOleStr},
    {68, -1, SNMP_BYTE_ARRAY_TYPE},
};

}  // namespace

int SnmpTypeItemOf(uint8_t AASNType) {
  for (int i = 0; i < static_cast<int>(std::size(SNMP_TYPE_ITEMS)); ++i)
    if (SNMP_TYPE_ITEMS[i].ASNType == AASNType) return i;
  return -1;
}

// Only codes 4 and 67 have decode lists; every other code gets an empty span.
std::span<const char* const> SnmpDecodeItems(uint8_t AASNType) {
  if (AASNType == 4) return OCTET_STRING_DECODES;
  if (AASNType == 67) return TIMETICKS_DECODES;
  return {};
}

std::optional<uint16_t> SnmpValueType(uint8_t AASNType, uint8_t ADecodeIndex) {
  for (const TValueTypeRow& row : VALUE_TYPES)
    if (row.ASNType == AASNType && (row.Decode < 0 || row.Decode == ADecodeIndex)) return row.vType;
  return std::nullopt;
}

}  // namespace zorvu::gui
