#pragma once
// Conversions between UTF-8 (our internal text) and the single-byte code pages that
// devices and CSV files speak: Windows-1251 ("ANSI") and 866 ("OEM"). UTF-16 for the
// pipe, OPC and COM boundaries.
#include <string>
#include <string_view>

namespace zorvu {

// UTF-8 -> Windows-1251. Characters the code page cannot hold become '?'; when
// `lossless` is given it is set to false if that happened (and to true otherwise).
std::string Utf8ToAnsi(std::string_view utf8, bool* lossless = nullptr);
std::string AnsiToUtf8(std::string_view ansi);

// UTF-8 <-> code page 866 (DOS Cyrillic).
std::string Utf8ToOem(std::string_view utf8, bool* lossless = nullptr);
std::string OemToUtf8(std::string_view oem);

// UTF-8 <-> UTF-16 (host order code units). Invalid UTF-8 bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// True when `text` is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

}  // namespace zorvu
