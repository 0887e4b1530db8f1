// The simulation device: writes kept by its tags, the Poll command, CSV fields, copy and
// persistence.
#include <gtest/gtest.h>

#include "drivers/equipment/SimulationDevice.h"
#include "foundation/SettingsUnit.h"
#include "model/ConfigTree.h"
#include "model/DeviceRequestLock.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

class SimulationDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Device = MakeDevice<TSimulationDevice>();
    Device->SetName("Sim");
    auto group = Device->CreateGroup(nullptr);
    group->SetName("Values");
    Group = group.get();
    Device->Groups().Add(std::move(group));
    Double = AddTag("Level", varDouble);
    Int = AddTag("Count", varInteger);
    Text = AddTag("Note", varOleStr);
    Device->UpdateTagsNames();
    Device->Start(false);
  }
  TTag* AddTag(const std::string& AName, uint16_t AType) {
    auto tag = Device->CreateTag();
    tag->SetName(AName);
    tag->SetvType(AType);
    tag->SetGroup(Group);
    tag->SetDescription("d " + AName);
    TTag* raw = tag.get();
    Device->AddTag(std::move(tag));
    return raw;
  }
  // One client write of several items; the device's steps until the task is answered.
  std::vector<HRESULT> Write(const std::vector<std::pair<TTag*, Value>>& AItems) {
    TWriteRequest request;
    {
      // The write lock is held only while write values are set and items are added, and it is
      // released before any step runs.
      TWriteLockGuard lock;
      for (size_t i = 0; i < AItems.size(); ++i) {
        AItems[i].first->SetWriteValue(AItems[i].second);
        EXPECT_EQ(request.AddItem(*Device, AItems[i].first, static_cast<uint32_t>(i)), S_OK);
      }
    }
    // At most four steps run, each must return false, and the task must be ready by the end.
    for (int step = 0; step < 4 && !request.Task(0)->Ready(); ++step) EXPECT_FALSE(Device->ProcessQueue());
    EXPECT_TRUE(request.Task(0)->Ready());
    // Results start as S_FALSE, so any item left unanswered would stand out.
    std::vector<HRESULT> results(AItems.size(), S_FALSE);
    request.CollectResults(results);
    return results;
  }

  test::TTagFixture Fixture;
  testkit::TFakeConfiguration Config;
  std::unique_ptr<TSimulationDevice> Device;
  TGroup* Group = nullptr;
  TTag* Double = nullptr;
  TTag* Int = nullptr;
  TTag* Text = nullptr;
};

TEST_F(SimulationDeviceTest, KindDefaultsAndOnlyPollAndDescriptionSystemTags) {
  EXPECT_EQ(Device->DeviceType(), dtSimulation);
  EXPECT_EQ(Device->DeviceTypeString(), "Симуляция");
  EXPECT_TRUE(Device->EnableImport());
  EXPECT_TRUE(Device->EnableEdit());
  EXPECT_FALSE(Device->Hidden());
  EXPECT_TRUE(Device->Connected());
  EXPECT_TRUE(Device->IsChannelOpen());
  EXPECT_FALSE(Device->IsPollEnabled());
  EXPECT_EQ(Device->EnableTag(), nullptr);
  // Only two system tags exist: Poll, which is writable, and Description, which is read-only.
  ASSERT_EQ(Device->SystemTags().Count(), 2);
  EXPECT_EQ(Device->SystemTags().GetItem(0)->Name(), "Poll");
  EXPECT_EQ(Device->SystemTags().GetItem(0)->AccessType(), atFull);
  EXPECT_EQ(Device->SystemTags().GetItem(1)->Name(), "Description");
  EXPECT_EQ(Device->SystemTags().GetItem(1)->AccessType(), atRead);
  EXPECT_EQ(Device->Task(), nullptr) << "no channel task";
  // Before any write a tag is uncertain.
  EXPECT_EQ(Double->GetQuality(), QualityUncertain);
}

TEST_F(SimulationDeviceTest, WrittenValuesAreConvertedToTheTagTypeAndAnswered) {
  struct TCase {
    const char* Name;
    TTag* Tag;
    Value Written;
    HRESULT Result;
    uint16_t Quality;
    Value Kept;
  };
  // The cases run in order on shared tags, so a failed write keeps the value an earlier case left:
  // 7.0 and 41. A Null write is accepted and leaves the tag uncertain, while a failed conversion
  // leaves it bad.
  const TCase cases[] = {
      {"text to double", Double, Value("12.5"), S_OK, QualityGood, Value(12.5)},
      {"int to double", Double, Value(int32_t{7}), S_OK, QualityGood, Value(7.0)},
      {"double to integer", Int, Value(41.0), S_OK, QualityGood, Value(int32_t{41})},
      {"number to text", Text, Value(3.5), S_OK, QualityGood, Value("3.5")},
      {"Null", Text, Value::Null(), S_OK, QualityUncertain, Value::Null()},
      {"not a number", Double, Value("abc"), E_FAIL, QualityBad, Value(7.0)},
      {"out of range", Int, Value(1e20), E_FAIL, QualityBad, Value(int32_t{41})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Write({{c.Tag, c.Written}}), std::vector<HRESULT>{c.Result});
    EXPECT_EQ(c.Tag->GetQuality(), c.Quality);
    EXPECT_TRUE(c.Tag->GetRawValue().Identical(c.Kept)) << c.Tag->GetRawValue().DebugString();
    // Each write is answered at once, so no write tag stays queued.
    EXPECT_EQ(Device->WriteTags().Count(), 0);
  }
}

