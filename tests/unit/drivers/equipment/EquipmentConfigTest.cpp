// The registered equipment kinds inside a real configuration: the built-in "_System"
// device and a simulation device loaded from a file.
#include <gtest/gtest.h>

#include <fstream>

#include "drivers/equipment/EquipmentDevices.h"
#include "drivers/equipment/SimulationDevice.h"
#include "drivers/equipment/SystemInfoDevice.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "tests/unit/model/TagTestSupport.h"
#include "tests/unit/platform/TempFolder.h"

namespace zorvu {
namespace {

TEST(EquipmentConfig, SystemDeviceShowsTheLoadedFileAndTheVisibleDevices) {
  test::TTagFixture fixture;
  // Registering the kinds first lets the loader create the simulation device the file names.
  RegisterEquipmentDevices();
  testing::TTempFolder folder;
  const std::string path = folder / "plant.cfx";
  std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?>
<root><groups/><devices>
<device type="simulation" name="Sim"><groups><group name="Values"/></groups>
<tags><tag name="Level" type="5" group="Values" desc="Уровень"/></tags></device>
</devices></root>)";
  auto config = std::make_unique<TConfiguration>();
  // The configuration is installed as current while in use and reset to null at the end.
  SetConfiguration(config.get());
  config->LoadConfig(path);
  ASSERT_TRUE(config->Loaded()) << config->ErrorMessage();

  auto* system = dynamic_cast<TSystemInfoDevice*>(config->SysInfoDevice());
  ASSERT_NE(system, nullptr);
  // The system device comes first in the list although the file names only the simulation device.
  ASSERT_EQ(config->DevicesList().Count(), 2);
  EXPECT_EQ(config->DevicesList()[0], system);
  auto* simulation = dynamic_cast<TSimulationDevice*>(config->DevicesList()[1]);
  ASSERT_NE(simulation, nullptr);
  ASSERT_NE(simulation->Tags().FindTagByFullName("Sim.Values.Level"), nullptr);

  config->DevicesList().Start(false);
  // Two devices are listed but the count is 1, so the system device is left out of it.
  EXPECT_EQ(system->DevicesCountTag()->GetValue().AsInt64(), 1);
  EXPECT_EQ(system->FullPathTag()->GetValue().AsString(), config->ConfigPath());
  // The full path tag holds the whole path, while the config tag holds only the file name.
  EXPECT_EQ(system->ConfigTag()->GetValue().AsString(), "plant.cfx");
  config->DevicesList().Stop();
  SetConfiguration(nullptr);
}

// What a configuration saves is what it loads: a second save of the reloaded file is the
// same text, and the devices keep their tags, groups, types and descriptions.
TEST(EquipmentConfig, SavedConfigurationLoadsBackTheSame) {
  test::TTagFixture fixture;
  RegisterEquipmentDevices();
  testing::TTempFolder folder;
  const std::string source = folder / "plant.cfx";
  std::ofstream(source) << R"(<?xml version="1.0" encoding="UTF-8"?>
<root><groups/><devices>
<device type="simulation" name="Sim"><groups><group name="Values"/><group name="Inner" parent="Values"/></groups>
<tags><tag name="Level" type="5" group="Values" desc="Уровень"/>
<tag name="Run" type="11" group="Values.Inner"/><tag name="Note" type="8" group="Values" desc="a;b &quot;c&quot;"/>
<tag name="Count" type="19" group="Values.Inner"/><tag name="Lost" type="5" group="Nowhere"/></tags></device>
</devices></root>)";
  // Each pass loads one file, saves it to another and records every tag as full name, type and
  // description. Entry 1 is the simulation device because entry 0 is the system device.
  auto saveOf = [&](const std::string& from, const std::string& to) {
    auto config = std::make_unique<TConfiguration>();
    SetConfiguration(config.get());
    config->LoadConfig(from);
    EXPECT_TRUE(config->Loaded()) << config->ErrorMessage();
    config->SaveConfig(to);
    EXPECT_EQ(config->ErrorMessage(), "");
    auto* simulation = dynamic_cast<TSimulationDevice*>(config->DevicesList()[1]);
    EXPECT_NE(simulation, nullptr);
    std::vector<std::string> tags;
    if (simulation)
      for (int i = 0; i < simulation->Tags().Count(); ++i) {
        TTag* tag = simulation->Tags().GetItem(i);
        tags.push_back(tag->FullName() + "|" + std::to_string(tag->GetvType()) + "|" + tag->Description());
      }
    SetConfiguration(nullptr);
    return std::make_pair(testing::ReadTextFile(to), tags);
  };
  // The second pass loads the first pass's output, so equal text and tags show a save-load cycle
  // changes nothing.
  const auto first = saveOf(source, folder / "first.cfx");
  const auto second = saveOf(folder / "first.cfx", folder / "second.cfx");
  // The tag of group Nowhere is dropped, Values.Inner puts a tag in the nested group, and the
  // escaped quotes come back as plain quotes.
  EXPECT_EQ(first.second, (std::vector<std::string>{"Sim.Values.Level|5|Уровень", "Sim.Values.Inner.Run|11|",
                                                    "Sim.Values.Note|8|a;b \"c\"", "Sim.Values.Inner.Count|19|"}))
      << "a tag of a missing group is skipped";
  EXPECT_EQ(second.second, first.second);
  EXPECT_EQ(second.first, first.first);
}

}  // namespace
}  // namespace zorvu
