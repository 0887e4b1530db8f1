// VKT-7 frames, answer checks and decoders on worked bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "drivers/flow/vkt7/Vkt7Catalogue.h"
#include "drivers/flow/vkt7/Vkt7Codec.h"
#include "drivers/modbus/Modbus.h"
#include "foundation/TimeUtils.h"

namespace zorvu {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends the two CRC bytes to a hand-built body. The vector grows by two first, so
// AppendModbusCRC, given only the body length, has room to write them after it. The answers
// checked below are built this way, not with the codec's encoders.
Bytes WithCrc(Bytes ABody) {
  ABody.resize(ABody.size() + 2);
  AppendModbusCRC(ABody.data(), static_cast<uint16_t>(ABody.size() - 2));
  return ABody;
}

// With a plain address of ID 1, each request is the ID, the function and then the register high
// byte first. So the session write goes to 0x3FFF, the read to 0x3FFE and the value kind to
// 0x3FFD; the last two bytes are the CRC.
TEST(Vkt7Codec, WorkedRequestsForId1) {
  const TVkt7Address plain{vatSimple, 1, 1};
  EXPECT_EQ(MakeVkt7SessionOpen(plain), (Bytes{0x01, 0x10, 0x3F, 0xFF, 0, 0, 0xCC, 0x80, 0, 0, 0, 0x60, 0xA8}));
  EXPECT_EQ(MakeVkt7Read(plain, VKT7_REG_READ), (Bytes{0x01, 0x03, 0x3F, 0xFE, 0, 0, 0x28, 0x2E}));
  // Kinds 6 and 4 differ only in the one value byte and in the CRC.
  EXPECT_EQ(MakeVkt7ValueKind(plain, 6), (Bytes{0x01, 0x10, 0x3F, 0xFD, 0, 0, 0x02, 0x06, 0x00, 0x7E, 0xE2}));
  EXPECT_EQ(MakeVkt7ValueKind(plain, 4), (Bytes{0x01, 0x10, 0x3F, 0xFD, 0, 0, 0x02, 0x04, 0x00, 0x7F, 0x82}));
}

// The address's third field is the extended number 7. vatFFFF puts FF FF and vatExt puts that
// number in front of the same plain frame with its CRC unchanged, so the prefix never enters the
// CRC.
TEST(Vkt7Codec, PrefixesStayOutsideTheCrc) {
  const Bytes plain = MakeVkt7Read({vatSimple, 1, 7}, VKT7_REG_READ);
  Bytes ffff = {0xFF, 0xFF};
  ffff.insert(ffff.end(), plain.begin(), plain.end());
  EXPECT_EQ(MakeVkt7Read({vatFFFF, 1, 7}, VKT7_REG_READ), ffff);
  Bytes ext = {0x07};
  ext.insert(ext.end(), plain.begin(), plain.end());
  EXPECT_EQ(MakeVkt7Read({vatExt, 1, 7}, VKT7_REG_READ), ext);
}

TEST(Vkt7Codec, ElementItemIsTheCodeThenTheValue) {
  Bytes data;
  // Each item is six bytes: the element code 19, three fixed bytes, then the value 4 as a
  // little-endian 16-bit word.
  AppendVkt7Item(data, 19, 4);
  EXPECT_EQ(data, (Bytes{19, 0, 0, 0x40, 4, 0}));
}

TEST(Vkt7Codec, AnswerChecks) {
  // Each answer is checked against the address {type, ID 1, extended 7}. A frame is found only
  // when it starts at the first byte, so leading noise and a flipped CRC bit both end as NoFrame,
  // with no status of their own.
  const Bytes write = WithCrc({0x01, 0x10, 0x3F, 0xFF, 0, 0});
  const Bytes read = WithCrc({0x01, 0x03, 0x02, 0xAB, 0xCD});
  Bytes badCrc = read;
  badCrc.back() ^= 1;
  Bytes noise = {0x00, 0x55};
  noise.insert(noise.end(), read.begin(), read.end());
  Bytes extOk = {0x07};
  extOk.insert(extOk.end(), read.begin(), read.end());
  Bytes extById = {0x09};  // wrong extended number, right ID
  extById.insert(extById.end(), read.begin(), read.end());
  const Bytes foreignRead = WithCrc({0x02, 0x03, 0x02, 0xAB, 0xCD});
  // Prefix 9 with ID 2 matches neither the extended number nor the ID.
  Bytes extForeign = {0x09};
  extForeign.insert(extForeign.end(), foreignRead.begin(), foreignRead.end());
  struct TCase {
    const char* Name;
    Bytes Answer;
    TVKTAddresType Type;
    uint8_t Function;
    TVkt7Check Check;
  };
  // Exception is the request's function with the top bit set, 0x83 for 0x03. A write echo met
  // while 0x03 is expected is WrongFunction. For vatExt either the prefix or the ID after it is
  // enough to accept the frame.
  const TCase cases[] = {
      {"write echo", write, vatSimple, 0x10, TVkt7Check::Ok},
      {"read", read, vatSimple, 0x03, TVkt7Check::Ok},
      {"bad crc", badCrc, vatSimple, 0x03, TVkt7Check::NoFrame},
      {"leading noise", noise, vatSimple, 0x03, TVkt7Check::NoFrame},
      {"empty", {}, vatSimple, 0x03, TVkt7Check::NoFrame},
      {"another ID", foreignRead, vatSimple, 0x03, TVkt7Check::Foreign},
      {"exception", WithCrc({0x01, 0x83, 0x02}), vatSimple, 0x03, TVkt7Check::Exception},
      {"wrong function", write, vatSimple, 0x03, TVkt7Check::WrongFunction},
      {"ext by extended number", extOk, vatExt, 0x03, TVkt7Check::Ok},
      {"ext by ID", extById, vatExt, 0x03, TVkt7Check::Ok},
      {"ext neither", extForeign, vatExt, 0x03, TVkt7Check::Foreign},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TVkt7Answer answer = CheckVkt7Answer(c.Answer.data(), c.Answer.size(), {c.Type, 1, 7}, c.Function);
    EXPECT_EQ(answer.Check, c.Check);
  }
  // Data() is the payload after the byte count, and FrameLength counts the whole frame with its
  // CRC, 7 bytes here.
  const TVkt7Answer answer = CheckVkt7Answer(read.data(), read.size(), {vatSimple, 1, 1}, 0x03);
  EXPECT_EQ(answer.Data(), (Bytes{0xAB, 0xCD}));
  EXPECT_EQ(answer.FrameLength, read.size());
  // For the write echo the register is read from bytes 2 and 3, which here is 0x3FFF.
  const TVkt7Answer echo = CheckVkt7Answer(write.data(), write.size(), {vatSimple, 1, 1}, 0x10);
  EXPECT_EQ(echo.Register(), VKT7_REG_SESSION);
}

// s1 is kept only when it is an OPC DA quality; a one-byte value is good when s2 is 00 or FF.
TEST(Vkt7Codec, StatusBytesToQuality) {
  // Size is the value's length in bytes. When Defined is false the pair gives no quality, and the
  // case expects 0.
  struct TCase {
    uint16_t Size;
    uint8_t S1, S2;
    uint16_t Quality;
    bool Defined;
  };
  // Wider values keep s1 as it stands (0xC0 gives 192, 0x18 gives 24). A one-byte value with s2 00
  // or FF is 192 whatever s1 is; with any other s2 it falls back to s1, so 0x18 with s2 05 gives
  // 24.
  const TCase cases[] = {
      {4, 0xC0, 0x00, 192, true}, {4, 0x18, 0x00, 24, true},  {4, 0x41, 0x00, 65, true},
      {4, 0xD8, 0x00, 216, true}, {2, 0x0C, 0x00, 12, true},  {4, 0x80, 0x00, 0, false},
      {4, 0xC8, 0x00, 0, false},  {4, 0x20, 0x00, 0, false},  {4, 0x48, 0x00, 0, false},
      {1, 0x18, 0x00, 192, true}, {1, 0x18, 0xFF, 192, true}, {1, 0x18, 0x05, 24, true},
      {1, 0x99, 0x05, 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Size << " " << int(c.S1) << " " << int(c.S2));
    const TVkt7Status status = Vkt7StatusQuality(c.Size, c.S1, c.S2);
    EXPECT_EQ(status.Quality, c.Quality);
    EXPECT_EQ(status.Defined, c.Defined);
  }
}

// Each value is the spec's size in bytes, little-endian, then s1 and s2. Specs are {size, decimal
// places, property} and are read one after another, so the six items here use all 30 bytes.
TEST(Vkt7Codec, ValuesByDataSize) {
  // word holds the float's bit pattern, which goes into the data low byte first.
  float single = 6.5f;
  uint32_t word;
  std::memcpy(&word, &single, 4);
  const Bytes data = {
      0x39, 0x30, 0x00, 0x00, 0xC0, 0x00,                               // 12345, 2 places
      0x2A, 0x18, 0x00,                                                 // "*"
      0xFF, 0xFF, 0xFF, 0xFF, 0xC0, 0x00,                               // no property: unsigned
      static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),      // a single (0 places)
      static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24), 0xC0, 0x00,
      0x9C, 0xFF, 0xC0, 0x00,                                           // -100, 1 place
      0x01, 0x02, 0x03, 0x18, 0x00,                                     // 3 bytes: Null
  };
  const std::vector<TVkt7ValueSpec> specs = {{4, 2, 57}, {1, 0, 255}, {4, 0, 255}, {4, 0, 61}, {2, 1, 57}, {3, 0, 57}};
  // 0x3039 is 12345, and 2 places give 123.45. 0xFF9C in two bytes is signed -100, and 1 place
  // gives -10.0. Four FF bytes with property 255 stay unsigned, 4294967295. Property 61 reads four
  // bytes as a float, and the 3-byte value decodes as Null with quality 64.
  const auto values = DecodeVkt7Values(data, specs);
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 6u);
  EXPECT_DOUBLE_EQ((*values)[0].Data.AsDouble(), 123.45);
  EXPECT_EQ((*values)[0].Status.Quality, 192);
  // The one-byte 0x2A is true, and its s2 of 00 makes the quality 192 even though s1 is 0x18.
  EXPECT_TRUE((*values)[1].Data.AsBoolean());
  EXPECT_EQ((*values)[1].Status.Quality, 192);
  EXPECT_DOUBLE_EQ((*values)[2].Data.AsDouble(), 4294967295.0);
  EXPECT_DOUBLE_EQ((*values)[3].Data.AsDouble(), 6.5);
  EXPECT_DOUBLE_EQ((*values)[4].Data.AsDouble(), -10.0);
  EXPECT_TRUE((*values)[5].Data.IsNull());
  EXPECT_EQ((*values)[5].Status.Quality, 64);
  // One byte missing from the last status makes the whole decode fail, as do 30 bytes with no
  // specs to place them. Empty data with empty specs decodes to an empty list.
  Bytes shorter = data;
  shorter.pop_back();
  EXPECT_FALSE(DecodeVkt7Values(shorter, specs));
  EXPECT_FALSE(DecodeVkt7Values(data, {}));
  EXPECT_TRUE(DecodeVkt7Values({}, {}));
}

