/*
 * Converts numbers, dates and times to and from text, taking separators, names and date/time
 * formats from a TFormatSettings. Digits takes the 17 significant digits of fmt's scientific form
 * and rounds them half away from zero, and FloatToStrF lays them out in general, exponent or fixed
 * form. Float parsing rewrites the text into a '.'-based form for std::from_chars. Integers parse
 * as decimal, or as hexadecimal after '$' or "0x", with exact overflow checks. Dates are written
 * by AppendFormat, an interpreter of format letters that recurses for composite ones, and read by
 * a small scanner; the throwing variants wrap each Try function in EConvertError.
 */
#include "foundation/FormatSettings.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "foundation/ConvertErrors.h"

namespace zorvu {

// A function-local static: built once on first use, with TFormatSettings' default values.
const TFormatSettings& FixedFormatSettings() {
  static const TFormatSettings settings;
  return settings;
}

// ---- numbers ----------------------------------------------------------------

namespace {

// Reached only for non-finite values, so anything that is neither NaN nor negative is +infinity.
std::string SpecialFloat(double value) {
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

// The value's decimal digits rounded half away from zero to `precision` significant
// digits (from its 17-digit form, which identifies a double), without trailing zeros
// unless keepZeros, and the decimal exponent of the first digit. A precision of 0
// rounds to the next power of ten or to nothing (digits empty).
void Digits(double value, int precision, bool keepZeros, std::string& digits, int& exponent) {
  // "{:.16e}" gives one digit before the point and sixteen after, 17 significant digits in all;
  // the loop drops the point so `all` holds only those digits. The sign is left to the callers.
  const std::string e = fmt::format("{:.16e}", std::fabs(value));  // d.dddddddddddddddde+XX
  const size_t ePos = e.find('e');
  std::string all;
  for (size_t i = 0; i < ePos; ++i)
    if (e[i] != '.') all += e[i];
  exponent = std::atoi(e.c_str() + ePos + 1);
  if (precision < 0) precision = 0;
  // Asking for 17 or more digits pads with zeros instead of rounding.
  if (static_cast<size_t>(precision) >= all.size()) {
    digits = all;
    digits.append(static_cast<size_t>(precision) - all.size(), '0');
  } else {
    // Only the first dropped digit decides the rounding. For 9.96 at precision 2, that digit is
    // '6', so "99" carries to "00". With no digit left to increment, a '1' is inserted and the
    // last digit dropped, giving "10", and the exponent goes from 0 to 1, i.e. 10. At precision 0,
    // 7 becomes "1" with exponent 1, and 3 becomes empty.
    const bool up = all[static_cast<size_t>(precision)] >= '5';
    digits = all.substr(0, static_cast<size_t>(precision));
    if (up) {
      int i = precision - 1;
      for (; i >= 0 && digits[static_cast<size_t>(i)] == '9'; --i) digits[static_cast<size_t>(i)] = '0';
      if (i >= 0) {
        ++digits[static_cast<size_t>(i)];
      } else {
        digits.insert(digits.begin(), '1');
        if (precision > 0) digits.pop_back();
        ++exponent;
      }
    }
  }
  // At least one digit is always kept, so "000" trims to "0".
  if (!keepZeros) {
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  }
}

}  // namespace

// Precision is clamped to 1..18 and digits to at least 0. Non-finite values give NAN, INF or -INF
// in every format.
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits, const TFormatSettings& fs) {
  if (!std::isfinite(value)) return SpecialFloat(value);
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  if (digits < 0) digits = 0;
  const char point = fs.DecimalSeparator;
  std::string out;
  switch (format) {
    case TFloatFormat::ffGeneral: {
      if (value == 0) return "0";
      std::string d;
      int e;
      Digits(value, precision, false, d, e);
      if (value < 0) out += '-';
      // Scientific form applies when the exponent is below -4 or reaches the precision: 0.00001234
      // has exponent -5 and gives "1.234E-5", while 0.001234 stays plain.
      if (e < -4 || e >= precision) {
        out += d[0];
        if (d.size() > 1) {
          out += point;
          out.append(d, 1);
        }
        out += 'E';
        out += std::to_string(e);
      } else if (e < 0) {
        out += '0';
        out += point;
        // -e-1 zeros follow the point: exponent -3 gives "0." + "00" + "1234".
        out.append(static_cast<size_t>(-e - 1), '0');
        out += d;
      } else {
        // With d = "12" and exponent 3, the integer part is padded to "1200"; with d = "125" and
        // exponent 1, the result is "12" + point + "5".
        const size_t intDigits = static_cast<size_t>(e) + 1;
        if (d.size() <= intDigits) {
          out += d;
          out.append(intDigits - d.size(), '0');
        } else {
          out.append(d, 0, intDigits);
          out += point;
          out.append(d, intDigits);
        }
      }
      return out;
    }
    case TFloatFormat::ffExponent: {
      std::string d;
      int e = 0;
      // Zero gets `precision` zeros and exponent 0, e.g. precision 3, digits 2 gives "0.00E+00".
      if (value == 0)
        d.assign(static_cast<size_t>(precision), '0');
      else
        Digits(value, precision, true, d, e);
      if (value < 0) out += '-';
      out += d[0];
      if (d.size() > 1) {
        out += point;
        out.append(d, 1);
      }
      out += 'E';
      out += e < 0 ? '-' : '+';
      std::string ex = std::to_string(std::abs(e));
      // `digits` is the minimum exponent width, so 1.5 at precision 3 and digits 2 gives
      // "1.50E+00".
      if (static_cast<int>(ex.size()) < digits) ex.insert(0, static_cast<size_t>(digits) - ex.size(), '0');
      out += ex;
      return out;
    }
    case TFloatFormat::ffFixed: {
      if (digits > 18) digits = 18;
      // When the integer part alone needs more than `precision` digits, the value goes out in
      // general form: 1234 at precision 3 gives "1.23E3".
      if (std::fabs(value) >= std::pow(10.0, precision)) return FloatToStrF(value, TFloatFormat::ffGeneral, precision, 0, fs);
      std::string d;
      int e = 0;
      if (value != 0) {
        const std::string sci = fmt::format("{:.16e}", std::fabs(value));
        // n counts the kept digits, from the leading one down to 10^-digits. For 0.0456 with 2
        // decimals the exponent is -2, so n = 1 and Digits rounds 4.56 to "5" at exponent -2,
        // printed as "0.05". When n is negative (0.0004 with 2 decimals), d stays empty.
        const int n = std::atoi(sci.c_str() + sci.find('e') + 1) + 1 + digits;  // digits to keep
        if (n >= 0) Digits(value, n, true, d, e);
      }
      // Place the digits: d holds the digits from 10^e down to 10^-digits.
      std::string intPart, fracPart;
      // Empty or all-zero digits print as zero with no sign, so -0.001 with 2 decimals gives
      // "0.00".
      if (d.empty() || d.find_first_not_of('0') == std::string::npos) {
        intPart = "0";
        fracPart.assign(static_cast<size_t>(digits), '0');
      } else {
        std::string all = d;
        // For a first digit below 10^0, zeros are prefixed so that `all` begins at 10^-1; the
        // comma expression then sets e to -1, making the integer part empty (printed as "0").
        if (e < 0) all.insert(0, static_cast<size_t>(-e - 1), '0'), e = -1;
        const size_t intLen = static_cast<size_t>(e + 1);
        all.resize(intLen + static_cast<size_t>(digits), '0');
        intPart = intLen ? all.substr(0, intLen) : "0";
        fracPart = all.substr(intLen);
        // The minus sign appears only when some printed digit is non-zero.
        if (value < 0 && all.find_first_not_of('0') != std::string::npos) out += '-';
      }
      out += intPart;
      if (digits > 0) {
        out += point;
        out += fracPart;
      }
      return out;
    }
  }
  return out;
}

std::string FloatToStr(double value, const TFormatSettings& fs) {
  return FloatToStrF(value, TFloatFormat::ffGeneral, 15, 0, fs);
}

// Only spaces are trimmed, and thousands separators are not accepted. With ',' as
// DecimalSeparator, " -1,5e3 " becomes "1.5e3" and then -1500, the sign being applied after
// from_chars. A lone separator or a bare exponent is rejected.
bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& fs) {
  size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  std::string norm;
  size_t i = b;
  bool negative = false;
  if (i < e && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  size_t mantissaDigits = 0;
  while (i < e && text[i] >= '0' && text[i] <= '9') norm += text[i++], ++mantissaDigits;
  if (i < e && text[i] == fs.DecimalSeparator) {
    norm += '.';
    ++i;
    while (i < e && text[i] >= '0' && text[i] <= '9') norm += text[i++], ++mantissaDigits;
  }
  if (mantissaDigits == 0) return false;
  if (i < e && (text[i] == 'e' || text[i] == 'E')) {
    norm += 'e';
    ++i;
    if (i < e && (text[i] == '+' || text[i] == '-')) norm += text[i++];
    size_t expDigits = 0;
    while (i < e && text[i] >= '0' && text[i] <= '9') norm += text[i++], ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != e) return false;
  double v = 0;
  const auto res = std::from_chars(norm.data(), norm.data() + norm.size(), v);
  // from_chars reports values out of double range, like "1e400", as an error, so they give false.
  if (res.ec != std::errc() || res.ptr != norm.data() + norm.size()) return false;
  value = negative ? -v : v;
  return true;
}

double StrToFloat(std::string_view text, const TFormatSettings& fs) {
  double v;
  if (!TryStrToFloat(text, v, fs)) throw EConvertError(fmt::format("'{}' is not a valid floating point value", text));
  return v;
}

// Leading spaces are skipped, while trailing ones make the parse fail. The sign comes before any
// hex prefix, so "-$FF" gives -255.
bool TryStrToInt64(std::string_view text, int64_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == text.size()) return false;
  uint64_t magnitude = 0;
  // A negative number may reach 2^63, so "-9223372036854775808" parses while the same digits
  // without '-' fail. Checking against (limit - d) / base before multiplying keeps magnitude from
  // wrapping.
  const uint64_t limit = negative ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    if (magnitude > (limit - d) / base) return false;
    magnitude = magnitude * base + d;
  }
  // Negation happens in unsigned arithmetic, so INT64_MIN needs no signed negation.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool TryStrToInt(std::string_view text, int32_t& value) {
  int64_t v;
  // The range test runs on the 64-bit value, so "$FFFFFFFF" (4294967295) fails rather than giving
  // -1.
  if (!TryStrToInt64(text, v) || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

int64_t StrToInt64(std::string_view text) {
  int64_t v;
  if (!TryStrToInt64(text, v)) throw EConvertError(fmt::format("'{}' is not a valid integer value", text));
  return v;
}

int32_t StrToInt(std::string_view text) {
  int32_t v;
  if (!TryStrToInt(text, v)) throw EConvertError(fmt::format("'{}' is not a valid integer value", text));
  return v;
}

// ---- dates and times to text --------------------------------------------------

namespace {

struct TDateParts {
  int Year, Month, Day, Hour, Min, Sec, MSec, Dow;
};

// `what` must be lower case; only the text's letters are folded. pos must not exceed the text's
// size.
bool StartsWithNoCase(std::string_view s, size_t pos, std::string_view what) {
  if (s.size() - pos < what.size()) return false;
  for (size_t i = 0; i < what.size(); ++i) {
    char c = s[pos + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != what[i]) return false;
  }
  return true;
}

// Quoted text is skipped, so an "am/pm" inside quotes does not switch hours to the 12-hour clock.
bool HasAmPm(std::string_view f) {
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == '\'' || f[i] == '"') {
      const char q = f[i];
      for (++i; i < f.size() && f[i] != q; ++i) {
      }
      continue;
    }
    if (StartsWithNoCase(f, i, "am/pm") || StartsWithNoCase(f, i, "a/p") || StartsWithNoCase(f, i, "ampm")) return true;
  }
  return false;
}

