/*
 * Builds single CSV field texts, quoting only text that holds a quote, comma or semicolon. A null
 * C string counts as empty text.
 */
#include "model/CsvFields.h"

#include "foundation/FormatSettings.h"

namespace zorvu {

std::string QuoteCSVField(const std::string& AText) {
  // Example: a;b becomes "a;b", and He said "hi" becomes "He said ""hi""". Plain text is returned
  // unchanged.
  if (AText.find_first_of("\",;") == std::string::npos) return AText;
  std::string quoted = "\"";
  for (char c : AText) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string MakeString(const std::string& AText) { return QuoteCSVField(AText); }
std::string MakeString(const char* AText) { return QuoteCSVField(AText ? AText : ""); }
std::string MakeString(const Value& AValue) { return QuoteCSVField(VarToStr(AValue)); }
std::string MakeString(double AValue) { return QuoteCSVField(FloatToStr(AValue)); }
// Booleans are never quoted.
std::string MakeString(bool AValue) { return AValue ? "True" : "False"; }

}  // namespace zorvu
