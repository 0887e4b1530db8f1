/*
 * Tests the text helpers: transliteration into upper-case Latin, locale-independent upper-casing,
 * OEM decoding, splitting, trailing-digit extraction, and integer and float parsing that throws
 * EConvertError on bad input.
 */
#include "foundation/TextUtils.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/ConvertErrors.h"

namespace zorvu {
namespace {

TEST(TextUtilsTest, Transliterate) {
  // Output is upper case throughout. Spaces become underscores, dots become slashes, commas and
  // hyphens stay, and characters with no entry are kept.
  const std::pair<const char*, const char*> cases[] = {
      {"Насос 1.Давление", "NASOS_1/DAVLENIE"},
      {"ёлка", "YELKA"},
      {"Объём", "OBYEM"},
      {"Щука-Хищник", "SHCHUKA-KHISHCHNIK"},
      {"эй, цирк", "EEYI,_TSIRK"},
      {"abc", "ABC"},
      {"", ""},
      {"é№", "É№"},  // no entry: kept (upper-cased)
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Transliterate(in), out) << in;
}

// Eight concurrent calls must each return the whole result, so calls must not disturb one another.
TEST(TextUtilsTest, TransliterateFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&results, i] { results[i] = Transliterate("Жук"); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "ZHUK");
}

TEST(TextUtilsTest, UpperCaseIsTheSameInEveryLocale) {
  EXPECT_EQ(UpperCaseText("привет, ёж! abc"), "ПРИВЕТ, ЁЖ! ABC");
}

TEST(TextUtilsTest, OemText) {
  EXPECT_EQ(OemToUnicode("\x8f\xe0\xa8\xa2\xa5\xe2"), "Привет");
  EXPECT_EQ(OemToUnicode(""), "");
}

// A trailing separator adds no piece, but a leading or doubled one adds an empty piece. Empty text
// gives no pieces at all.
TEST(TextUtilsTest, SplitString) {
  const struct {
    const char* Text;
    std::vector<std::string> Pieces;
  } cases[] = {
      {"a;;b;", {"a", "", "b"}},
      {"", {}},
      {";", {""}},
      {";a", {"", "a"}},
      {"abc", {"abc"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitString(c.Text, ';'), c.Pieces) << c.Text;
}

// Only a run of digits at the very end counts, with leading zeros kept. The digits output is
// overwritten even when there are none.
TEST(TextUtilsTest, SplitTrailingDigits) {
  const struct {
    const char* Text;
    const char* Rest;
    const char* Digits;
  } cases[] = {
      {"Tag017", "Tag", "017"},
      {"17", "", "17"},
      {"Tag", "Tag", ""},
      {"T1a", "T1a", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    std::string digits = "junk";
    EXPECT_EQ(SplitTrailingDigits(c.Text, digits), c.Rest) << c.Text;
    EXPECT_EQ(digits, c.Digits) << c.Text;
  }
}

TEST(TextUtilsTest, IntegerText) {
  EXPECT_EQ(IntToAnsiStr(-42), "-42");
  EXPECT_EQ(AnsiStrToInt("123"), 123);
  EXPECT_EQ(AnsiStrToInt("-2147483648"), INT32_MIN);
  // Rejects empty text, trailing letters, fractions, values past the 32-bit range, and a sign
  // separated by a space.
  for (const char* bad : {"", "12a", "1.5", "2147483648", "- 1"})
    EXPECT_THROW(AnsiStrToInt(bad), EConvertError) << bad;
}

// The flag rejects negatives but admits zero. Float text needs a dot; a comma throws.
TEST(TextUtilsTest, CheckedNumbersFromTheUser) {
  EXPECT_EQ(StrToIntChecked("0", true), 0);
  EXPECT_EQ(StrToIntChecked("-5", false), -5);
  EXPECT_DOUBLE_EQ(StrToFloatChecked("2.5", true), 2.5);
  EXPECT_DOUBLE_EQ(StrToFloatChecked("-0.5", false), -0.5);
  try {
    StrToIntChecked("-5", true);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Допустимо только положительное число");
  }
  EXPECT_THROW(StrToFloatChecked("-0.1", true), EConvertError);
  EXPECT_THROW(StrToFloatChecked("2,5", false), EConvertError);
  EXPECT_THROW(StrToIntChecked("x", false), EConvertError);
}

}  // namespace
}  // namespace zorvu
