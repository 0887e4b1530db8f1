// The built-in system information device: its tags, the clock refresh, start, writes and
// persistence.
#include <gtest/gtest.h>

#include <map>

#include "drivers/equipment/SimulationDevice.h"
#include "drivers/equipment/SystemInfoDevice.h"
#include "foundation/TimeUtils.h"
#include "model/AppStateUnit.h"
#include "model/ConfigTree.h"
#include "model/DeviceRequestLock.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

// Fixture for the hidden system information device: it pins the fixture clock to a fixed
// whole-second instant before the device is made, points the fake configuration at a device list
// it owns, and counts update events per system tag name in Reports, so tests can check that a tag
// reports only when its value changes.
class SystemInfoDeviceTest : public ::testing::Test {
 protected:
  // The clock is set before MakeDevice so the device's first values come from the fixed instant,
  // and DeviceList points at Devices before any Start, because Start counts devices from that
  // list.
  void SetUp() override {
    // 2026-03-14 15:09:26.000 UTC
    Fixture.Clock->SetUnixTimeMs(1773500966000);
    Device = MakeDevice<TSystemInfoDevice>();
    Config.DeviceList = &Devices;
    for (int i = 0; i < Device->SystemTags().Count(); ++i) {
      TTag* tag = Device->SystemTags().GetItem(i);
      // Each hook captures its own tag, so Reports is keyed by the tag's name, for example
      // Reports["Date"].
      tag->SetUpdateEvent([this, tag](const Value&, uint32_t, const FILETIME&) { ++Reports[tag->Name()]; });
    }
  }
  // Narrows the value to 16 bits, the size of the varWord type that the clock part tags are
  // declared with.
  static uint16_t Word(TTag* ATag) { return static_cast<uint16_t>(ATag->GetValue().AsInt64()); }
  // The local second that the device should show now.
  static int LocalSecond() {
    // The expected second is decoded from Now() rather than from the fixed instant because the
    // device shows local time.
    int h = 0, m = 0, s = 0, ms = 0;
    DecodeTime(Now(), h, m, s, ms);
    return s;
  }

  test::TTagFixture Fixture;
  testkit::TFakeConfiguration Config;
  TDevicesList Devices{false};
  std::unique_ptr<TSystemInfoDevice> Device;
  std::map<std::string, int> Reports;
};

TEST_F(SystemInfoDeviceTest, HoldsItsTagsInTheirOrderReadOnlyAndGood) {
  EXPECT_EQ(Device->Name(), "_System");
  EXPECT_EQ(Device->DeviceType(), dtSystemInfo);
  EXPECT_TRUE(Device->Hidden());
  EXPECT_EQ(Device->Permissions(), TDevice::HIDDEN_DEVICE);
  EXPECT_EQ(Device->DeviceTypeString(), "System Info Device");
  EXPECT_EQ(Device->CloneSelf(), nullptr);
  EXPECT_EQ(Device->CreateTag(), nullptr);
  EXPECT_EQ(Device->Tags().Count(), 0);
  ASSERT_EQ(Device->SystemGroups().Count(), 1);
  EXPECT_EQ(Device->SystemGroups().GetItem(0)->Name(), "_System");

  struct TExpected {
    const char* Name;
    uint16_t Type;
  };
  const TExpected expected[] = {{"Date", varDate},           {"Year", varWord},
                                {"Month", varWord},          {"Day", varWord},
                                {"Hour", varWord},           {"Minute", varWord},
                                {"Second", varWord},         {"DevicesCount", varLongWord},
                                {"FullProjectName", varOleStr}, {"ProjectName", varOleStr},
                                {"Version", varOleStr},      {"IsService", varBoolean}};
  // Asserted first because the loop indexes both the tag list and the expected table up to 12; a
  // shorter list would stop the test here instead of reading past its end.
  ASSERT_EQ(Device->SystemTags().Count(), 12);
  for (int i = 0; i < 12; ++i) {
    TTag* tag = Device->SystemTags().GetItem(i);
    SCOPED_TRACE(expected[i].Name);
    EXPECT_EQ(tag->Name(), expected[i].Name);
    EXPECT_EQ(tag->GetvType(), expected[i].Type);
    EXPECT_EQ(tag->AccessType(), atRead);
    EXPECT_EQ(tag->Group(), Device->SystemGroups().GetItem(0));
    // The version tag is left out of the quality check because an unreadable version carries
    // quality 28, checked below.
    if (tag != Device->VersionTag()) {
      EXPECT_EQ(tag->GetQuality(), QualityGood);
    }
  }
  // Compared with IsServiceSession() so the check holds whether or not the test runs as a service.
  EXPECT_EQ(Device->ServiceTag()->GetValue().AsBoolean(), IsServiceSession());
  EXPECT_EQ(Device->DevicesCountTag()->GetValue().AsInt64(), 0);
  EXPECT_EQ(Device->FullPathTag()->GetValue().AsString(), "");
  // The version is the program's, or Null with quality 28 when it cannot be read.
  const Value version = Device->VersionTag()->GetValue();
  if (version.IsNull()) {
    EXPECT_EQ(Device->VersionTag()->GetQuality(), 28);
  } else {
    EXPECT_FALSE(version.AsString().empty());
  }

  // Full names join device, group and tag name, all "_System" here; the global list update then
  // registers all twelve tags, so each one can be found by its full name.
  Device->UpdateTagsNames();
  EXPECT_EQ(Device->DateTag()->FullName(), "_System._System.Date");
  Device->UpdateGlobalTagsList();
  EXPECT_EQ(Config.Global->Count(), 12);
  EXPECT_EQ(Config.Global->FindTagByFullName("_System._System.IsService"), Device->ServiceTag());
}