TEST(Vkt7Codec, ActiveElementsAndProperties) {
  // Two six-byte items are read, each decoded to its code and its little-endian value, so 77, 0,
  // 0, 0x40, 1, 0 gives (77, 1).
  const Bytes active = {0, 0, 0, 0x40, 4, 0, 77, 0, 0, 0x40, 1, 0, 9};
  const auto items = DecodeVkt7ActiveElements(active);
  ASSERT_EQ(items.size(), 2u);  // the rest of 1 byte is ignored
  EXPECT_EQ(items[1], (std::pair<uint8_t, uint16_t>(77, 1)));
  // Only the entries the answer holds are read.
  const Bytes props = {2, 0, 0, 3};
  // Entry 2 lies past the four bytes and gives nothing, and so does any entry of an empty answer.
  EXPECT_EQ(Vkt7PropertyPoints(props, 0), 2);
  EXPECT_EQ(Vkt7PropertyPoints(props, 1), 3);
  EXPECT_FALSE(Vkt7PropertyPoints(props, 2));
  EXPECT_FALSE(Vkt7PropertyPoints({}, 0));
}

TEST(Vkt7Codec, RecordsDeviceInfoDatesClock) {
  const Bytes info = {0x37, 0x01, 0x02, 0x03, 0x04, 'A', 'B', 0, 'C', 0, 0, 0, 0, 5, 25, 3};
  // Offset 0 is one byte split into nibbles, 0x37 to "3.7". Offsets 1 and 3 are 16-bit words high
  // byte first, 0x01 0x02 to 0x0102. Offset 5 is text cut at the first zero byte, and offset 14 is
  // one byte, 25.
  EXPECT_EQ(DecodeVkt7DeviceInfo(info, 0)->AsString(), "3.7");
  EXPECT_EQ(DecodeVkt7DeviceInfo(info, 1)->AsInt64(), 0x0102);
  EXPECT_EQ(DecodeVkt7DeviceInfo(info, 3)->AsInt64(), 0x0304);
  EXPECT_EQ(DecodeVkt7DeviceInfo(info, 5)->AsString(), "AB");
  EXPECT_EQ(DecodeVkt7DeviceInfo(info, 14)->AsInt64(), 25);
  // Offset 7 is not a field the decoder knows and gives nothing; a 15-byte record gives nothing
  // even at offset 0.
  EXPECT_FALSE(DecodeVkt7DeviceInfo(info, 7));
  EXPECT_FALSE(DecodeVkt7DeviceInfo(Bytes(15, 0), 0));

  // A date is four bytes: day, month, year past 2000 and hour, so 1, 12, 26, 10 is 1 December 2026
  // at 10:00. Offset 8 holds month 13, and offset 10 leaves only two bytes.
  const Bytes dates = {1, 12, 26, 10, 0, 0, 0, 0, 5, 13, 26, 0};
  EXPECT_DOUBLE_EQ(DecodeVkt7ArchiveDate(dates, 0).AsDouble(), EncodeDate(2026, 12, 1) + EncodeTime(10, 0, 0, 0));
  EXPECT_TRUE(DecodeVkt7ArchiveDate(dates, 8).IsNull());  // month 13
  EXPECT_TRUE(DecodeVkt7ArchiveDate(dates, 10).IsNull());  // past the record

  // An eight-byte clock gives day, month, year, hour, minute and second. With six bytes only the
  // date and the hour are kept, so 10:30:15 becomes 10:00:00.
  EXPECT_DOUBLE_EQ(DecodeVkt7DateTime({14, 12, 26, 10, 30, 15, 0, 0}).AsDouble(),
                   EncodeDate(2026, 12, 14) + EncodeTime(10, 30, 15, 0));
  EXPECT_DOUBLE_EQ(DecodeVkt7DateTime({14, 12, 26, 10, 30, 15}).AsDouble(),
                   EncodeDate(2026, 12, 14) + EncodeTime(10, 0, 0, 0));
  // 31 February is no date, so the result is Null and not a rolled-over day.
  EXPECT_TRUE(DecodeVkt7DateTime({31, 2, 26, 10, 0, 0}).IsNull());
  EXPECT_FALSE(IsVkt7ClockSize(7));
}