void Pad2(std::string& out, int v) { out += fmt::format("{:02}", v); }

void AppendFormat(std::string& out, std::string_view f, const TDateParts& p, TDateTime dt, const TFormatSettings& fs,
                  int depth) {
  // The depth limit ends recursion when format settings refer to one another, e.g. a
  // ShortDateFormat that contains "c".
  if (depth > 2) return;
  const bool twelve = HasAmPm(f);
  char last = 0;  // last specifier letter, upper case, for the "m after h" rule
  size_t i = 0;
  while (i < f.size()) {
    char c = f[i];
    if (c == '\'' || c == '"') {
      // An unterminated quote copies the rest of the format literally.
      const size_t end = f.find(c, i + 1);
      const size_t stop = end == std::string_view::npos ? f.size() : end;
      out.append(f.substr(i + 1, stop - i - 1));
      i = stop == f.size() ? stop : stop + 1;
      continue;
    }
    char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (u >= 'A' && u <= 'Z') {
      if (u == 'A') {
        if (StartsWithNoCase(f, i, "am/pm")) {
          if (c == 'A') out += p.Hour >= 12 ? "PM" : "AM";
          else out += p.Hour >= 12 ? "pm" : "am";
          i += 5;
        } else if (StartsWithNoCase(f, i, "a/p")) {
          // Before noon the format's own letter ('a' or 'A') is written; after noon, 'p' or 'P' of
          // the same case.
          out += (p.Hour >= 12 ? (c == 'A' ? 'P' : 'p') : c);
          i += 3;
        } else if (StartsWithNoCase(f, i, "ampm")) {
          out += p.Hour >= 12 ? fs.TimePMString : fs.TimeAMString;
          i += 4;
        } else {
          out += c;
          ++i;
        }
        continue;
      }
      size_t n = 1;
      while (i + n < f.size() && ((f[i + n] & ~0x20) == u)) ++n;
      // The ':' between letters does not reset `last`, so in "hh:mm" the "mm" prints minutes,
      // while in "dd/mm" it prints the month.
      if (u == 'M' && (last == 'H')) u = 'N';
      switch (u) {
        case 'C': {
          AppendFormat(out, fs.ShortDateFormat, p, dt, fs, depth + 1);
          // "c" adds the long time only when the time is not exactly midnight.
          if (p.Hour || p.Min || p.Sec || p.MSec) {
            out += ' ';
            AppendFormat(out, fs.LongTimeFormat, p, dt, fs, depth + 1);
          }
          break;
        }
        case 'D':
          // Counts 3 and 4 index the day names with the day of week minus 1; 5 gives the short
          // date, 6 or more the long date.
          if (n == 1) out += std::to_string(p.Day);
          else if (n == 2) Pad2(out, p.Day);
          else if (n == 3) out += fs.ShortDayNames[static_cast<size_t>(p.Dow - 1)];
          else if (n == 4) out += fs.LongDayNames[static_cast<size_t>(p.Dow - 1)];
          else if (n == 5) AppendFormat(out, fs.ShortDateFormat, p, dt, fs, depth + 1);
          else AppendFormat(out, fs.LongDateFormat, p, dt, fs, depth + 1);
          break;
        case 'M':
          if (n == 1) out += std::to_string(p.Month);
          else if (n == 2) Pad2(out, p.Month);
          else if (n == 3) out += fs.ShortMonthNames[static_cast<size_t>(p.Month - 1)];
          else out += fs.LongMonthNames[static_cast<size_t>(p.Month - 1)];
          break;
        case 'Y':
          // One or two letters give two digits (2024 gives "24"); three or more give four.
          if (n <= 2) Pad2(out, p.Year % 100);
          else out += fmt::format("{:04}", p.Year);
          break;
        case 'H': {
          int h = p.Hour;
          if (twelve) {
            // On the 12-hour clock 0 shows as 12 and 13 as 1.
            h %= 12;
            if (h == 0) h = 12;
          }
          if (n == 1) out += std::to_string(h);
          else Pad2(out, h);
          break;
        }
        case 'N':
          if (n == 1) out += std::to_string(p.Min);
          else Pad2(out, p.Min);
          break;
        case 'S':
          if (n == 1) out += std::to_string(p.Sec);
          else Pad2(out, p.Sec);
          break;
        case 'Z':
          // "z" and "zz" write milliseconds unpadded; "zzz" pads them to three digits.
          if (n < 3) out += std::to_string(p.MSec);
          else out += fmt::format("{:03}", p.MSec);
          break;
        case 'T':
          AppendFormat(out, n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, p, dt, fs, depth + 1);
          break;
        default:
          out.append(f.substr(i, n));
          break;
      }
      last = u;
      i += n;
      continue;
    }
    // '/' and ':' become the settings' separators; any other character is copied.
    if (c == '/') out += fs.DateSeparator;
    else if (c == ':') out += fs.TimeSeparator;
    else out += c;
    ++i;
  }
}

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime dt, const TFormatSettings& fs) {
  TDateParts p{};
  DecodeDateTime(dt, p.Year, p.Month, p.Day, p.Hour, p.Min, p.Sec, p.MSec);
  p.Dow = DayOfWeek(dt);
  std::string out;
  // An empty format means "c".
  AppendFormat(out, format.empty() ? std::string_view("c") : format, p, dt, fs, 0);
  return out;
}

