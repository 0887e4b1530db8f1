/*
 * Tests a registry stored as files. SetRegistryFolders points the global Registry() at a machine
 * folder and a user folder inside a temporary folder. A separate TRegistry on the same folders
 * stands for another process sharing the store. The tests cover case-insensitive key and value
 * names, roots kept apart, overwriting that can change a value's kind, missing keys and values, a
 * damaged store file that reads as empty and is never overwritten, and XML special characters in
 * names and data.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/Runtime.h"
#include "unit/platform/TempFolder.h"

namespace zorvu {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { SetRegistryFolders(FFolder / "machine", FFolder / "user"); }
  TRuntimeScope FRuntime;
  testing::TTempFolder FFolder;
};

TEST_F(RegistryTest, ValuesPersistAcrossInstancesAndIgnoreCase) {
  const auto cr = TRegistryRoot::rrClassesRoot;
  Registry().WriteString(cr, "AppID\\{X}", "RunAs", "Interactive User");
  Registry().WriteInteger(TRegistryRoot::rrLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\ZorvuService",
                          "Start", 2);
  // The key path starts with a backslash; the read below finds it without one.
  Registry().WriteString(TRegistryRoot::rrCurrentUser, "\\Software\\zorvu\\LastFiles", "0", "/tmp/a.cfx");

  // A second registry object on the same folders (another process) sees it all.
  TRegistry other(FFolder / "machine", FFolder / "user");
  EXPECT_EQ(other.ReadString(cr, "appid\\{x}", "runas"), "Interactive User");
  EXPECT_EQ(other.ReadInteger(TRegistryRoot::rrLocalMachine, "system\\currentcontrolset\\services\\zorvuservice",
                              "START"),
            2u);
  EXPECT_EQ(other.ReadString(TRegistryRoot::rrCurrentUser, "Software\\zorvu\\LastFiles", "0"), "/tmp/a.cfx");
  // Roots do not see each other's keys; user values live in the user store.
  EXPECT_FALSE(other.KeyExists(TRegistryRoot::rrLocalMachine, "AppID"));
  EXPECT_FALSE(other.KeyExists(TRegistryRoot::rrCurrentUser, "AppID"));
  // Names are matched without regard to case, but they are listed in the case they were written
  // with.
  EXPECT_EQ(other.KeyNames(cr, "AppID"), std::vector<std::string>{"{X}"});

  // Overwriting keeps one value and may change its kind.
  other.WriteInteger(cr, "AppID\\{X}", "RunAs", 7);
  // The write made through the other object is visible to Registry(). The string value was
  // replaced rather than joined by a second value.
  EXPECT_EQ(Registry().ValueNames(cr, "AppID\\{X}").size(), 1u);
  EXPECT_EQ(Registry().ReadInteger(cr, "AppID\\{X}", "RunAs"), 7u);
  // An integer read as a string gives its decimal text.
  EXPECT_EQ(Registry().ReadString(cr, "AppID\\{X}", "RunAs"), "7");
}

TEST_F(RegistryTest, MissingKeysAndValues) {
  const auto cr = TRegistryRoot::rrClassesRoot;
  EXPECT_FALSE(Registry().ReadString(cr, "AppID\\{X}", "RunAs"));
  // With createKey false, writing to a key that does not exist throws instead of creating it.
  EXPECT_THROW(Registry().WriteString(cr, "AppID\\{X}", "RunAs", "x", /*createKey=*/false), ERegistryError);
  Registry().CreateKey(cr, "AppID\\{X}");
  EXPECT_TRUE(Registry().KeyExists(cr, "AppID\\{X}"));
  EXPECT_FALSE(Registry().ReadString(cr, "AppID\\{X}", "RunAs"));
  Registry().WriteString(cr, "AppID\\{X}", "RunAs", "x", false);
  EXPECT_TRUE(Registry().DeleteValue(cr, "AppID\\{X}", "RunAs"));
  EXPECT_FALSE(Registry().DeleteValue(cr, "AppID\\{X}", "RunAs"));
  // Deleting AppID also removes its subkey {X}.
  EXPECT_TRUE(Registry().DeleteKey(cr, "AppID"));
  EXPECT_FALSE(Registry().KeyExists(cr, "AppID\\{X}"));
  // An empty path names no key, so nothing is deleted.
  EXPECT_FALSE(Registry().DeleteKey(cr, ""));
}

TEST_F(RegistryTest, DamagedStoreReadsEmptyAndIsNeverOverwritten) {
  std::filesystem::create_directories(FFolder / "machine");
  const std::string file = FFolder / "machine/registry.xml";
  // Three damaged files: one cut off mid-element, one that is not XML, and one with the wrong root
  // element. Each reads as having no keys, makes a write throw, and is left byte for byte as it
  // was.
  const char* cases[] = {"<registry><key name=\"a\">", "not xml at all", "<other/>"};
  for (const char* content : cases) {
    { std::ofstream(file) << content; }
    EXPECT_FALSE(Registry().KeyExists(TRegistryRoot::rrLocalMachine, "a")) << content;
    EXPECT_THROW(Registry().WriteString(TRegistryRoot::rrLocalMachine, "a", "b", "c"), ERegistryError) << content;
    std::ifstream in(file);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, content);
  }
}

TEST_F(RegistryTest, XmlSpecialCharactersRoundTrip) {
  const std::string text = "<a & \"b\"> Привет";
  // Both the key name and the value name contain XML special characters; reading them back with
  // different case still finds the value.
  Registry().WriteString(TRegistryRoot::rrCurrentUser, "K<&>", "n\"", text);
  EXPECT_EQ(Registry().ReadString(TRegistryRoot::rrCurrentUser, "k<&>", "N\""), text);
}

}  // namespace
}  // namespace zorvu
