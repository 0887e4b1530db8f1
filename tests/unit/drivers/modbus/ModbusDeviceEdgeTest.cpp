// Modbus device cases beyond the poll exchange itself: block tags across a start, and the
// device's part of the register-image and tag rules.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "drivers/modbus/ModbusDevice.h"
#include "model/GroupUnit.h"
#include "model/TagsList.h"
#include "tests/unit/model/DeviceTestKit.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;

class ModbusDeviceEdgeTest : public ::testing::Test {
 protected:
  ModbusDeviceEdgeTest() {
    Config.Channels = {&Channel};
    Device->SetChannel(0, &Channel);
  }
  void Load(const std::string& AXml) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(AXml.c_str()));
    Device->LoadSettings(doc.child("device"));
    Device->UpdateTagsNames();
  }
  std::vector<TTag*> BlockTags() const {
    std::vector<TTag*> tags;
    for (int i = 0; i < Device->BlocksTags().Count(); ++i) tags.push_back(Device->BlocksTags().GetItem(i));
    return tags;
  }

  TRuntimeScope Scope;
  std::shared_ptr<TManualClock> Clock = InstallManualClock(1000);
  TFakeChannel Channel{"main", true};
  TFakeConfiguration Config;
  std::unique_ptr<TModbusDevice> Device = MakeDevice<TModbusDevice>();
};

// The global tag list is built before the devices start: starting (which plans the blocks
// again) must keep the block tags that list points to, and their names.
TEST_F(ModbusDeviceEdgeTest, StartKeepsTheBlockTagsOfAnUnchangedPlan) {
  Load(R"(<device name="Plc"><groups><group name="G"/></groups>
    <blocks><block name="Fast" enableopc="true" startreg="0" endreg="9" count="10" cmd="3" fixed="true"/></blocks>
    <tags><tag name="A" type="18" group="G" addr="0" space="2"/><tag name="B" type="18" group="G" addr="9" space="2"/></tags>
    </device>)");
  const std::vector<TTag*> before = BlockTags();
  ASSERT_EQ(before.size(), 7u);  // six of every block and "Modbus Error"
  EXPECT_NE(before.back()->FullName().find("Plc."), std::string::npos) << before.back()->FullName();
  // What the servers attach to a tag (here its OPC UA identifier) must survive the start.
  for (size_t i = 0; i < before.size(); ++i) before[i]->SetOPCUAIdentifier(static_cast<uint32_t>(1000 + i));
  Device->Start(false);
  const std::vector<TTag*> started = BlockTags();
  ASSERT_EQ(started.size(), before.size());
  for (size_t i = 0; i < started.size(); ++i) EXPECT_EQ(started[i]->OPCUAIdentifier(), 1000 + i);
  Device->Stop();

  // A plan that changes the blocks makes their tags again, named.
  auto tag = std::make_unique<TModbusRegister>();
  tag->SetName("Far");
  tag->SetvType(varWord);
  tag->SetAddr(500);
  tag->SetGroup(Device->Groups().GetItem(Device->Groups().FindGroupByFullName("G")));
  Device->SetDefEnableOPC(true);
  Device->AddTag(std::move(tag));
  const std::vector<TTag*> after = BlockTags();
  ASSERT_EQ(after.size(), 14u);
  for (TTag* t : after) EXPECT_EQ(t->FullName().rfind("Plc.", 0), 0u) << t->Name();
}

}  // namespace
}  // namespace zorvu
