// A device's copy (the editors work on one and copy it back on OK) keeps the user's tags: a
// tag in a group lands in the copy's group of that name, a tag without a group stays without
// one, and copying again onto the same device does not double them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/OPCUAClientDevice.h"
#include "drivers/DriverKinds.h"
#include "model/DeviceFactory.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/GroupUnit.h"
#include "model/TagsUnit.h"
#include "servers/mqtt/MQTTDevice.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

// "name@group full name" of every tag, "" for none, checking the tags are the device's own.
std::vector<std::string> TagPlaces(const TDevice& ADevice) {
  std::vector<std::string> places;
  for (int i = 0; i < ADevice.Tags().Count(); ++i) {
    const TTag* tag = ADevice.Tags().GetItem(i);
    EXPECT_EQ(tag->Owner(), &ADevice) << tag->Name();
    if (tag->Group()) {
      EXPECT_GE(ADevice.Groups().IndexOf(tag->Group()), 0) << tag->Name();
    }
    places.push_back(tag->Name() + "@" + (tag->Group() ? tag->Group()->FullName() : std::string()));
  }
  return places;
}

struct TKindCase {
  TDeviceType Type;
  const char* Name;  // the kind's family, for the test's name
};

class DeviceCopyTagsTest : public ::testing::TestWithParam<TKindCase> {
 protected:
  // The kinds live in the runtime the fixture makes.
  // (its hooks are left as the other tests expect them).
  void SetUp() override {
    const TDevicesListHooks hooks = DevicesListHooks();
    RegisterDriverKinds();
    RegisterMQTTDeviceKind();
    RegisterOPCUAClientDeviceKind();
    DevicesListHooks() = hooks;
  }
  test::TTagFixture Fixture;
};

TEST_P(DeviceCopyTagsTest, CopyKeepsGrouplessTagsAndGroupsOnce) {
  std::unique_ptr<TDevice> source = CreateDeviceOfType(GetParam().Type);
  ASSERT_NE(source, nullptr);
  std::unique_ptr<TGroup> made = source->CreateGroup(nullptr);
  made->SetName("Линия");
  TGroup* group = made.get();
  source->Groups().Add(std::move(made));
  for (TGroup* place : {group, static_cast<TGroup*>(nullptr)}) {
    std::unique_ptr<TTag> tag = source->CreateTag();
    tag->SetName(place ? "В группе" : "Без группы");
    tag->SetGroup(place);
    source->AddTag(std::move(tag));
  }
  const std::vector<std::string> expected{"В группе@Линия", "Без группы@"};
  ASSERT_EQ(TagPlaces(*source), expected);

  std::unique_ptr<TDevice> copy = source->CloneSelf();
  EXPECT_EQ(TagPlaces(*copy), expected);
  // The editor's OK: the edited copy goes back onto a device that has the tags already.
  copy->Assign(*source);
  EXPECT_EQ(TagPlaces(*copy), expected);
}

// The kinds whose copy goes through the shared tag copy and whose tags are the user's own
// (kinds that keep only the tags bound to their catalogue drop a made-up tag on copy).
INSTANTIATE_TEST_SUITE_P(Kinds, DeviceCopyTagsTest,
                         ::testing::Values(TKindCase{dtModbus, "Modbus"}, TKindCase{dtOmni, "Enron"},
                                         TKindCase{dtSimulation, "Simulation"}, TKindCase{dtMercury230, "Mercury230"},
                                         TKindCase{dtSet4TM02, "Set"}, TKindCase{dtCE303, "Iec61107"},
                                         TKindCase{dtSNMP, "SimplePoll"},
                                         TKindCase{dtSPT961, "SpBus"}, TKindCase{dtMQTT, "Mqtt"},
                                         TKindCase{dtOPCUAServer, "OpcUaClient"}),
                         [](const ::testing::TestParamInfo<TKindCase>& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
}  // namespace zorvu