TEST_F(SystemInfoDeviceTest, ClockTagsAdvanceWithTheClockAndReportOnlyChanges) {
  Device->Start(false);
  // The first pass after Start is expected to return false.
  EXPECT_FALSE(Device->ProcessQueue());
  EXPECT_EQ(Word(Device->SecondTag()), LocalSecond());
  EXPECT_EQ(Word(Device->YearTag()), 2026);
  EXPECT_EQ(Word(Device->MonthTag()), 3);
  EXPECT_EQ(Word(Device->MinuteTag()), 9);
  // Baselines are taken after Start's fill, which reports Date exactly once.
  const int dateReports = Reports["Date"];
  const int secondReports = Reports["Second"];
  EXPECT_EQ(dateReports, 1);

  // Passes within the same second report nothing new.
  for (int i = 0; i < 5; ++i) {
    // Five steps of 100 ms move the clock from .000 to .500, still inside the starting second, so
    // no tag may report.
    Fixture.Clock->Advance(100);
    Device->ProcessQueue();
  }
  EXPECT_EQ(Reports["Date"], dateReports);
  EXPECT_EQ(Reports["Second"], secondReports);

  // The next second: Date and Second change once; Minute stays.
  Fixture.Clock->Advance(500);
  // The further 500 ms lands exactly on the next second (5 × 100 + 500 = 1000 ms); the second pass
  // must add no report, which shows one report per change rather than one per pass.
  Device->ProcessQueue();
  Device->ProcessQueue();
  EXPECT_EQ(Word(Device->SecondTag()), LocalSecond());
  EXPECT_EQ(Reports["Date"], dateReports + 1);
  EXPECT_EQ(Reports["Second"], secondReports + 1);
  // Minute was reported only at start, because one added second stays within minute 9.
  EXPECT_EQ(Reports["Minute"], 1);
  // Version is reported once and is not re-read by the clock refresh.
  EXPECT_EQ(Reports["Version"], 1);

  // Crossing a minute, an hour, a day and a year at once.
  Fixture.Clock->SetUnixTimeMs(1798761599000);  // 2026-12-31 23:59:59 UTC
  // The first pass takes the last second of the year; the 1000 ms step then crosses every field at
  // once. The expected parts come from decoding Now(), so the checks do not depend on the time
  // zone.
  Device->ProcessQueue();
  Fixture.Clock->Advance(1000);
  Device->ProcessQueue();
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  DecodeDateTime(Now(), y, mo, d, h, mi, s, ms);
  EXPECT_EQ(Word(Device->YearTag()), y);
  EXPECT_EQ(Word(Device->MonthTag()), mo);
  EXPECT_EQ(Word(Device->DayTag()), d);
  EXPECT_EQ(Word(Device->HourTag()), h);
  EXPECT_EQ(Word(Device->MinuteTag()), mi);
  // An exact match, because the fixture clock does not move between the pass and the check.
  EXPECT_DOUBLE_EQ(Device->DateTag()->GetValue().AsDateTime(), Now());
}

