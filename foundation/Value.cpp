#include "foundation/Value.h"

#include <fmt/format.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>

#include "foundation/FormatSettings.h"
#include "foundation/TextUtils.h"

namespace zorvu {

namespace {

// The message always names both type codes through VarTypeAsText, so an unnamed code appears as
// "$XXXX".
[[noreturn]] void CastError(TVarType from, TVarType to) {
  throw EVariantTypeCastError(
      fmt::format("Could not convert variant of type ({}) into type ({})", VarTypeAsText(from), VarTypeAsText(to)));
}

[[noreturn]] void OverflowError(TVarType from, TVarType to) {
  throw EVariantOverflowError(
      fmt::format("Overflow while converting variant of type ({}) into type ({})", VarTypeAsText(from), VarTypeAsText(to)));
}

bool IsSignedCode(TVarType t) {
  return t == varSmallint || t == varInteger || t == varShortInt || t == varInt64 || t == varBoolean;
}
bool IsUnsignedCode(TVarType t) { return t == varByte || t == varWord || t == varLongWord || t == varUInt64; }
bool IsFloatCode(TVarType t) { return t == varSingle || t == varDouble || t == varDate; }
bool IsTextCode(TVarType t) { return t == varOleStr || t == varString || t == varUString; }

// Strips only spaces and tabs, so text with a newline at either end fails every parse below.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Matches "true" or "false" with SameText, ignoring case. Any other text, numeric text included,
// leaves value unset and returns false.
bool TryTextToBool(std::string_view text, bool& value) {
  text = Trim(text);
  if (SameText(text, "true")) return value = true, true;
  if (SameText(text, "false")) return value = false, true;
  return false;
}

// A number taken from a value: one of signed, unsigned, floating point or currency.
struct TNumber {
  // The active field depends on Kind: S for nSigned and nCurrency (currency holds the raw value,
  // 10000 per unit), U for nUnsigned, D for nFloat.
  enum { nSigned, nUnsigned, nFloat, nCurrency } Kind = nSigned;
  int64_t S = 0;
  uint64_t U = 0;
  double D = 0;
};

// Tries the narrowest reading first. An int64 comes first, then a uint64 for digits above
// INT64_MAX, then a float, and last "true"/"false" as -1/0. For example, "18446744073709551615"
// gives nUnsigned and "1.5" gives nFloat. Text matching none of these raises a cast error reported
// with varOleStr as its source, whatever the text's own code.
TNumber TextToNumber(std::string_view text, TVarType to) {
  TNumber n;
  const std::string_view t = Trim(text);
  if (TryStrToInt64(t, n.S)) return n;
  uint64_t u = 0;
  const auto res = std::from_chars(t.data(), t.data() + t.size(), u);
  // from_chars may stop early, so the result counts only when it reached the end of the text.
  // Because from_chars takes no sign, a negative number can only come from the int64 attempt
  // above.
  if (res.ec == std::errc() && res.ptr == t.data() + t.size() && !t.empty()) {
    n.Kind = TNumber::nUnsigned;
    n.U = u;
    return n;
  }
  if (TryStrToFloat(t, n.D)) {
    n.Kind = TNumber::nFloat;
    return n;
  }
  bool b;
  if (TryTextToBool(t, b)) {
    n.S = b ? -1 : 0;
    return n;
  }
  CastError(varOleStr, to);
}

// Turns a raw currency value into whole units, rounding half to even. For example, 25000 (2.5)
// gives 2, 35000 (3.5) gives 4, and -15000 (-1.5) gives -2. The % result takes the sign of raw,
// which is why its absolute value is used.
int64_t CurrencyRound(int64_t raw) {
  int64_t q = raw / 10000;
  const int64_t r = raw % 10000;
  const int64_t sign = raw < 0 ? -1 : 1;
  const int64_t ar = r < 0 ? -r : r;
  if (ar > 5000 || (ar == 5000 && (q % 2 != 0))) q += sign;
  return q;
}

// Negating in uint64_t keeps INT64_MIN representable. Trailing fraction zeros are dropped. For
// example, 12500 gives "1.25", 10000 gives "1", and -5 gives "-0.0005".
std::string CurrencyToStr(int64_t raw) {
  const bool negative = raw < 0;
  const uint64_t mag = negative ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
  std::string out = negative ? "-" : "";
  out += std::to_string(mag / 10000);
  uint64_t frac = mag % 10000;
  if (frac) {
    std::string f = fmt::format("{:04}", frac);
    while (f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  return out;
}

}  // namespace

// Reads the parts of a Value for the conversions below.
struct TValueParts {
  static TNumber Number(const Value& v, TVarType to);
};

// A default Value is Empty, so only the type code needs changing.
Value Value::Null() {
  Value v;
  v.FType = varNull;
  return v;
}

Value Value::FromDate(TDateTime dt) {
  Value v;
  v.FType = varDate;
  v.FDouble = dt;
  return v;
}

// Goes through the Double-to-Currency branch of VarAsType, which gives half-to-even rounding to
// four decimals and raises on overflow.
Value Value::FromCurrency(double d) { return VarAsType(Value(d), varCurrency); }

Value Value::FromCurrencyRaw(int64_t raw) {
  Value v;
  v.FType = varCurrency;
  v.FInt = raw;
  return v;
}

// When textType is not one of the three text codes, the value keeps the varOleStr set by the
// string constructor.
Value Value::FromText(std::string text, TVarType textType) {
  Value v(std::move(text));
  if (IsTextCode(textType)) v.FType = textType;
  return v;
}

bool Value::IsNumeric() const {
  return IsSignedCode(FType) || IsUnsignedCode(FType) || IsFloatCode(FType) || FType == varCurrency;
}

// Boolean is stored like a signed integer but is left out here, while IsNumeric counts it.
bool Value::IsInteger() const { return (IsSignedCode(FType) && FType != varBoolean) || IsUnsignedCode(FType); }

// The narrowing cast cannot lose bits, because VarAsType has already checked the value against the
// int32 range.
int32_t Value::AsInteger() const { return static_cast<int32_t>(VarAsType(*this, varInteger).FInt); }
int64_t Value::AsInt64() const { return VarAsType(*this, varInt64).FInt; }
uint64_t Value::AsUInt64() const { return VarAsType(*this, varUInt64).FUInt; }
double Value::AsDouble() const { return VarAsType(*this, varDouble).FDouble; }
bool Value::AsBoolean() const { return VarAsType(*this, varBoolean).FInt != 0; }
TDateTime Value::AsDateTime() const { return VarAsType(*this, varDate).FDouble; }
std::string Value::AsString() const { return VarAsType(*this, varOleStr).FText; }
int64_t Value::CurrencyRaw() const { return VarAsType(*this, varCurrency).FInt; }

bool Value::Identical(const Value& other) const {
  if (FType != other.FType) return false;
  if (IsTextCode(FType)) return FText == other.FText;
  if (IsFloatCode(FType)) {
    if (std::isnan(FDouble) && std::isnan(other.FDouble)) return true;
    return std::memcmp(&FDouble, &other.FDouble, sizeof(double)) == 0;
  }
  return FInt == other.FInt;
}

// A Date is printed as its raw number, with 17 significant digits, rather than as date text. Every
// other kind goes through the OleStr conversion, so a Currency value prints like "Currency 1.25".
std::string Value::DebugString() const {
  if (FType == varEmpty || FType == varNull) return VarTypeAsText(FType);
  if (IsTextCode(FType)) return VarTypeAsText(FType) + " '" + FText + "'";
  if (FType == varDate) return "Date " + FloatToStrF(FDouble, TFloatFormat::ffGeneral, 17, 0);
  return VarTypeAsText(FType) + " " + VarAsType(*this, varOleStr).FText;
}

std::ostream& operator<<(std::ostream& os, const Value& v) { return os << v.DebugString(); }

// Empty reads as signed 0, and Boolean reads as signed -1/0. Date is read as a float, so a date
// compares and converts as its day number. Null and codes with no branch raise a cast error. The
// parameter to is used only for error messages.
TNumber TValueParts::Number(const Value& v, TVarType to) {
  TNumber n;
  if (v.FType == varEmpty) return n;
  if (IsSignedCode(v.FType)) {
    n.S = v.FInt;
  } else if (IsUnsignedCode(v.FType)) {
    n.Kind = TNumber::nUnsigned;
    n.U = v.FUInt;
  } else if (IsFloatCode(v.FType)) {
    n.Kind = TNumber::nFloat;
    n.D = v.FDouble;
  } else if (v.FType == varCurrency) {
    n.Kind = TNumber::nCurrency;
    n.S = v.FInt;
  } else if (IsTextCode(v.FType)) {
    n = TextToNumber(v.FText, to);
  } else {
    CastError(v.FType, to);
  }
  return n;
}

namespace {

// The bounds are inclusive. A float is rounded with nearbyint, which rounds half to even under the
// default rounding mode, and only then range-checked. For example, 127.5 rounds to 128 and
// overflows ShortInt, while 126.5 gives 126. The upper test uses hi + 1.0 as a strict bound, so
// the check still works for INT64_MAX, whose double value is 2^63.
int64_t ToSigned(const TNumber& n, int64_t lo, int64_t hi, TVarType from, TVarType to) {
  switch (n.Kind) {
    case TNumber::nSigned:
      if (n.S < lo || n.S > hi) OverflowError(from, to);
      return n.S;
    case TNumber::nUnsigned:
      if (n.U > static_cast<uint64_t>(hi)) OverflowError(from, to);
      return static_cast<int64_t>(n.U);
    case TNumber::nCurrency: {
      const int64_t q = CurrencyRound(n.S);
      if (q < lo || q > hi) OverflowError(from, to);
      return q;
    }
    case TNumber::nFloat: {
      if (!std::isfinite(n.D)) OverflowError(from, to);
      const double r = std::nearbyint(n.D);  // half to even
      if (r < static_cast<double>(lo) || r >= static_cast<double>(hi) + 1.0) OverflowError(from, to);
      return static_cast<int64_t>(r);
    }
  }
  return 0;
}

// Any negative source overflows, including a float that rounds to 0 or more after the check. For
// example, -0.4 rounds to -0 and passes, giving 0.
uint64_t ToUnsigned(const TNumber& n, uint64_t hi, TVarType from, TVarType to) {
  switch (n.Kind) {
    case TNumber::nSigned:
      if (n.S < 0 || static_cast<uint64_t>(n.S) > hi) OverflowError(from, to);
      return static_cast<uint64_t>(n.S);
    case TNumber::nUnsigned:
      if (n.U > hi) OverflowError(from, to);
      return n.U;
    case TNumber::nCurrency: {
      const int64_t q = CurrencyRound(n.S);
      if (q < 0 || static_cast<uint64_t>(q) > hi) OverflowError(from, to);
      return static_cast<uint64_t>(q);
    }
    case TNumber::nFloat: {
      if (!std::isfinite(n.D)) OverflowError(from, to);
      const double r = std::nearbyint(n.D);
      if (r < 0 || r >= static_cast<double>(hi) + 1.0) OverflowError(from, to);
      return static_cast<uint64_t>(r);
    }
  }
  return 0;
}

// Currency is divided by 10000 here, so comparing or interpolating Currency with other kinds uses
// its unit value.
double ToDouble(const TNumber& n) {
  switch (n.Kind) {
    case TNumber::nSigned: return static_cast<double>(n.S);
    case TNumber::nUnsigned: return static_cast<double>(n.U);
    case TNumber::nCurrency: return static_cast<double>(n.S) / 10000.0;
    case TNumber::nFloat: return n.D;
  }
  return 0;
}

// Dates must lie in [MinDate, MaxDate), which covers 0001-01-01 up to, but not including,
// 10000-01-01.
constexpr double MinDate = -693593.0;   // 0001-01-01
constexpr double MaxDate = 2958466.0;   // 10000-01-01

}  // namespace

// The same type returns a copy unchanged. Empty and Null targets always succeed. A Null source
// fails for every other target, so Null never reaches TValueParts::Number from here.
Value VarAsType(const Value& v, TVarType type) {
  if (v.FType == type) return v;
  if (type == varEmpty) return Value();
  if (type == varNull) return Value::Null();
  if (v.FType == varNull) CastError(varNull, type);
  const TVarType from = v.FType;
  Value r;
  r.FType = type;
  switch (type) {
    case varShortInt: r.FInt = ToSigned(TValueParts::Number(v, type), INT8_MIN, INT8_MAX, from, type); break;
    case varSmallint: r.FInt = ToSigned(TValueParts::Number(v, type), INT16_MIN, INT16_MAX, from, type); break;
    case varInteger: r.FInt = ToSigned(TValueParts::Number(v, type), INT32_MIN, INT32_MAX, from, type); break;
    case varInt64: r.FInt = ToSigned(TValueParts::Number(v, type), INT64_MIN, INT64_MAX, from, type); break;
    case varByte: r.FUInt = ToUnsigned(TValueParts::Number(v, type), UINT8_MAX, from, type); break;
    case varWord: r.FUInt = ToUnsigned(TValueParts::Number(v, type), UINT16_MAX, from, type); break;
    case varLongWord: r.FUInt = ToUnsigned(TValueParts::Number(v, type), UINT32_MAX, from, type); break;
    case varUInt64: r.FUInt = ToUnsigned(TValueParts::Number(v, type), UINT64_MAX, from, type); break;
    case varSingle: {
      const double d = ToDouble(TValueParts::Number(v, type));
      // Only finite values above FLT_MAX raise an error. Infinity and NaN pass through the float
      // cast unchanged. For example, 1e39 overflows, while a double infinity stays infinite.
      if (std::isfinite(d) && std::fabs(d) > FLT_MAX) OverflowError(from, type);
      r.FDouble = static_cast<float>(d);
      break;
    }
    case varDouble: r.FDouble = ToDouble(TValueParts::Number(v, type)); break;
    case varDate: {
      double d;
      // Date text is parsed as a date-time, not as a number, so numeric text such as "45000" takes
      // this path too.
      if (IsTextCode(from)) {
        if (!TryStrToDateTime(v.FText, d)) CastError(from, type);
      } else {
        d = ToDouble(TValueParts::Number(v, type));
      }
      // The comparison is written negated so that NaN also fails it and raises overflow.
      if (!(d >= MinDate && d < MaxDate)) OverflowError(from, type);
      r.FDouble = d;
      break;
    }
    case varCurrency: {
      const TNumber n = TValueParts::Number(v, type);
      // Integer sources are bounded before the multiplication by 10000, so that product cannot
      // overflow. A Currency source never gets here, since the same type returns early. The
      // remaining float path rounds the scaled value half to even. For example, 1.23456 becomes
      // raw 12346, that is 1.2346.
      constexpr int64_t kMaxUnits = INT64_MAX / 10000;
      if (n.Kind == TNumber::nSigned) {
        if (n.S > kMaxUnits || n.S < -kMaxUnits) OverflowError(from, type);
        r.FInt = n.S * 10000;
      } else if (n.Kind == TNumber::nUnsigned) {
        if (n.U > static_cast<uint64_t>(kMaxUnits)) OverflowError(from, type);
        r.FInt = static_cast<int64_t>(n.U) * 10000;
      } else {
        const double raw = std::nearbyint(n.D * 10000.0);
        // Both bounds equal ±2^63 as doubles. So the check keeps the value in int64 range before
        // the cast, accepting -2^63 and rejecting 2^63.
        if (!std::isfinite(raw) || raw >= 9223372036854775807.0 || raw < -9223372036854775807.0)
          OverflowError(from, type);
        r.FInt = static_cast<int64_t>(raw);
      }
      break;
    }
    case varBoolean: {
      bool b = false;
      // Only "true"/"false" text is taken as a word. Other text goes through numeric parsing, so
      // "0" is false, "2" is true, and "abc" raises a cast error.
      if (IsTextCode(from) && TryTextToBool(v.FText, b)) {
      } else {
        const TNumber n = TValueParts::Number(v, type);
        switch (n.Kind) {
          case TNumber::nSigned:
          case TNumber::nCurrency: b = n.S != 0; break;
          case TNumber::nUnsigned: b = n.U != 0; break;
          case TNumber::nFloat: b = n.D != 0; break;
        }
      }
      r.FInt = b ? -1 : 0;
      break;
    }
    case varOleStr:
    case varString:
    case varUString: {
      // Each source kind has its own text form. Single text uses 7 significant digits, so its
      // float value is not printed with double precision. A date outside what DateTimeToStr can
      // format is reported as an overflow, not as a conversion error.
      if (IsTextCode(from)) r.FText = v.FText;
      else if (from == varEmpty) r.FText.clear();
      else if (from == varBoolean) r.FText = v.FInt ? "True" : "False";
      else if (IsSignedCode(from)) r.FText = std::to_string(v.FInt);
      else if (IsUnsignedCode(from)) r.FText = std::to_string(v.FUInt);
      else if (from == varSingle) r.FText = FloatToStrF(v.FDouble, TFloatFormat::ffGeneral, 7, 0);
      else if (from == varDouble) r.FText = FloatToStr(v.FDouble);
      else if (from == varCurrency) r.FText = CurrencyToStr(v.FInt);
      else if (from == varDate) {
        try {
          r.FText = DateTimeToStr(v.FDouble);
        } catch (const EConvertError&) {
          OverflowError(from, type);
        }
      } else CastError(from, type);
      break;
    }
    default:
      CastError(from, type);
  }
  return r;
}

Value VarAsTypeEx(const Value& v, TVarType type) {
  // The two system codes are only ever declared tag types, so they are mapped to their standard
  // codes before conversion. The resulting value carries varDate or varOleStr.
  if (type == varUnixTime) type = varDate;
  else if (type == varLocalText) type = varOleStr;
  return VarAsType(v, type);
}

std::string VarTypeAsText(TVarType type) {
  // The array index is the type code. Code 15 has no name, so it and any code above 21 other than
  // the two string codes print as hex. For example, 272 gives "$0110".
  static const char* const kNames[] = {"Empty", "Null", "Smallint", "Integer", "Single",  "Double",
                                       "Currency", "Date", "OleStr", "Dispatch", "Error", "Boolean",
                                       "Variant", "Unknown", "Decimal", nullptr, "ShortInt", "Byte",
                                       "Word", "LongWord", "Int64", "UInt64"};
  if (type < std::size(kNames) && kNames[type]) return kNames[type];
  if (type == varString) return "String";
  if (type == varUString) return "UnicodeString";
  return fmt::format("${:04X}", type);
}

std::string VarTypeAsTextEx(TVarType type) {
  if (type == varUnixTime) return "UnixTime";
  if (type == varLocalText) return "LocalText";
  return VarTypeAsText(type);
}

std::string VarToStr(const Value& v) {
  // Other values go through AsString and can still raise, for example a Date that DateTimeToStr
  // cannot format.
  if (v.IsNull() || v.IsEmpty()) return {};
  return v.AsString();
}

// The checks run in a fixed order. Null and Empty match only their own kind. Text against text
// compares bytes, so the comparison is case-sensitive. Boolean against text compares both as
// Booleans, and text against Date compares both as dates. Everything else goes through TNumber.
TVariantRelationship VarCompareValue(const Value& a, const Value& b) {
  using R = TVariantRelationship;
  const TVarType ta = a.VarType(), tb = b.VarType();
  if (ta == varNull || tb == varNull) return ta == tb ? R::vrEqual : R::vrNotEqual;
  if (ta == varEmpty || tb == varEmpty) return ta == tb ? R::vrEqual : R::vrNotEqual;
  auto order = [](auto x, auto y) { return x < y ? R::vrLessThan : (y < x ? R::vrGreaterThan : R::vrEqual); };
  if (IsTextCode(ta) && IsTextCode(tb)) {
    const int c = a.AsString().compare(b.AsString());
    return c < 0 ? R::vrLessThan : (c > 0 ? R::vrGreaterThan : R::vrEqual);
  }
  if (ta == varBoolean || tb == varBoolean) {
    // True is -1, so True orders below False here and in the numeric path below.
    if (IsTextCode(ta) || IsTextCode(tb)) return order(a.AsBoolean() ? -1 : 0, b.AsBoolean() ? -1 : 0);
  }
  if ((IsTextCode(ta) && tb == varDate) || (ta == varDate && IsTextCode(tb))) {
    return order(a.AsDateTime(), b.AsDateTime());
  }
  // Each side passes the other's type only so that a cast error names it.
  const TNumber x = TValueParts::Number(a, tb), y = TValueParts::Number(b, ta);
  const bool xi = x.Kind == TNumber::nSigned || x.Kind == TNumber::nUnsigned;
  const bool yi = y.Kind == TNumber::nSigned || y.Kind == TNumber::nUnsigned;
  if (xi && yi) {
    if (x.Kind == TNumber::nSigned && y.Kind == TNumber::nSigned) return order(x.S, y.S);
    if (x.Kind == TNumber::nUnsigned && y.Kind == TNumber::nUnsigned) return order(x.U, y.U);
    // A negative signed value is below every unsigned value. Otherwise the values compare in
    // uint64. For example, Int64 -1 against UInt64 18446744073709551615 gives vrLessThan rather
    // than a wrapped comparison.
    if (x.Kind == TNumber::nSigned) return x.S < 0 ? R::vrLessThan : order(static_cast<uint64_t>(x.S), y.U);
    return y.S < 0 ? R::vrGreaterThan : order(x.U, static_cast<uint64_t>(y.S));
  }
  // Two Currency values compare by raw integer, which avoids the rounding of the double path.
  // Currency against any other kind falls through to double.
  if (x.Kind == TNumber::nCurrency && y.Kind == TNumber::nCurrency) return order(x.S, y.S);
  const double dx = ToDouble(x), dy = ToDouble(y);
  if (std::isnan(dx) || std::isnan(dy)) return R::vrNotEqual;
  return order(dx, dy);
}

bool operator==(const Value& a, const Value& b) { return VarCompareValue(a, b) == TVariantRelationship::vrEqual; }
bool operator<(const Value& a, const Value& b) { return VarCompareValue(a, b) == TVariantRelationship::vrLessThan; }
bool operator>(const Value& a, const Value& b) { return VarCompareValue(a, b) == TVariantRelationship::vrGreaterThan; }

// The Null check comes before any conversion. Empty is not caught there and converts to 0. For
// example, x=5, x1=0, x2=10, y1=100, y2=200 gives 100 + 5*100/10 = 150.
Value InterpolateLinear(const Value& x, const Value& x1, const Value& x2, const Value& y1, const Value& y2) {
  for (const Value* v : {&x, &x1, &x2, &y1, &y2})
    if (v->IsNull()) return Value::Null();
  const double dx = x2.AsDouble() - x1.AsDouble();
  if (dx == 0) throw EZeroDivide("Floating point division by zero");
  return Value(y1.AsDouble() + (x.AsDouble() - x1.AsDouble()) * (y2.AsDouble() - y1.AsDouble()) / dx);
}

}  // namespace zorvu
