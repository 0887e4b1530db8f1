// The read blocks through every registered device kind's CSV file: each number column of a
// block at the lowest and at the highest value the importer takes comes back the same after an
// export and an import into a new device; one past each bound refuses the block with the
// column's range, as the log says it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/CompositionRoot.h"
#include "foundation/CodePages.h"
#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "model/Blocks.h"
#include "model/DeviceFactory.h"
#include "model/DeviceTypes.h"
#include "model/ImportCSVDevice.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

// The block columns that hold a number, and the range the loader and the importer take.
constexpr const char* kNumberColumns[] = {"period", "rperiod", "trycount", "trydelay"};

// A block row for a kind whose new device has none: a valid value for each column it may have.
const std::map<std::string, std::string> kRowValues = {
    {"name", "Б1"},    {"period", "1000"},  {"rperiod", "1000"}, {"enable", "True"}, {"trycount", "3"},
    {"trydelay", "10"}, {"enableopc", "False"}, {"startreg", "10"}, {"endreg", "19"},  {"count", "10"},
    {"cmd", "3"},      {"fixed", "True"}};

// The file's lines as UTF-8, without their ends.
std::vector<std::string> TextLines(const std::string& AAnsi) {
  std::vector<std::string> lines;
  std::istringstream text(AnsiToUtf8(AAnsi));
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string FileText(const std::vector<std::string>& ALines) {
  std::string text;
  for (const std::string& line : ALines) text += line + "\r\n";
  return Utf8ToAnsi(text);
}

// The index of the "blocks" section's name line.
std::optional<size_t> BlocksAt(const std::vector<std::string>& ALines) {
  for (size_t i = 0; i + 1 < ALines.size(); ++i)
    if (ALines[i] == "blocks") return i;
  return std::nullopt;
}

// The first block row of an exported file: its fields by column.
std::map<std::string, std::string> FirstBlock(const std::string& AAnsi) {
  const std::vector<std::string> lines = TextLines(AAnsi);
  const std::optional<size_t> at = BlocksAt(lines);
  if (!at || *at + 2 >= lines.size() || lines[*at + 2].empty()) return {};
  const std::vector<std::string> header = SplitCSVLine(lines[*at + 1]);
  const std::vector<std::string> fields = SplitCSVLine(lines[*at + 2]);
  std::map<std::string, std::string> row;
  for (size_t i = 0; i < header.size(); ++i) row[header[i]] = i < fields.size() ? fields[i] : "";
  return row;
}

// AFile with its first block row's column set to AValue (a row made from kRowValues when it has none).
std::optional<std::string> WithBlockValue(const std::string& AFile, const std::string& AColumn,
                                          const std::string& AValue) {
  std::vector<std::string> lines = TextLines(AFile);
  const std::optional<size_t> at = BlocksAt(lines);
  if (!at) return std::nullopt;
  const std::vector<std::string> header = SplitCSVLine(lines[*at + 1]);
  if (std::find(header.begin(), header.end(), AColumn) == header.end()) return std::nullopt;
  std::map<std::string, std::string> row = FirstBlock(AFile);
  if (row.empty()) {
    for (const std::string& column : header) {
      const auto value = kRowValues.find(column);
      if (value == kRowValues.end()) return std::nullopt;
      row[column] = value->second;
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*at + 2), "");
  }
  row[AColumn] = AValue;
  std::string line;
  for (const std::string& column : header) line += (line.empty() ? "" : ";") + row[column];
  lines[*at + 2] = line;
  return FileText(lines);
}

class BlocksCsvRanges : public ::testing::Test {
 protected:
  BlocksCsvRanges() {
    Logs().SetPipeConsumerFactory([log = FLog] { return log; });
    TLogsOptions options;
    options.EnableLogs = false;
    InitLogs(options);
    RegisterComponents();
  }
  ~BlocksCsvRanges() override { DoneLogs(); }

