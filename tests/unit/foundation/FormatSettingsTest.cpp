/*
 * Checks the number and date conversion routines against fixed tables: FloatToStrF and FloatToStr
 * in the general, fixed and exponent formats; StrToFloat, TryStrToFloat and StrToInt64 on accepted
 * and refused text; FormatDateTime and the DateTimeToStr family with Russian day and month names
 * and '.' as the date separator; and StrToDateTime under a manual clock. The last test switches
 * the C library locale to one with a decimal comma, if one is installed, and expects every result
 * to stay as it was, so these routines do not follow setlocale.
 */
#include "foundation/FormatSettings.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "foundation/Clock.h"
#include "foundation/ConvertErrors.h"
#include "foundation/Runtime.h"

namespace zorvu {
namespace {

// In ffGeneral, Precision is the number of significant digits kept. Output switches to exponent
// form when the integer part needs more digits than that (1e15 at 15, 123456789 at 8) or when the
// value is below 1E-4 (0.0001 stays plain, 0.00001 becomes 1E-5). With Precision 1, 9.5 rounds to
// 10, which needs two digits, so it is written 1E1. In ffFixed, Digits is the count of decimals,
// and a negative value that rounds to zero loses its sign.
TEST(FormatSettingsTest, FloatToText) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double Value;
    TFloatFormat Format;
    int Precision, Digits;
    const char* Text;
  } cases[] = {
      {1.5, TFloatFormat::ffGeneral, 15, 0, "1.5"},
      {-1234.5, TFloatFormat::ffGeneral, 15, 0, "-1234.5"},
      {0, TFloatFormat::ffGeneral, 15, 0, "0"},
      {100, TFloatFormat::ffGeneral, 15, 0, "100"},
      {0.0001, TFloatFormat::ffGeneral, 15, 0, "0.0001"},
      {0.00001, TFloatFormat::ffGeneral, 15, 0, "1E-5"},
      {1e15, TFloatFormat::ffGeneral, 15, 0, "1E15"},
      {999999999999999, TFloatFormat::ffGeneral, 15, 0, "999999999999999"},
      {-2.5e-10, TFloatFormat::ffGeneral, 15, 0, "-2.5E-10"},
      {1.0 / 3, TFloatFormat::ffGeneral, 15, 0, "0.333333333333333"},
      {1.0 / 3, TFloatFormat::ffGeneral, 8, 0, "0.33333333"},
      {0.5, TFloatFormat::ffGeneral, 1, 0, "0.5"},
      {9.5, TFloatFormat::ffGeneral, 1, 0, "1E1"},
      {2.5, TFloatFormat::ffGeneral, 1, 0, "3"},
      {123456789, TFloatFormat::ffGeneral, 8, 0, "1.2345679E8"},
      {std::nan(""), TFloatFormat::ffGeneral, 15, 0, "NAN"},
      {-inf, TFloatFormat::ffGeneral, 15, 0, "-INF"},
      {2.345, TFloatFormat::ffFixed, 15, 2, "2.35"},
      {-0.001, TFloatFormat::ffFixed, 15, 2, "0.00"},
      {7, TFloatFormat::ffFixed, 15, 0, "7"},
      {7.5, TFloatFormat::ffFixed, 15, 0, "8"},  // half away from zero
      {-0.125, TFloatFormat::ffFixed, 15, 2, "-0.13"},
      {0.006, TFloatFormat::ffFixed, 15, 2, "0.01"},
      {-0.0006, TFloatFormat::ffFixed, 15, 2, "0.00"},
      {99.996, TFloatFormat::ffFixed, 15, 2, "100.00"},
      {123456.7, TFloatFormat::ffFixed, 15, 3, "123456.700"},
      {1234.5, TFloatFormat::ffExponent, 4, 2, "1.235E+03"},
      {-0.00012, TFloatFormat::ffExponent, 2, 0, "-1.2E-4"},
  };
  // Streaming c.Value names the failing row in the message.
  for (const auto& c : cases)
    EXPECT_EQ(FloatToStrF(c.Value, c.Format, c.Precision, c.Digits), c.Text) << c.Value;
  // 0.1 + 0.2 is not exactly 0.3 in binary doubles; FloatToStr's default rounding must hide that
  // error.
  EXPECT_EQ(FloatToStr(0.1 + 0.2), "0.3");
}

