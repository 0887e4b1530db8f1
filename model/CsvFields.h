#pragma once
// Field texts of the device CSV files: every object builds its line from these, so that
// a field is quoted the same way wherever it comes from.
#include <concepts>
#include <cstdint>
#include <string>

#include "foundation/Value.h"

namespace zorvu {

// When the text holds a double quote, a comma or a semicolon: every double quote doubled
// and the whole enclosed in double quotes; otherwise the text as it is.
std::string QuoteCSVField(const std::string& AText);

std::string MakeString(const std::string& AText);
std::string MakeString(const char* AText);
std::string MakeString(const Value& AValue);  // its text form, quoted when needed
std::string MakeString(double AValue);        // "." as the decimal point, quoted when needed
std::string MakeString(bool AValue);          // "True" or "False"
template <std::integral T>
  requires(!std::same_as<T, bool>)
std::string MakeString(T AValue) {
  return std::to_string(AValue);
}

}  // namespace zorvu
