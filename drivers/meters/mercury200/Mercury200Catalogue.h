#pragma once
// The Mercury 200, 203 and 206 catalogues: literal rows as constexpr tables, the month
// slices, tariff zones, holidays, maximums and event buffers generated from small tables.
// Each kind's catalogue is built once and shared by every device of the kind; rows name
// their read and write blocks by id, a device keeps only its block states.
#include <cstdint>
#include <string>
#include <vector>

#include "model/ParamCatalogue.h"

namespace zorvu {

enum class TMerc200Kind : uint8_t { M200, M203, M206 };

// Tag access of a row (the tag model's atFull, atRead, atWrite).
enum TMerc200Access : uint8_t { maFull = 0, maRead = 1, maWrite = 2 };

struct TMerc200Param {
  std::string Group;
  std::string Name;
  std::string Description;
  uint8_t ReadCmd = 0;
  uint8_t WriteCmd = 0;
  uint8_t SubCmd = 0;
  uint8_t Index = 0;
  uint8_t BitIndex = 0;
  uint16_t VType = 0;
  TMerc200Access Access = maFull;
  uint16_t ReadBlock = 0;   // block id, 0: none
  uint16_t WriteBlock = 0;  // block id, 0: none
};

// A block of the catalogue: its command and whether it writes. Ids start at 1.
struct TMerc200BlockDef {
  uint8_t Cmd = 0;
  bool Write = false;
};

struct TMerc200Catalogue {
  std::vector<TMerc200Param> Rows;
  std::vector<TMerc200BlockDef> Blocks;  // Blocks[id - 1]
  std::vector<std::string> Groups;       // in the order the builders open them
  ParamCatalogue<TMerc200Param> Index;   // full-name lookups over Rows
};

// The shared catalogue of a kind.
const TMerc200Catalogue& Merc200Catalogue(TMerc200Kind AKind);

// "воскресенье" … "суббота" for 0..6, "праздник" otherwise.
const char* Merc200DayName(int ADay);
// "январь" … "декабрь" for 1..12 ("декабрь" for any other).
const char* Merc200MonthName(int AMonth);

}  // namespace zorvu