TEST_F(SystemInfoDeviceTest, StartCountsVisibleDevicesAndKeepsTheCountUntilTheNextStart) {
  auto simulation = MakeDevice<TSimulationDevice>();
  auto hidden = MakeDevice<TSystemInfoDevice>();
  Devices.Add(Device.get());
  Devices.Add(simulation.get());
  Devices.Add(hidden.get());
  // A pass before Start leaves the count at 0, because only Start sets it.
  Device->ProcessQueue();
  EXPECT_EQ(Device->DevicesCountTag()->GetValue().AsInt64(), 0) << "set by Start only";
  Device->Start(true);
  // Three devices are listed but the count is 1: both system information devices are hidden, so
  // only the simulation device counts.
  EXPECT_EQ(Device->DevicesCountTag()->GetValue().AsInt64(), 1);
  EXPECT_EQ(Device->DevicesCountTag()->Owner(), Device.get());

  auto second = MakeDevice<TSimulationDevice>();
  Devices.Add(second.get());
  // A device added later is not counted by passes; the count changes from 1 to 2 only at the next
  // Start.
  Device->ProcessQueue();
  EXPECT_EQ(Device->DevicesCountTag()->GetValue().AsInt64(), 1);
  Device->Start(true);
  EXPECT_EQ(Device->DevicesCountTag()->GetValue().AsInt64(), 2);
}

TEST_F(SystemInfoDeviceTest, AWriteChangesNothingAndIsAnsweredAsFailed) {
  Device->Start(false);
  Device->ProcessQueue();
  TTag* count = Device->DevicesCountTag();
  TWriteRequest request;
  {
    // The write value and the request item are set inside the lock scope, and that scope ends
    // before the device processes them.
    TWriteLockGuard lock;
    count->SetWriteValue(Value(uint32_t{99}));
    ASSERT_EQ(request.AddItem(*Device, count, 0), S_OK);
  }
  Device->ProcessSystemTags();
  Device->ProcessQueue();
  ASSERT_TRUE(request.Task(0)->Ready());
  // Results start as S_OK, so the E_FAIL below can only have come from CollectResults.
  std::vector<HRESULT> results(1, S_OK);
  request.CollectResults(results);
  EXPECT_EQ(results[0], E_FAIL);
  // The written 99 is discarded, and no write task stays queued.
  EXPECT_EQ(count->GetValue().AsInt64(), 0);
  EXPECT_EQ(Device->WriteTasksCount(), 0);
}

TEST_F(SystemInfoDeviceTest, SavesOnlyItsKindAndTagSettingsAndLoadsTheTagSettingsBack) {
  Device->SetDescription("not saved");
  TXmlConfig xml;
  Device->SaveSettings(*xml.GetRoot());
  pugi::xml_node node = xml.Document().document_element();
  std::vector<std::string> attributes, children;
  for (pugi::xml_attribute a : node.attributes()) attributes.push_back(a.name());
  for (pugi::xml_node c : node.children()) children.push_back(c.name());
  // Only the type attribute is saved; the description set above is not.
  EXPECT_EQ(attributes, std::vector<std::string>{"type"});
  EXPECT_EQ(children, std::vector<std::string>{"systemtags"});
  EXPECT_EQ(std::string(node.attribute("type").value()), DeviceTypeKeyword(dtSystemInfo));
  EXPECT_EQ(std::distance(node.child("systemtags").begin(), node.child("systemtags").end()), 12);

  // A tag's own setting comes back; its value and the device's name do not.
  for (pugi::xml_node tag : node.child("systemtags").children())
    if (std::string(tag.attribute("name").value()) == "Second") {
      // The attribute is added if the save did not write one, so the edit works either way.
      if (!tag.attribute("topic")) tag.append_attribute("topic");
      tag.attribute("topic") = "plant/second";
    }
  // A name attribute is added to show that loading ignores it: the name stays "_System".
  node.append_attribute("name") = "Renamed";
  auto loaded = MakeDevice<TSystemInfoDevice>();
  loaded->LoadSettings(node);
  EXPECT_EQ(loaded->Name(), "_System");
  EXPECT_EQ(loaded->SecondTag()->MQTTTopic(), "plant/second");
  EXPECT_EQ(loaded->DevicesCountTag()->GetValue().AsInt64(), 0);
}

}  // namespace
}  // namespace zorvu
