// The OWEN frame codec: byte-exact packets and CRCs, the packet checks in their order, the
// answer checks and the network error texts.
#include "drivers/equipment/owen/OwenCodec.h"

#include <gtest/gtest.h>

namespace zorvu::owen {
namespace {

// Wraps a brace list in a vector so it passes through EXPECT_EQ as one macro argument and compares
// with a frame by value.
std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> AList) { return AList; }

TEST(OwenCodecTest, ReadRequestOfTheExampleIsByteExact) {
  // 11-bit address 16, a read request of the hash 0x8784.
  std::vector<uint8_t> frame = {16 >> 3, static_cast<uint8_t>(((16 & 7) << 5) | kRequestFlag), 0x87, 0x84};
  // The header comes from address 16: 16 >> 3 = 2 fills the first byte, and (16 & 7) << 5 = 0
  // leaves only the request flag in the second, giving 0x02 0x10; AppendCRC then adds the two CRC
  // bytes 0x30 0xA5.
  AppendCRC(frame);
  EXPECT_EQ(frame, Bytes({0x02, 0x10, 0x87, 0x84, 0x30, 0xA5}));
  // Each frame byte becomes two characters between the start marker and the closing carriage
  // return, so 6 bytes make 2 + 12 = 14 characters.
  const std::string packet = FrameToAscii(frame);
  EXPECT_EQ(packet, std::string("\x23\x47\x49\x48\x47\x4F\x4E\x4F\x4B\x4A\x47\x51\x4C\x0D"));
  std::vector<uint8_t> decoded;
  // Starts non-empty so the check below proves that a successful decode clears the error text.
  std::string error = "stale";
  EXPECT_EQ(AsciiToFrame(packet, decoded, error), 6u);
  EXPECT_EQ(decoded, frame);
  EXPECT_TRUE(error.empty());
  EXPECT_TRUE(CheckCRC(decoded));
}

TEST(OwenCodecTest, CrcValues) {
  const std::string abc = "abc";
  EXPECT_EQ(CalcCRC({reinterpret_cast<const uint8_t*>(abc.data()), abc.size()}), 0x4F8D);
  EXPECT_EQ(CalcCRC({}), 0);
  std::vector<uint8_t> frame = {0x05, 0x02, 0xB8, 0xDF, 0x01, 0x02};
  AppendCRC(frame);
  // Running CalcCRC over a frame followed by its own CRC gives 0.
  EXPECT_EQ(CalcCRC(frame), 0);
  // One flipped data bit fails the check, and a frame with no bytes fails it too.
  frame[4] ^= 0x01;
  EXPECT_FALSE(CheckCRC(frame));
  EXPECT_FALSE(CheckCRC({}));
}

TEST(OwenCodecTest, PacketsAreCheckedInOrder) {
  // Each case holds a packet, the byte count AsciiToFrame must return and the exact error text;
  // every failing case returns 0 bytes.
  const struct {
    std::string Packet;
    size_t Bytes;
    std::string Error;
  } cases[] = {
      {"#GG\r", 1, ""},
      {"#VV\r", 1, ""},
      {"#", 0, "Неверная длина пакета; 1 байт"},
      {"#GG", 0, "Неверная длина пакета; 3 байт"},
      {"#GGGG", 0, "Неверная длина пакета; 5 байт"},
      {"", 0, "Неверная длина пакета; 0 байт"},
      {"#GGX", 0, "Неверный маркер начала/конца строки (23/58)"},
      {"!GG\r", 0, "Неверный маркер начала/конца строки (21/ D)"},
      {"#GW\r", 0, "Недопустимый код 57 тетрады в пакете, позиция 2"},
      {"#FG\r", 0, "Недопустимый код 46 тетрады в пакете, позиция 1"},
      {"#" + std::string(2 * kMaxFrameSize + 2, 'G') + "\r", 0, "Неверная длина пакета; 1004 байт"},
  };
  // The cases show the order of checks: the length comes first (odd, empty or too long), then the
  // start and end markers, named by their hexadecimal codes, then each character, named by code
  // and position, with the start marker at position 0.
  for (const auto& c : cases) {
    // Starts with one stray byte so the size check proves that a failed decode empties the frame
    // and a good one replaces what was there.
    std::vector<uint8_t> frame = {0xAA};
    std::string error;
    EXPECT_EQ(AsciiToFrame(c.Packet, frame, error), c.Bytes) << c.Packet;
    EXPECT_EQ(error, c.Error) << c.Packet;
    EXPECT_EQ(frame.size(), c.Bytes) << c.Packet;
  }
  std::vector<uint8_t> frame;
  std::string error;
  // G is tetrad 0 and V is tetrad 15, so GG decodes to 0x00 and VV to 0xFF.
  ASSERT_EQ(AsciiToFrame("#GGVV\r", frame, error), 2u);
  EXPECT_EQ(frame, Bytes({0x00, 0xFF}));
  // The largest frame still decodes.
  EXPECT_EQ(AsciiToFrame("#" + std::string(2 * kMaxFrameSize, 'H') + "\r", frame, error), kMaxFrameSize);
}

TEST(OwenCodecTest, SizeAndAddressChecks) {
  const std::vector<uint8_t> answer = {0x02, 0x02, 0x87, 0x84, 0x01, 0x02, 0x00, 0x00};
  EXPECT_EQ(BlockDataSize(answer), 2);
  // The frame's length without its CRC: the declared data must be there.
  EXPECT_TRUE(PacketSizeCorrect(answer, answer.size() - 2));
  // 8 - 2 = 6 is the 4-byte header plus the 2 declared data bytes; one byte fewer fails.
  EXPECT_FALSE(PacketSizeCorrect(answer, answer.size() - 3));
  // 0x0F declares 15 data bytes that a 4-byte length cannot hold.
  EXPECT_FALSE(PacketSizeCorrect(Bytes({0x02, 0x0F, 0x87, 0x84, 0, 0}), 4));
  // A one-byte frame has no length byte, so the size check fails and BlockDataSize reports 0.
  EXPECT_FALSE(PacketSizeCorrect(Bytes({0x02}), 1));
  EXPECT_EQ(BlockDataSize(Bytes({0x02})), 0);

  std::string error;
  const std::vector<uint8_t> request = {0x02, 0x10 | 0x20, 0x87, 0x84};
  // Only the first byte and the top three bits of the second are compared: 0x22 and 0x30 both have
  // 001 there, while 0x42 has 010.
  EXPECT_TRUE(IsPacketsForSameDevice(Bytes({0x02, 0x22, 0x87, 0x84}), request, error));  // flag and count differ
  EXPECT_TRUE(error.empty());
  EXPECT_FALSE(IsPacketsForSameDevice(Bytes({0x02, 0x42, 0x87, 0x84}), request, error));
  EXPECT_EQ(error, "Несовпадение адресов устройства в отправленном и принятом пакетах");
  // A different first byte, or a frame too short to hold a second byte, also counts as another
  // device.
  EXPECT_FALSE(IsPacketsForSameDevice(Bytes({0x03, 0x22}), request, error));
  EXPECT_FALSE(IsPacketsForSameDevice(Bytes({0x02}), request, error));
}

TEST(OwenCodecTest, NetworkErrorTexts) {
  // The low byte picks the text, so 0x100 + 40 reads as 40; codes outside the table, such as 1 and
  // 84, give the shared unknown-code text.
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "Безошибочный прием кадра"},
      {39, "Неверная контрольная сумма кадра"},
      {53, "Индекс параметра превышает ограничитель индекса"},
      {54, "Индекс параметра превышает ограничитель индекса"},
      {0x100 + 40, "Не найден дескриптор"},  // only the low byte counts
      {1, "Неизвестны код ошибки"},
      {84, "Неизвестны код ошибки"},
  };
  for (const auto& [code, text] : cases) EXPECT_STREQ(GetNetErrorText(code), text) << code;
}

}  // namespace
}  // namespace zorvu::owen
