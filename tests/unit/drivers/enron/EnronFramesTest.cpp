// Enron requests and reply checks, byte for byte. The expected frames are written out by
// hand (CRC-16/MODBUS low byte first), not produced by the Modbus encoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/enron/EnronFrames.h"
#include "drivers/modbus/Modbus.h"
#include "foundation/ByteUtils.h"

namespace zorvu {
namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> AList) {
  // Taking ints lets bytes above 0x7F be listed without casts.
  std::vector<uint8_t> out;
  for (int b : AList) out.push_back(static_cast<uint8_t>(b));
  return out;
}

TEST(EnronFramesTest, ReadAddressingInPointsOrModiconRegisters) {
  struct TCase {
    uint8_t Cmd;
    uint16_t Start, Count, PointSize;
    bool Modicon;
    uint16_t WantStart, WantCount;
  };
  // In the Modicon mode the start drops by one, and for functions 3, 4 and 16 the count is
  // multiplied by the point size: 3 points of 4 registers give 12. Bit reads keep their count.
  // Without the mode both fields pass through unchanged.
  const TCase cases[] = {
      {3, 5001, 10, 2, false, 5001, 10},  // points
      {3, 5001, 10, 2, true, 5000, 20},   // registers from zero
      {4, 7001, 3, 2, true, 7000, 6},
      {16, 7001, 3, 4, true, 7000, 12},
      {1, 1001, 10, 1, true, 1000, 10},  // bits stay counted as they are
      {1, 1001, 10, 1, false, 1001, 10},
      {3, 0, 1, 1, true, 0xFFFF, 1},  // start 0 wraps, as the field is 16 bits
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.Cmd) << " " << c.Start << " modicon " << c.Modicon);
    const TEnronAddressing fields = EnronReadAddressing(c.Cmd, c.Start, c.Count, c.PointSize, c.Modicon);
    EXPECT_EQ(fields.Start, c.WantStart);
    EXPECT_EQ(fields.Count, c.WantCount);
  }
}

TEST(EnronFramesTest, RequestFrames) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Frame;
    std::vector<uint8_t> Want;
  };
  const uint8_t regs[] = {0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04};
  const uint8_t coils[] = {0x05, 0x01};
  // Function 6 sends this word as it is, while function 5 turns it into FF 00.
  const uint8_t word[] = {0x12, 0x34};
  // RTU frames end in the CRC, low byte first. The TCP frame has no CRC and starts with identifier
  // 0x0102 as 02 01, then 0 and length 6. Writes count points, or registers in the Modicon mode,
  // but always carry every data byte.
  const TCase cases[] = {
      {"read 10 points", ModbusRtuFrame(BuildEnronReadPdu(1, 3, 5001, 10, 2, false)),
       Bytes({0x01, 0x03, 0x13, 0x89, 0x00, 0x0A, 0x10, 0xA3})},
      {"read modicon", ModbusRtuFrame(BuildEnronReadPdu(1, 3, 5001, 10, 2, true)),
       Bytes({0x01, 0x03, 0x13, 0x88, 0x00, 0x14, 0xC1, 0x6B})},
      {"read coils", ModbusRtuFrame(BuildEnronReadPdu(1, 1, 1001, 10, 1, false)),
       Bytes({0x01, 0x01, 0x03, 0xE9, 0x00, 0x0A, 0x6D, 0xBD})},
      {"read over TCP", ModbusTcpFrame(0x0102, BuildEnronReadPdu(1, 3, 5001, 10, 2, false)),
       Bytes({0x02, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x13, 0x89, 0x00, 0x0A})},
      {"write 16 in points", ModbusRtuFrame(BuildEnronWritePdu(1, 16, 5001, 2, 2, false, regs, sizeof regs)),
       Bytes({0x01, 0x10, 0x13, 0x89, 0x00, 0x02, 0x08, 0, 1, 0, 2, 0, 3, 0, 4, 0xEB, 0x97})},
      {"write 16 modicon", ModbusRtuFrame(BuildEnronWritePdu(1, 16, 5001, 2, 2, true, regs, sizeof regs)),
       Bytes({0x01, 0x10, 0x13, 0x88, 0x00, 0x04, 0x08, 0, 1, 0, 2, 0, 3, 0, 4, 0xF6, 0x4B})},
      {"write coil", ModbusRtuFrame(BuildEnronWritePdu(1, 5, 1001, 1, 1, false, word, 2)),
       Bytes({0x01, 0x05, 0x03, 0xE9, 0xFF, 0x00, 0x5D, 0x8A})},
      {"write register", ModbusRtuFrame(BuildEnronWritePdu(1, 6, 1001, 1, 1, false, word, 2)),
       Bytes({0x01, 0x06, 0x03, 0xE9, 0x12, 0x34, 0x55, 0x0D})},
      {"write coils", ModbusRtuFrame(BuildEnronWritePdu(1, 15, 1001, 10, 1, false, coils, 2)),
       Bytes({0x01, 0x0F, 0x03, 0xE9, 0x00, 0x0A, 0x02, 0x05, 0x01, 0x02, 0x51})},
      {"write coils modicon", ModbusRtuFrame(BuildEnronWritePdu(1, 15, 1001, 10, 1, true, coils, 2)),
       Bytes({0x01, 0x0F, 0x03, 0xE8, 0x00, 0x0A, 0x02, 0x05, 0x01, 0x03, 0x80})},
  };
  // Comparing hex text shows the differing bytes when a case fails.
  for (const TCase& c : cases) EXPECT_EQ(ByteArrayToHexStr(c.Frame, true), ByteArrayToHexStr(c.Want, true)) << c.Name;
  // A short payload is sent padded with zeros; an unknown function is refused.
  EXPECT_EQ(BuildEnronWritePdu(1, 16, 5001, 1, 2, false, regs, 2).size(), 7u + 4u);
  // Function 3 is a read, so the write builder throws.
  EXPECT_THROW(BuildEnronWritePdu(1, 3, 5001, 1, 2, false, regs, 2), std::invalid_argument);
}

