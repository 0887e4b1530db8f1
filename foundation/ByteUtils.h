#pragma once
// Byte-level helpers of device protocols: byte order, bits in buffers, packed BCD, hex
// text and the additive checksum of ASCII protocols. Buffers are plain byte arrays; as
// on the wire, sizes are the caller's business.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorvu {

// Byte order.
uint16_t Swap16(uint32_t value);  // only the low 16 bits count
int32_t SwapInt32(int32_t value);
float SwapSingle(float value);    // the bytes reversed, no numeric conversion
void ReverseBytes(void* buffer, int count);
void ReverseByteArray(void* buffer, int length);
void SwapWordBytes(void* buffer, int wordCount);  // at most 32767 words

// Bit `bit` (0 = least significant) of byte `index`.
bool GetBufferBit(int index, int bit, const void* buffer);
void SetBufferBit(bool value, int index, int bit, void* buffer);

// Packed BCD, two digits per byte, tens in the high nibble. Nibbles above 9 are not
// rejected (0xFF decodes as 165).
uint8_t BcdToByte(uint8_t value);
uint8_t ByteToBcd(uint8_t value);
int BcdBufferToBin(void* buffer, int count);  // in place; returns the last value (0 when count <= 0)
void BinBufferToBcd(void* buffer, int count);
// Without `swapped` the byte at the lower address holds the least significant digits.
uint16_t Bcd2ToWord(const void* bytes, bool swapped);
void WordToBcd2(uint16_t value, void* bytes, bool swapped);
int32_t Bcd4ToInt(const void* bytes, bool swapped);
void IntToBcd4(int32_t value, void* bytes, bool swapped);

// Hex text: two upper-case digits per byte; with `spaced` a blank between bytes.
std::string BytesToHexStr(const void* buffer, int count, bool spaced);
std::string ByteArrayToHexStr(const std::vector<uint8_t>& bytes, bool spaced);
// Hex digits (blanks skipped) to bytes; the number written, or 0 when the text is
// shorter than 2 characters, holds a character that is no hex digit, or has an odd
// number of digits. At most `bufferSize` bytes are written.
int HexStrToBytes(std::string_view text, void* buffer, int bufferSize);
// The value of one hex digit (either case), or -1.
int HexDigit(char c);

// The sum of the text's bytes in the single-byte code page, modulo 256, as two
// upper-case hex digits ('abc' gives "26"). Text that is no UTF-8 is taken as bytes.
std::string CalcSumHex(std::string_view text);
// A received frame of body, two check digits and a terminator: true when the digits are
// the sum of the body's bytes as CalcSumHex writes it (exactly: lower-case digits fail).
bool CheckSumHex(std::string_view frame);

}  // namespace zorvu
