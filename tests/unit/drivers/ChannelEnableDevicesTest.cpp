// A channel's "polling allowed" switch, changed while polling runs, reaches the Enable tags
// of the devices whose main channel it is, and of no other device.
#include <gtest/gtest.h>

#include <fstream>

#include "channels/Channel.h"
#include "channels/ChannelKinds.h"
#include "drivers/equipment/EquipmentDevices.h"
#include "drivers/modbus/ModbusDevice.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "tests/unit/model/TagTestSupport.h"
#include "tests/unit/platform/TempFolder.h"

namespace zorvu {
namespace {

TEST(ChannelEnableDevices, SwitchReachesTheEnableTagsOfTheChannelsDevices) {
  test::TTagFixture fixture;
  // The equipment, Modbus and channel kinds are registered before the file is loaded, because the
  // file names "serial" channels and "modbus" devices by type.
  RegisterEquipmentDevices();
  RegisterModbusDeviceKind();
  RegisterChannelKinds();
  testing::TTempFolder folder;
  const std::string path = folder / "plant.cfx";
  std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?>
<root><channels><channel type="serial" name="Линия"/><channel type="serial" name="Другая"/></channels>
<groups/><devices>
<device type="modbus" name="На линии" channel="Линия"/>
<device type="modbus" name="На другой" channel="Другая"/>
</devices></root>)";
  auto config = std::make_unique<TConfiguration>();
  SetConfiguration(config.get());
  config->LoadConfig(path);
  ASSERT_TRUE(config->Loaded()) << config->ErrorMessage();
  TDevice* onLine = config->DevicesList().GetDevice(config->DevicesList().FindDeviceByFullName("На линии"));
  TDevice* onOther = config->DevicesList().GetDevice(config->DevicesList().FindDeviceByFullName("На другой"));
  ASSERT_NE(onLine, nullptr);
  ASSERT_NE(onOther, nullptr);
  ASSERT_NE(onLine->EnableTag(), nullptr);
  // GetChannel(0) is taken as the device's main channel. The dynamic_cast makes sure it is a
  // TChannel, the type that has SetEnableDevices.
  auto* line = dynamic_cast<TChannel*>(onLine->GetChannel(0));
  ASSERT_NE(line, nullptr);

  // The other device's write value is recorded before polling runs, so the end of the test can
  // show it unchanged, even if it was still empty.
  const Value otherBefore = onOther->EnableTag()->GetWriteValue();
  // The switch is changed only while AppState reports running, and running is turned off again
  // before the other device is checked.
  AppState().SetRunning(true);
  // The order true, false, true checks that each change reaches the Enable tag at once. A tag
  // stuck at its first value would fail the false step.
  line->SetEnableDevices(true);
  EXPECT_TRUE(onLine->EnableTag()->GetWriteValue().AsBoolean());
  line->SetEnableDevices(false);
  EXPECT_FALSE(onLine->EnableTag()->GetWriteValue().AsBoolean());
  line->SetEnableDevices(true);
  EXPECT_TRUE(onLine->EnableTag()->GetWriteValue().AsBoolean());
  AppState().SetRunning(false);

  const Value otherAfter = onOther->EnableTag()->GetWriteValue();
  ASSERT_EQ(otherAfter.IsEmpty(), otherBefore.IsEmpty()) << "a device on another channel is left alone";
  if (!otherBefore.IsEmpty()) {
    EXPECT_EQ(otherAfter.AsBoolean(), otherBefore.AsBoolean());
  }
  EXPECT_FALSE(otherAfter.AsBoolean());
  SetConfiguration(nullptr);
}

}  // namespace
}  // namespace zorvu