// Accepted text may have surrounding spaces, a plus sign, a bare leading or trailing point and an
// exponent; only '.' counts as the decimal separator.
TEST(FormatSettingsTest, TextToNumbers) {
  const std::pair<const char*, double> good[] = {
      {"1.5", 1.5}, {" -2.25 ", -2.25}, {"+3", 3}, {".5", 0.5}, {"5.", 5}, {"1e3", 1000}, {"1.5E-2", 0.015},
  };
  for (const auto& [text, value] : good) EXPECT_DOUBLE_EQ(StrToFloat(text), value) << text;
  // Lowercase nan and inf are refused here, even though ffGeneral writes NAN and -INF.
  for (const char* bad : {"", " ", "1,5", "1.5.2", "abc", "1e", "nan", "inf", "0x10", "1 000", "--1"}) {
    double v = 42;
    EXPECT_FALSE(TryStrToFloat(bad, v)) << bad;
    // 42 is a marker: TryStrToFloat must leave its output untouched when it fails.
    EXPECT_EQ(v, 42);
    EXPECT_THROW(StrToFloat(bad), EConvertError) << bad;
  }
  // Hex is taken with a '$' or 0x prefix, even after a minus; "-$10" is -16.
  const std::pair<const char*, int64_t> ints[] = {
      {"0", 0}, {"  -17", -17}, {"$1F", 31}, {"0x1f", 31}, {"-$10", -16}, {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& [text, value] : ints) EXPECT_EQ(StrToInt64(text), value) << text;
  // Leading spaces pass but a trailing one ("12 ") fails. 9223372036854775808 is one past
  // INT64_MAX, so the overflow throws rather than wrapping.
  for (const char* bad : {"", "12 ", "1.0", "$", "0x", "9223372036854775808", "1e3", "$G"})
    EXPECT_THROW(StrToInt64(bad), EConvertError) << bad;
  // 2147483648 is one past the 32-bit maximum, so StrToInt checks the narrower range.
  EXPECT_THROW(StrToInt("2147483648"), EConvertError);
}

// In "d/m/yy" the slash is the date separator placeholder and comes out as '.'. After an hour,
// "mm" means minutes, not the month. "ddddd" and "dddddd" are the short and long date, "c" is date
// plus time, "t" and "tt" are short and long time, and quoted text is copied literally.
TEST(FormatSettingsTest, DateTimeToText) {
  // The last argument, 45, is milliseconds; "zzz" shows it as 045.
  const TDateTime dt = EncodeDateTime(2025, 3, 7, 9, 5, 3, 45);  // a Friday
  const std::pair<const char*, const char*> cases[] = {
      {"dd.mm.yyyy", "07.03.2025"},
      {"d/m/yy", "7.3.25"},
      {"hh:mm:ss.zzz", "09:05:03.045"},
      {"h:n:s", "9:5:3"},
      {"ddd dddd", "Пт пятница"},
      {"mmm mmmm", "мар Март"},
      {"ddddd", "07.03.2025"},
      {"dddddd", "7 Март 2025 г."},
      {"c", "07.03.2025 9:05:03"},
      {"t", "9:05"},
      {"tt", "9:05:03"},
      {"yyyy-mm-dd\"T\"hh:nn", "2025-03-07T09:05"},
      {"h:mm am/pm", "9:05 am"},
      {"'dd' d", "dd 7"},
  };
  for (const auto& [format, text] : cases) EXPECT_EQ(FormatDateTime(format, dt), text) << format;
  EXPECT_EQ(DateTimeToStr(dt), "07.03.2025 9:05:03");
  // A value with no fractional part prints as a date alone.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2025, 3, 7)), "07.03.2025");  // midnight: no time
  EXPECT_EQ(DateToStr(dt), "07.03.2025");
  EXPECT_EQ(TimeToStr(dt), "9:05:03");
  // The am/pm marker keeps the case written in the format, and the hour becomes 12-hour: 15 shows
  // as 3.
  EXPECT_EQ(FormatDateTime("h:mm AM/PM", EncodeTime(15, 0, 0, 0)), "3:00 PM");
}

TEST(FormatSettingsTest, TextToDateTime) {
  // TRuntimeScope and a manual clock fix "now", so a date with no year, or with a two-digit year,
  // resolves the same way on every run.
  TRuntimeScope scope;
  InstallManualClock(1, 1741305600000);  // in 2025
  // "7.3.99" gives 2099: a two-digit year always lands in the clock's century rather than in a
  // window around today. "12:00 am" is midnight.
  const std::pair<const char*, TDateTime> good[] = {
      {"07.03.2025", EncodeDate(2025, 3, 7)},
      {"7.3.2025 9:05:03", EncodeDateTime(2025, 3, 7, 9, 5, 3, 0)},
      {" 07.03.2025  09:05 ", EncodeDateTime(2025, 3, 7, 9, 5, 0, 0)},
      {"7.3.25", EncodeDate(2025, 3, 7)},   // two-digit year: this century
      {"7.3.99", EncodeDate(2099, 3, 7)},
      {"7.3", EncodeDate(2025, 3, 7)},      // no year: this year
      {"9:05:03.5", EncodeTime(9, 5, 3, 500)},
      {"12:00 am", EncodeTime(0, 0, 0, 0)},
      {"1:30 PM", EncodeTime(13, 30, 0, 0)},
  };
  for (const auto& [text, value] : good) EXPECT_DOUBLE_EQ(StrToDateTime(text), value) << text;
  // Rejected: an impossible day (31 February), year-first and slash orders, hour 25, trailing
  // junk, a lone number, and pm after an hour above 12.
  for (const char* bad : {"", "31.02.2025", "2025-03-07", "07/03/2025", "25:00", "7.3.2025 x", "9", "13:00 pm"})
    EXPECT_THROW(StrToDateTime(bad), EConvertError) << bad;
  EXPECT_DOUBLE_EQ(StrToDate("01.01.2000"), EncodeDate(2000, 1, 1));
  // StrToDate refuses text that also carries a time.
  EXPECT_THROW(StrToDate("01.01.2000 10:00"), EConvertError);
  EXPECT_DOUBLE_EQ(StrToTime("10:00"), EncodeTime(10, 0, 0, 0));
  // What we write we read back.
  const TDateTime dt = EncodeDateTime(2024, 12, 31, 23, 59, 59, 0);
  // The round trip holds because dt has zero milliseconds, and DateTimeToStr writes none.
  EXPECT_DOUBLE_EQ(StrToDateTime(DateTimeToStr(dt)), dt);
}

TEST(FormatSettingsTest, TheCLocaleChangesNothing) {
  const TDateTime dt = EncodeDateTime(2025, 3, 7, 9, 5, 3, 0);
  const std::string before = FloatToStr(1234.5) + "|" + DateTimeToStr(dt) + "|" + FormatDateTime("mmmm", dt);
  // The current locale name is copied into a std::string because the pointer setlocale returns can
  // be overwritten by the next setlocale call.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  bool switched = false;
  for (const char* name : {"ru_RU.UTF-8", "ru_RU.utf8", "de_DE.UTF-8", "fr_FR.UTF-8"})
    if (std::setlocale(LC_ALL, name)) {
      switched = true;
      break;
    }
  const std::string after = FloatToStr(1234.5) + "|" + DateTimeToStr(dt) + "|" + FormatDateTime("mmmm", dt);
  double parsed = 0;
  const bool ok = TryStrToFloat("1234.5", parsed);
  // The locale is restored before the skip or any expectation, so no path leaves the process in
  // the switched locale.
  std::setlocale(LC_ALL, saved.c_str());
  // The test skips only after trying every name; with no switch, comparing before and after would
  // prove nothing.
  if (!switched) GTEST_SKIP() << "no locale with a decimal comma is installed";
  EXPECT_EQ(after, before);
  EXPECT_TRUE(ok);
  EXPECT_EQ(parsed, 1234.5);
}

}  // namespace
}  // namespace zorvu
