// Device CSV files: splitting, the three sections, and export → import → export.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "DeviceTestKit.h"
#include "TagTestSupport.h"
#include "foundation/CodePages.h"
#include "foundation/Logs.h"
#include "tests/unit/platform/TempFolder.h"
#include "model/Blocks.h"
#include "model/GroupUnit.h"
#include "model/ImportCSVDevice.h"
#include "model/TagsList.h"

namespace zorvu {
namespace {

namespace fs = std::filesystem;

// The smallest kind with CSV: blocks and simple tags of the base.
class TCsvDevice : public TImportCSVDevice {
 public:
  // These overrides do nothing or answer fixed values, so only the CSV import and export of the
  // base class do real work.
  std::string GetDeviceTypeString() const override { return "csvtest"; }
  bool CheckConnection() override { return true; }
  bool CheckTestAnswer(int) override { return true; }
  TBlock* GetTestBlock() override { return nullptr; }
  void ProcessAnswer() override {}
  void SendWriteBlock() override {}
  void SendBlock(TChannelTask*, TBlock*, int, bool) override {}
  // Import creates tags and blocks through these two factories.
  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TSimpleTag>(); }
  TBlock* CreateBlock() override { return new TBlock(); }
  // A clone is a fresh device; no settings of this one are copied.
  std::unique_ptr<TDevice> CloneSelf() const override { return MakeDevice<TCsvDevice>(); }
  void InitDefaults() override { FDeviceType = dtSimulation; }
};

TEST(SplitCSVLine, Table) {
  using V = std::vector<std::string>;
  // Fields split on semicolons; a trailing semicolon adds no empty field, yet a lone ";" gives one
  // empty field. Quotes protect a semicolon, a doubled quote inside quotes yields a single quote,
  // and an empty line gives no fields.
  const std::vector<std::pair<std::string, V>> cases = {
      {"a;;b", {"a", "", "b"}},
      {"a;b;", {"a", "b"}},
      {";", {""}},
      {"\"x;y\";z", {"x;y", "z"}},
      {"\"say \"\"hi\"\"\";2", {"say \"hi\"", "2"}},
      {"", {}},
      {"plain", {"plain"}},
  };
  for (const auto& [line, fields] : cases) EXPECT_EQ(SplitCSVLine(line), fields) << line;
}

class ImportCSV : public ::testing::Test {
 protected:
  ImportCSV() {
    // The log consumer is replaced before InitLogs so that log lines land in FLog, where Logged
    // searches them.
    Logs().SetPipeConsumerFactory([log = FLog] { return log; });
    TLogsOptions options;
    options.EnableLogs = false;
    InitLogs(options);
    std::string pattern = (fs::temp_directory_path() / "zorvu-csv-XXXXXX").string();
    // mkdtemp replaces the XXXXXX suffix in place with a unique name, which is why the buffer of
    // pattern is passed; the destructor removes the folder.
    FFolder = ::mkdtemp(pattern.data());
  }
  ~ImportCSV() override {
    // Logs are shut down before the folder is removed, undoing the constructor's steps in reverse.
    DoneLogs();
    fs::remove_all(FFolder);
  }
  std::string File(const std::string& AName) const { return FFolder + "/" + AName; }
  // Writes UTF-8 lines as the file's code page with CR LF.
  static void WriteLines(const std::string& APath, const std::vector<std::string>& ALines) {
    std::string text;
    for (const auto& line : ALines) text += line + "\r\n";
    // Binary mode keeps each CR LF pair unchanged; Utf8ToAnsi converts the UTF-8 source text to
    // the file's code page.
    std::ofstream(APath, std::ios::binary) << Utf8ToAnsi(text);
  }
  bool Logged(const std::string& APart) const {
    for (const auto& line : FLog->Lines())
      if (line.find(APart) != std::string::npos) return true;
    return false;
  }
  std::unique_ptr<TCsvDevice> Device(const std::string& AName) {
    auto device = MakeDevice<TCsvDevice>();
    device->SetName(AName);
    return device;
  }

