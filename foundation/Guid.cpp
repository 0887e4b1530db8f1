/*
 * Compares, orders, generates, prints and parses TGUID values, and hashes them for unordered
 * containers. CreateGUID fills the four fields from 16 random bytes and stamps the version and
 * variant bits. GUIDToString and StringToGUID convert to and from the braced upper-case form, and
 * StringToGUID reads each hex group through ParseHex.
 */
#include "foundation/Guid.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string_view>

namespace zorvu {

bool operator==(const TGUID& A, const TGUID& B) {
  return A.D1 == B.D1 && A.D2 == B.D2 && A.D3 == B.D3 && std::memcmp(A.D4, B.D4, sizeof(A.D4)) == 0;
}

// Orders by D1, D2 and D3 as numbers, then by the D4 bytes compared as unsigned bytes from first
// to last.
bool operator<(const TGUID& A, const TGUID& B) {
  if (A.D1 != B.D1) return A.D1 < B.D1;
  if (A.D2 != B.D2) return A.D2 < B.D2;
  if (A.D3 != B.D3) return A.D3 < B.D3;
  return std::memcmp(A.D4, B.D4, sizeof(A.D4)) < 0;
}

TGUID CreateGUID() {
  uint8_t bytes[16];
  // When OpenSSL cannot supply the bytes, std::random_device gives each byte instead, and only the
  // low 8 bits of each draw are kept.
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
    std::random_device device;
    for (auto& b : bytes) b = static_cast<uint8_t>(device());
  }
  TGUID g;
  std::memcpy(&g.D1, bytes, 4);
  std::memcpy(&g.D2, bytes + 4, 2);
  std::memcpy(&g.D3, bytes + 6, 2);
  std::memcpy(g.D4, bytes + 8, 8);
  g.D3 = static_cast<uint16_t>((g.D3 & 0x0FFF) | 0x4000);  // version 4
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return g;
}

std::string GUIDToString(const TGUID& G) {
  // The 38 characters plus the terminator fit in 40.
  char text[40];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", G.D1, G.D2, G.D3,
                G.D4[0], G.D4[1], G.D4[2], G.D4[3], G.D4[4], G.D4[5], G.D4[6], G.D4[7]);
  return text;
}

namespace {
// Accepts hex digits in either case; an empty text or any non-hex character fails.
bool ParseHex(std::string_view Text, uint64_t& Value) {
  Value = 0;
  if (Text.empty()) return false;
  for (char c : Text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else return false;
    Value = Value * 16 + static_cast<uint64_t>(digit);
  }
  return true;
}
}  // namespace

// The fixed layout is checked first, so each group below sits at a known offset: the fourth group
// fills D4[0] and D4[1], the last group D4[2] to D4[7].
std::optional<TGUID> StringToGUID(const std::string& Text) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (Text.size() != 38 || Text[0] != '{' || Text[37] != '}' || Text[9] != '-' || Text[14] != '-' ||
      Text[19] != '-' || Text[24] != '-')
    return std::nullopt;
  std::string_view s(Text);
  uint64_t v;
  TGUID g;
  if (!ParseHex(s.substr(1, 8), v)) return std::nullopt;
  g.D1 = static_cast<uint32_t>(v);
  if (!ParseHex(s.substr(10, 4), v)) return std::nullopt;
  g.D2 = static_cast<uint16_t>(v);
  if (!ParseHex(s.substr(15, 4), v)) return std::nullopt;
  g.D3 = static_cast<uint16_t>(v);
  // Start of each two-digit D4 byte, skipping the dash at 24.
  const size_t pos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ParseHex(s.substr(pos[i], 2), v)) return std::nullopt;
    g.D4[i] = static_cast<uint8_t>(v);
  }
  return g;
}

}  // namespace zorvu

// Folds D1, D2 and D3 into one 64-bit word and the eight D4 bytes into another, then mixes them;
// only the fields are read, so equal GUIDs always hash equally.
size_t std::hash<zorvu::TGUID>::operator()(const zorvu::TGUID& G) const noexcept {
  uint64_t a = 0, b = 0;
  std::memcpy(&a, &G.D1, 4);
  a = (a << 32) | (static_cast<uint64_t>(G.D2) << 16) | G.D3;
  std::memcpy(&b, G.D4, 8);
  return std::hash<uint64_t>()(a ^ (b * 0x9E3779B97F4A7C15ULL));
}
