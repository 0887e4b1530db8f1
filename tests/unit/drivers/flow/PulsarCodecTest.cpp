// The Pulsar frame: the address, requests byte for byte, the answer checks in their order,
// the error texts and the bounded readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/flow/pulsar/PulsarCodec.h"

namespace zorvu::pulsar {
namespace {

using Bytes = std::vector<uint8_t>;

// Decimal digits are packed two to a byte, high first. A nine-digit number gives all zeros, while
// ten digits keep the first eight; negatives and zero give zero.
TEST(PulsarCodec, AddressIsTheNumberAsEightBcdDigits) {
  struct TCase {
    int64_t Number;
    TAddress Address;
  };
  const TCase cases[] = {
      {1, {0x00, 0x00, 0x00, 0x01}},
      {12345678, {0x12, 0x34, 0x56, 0x78}},
      {99999999, {0x99, 0x99, 0x99, 0x99}},
      {123456789, {0x00, 0x00, 0x00, 0x00}},   // nine digits: odd, nothing
      {1234567890, {0x12, 0x34, 0x56, 0x78}},  // ten digits: the first eight
      {-5, {0x00, 0x00, 0x00, 0x00}},
      {0, {0x00, 0x00, 0x00, 0x00}},
  };
  for (const TCase& c : cases) EXPECT_EQ(EncodeAddress(c.Number), c.Address) << c.Number;
}

TEST(PulsarCodec, RequestsByteForByte) {
  // A clock read of meter 12345678 with packet 5: the CRC of the first 8 bytes closes it.
  EXPECT_EQ(BuildFrame(EncodeAddress(12345678), fnReadClock, {}, 5),
            (Bytes{0x12, 0x34, 0x56, 0x78, 0x04, 0x0A, 0x05, 0x00, 0x3B, 0x43}));
  // Current values of channels 1, 2 and 16.
  const int32_t channels[] = {1, 2, 16};
  // Channel n sets bit n-1: channels 1, 2 and 16 give bits 0, 1 and 15, which is 0x8003.
  const uint32_t mask = ChannelMask(channels);
  EXPECT_EQ(mask, 0x00008003u);
  // The mask goes into the data as four bytes, low byte first.
  const Bytes data{static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8), 0, 0};
  const Bytes frame = BuildFrame(EncodeAddress(1), fnValues, data, 0x1234);
  // With four data bytes the length byte is 14, and packet 0x1234 appears as 34 12.
  EXPECT_EQ(frame, (Bytes{0x00, 0x00, 0x00, 0x01, 0x01, 0x0E, 0x03, 0x80, 0x00, 0x00, 0x34, 0x12, 0xD0, 0xBE}));
  EXPECT_EQ(PacketId(frame), 0x1234);
}

TEST(PulsarCodec, ChannelMaskIgnoresNumbersOutsideTheWord) {
  const int32_t channels[] = {0, 1, 3, 32, 33, -1};
  // Channels 0, 33 and -1 are skipped; 1 gives bit 0, 3 gives bit 2 and 32 gives bit 31.
  EXPECT_EQ(ChannelMask(channels), 0x80000005u);
}

// The checks run in order: CRC, minimum size, the declared length against the bytes received,
// address, then packet id. Only the last two mark the answer as foreign.
TEST(PulsarCodec, AnswerChecksInTheirOrder) {
  const Bytes request = BuildFrame(EncodeAddress(12345678), fnReadClock, {}, 5);
  const Bytes good{0x12, 0x34, 0x56, 0x78, 0x04, 0x10, 0x18, 0x03, 0x05, 0x0A, 0x14, 0x1E, 0x05, 0x00, 0xFF, 0x43};
  Bytes badCrc = good;
  badCrc.back() ^= 0x01;
  Bytes stray = good;
  stray.push_back(0x00);
  // The request frame has a valid CRC but is shorter than any answer, so only the size check stops
  // it.
  const Bytes shortFrame = BuildFrame(EncodeAddress(12345678), fnReadClock, {}, 5);  // 10 bytes
  const Bytes clock{24, 3, 5, 10, 20, 30};
  const Bytes other = BuildFrame(EncodeAddress(12345679), fnReadClock, clock, 5);
  const Bytes otherPacket = BuildFrame(EncodeAddress(12345678), fnReadClock, clock, 6);
  struct TCase {
    const char* Name;
    Bytes Answer;
    bool Ok;
    bool Foreign;
    std::string Error;
  };
  const TCase cases[] = {
      {"good", good, true, false, ""},
      {"crc", badCrc, false, false, "Несовпадение контрольной суммы!"},
      {"empty", {}, false, false, "Несовпадение контрольной суммы!"},
      {"short", shortFrame, false, false, "Размер принятого пакета меньше минимально допустимого!"},
      {"stray byte", stray, false, false,
       "Количество принятых байт (17) не соотвествует количеству указанных в пакете (16)!"},
      {"address", other, false, true, "Пришел ответ от устройства с другим номером!"},
      {"packet", otherPacket, false, true, "Несовпадение идентификаторов отправленного и принятого пакетов!"},
  };
  for (const TCase& c : cases) {
    const TChecked checked = CheckAnswer(c.Answer, request);
    EXPECT_EQ(checked.Ok, c.Ok) << c.Name;
    EXPECT_EQ(checked.Foreign, c.Foreign) << c.Name;
    EXPECT_EQ(checked.Error, c.Error) << c.Name;
  }
  // The 16-byte answer minus its 6 header bytes and 4 id and CRC bytes leaves 6 data bytes.
  EXPECT_EQ(AnswerData(good).size(), 6u);
}

// Codes 1 to 8 have their own texts. Any other code, 0 included, gets the generic text with the
// code appended.
TEST(PulsarCodec, ErrorTexts) {
  const std::pair<uint8_t, const char*> cases[] = {
      {1, "Отстуствует запрашиваемый код функции!"},
      {2, "Ошибка в битовой маске запроса!"},
      {3, "Ошибочная длина запроса!"},
      {4, "Отсутствует параметр!"},
      {5, "Запись заблокирована, требуется авторизация!"},
      {6, "Записываемое значение вне диапазона!"},
      {7, "Отсутствует запрашиваемый тип архива!"},
      {8, "Превышение максимального количества архивных записей!"},
      {9, "Неизвестная ошибка, код - 9"},
      {0, "Неизвестная ошибка, код - 0"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(ErrorText(code), text);
}

TEST(PulsarCodec, ReadersStayInsideTheData) {
  const Bytes data{0x00, 0x00, 0xA2, 0x41, 0x01};
  // Values are read low byte first: 00 00 A2 41 is the IEEE 754 single 0x41A20000, which is 20.25.
  EXPECT_EQ(ReadFloat(data, 0), 20.25f);
  EXPECT_EQ(ReadU16(data, 3), 0x0141);
  // A reader gives no value when the value would run past the end. A U16 at 4 needs byte 5, a U32
  // at 2 needs bytes up to 5, and a double needs 8 of the 5 bytes.
  EXPECT_FALSE(ReadU16(data, 4));
  EXPECT_FALSE(ReadU32(data, 2));
  EXPECT_FALSE(ReadDouble(data, 0));
  EXPECT_FALSE(ReadU16(data, 100));
}

}  // namespace
}  // namespace zorvu::pulsar
