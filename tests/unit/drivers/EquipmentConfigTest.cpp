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
  // Only the equipment kinds are registered, and the file holds a single simulation device.
  RegisterEquipmentDevices();
  testing::TTempFolder folder;
  const std::string path = folder / "plant.cfx";
  std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?>
<root><groups/><devices>
<device type="simulation" name="Sim"><groups><group name="Values"/></groups>
<tags><tag name="Level" type="5" group="Values" desc="Уровень"/></tags></device>
</devices></root>)";
  auto config = std::make_unique<TConfiguration>();
  SetConfiguration(config.get());
  config->LoadConfig(path);
  ASSERT_TRUE(config->Loaded()) << config->ErrorMessage();

  auto* system = dynamic_cast<TSystemInfoDevice*>(config->SysInfoDevice());
  ASSERT_NE(system, nullptr);
  // Two devices are expected: the built-in system device at index 0 and the file's simulation
  // device at index 1.
  ASSERT_EQ(config->DevicesList().Count(), 2);
  EXPECT_EQ(config->DevicesList()[0], system);
  auto* simulation = dynamic_cast<TSimulationDevice*>(config->DevicesList()[1]);
  ASSERT_NE(simulation, nullptr);
  // The full name joins device, group and tag with dots: "Sim.Values.Level".
  ASSERT_NE(simulation->Tags().FindTagByFullName("Sim.Values.Level"), nullptr);

  // The system tags are read only after Start(false). The devices count is 1, so the system device
  // does not count itself. ConfigTag holds just the file name, while FullPathTag holds the whole
  // ConfigPath.
  config->DevicesList().Start(false);
  EXPECT_EQ(system->DevicesCountTag()->GetValue().AsInt64(), 1);
  EXPECT_EQ(system->FullPathTag()->GetValue().AsString(), config->ConfigPath());
  EXPECT_EQ(system->ConfigTag()->GetValue().AsString(), "plant.cfx");
  // The list is stopped before the configuration is cleared.
  config->DevicesList().Stop();
  SetConfiguration(nullptr);
}

}  // namespace
}  // namespace zorvu
