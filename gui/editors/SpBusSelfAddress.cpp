/*
 * Converts between the SPbus own-address list items and the addresses they stand for, and gives
 * each item's text. The two conversions invert each other over items 1..64.
 */
#include "gui/editors/SpBusSelfAddress.h"

#include <array>
#include <string>

namespace zorvu::gui {

int32_t SpBusSelfIDOfItem(int AItem) {
  if (AItem >= 1 && AItem <= 32) return AItem - 1;
  // For example, item 33 gives 128 and item 64 gives 159.
  if (AItem >= 33 && AItem <= 64) return AItem + 95;
  return -1;
}

int SpBusItemOfSelfID(int32_t ASelfID) {
  if (ASelfID >= 0 && ASelfID < 32) return ASelfID + 1;
  if (ASelfID >= 128 && ASelfID <= 159) return ASelfID - 95;
  return 0;
}

const char* SpBusSelfAddressText(int AItem) {
  // The texts are built once, on the first call, into a static array, so the returned pointers
  // stay usable after the call.
  static const std::array<std::string, SPBUS_SELF_ADDRESS_ITEMS> texts = [] {
    std::array<std::string, SPBUS_SELF_ADDRESS_ITEMS> list;
    list[0] = "Не используется";
    for (int i = 0; i < 32; ++i) {
      list[1 + i] = std::to_string(i);
      list[33 + i] = "128 + " + std::to_string(i);
    }
    return list;
  }();
  return AItem >= 0 && AItem < SPBUS_SELF_ADDRESS_ITEMS ? texts[AItem].c_str() : "";
}

}  // namespace zorvu::gui