TEST(Vkt7Catalogue, SixGroupsOf57Rows) {
  const auto& catalogue = Vkt7Catalogue();
  // The five group sizes below, 7 + 3 + 23 + 22 + 2, add up to the 57 of Count().
  EXPECT_EQ(catalogue.Count(), 57u);
  const std::vector<std::pair<std::string, size_t>> groups = {
      {"Параметры вычислителя", 7}, {"Дата и время", 3},           {"Текущие значения", 23},
      {"Интегральные текущие значения", 22}, {"Дискретные выхода", 2}};
  ASSERT_EQ(catalogue.Groups().size(), 5u);
  // The order of Groups() is checked as well as each group's size.
  for (size_t i = 0; i < groups.size(); ++i) {
    EXPECT_EQ(catalogue.Groups()[i], groups[i].first);
    EXPECT_EQ(catalogue.GetParamsList(groups[i].first).size(), groups[i].second);
  }
  // Parameters are found by "group.name". t1_1 carries property 57, the property of the
  // decimal-place specs in the values test.
  ASSERT_TRUE(catalogue.FindParam("Текущие значения.t1_1"));
  EXPECT_EQ(catalogue.FindParam("Текущие значения.t1_1")->Prop, 57);
}

}  // namespace
}  // namespace zorvu

