/*
 * Implements the byte-order, bit, packed-BCD, hex-text and checksum helpers over raw buffers, with
 * no state shared between calls. The two- and four-byte BCD forms are built on the single-byte
 * BcdToByte and ByteToBcd, and apply the optional byte reversal after encoding or before decoding.
 * Hex parsing validates the whole text before writing a byte. The two checksum functions share one
 * modulo-256 byte sum and differ only in whether the text is first turned into the single-byte
 * code page.
 */
#include "foundation/ByteUtils.h"

#include <algorithm>
#include <cstring>

#include "foundation/CodePages.h"

namespace zorvu {

uint16_t Swap16(uint32_t value) {
  // Only the low 16 bits survive the cast, so 0x12345678 gives 0x7856.
  const uint16_t v = static_cast<uint16_t>(value);
  return static_cast<uint16_t>((v >> 8) | (v << 8));
}

int32_t SwapInt32(int32_t value) {
  return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(value)));
}

float SwapSingle(float value) {
  // Going through memcpy moves the bits without any numeric conversion and without reading a float
  // through an integer pointer.
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  bits = __builtin_bswap32(bits);
  float out;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

void ReverseBytes(void* buffer, int count) {
  // Counts below 2, negative ones included, leave the buffer untouched and keep std::reverse away
  // from an empty or negative range.
  if (count < 2) return;
  auto* p = static_cast<uint8_t*>(buffer);
  std::reverse(p, p + count);
}

void ReverseByteArray(void* buffer, int length) { ReverseBytes(buffer, length); }

void SwapWordBytes(void* buffer, int wordCount) {
  // The byte count is held in 16 bits, as the protocols' frames are.
  const uint16_t bytes = static_cast<uint16_t>(2 * wordCount);
  auto* p = static_cast<uint8_t*>(buffer);
  // Adjacent bytes are swapped pairwise: wordCount 2 gives 4 bytes, and {A,B,C,D} becomes
  // {B,A,D,C}.
  for (int i = 0; i + 1 < bytes; i += 2) std::swap(p[i], p[i + 1]);
}

bool GetBufferBit(int index, int bit, const void* buffer) {
  // Masking with 7 keeps the shift inside the byte, so bit 9 reads bit 1.
  return (static_cast<const uint8_t*>(buffer)[index] >> (bit & 7)) & 1;
}

void SetBufferBit(bool value, int index, int bit, void* buffer) {
  auto& b = static_cast<uint8_t*>(buffer)[index];
  const uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
  b = value ? static_cast<uint8_t>(b | mask) : static_cast<uint8_t>(b & ~mask);
}

// The high nibble is the tens digit: 0x42 gives 4*10+2 = 42.
uint8_t BcdToByte(uint8_t value) { return static_cast<uint8_t>((value & 0x0F) + 10 * (value >> 4)); }

// The reverse of BcdToByte: 42 gives (4<<4)|2 = 0x42.
uint8_t ByteToBcd(uint8_t value) { return static_cast<uint8_t>(((value / 10) << 4) | (value % 10)); }

int BcdBufferToBin(void* buffer, int count) {
  auto* p = static_cast<uint8_t*>(buffer);
  int last = 0;
  // Each byte is converted in place, and last keeps the final result so the caller gets it without
  // reading the buffer again.
  for (int i = 0; i < count; ++i) last = p[i] = BcdToByte(p[i]);
  return last;
}

void BinBufferToBcd(void* buffer, int count) {
  auto* p = static_cast<uint8_t*>(buffer);
  for (int i = 0; i < count; ++i) p[i] = ByteToBcd(p[i]);
}

uint16_t Bcd2ToWord(const void* bytes, bool swapped) {
  uint8_t b[2];
  std::memcpy(b, bytes, 2);
  if (swapped) ReverseBytes(b, 2);
  // Each byte is a base-100 digit: {0x34,0x12} unswapped gives 34 + 100*12 = 1234.
  return static_cast<uint16_t>(BcdToByte(b[0]) + 100 * BcdToByte(b[1]));
}

void WordToBcd2(uint16_t value, void* bytes, bool swapped) {
  auto* b = static_cast<uint8_t*>(bytes);
  // 1234 is written as b[0]=0x34, b[1]=0x12; with swapped the pair becomes {0x12,0x34}.
  b[0] = ByteToBcd(static_cast<uint8_t>(value % 100));
  b[1] = ByteToBcd(static_cast<uint8_t>(value / 100));
  if (swapped) ReverseBytes(b, 2);
}

int32_t Bcd4ToInt(const void* bytes, bool swapped) {
  uint8_t b[4];
  std::memcpy(b, bytes, 4);
  if (swapped) ReverseBytes(b, 4);
  // The same base-100 scheme over four bytes: {0x78,0x56,0x34,0x12} unswapped gives 12345678.
  return BcdToByte(b[0]) + 100 * BcdToByte(b[1]) + 10000 * BcdToByte(b[2]) + 1000000 * BcdToByte(b[3]);
}

void IntToBcd4(int32_t value, void* bytes, bool swapped) {
  auto* b = static_cast<uint8_t*>(bytes);
  const uint32_t v = static_cast<uint32_t>(value);
  b[3] = ByteToBcd(static_cast<uint8_t>(v / 1000000 % 256));
  b[2] = ByteToBcd(static_cast<uint8_t>(v / 10000 % 100));
  b[1] = ByteToBcd(static_cast<uint8_t>(v / 100 % 100));
  b[0] = ByteToBcd(static_cast<uint8_t>(v % 100));
  if (swapped) ReverseBytes(b, 4);
}

std::string BytesToHexStr(const void* buffer, int count, bool spaced) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // A zero or negative count returns empty text before the buffer is touched.
  if (count <= 0) return out;
  const auto* p = static_cast<const uint8_t*>(buffer);
  // Reserving three characters per byte when spaced covers the blanks, which number one fewer than
  // the bytes.
  out.reserve(static_cast<size_t>(count) * (spaced ? 3 : 2));
  for (int i = 0; i < count; ++i) {
    if (spaced && i) out += ' ';
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 0x0F];
  }
  return out;
}

