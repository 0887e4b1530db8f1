/*
 * Checks the free Modbus framing functions one table at a time: the CRC, finding where an RTU
 * reply ends, building RTU and TCP requests from one PDU, unwrapping RTU and TCP replies under
 * each length rule, splitting a TCP stream into frames, checking a reply PDU against its request,
 * and the stricter test-answer check. Each table row goes through one function and carries its
 * input bytes into the failure message, so a failing row names itself. The tables show the byte
 * order on the wire: the CRC is appended low byte first, the MBAP length and protocol are
 * big-endian, and the transaction identifier is written low byte first. Transaction identifiers
 * come from a counter kept separately in each runtime scope.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "drivers/modbus/Modbus.h"
#include "foundation/ByteUtils.h"
#include "foundation/Runtime.h"
#include "tests/unit/FrameBytes.h"

namespace zorvu {
namespace {

using testkit::Hex;

// Spaced hex text, which is the form the expected strings in the tables below are written in.
std::string ToHex(const std::vector<uint8_t>& bytes) { return ByteArrayToHexStr(bytes, true); }

// The length is narrowed to uint16_t because that is the size type ModbusCRC16 takes.
uint16_t Crc(const std::vector<uint8_t>& b) { return ModbusCRC16(b.data(), static_cast<uint16_t>(b.size())); }

TEST(ModbusFrames, CrcVectors) {
  struct Case {
    const char* body;
    uint16_t crc;
  };
  const Case cases[] = {
      {"01 03 00 00 00 0A", 0xCDC5},
      {"11 03 00 6B 00 03", 0x8776},
      {"01 05 00 00 FF 00", 0x3A8C},
      {"11 0F 00 13 00 0A 02 CD 01", 0x0BBF},
      {"11 10 00 01 00 02 04 00 0A 01 02", 0xF0C6},
      {"01 83 02", 0xF1C0},
  };
  // The body is the frame without its CRC; the expected value is compared as a number, so byte
  // order does not matter here.
  for (const auto& c : cases) EXPECT_EQ(Crc(Hex(c.body)), c.crc) << c.body;
  const std::string digits = "123456789";
  EXPECT_EQ(ModbusCRC16(reinterpret_cast<const uint8_t*>(digits.data()), 9), 0x4B37);
  // A null pointer with length 0 gives 0 and is not read.
  EXPECT_EQ(ModbusCRC16(nullptr, 0), 0);
}

TEST(ModbusFrames, AppendAndCheckCrc) {
  // Eight bytes leave room for six bytes of frame plus the two CRC bytes that AppendModbusCRC
  // writes after them.
  uint8_t frame[8] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
  EXPECT_EQ(AppendModbusCRC(frame, 6), 8);
  // The CRC 0xCDC5 of this body goes on the wire as C5 CD, low byte first.
  EXPECT_EQ(ToHex({frame, frame + 8}), "01 03 00 00 00 0A C5 CD");
  EXPECT_TRUE(CheckModbusCRC(frame, 8));
  // Changing one data byte after the CRC was appended must make the check fail.
  frame[3] = 1;
  EXPECT_FALSE(CheckModbusCRC(frame, 8));
  // Two bytes are never a frame, even when they would check.
  const uint8_t two[2] = {0xFF, 0xFF};
  EXPECT_FALSE(CheckModbusCRC(two, 2));
  EXPECT_FALSE(CheckModbusCRC(two, 0));
}

// FindModbusFrameLength returns the length of the frame at the start of the buffer and ignores
// bytes after it; it returns 0 when the CRC fails, the buffer is cut short, or the byte count asks
// for more bytes than came. An exception frame is 5 bytes (unit, function, code, CRC) and a write
// echo is 8.
TEST(ModbusFrames, FrameLengthTable) {
  struct Case {
    const char* bytes;
    uint16_t length;
  };
  const Case cases[] = {
      {"01 03 02 00 05 78 47", 7},
      {"01 03 02 00 05 78 47 00 00", 7},   // trailing zeros are stray bytes, not frame
      {"01 03 02 00 05 78 47 AA 55", 7},
      {"01 03 02 00 06 78 47 00 00", 0},   // data changed: the CRC fails
      {"01 03 02 00 06 78 47", 0},
      {"01 03 02 00 05 78", 0},            // cut short
      {"01 03 04 00 05 78 47", 0},         // byte count says more than came
      {"01 83 02 C0 F1", 5},               // exception
      {"01 83 02 C0 F1 00", 5},
      {"01 05 00 00 FF 00 8C 3A 00", 8},  // write echo
      {"11 0F 00 13 00 0A 26 99", 8},
      {"01 03", 0},
      {"", 0},
      {"FF FF FF FF FF FF", 0},
  };
  for (const auto& c : cases) {
    auto b = Hex(c.bytes);
    EXPECT_EQ(FindModbusFrameLength(b.data(), static_cast<uint16_t>(b.size())), c.length) << c.bytes;
  }
}

TEST(ModbusFrames, FrameLengthOfOtherProtocols) {
  // A function code the master never sends: the first prefix that ends in a valid CRC.
  std::vector<uint8_t> frame = {0x05, 0x2B, 0x0E, 0x01};
  frame.resize(6);
  AppendModbusCRC(frame.data(), 4);
  frame.push_back(0);
  frame.push_back(0);
  EXPECT_EQ(FindModbusFrameLength(frame.data(), static_cast<uint16_t>(frame.size())), 6);
}

TEST(ModbusFrames, TransactionCounterWrapsBeforeFFFF) {
  TRuntimeScope scope;
  EXPECT_EQ(NextModbusTransactionId(), 0);
  EXPECT_EQ(NextModbusTransactionId(), 1);
  // Issues the identifiers 2 up to 0xFFFE, so the next call is the one after the last allowed
  // value.
  for (int i = 2; i < 0xFFFF; ++i) NextModbusTransactionId();
  // 65,535 identifiers issued (0 .. 0xFFFE); the next is 0 again, never 0xFFFF.
  EXPECT_EQ(NextModbusTransactionId(), 0);
  EXPECT_EQ(NextModbusTransactionId(), 1);
}

TEST(ModbusFrames, TransactionCounterIsPerRuntime) {
  {
    // This scope advances its own counter twice; the new scope below must start again from 0.
    TRuntimeScope scope;
    NextModbusTransactionId();
    NextModbusTransactionId();
  }
  TRuntimeScope scope;
  EXPECT_EQ(NextModbusTransactionId(), 0);
}

TEST(ModbusFrames, ExceptionTexts) {
  // Known codes give their name followed by the number in parentheses; codes without a name give
  // only the number.
  EXPECT_EQ(ModbusExceptionText(2), "ILLEGAL DATA ADDRESS (2)");
  EXPECT_EQ(ModbusExceptionText(11), "GATEWAY TARGET DEVICE FAILED TO RESPOND (11)");
  EXPECT_EQ(ModbusExceptionText(7), "7");
  EXPECT_EQ(ModbusExceptionText(255), "255");
}

// Each request is built once as a PDU and framed both ways: RTU appends the CRC low byte first,
// and TCP puts identifier 0x0102 first as 02 01, then protocol 0, then the big-endian byte length
// of the PDU, then the PDU. A single coil write sent as 01 00 goes out as FF 00 and a one-byte 00
// as 00 00; multiple writes put a byte count (2 for 10 coils, 4 for 2 registers) before their
// data.
TEST(ModbusFrames, RequestsByteExact) {
  const uint8_t reg[] = {0x00, 0x03};
  const uint8_t on[] = {0x01, 0x00};
  const uint8_t off[] = {0x00, 0x00};
  const uint8_t coils[] = {0xCD, 0x01};
  const uint8_t regs[] = {0x00, 0x0A, 0x01, 0x02};
  struct Case {
    uint8_t unit, cmd;
    uint16_t start, count;
    const uint8_t* data;
    size_t size;
    const char* rtu;
    const char* tcp;  // with identifier 0x0102
  };
  const Case cases[] = {
      {1, 3, 0, 10, nullptr, 0, "01 03 00 00 00 0A C5 CD", "02 01 00 00 00 06 01 03 00 00 00 0A"},
      {0x11, 3, 0x6B, 3, nullptr, 0, "11 03 00 6B 00 03 76 87", "02 01 00 00 00 06 11 03 00 6B 00 03"},
      {1, 5, 0, 1, on, 2, "01 05 00 00 FF 00 8C 3A", "02 01 00 00 00 06 01 05 00 00 FF 00"},
      {1, 5, 0, 1, off, 1, "01 05 00 00 00 00 CD CA", "02 01 00 00 00 06 01 05 00 00 00 00"},
      {1, 6, 1, 1, reg, 2, "01 06 00 01 00 03 98 0B", "02 01 00 00 00 06 01 06 00 01 00 03"},
      {0x11, 15, 0x13, 10, coils, 2, "11 0F 00 13 00 0A 02 CD 01 BF 0B",
       "02 01 00 00 00 09 11 0F 00 13 00 0A 02 CD 01"},
      {0x11, 16, 1, 2, regs, 4, "11 10 00 01 00 02 04 00 0A 01 02 C6 F0",
       "02 01 00 00 00 0B 11 10 00 01 00 02 04 00 0A 01 02"},
  };
  for (const auto& c : cases) {
    const auto pdu = BuildModbusPdu(c.unit, c.cmd, c.start, c.count, c.data, c.size);
    EXPECT_EQ(ToHex(ModbusRtuFrame(pdu)), c.rtu);
    EXPECT_EQ(ToHex(ModbusTcpFrame(0x0102, pdu)), c.tcp);
  }
}

TEST(ModbusFrames, RequestSizes) {
  // 130 coils: byte count 17, RTU 9 + 17 bytes, TCP 13 + 17 bytes with length 7 + 17.
  std::vector<uint8_t> bits(17, 0xFF);
  const auto pdu = BuildModbusPdu(1, 15, 0, 130, bits.data(), bits.size());
  // Offset 6 is the byte count, after unit, function, the 2-byte start and the 2-byte count.
  EXPECT_EQ(pdu[6], 17);
  EXPECT_EQ(ModbusRtuFrame(pdu).size(), 26u);
  const auto tcp = ModbusTcpFrame(0, pdu);
  EXPECT_EQ(tcp.size(), 30u);
  // The low byte of the MBAP length: 7 bytes ahead of the data plus 17 data bytes gives 24.
  EXPECT_EQ(tcp[5], 24);
  std::vector<uint8_t> words(246);
  // 123 registers need 246 bytes; the RTU frame adds 7 bytes of header and byte count and 2 of
  // CRC.
  EXPECT_EQ(ModbusRtuFrame(BuildModbusPdu(1, 16, 0, 123, words.data(), words.size())).size(), 9u + 246u);
}

TEST(ModbusFrames, RequestsRefused) {
  const uint8_t one[] = {1};
  std::vector<uint8_t> big(300);
  // Each call is refused for a different reason: zero count, function 7 (not built here), one data
  // byte for a single register write, 3 bytes for 2 registers, a byte count of 256 for 128
  // registers, 2041 coils, and a coil write with no data.
  EXPECT_THROW(BuildModbusPdu(1, 3, 0, 0), std::invalid_argument);
  EXPECT_THROW(BuildModbusPdu(1, 7, 0, 1), std::invalid_argument);
  EXPECT_THROW(BuildModbusPdu(1, 6, 0, 1, one, 1), std::invalid_argument);
  EXPECT_THROW(BuildModbusPdu(1, 16, 0, 2, big.data(), 3), std::invalid_argument);
  EXPECT_THROW(BuildModbusPdu(1, 16, 0, 128, big.data(), big.size()), std::invalid_argument);  // byte count 256
  EXPECT_THROW(BuildModbusPdu(1, 15, 0, 2041, big.data(), big.size()), std::invalid_argument);
  EXPECT_THROW(BuildModbusPdu(1, 5, 0, 1, nullptr, 0), std::invalid_argument);
}

TEST(ModbusFrames, UnwrapRtu) {
  auto good = Hex("01 03 02 00 05 78 47 00 00");
  auto r = UnwrapModbusRtuReply(good.data(), good.size());
  // The PDU points into the caller's buffer at the unit byte; its length leaves out the CRC and
  // the stray bytes: 9 bytes less 2 stray less 2 CRC gives 5.
  EXPECT_EQ(r.Error, TModbusReplyError::None);
  EXPECT_EQ(r.Pdu, good.data());
  EXPECT_EQ(r.Length, 5u);
  auto bad = Hex("01 03 02 00 06 78 47");
  EXPECT_EQ(UnwrapModbusRtuReply(bad.data(), bad.size()).Error, TModbusReplyError::Crc);
  EXPECT_EQ(UnwrapModbusRtuReply(nullptr, 0).Error, TModbusReplyError::Crc);
  // The whole frame (Enron): stray bytes after the CRC spoil it.
  auto stray = Hex("01 03 02 00 05 78 47 EE");
  EXPECT_EQ(UnwrapModbusRtuReply(stray.data(), stray.size()).Error, TModbusReplyError::None);
  // The third argument demands that the whole buffer be one frame, so a single stray byte after
  // the CRC turns a good reply into a CRC error.
  EXPECT_EQ(UnwrapModbusRtuReply(stray.data(), stray.size(), true).Error, TModbusReplyError::Crc);
  auto exact = UnwrapModbusRtuReply(good.data(), good.size() - 2, true);
  EXPECT_EQ(exact.Error, TModbusReplyError::None);
  EXPECT_EQ(exact.Length, 5u);
  EXPECT_EQ(UnwrapModbusRtuReply(nullptr, 0, true).Error, TModbusReplyError::Crc);
  // The error text is the library's own string and is compared byte for byte.
  EXPECT_STREQ(ModbusReplyErrorText(TModbusReplyError::Crc), "Несовпадение контрольной суммы!");
}

// Every row is unwrapped awaiting identifier 7. Declared takes the PDU length from the MBAP field,
// refuses it when more is claimed than came or when it is below 3, and ignores extra bytes;
// AllReceived takes everything after the 6-byte header, so 20 bytes give 14; Bounded takes
// everything after the header as well, but only when the MBAP length fits, and it accepts any
// protocol identifier. Only Bounded allows an MBAP length of 0, taking the 3 bytes that came.
TEST(ModbusFrames, UnwrapTcpTable) {
  using L = TModbusTcpLength;
  struct Case {
    const char* bytes;
    TModbusTcpLength rule;
    TModbusReplyError error;
    size_t length;
  };
  const Case cases[] = {
      {"07 00 00 00 00 05 01 03 02 00 05", L::Declared, TModbusReplyError::None, 5},
      {"08 00 00 00 00 05 01 03 02 00 05", L::Declared, TModbusReplyError::TransactionId, 0},
      {"07", L::Declared, TModbusReplyError::TooShort, 0},
      {"07 00 00 00 00 02 01 83", L::Declared, TModbusReplyError::TooShort, 0},
      {"07 00 00 00 00 02 01 83 02", L::Declared, TModbusReplyError::TooShort, 0},  // MBAP length below a PDU
      {"07 00 00 00 00 00 01 83 02", L::Declared, TModbusReplyError::TooShort, 0},
      {"07 00 00 00 00 03 01 83 02", L::Declared, TModbusReplyError::None, 3},
      // Length 7 with 20 bytes received: the extra bytes are ignored.
      {"07 00 00 00 00 07 01 03 04 00 01 00 02 EE EE EE EE EE EE EE", L::Declared, TModbusReplyError::None, 7},
      // Length 30 with 20 received: refused unless the length is ignored.
      {"07 00 00 00 00 1E 01 03 04 00 01 00 02 EE EE EE EE EE EE EE", L::Declared, TModbusReplyError::Length, 0},
      {"07 00 00 00 00 1E 01 03 04 00 01 00 02 EE EE EE EE EE EE EE", L::AllReceived, TModbusReplyError::None, 14},
      {"07 00 00 00 FF FF 01 03 02 00 05", L::Declared, TModbusReplyError::Length, 0},
      // A protocol identifier other than 0: not a Modbus reply, whatever the identifier says.
      {"07 00 00 01 00 05 01 03 02 00 05", L::Declared, TModbusReplyError::TransactionId, 0},
      {"07 00 01 00 00 05 01 03 02 00 05", L::Declared, TModbusReplyError::TransactionId, 0},
      {"07 00 FF FF 00 05 01 03 02 00 05", L::AllReceived, TModbusReplyError::TransactionId, 0},
      // Bounded (Enron): the MBAP length must fit, the PDU is all that came, any protocol.
      {"07 00 00 00 00 07 01 03 04 00 01 00 02 EE EE EE EE EE EE EE", L::Bounded, TModbusReplyError::None, 14},
      {"07 00 00 00 00 1E 01 03 04 00 01 00 02 EE EE EE EE EE EE EE", L::Bounded, TModbusReplyError::Length, 0},
      {"07 00 00 00 00 00 01 83 02", L::Bounded, TModbusReplyError::None, 3},
      {"07 00 FF FF 00 05 01 03 02 00 05", L::Bounded, TModbusReplyError::None, 5},
      {"08 00 00 00 00 05 01 03 02 00 05", L::Bounded, TModbusReplyError::TransactionId, 0},
      {"07 00 00 00 00 02 01 83", L::Bounded, TModbusReplyError::TooShort, 0},
  };
  for (const auto& c : cases) {
    auto b = Hex(c.bytes);
    auto r = UnwrapModbusTcpReply(b.data(), b.size(), 7, c.rule);
    EXPECT_EQ(r.Error, c.error) << c.bytes;
    EXPECT_EQ(r.Length, c.length) << c.bytes;
    if (r.Error == TModbusReplyError::None) {
      // On success the PDU always begins right after the 6-byte header, inside the input buffer.
      EXPECT_EQ(r.Pdu, b.data() + 6);
    }
  }
}

// SplitModbusTcpFrames cuts a buffer into frames of 6 header bytes plus the MBAP length each. When
// any part of the buffer does not fit (a cut frame, a stray byte, a non-zero protocol, a length
// below 2 or beyond what came), no spans are returned at all, not only the good leading frames.
TEST(ModbusFrames, SplitTcpFramesTable) {
  struct Case {
    const char* bytes;
    std::vector<size_t> sizes;  // empty: not a run of whole frames
  };
  const Case cases[] = {
      {"07 00 00 00 00 05 01 03 02 00 05", {11}},
      {"07 00 00 00 00 05 01 03 02 00 05 08 00 00 00 00 03 01 83 02", {11, 9}},
      {"07 00 00 00 00 05 01 03 02 00 05 07 00 00 00 00 05 01 03 02 00 05", {11, 11}},
      {"07 00 00 00 00 02 01 06", {8}},                                   // shortest PDU: unit, function
      {"07 00 00 00 00 05 01 03 02 00 05 08 00 00 00 00 03 01 83", {}},  // second frame cut short
      {"07 00 00 00 00 05 01 03 02 00 05 00", {}},                       // a stray byte behind
      {"07 00 00 01 00 05 01 03 02 00 05", {}},                          // not protocol 0
      {"07 00 00 00 00 01 01", {}},                                      // length below a PDU
      {"07 00 00 00 FF FF 01 03 02 00 05", {}},                          // length beyond what came
      {"07 00 00 00 00", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto b = Hex(c.bytes);
    std::vector<size_t> sizes;
    // The spans must lie back to back from offset 0, so together they cover the buffer with no
    // gap.
    size_t expectedOffset = 0;
    for (const TModbusFrameSpan& span : SplitModbusTcpFrames(b.data(), b.size())) {
      EXPECT_EQ(span.Offset, expectedOffset) << c.bytes;
      expectedOffset += span.Size;
      sizes.push_back(span.Size);
    }
    EXPECT_EQ(sizes, c.sizes) << c.bytes;
  }
}

// The PDU is checked against unit 1 and the requested function and count. Reads need a byte count
// that matches the request and fits in the PDU: 2 per register, so 10 registers need 20 and 18 is
// refused, and one per 8 bits rounded up, so 10 bits need 2. An exception reply carries the
// function with 0x80 added (0x83, 0x90). The quality is 192 on success; another unit and
// exceptions 10 and 11 give 24; the other errors give 12.
TEST(ModbusFrames, CheckReplyPduTable) {
  struct Case {
    const char* pdu;
    uint8_t cmd;
    uint16_t count;
    TModbusReplyError error;
    uint8_t exception;
    uint16_t quality;
  };
  const Case cases[] = {
      {"01 03 04 00 01 00 02", 3, 2, TModbusReplyError::None, 0, 192},
      {"01 04 02 12 34", 4, 1, TModbusReplyError::None, 0, 192},
      {"01 01 02 CD 01", 1, 10, TModbusReplyError::None, 0, 192},
      {"01 02 01 05", 2, 3, TModbusReplyError::None, 0, 192},
      {"05 03 02 00 01", 3, 1, TModbusReplyError::WrongUnit, 0, 24},
      {"01 83 02", 3, 1, TModbusReplyError::Exception, 2, 12},
      {"01 83 0B", 3, 1, TModbusReplyError::Exception, 11, 24},
      {"01 90 0A", 16, 1, TModbusReplyError::Exception, 10, 24},
      {"01 83", 3, 1, TModbusReplyError::Malformed, 0, 12},
      {"01 04 02 00 01", 3, 1, TModbusReplyError::WrongFunction, 0, 12},
      {"01 03 12 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 3, 10, TModbusReplyError::RegisterCount, 0,
       12},  // byte count 18 for 10 registers
      {"01 03 03 00 01 00", 3, 1, TModbusReplyError::RegisterCount, 0, 12},  // odd byte count
      {"01 03 04 00 01", 3, 2, TModbusReplyError::RegisterCount, 0, 12},     // byte count beyond the PDU
      {"01 03", 3, 2, TModbusReplyError::RegisterCount, 0, 12},
      {"01 01 01 FF", 1, 10, TModbusReplyError::BitCount, 0, 12},
      {"01 01 02 FF", 1, 10, TModbusReplyError::BitCount, 0, 12},
      {"01 05 00 07 FF 00", 5, 1, TModbusReplyError::None, 0, 192},
      {"01 10", 16, 3, TModbusReplyError::None, 0, 192},  // the rest of a write echo is not examined
      {"01 07 00", 7, 1, TModbusReplyError::Malformed, 0, 12},
      {"01", 3, 1, TModbusReplyError::Malformed, 0, 12},
  };
  for (const auto& c : cases) {
    auto b = Hex(c.pdu);
    auto r = CheckModbusReplyPdu(b.data(), b.size(), 1, c.cmd, c.count);
    EXPECT_EQ(r.Error, c.error) << c.pdu;
    EXPECT_EQ(r.ExceptionCode, c.exception) << c.pdu;
    EXPECT_EQ(ModbusReplyErrorQuality(r.Error, r.ExceptionCode), c.quality) << c.pdu;
    // Only the read functions 1 to 4 carry a byte count, so the data pointer and size are checked
    // only for them.
    if (r.Error == TModbusReplyError::None && c.cmd <= 4) {
      EXPECT_EQ(r.Data, b.data() + 3);
      EXPECT_EQ(r.DataSize, b[2]);
    }
  }
  EXPECT_STREQ(ModbusReplyErrorText(TModbusReplyError::RegisterCount), "Несовпадение количества регистров в ответе.");
}

// The third argument picks RTU framing, the fourth is the awaited identifier, the fifth relaxes
// the MBAP length, and the last two are unit and function. An RTU answer must be exactly one frame
// with the right unit and function, and an exception still counts as an answer. A TCP answer must
// match the identifier and protocol 0, and its MBAP length must match what came unless the fifth
// argument is set; a length of 1 is refused even then.
TEST(ModbusFrames, TestAnswerChecksTheWholeReply) {
  auto rtu = Hex("01 03 02 00 05 78 47");
  EXPECT_TRUE(CheckModbusTestAnswer(rtu.data(), rtu.size(), true, 0, false, 1, 3));
  EXPECT_FALSE(CheckModbusTestAnswer(rtu.data(), rtu.size(), true, 0, false, 2, 3));
  EXPECT_FALSE(CheckModbusTestAnswer(rtu.data(), rtu.size(), true, 0, false, 1, 4));
  auto stray = Hex("01 03 02 00 05 78 47 AA");  // accepted by a poll, not as a test answer
  EXPECT_FALSE(CheckModbusTestAnswer(stray.data(), stray.size(), true, 0, false, 1, 3));
  auto exc = Hex("01 83 02 C0 F1");  // an exception still proves the line
  EXPECT_TRUE(CheckModbusTestAnswer(exc.data(), exc.size(), true, 0, false, 1, 3));

  auto tcp = Hex("07 00 00 00 00 05 01 03 02 00 05");
  EXPECT_TRUE(CheckModbusTestAnswer(tcp.data(), tcp.size(), false, 7, false, 1, 3));
  EXPECT_FALSE(CheckModbusTestAnswer(tcp.data(), tcp.size(), false, 8, false, 1, 3));
  auto longer = Hex("07 00 00 00 00 07 01 03 04 00 01 00 02 EE EE");
  EXPECT_FALSE(CheckModbusTestAnswer(longer.data(), longer.size(), false, 7, false, 1, 3));
  EXPECT_TRUE(CheckModbusTestAnswer(longer.data(), longer.size(), false, 7, true, 1, 3));
  auto otherProtocol = Hex("07 00 00 01 00 05 01 03 02 00 05");
  EXPECT_FALSE(CheckModbusTestAnswer(otherProtocol.data(), otherProtocol.size(), false, 7, false, 1, 3));
  EXPECT_FALSE(CheckModbusTestAnswer(otherProtocol.data(), otherProtocol.size(), false, 7, true, 1, 3));
  auto tiny = Hex("07 00 00 00 00 01 01");
  EXPECT_FALSE(CheckModbusTestAnswer(tiny.data(), tiny.size(), false, 7, true, 1, 3));
}

// Every prefix of good replies, and garbage, goes through the decoders without
// reading past what was received (the sanitizer build checks the reads).
TEST(ModbusFrames, TruncatedAndGarbageRepliesAreRefused) {
  const char* replies[] = {"01 03 04 00 01 00 02 2A 32", "01 83 02 C0 F1",
                           "07 00 00 00 00 07 01 03 04 00 01 00 02"};
  for (const char* text : replies) {
    auto full = Hex(text);
    for (size_t n = 0; n < full.size(); ++n) {
      // Every strict prefix is tried: none may unwrap as RTU, and a prefix that unwraps as TCP
      // must still fail the PDU check.
      std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(n));
      auto rtu = UnwrapModbusRtuReply(cut.data(), cut.size());
      if (rtu.Error == TModbusReplyError::None) {
        ADD_FAILURE() << "prefix " << n << " of " << text;
      }
      auto tcp = UnwrapModbusTcpReply(cut.data(), cut.size(), 7, false);
      if (tcp.Error == TModbusReplyError::None) {
        auto check = CheckModbusReplyPdu(tcp.Pdu, tcp.Length, 1, 3, 2);
        EXPECT_NE(check.Error, TModbusReplyError::None) << "prefix " << n << " of " << text;
      }
    }
  }
  // A fixed seed makes the junk the same on every run, with sizes 0 to 39 bytes in turn; the
  // checks here are only that nothing reads past the buffer and that the TCP length stays inside
  // it.
  uint32_t seed = 12345;
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> junk(static_cast<size_t>(round % 40));
    for (auto& b : junk) {
      seed = seed * 1103515245u + 12345u;
      b = static_cast<uint8_t>(seed >> 16);
    }
    auto rtu = UnwrapModbusRtuReply(junk.data(), junk.size());
    if (rtu.Error == TModbusReplyError::None) CheckModbusReplyPdu(rtu.Pdu, rtu.Length, 1, 3, 2);
    // The awaited identifier is taken from the junk itself, so the identifier check passes and
    // decoding goes further into the bytes.
    auto tcp = UnwrapModbusTcpReply(junk.data(), junk.size(), ModbusTcpTransactionId(junk.data(), junk.size()), true);
    if (tcp.Error == TModbusReplyError::None) {
      EXPECT_LE(tcp.Length + 6, junk.size());
      CheckModbusReplyPdu(tcp.Pdu, tcp.Length, 1, 1, 8);
    }
  }
}

}  // namespace
}  // namespace zorvu
