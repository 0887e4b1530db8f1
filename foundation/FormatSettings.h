#pragma once
// The program's fixed number and date formats, and the conversions that use them.
// They never go through the C locale: "." is the decimal point and dates read
// "dd.MM.yyyy" whatever LANG says.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/TimeUtils.h"

namespace zorvu {

struct TFormatSettings {
  int CurrencyFormat = 1;
  int NegCurrFormat = 5;
  int CurrencyDecimals = 2;
  std::string ThousandSeparator = "\u00A0";
  char DecimalSeparator = '.';
  char DateSeparator = '.';
  std::string ShortDateFormat = "dd.MM.yyyy";
  std::string LongDateFormat = "d MMMM yyyy 'г.'";
  char TimeSeparator = ':';
  std::string TimeAMString;
  std::string TimePMString;
  std::string ShortTimeFormat = "h:mm";
  std::string LongTimeFormat = "h:mm:ss";
  std::array<std::string, 12> ShortMonthNames{"янв", "фев", "мар", "апр", "май", "июн",
                                              "июл", "авг", "сен", "окт", "ноя", "дек"};
  std::array<std::string, 12> LongMonthNames{"Январь", "Февраль", "Март",     "Апрель",  "Май",    "Июнь",
                                             "Июль",   "Август",  "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
  // Sunday first.
  std::array<std::string, 7> ShortDayNames{"Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"};
  std::array<std::string, 7> LongDayNames{"воскресенье", "понедельник", "вторник", "среда",
                                          "четверг",     "пятница",     "суббота"};
  int TwoDigitYearCenturyWindow = 0;
  std::string ListSeparator = ";";
};

// The program's settings (the table above, never changed).
const TFormatSettings& FixedFormatSettings();

// Floating point to text.
enum class TFloatFormat { ffGeneral, ffExponent, ffFixed };
// ffGeneral: the shortest form with at most `precision` significant digits, in
// exponent form ("1E20", "1.5E-5") when fixed notation would not fit.
// ffExponent: d.ddd with `precision` digits and an exponent of at least `digits` digits.
// ffFixed: `digits` decimals. NaN and infinities read "NAN", "INF", "-INF".
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& fs = FixedFormatSettings());
// General format, 15 significant digits.
std::string FloatToStr(double value, const TFormatSettings& fs = FixedFormatSettings());

// Text to floating point: optional blanks around, optional sign, digits with the
// decimal separator, optional exponent. Raises EConvertError on anything else.
bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& fs = FixedFormatSettings());
double StrToFloat(std::string_view text, const TFormatSettings& fs = FixedFormatSettings());

// Text to integer: optional leading blanks, optional sign, decimal digits or hex after
// "$" or "0x". Anything else, or a value out of range, fails; StrToInt and StrToInt64
// raise EConvertError.
bool TryStrToInt64(std::string_view text, int64_t& value);
bool TryStrToInt(std::string_view text, int32_t& value);
int64_t StrToInt64(std::string_view text);
int32_t StrToInt(std::string_view text);

// Date and time to text. Specifiers (case-insensitive): c d dd ddd dddd ddddd dddddd
// m mm mmm mmmm (minutes right after h) yy yyyy h hh n nn s ss z zzz t tt am/pm a/p
// "/" ":" and quoted literals.
std::string FormatDateTime(std::string_view format, TDateTime dt, const TFormatSettings& fs = FixedFormatSettings());
std::string DateTimeToStr(TDateTime dt, const TFormatSettings& fs = FixedFormatSettings());  // "dd.MM.yyyy h:mm:ss"
std::string DateToStr(TDateTime dt, const TFormatSettings& fs = FixedFormatSettings());
std::string TimeToStr(TDateTime dt, const TFormatSettings& fs = FixedFormatSettings());

// Text to date and time: a date "d.M.yyyy" (a two-digit year is in the current century,
// a missing year is the current one), a time "h:mm[:ss[.zzz]]" optionally followed by
// AM/PM, or both separated by blanks. Raise EConvertError when the text is none of these.
bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& fs = FixedFormatSettings());
bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& fs = FixedFormatSettings());
bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& fs = FixedFormatSettings());
TDateTime StrToDateTime(std::string_view text, const TFormatSettings& fs = FixedFormatSettings());
TDateTime StrToDate(std::string_view text, const TFormatSettings& fs = FixedFormatSettings());
TDateTime StrToTime(std::string_view text, const TFormatSettings& fs = FixedFormatSettings());

}  // namespace zorvu