  // A new device of the kind with CSV files; null for a kind without them.
  static std::unique_ptr<TDevice> CsvDevice(TDeviceType AKind, TImportCSVDevice*& ACsv) {
    std::unique_ptr<TDevice> device = CreateDeviceOfType(AKind);
    ACsv = dynamic_cast<TImportCSVDevice*>(device.get());
    if (ACsv) device->SetName("D");
    return ACsv ? std::move(device) : nullptr;
  }

  TRuntimeScope FScope;
  std::shared_ptr<test::TLogLines> FLog = std::make_shared<test::TLogLines>();
};

TEST_F(BlocksCsvRanges, EveryKindKeepsEachBoundAndRefusesOnePast) {
  std::vector<std::string> kinds, dropped;
  for (int code = 0; code < DeviceTypesCount; ++code) {
    const TDeviceType kind = TDeviceType(code);
    if (!IsDeviceKindRegistered(kind)) continue;
    TImportCSVDevice* csv = nullptr;
    std::unique_ptr<TDevice> device = CsvDevice(kind, csv);
    if (!device) continue;
    const std::string exported = csv->ExportText();
    const std::string where = GetDeviceTypeString(kind);
    bool tested = false;
    for (const char* column : kNumberColumns) {
      for (const int64_t bound : {BLOCK_STORED_RANGE.Min, BLOCK_STORED_RANGE.Max}) {
        const std::optional<std::string> file = WithBlockValue(exported, column, std::to_string(bound));
        if (!file) continue;  // no blocks in its CSV file, or a block row of columns we cannot fill
        const std::string at = where + " " + column + " = " + std::to_string(bound);
        // Imported into a new device, exported, imported into another: the same row each time.
        TImportCSVDevice* first = nullptr;
        std::unique_ptr<TDevice> owner = CsvDevice(kind, first);
        first->ImportFromText(*file);
        ASSERT_TRUE(first->LastMessageBoxes().empty()) << at << ": " << first->LastMessageBoxes().front().Text;
        const std::map<std::string, std::string> row = FirstBlock(first->ExportText());
        // A kind that makes its blocks of its tags (the parameter devices) writes them but keeps
        // none of a file: they come again with the tags.
        if (row.empty()) {
          dropped.push_back(where);
          break;
        }
        ASSERT_EQ(row.count(column), 1u) << at;
        EXPECT_EQ(row.at(column), std::to_string(bound)) << at;
        TImportCSVDevice* second = nullptr;
        std::unique_ptr<TDevice> again = CsvDevice(kind, second);
        second->ImportFromText(first->ExportText());
        EXPECT_TRUE(second->LastMessageBoxes().empty()) << at;
        EXPECT_EQ(FirstBlock(second->ExportText()), row) << at;
        tested = true;
      }
      if (!dropped.empty() && dropped.back() == where) break;
      for (const int64_t past : {BLOCK_STORED_RANGE.Min - 1, BLOCK_STORED_RANGE.Max + 1}) {
        const std::optional<std::string> file = WithBlockValue(exported, column, std::to_string(past));
        if (!file) continue;
        const std::string at = where + " " + column + " = " + std::to_string(past);
        TImportCSVDevice* refused = nullptr;
        std::unique_ptr<TDevice> owner = CsvDevice(kind, refused);
        refused->ImportFromText(*file);
        EXPECT_FALSE(refused->LastImportSummary().empty()) << at;
        EXPECT_NE(FirstBlock(refused->ExportText())[column], std::to_string(past)) << at << ": the block was kept";
        EXPECT_TRUE(FLog->Has("Недопустимое значение \"" + std::to_string(past) + "\" в столбце \"" + column +
                              "\", допустимо от 0 до 4294967295"))
            << at;
      }
    }
    if (tested && (dropped.empty() || dropped.back() != where)) kinds.push_back(where);
  }
  // Modbus adds its own columns to the block row (a row is made for it: a new device has none).
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "modbus"), kinds.end());
  std::string list;
  for (const std::string& kind : kinds) list += " " + kind;
  std::printf("blocks kept through the CSV file:%s\n", list.c_str());
  list.clear();
  for (const std::string& kind : dropped) list += " " + kind;
  std::printf("blocks made of the tags, none kept of the file:%s\n", list.c_str());
}

}  // namespace
}  // namespace zorvu
