#pragma once
// TGUID: a 16-byte identity in the usual Windows layout, its text form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and a random (version 4) generator.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zorvu {

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};

  bool IsEmpty() const { return *this == TGUID(); }
  friend bool operator==(const TGUID& A, const TGUID& B);
  friend bool operator!=(const TGUID& A, const TGUID& B) { return !(A == B); }
  friend bool operator<(const TGUID& A, const TGUID& B);
};

// A new random GUID.
TGUID CreateGUID();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
std::string GUIDToString(const TGUID& Guid);
// The GUID of a text in that form (braces required); nothing when the text is not one.
std::optional<TGUID> StringToGUID(const std::string& Text);

}  // namespace zorvu

template <>
struct std::hash<zorvu::TGUID> {
  size_t operator()(const zorvu::TGUID& G) const noexcept;
};