namespace zorvu {
namespace {

// This array is indexed by each row's Block number, so its order must follow the block numbering.
const char* const kBlockNames[] = {"FDeviceInfoBlock", "FGetDateTimeBlock", "FDateIntervalBlock",
                                   "FDataBlock",       "FTotalDataBlock",   "FGetOutputsBlock"};

// The compiled tree against its checked-in dump.
TEST(Vkt7Catalogue, MatchesTheGoldenDump) {
  // One line is written per row in the order of Vkt7Params, with fields joined by ';' and no
  // escaping. The result must match the whole file byte for byte, final newline included.
  std::string dump = "group;name;element;property;index;type;description;block\n";
  for (const TVkt7ParamRow& row : Vkt7Params)
    dump += std::string(row.Group) + ";" + row.Name + ";" + std::to_string(row.Element) + ";" +
            std::to_string(row.Prop) + ";" + std::to_string(row.Index) + ";" + std::to_string(row.Type) + ";" +
            row.Description + ";" + kBlockNames[row.Block] + "\n";
  std::ifstream file(std::string(ZORVU_SOURCE_DIR) + "/tests/golden/catalogues/vkt7.txt");
  ASSERT_TRUE(file) << "no golden dump";
  std::stringstream golden;
  golden << file.rdbuf();
  EXPECT_EQ(dump, golden.str());
}

}  // namespace
}  // namespace zorvu
