// The ABAK+ device without a line: binding tags to map entries, the clock tags, the use count
// that decides what is polled, CSV and its refusals.
#include <gtest/gtest.h>

#include "drivers/abak/AbakDevice.h"
#include "drivers/abak/XParamsList.h"
#include "model/Blocks.h"
#include "model/ConfigTree.h"
#include "model/GroupUnit.h"
#include "model/Quality.h"
#include "tests/unit/drivers/abak/AbakTestSupport.h"

namespace zorvu {
namespace {

// A map beside the built-in one, newer, so a new device takes it.
const char* kMap50 =
    "<?xml version=\"1.0\"?><root version=\"50\"><device>"
    "<mgroup caption=\"Линия\" regbase=\"1\" objnum=\"1\"><msubgroup regsubbase=\"+0\">"
    "<param tag=\"P_VAL_LINE\" readonly=\"\"><pName>Давление</pName><address>++0</address><type>float</type>"
    "<point>6</point></param>"
    "<param tag=\"FLAGS\"><pName>Флаги</pName><address>++10</address><type>bmask</type><point>16</point></param>"
    "<param tag=\"NAME\"><pName>Имя</pName><address>++20</address><type>string</type><point>10</point></param>"
    "<param tag=\"TOTAL\"><pName>Итог</pName><address>++40</address><type>double</type></param>"
    "<param tag=\"COUNT\"><pName>Счет</pName><address>++50</address><type>ulong</type></param>"
    "<param tag=\"MODE\"><pName>Режим</pName><address>++60</address><type>int</type></param>"
    "</msubgroup></mgroup>"
    "<mgroup regbase=\"10601\"><msubgroup regsubbase=\"+0\">"
    "<param tag=\"CONTRACTHOUR\"><address>+30</address></param><param tag=\"HOUR\"><address>+31</address></param>"
    "<param tag=\"MINUTE\"><address>+32</address></param><param tag=\"SECOND\"><address>+33</address></param>"
    "<param tag=\"YEAR\"><address>+34</address></param><param tag=\"MONTH\"><address>+35</address></param>"
    "<param tag=\"DAY\"><address>+36</address></param></msubgroup></mgroup>"
    "</device></root>";

// Each test gets its own FData, so every device it makes sees only the maps written into that
// test's folder; FGroup holds the one group that AddTag puts its tags in.
class AbakDeviceTest : public ::testing::Test {
 protected:
  // Creates group G on the first call and reuses it for later tags. The tag is named and grouped
  // before the device takes it. Its map name is set last, once the device owns it, and the tests
  // read its binding straight after the call.
  TAbakTag* AddTag(TAbakDevice& ADevice, const std::string& AName, const std::string& ATagname) {
    if (!FGroup) {
      auto group = std::make_unique<TGroup>(true);
      group->SetName("G");
      FGroup = group.get();
      ADevice.Groups().Add(std::move(group));
    }
    // The tag comes from the device's CreateTag, which is the type the cast below takes it to be;
    // the raw pointer is kept because ownership moves into the device two lines on.
    std::unique_ptr<TTag> made = ADevice.CreateTag();
    auto* tag = static_cast<TAbakTag*>(made.get());
    tag->SetName(AName);
    tag->SetGroup(FGroup);
    ADevice.AddTag(std::move(made));
    tag->SetAbakTagname(ATagname);
    return tag;
  }