  TRuntimeScope FScope;
  std::shared_ptr<test::TLogLines> FLog = std::make_shared<test::TLogLines>();
  std::string FFolder;
};

TEST_F(ImportCSV, DeviceWithoutGroupsWritesTheEmptySection) {
  auto device = Device("d");
  device->ExportTo(File("e.csv"));
  const std::string text = testing::ReadTextFile(File("e.csv"));
  // rfind from position 0 can match only at position 0, so this checks that the file begins with
  // the groups title, its column line and an empty line, followed by the blocks title.
  EXPECT_EQ(text.rfind("groups\r\nname;parent\r\n\r\nblocks\r\n", 0), 0u) << text;
}

TEST_F(ImportCSV, ExportImportExportGivesTheSameFile) {
  // Three sections follow, groups, blocks and tags, each a title line, a column line, rows and a
  // blank line. A nested group names its parent, a tag names its group by the dotted path, and the
  // descriptions hold a quoted semicolon and doubled quotes.
  WriteLines(File("in.csv"), {"groups", "name;parent", "Котельная;", "Насосы;Котельная", "", "blocks",
                              "name;period;rperiod;enable;trycount;trydelay;enableopc", "Блок 1;1000;2000;True;3;100;True",
                              "", "tags", "name;type;group;desc;access", "Давление;4;Котельная.Насосы;\"a;b\";0",
                              "Температура;2;Котельная;\"с \"\"кавычкой\"\"\";0", ""});
  auto first = Device("Один");
  first->ImportFrom(File("in.csv"));
  // An empty summary means no row was refused; the count of log lines is printed to help when this
  // fails.
  EXPECT_TRUE(first->LastImportSummary().empty()) << FLog->Lines().size();
  EXPECT_EQ(first->Groups().Count(), 2);
  EXPECT_EQ(first->Tags().Count(), 2);
  first->ExportTo(File("a.csv"));
  auto second = Device("Два");
  // The first export is imported into a second device and exported again; the two files must match
  // byte for byte even though the device names differ.
  second->ImportFrom(File("a.csv"));
  second->ExportTo(File("b.csv"));
  const std::string a = testing::ReadTextFile(File("a.csv"));
  EXPECT_EQ(a, testing::ReadTextFile(File("b.csv")));
  EXPECT_EQ(second->ExportText(), a) << "the bytes made in memory are the file's";
  EXPECT_NE(a.find(Utf8ToAnsi("\"a;b\"")), std::string::npos);
  // With "groups" at position p, its six letters end at p+5, CR sits at p+6 and LF at p+7, which
  // is what this checks.
  EXPECT_EQ(a.find("\n", a.find("groups")), a.find("groups") + 7) << "CR LF line ends";
  EXPECT_EQ(a.find(Utf8ToAnsi("Давление")) != std::string::npos, true) << "Windows-1251 text";
}

TEST_F(ImportCSV, BadRowsAreLoggedAndTheRestIsRead) {
  // Sections here repeat and come in any order. The first tag row names a group that does not
  // exist and is refused, the second identical tag row is refused as a duplicate, and the final
  // groups section has no blank line after it.
  WriteLines(File("in.csv"), {"tags", "name;type;group;desc;access", "Сирота;2;Нет;;0", "groups", "name;parent",
                              "Г;", "tags", "name;type;group;desc;access", "T;2;Г;;0", "T;2;Г;;0",
                              "groups", "name;parent", "Последняя;"});
  auto device = Device("D");
  device->ImportFrom(File("in.csv"));
  EXPECT_TRUE(Logged("Отсутствует группа к которой привязан тег \"Сирота\""));
  EXPECT_TRUE(Logged("Тег с именем \"D.Г.T\" уже существует"));
  // The refused tag without a group fills the summary; a duplicate alone leaves it empty, as the
  // next test shows.
  EXPECT_FALSE(device->LastImportSummary().empty()) << "the refused tag";
  EXPECT_EQ(device->Tags().Count(), 1);
  // FindGroupByFullName answers a negative index when the group is absent.
  EXPECT_GE(device->Groups().FindGroupByFullName("Последняя"), 0) << "a last groups section still makes its groups";
}

TEST_F(ImportCSV, DuplicateAloneGivesNoSummary) {
  // Only the duplicate row fails here, so the summary stays empty and one tag remains.
  WriteLines(File("in.csv"), {"groups", "name;parent", "Г;", "", "tags", "name;type;group;desc;access", "T;2;Г;;0",
                              "T;2;Г;;0"});
  auto device = Device("D");
  device->ImportFrom(File("in.csv"));
  EXPECT_TRUE(device->LastImportSummary().empty());
  EXPECT_EQ(device->Tags().Count(), 1);
}

// A row the configuration's loader would refuse is refused at import, with the loader's reason:
// imported, it would be saved and then lost at the next load. A QoS above 2 is one (the CSV reads
// it as a byte); the rows beside it stay.
TEST_F(ImportCSV, RowsTheLoaderWouldRefuseAreRefused) {
  const std::string header =
      "name;type;group;desc;access;scale;bounds;minraw;maxraw;mineu;maxeu;resmin;resmax;limtype;limsource;boundstime;"
      "mqttauto;naming;topic;publish;subscribe;mqtttype;mqttformat;broker;mqttstring;sub;pub;retain;pubsuf;subsuf";
  // good carries every column from type through mqttstring; each row then supplies sub, pub,
  // retain and the two suffixes, so the first row has QoS 2 and 2, the second a sub QoS of 3 and
  // the third a pub QoS of 7.
  const std::string good = ";2;Г;;FULL;False;False;0;0;0;0;0;0;BOUNDS;SCALE;0;False;0;t;True;False;18;LSB;b;0;";
  WriteLines(File("in.csv"), {"groups", "name;parent", "Г;", "", "tags", header, "Годный" + good + "2;2;False;;",
                              "Подписка" + good + "3;0;False;;", "Публикация" + good + "0;7;False;;"});
  auto device = Device("D");
  device->ImportFrom(File("in.csv"));
  // Each refused row is logged with the attribute the loader checks: mqtt_subqos for the sub
  // column and mqtt_pubqos for the pub column.
  EXPECT_TRUE(Logged("атрибута \"mqtt_subqos\" элемента \"tag\" \"Подписка\"")) << FLog->Lines().size();
  EXPECT_TRUE(Logged("атрибута \"mqtt_pubqos\" элемента \"tag\" \"Публикация\""));
  EXPECT_FALSE(device->LastImportSummary().empty());
  // Only the row with both QoS values of at most 2 is kept.
  ASSERT_EQ(device->Tags().Count(), 1);
  EXPECT_EQ(device->Tags().GetItem(0)->Name(), "Годный");
}

}  // namespace
}  // namespace zorvu
