#pragma once
// The SPbus device editor's "Собственный адрес" list and the own address it stands for: item 0
// "Не используется" (-1), items 1..32 the addresses 0..31, items 33..64 the addresses 128..159.
#include <cstdint>

namespace zorvu::gui {

constexpr int SPBUS_SELF_ADDRESS_ITEMS = 65;

// The own address of a list item; -1 (none) for item 0 and anything outside the list.
int32_t SpBusSelfIDOfItem(int AItem);
// The list item of an own address; 0 ("Не используется") for an address the list lacks.
int SpBusItemOfSelfID(int32_t ASelfID);
// The item's text: "Не используется", "0".."31", "128 + 0".."128 + 31".
const char* SpBusSelfAddressText(int AItem);

}  // namespace zorvu::gui