TEST(EnronFramesTest, ReplyChecks) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Reply;
    bool Rtu;
    uint8_t Cmd;
    uint16_t Count;
    TEnronReplyError Want;
    uint16_t Quality;
  };
  using E = TEnronReplyError;
  // Count is in the request's units, so 10 bits need two data bytes. DataMissing means the byte
  // count promises more than follows; Length means the TCP header runs past the bytes received.
  // The expected transaction 7 matches 07 00 but not 08 00. A write echo carries no byte count yet
  // passes.
  const TCase cases[] = {
      {"good registers", Bytes({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x2A, 0x32}), true, 3, 1, E::None, 0},
      {"bad crc", Bytes({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x2A, 0x33}), true, 3, 1, E::Crc, 24},
      {"one byte", Bytes({0x01}), true, 3, 1, E::Crc, 24},
      {"other unit", Bytes({0x02, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x19, 0x32}), true, 3, 1, E::WrongUnit, 12},
      {"exception", Bytes({0x01, 0x83, 0x02, 0xC0, 0xF1}), true, 3, 1, E::Exception, 12},
      {"other function", Bytes({0x01, 0x04, 0x04, 0x00, 0x01, 0x00, 0x02, 0x2B, 0x85}), true, 3, 1,
       E::WrongFunction, 12},
      {"bit count", Bytes({0x01, 0x01, 0x01, 0x05, 0x91, 0x8B}), true, 1, 10, E::BitCount, 24},
      {"good bits", Bytes({0x01, 0x01, 0x02, 0x05, 0x00, 0xBA, 0xAC}), true, 1, 10, E::None, 0},
      // Eight data bytes promised, two received.
      {"byte count past the data", Bytes({0x01, 0x03, 0x08, 0x00, 0x01, 0x59, 0x86}), true, 3, 2, E::DataMissing,
       24},
      {"tcp good", Bytes({0x07, 0x00, 0x00, 0x00, 0x00, 0x07, 0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02}), false, 3, 1,
       E::None, 0},
      {"tcp other id", Bytes({0x08, 0x00, 0x00, 0x00, 0x00, 0x07, 0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02}), false,
       3, 1, E::TransactionId, 24},
      {"tcp 5 bytes", Bytes({0x07, 0x00, 0x00, 0x00, 0x00}), false, 3, 1, E::TooShort, 24},
      {"tcp length beyond data", Bytes({0x07, 0x00, 0x00, 0x00, 0x00, 0x09, 0x01, 0x03, 0x04, 0x00, 0x01, 0x00}),
       false, 3, 1, E::Length, 24},
      {"tcp byte count past the data", Bytes({0x07, 0x00, 0x00, 0x00, 0x00, 0x05, 0x01, 0x03, 0x08, 0x00, 0x01}),
       false, 3, 1, E::DataMissing, 24},
      {"tcp write echo", Bytes({0x07, 0x00, 0x00, 0x00, 0x00, 0x06, 0x01, 0x10, 0x13, 0x89, 0x00, 0x02}), false, 16,
       2, E::None, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // After the RTU flag come the expected transaction, unit, function and count.
    const TEnronReply reply = CheckEnronReply(c.Reply.data(), c.Reply.size(), c.Rtu, 7, 1, c.Cmd, c.Count);
    EXPECT_EQ(reply.Error, c.Want);
    if (c.Want != E::None) {
      EXPECT_EQ(EnronReplyErrorQuality(c.Want), c.Quality);
    }
    // Returned data must lie wholly inside the received buffer.
    if (reply.Data) {
      EXPECT_LE(reply.Data + reply.DataSize, c.Reply.data() + c.Reply.size());
    }
  }
  const auto exception = Bytes({0x01, 0x83, 0x02, 0xC0, 0xF1});
  // The exception code is the third byte of the reply, here 2.
  EXPECT_EQ(CheckEnronReply(exception.data(), exception.size(), true, 0, 1, 3, 1).ExceptionCode, 2);
  const auto good = Bytes({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x2A, 0x32});
  const TEnronReply reply = CheckEnronReply(good.data(), good.size(), true, 0, 1, 3, 1);
  // Data starts after the byte count, so its last byte is the low byte of the second register.
  ASSERT_EQ(reply.DataSize, 4u);
  EXPECT_EQ(reply.Data[3], 0x02);
  EXPECT_STREQ(EnronReplyErrorText(E::WrongUnit), "Пришел ответ от устройства с другим номером");
  EXPECT_STREQ(EnronReplyErrorText(E::TooShort), "Слишком маленький пакет с данными!");
}

}  // namespace
}  // namespace zorvu