  // It is built before any device, points ALLUSERSPROFILE at a temporary folder, opens a runtime
  // scope, and restores the variable when destroyed.
  test::TAbakDataFolder FData;
  // Not owned, since the device's group list owns the group; it is null until the first AddTag.
  TGroup* FGroup = nullptr;
};

TEST_F(AbakDeviceTest, TagsTakeRegisterTypeOrderAndBitFromTheirEntry) {
  // Written before MakeDevice because the device takes its map when it is made; version 50 is
  // newer than the built-in 42, as the assert checks.
  FData.Write("xparams_50.xml", kMap50);
  auto device = MakeDevice<TAbakDevice>();
  ASSERT_EQ(device->BaseNum(), 50);
  // A tag's address is the map address less one: P_VAL_LINE at regbase 1, regsubbase +0, address
  // ++0 is 1 in the map and 0 on the tag, and FLAGS at ++10 is 11 and 10. Float and ulong take two
  // registers, double four, int and bmask one, and string its point of 10. The bmask point 16
  // gives bit 4, as 16 is 1 << 4.
  struct TRow {
    const char* Tagname;
    uint16_t Type;
    uint16_t Addr;
    TModbusFormat Format;
    int Regs;
    uint8_t Bit;
  } rows[] = {
      {"P_VAL_LINE_1", varSingle, 0, mf_1032, 2, 0}, {"FLAGS_1", varBoolean, 10, mf_10, 1, 4},
      {"NAME_1", varOleStr, 20, mf_01, 10, 0},       {"TOTAL_1", varDouble, 40, mf_10325476, 4, 0},
      {"COUNT_1", varLongWord, 50, mf_1032, 2, 0},    {"MODE_1", varWord, 60, mf_10, 1, 0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Tagname);
    TAbakTag* tag = AddTag(*device, "", row.Tagname);
    ASSERT_NE(tag->Param(), nullptr);
    EXPECT_EQ(tag->Name(), row.Tagname);  // a tag without a name takes the entry's
    EXPECT_EQ(tag->GetvType(), row.Type);
    EXPECT_EQ(tag->Addr(), row.Addr);
    // Reads and writes go to the same register, and every entry lands among the holding registers.
    EXPECT_EQ(tag->WriteAddr(), row.Addr);
    EXPECT_EQ(tag->SpaceType(), msRHR);
    EXPECT_EQ(tag->DataFormat(), row.Format);
    EXPECT_EQ(tag->GetRegsCount(), row.Regs);
    EXPECT_EQ(tag->BitAddr(), row.Bit);
  }
  // A tag given its own name keeps it but still takes the entry's pName as its description.
  TAbakTag* pressure = AddTag(*device, "Named", "P_VAL_LINE_1");
  EXPECT_EQ(pressure->Name(), "Named");
  EXPECT_EQ(pressure->Description(), "Давление");
  EXPECT_EQ(static_cast<TAbakTag*>(device->Tags().GetItem(device->Tags().IndexOf(pressure)))->AccessType(), atFull);
  EXPECT_EQ(AddTag(*device, "", "P_VAL_LINE_1")->AccessType(), atRead);
  // A name the map does not hold leaves the tag unbound and nameless once the device binds.
  TAbakTag* stray = AddTag(*device, "Stray", "NO_SUCH");
  EXPECT_EQ(stray->Param(), nullptr);
  // The stray tag still carries NO_SUCH until here; this pass clears that name while the bound tag
  // keeps its own.
  device->BindTags();
  EXPECT_EQ(stray->AbakTagname(), "");
  EXPECT_EQ(pressure->AbakTagname(), "P_VAL_LINE_1");
}

TEST_F(AbakDeviceTest, ClockTagsAreHiddenBoundAndAlwaysPolled) {
  auto device = MakeDevice<TAbakDevice>();  // the built-in map
  ASSERT_EQ(device->BaseNum(), 42);
  // Listed in ClockTag's index order, not the map's. Each address is the built-in entry's less
  // one: HOUR is 10632 in the map and 10631 here, and DAY, at index 3, is 10637 and 10636.
  const char* names[] = {"HOUR", "MINUTE", "SECOND", "DAY", "MONTH", "YEAR", "CONTRACTHOUR"};
  const uint16_t addresses[] = {10631, 10632, 10633, 10636, 10635, 10634, 10630};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(names[i]);
    TAbakTag* tag = device->ClockTag(i);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->Name(), names[i]);
    EXPECT_EQ(tag->Addr(), addresses[i]);
    // The clock tags sit in a hidden group; the CSV test filters on this flag to leave them out of
    // its lists.
    EXPECT_FALSE(tag->Group()->Visible());
    // Polled with no client item at all, unlike the ordinary tag of the next test.
    EXPECT_TRUE(device->TagInUse(tag));
    EXPECT_GE(device->Tags().IndexOf(tag), 0);
  }
  // A copy has its own clock tags.
  auto copy = device->CloneSelf();
  auto* abak = dynamic_cast<TAbakDevice*>(copy.get());
  ASSERT_NE(abak, nullptr);
  EXPECT_NE(abak->ClockTag(0), device->ClockTag(0));
  // The copy holds just its own seven clock tags, since no other tag was added.
  EXPECT_EQ(abak->Tags().Count(), 7);
}

TEST_F(AbakDeviceTest, ClientItemsDecideWhatIsPolledAndEachNeedsItsOwnRemoval) {
  auto device = MakeDevice<TAbakDevice>();
  TAbakTag* tag = AddTag(*device, "P1", "P_VAL_LINE_1");
  EXPECT_FALSE(device->TagInUse(tag));
  device->AddItemFromOPC(tag);
  device->AddItemFromOPC(tag);
  EXPECT_TRUE(device->TagInUse(tag));
  tag->SetQuality(QualityGood);
  // Each add counts, so after one of the two removals the tag is still polled and keeps its
  // quality.
  device->RemoveItemFromOPC(tag);
  EXPECT_TRUE(device->TagInUse(tag));
  EXPECT_EQ(tag->GetQuality(), QualityGood);
  // The count reaches zero: the tag drops out of polling and its quality falls to uncertain.
  device->RemoveItemFromOPC(tag);
  EXPECT_FALSE(device->TagInUse(tag));
  EXPECT_EQ(tag->GetQuality(), QualityUncertain);
  // With polling without clients on, even a tag with no client items counts as in use.
  device->SetEnablePollWithoutOPC(true);
  EXPECT_TRUE(device->TagInUse(tag));
}

