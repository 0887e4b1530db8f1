#pragma once
// The SuperFlo-21B catalogue: the system-time group, then the groups declared once per
// measuring run ("<group> 1" .. "<group> 4"): flow, run properties, gas properties, orifice
// and the five archives. Each row names the block kind that reads or writes it and the
// index that selects its value; negative indexes are the archives' command and date tags.
#include <cstddef>
#include <cstdint>

#include "model/ParamCatalogue.h"

namespace zorvu {

enum TSuperFloBlockKind : uint8_t {
  sfSystemTime,
  sfFlow,
  sfRunProps,
  sfGas,
  sfOrifice,
  sfMinuteArchive,
  sfHourArchive,
  sfDayArchive,
  sfGasArchive,
  sfEventsArchive,
};

struct TSuperFloParamRow {
  const char* Group;  // the base name; a group of a run gets " <run>" appended
  const char* Name;
  uint16_t Type;      // variant type code
  int8_t Index;
  bool ReadOnly;
  bool PollOnce;
  TSuperFloBlockKind Block;
  const char* Description;
};

// Archive tag indexes.
enum TSuperFloArchiveIndex : int8_t {
  aiCommand = -1,
  aiYear = -2,
  aiMonth = -3,
  aiDay = -4,
  aiHour = -5,
  aiMinute = -6,
  aiSecond = -7,
  aiStatus = -8,
  aiDate = 2,
};

// Whether the rows of that block kind are declared per run.
constexpr bool SuperFloPerRun(TSuperFloBlockKind AKind) { return AKind != sfSystemTime; }

extern const TSuperFloParamRow SuperFloParams[];
extern const size_t SUPERFLO_PARAMS_COUNT;

// The rows as a catalogue (built once); groups are the base names.
const ParamCatalogue<TSuperFloParamRow>& SuperFloCatalogue();

}  // namespace zorvu
