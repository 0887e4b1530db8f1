// The Modbus device's CSV files: every column of its tags and blocks imported, decoded and
// exported back; hostile rows refused one by one with a message, the rest of the file kept.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "drivers/modbus/ModbusDevice.h"
#include "foundation/CodePages.h"
#include "foundation/Logs.h"
#include "model/GroupUnit.h"
#include "model/TagsList.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/model/TagTestSupport.h"
#include "tests/unit/platform/TempFolder.h"

namespace zorvu {
namespace {

// The seventeen columns of a tag row, in the order every row of kTagRows fills them; the export
// writes these same columns first, then a "scale" column and more after it, which the first test
// checks as a prefix.
constexpr const char* kTagsHeader =
    "name;type;group;desc;access;pollonce;addr;baddr;size;format;space;waddr;wbaddr;enbits;bitfirst;bitlast;splitaddr";
// The twelve columns of a block row; the blocks section of an export must start with this exact
// header.
constexpr const char* kBlocksHeader =
    "name;period;rperiod;enable;trycount;trydelay;enableopc;startreg;endreg;count;cmd;fixed";

// Tag rows as the device writes them: every space, data type, byte order, strings with
// their size, bits and bit fields in registers, split addresses, quoting.
const std::vector<std::string> kTagRows = {
    "Coil;11;Plant;Катушка;FULL;False;7;0;1;0;0;7;0;False;0;15;False",
    "Di;11;Plant;;READ;False;3;0;1;0;1;3;0;False;0;15;False",
    "U16;18;Plant;;FULL;False;10;0;1;2;2;10;0;False;0;15;False",
    "I16;2;Plant;;READ;False;11;0;1;1;3;11;0;False;0;15;False",
    "F3210;4;Plant;;FULL;False;20;0;2;6;2;20;0;False;0;15;False",
    "F1032;4;Plant;;FULL;False;22;0;2;4;2;22;0;False;0;15;False",
    "I2301;3;Plant;;FULL;False;24;0;2;5;2;24;0;False;0;15;False",
    "U0123;19;Plant;;FULL;False;26;0;2;3;2;26;0;False;0;15;False",
    "D76543210;5;Plant;;FULL;False;30;0;4;14;2;30;0;False;0;15;False",
    "I45670123;20;Plant;;READ;False;34;0;4;11;3;34;0;False;0;15;False",
    "U10325476;21;Plant;;FULL;False;38;0;4;8;2;38;0;False;0;15;False",
    "Date;7;Plant;;FULL;False;42;0;4;7;2;42;0;False;0;15;False",
    "Unix;32775;Plant;;FULL;False;46;0;2;6;2;46;0;False;0;15;False",
    "Text;8;Plant;;FULL;False;50;0;8;2;2;50;0;False;0;15;False",
    "Wide;32776;Plant;;FULL;False;60;0;5;0;3;60;0;False;0;15;False",
    "Bit12;11;Plant;;FULL;False;70;12;1;2;2;70;12;False;0;15;False",
    "Field;18;Plant;;FULL;False;71;0;1;2;2;71;0;True;4;7;False",
    "Split;18;Plant;;FULL;False;72;0;1;2;2;172;0;False;0;15;True",
    "SplitBit;11;Plant;;FULL;False;73;3;1;2;2;173;9;False;0;15;True",
    "Once;18;Plant;;FULL;True;74;0;1;2;2;74;0;False;0;15;False",
    "Quoted;18;Plant;\"a;b \"\"c\"\"\";WRITE;False;75;0;1;2;2;75;0;False;0;15;False",
    "Deep;18;Plant.Line;;FULL;False;76;0;1;2;2;76;0;False;0;15;False",
};

// The groups section: "Plant" at the root and "Line" under it, so the row "Deep" can name the
// group path "Plant.Line"; the empty string becomes the blank line that closes the section.
const std::vector<std::string> kGroupLines = {"groups", "name;parent", "Plant;", "Line;Plant", ""};
// One fixed block reading registers 10..19 (count 10) with function 3; period 500, rperiod 2000,
// two tries 5000 apart, all checked after import.
const std::vector<std::string> kBlockLines = {"blocks", kBlocksHeader, "Fixed;500;2000;True;2;5000;True;10;19;10;3;True",
                                              ""};

// Builds a whole import file: groups, then blocks, then tags, each section ending in a blank line;
// ABlockRows follow the "Fixed" row inside the same blocks section.
std::vector<std::string> FileLines(const std::vector<std::string>& ATagRows,
                                   const std::vector<std::string>& ABlockRows = {}) {
  std::vector<std::string> lines = kGroupLines;
  // Copies the block section without its closing empty line, so extra rows join it: with one
  // hostile block row the section reads "blocks", header, "Fixed...", "Bad...", "".
  lines.insert(lines.end(), kBlockLines.begin(), kBlockLines.end() - 1);
  lines.insert(lines.end(), ABlockRows.begin(), ABlockRows.end());
  lines.push_back("");
  lines.push_back("tags");
  lines.push_back(kTagsHeader);
  lines.insert(lines.end(), ATagRows.begin(), ATagRows.end());
  // Closes the tags section the same way the other sections are closed.
  lines.push_back("");
  return lines;
}

// The file's lines as UTF-8 (it is written in the ANSI code page with CR LF).
std::vector<std::string> ReadLines(const std::string& APath) {
  // The whole file is converted from the ANSI code page before splitting, so Cyrillic text
  // compares against UTF-8 literals.
  std::istringstream text(AnsiToUtf8(testing::ReadTextFile(APath)));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) {
    // getline splits on LF only, so each line must still end in '\r'; an empty line or one without
    // it means the exporter did not write CR LF.
    EXPECT_FALSE(line.empty() || line.back() != '\r') << "line without CR LF: " << line;
    // Drops the CR so lines compare equal to the constants and to each other.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Every test gets its own runtime scope, manual clock, fake configuration and temporary folder;
// log lines are collected into Log so tests can count messages.
class ModbusCsvTest : public ::testing::Test {
 protected:
  ModbusCsvTest() {
    // The factory hands back the same collector each time, so every message lands in Log; logging
    // to files is then turned off.
    Logs().SetPipeConsumerFactory([log = Log] { return log; });
    TLogsOptions options;
    options.EnableLogs = false;
    InitLogs(options);
  }
  // Shuts down what the constructor's InitLogs started.
  ~ModbusCsvTest() override { DoneLogs(); }

  std::unique_ptr<TModbusDevice> NewDevice(const std::string& AName) {
    auto device = MakeDevice<TModbusDevice>();
    device->SetName(AName);
    return device;
  }
  void WriteFile(const std::string& APath, const std::vector<std::string>& ALines) const {
    std::string text;
    for (const std::string& line : ALines) text += line + "\r\n";
    // Mirrors ReadLines: CR LF endings and the ANSI code page; binary mode keeps "\r\n" exactly as
    // written.
    std::ofstream(APath, std::ios::binary) << Utf8ToAnsi(text);
  }
  // Linear search by name over the device's tags; gives nullptr when no tag has the name or the
  // tag is not a TModbusRegister, which is how a refused row is detected.
  TModbusRegister* Tag(TModbusDevice& ADevice, const std::string& AName) const {
    for (int i = 0; i < ADevice.Tags().Count(); ++i)
      if (ADevice.Tags().GetItem(i)->Name() == AName) return dynamic_cast<TModbusRegister*>(ADevice.Tags().GetItem(i));
    return nullptr;
  }
  // Counts log lines that contain APart, not occurrences: a line holding it twice counts once.
  int Logged(const std::string& APart) const {
    int count = 0;
    // The bool comparison adds 1 or 0.
    for (const std::string& line : Log->Lines()) count += line.find(APart) != std::string::npos;
    return count;
  }

  TRuntimeScope Scope;
  std::shared_ptr<TManualClock> Clock = InstallManualClock();
  std::shared_ptr<test::TLogLines> Log = std::make_shared<test::TLogLines>();
  testkit::TFakeConfiguration Config;
  testing::TTempFolder Folder;
};

// Import, then export: every tag row comes back as it was, with the scaling and MQTT columns
// after it; a second device importing that export writes the same file again.
TEST_F(ModbusCsvTest, TagsAndBlocksComeBackAsTheyWere) {
  auto device = NewDevice("Plc");
  WriteFile(Folder / "in.csv", FileLines(kTagRows));
  device->ImportFrom(Folder / "in.csv");
  // An empty summary means no row was refused.
  EXPECT_EQ(device->LastImportSummary(), "");
  ASSERT_EQ(device->Tags().Count(), static_cast<int>(kTagRows.size()));

  device->ExportTo(Folder / "out.csv");
  const std::vector<std::string> out = ReadLines(Folder / "out.csv");
  // The "tags" title line; the header and then the rows follow it in file order.
  auto at = std::find(out.begin(), out.end(), "tags");
  ASSERT_NE(at, out.end());
  ASSERT_LT(at + 1, out.end());
  EXPECT_EQ(*(at + 1), device->MakeTagsCSVHeader());
  // rfind with position 0 is a prefix test.
  EXPECT_EQ((at + 1)->rfind(std::string(kTagsHeader) + ";scale;", 0), 0u);
  for (size_t i = 0; i < kTagRows.size(); ++i) {
    ASSERT_LT(at + 2 + static_cast<long>(i), out.end());
    const std::string& line = *(at + 2 + static_cast<long>(i));
    // Compares the row plus the following ';', so a field that only begins the same fails: "False"
    // against an exported "False1" would not match.
    EXPECT_EQ(line.substr(0, kTagRows[i].size() + 1), kTagRows[i] + ";") << kTagRows[i];
  }
  // The fixed block leads the blocks section as it was read.
  auto blocks = std::find(out.begin(), out.end(), "blocks");
  ASSERT_NE(blocks, out.end());
  EXPECT_EQ(*(blocks + 1), kBlocksHeader);
  // kBlockLines[2] is the "Fixed" row as written.
  EXPECT_EQ(*(blocks + 2), kBlockLines[2]);

  auto second = NewDevice("Plc");
  second->ImportFrom(Folder / "out.csv");
  EXPECT_EQ(second->LastImportSummary(), "");
  second->ExportTo(Folder / "again.csv");
  // A second round trip must produce every line of the first export, including the columns after
  // the imported ones.
  EXPECT_EQ(ReadLines(Folder / "again.csv"), out);
}

// The columns land where they mean something: values decoded from known image bytes.
TEST_F(ModbusCsvTest, ImportedColumnsDecodeTheImage) {
  auto device = NewDevice("Plc");
  WriteFile(Folder / "in.csv", FileLines(kTagRows));
  device->ImportFrom(Folder / "in.csv");
  TModbusSpace& image = device->Space();
  const uint8_t one = 1;
  // Coil 7 and discrete input 3 are set through single-bit writes.
  image.BuffToSpace(7, 1, &one, msRC);
  image.BuffToSpace(3, 1, &one, msRDI);
  // Raw bytes to put at a register address in one space.
  struct TBytes {
    int Space;
    uint16_t Addr;
    std::vector<uint8_t> Data;
  };
  // Holding register 10 gets 0x12,0x34, read by "U16" as 0x1234; "F3210" at 20 gets 0x41200000,
  // the IEEE single for 10.0.
  const TBytes bytes[] = {
      {msRHR, 10, {0x12, 0x34}},
      {msRIR, 11, {0xFE, 0xFF}},                                // "01": low byte first → -2
      {msRHR, 20, {0x41, 0x20, 0x00, 0x00}},                    // 10.0 big-endian
      {msRHR, 22, {0x00, 0x00, 0x41, 0x20}},                    // 10.0 low register first
      {msRHR, 46, {0x00, 0x00, 0x00, 0x3C}},                    // 60 s after 1970-01-01
      {msRHR, 50, {'B', 'A', 'D', 'C', 0, 0, 0, 0}},            // swapped pairs → "ABCD"
      {msRIR, 60, {'W', 0, 0x16, 0x04, 0, 0}},                  // UTF-16 low byte first: "WЖ"
      {msRHR, 70, {0x10, 0x00}},                                // bit 12 of the register
      {msRHR, 71, {0xAB, 0xCD}},                                // bits 4..7 of 0xABCD = 0xC
      {msRHR, 72, {0x00, 0x05}},
  };
  // Register count from bytes, rounded up: 2 bytes give 1, 6 give 3, 8 give 4.
  for (const TBytes& b : bytes)
    image.BuffToSpace(b.Addr, static_cast<uint16_t>((b.Data.size() + 1) / 2), b.Data.data(), b.Space);
  // Marks quality good in each of the four spaces from address 0, covering every address written
  // above; the tags are expected to read QualityGood from it.
  for (int space : {msRC, msRDI, msRHR, msRIR}) image.QualityToSpace(0, 200, QualityGood, space);
  device->UpdateTagsFromSpace(nullptr);

  struct TExpect {
    const char* Tag;
    Value Expected;
  };
  // Expected values follow the byte comments above: 0xFFFE as int16 is -2, bits 4..7 of 0xABCD are
  // 0xC.
  const TExpect expects[] = {
      {"Coil", Value(true)},      {"Di", Value(true)},        {"U16", Value(uint16_t{0x1234})},
      {"I16", Value(int16_t{-2})}, {"F3210", Value(10.0f)},   {"F1032", Value(10.0f)},
      {"Text", Value("ABCD")},    {"Wide", Value("WЖ")},      {"Bit12", Value(true)},
      {"Field", Value(uint16_t{0xC})}, {"Split", Value(uint16_t{5})},
  };
  for (const TExpect& e : expects) {
    SCOPED_TRACE(e.Tag);
    TModbusRegister* tag = Tag(*device, e.Tag);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->GetQuality(), QualityGood);
    // Strings compare as text; numbers and bools compare through double, where every expected
    // value here is exact.
    if (e.Expected.VarType() == varOleStr || e.Expected.VarType() == varString || e.Expected.VarType() == varUString)
      EXPECT_EQ(VarToStr(tag->GetValue()), VarToStr(e.Expected));
    else
      EXPECT_DOUBLE_EQ(tag->GetValue().AsDouble(), e.Expected.AsDouble());
  }
  TModbusRegister* unix = Tag(*device, "Unix");
  ASSERT_NE(unix, nullptr);
  EXPECT_TRUE(unix->UnixTime());
  // 25569 is 1970-01-01 as a day number in the date-time scale AsDateTime returns; 60 s add
  // 60/86400 of a day.
  EXPECT_NEAR(unix->GetValue().AsDateTime(), 25569.0 + 60.0 / 86400.0, 1e-9);
  TModbusRegister* split = Tag(*device, "SplitBit");
  ASSERT_NE(split, nullptr);
  // Without the write flag the read address and bit "73.3"; with it the split write address and
  // bit from waddr and wbaddr, "173.9".
  EXPECT_EQ(split->AddrToString(false, false), "73.3");
  EXPECT_EQ(split->AddrToString(true, false), "173.9");
  EXPECT_EQ(Tag(*device, "Once")->PollOnce(), true);
  // The quoted field "a;b ""c""" unquotes to a;b "c": the semicolon stays in the text, doubled
  // quotes become one.
  EXPECT_EQ(Tag(*device, "Quoted")->Description(), "a;b \"c\"");
  EXPECT_EQ(Tag(*device, "Quoted")->AccessType(), atWrite);
  EXPECT_EQ(Tag(*device, "Deep")->Group()->FullName(), "Plant.Line");
  // A full name joins the device, the group path and the tag with dots.
  EXPECT_EQ(Tag(*device, "Deep")->FullName(), "Plc.Plant.Line.Deep");
}

// The blocks section: the block is read with its settings, planned with the tags, and its
// block tags are made and named after the device.
TEST_F(ModbusCsvTest, ImportedBlockKeepsItsSettingsAndGetsItsBlockTags) {
  auto device = NewDevice("Plc");
  WriteFile(Folder / "in.csv", FileLines(kTagRows));
  device->ImportFrom(Folder / "in.csv");
  // "Fixed" first, plus at least one block planned for the remaining tags.
  ASSERT_GE(device->Blocks().Count(), 2);
  auto* fixed = dynamic_cast<TModbusBlock*>(device->Blocks().GetItem(0));
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->Name(), "Fixed");
  EXPECT_TRUE(fixed->Fixed());
  EXPECT_EQ(fixed->StartReg(), 10);
  EXPECT_EQ(fixed->EndReg(), 19);
  EXPECT_EQ(fixed->Count(), 10);
  EXPECT_EQ(fixed->GetPeriod(0), 500u);
  EXPECT_EQ(fixed->GetPeriod(1), 2000u);
  EXPECT_EQ(fixed->TryCount(), 2u);
  EXPECT_EQ(fixed->TryDelay(), 5000u);
  ASSERT_EQ(fixed->Tags().Count(), 1);
  // Only "U16" lies in holding registers 10..19: "I16" at 11 is an input register and "F3210"
  // starts at 20.
  EXPECT_EQ(fixed->Tags().GetItem(0)->Name(), "U16");

