#pragma once
// The Prostar PR6100's parameter catalogue as a compiled table: register, name, group,
// access, data type and description of each of its 199 parameters.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/Value.h"

namespace zorvu {

struct TProstarParam {
  uint16_t Addr;            // holding register
  const char* Name;         // "P0.03", "D-27"
  const char* Group;        // the group's name
  bool ReadOnly;            // the diagnostic values
  uint16_t vType;           // variant type code (18 for every entry)
  const char* Description;
  bool Unconfirmed;         // the description still awaits the inverter's documentation
};

constexpr size_t PROSTAR_PARAMS_COUNT = 199;

// The table, PROSTAR_PARAMS_COUNT rows in catalogue order.
const TProstarParam* ProstarParams();

}  // namespace zorvu
