#pragma once
// The Omni tag editor's address map: what a typed address implies for the tag (value type,
// register space, byte order, register count), and which type the greyed type list shows for
// an address. Pure functions, tested without the form.
#include <cstdint>
#include <optional>

#include "drivers/modbus/ModbusSpace.h"

namespace zorvu::gui {

struct TOmniAddressClass {
  // The free registers: the user picks the type and size; only the space is fixed.
  bool FreeType = false;
  uint16_t vType = 0;
  TModbusSpaceType Space = msRHR;
  std::optional<TModbusFormat> Format;  // none: unchanged
  int RegsCount = 0;                    // 0: unchanged
};

// The map's row of an address; none for an address outside the map (above 65535 too, never
// taken in 16 bits). Without Modicon the free registers are 1..126, 201..326 and 401..526.
std::optional<TOmniAddressClass> OmniAddressClass(int64_t AAddress, bool AModicon);

// What the type list shows for the tag's address.
struct TOmniShownType {
  bool Enabled = false;             // the free registers: list and size edit open
  const char* Text = nullptr;       // a fixed type's item; null: the list keeps its item
};
TOmniShownType OmniShownType(int64_t AAddress, bool AModicon);

}  // namespace zorvu::gui
