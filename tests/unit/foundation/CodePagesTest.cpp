/*
 * Round-trips UTF-8 text through the single-byte ANSI and OEM pages and through UTF-16. It checks
 * the lossless flag that the narrowing conversions report, and that '?' replaces a character the
 * page cannot hold.
 */
#include "foundation/CodePages.h"

#include <gtest/gtest.h>

namespace zorvu {
namespace {

struct CodePageCase {
  const char* utf8;
  const char* ansi;
  const char* oem;
};

TEST(CodePages, RoundTripsCyrillicInBothPages) {
  const CodePageCase cases[] = {
      {"", "", ""},
      {"abc 123", "abc 123", "abc 123"},
      {"Привет", "\xCF\xF0\xE8\xE2\xE5\xF2", "\x8F\xE0\xA8\xA2\xA5\xE2"},
      {"Ёё№", "\xA8\xB8\xB9", "\xF0\xF1\xFC"},
  };
  for (const auto& c : cases) {
    // The flag starts false here and true in the next test, so each check shows that the call
    // itself wrote it.
    bool lossless = false;
    EXPECT_EQ(Utf8ToAnsi(c.utf8, &lossless), c.ansi) << c.utf8;
    EXPECT_TRUE(lossless);
    EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8);
    EXPECT_EQ(Utf8ToOem(c.utf8, &lossless), c.oem) << c.utf8;
    EXPECT_TRUE(lossless);
    EXPECT_EQ(OemToUtf8(c.oem), c.utf8);
  }
}

TEST(CodePages, ReportsCharactersThePageCannotHold) {
  bool lossless = true;
  EXPECT_EQ(Utf8ToAnsi("a\xE4\xB8\xAD" "b", &lossless), "a?b");  // a CJK character
  EXPECT_FALSE(lossless);
  EXPECT_EQ(Utf8ToAnsi("\xFF", &lossless), "?");  // invalid UTF-8
  EXPECT_FALSE(lossless);
}

TEST(CodePages, Utf16KeepsSurrogatePairs) {
  std::string text = "x\xF0\x9F\x98\x80Ж";
  std::u16string wide = Utf8ToUtf16(text);
  // 'x' and 'Ж' take one UTF-16 unit each and the four-byte character takes a surrogate pair, so
  // four units in all.
  ASSERT_EQ(wide.size(), 4u);
  EXPECT_EQ(Utf16ToUtf8(wide), text);
  EXPECT_TRUE(IsValidUtf8(text));
  EXPECT_FALSE(IsValidUtf8("\xC3"));
}

}  // namespace
}  // namespace zorvu