std::string ByteArrayToHexStr(const std::vector<uint8_t>& bytes, bool spaced) {
  return BytesToHexStr(bytes.data(), static_cast<int>(bytes.size()), spaced);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int HexStrToBytes(std::string_view text, void* buffer, int bufferSize) {
  if (text.size() < 2) return 0;
  std::string digits;
  digits.reserve(text.size());
  for (const char c : text) {
    if (c == ' ') continue;
    // The whole text is validated before any byte is written, so a rejected text leaves the buffer
    // as it was.
    if (HexDigit(c) < 0) return 0;
    digits += c;
  }
  if (digits.size() % 2 != 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int written = 0;
  // A small buffer stops the conversion early: "0A 1B 2C" into 2 bytes writes 0x0A, 0x1B and
  // returns 2.
  for (size_t i = 0; i < digits.size() && written < bufferSize; i += 2)
    out[written++] = static_cast<uint8_t>(HexDigit(digits[i]) * 16 + HexDigit(digits[i + 1]));
  return written;
}

namespace {

std::string ByteSumHex(std::string_view bytes) {
  uint8_t sum = 0;
  // The uint8_t cast wraps the sum modulo 256 on each addition.
  for (const char c : bytes) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  return BytesToHexStr(&sum, 1, false);
}

}  // namespace

std::string CalcSumHex(std::string_view text) {
  // Our own UTF-8 text goes to the single-byte code page first, as the device sees it.
  return ByteSumHex(IsValidUtf8(text) ? Utf8ToAnsi(text) : std::string(text));
}

bool CheckSumHex(std::string_view frame) {
  // A received frame is bytes already: converting it would change the sum of a frame whose
  // bytes happen to read as UTF-8.
  if (frame.size() < 3) return false;
  // The last character is the terminator and the two before it are the check digits: "abc26" plus
  // any terminator passes, because the bytes of "abc" sum to 0x126, which wraps to 0x26.
  return frame.substr(frame.size() - 3, 2) == ByteSumHex(frame.substr(0, frame.size() - 3));
}

}  // namespace zorvu
