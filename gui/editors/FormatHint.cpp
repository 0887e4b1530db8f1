/*
 * Scans each '%' in turn and replaces the first one followed by u or U with the number; a null
 * text becomes an empty string, and a trailing '%' is left as it is.
 */
#include "gui/editors/FormatHint.h"

namespace zorvu::gui {

std::string FormatHint(const char* AText, uint64_t AValue) {
  std::string text(AText ? AText : "");
  for (size_t at = text.find('%'); at != std::string::npos && at + 1 < text.size(); at = text.find('%', at + 1)) {
    if (text[at + 1] == 'u' || text[at + 1] == 'U') return text.replace(at, 2, std::to_string(AValue));
  }
  return text;
}

}  // namespace zorvu::gui
