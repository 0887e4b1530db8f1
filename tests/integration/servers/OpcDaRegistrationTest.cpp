// "REGSERVER" and "UNREGSERVER" through build/zorvu: the keys of the class in the registry
// file, a vendor text someone changed kept, nothing of ours left after unregistration.
#include <gtest/gtest.h>

#include "foundation/Runtime.h"
#include "integration/ZorvuProcess.h"
#include "model/AppStateUnit.h"
#include "platform/Registry.h"
#include "servers/opcda/OpcServerFactory.h"
#include "tests/unit/platform/TempFolder.h"

namespace zorvu {
namespace {

// Runs the program once with the single switch and returns its exit code. XDG_CONFIG_HOME points
// the child at the config folder under AFolder, the same folder that SetRegistryFolders gives this
// test's Registry().
int RunZorvu(const testing::TTempFolder& AFolder, const std::string& ASwitch) {
  testing::TZorvuProcess zorvu(AFolder / "profile", AFolder / "run", {ASwitch},
                               {{"XDG_CONFIG_HOME", AFolder / "config"}});
  return zorvu.WaitExit();
}

TEST(OpcDaRegistration, RegServerAndUnregServerThroughTheProgram) {
  TRuntimeScope runtime;
  testing::TTempFolder folder;
  // The test reads the registry that the child processes wrote, so these folders must match the
  // ones RunZorvu hands to the child.
  SetRegistryFolders(folder / "profile/Zorvu", folder / "config/zorvu");
  TRegistry& registry = Registry();
  const auto hkcr = TRegistryRoot::rrClassesRoot;
  const std::string clsid = OPCDA_SERVER_CLSID;

  ASSERT_EQ(RunZorvu(folder, "/REGSERVER"), 0);
  EXPECT_EQ(registry.ReadString(hkcr, "CLSID\\" + clsid, ""), "Zorvu UA/DA/HDA Server");
  EXPECT_EQ(registry.ReadString(hkcr, "CLSID\\" + clsid + "\\ProgID", ""), "Zorvu.ZorvuServer.1");
  EXPECT_EQ(registry.ReadString(hkcr, "Zorvu.ZorvuServer.1", ""), "Zorvu UA/DA/HDA Server");
  EXPECT_EQ(registry.ReadString(hkcr, "Zorvu.ZorvuServer.1\\Clsid", ""), clsid);
  EXPECT_EQ(registry.ReadString(hkcr, "AppID\\" + clsid, ""), "Zorvu UA/DA/HDA Server");
  // Unlike the other keys, AppID\zorvu is checked through its named value "AppId" and not through
  // its default value.
  EXPECT_EQ(registry.ReadString(hkcr, "AppID\\zorvu", "AppId"), clsid);
  EXPECT_EQ(registry.ReadString(hkcr, "Zorvu.ZorvuServer.1\\OPC\\Vendor", ""), OPC_VENDOR_NAME);
  EXPECT_TRUE(CheckOpcDaRegistration(ZORVU_BINARY));
  EXPECT_FALSE(CheckOpcDaRegistration("/usr/bin/env"));

  // Changes the vendor text between two registrations. The second /REGSERVER below must leave this
  // text as it is.
  registry.WriteString(hkcr, "Zorvu.ZorvuServer.1\\OPC\\Vendor", "", "Someone else");
  ASSERT_EQ(RunZorvu(folder, "/REGSERVER"), 0);
  EXPECT_EQ(registry.ReadString(hkcr, "Zorvu.ZorvuServer.1\\OPC\\Vendor", ""), "Someone else");

  // Uses the dash form of the switch, while registration used the slash form.
  ASSERT_EQ(RunZorvu(folder, "-UNREGSERVER"), 0);
  // Every key that registration created must be gone. Each key is streamed into the failure, so a
  // failure names the key that is left.
  for (const std::string& key : {"CLSID\\" + clsid, std::string("Zorvu.ZorvuServer.1"), "AppID\\" + clsid,
                                 std::string("AppID\\zorvu")})
    EXPECT_FALSE(registry.KeyExists(hkcr, key)) << key;
  // Once the keys are removed, the check fails even for the program's own binary.
  EXPECT_FALSE(CheckOpcDaRegistration(ZORVU_BINARY));
}

}  // namespace
}  // namespace zorvu