std::string DateTimeToStr(TDateTime dt, const TFormatSettings& fs) { return FormatDateTime("c", dt, fs); }
std::string DateToStr(TDateTime dt, const TFormatSettings& fs) { return FormatDateTime("ddddd", dt, fs); }
std::string TimeToStr(TDateTime dt, const TFormatSettings& fs) { return FormatDateTime("tt", dt, fs); }

// ---- text to dates and times -------------------------------------------------

namespace {

// Each read skips spaces first, so spaces are allowed around numbers, separators and am/pm. Number
// stops after nine digits so the value fits an int; any further digits stay unread.
struct TScanner {
  std::string_view S;
  size_t Pos = 0;

  void Blanks() {
    while (Pos < S.size() && S[Pos] == ' ') ++Pos;
  }
  bool Number(int& value, int& length) {
    Blanks();
    const size_t start = Pos;
    long v = 0;
    while (Pos < S.size() && S[Pos] >= '0' && S[Pos] <= '9' && Pos - start < 9) v = v * 10 + (S[Pos++] - '0');
    length = static_cast<int>(Pos - start);
    value = static_cast<int>(v);
    return length > 0;
  }
  bool Char(char c) {
    Blanks();
    if (Pos < S.size() && S[Pos] == c) {
      ++Pos;
      return true;
    }
    return false;
  }
  bool Word(std::string_view w) {
    Blanks();
    if (StartsWithNoCase(S, Pos, w)) {
      Pos += w.size();
      return true;
    }
    return false;
  }
  bool AtEnd() {
    Blanks();
    return Pos == S.size();
  }
};

int CurrentYear() {
  int y, m, d;
  DecodeDate(Now(), y, m, d);
  return y;
}

// The order is always day, month, then an optional year, whatever ShortDateFormat says. A missing
// year means the current one. A one- or two-digit year gets the current century, so "05.03.24"
// read in the 2000s is 5 March 2024; three digits are taken as they stand.
bool ScanDate(TScanner& sc, TDateTime& value, const TFormatSettings& fs) {
  int n1, n2, n3 = 0, l1, l2, l3 = 0;
  if (!sc.Number(n1, l1) || !sc.Char(fs.DateSeparator) || !sc.Number(n2, l2)) return false;
  bool hasYear = false;
  if (sc.Char(fs.DateSeparator)) {
    if (!sc.Number(n3, l3)) return false;
    hasYear = true;
  }
  int year = hasYear ? n3 : CurrentYear();
  if (hasYear && l3 <= 2) year += CurrentYear() / 100 * 100;
  return TryEncodeDate(year, n2, n1, value);
}

// Hour and minute are required, seconds optional. A fraction of up to three digits after the
// decimal separator is scaled to milliseconds, so ".5" is 500. With am/pm, 12am gives 0, 12pm
// stays 12, 1pm gives 13, and hours outside 1..12 are rejected.
bool ScanTime(TScanner& sc, TDateTime& value, const TFormatSettings& fs) {
  int h, m = 0, s = 0, ms = 0, l;
  if (!sc.Number(h, l) || !sc.Char(fs.TimeSeparator) || !sc.Number(m, l)) return false;
  if (sc.Char(fs.TimeSeparator)) {
    if (!sc.Number(s, l)) return false;
    if (sc.Char(fs.DecimalSeparator)) {
      if (!sc.Number(ms, l) || l > 3) return false;
      while (l++ < 3) ms *= 10;
    }
  }
  if (sc.Word("am")) {
    if (h < 1 || h > 12) return false;
    if (h == 12) h = 0;
  } else if (sc.Word("pm")) {
    if (h < 1 || h > 12) return false;
    if (h != 12) h += 12;
  }
  return TryEncodeTime(h, m, s, ms, value);
}

}  // namespace

bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& fs) {
  TScanner sc{text};
  TDateTime d;
  if (!ScanDate(sc, d, fs) || !sc.AtEnd()) return false;
  value = d;
  return true;
}

bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& fs) {
  TScanner sc{text};
  TDateTime t;
  if (!ScanTime(sc, t, fs) || !sc.AtEnd()) return false;
  value = t;
  return true;
}

bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& fs) {
  TScanner sc{text};
  TDateTime d;
  if (ScanDate(sc, d, fs)) {
    if (sc.AtEnd()) {
      value = d;
      return true;
    }
    TDateTime t;
    if (!ScanTime(sc, t, fs) || !sc.AtEnd()) return false;
    // A non-negative date adds the time and a negative one subtracts it, so the time part moves
    // away from zero in both cases.
    value = d >= 0 ? d + t : d - t;
    return true;
  }
  // Text that does not start with a date is read again from its start as a time alone.
  return TryStrToTime(text, value, fs);
}

TDateTime StrToDate(std::string_view text, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDate(text, v, fs)) throw EConvertError(fmt::format("'{}' is not a valid date", text));
  return v;
}

TDateTime StrToTime(std::string_view text, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToTime(text, v, fs)) throw EConvertError(fmt::format("'{}' is not a valid time", text));
  return v;
}

TDateTime StrToDateTime(std::string_view text, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDateTime(text, v, fs)) throw EConvertError(fmt::format("'{}' is not a valid date and time", text));
  return v;
}

}  // namespace zorvu
