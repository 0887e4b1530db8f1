#pragma once
// The CE303 catalogue as data: the rows of the information, date and time and network
// groups, and the energy groups and kinds whose 168 rows the device makes by rule
// (seven groups, four commands each, the total and five tariffs per command).
#include <cstdint>

namespace zorvu {

// The decoder of a row's read block.
enum class TCe303Decoder : uint8_t { SimpleString, Array, Date, Time, TRSUM };
// How an energy group's block asks: now, the previous month, the previous day.
enum class TCe303Period : uint8_t { Current, PrevMonth, PrevDay };

struct TCe303Row {
  const char* Group;
  const char* Name;
  const char* Description;  // empty: the name
  const char* Command;
  uint16_t Type;            // variant type code
  int8_t Index;
  TCe303Decoder Decoder;
};

struct TCe303EnergyGroup {
  const char* Group;
  const char* Prefix;
  TCe303Period Period;
};

struct TCe303EnergyKind {
  const char* Suffix;
  const char* Name;
};

extern const TCe303Row Ce303Rows[];
extern const unsigned Ce303RowCount;
extern const TCe303EnergyGroup Ce303EnergyGroups[7];
extern const TCe303EnergyKind Ce303EnergyKinds[4];
// Rows per energy command: the total and tariffs 1..5.
constexpr unsigned Ce303TariffRows = 6;

}  // namespace zorvu
