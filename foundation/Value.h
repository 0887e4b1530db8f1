#pragma once
// Value: the program's variant. One tagged union of the value kinds a tag, a setting or a
// client write can carry, with one set of conversions: "." is the decimal point in every
// text form, Boolean true is -1 as a number, floating point goes to integers by rounding
// half to even, and a value that does not fit its target raises EVariantOverflowError.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "foundation/ConvertErrors.h"
#include "foundation/TimeUtils.h"

namespace zorvu {

using TVarType = uint16_t;

// Standard value type codes.
constexpr TVarType varEmpty = 0;
constexpr TVarType varNull = 1;
constexpr TVarType varSmallint = 2;   // signed 16-bit
constexpr TVarType varInteger = 3;    // signed 32-bit
constexpr TVarType varSingle = 4;     // 32-bit float
constexpr TVarType varDouble = 5;     // 64-bit float
constexpr TVarType varCurrency = 6;   // fixed point, 4 decimals
constexpr TVarType varDate = 7;       // TDateTime
constexpr TVarType varOleStr = 8;     // text (held as UTF-8)
constexpr TVarType varDispatch = 9;
constexpr TVarType varError = 10;
constexpr TVarType varBoolean = 11;   // true is -1
constexpr TVarType varVariant = 12;
constexpr TVarType varUnknown = 13;
constexpr TVarType varDecimal = 14;
constexpr TVarType varShortInt = 16;  // signed 8-bit
constexpr TVarType varByte = 17;      // unsigned 8-bit
constexpr TVarType varWord = 18;      // unsigned 16-bit
constexpr TVarType varLongWord = 19;  // unsigned 32-bit
constexpr TVarType varInt64 = 20;
constexpr TVarType varUInt64 = 21;
constexpr TVarType varString = 0x100;   // text (held as UTF-8)
constexpr TVarType varUString = 0x102;  // text (held as UTF-8)
// The system's own codes: declared tag types only, never the type of a stored value.
constexpr TVarType varUnixTime = 272;   // converted as varDate
constexpr TVarType varLocalText = 273;  // converted as varOleStr

struct TValueParts;

class Value {
 public:
  Value() = default;  // Empty
  Value(bool v) : FType(varBoolean), FInt(v ? -1 : 0) {}
  Value(int8_t v) : FType(varShortInt), FInt(v) {}
  Value(uint8_t v) : FType(varByte), FUInt(v) {}
  Value(int16_t v) : FType(varSmallint), FInt(v) {}
  Value(uint16_t v) : FType(varWord), FUInt(v) {}
  Value(int32_t v) : FType(varInteger), FInt(v) {}
  Value(uint32_t v) : FType(varLongWord), FUInt(v) {}
  Value(int64_t v) : FType(varInt64), FInt(v) {}
  Value(uint64_t v) : FType(varUInt64), FUInt(v) {}
  Value(float v) : FType(varSingle), FDouble(v) {}
  Value(double v) : FType(varDouble), FDouble(v) {}
  Value(const char* v) : FType(varOleStr), FText(v) {}
  Value(std::string v) : FType(varOleStr), FText(std::move(v)) {}
  Value(std::string_view v) : FType(varOleStr), FText(v) {}

  static Value Null();
  static Value Empty() { return Value(); }
  static Value FromDate(TDateTime dt);
  // Currency from a number (rounded half to even to 4 decimals; overflow raises) or
  // from its raw form (the value times 10000).
  static Value FromCurrency(double v);
  static Value FromCurrencyRaw(int64_t raw);
  // Text with one of the three text codes.
  static Value FromText(std::string text, TVarType textType);

  TVarType VarType() const { return FType; }
  bool IsNull() const { return FType == varNull; }
  bool IsEmpty() const { return FType == varEmpty; }
  bool IsText() const { return FType == varOleStr || FType == varString || FType == varUString; }
  // Integers of any width, floats, currency, date and Boolean.
  bool IsNumeric() const;
  bool IsInteger() const;   // integers of any width

  // Conversions (as VarAsType: they raise EConvertError and its kinds).
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  uint64_t AsUInt64() const;
  double AsDouble() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;
  std::string AsString() const;
  int64_t CurrencyRaw() const;  // a currency value's raw form (value x 10000); other kinds converted

  // Same type and same content (NaN equals NaN here); for tests and lookups.
  bool Identical(const Value& other) const;
  // "Integer 5", "OleStr 'x'", "Null"; for logs and test failures.
  std::string DebugString() const;

 private:
  friend Value VarAsType(const Value& v, TVarType type);
  friend struct TValueParts;

  TVarType FType = varEmpty;
  union {
    int64_t FInt = 0;  // signed integers, Boolean (-1/0), currency (raw)
    uint64_t FUInt;    // unsigned integers
    double FDouble;    // single, double, date
  };
  std::string FText;
};

std::ostream& operator<<(std::ostream& os, const Value& v);

// The value converted to a type code. Null converts only to Null (and Empty); Empty
// gives 0, false, "" or the date 0. Raises EVariantTypeCastError when the value cannot
// be converted, EVariantOverflowError when it does not fit.
Value VarAsType(const Value& v, TVarType type);
// VarAsType after replacing varUnixTime by varDate and varLocalText by varOleStr.
Value VarAsTypeEx(const Value& v, TVarType type);

// "Integer", "OleStr", ...; "$XXXX" for codes without a name.
std::string VarTypeAsText(TVarType type);
// As VarTypeAsText, and "UnixTime" for 272, "LocalText" for 273.
std::string VarTypeAsTextEx(TVarType type);

// Text of a value; Null and Empty give "".
std::string VarToStr(const Value& v);

// Comparison of values by content across kinds (5 as Integer equals 5.0 as Double, a
// Boolean compares as -1/0, text against a number compares as a number). Null equals
// Null and nothing else; Empty likewise. NaN equals nothing. Text that is no number,
// compared with a number, raises EVariantTypeCastError.
enum class TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };
TVariantRelationship VarCompareValue(const Value& a, const Value& b);
bool operator==(const Value& a, const Value& b);
inline bool operator!=(const Value& a, const Value& b) { return !(a == b); }
bool operator<(const Value& a, const Value& b);
bool operator>(const Value& a, const Value& b);
inline bool operator<=(const Value& a, const Value& b) { return a < b || a == b; }
inline bool operator>=(const Value& a, const Value& b) { return a > b || a == b; }

// y1 + (x - x1) * (y2 - y1) / (x2 - x1), as a Double. Null anywhere gives Null;
// x1 = x2 raises EZeroDivide; a value that is no number raises EVariantTypeCastError.
Value InterpolateLinear(const Value& x, const Value& x1, const Value& x2, const Value& y1, const Value& y2);

}  // namespace zorvu
