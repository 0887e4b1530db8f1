/*
 * Text helpers on two levels: comparison and splitting work on UTF-8 bytes, while upper-casing and
 * transliteration convert to UTF-16, map each code unit through UpperChar (and then the
 * transliteration table), and convert back. The checked parsers leave invalid text to StrToInt,
 * StrToInt64 and StrToFloat and add only the sign rule.
 */
#include "foundation/TextUtils.h"

#include <unordered_map>

#include "foundation/CodePages.h"
#include "foundation/ConvertErrors.h"
#include "foundation/FormatSettings.h"

namespace zorvu {

// Only ASCII letters are folded; every other byte, including each byte of a multibyte UTF-8
// character, must match exactly, so lengths are compared in bytes first.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

namespace {

const char* const kOnlyPositive = "Допустимо только положительное число";

// Works per UTF-16 code unit on fixed ranges, so the result never depends on the locale; 0xF7 is
// skipped because it is no letter, and 0xFF is the one Latin-1 letter whose capital lies outside
// Latin-1.
char16_t UpperChar(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c < 0x80) return c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);  // Latin-1
  if (c == 0xFF) return 0x178;
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);  // а..я
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);  // ѐ..џ, ё among them
  return c;
}

// Built once; a function-local static is safe when two threads come first together.
const std::unordered_map<char16_t, std::string>& TranslitTable() {
  static const std::unordered_map<char16_t, std::string> table = {
      {u'А', "A"},  {u'Б', "B"},  {u'В', "V"},  {u'Г', "G"},    {u'Д', "D"}, {u'Е', "E"},  {u'Ё', "YE"},
      {u'Ж', "ZH"}, {u'З', "Z"},  {u'И', "I"},  {u'Й', "YI"},   {u'К', "K"}, {u'Л', "L"},  {u'М', "M"},
      {u'Н', "N"},  {u'О', "O"},  {u'П', "P"},  {u'Р', "R"},    {u'С', "S"}, {u'Т', "T"},  {u'У', "U"},
      {u'Ф', "F"},  {u'Х', "KH"}, {u'Ц', "TS"}, {u'Ч', "CH"},   {u'Ш', "SH"}, {u'Щ', "SHCH"}, {u'Ъ', ""},
      {u'Ы', "Y"},  {u'Ь', ""},   {u'Э', "EE"}, {u'Ю', "YU"},   {u'Я', "YA"}, {u'.', "/"},  {u' ', "_"},
  };
  return table;
}

}  // namespace

std::string OemToUnicode(std::string_view oem) { return OemToUtf8(oem); }

std::string UpperCaseText(std::string_view text) {
  std::u16string w = Utf8ToUtf16(text);
  for (auto& c : w) c = UpperChar(c);
  return Utf16ToUtf8(w);
}

std::string Transliterate(std::string_view text) {
  const auto& table = TranslitTable();
  std::u16string w = Utf8ToUtf16(text);
  std::u16string out;
  out.reserve(w.size());
  // Each character is upper-cased before the lookup, so the table needs only capitals; characters
  // without an entry, such as digits and Latin letters, stay as upper-cased, and Ъ and Ь vanish:
  // 'ёж' gives 'YEZH'.
  for (char16_t c : w) {
    c = UpperChar(c);
    const auto it = table.find(c);
    if (it == table.end()) {
      out += c;
    } else {
      // Table values are ASCII, so each byte widens to one UTF-16 unit unchanged.
      for (const char ch : it->second) out += static_cast<char16_t>(ch);
    }
  }
  return Utf16ToUtf8(out);
}

std::string SplitTrailingDigits(std::string_view text, std::string& digits) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] >= '0' && text[n - 1] <= '9') --n;
  digits.assign(text.substr(n));
  return std::string(text.substr(0, n));
}

std::vector<std::string> SplitString(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // The loop ends once start reaches the end, which is why a trailing separator adds no empty
  // piece: "a,,b," gives "a", "", "b".
  while (start < text.size()) {
    const size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      break;
    }
    pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::string IntToAnsiStr(int64_t value) { return std::to_string(value); }

int32_t AnsiStrToInt(std::string_view text) { return StrToInt(text); }

int32_t StrToIntChecked(std::string_view text, bool positiveOnly) {
  const int32_t v = StrToInt(text);
  // Only a value below 0 fails; 0 is accepted.
  if (positiveOnly && v < 0) throw EConvertError(kOnlyPositive);
  return v;
}

int64_t StrToInt64Checked(std::string_view text, bool positiveOnly) {
  const int64_t v = StrToInt64(text);
  if (positiveOnly && v < 0) throw EConvertError(kOnlyPositive);
  return v;
}

double StrToFloatChecked(std::string_view text, bool positiveOnly) {
  const double v = StrToFloat(text);
  if (positiveOnly && v < 0) throw EConvertError(kOnlyPositive);
  return v;
}

}  // namespace zorvu