TEST_F(AbakDeviceTest, CsvCarriesTheTagNameAndRefusesTagsWithoutAnEntry) {
  auto device = MakeDevice<TAbakDevice>();
  // Two sections, each with its own header and ended by an empty line, with CRLF throughout.
  // NoName has no tagname, and Unknown names an entry the built-in map lacks.
  const std::string text =
      "groups\r\nname;parent\r\nG;\r\n\r\n"
      "tags\r\nname;type;group;desc;access;pollonce;tagname\r\n"
      "P1;4;G;Давление линии 1;1;False;P_VAL_LINE_1\r\n"
      "NoName;18;G;;0;False;\r\n"
      "Unknown;18;G;;0;False;NOT_IN_MAP\r\n"
      "P2;4;G;;1;False;P_VAL_LINE_2\r\n\r\n";
  device->ImportFromText(text);
  EXPECT_TRUE(FData.Log().WaitFor("Не указан параметр для тега \"NoName\""));
  EXPECT_TRUE(FData.Log().WaitFor("Отсутствует параметр к которому привязан тег \"Unknown\""));
  // Only tags of a visible group are taken, which leaves the hidden clock tags out.
  std::vector<std::string> names;
  for (int i = 0; i < device->Tags().Count(); ++i)
    if (device->Tags().GetItem(i)->Group() && device->Tags().GetItem(i)->Group()->Visible())
      names.push_back(device->Tags().GetItem(i)->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"P1", "P2"}));
  TAbakTag* p2 = nullptr;
  for (int i = 0; i < device->Tags().Count(); ++i)
    if (device->Tags().GetItem(i)->Name() == "P2") p2 = dynamic_cast<TAbakTag*>(device->Tags().GetItem(i));
  ASSERT_NE(p2, nullptr);
  // The CSV has no address column: 400 comes from the built-in entry P_VAL_LINE_2, which is 401 in
  // the map, less one.
  EXPECT_EQ(p2->Addr(), 400);
  EXPECT_NE(p2->MakeCSVExportString().find(";False;P_VAL_LINE_2"), std::string::npos) << p2->MakeCSVExportString();
  EXPECT_EQ(device->GetTagsCSVHeader(), "name;type;group;desc;access;pollonce;tagname");

  // Round trip: what one device exports another imports to the same tags.
  const std::string file = FData.Root() + "/abak.csv";
  device->ExportTo(file);
  auto second = MakeDevice<TAbakDevice>();
  second->ImportFrom(file);
  std::vector<std::string> lines;
  // Both devices' tags go into one list, the first device's before the second's, so each pair
  // appears twice.
  for (auto* each : {device.get(), second.get()})
    for (int i = 0; i < each->Tags().Count(); ++i)
      if (auto* tag = dynamic_cast<TAbakTag*>(each->Tags().GetItem(i)); tag && tag->Group()->Visible())
        lines.push_back(tag->Name() + "=" + tag->AbakTagname() + "@" + std::to_string(tag->Addr()));
  EXPECT_EQ(lines, (std::vector<std::string>{"P1=P_VAL_LINE_1@0", "P2=P_VAL_LINE_2@400", "P1=P_VAL_LINE_1@0",
                                              "P2=P_VAL_LINE_2@400"}));
}

// The map loader's FTP account: the factory one stays out of the file; a changed one is saved,
// its password enciphered, and comes back on load and copy.
TEST_F(AbakDeviceTest, AChangedFtpAccountIsSavedWithItsPasswordEnciphered) {
  auto device = MakeDevice<TAbakDevice>();
  EXPECT_EQ(device->FtpUser(), "ftpincomsystem");
  EXPECT_EQ(device->FtpPassword(), "mwqzryn5");
  TXmlConfig factory;
  // The factory account is left out of the saved settings.
  device->SaveSettings(*factory.GetRoot());
  pugi::xml_node node = factory.Document().document_element();
  EXPECT_FALSE(node.attribute("ftpuser"));
  EXPECT_FALSE(node.attribute("ftppassword"));

  device->SetFtpUser("operator");
  device->SetFtpPassword("Kx-81;pass");
  TXmlConfig changed;
  device->SaveSettings(*changed.GetRoot());
  node = changed.Document().document_element();
  EXPECT_STREQ(node.attribute("ftpuser").as_string(), "operator");
  const std::string stored = node.attribute("ftppassword").as_string();
  EXPECT_FALSE(stored.empty());
  // The stored value does not hold the plain password, yet loading it back below gives the
  // password as it was set.
  EXPECT_EQ(stored.find("Kx-81"), std::string::npos);
  auto loaded = MakeDevice<TAbakDevice>();
  loaded->LoadSettings(node);
  EXPECT_EQ(loaded->FtpUser(), "operator");
  EXPECT_EQ(loaded->FtpPassword(), "Kx-81;pass");
  auto copy = loaded->CloneSelf();
  auto* copied = dynamic_cast<TAbakDevice*>(copy.get());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->FtpPassword(), "Kx-81;pass");
}

}  // namespace
}  // namespace zorvu
