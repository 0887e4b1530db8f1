/*
 * Tests the Value variant's conversions, type names, comparisons, text form and linear
 * interpolation. Each conversion table row runs VarAsType, and the result must be Identical to the
 * expected value, kind included. The failure rows must raise EVariantOverflowError or
 * EVariantTypeCastError, and EConvertError catches both. VarAsTypeEx is checked on the program's
 * own type codes, VarCompareValue on pairs of different kinds, and VarToStr and InterpolateLinear
 * on Null and zero-width cases. Each table loop sets SCOPED_TRACE to the source value and target
 * kind, so a failing row names itself.
 */
#include "foundation/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zorvu {
namespace {

// One conversion row: the source value, the target kind code and the exact value the conversion
// must give.
struct TCastCase {
  Value From;
  TVarType To;
  Value Expected;
};

TEST(ValueTest, ConversionsKeepTheSystemRules) {
  // Worked numbers: 0.1 + 0.2 is not exactly 0.3 as a double, yet its text must be "0.3". Raw
  // currency counts ten-thousandths, so 1.23456 becomes 12345.6, which rounds to 12346. Raw 25000
  // is 2.5, which rounds half to even to 2. Raw 1234500 prints as "123.45" with its trailing zeros
  // dropped. A date's fraction is the time of day, so 45658.5 prints with 12:00:00 and 45658.0
  // prints the date alone.
  const TCastCase cases[] = {
      // Boolean true is -1 as a number and "True" as text; text and numbers back to Boolean.
      {Value(true), varInteger, Value(int32_t{-1})},
      {Value(true), varSmallint, Value(int16_t{-1})},
      {Value(false), varDouble, Value(0.0)},
      {Value(true), varOleStr, Value("True")},
      {Value(int32_t{2}), varBoolean, Value(true)},
      {Value(0.0), varBoolean, Value(false)},
      {Value("false"), varBoolean, Value(false)},
      {Value("TRUE"), varBoolean, Value(true)},
      {Value("-1"), varBoolean, Value(true)},
      {Value("0"), varBoolean, Value(false)},
      {Value("True"), varInteger, Value(int32_t{-1})},
      // "." is the decimal point both ways.
      {Value(1.5), varOleStr, Value("1.5")},
      {Value(" 2.25 "), varDouble, Value(2.25)},
      {Value("-1e3"), varDouble, Value(-1000.0)},
      {Value(0.1f), varOleStr, Value("0.1")},
      {Value(1e20), varOleStr, Value("1E20")},
      {Value(1.5e-5), varOleStr, Value("1.5E-5")},
      {Value(0.1 + 0.2), varOleStr, Value("0.3")},
      // Floating point to integers rounds half to even.
      {Value(2.5), varInteger, Value(int32_t{2})},
      {Value(3.5), varInteger, Value(int32_t{4})},
      {Value(-2.5), varInt64, Value(int64_t{-2})},
      {Value("2.5"), varWord, Value(uint16_t{2})},
      {Value(65535.4), varWord, Value(uint16_t{65535})},
      // Integers of every width, text in decimal and hex.
      {Value("  42"), varByte, Value(uint8_t{42})},
      {Value("$FF"), varByte, Value(uint8_t{255})},
      {Value("0x7fff"), varSmallint, Value(int16_t{32767})},
      {Value("-128"), varShortInt, Value(int8_t{-128})},
      {Value("18446744073709551615"), varUInt64, Value(uint64_t{18446744073709551615ull})},
      {Value(uint64_t{1} << 40), varInt64, Value(int64_t{1} << 40)},
      {Value(int64_t{-5}), varOleStr, Value("-5")},
      {Value(uint32_t{4000000000u}), varDouble, Value(4e9)},
      // Empty gives the empty value of each kind.
      {Value(), varInteger, Value(int32_t{0})},
      {Value(), varOleStr, Value("")},
      {Value(), varBoolean, Value(false)},
      // Currency keeps 4 decimals, rounding half to even.
      {Value(1.23456), varCurrency, Value::FromCurrencyRaw(12346)},
      {Value::FromCurrencyRaw(25000), varInteger, Value(int32_t{2})},
      {Value::FromCurrencyRaw(-15), varOleStr, Value("-0.0015")},
      {Value::FromCurrencyRaw(1234500), varOleStr, Value("123.45")},
      // Dates: text in the program's format, numbers as days since 1899-12-30.
      {Value::FromDate(45658.5), varOleStr, Value("01.01.2025 12:00:00")},
      {Value::FromDate(45658.0), varOleStr, Value("01.01.2025")},
      {Value("01.01.2025 12:00:00"), varDate, Value::FromDate(45658.5)},
      {Value(int32_t{45658}), varDate, Value::FromDate(45658.0)},
      {Value::FromDate(45658.25), varDouble, Value(45658.25)},
      // Null stays Null; anything becomes Null or Empty on request.
      {Value::Null(), varNull, Value::Null()},
      {Value(5.0), varNull, Value::Null()},
      {Value("x"), varEmpty, Value()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.From.DebugString() + " -> " + VarTypeAsText(c.To));
    const Value got = VarAsType(c.From, c.To);
    // Identical is used because == holds across kinds (3 == 3.0 below), so == alone could not tell
    // whether the target kind was reached.
    EXPECT_TRUE(got.Identical(c.Expected)) << got;
  }
}

TEST(ValueTest, SystemTypeCodesConvertAsDateAndText) {
  // varUnixTime is not a value kind of its own: VarAsTypeEx must produce a Date, which is then
  // checked as seconds through DateTimeToUnix.
  const Value asDate = VarAsTypeEx(Value("02.03.2024 4:05:06"), varUnixTime);
  EXPECT_EQ(asDate.VarType(), varDate);
  EXPECT_EQ(DateTimeToUnix(asDate.AsDateTime()), 1709352306);
  // varLocalText likewise maps to plain OleStr text.
  const Value asText = VarAsTypeEx(Value(int32_t{17}), varLocalText);
  EXPECT_EQ(asText.VarType(), varOleStr);
  EXPECT_EQ(asText.AsString(), "17");
  // A standard code passes through VarAsTypeEx unchanged, just as it does through VarAsType.
  EXPECT_TRUE(VarAsTypeEx(Value(uint16_t{7}), varWord).Identical(Value(uint16_t{7})));
}

// A row that must fail; Overflow picks which of the two error kinds it must raise.
struct TFailCase {
  Value From;
  TVarType To;
  bool Overflow;
};

TEST(ValueTest, FailedConversionsRaise) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Overflow rows: 9.3e18 is above the Int64 maximum of about 9.22e18, and 2^63 is exactly one
  // above it. 1e300 is beyond the Single range, and "-1" has no UInt64 value. Type-cast rows cover
  // Null, text that is not wholly a number, a comma used as a decimal point, the day 31.02,
  // varDispatch and the unknown code 999.
  const TFailCase cases[] = {
      {Value::Null(), varInteger, false},
      {Value::Null(), varOleStr, false},
      {Value("abc"), varInteger, false},
      {Value("1,5"), varDouble, false},  // the comma is no decimal point
      {Value("12abc"), varDouble, false},
      {Value("yes"), varBoolean, false},
      {Value("31.02.2024"), varDate, false},
      {Value(int32_t{256}), varByte, true},
      {Value(int32_t{-1}), varWord, true},
      {Value(70000.0), varSmallint, true},
      {Value(nan), varInteger, true},
      {Value(1e300), varSingle, true},
      {Value(9.3e18), varInt64, true},
      {Value(uint64_t{1} << 63), varInt64, true},
      {Value("-1"), varUInt64, true},
      {Value(1e19), varCurrency, true},
      {Value(1e9), varDate, true},
      {Value(1.0), varDispatch, false},
      {Value(1.0), TVarType{999}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.From.DebugString() + " -> " + VarTypeAsText(c.To));
    // The row's flag decides which specific exception is expected before the shared base class is
    // checked.
    if (c.Overflow)
      EXPECT_THROW(VarAsType(c.From, c.To), EVariantOverflowError);
    else
      EXPECT_THROW(VarAsType(c.From, c.To), EVariantTypeCastError);
    EXPECT_THROW(VarAsType(c.From, c.To), EConvertError);  // one kind catches them all
  }
}

