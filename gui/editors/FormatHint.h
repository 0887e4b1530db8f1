#pragma once
// Messages that carry a limit: the editors' hint texts keep their "%u"/"%U" place for the
// number, rendered here, so every such text is filled the same way.
#include <cstdint>
#include <string>

namespace zorvu::gui {

// AText with its first "%u" or "%U" replaced by AValue in decimal; a text without one is
// returned as it is.
std::string FormatHint(const char* AText, uint64_t AValue);

}  // namespace zorvu::gui
