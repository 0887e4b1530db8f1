// Every kind keeps its own retry defaults: a new device's, and those of a stored element
// without "trycount"/"trydelay" (older files); set values go to the file and back.
#include <gtest/gtest.h>

#include <string>

#include "drivers/DriverKinds.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"
#include "model/DeviceFactory.h"
#include "model/DeviceTries.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

struct TTriesCase {
  TDeviceType Type;
  const char* Name;
  uint32_t Count, NewDelay, LoadedDelay;
};

class DeviceTriesTest : public ::testing::TestWithParam<TTriesCase> {
 protected:
  // The kinds live in the runtime the fixture makes.
  // (its hooks are left as the other tests expect them).
  void SetUp() override {
    const TDevicesListHooks hooks = DevicesListHooks();
    RegisterDriverKinds();
    DevicesListHooks() = hooks;
  }
  // A new device of the kind and its retry settings.
  std::unique_ptr<TDevice> Make(TDeviceTries*& ATries) const {
    std::unique_ptr<TDevice> device = CreateDeviceOfType(GetParam().Type);
    ATries = dynamic_cast<TDeviceTries*>(device.get());
    return device;
  }
  test::TTagFixture Fixture;
};

TEST_P(DeviceTriesTest, DefaultsAndRoundTrip) {
  const TTriesCase& kind = GetParam();
  TDeviceTries* tries = nullptr;
  std::unique_ptr<TDevice> device = Make(tries);
  ASSERT_NE(tries, nullptr);
  EXPECT_EQ(tries->TryCount(), kind.Count);
  EXPECT_EQ(tries->TryDelay(), kind.NewDelay);

  tries->SetTryCount(7);
  tries->SetTryDelay(1234);
  TXmlConfig xml;
  device->SaveSettings(*xml.GetRoot());
  pugi::xml_node node = xml.Document().document_element();
  EXPECT_STREQ(node.attribute("trycount").value(), "7");
  EXPECT_STREQ(node.attribute("trydelay").value(), "1234");

  TDeviceTries* loaded = nullptr;
  std::unique_ptr<TDevice> back = Make(loaded);
  back->LoadSettings(node);
  EXPECT_EQ(loaded->TryCount(), 7u);
  EXPECT_EQ(loaded->TryDelay(), 1234u);

  std::unique_ptr<TDevice> copy = back->CloneSelf();
  auto* copied = dynamic_cast<TDeviceTries*>(copy.get());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->TryCount(), 7u);
  EXPECT_EQ(copied->TryDelay(), 1234u);

  node.remove_attribute("trycount");
  node.remove_attribute("trydelay");
  TDeviceTries* old = nullptr;
  std::unique_ptr<TDevice> fromOld = Make(old);
  fromOld->LoadSettings(node);
  EXPECT_EQ(old->TryCount(), kind.Count);
  EXPECT_EQ(old->TryDelay(), kind.LoadedDelay);

  // A value that does not read refuses the device rather than poll with a made-up one.
  node.append_attribute("trycount") = "много";
  TDeviceTries* bad = nullptr;
  std::unique_ptr<TDevice> refused = Make(bad);
  EXPECT_THROW(refused->LoadSettings(node), EXmlError);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DeviceTriesTest,
    ::testing::Values(TTriesCase{dtPulsarModbusCounter, "PulsarModbus", 3, 1000, 1000},
                    TTriesCase{dtVKT7, "Vkt7", 3, 30000, 30000}, TTriesCase{dtAbak, "Abak", 3, 1000, 1000},
                    TTriesCase{dtSPT961, "SpBus", 3, 10000, 1000},
                    TTriesCase{dtProstarPR6100, "Prostar", 3, 1000, 1000},
                    TTriesCase{dtMercury230, "Mercury230", 3, 1000, 1000}, TTriesCase{dtOmni, "Enron", 3, 1000, 1000},
                    TTriesCase{dtCE303, "Iec61107", 3, 10000, 1000}, TTriesCase{dtSNMP, "Snmp", 3, 1000, 1000},
                    TTriesCase{dtRT2010, "Wake", 3, 1000, 30000},
                    TTriesCase{dtMercury200, "Mercury200", 3, 30000, 1000},
                    TTriesCase{dtPulsarPulseCounter, "Pulsar", 3, 1000, 1000},
                    TTriesCase{dtTRM138, "Owen", 3, 10000, 1000}),
    [](const ::testing::TestParamInfo<TTriesCase>& AInfo) { return std::string(AInfo.param.Name); });

// A kind may narrow the range: a VKT-7 refuses more than a thousand tries.
TEST(DeviceTriesLimits, Vkt7RefusesTryCountAboveItsLimit) {
  test::TTagFixture fixture;
  const TDevicesListHooks hooks = DevicesListHooks();
  RegisterDriverKinds();
  DevicesListHooks() = hooks;
  std::unique_ptr<TDevice> device = CreateDeviceOfType(dtVKT7);
  TXmlConfig xml;
  device->SaveSettings(*xml.GetRoot());
  pugi::xml_node node = xml.Document().document_element();
  node.attribute("trycount") = "1000";
  CreateDeviceOfType(dtVKT7)->LoadSettings(node);
  node.attribute("trycount") = "1001";
  EXPECT_THROW(CreateDeviceOfType(dtVKT7)->LoadSettings(node), EXmlError);
}

}  // namespace
}  // namespace zorvu
