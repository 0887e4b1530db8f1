/*
 * Tests the stored-data cipher and what is built on it. A stream is the MD5 digest of the
 * plaintext followed by the plaintext, with every whole 16-byte block enciphered by RC6 and a
 * shorter tail left as it is. Decipherment yields nothing unless the stream is intact and read
 * with the same keys. On top of this, passwords become spaced hex of a small XML wrapper. XML
 * files are stored in the single-byte page when it holds the text, else as UTF-8 behind a
 * byte-order mark. Keys live in the runtime settings, so each test gets a fresh runtime.
 */
#include "foundation/Crypter.h"

#include <gtest/gtest.h>

#include <crypto++/cryptlib.h>
#include <crypto++/rc6.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "foundation/CodePages.h"
#include "foundation/Md5.h"
#include "foundation/Runtime.h"
#include "unit/platform/TempFolder.h"

namespace zorvu {
namespace {

using TBytes = std::vector<std::uint8_t>;

// The two constants of the RC6 key schedule: with them our cipher is plain RC6-32/20.
constexpr std::uint32_t kRc6P32 = 0xB7E15163u;
constexpr std::uint32_t kRc6Q32 = 0x9E3779B9u;

// Only the low byte of each generator output is kept.
TBytes RandomBytes(std::mt19937& rng, size_t n) {
  TBytes out(n);
  for (auto& b : out) b = std::uint8_t(rng());
  return out;
}

// Packs the key bytes four at a time into words, first byte lowest, so word i comes from bytes 4i
// to 4i+3. The 64-byte keys used below fill the block exactly, so the cipher gets the same key the
// reference RC6 is set from.
TCipherKeyBlock KeyBlockOf(const TBytes& key) {
  TCipherKeyBlock block{};
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = key[4 * i] | key[4 * i + 1] << 8 | key[4 * i + 2] << 16 | std::uint32_t(key[4 * i + 3]) << 24;
  return block;
}

TBytes ToBytes(std::string_view s) { return {s.begin(), s.end()}; }

TBytes ReadFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& path, const TBytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Upper-case byte pairs separated by single spaces, the same form the password texts use.
std::string ToHex(const TBytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (auto b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Steps three characters at a time and takes the two digits at each step's start. The spaces are
// skipped, and a last pair without a trailing space is still read.
TBytes HexBytes(std::string_view hex) {
  TBytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 3) out.push_back(std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case hex digits.
bool IsBracedGuid(std::string_view s) {
  // Each '0' in the shape stands for one upper-case hex digit and every other character must match
  // exactly, so lower case or a different length fails.
  const std::string_view shape = "{00000000-0000-0000-0000-000000000000}";
  if (s.size() != shape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool hexDigit = std::isdigit(static_cast<unsigned char>(s[i])) || (s[i] >= 'A' && s[i] <= 'F');
    if (shape[i] == '0' ? !hexDigit : s[i] != shape[i]) return false;
  }
  return true;
}

class CrypterTest : public ::testing::Test {
 protected:
  // A fresh runtime per test, so key changes made through CipherKeys do not leak into other tests.
  TRuntimeScope FRuntime;
  testing::TTempFolder FTemp;
  // FTemp is declared before FDir, so it already exists when FDir is initialised from it.
  std::filesystem::path FDir{FTemp.Path()};
};

// The stream format against an independent RC6: digest + plaintext, whole blocks
// enciphered, the tail as it was.
TEST_F(CrypterTest, MatchesIndependentRc6WithStandardConstants) {
  std::mt19937 rng(20261213);
  // The stream is 16 + n bytes, so these sizes fall on both sides of block boundaries. n = 0 gives
  // exactly one block, 15 leaves a 15-byte tail, 16 makes two whole blocks, and 4099 spans many.
  for (size_t n : {0u, 1u, 4u, 15u, 16u, 17u, 20u, 31u, 32u, 33u, 100u, 4099u}) {
    const TBytes key = RandomBytes(rng, 64);
    const TBytes plain = RandomBytes(rng, n);

    CryptoPP::RC6::Encryption reference;
    // The reference is keyed with the same 64 bytes that KeyBlockOf packs for our cipher.
    reference.UncheckedSetKey(key.data(), unsigned(key.size()), CryptoPP::g_nullNameValuePairs);
    const TMD5Digest digest = MD5Buffer(plain);
    TBytes expected(digest.begin(), digest.end());
    expected.insert(expected.end(), plain.begin(), plain.end());
    // Only whole blocks are enciphered, each on its own at its offset; bytes after the last full
    // block stay clear.
    for (size_t offset = 0; offset + 16 <= expected.size(); offset += 16) reference.ProcessBlock(&expected[offset]);

    // With the standard key-schedule constants as the two key words, the output must match the
    // reference byte for byte.
    TCrypter crypter(kRc6P32, kRc6Q32, KeyBlockOf(key));
    EXPECT_EQ(crypter.EncryptStream(plain), expected) << n;

    // And our decipherment undoes theirs.
    const auto back = crypter.DecryptStream(expected);
    ASSERT_TRUE(back.has_value()) << n;
    EXPECT_EQ(*back, plain) << n;
  }
}

TEST_F(CrypterTest, StreamLayoutLeavesTailBytesClear) {
  struct Case {
    size_t plain;
    size_t stream;
    size_t clearTail;
  };
  // Each case gives plaintext size, stream size and clear tail. 20 bytes give 16 + 20 = 36; two
  // whole blocks make 32, so 4 bytes stay clear. 32 bytes give 48 with no tail.
  const Case cases[] = {{20, 36, 4}, {32, 48, 0}, {0, 16, 0}, {1, 17, 1}, {15, 31, 15}};
  std::mt19937 rng(7);
  for (const auto& c : cases) {
    const TBytes plain = RandomBytes(rng, c.plain);
    const TMD5Digest digest = MD5Buffer(plain);
    TBytes clear(digest.begin(), digest.end());
    clear.insert(clear.end(), plain.begin(), plain.end());

    const TBytes enciphered = TCrypter(1, 2).EncryptStream(plain);
    ASSERT_EQ(enciphered.size(), c.stream);
    // Every whole block must differ from its clear form, which shows it was enciphered.
    for (size_t block = 0; block + 16 <= c.stream; block += 16)
      EXPECT_NE(TBytes(&enciphered[block], &enciphered[block] + 16), TBytes(&clear[block], &clear[block] + 16))
          << c.plain << " block " << block;
    EXPECT_EQ(TBytes(enciphered.end() - long(c.clearTail), enciphered.end()),
              TBytes(clear.end() - long(c.clearTail), clear.end()))
        << c.plain;
  }
}

// The built-in key words and key block must never change, or stored files become
// unreadable: this stream was made by an earlier build.
TEST_F(CrypterTest, BuiltInKeysStillReadEarlierStreams) {
  // The stored 40 bytes are the 16-byte digest and 24 bytes of text. The first two blocks are
  // enciphered and the last 8 bytes are stored as they are.
  const auto key = TCipherKeys::kDefaultPasswordKey;
  const char* kGolden =
      "31 A2 93 69 97 F5 BF 99 4D B5 15 00 48 1D C8 62 2E 95 4F 9E FE 56 AD 1A AB 98 1C 81 25 5C 2D 4D 61 20 63 69 70 "
      "68 65 72";
  const TBytes stored = HexBytes(kGolden);
  const auto plain = TCrypter(key.Word1, key.Word2).DecryptStream(stored);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, ToBytes("Zorvu stored-data cipher"));
}

TEST_F(CrypterTest, RoundTripsEveryLengthWithBuiltInKeys) {
  std::mt19937 rng(1);
  for (auto key : {TCipherKeys::kDefaultPasswordKey, TCipherKeys::kDefaultConfigKey}) {
    // Lengths 0 to 70 make streams of 16 to 86 bytes, covering every tail length from 0 to 15 and
    // several whole-block counts.
    for (size_t n = 0; n <= 70; ++n) {
      const TBytes plain = RandomBytes(rng, n);
      TCrypter crypter(key.Word1, key.Word2);
      const auto back = crypter.DecryptStream(crypter.EncryptStream(plain));
      ASSERT_TRUE(back.has_value()) << n;
      EXPECT_EQ(*back, plain) << n;
    }
  }
}

TEST_F(CrypterTest, RefusesShortDamagedOrForeignStreams) {
  const auto key = TCipherKeys::kDefaultConfigKey;
  const TBytes plain = ToBytes("<root><item name=\"x\"/></root>");
  const TBytes good = TCrypter(key.Word1, key.Word2).EncryptStream(plain);

  // Fewer bytes than the digest: nothing to compare, and nothing may be read past the data.
  for (size_t n = 0; n < 16; ++n) {
    // Streams of 0 to 15 bytes are shorter than the digest and must be refused.
    const TBytes shortStream(good.begin(), good.begin() + long(n));
    EXPECT_FALSE(TCrypter(key.Word1, key.Word2).DecryptStream(shortStream).has_value()) << n;
  }
  // A stream of only the digest is the empty plaintext.
  const TBytes emptyStream = TCrypter(key.Word1, key.Word2).EncryptStream({});
  EXPECT_EQ(TCrypter(key.Word1, key.Word2).DecryptStream(emptyStream), TBytes{});

  // Flipping the low bit of any single byte must make the stream fail, whether the byte is in an
  // enciphered block or in the clear tail.
  for (size_t i = 0; i < good.size(); ++i) {
    TBytes damaged = good;
    damaged[i] ^= 0x01;
    EXPECT_FALSE(TCrypter(key.Word1, key.Word2).DecryptStream(damaged).has_value()) << i;
  }
  // A stream one byte short changes the tail, and it must be refused too.
  TBytes truncated(good.begin(), good.end() - 1);
  EXPECT_FALSE(TCrypter(key.Word1, key.Word2).DecryptStream(truncated).has_value());

  const auto other = TCipherKeys::kDefaultPasswordKey;
  // Wrong key words, or a key block that differs in one bit, must each refuse the stream.
  EXPECT_FALSE(TCrypter(other.Word1, other.Word2).DecryptStream(good).has_value());
  EXPECT_FALSE(TCrypter(key.Word1, key.Word2 + 1).DecryptStream(good).has_value());
  TCipherKeyBlock block = TCipherKeys::kDefaultKeyBlock;
  block[15] ^= 1;
  EXPECT_FALSE(TCrypter(key.Word1, key.Word2, block).DecryptStream(good).has_value());
}

TEST_F(CrypterTest, PasswordsRoundTripIncludingTextOutsideTheCodePage) {
  // Mixes text the code page holds, text it cannot hold, empty text and characters XML must
  // escape.
  const char* passwords[] = {
      "secret",  "Пароль №1", "", "  leading and trailing  ", "&<>\"' quotes", "tab\there",
      "café",    "日本語 ✓", "😀 outside the BMP", "mixed Ёж and ü",
  };
  for (const char* password : passwords) {
    const std::string hex = EncryptPassword(password);
    EXPECT_EQ(DecryptPassword(hex), password) << password;
  }
}

TEST_F(CrypterTest, SamePasswordTwiceGivesDifferentTexts) {
  const std::string a = EncryptPassword("secret");
  const std::string b = EncryptPassword("secret");
  // Two encipherments of one password must differ, and both must still decipher to it.
  EXPECT_NE(a, b);
  EXPECT_EQ(DecryptPassword(a), "secret");
  EXPECT_EQ(DecryptPassword(b), "secret");
  // Spaced upper-case hex.
  for (char c : a) EXPECT_TRUE(c == ' ' || std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << c;

  // The wrapping: "root" with the password between four braced upper-case GUIDs.
  const auto key = CipherKeys().PasswordKey();
  // DecryptHexToXml reports through this flag how the plaintext was read, as the text-form test
  // below checks.
  bool legacy = false;
  auto doc = DecryptHexToXml(a, legacy, key.Word1, key.Word2);
  ASSERT_NE(doc, nullptr);
  std::vector<std::string> names;
  // The attribute order is checked too: the password sits third, with two GUIDs before it and two
  // after.
  for (auto attr : doc->child("root").attributes()) {
    names.push_back(attr.name());
    if (names.back() != "passw") {
      EXPECT_TRUE(IsBracedGuid(attr.value())) << attr.value();
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"guid1", "guid2", "passw", "guid3", "guid4"}));
}

TEST_F(CrypterTest, BadPasswordTextsGiveEmptyPassword) {
  const std::string good = EncryptPassword("secret");
  std::string damaged = good;
  // Changing the first hex digit alters the first block, which is enciphered.
  damaged[0] = damaged[0] == 'A' ? 'B' : 'A';
  std::string lower = good;
  for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  // Empty, odd-length, non-hex, tab-separated and non-ASCII texts. "12 34 56" is valid hex but too
  // short for a stream.
  const char* bad[] = {"", "A", "0x12", "zz", "0A 1", "12 34 56", "AB\tCD", "ÄÖ"};
  for (const char* text : bad) EXPECT_EQ(DecryptPassword(text), "") << text;
  EXPECT_EQ(DecryptPassword(damaged), "");
  // Dropping the last three characters removes the final " XX", leaving a stream one byte short.
  EXPECT_EQ(DecryptPassword(good.substr(0, good.size() - 3)), "");
  EXPECT_EQ(DecryptPassword(lower), "secret");  // hex digits in either case are read

  // Deciphered but not a wrapped password: no root, or no "passw".
  const auto key = CipherKeys().PasswordKey();
  // EncryptTextToHex enciphers any text. These streams decipher correctly but lack the root
  // element or its passw attribute, or are not XML at all.
  EXPECT_EQ(DecryptPassword(EncryptTextToHex("<other passw=\"x\"/>", key.Word1, key.Word2)), "");
  EXPECT_EQ(DecryptPassword(EncryptTextToHex("<root pass=\"x\"/>", key.Word1, key.Word2)), "");
  EXPECT_EQ(DecryptPassword(EncryptTextToHex("not xml", key.Word1, key.Word2)), "");
}

TEST_F(CrypterTest, HexPlaintextIsReadAsUtf16FirstThenAsSingleByte) {
  const auto key = CipherKeys().PasswordKey();
  struct Case {
    const char* name;
    TBytes plain;
    bool legacy;
  };
  const std::string xml = "<root passw=\"Пароль\"/>";
  TBytes utf16;
  // UTF-16 is written low byte first, the same order as the wide form checked further below.
  for (char16_t c : Utf8ToUtf16(xml)) {
    utf16.push_back(std::uint8_t(c));
    utf16.push_back(std::uint8_t(c >> 8));
  }
  TBytes utf16Terminated = utf16;
  // Everything after the zero character must be ignored.
  utf16Terminated.insert(utf16Terminated.end(), {0, 0, 'x', 0});
  TBytes utf8Bom = {0xEF, 0xBB, 0xBF};
  utf8Bom.insert(utf8Bom.end(), xml.begin(), xml.end());
  TBytes ansiTerminated = ToBytes(Utf8ToAnsi(xml));
  ansiTerminated.insert(ansiTerminated.end(), {0, 'x', 'y'});
  const Case cases[] = {
      {"windows-1251", ToBytes(Utf8ToAnsi(xml)), true},
      {"windows-1251 up to zero byte", ansiTerminated, true},
      {"utf-16", utf16, false},
      {"utf-16 up to zero character", utf16Terminated, false},
      {"utf-8 behind a byte-order mark", utf8Bom, true},
  };
  for (const auto& c : cases) {
    TCrypter crypter(key.Word1, key.Word2);
    const TBytes stream = crypter.EncryptStream(c.plain);
    const std::string hex = ToHex(stream);
    // The flag starts opposite to the expected answer, so the check shows that DecryptHexToXml set
    // it.
    bool legacy = !c.legacy;
    // The flag comes back true for single-byte and BOM-marked UTF-8 plaintexts and false for
    // UTF-16.
    auto doc = DecryptHexToXml(hex, legacy, key.Word1, key.Word2);
    ASSERT_NE(doc, nullptr) << c.name;
    EXPECT_EQ(legacy, c.legacy) << c.name;
    EXPECT_STREQ(doc->child("root").attribute("passw").as_string(), "Пароль") << c.name;
  }
}

// What goes into the stream: Windows-1251 when it holds the text, else a wide form.
TEST_F(CrypterTest, PasswordTextFormDependsOnTheCodePage) {
  const auto key = CipherKeys().PasswordKey();
  auto plainOf = [&](const std::string& hex) {
    return *TCrypter(key.Word1, key.Word2).DecryptStream(HexBytes(hex + " "));
  };
  EXPECT_EQ(plainOf(EncryptTextToHex("<root passw=\"Ёж\"/>", key.Word1, key.Word2)),
            ToBytes(Utf8ToAnsi("<root passw=\"Ёж\"/>")));
  const TBytes wide = plainOf(EncryptTextToHex("<root passw=\"ü\"/>", key.Word1, key.Word2));
  // "ü" takes two bytes in UTF-8 but one UTF-16 unit, so the wide form has 2 * (UTF-8 length - 1)
  // bytes. '<' followed by 0 shows low byte first, with no byte-order mark.
  ASSERT_EQ(wide.size(), 2 * std::string_view("<root passw=\"ü\"/>").size() - 2);
  EXPECT_EQ(wide[0], '<');
  EXPECT_EQ(wide[1], 0);
}

TEST_F(CrypterTest, XmlFilesRoundTripInBothTextForms) {
  const auto key = CipherKeys().ConfigKey();
  struct Case {
    const char* xml;
    bool utf8Form;
  };
  // The first document fits the single-byte page and is stored in it. The second does not fit, so
  // it is stored as UTF-8 behind a byte-order mark.
  const Case cases[] = {
      {"<root password=\"x\"><devices><device name=\"Счётчик №1\"/></devices></root>", false},
      {"<root><device name=\"Zähler 日本\"/></root>", true},
  };
  for (const auto& c : cases) {
    const auto path = FDir / "config.cfx";
    EncryptXmlToFile(c.xml, path, key.Word1, key.Word2);
    const TBytes stored = ReadFile(path);
    const auto plain = TCrypter(key.Word1, key.Word2).DecryptStream(stored);
    ASSERT_TRUE(plain.has_value());
    if (c.utf8Form) {
      TBytes expected = {0xEF, 0xBB, 0xBF};
      expected.insert(expected.end(), c.xml, c.xml + std::strlen(c.xml));
      EXPECT_EQ(*plain, expected);
    } else {
      EXPECT_EQ(*plain, ToBytes(Utf8ToAnsi(c.xml)));
    }

    auto doc = DecryptFileToXml(path, key.Word1, key.Word2);
    ASSERT_NE(doc, nullptr) << c.xml;
    std::ostringstream text;
    // Raw output without a declaration, so the saved text must equal the input exactly.
    doc->save(text, "", pugi::format_raw | pugi::format_no_declaration);
    EXPECT_EQ(text.str(), c.xml);
  }
}

TEST_F(CrypterTest, XmlFilesThatDoNotDecipherGiveNoDocument) {
  const auto key = CipherKeys().ConfigKey();
  const auto other = CipherKeys().PasswordKey();
  const auto path = FDir / "config.cfx";
  EXPECT_EQ(DecryptFileToXml(FDir / "missing.cfx", key.Word1, key.Word2), nullptr);
  EXPECT_EQ(DecryptFileToXml(FDir, key.Word1, key.Word2), nullptr);  // a folder

  EncryptXmlToFile("<root/>", path, key.Word1, key.Word2);
  EXPECT_EQ(DecryptFileToXml(path, other.Word1, other.Word2), nullptr);
  const TBytes good = ReadFile(path);
  // The cut lengths are empty, below the digest, exactly the digest, and one byte short; each must
  // give no document.
  for (size_t n : {size_t(0), size_t(1), size_t(15), size_t(16), good.size() - 1}) {
    WriteFile(path, TBytes(good.begin(), good.begin() + long(n)));
    EXPECT_EQ(DecryptFileToXml(path, key.Word1, key.Word2), nullptr) << n;
  }

  // Deciphers, but is no XML: an empty document rather than nothing.
  EncryptXmlToFile("this is not xml", path, key.Word1, key.Word2);
  auto doc = DecryptFileToXml(path, key.Word1, key.Word2);
  ASSERT_NE(doc, nullptr);
  EXPECT_FALSE(doc->first_child());

  // A plaintext is read up to its first zero byte.
  WriteFile(path, TCrypter(key.Word1, key.Word2).EncryptStream(ToBytes(std::string("<root/>\0<junk", 13))));
  doc = DecryptFileToXml(path, key.Word1, key.Word2);
  ASSERT_NE(doc, nullptr);
  EXPECT_TRUE(doc->child("root"));
}

TEST_F(CrypterTest, EncipheringToAnUnwritablePathRaises) {
  const auto key = CipherKeys().ConfigKey();
  // The failure reaches the caller as an exception, not as a silent no-op.
  EXPECT_THROW(EncryptXmlToFile("<root/>", FDir / "no-such-folder" / "x.cfx", key.Word1, key.Word2),
               std::runtime_error);
}

// The keys are settings: changing them changes what is written and read.
TEST_F(CrypterTest, KeysComeFromTheRuntimeSettings) {
  // A fresh runtime starts from the built-in keys.
  EXPECT_EQ(CipherKeys().PasswordKey(), TCipherKeys::kDefaultPasswordKey);
  EXPECT_EQ(CipherKeys().ConfigKey(), TCipherKeys::kDefaultConfigKey);
  EXPECT_EQ(CipherKeys().KeyBlock(), TCipherKeys::kDefaultKeyBlock);

  const std::string underDefault = EncryptPassword("secret");
  CipherKeys().SetPasswordKey({0x01020304u, 0x05060708u});
  // Text enciphered under the old password key no longer reads.
  EXPECT_EQ(DecryptPassword(underDefault), "");
  const std::string underNew = EncryptPassword("secret");
  EXPECT_EQ(DecryptPassword(underNew), "secret");

  TCipherKeyBlock block = TCipherKeys::kDefaultKeyBlock;
  block[0] = 0;
  // The key block also takes part in password encipherment, so changing it breaks texts made under
  // the new password key.
  CipherKeys().SetKeyBlock(block);
  EXPECT_EQ(DecryptPassword(underNew), "");
  {
    // An inner runtime scope starts from the default keys again, so the text made under them reads
    // once more.
    TRuntimeScope fresh;
    EXPECT_EQ(DecryptPassword(underDefault), "secret");
  }
}

}  // namespace
}  // namespace zorvu