TEST_F(SimulationDeviceTest, OneBadItemFailsAloneInAWriteOfSeveral) {
  // Each item is converted and answered on its own, so the failing middle item does not stop the
  // other two.
  EXPECT_EQ(Write({{Double, Value("1.25")}, {Int, Value("x")}, {Text, Value("ok")}}),
            (std::vector<HRESULT>{S_OK, E_FAIL, S_OK}));
  EXPECT_EQ(Double->GetRawValue().AsDouble(), 1.25);
  EXPECT_EQ(Text->GetRawValue().AsString(), "ok");
  EXPECT_EQ(Int->GetQuality(), QualityBad);
}

TEST_F(SimulationDeviceTest, AWrittenValueIsReportedOnceAndPollReportsEveryTagAgain) {
  int reports = 0;
  Double->SetUpdateEvent([&](const Value&, uint32_t, const FILETIME&) { ++reports; });
  // The first step after start reports the initial state, so the counter is cleared to count only
  // what the write causes.
  Device->ProcessQueue();
  reports = 0;
  Write({{Double, Value(2.0)}});
  EXPECT_EQ(reports, 1);
  Device->ProcessQueue();
  EXPECT_EQ(reports, 1) << "unchanged values are not reported";

  Device->PollTag()->SetWriteValue(Value(true));
  // Processing system tags clears the Poll command. The next step reports every tag again, even
  // the unchanged one, taking the count from 1 to 2.
  Device->ProcessSystemTags();
  EXPECT_EQ(Device->PollTag()->GetWriteValue().AsBoolean(), false) << "the command resets itself";
  Device->ProcessQueue();
  EXPECT_EQ(reports, 2);
  Device->ProcessQueue();
  // Once the poll is served, further steps report nothing new.
  EXPECT_EQ(reports, 2);
}

TEST_F(SimulationDeviceTest, CsvTagFieldsAreNameTypeGroupDescriptionOnly) {
  EXPECT_EQ(Device->GetTagsCSVHeader(), "name;type;group;desc");
  EXPECT_EQ(Device->GetScaleCSVHeader(), "");
  // The full header begins with the four device columns and goes on with more, mqttauto first.
  EXPECT_EQ(Device->MakeTagsCSVHeader().rfind("name;type;group;desc;mqttauto;", 0), 0u);
  std::string blocks;
  Device->ExportBlocks(blocks);
  EXPECT_EQ(blocks, "");
  Double->SetDescription("level; tank \"A\"");
  // The description holds ';' and '"', so it is quoted and each inner quote is doubled.
  EXPECT_EQ(Double->MakeCSVTagFields(), "Level;" + Double->GetTypeCSVString() + ";Values;\"level; tank \"\"A\"\"\"");
  EXPECT_EQ(Double->MakeCSVScaleFields(), "");
  EXPECT_EQ(Device->Blocks().Count(), 0);
  EXPECT_EQ(Device->WriteBlocks().Count(), 0);
}

TEST_F(SimulationDeviceTest, SaveLoadAndCloneKeepGroupsAndTagsAndSkipTagsOfMissingGroups) {
  Device->SetDescription("bench");
  TXmlConfig xml;
  Device->SaveSettings(*xml.GetRoot());
  pugi::xml_node node = xml.Document().document_element();
  // One saved tag per tag made in SetUp.
  ASSERT_EQ(std::distance(node.child("tags").begin(), node.child("tags").end()), 3);
  // A tag whose group is not there is skipped.
  pugi::xml_node stray = node.child("tags").append_copy(node.child("tags").first_child());
  stray.attribute("group") = "Nowhere";

  auto loaded = MakeDevice<TSimulationDevice>();
  loaded->LoadSettings(node);
  EXPECT_EQ(loaded->Name(), "Sim");
  EXPECT_EQ(loaded->Description(), "bench");
  // The stray fourth tag is dropped, leaving the three that were saved.
  ASSERT_EQ(loaded->Tags().Count(), 3);
  TTag* level = loaded->Tags().FindTagByFullName("Sim.Values.Level");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->GetvType(), varDouble);
  // The loaded tag is a simulation tag tied to the loaded device's own group.
  EXPECT_EQ(level->Group(), loaded->Groups().GetItem(0));
  EXPECT_NE(dynamic_cast<TSimulationTag*>(level), nullptr);

  auto clone = loaded->CloneSelf();
  ASSERT_NE(dynamic_cast<TSimulationDevice*>(clone.get()), nullptr);
  ASSERT_EQ(clone->Tags().Count(), 3);
  EXPECT_EQ(clone->Tags().GetItem(1)->Name(), "Count");
  EXPECT_EQ(clone->Tags().GetItem(1)->Group(), clone->Groups().GetItem(0));
  // The clone keeps names and order but owns separate tags and groups.
  EXPECT_NE(clone->Tags().GetItem(1), loaded->Tags().GetItem(1));
}

}  // namespace
}  // namespace zorvu
