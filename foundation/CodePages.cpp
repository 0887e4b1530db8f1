/*
 * Converts text between UTF-8 and Windows-1251, code page 866 and UTF-16, all through one UTF-8
 * decoder and one encoder. Single-byte input is widened through a 128-entry table of its upper
 * half, and UTF-8 is narrowed by searching that table for each code point at or above 0x80, while
 * bytes below 0x80 pass through unchanged. Malformed UTF-8 and unpaired surrogates become U+FFFD
 * instead of raising, so no conversion here fails; the narrowing functions report losses through
 * their flag.
 */
#include "foundation/CodePages.h"

#include <array>
#include <cstdint>

namespace zorvu {

namespace {

// Upper halves (0x80..0xFF) of the two code pages as Unicode code points. Tables rather
// than iconv: the result must not depend on the machine's locale or gconv modules.
constexpr std::array<char16_t, 128> kCp1251 = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C,
    0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122, 0x0459, 0x203A,
    0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9,
    0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415,
    0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431,
    0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D,
    0x044E, 0x044F};

constexpr std::array<char16_t, 128> kCp866 = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B,
    0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439,
    0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x0440, 0x0441,
    0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4,
    0x25A0, 0x00A0};

// Decodes one code point from UTF-8 at `i`; invalid sequences give U+FFFD and advance one byte.
char32_t DecodeUtf8(std::string_view s, size_t& i) {
  // Callers must hold i < s.size(); cont checks the bound before reading the byte k steps ahead,
  // and at is only used after cont has accepted that byte.
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  auto at = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b0 < 0x80) { ++i; return b0; }
  // The 0xC2 floor turns away overlong two-byte forms of ASCII; e.g. C3 A9 gives (0x03 << 6) |
  // 0x29 = 0xE9.
  if ((b0 & 0xE0) == 0xC0 && b0 >= 0xC2 && cont(1)) {
    char32_t c = ((b0 & 0x1F) << 6) | at(1);
    i += 2;
    return c;
  }
  if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    char32_t c = ((b0 & 0x0F) << 12) | (at(1) << 6) | at(2);
    // Values below 0x800 are overlong and 0xD800..0xDFFF are surrogates; both fall through to the
    // one-byte U+FFFD path.
    if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) { i += 3; return c; }
  }
  if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    char32_t c = ((b0 & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
    if (c >= 0x10000 && c <= 0x10FFFF) { i += 4; return c; }
  }
  // Skipping only the lead byte lets the following byte start a fresh sequence.
  ++i;
  return 0xFFFD;
}

// Writes the shortest form; e.g. U+0410 gives 0xC0 | (0x410 >> 6) = 0xD0, then 0x80 | (0x410 &
// 0x3F) = 0x90.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Every byte maps to some code point, so widening loses nothing; the reserve is only a hint, since
// some entries take three UTF-8 bytes.
std::string FromSingleByte(std::string_view in, const std::array<char16_t, 128>& table) {
  std::string out;
  out.reserve(in.size() * 2);
  for (char ch : in) {
    auto b = static_cast<unsigned char>(ch);
    AppendUtf8(out, b < 0x80 ? b : table[b - 0x80]);
  }
  return out;
}

std::string ToSingleByte(std::string_view utf8, const std::array<char16_t, 128>& table, bool* lossless) {
  std::string out;
  out.reserve(utf8.size());
  bool ok = true;
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = DecodeUtf8(utf8, i);
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    // The search is linear and takes the first match; U+FFFD never maps back, whether it came from
    // a malformed sequence or from a table slot holding it, so it counts as a loss.
    char mapped = '?';
    bool found = false;
    for (size_t k = 0; k < table.size(); ++k) {
      if (table[k] == c && c != 0xFFFD) {
        mapped = static_cast<char>(0x80 + k);
        found = true;
        break;
      }
    }
    // Once a character is missing the flag stays false, but the rest of the text is still
    // converted.
    ok = ok && found;
    out += mapped;
  }
  if (lossless) *lossless = ok;
  return out;
}

}  // namespace

std::string Utf8ToAnsi(std::string_view utf8, bool* lossless) { return ToSingleByte(utf8, kCp1251, lossless); }
std::string AnsiToUtf8(std::string_view ansi) { return FromSingleByte(ansi, kCp1251); }
std::string Utf8ToOem(std::string_view utf8, bool* lossless) { return ToSingleByte(utf8, kCp866, lossless); }
std::string OemToUtf8(std::string_view oem) { return FromSingleByte(oem, kCp866); }

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = DecodeUtf8(utf8, i);
    // Code points above 0xFFFF become a surrogate pair; e.g. U+1F600 minus 0x10000 is 0xF600,
    // giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() * 2);
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    // A high surrogate followed by a low one is joined and both units are consumed; 0xD83D 0xDE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t before = i;
    char32_t c = DecodeUtf8(text, i);
    // DecodeUtf8 returns U+FFFD both for bad bytes and for a genuine EF BF BD; only the latter
    // consumes three bytes starting with 0xEF, so that case alone is let through.
    if (c == 0xFFFD && !(i - before == 3 && static_cast<unsigned char>(text[before]) == 0xEF)) return false;
  }
  return true;
}

}  // namespace zorvu
