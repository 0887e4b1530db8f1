// The records by which a device hands out its map: the request frames, the identifier's
// byte order and range, and every reply the loader must refuse before it copies a byte.
#include <gtest/gtest.h>

#include "drivers/abak/AbakMapRecords.h"
#include "tests/unit/FrameBytes.h"

namespace zorvu {
namespace {

using testkit::Hex;
using testkit::WithCrc;

TEST(AbakMapRecords, RequestsCarryFileOneAndTheRecordHighByteFirst) {
  // Unit 7, function 0x14, file 00 01, then record 0x0102 as 01 02, with the CRC appended.
  EXPECT_EQ(AbakRecordRtuFrame(7, 0x0102), WithCrc(Hex("07 14 00 01 01 02")));
  // The identifier goes low byte first; the length high byte first.
  EXPECT_EQ(AbakRecordMbapFrame(1, 0, 1), Hex("01 00 00 00 00 06 01 14 00 01 00 00"));
  // The arguments are unit, record and transaction identifier. Identifier 0x1234 goes out as 34
  // 12, then protocol 00 00, and length 00 06 covers the six bytes of unit, function, file and
  // record.
  EXPECT_EQ(AbakRecordMbapFrame(3, 9, 0x1234), Hex("34 12 00 00 00 06 03 14 00 01 00 09"));
  // 1 … 65534: 0xFFFF is never used, and the counter starts again at 1.
  EXPECT_EQ(NextAbakTransactionId(0), 1);
  EXPECT_EQ(NextAbakTransactionId(0xFFFD), 0xFFFE);
  EXPECT_EQ(NextAbakTransactionId(0xFFFE), 1);
}

TEST(AbakMapRecords, RepliesAreTakenOnlyWhenEveryLengthHolds) {
  // A reply whose count byte says 255 and which carries all 255 bytes, 258 bytes before any CRC;
  // every length in it holds, so only its size can refuse it.
  std::vector<uint8_t> oversize = Hex("01 14 FF");
  oversize.resize(3 + 255, 0x41);
  struct TRow {
    const char* Name;
    bool Mbap;
    std::vector<uint8_t> Reply;
    bool Taken;
  };
  // 0x94 is function 0x14 with the Modbus exception bit set. For MBAP, the identifier 1 passed
  // below is compared byte by byte, while RTU compares neither unit nor function.
  const std::vector<TRow> rows = {
      {"rtu", false, WithCrc(Hex("01 14 04 00 03 00 00")), true},
      {"rtu, unit and function not compared", false, WithCrc(Hex("09 15 02 00 03")), true},
      {"rtu, wrong crc", false, Hex("01 14 02 00 03 00 00"), false},
      {"rtu, too short for a crc", false, Hex("01 14"), false},
      {"rtu, count beyond the bytes", false, WithCrc(Hex("01 14 08 00 03")), false},
      {"rtu, exception", false, WithCrc(Hex("01 94 02")), false},
      {"rtu, longer than the reply buffer", false, WithCrc(oversize), false},
      {"mbap", true, Hex("01 00 00 00 00 05 01 14 02 00 03"), true},
      {"mbap, bytes past the length ignored", true, Hex("01 00 00 00 00 05 01 14 02 00 03 FF FF"), true},
      {"mbap, other identifier low byte", true, Hex("02 00 00 00 00 05 01 14 02 00 03"), false},
      {"mbap, other identifier high byte", true, Hex("01 01 00 00 00 05 01 14 02 00 03"), false},
      {"mbap, length beyond the bytes", true, Hex("01 00 00 00 00 09 01 14 02 00 03"), false},
      {"mbap, count beyond the length", true, Hex("01 00 00 00 00 05 01 14 04 00 03"), false},
      {"mbap, header only", true, Hex("01 00 00 00"), false},
      {"mbap, exception", true, Hex("01 00 00 00 00 03 01 94 04"), false},
  };
  // The MBAP length 01 02 is 258, exactly the bytes that follow, so only the 256-byte buffer can
  // refuse this reply, and the error must name that limit.
  std::vector<uint8_t> mbapOversize = Hex("01 00 00 00 01 02");
  mbapOversize.insert(mbapOversize.end(), oversize.begin(), oversize.end());
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TAbakBytes body;
    std::string error;
    const bool taken = row.Mbap ? UnwrapAbakRecordMbap(row.Reply.data(), row.Reply.size(), 1, body, error)
                                : UnwrapAbakRecordRtu(row.Reply.data(), row.Reply.size(), body, error);
    EXPECT_EQ(taken, row.Taken);
    // The error is filled exactly when a reply is refused.
    EXPECT_EQ(error.empty(), row.Taken);
    if (taken) {
      EXPECT_LE(body.size(), ABAK_RECORD_REPLY_SIZE);
    }
  }
  TAbakBytes body;
  std::string error;
  EXPECT_FALSE(UnwrapAbakRecordMbap(mbapOversize.data(), mbapOversize.size(), 1, body, error));
  EXPECT_NE(error.find("256"), std::string::npos);
}

TEST(AbakMapRecords, PageCountAndTextComeOutOfTheirRecords) {
  uint16_t count = 0;
  // Count 2, then the page count high byte first; a count of 1 leaves no room for it and is
  // refused.
  EXPECT_TRUE(AbakRecordPageCount(Hex("01 14 02 01 02"), count));
  EXPECT_EQ(count, 0x0102);
  EXPECT_FALSE(AbakRecordPageCount(Hex("01 14 01 01"), count));
  struct TRow {
    const char* Name;
    std::vector<uint8_t> Body;
    std::string Text;
  };
  // Text bytes are swapped in pairs. With the odd count 3, the bytes 62 61 63 give a b, then the
  // last byte pairs with the zero after it as 00 63, and that zero ends the text at ab.
  const std::vector<TRow> rows = {
      {"words swapped back", Hex("01 14 04 62 61 64 63"), "abcd"},
      {"ends at the first zero", Hex("01 14 06 62 61 63 00 65 64"), "ab"},
      {"an odd count swaps in the buffer's zero", Hex("01 14 03 62 61 63"), "ab"},
      {"bytes past the count ignored", Hex("01 14 02 62 61 64 63"), "ab"},
      {"no bytes", Hex("01 14 00"), ""},
      {"Windows-1251 bytes kept as they are", Hex("01 14 02 E0 C0"), "\xC0\xE0"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(AbakRecordText(row.Body), row.Text);
  }
}

}  // namespace
}  // namespace zorvu