TEST(ValueTest, TypeNames) {
  // Codes with no name print as "$" and four hex digits, so 0x123 gives "$0123".
  const std::pair<TVarType, const char*> cases[] = {
      {varEmpty, "Empty"},    {varNull, "Null"},          {varSmallint, "Smallint"}, {varInteger, "Integer"},
      {varSingle, "Single"},  {varDouble, "Double"},      {varCurrency, "Currency"}, {varDate, "Date"},
      {varOleStr, "OleStr"},  {varDispatch, "Dispatch"},  {varError, "Error"},       {varBoolean, "Boolean"},
      {varVariant, "Variant"}, {varUnknown, "Unknown"},   {varDecimal, "Decimal"},   {varShortInt, "ShortInt"},
      {varByte, "Byte"},      {varWord, "Word"},          {varLongWord, "LongWord"}, {varInt64, "Int64"},
      {varUInt64, "UInt64"},  {varString, "String"},      {varUString, "UnicodeString"},
      {varUnixTime, "UnixTime"}, {varLocalText, "LocalText"}, {TVarType{0x123}, "$0123"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(VarTypeAsTextEx(code), name) << code;
  // The plain VarTypeAsText has no name for the program's own varUnixTime code and prints the code
  // in hex instead; only the Ex form names it.
  EXPECT_EQ(VarTypeAsText(varUnixTime), "$0110");
}

TEST(ValueTest, ComparisonAcrossKinds) {
  using R = TVariantRelationship;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Mixed numeric kinds compare by value, so Int64 -1 is less than the UInt64 maximum even though
  // both have the same 64 bits. Text against a number is read as a number. Boolean true equals
  // both -1 and "True". Null equals only Null, Empty differs from empty text, and NaN differs even
  // from itself.
  const struct {
    Value A, B;
    R Expected;
  } cases[] = {
      {Value(int32_t{5}), Value(5.0), R::vrEqual},
      {Value(uint16_t{5}), Value(int64_t{6}), R::vrLessThan},
      {Value(int64_t{-1}), Value(uint64_t{18446744073709551615ull}), R::vrLessThan},
      {Value(uint64_t{18446744073709551615ull}), Value(int64_t{-1}), R::vrGreaterThan},
      {Value(true), Value(int32_t{-1}), R::vrEqual},
      {Value(true), Value("True"), R::vrEqual},
      {Value("10"), Value(int32_t{9}), R::vrGreaterThan},  // as numbers, not as text
      {Value("10"), Value("9"), R::vrLessThan},            // text with text: as text
      {Value::Null(), Value::Null(), R::vrEqual},
      {Value::Null(), Value(int32_t{0}), R::vrNotEqual},
      {Value(), Value(""), R::vrNotEqual},
      {Value(nan), Value(nan), R::vrNotEqual},
      {Value(1.5f), Value(1.5), R::vrEqual},
      {Value::FromCurrencyRaw(15000), Value(1.5), R::vrEqual},
      {Value::FromDate(45658.0), Value("01.01.2025"), R::vrEqual},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.A.DebugString() + " vs " + c.B.DebugString());
    EXPECT_EQ(VarCompareValue(c.A, c.B), c.Expected);
  }
  // Text that is no number, compared with a number, raises rather than giving an order.
  EXPECT_THROW(VarCompareValue(Value("abc"), Value(1.0)), EVariantTypeCastError);
  EXPECT_TRUE(Value(int32_t{3}) == Value(3.0));
  EXPECT_TRUE(Value(2.0) < Value(int32_t{3}));
  EXPECT_TRUE(Value(int32_t{3}) <= Value(3.0));
  // Null against a number is only NotEqual, so every ordering operator gives false.
  EXPECT_FALSE(Value::Null() < Value(1.0));
}

TEST(ValueTest, VarToStrGivesEmptyTextForNull) {
  EXPECT_EQ(VarToStr(Value::Null()), "");
  EXPECT_EQ(VarToStr(Value()), "");
  // A signed 8-bit value prints in decimal with its sign.
  EXPECT_EQ(VarToStr(Value(int8_t{-3})), "-3");
}

TEST(ValueTest, InterpolateLinear) {
  // Reading the arguments as x, x0, x1, y0, y1: 100 + (5 - 0) × (200 - 100) / (10 - 0) = 150.
  EXPECT_DOUBLE_EQ(InterpolateLinear(Value(int32_t{5}), Value(int32_t{0}), Value(int32_t{10}), Value(int32_t{100}),
                                     Value(int32_t{200}))
                       .AsDouble(),
                   150.0);
  // Here the result is 0 + (1 - 0) × (1 - 0) / (4 - 0) = 0.25; integer arguments must not truncate
  // it to 0.
  const Value r = InterpolateLinear(Value(uint16_t{1}), Value(0.0), Value(int32_t{4}), Value(0.0), Value(int32_t{1}));
  EXPECT_EQ(r.VarType(), varDouble);  // real division even on integers
  EXPECT_DOUBLE_EQ(r.AsDouble(), 0.25);
  // x0 equals x1, so the divisor x1 - x0 is zero.
  EXPECT_THROW(InterpolateLinear(Value(1.0), Value(2.0), Value(int32_t{2}), Value(0.0), Value(1.0)), EZeroDivide);
  // A Null x passes through as Null instead of raising.
  EXPECT_TRUE(InterpolateLinear(Value::Null(), Value(0.0), Value(1.0), Value(0.0), Value(1.0)).IsNull());
}

}  // namespace
}  // namespace zorvu
