#pragma once
// Text helpers: code page 866 input, transliteration for MQTT topic names, splitting,
// and the checked parsing of numbers that the user typed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorvu {

// True when the texts are equal ignoring the case of ASCII letters (keys, switches, names).
bool SameText(std::string_view a, std::string_view b);

// Bytes in code page 866 (DOS Cyrillic) as UTF-8 text.
std::string OemToUnicode(std::string_view oem);

// Upper case, Cyrillic and Latin-1 included, the same whatever the locale.
std::string UpperCaseText(std::string_view text);

// The text upper-cased, then Cyrillic letters replaced by Latin ones ('Насос 1.Давление'
// gives 'NASOS_1/DAVLENIE'); "." becomes "/" and a blank "_".
std::string Transliterate(std::string_view text);

// The text without its trailing run of digits 0-9; `digits` receives that run.
std::string SplitTrailingDigits(std::string_view text, std::string& digits);

// The pieces between separators; two separators in a row give an empty piece, a
// separator at the end adds none, an empty text gives no pieces.
std::vector<std::string> SplitString(std::string_view text, char separator);

std::string IntToAnsiStr(int64_t value);
// Raises EConvertError on text that is no integer.
int32_t AnsiStrToInt(std::string_view text);

// Numbers typed by the user. Invalid text raises EConvertError; with `positiveOnly`
// a value below 0 raises EConvertError "Допустимо только положительное число".
int32_t StrToIntChecked(std::string_view text, bool positiveOnly);
// The same over 64 bits, for a field whose range passes 32 (a period up to 4294967295 ms).
int64_t StrToInt64Checked(std::string_view text, bool positiveOnly);
double StrToFloatChecked(std::string_view text, bool positiveOnly);

}  // namespace zorvu
