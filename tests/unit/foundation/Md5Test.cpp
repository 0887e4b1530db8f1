/*
 * Checks MD5Buffer against known digests of fixed inputs. It also checks that MD5Stream digests a
 * whole stream from any current position and puts that position back, and that MD5Equal notices a
 * change in any byte. Hex prints each digest as lowercase hex so it can be compared with the
 * listed strings.
 */
#include "foundation/Md5.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace zorvu {
namespace {

// Writes the high nibble first, then the low one; for example, the byte 0xd4 becomes "d4".
std::string Hex(const TMD5Digest& d) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : d) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// The test suite of RFC 1321.
struct Md5Case {
  std::string text;
  const char* digest;
};
const Md5Case kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {[] {
       std::string s;
       // Eight copies of the ten digits, 80 characters in all.
       for (int i = 0; i < 8; ++i) s += "1234567890";
       return s;
     }(),
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, BufferMatchesRfc1321Suite) {
  for (const auto& c : kRfc1321) EXPECT_EQ(Hex(MD5Buffer(c.text.data(), c.text.size())), c.digest) << c.text;
}

TEST(Md5, StreamDigestsWholeStreamAndRestoresPosition) {
  // Longer than one 4096-byte piece, and not a multiple of it.
  std::string text;
  for (int i = 0; i < 10000; ++i) text.push_back(char('a' + i % 26));
  std::istringstream stream(text);
  // The position is moved away from the start, so an equal digest shows the whole text was read,
  // and it must be 1234 again afterwards with no error flags set.
  stream.seekg(1234);
  EXPECT_EQ(MD5Stream(stream), MD5Buffer(text.data(), text.size()));
  EXPECT_EQ(stream.tellg(), 1234);
  EXPECT_TRUE(stream.good());

  std::istringstream empty("");
  EXPECT_EQ(Hex(MD5Stream(empty)), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, EqualComparesAllBytes) {
  const TMD5Digest a = MD5Buffer("abc", 3);
  for (size_t i = 0; i < a.size(); ++i) {
    TMD5Digest b = a;
    // Flips the top bit of one byte at a time, so a change in any single position must make the
    // digests unequal.
    b[i] ^= 0x80;
    EXPECT_FALSE(MD5Equal(a, b)) << i;
  }
  EXPECT_TRUE(MD5Equal(a, MD5Buffer("abc", 3)));
}

}  // namespace
}  // namespace zorvu