  TTag* error = nullptr;
  for (int i = 0; i < device->BlocksTags().Count(); ++i) {
    TTag* tag = device->BlocksTags().GetItem(i);
    // The block tag is found by its short name; its full name carries the device and block.
    if (tag->Name() == "Modbus Error") error = tag;
  }
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->FullName().rfind("Plc.", 0), 0u) << error->FullName();
  EXPECT_NE(error->FullName().find(".Fixed.Modbus Error"), std::string::npos) << error->FullName();
  EXPECT_EQ(error->GetQuality(), QualityGood);  // the block tags were processed once
  device->SetName("Renamed");
  // After a rename the block tags' full names follow only once UpdateTagsNames runs.
  device->UpdateTagsNames();
  EXPECT_EQ(error->FullName().rfind("Renamed.", 0), 0u) << error->FullName();
}

// One hostile row at a time among good ones: the row is refused with a message naming what
// is wrong, the import ends with the summary, and every good row is there.
TEST_F(ModbusCsvTest, HostileRowsAreRefusedAndTheRestIsKept) {
  // Each case sets either a tag row or a block row; Message is a part of the text that one new log
  // line must contain.
  struct TCase {
    const char* Name;
    std::string TagRow;    // a tags row, or
    std::string BlockRow;  // a blocks row
    const char* Message;
  };
  // Every case breaks one column or one limit of an otherwise valid row, so the message shows
  // which check refused it.
  const TCase cases[] = {
      {"unknown space", "Bad;18;Plant;;FULL;False;1;0;1;2;4;1;0;False;0;15;False", "", "в столбце \"space\""},
      {"address past the space", "Bad;18;Plant;;FULL;False;65536;0;1;2;2;1;0;False;0;15;False", "",
       "в столбце \"addr\""},
      {"negative address", "Bad;18;Plant;;FULL;False;-1;0;1;2;2;1;0;False;0;15;False", "", "в столбце \"addr\""},
      {"address not a number", "Bad;18;Plant;;FULL;False;x12;0;1;2;2;1;0;False;0;15;False", "",
       "в столбце \"addr\""},
      {"bit above 15", "Bad;11;Plant;;FULL;False;1;16;1;2;2;1;0;False;0;15;False", "", "в столбце \"baddr\""},
      {"byte order past the last", "Bad;18;Plant;;FULL;False;1;0;1;15;2;1;0;False;0;15;False", "",
       "в столбце \"format\""},
      {"huge string size", "Bad;8;Plant;;FULL;False;1;0;4000000000;2;2;1;0;False;0;15;False", "",
       "в столбце \"size\""},
      // The loader's range of a string's size is 1..65535.
      {"string size 65536", "Bad;8;Plant;;FULL;False;0;0;65536;2;2;0;0;False;0;15;False", "", "в столбце \"size\""},
      {"string of no registers", "Bad;8;Plant;;FULL;False;1;0;0;2;2;1;0;False;0;15;False", "", "в столбце \"size\""},
      {"split write address past register 65535", "Bad;4;Plant;;FULL;False;10;0;2;4;2;65535;0;False;0;15;True", "",
       "выходят за адрес 65535"},
      {"string past register 65535", "Bad;8;Plant;;FULL;False;65500;0;100;2;2;65500;0;False;0;15;False", "",
       "выходят за адрес 65535"},
      {"double past register 65535", "Bad;5;Plant;;FULL;False;65534;0;4;14;2;65534;0;False;0;15;False", "",
       "выходят за адрес 65535"},
      {"unknown data type", "Bad;999;Plant;;FULL;False;1;0;1;2;2;1;0;False;0;15;False", "", "не поддерживается"},
      {"type not a number", "Bad;float;Plant;;FULL;False;1;0;1;2;2;1;0;False;0;15;False", "", "в столбце \"type\""},
      {"too many fields", "Bad;18;Plant;;FULL;False;1;0;1;2;2;1;0;False;0;15;False;extra;1;2;3", "", "полей"},
      {"too few fields: no group", "Bad;18", "", "Отсутствует группа"},
      {"unknown group", "Bad;18;Nowhere;;FULL;False;1;0;1;2;2;1;0;False;0;15;False", "", "Отсутствует группа"},
      {"block function that writes", "", "Bad;1000;1000;True;3;10000;False;0;0;1;5;False", "функция блока"},
      {"block function zero", "", "Bad;1000;1000;True;3;10000;False;0;0;1;0;False", "функция блока"},
      {"block past register 65535", "", "Bad;1000;1000;True;3;10000;False;65530;65539;10;3;False", "endreg"},
      {"block start past the space", "", "Bad;1000;1000;True;3;10000;False;70000;70009;10;3;False", "startreg"},
      {"block too long", "", "Bad;1000;1000;True;3;10000;False;0;125;126;3;False", "Quantity of register > 125"},
      {"block of no registers", "", "Bad;1000;1000;True;3;10000;False;5;4;0;3;False", "Quantity of register < 1"},
      {"block period not a number", "", "Bad;often;1000;True;3;10000;False;0;0;1;3;False",
       "Не удалось добавить блок опроса \"Bad\""},
      {"block with too many fields", "", "Bad;1000;1000;True;3;10000;False;0;0;1;3;False;1;2", "полей"},
  };
  int file = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> rows = kTagRows;
    // Inserted among good rows at index 3, so rows after the bad one must still load.
    if (!c.TagRow.empty()) rows.insert(rows.begin() + 3, c.TagRow);
    std::vector<std::string> blockRows;
    if (!c.BlockRow.empty()) blockRows.push_back(c.BlockRow);
    // A new file per case keeps earlier imports from interfering.
    const std::string path = Folder / ("hostile" + std::to_string(++file) + ".csv");
    WriteFile(path, FileLines(rows, blockRows));
    // Log keeps lines from earlier cases, so the count is taken before and exactly one more
    // matching line is expected.
    const int before = Logged(c.Message);
    auto device = NewDevice("Plc");
    device->ImportFrom(path);
    EXPECT_NE(device->LastImportSummary(), "");
    EXPECT_EQ(Logged(c.Message), before + 1);
    EXPECT_EQ(Tag(*device, "Bad"), nullptr);
    // Every good tag row is still imported: the refused row adds no tag and drops none.
    EXPECT_EQ(device->Tags().Count(), static_cast<int>(kTagRows.size()));
    for (int i = 0; i < device->Blocks().Count(); ++i) EXPECT_NE(device->Blocks().GetItem(i)->Name(), "Bad");
    ASSERT_GE(device->Blocks().Count(), 1);
    // The "Fixed" block from the file stays first whatever was refused.
    EXPECT_EQ(device->Blocks().GetItem(0)->Name(), "Fixed");
  }
}

}  // namespace
}  // namespace zorvu
