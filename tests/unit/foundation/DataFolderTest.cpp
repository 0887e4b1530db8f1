/*
 * Tests where the data folder and its subfolders are placed and when they are created. The getters
 * build paths under a root chosen from ALLUSERSPROFILE or the fallbacks, and create each folder
 * they return. The first answer is kept for the life of the runtime until ResetDataFolder is
 * called.
 */
#include "foundation/DataFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/Runtime.h"
#include "unit/foundation/EnvVar.h"
#include "unit/platform/TempFolder.h"

namespace zorvu {
namespace {

namespace fs = std::filesystem;

// A fresh runtime and a temporary ALLUSERSPROFILE.
class DataFolderTest : public ::testing::Test {
 protected:
  // Member order matters. FTemp exists before FEnv points the variable at it, and the runtime is
  // made after the variable is set. On teardown the runtime goes first, then the variable is
  // restored, and the temporary folder is destroyed last.
  DataFolderTest() : FEnv("ALLUSERSPROFILE", FTemp.Path()), FRoot(FTemp.Path()) {}

  zorvu::testing::TTempFolder FTemp;
  zorvu::testing::TEnvVar FEnv;
  TRuntimeScope FScope;
  std::string FRoot;
};

TEST_F(DataFolderTest, BuildsAndCreatesTheLayoutUnderAllUsersProfile) {
  const std::string data = FRoot + "/Zorvu";
  struct Case {
    std::string got, want;
    bool isFolder;
  } cases[] = {
      {GetDataFolder(), data, true},
      {GetLogsFolder(), data + "/logs", true},
      {GetExceptionsFolder(), data + "/exceptions", true},
      {GetPKIFolder(), data + "/PKI", true},
      {GetOPCUAPKIFolder(), data + "/PKI/opcua", true},
      {GetTrustedCertsFolder(), data + "/PKI/opcua/trusted/certs", true},
      {GetUntrustedCertsFolder(), data + "/PKI/opcua/untrusted/certs", true},
      {GetCertStoreFolder("own"), data + "/PKI/opcua/own/certs", true},
      {GetSettingsFileName(), data + "/settings.xml", false},
      {GetViewFileName(), data + "/view.xml", false},
  };
  // Asking for a folder creates it, but the two file names are only paths and are not created.
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.want);
    EXPECT_EQ(fs::is_directory(c.want), c.isFolder) << c.want;
  }
  EXPECT_FALSE(fs::exists(data + "/settings.xml"));
}

TEST_F(DataFolderTest, KeepsTheFirstAnswerWhenTheVariableChanges) {
  const std::string first = GetDataFolder();
  const std::string logs = GetLogsFolder();
  ::setenv("ALLUSERSPROFILE", (FRoot + "/other").c_str(), 1);
  // The answer is cached in the runtime, so the changed variable has no effect here.
  EXPECT_EQ(GetDataFolder(), first);
  EXPECT_EQ(GetLogsFolder(), logs);
  EXPECT_EQ(GetSettingsFileName(), first + "/settings.xml");
  // A fresh runtime computes again.
  TRuntimeScope fresh;
  EXPECT_EQ(GetDataFolder(), FRoot + "/other/Zorvu");
}

TEST_F(DataFolderTest, ResetForgetsOnlyTheDataFolder) {
  GetDataFolder();
  ::setenv("ALLUSERSPROFILE", (FRoot + "/next").c_str(), 1);
  ::mkdir((FRoot + "/next").c_str(), 0755);
  // A root taken from the first argument gets no parents created (see the choice table below), so
  // the parent made above must exist before the reset.
  Runtime().Service<TDataFolders>().ResetDataFolder();
  EXPECT_EQ(GetDataFolder(), FRoot + "/next/Zorvu");
  EXPECT_TRUE(fs::is_directory(FRoot + "/next/Zorvu"));
}

TEST_F(DataFolderTest, ChoosesTheLocationByWhatIsAvailable) {
  const std::string writable = FRoot;  // a writable parent without Zorvu yet
  const std::string missing = FRoot + "/no-such-parent";
  struct Case {
    const char* name;
    const char* allUsers;
    std::string systemParent;
    const char* xdg;
    const char* home;
    std::string want;
    bool parents;
  } cases[] = {
      {"backslashes", "C:\\ProgramData", writable, nullptr, "/home/u", "C:/ProgramData/Zorvu", false},
      {"empty variable ignored", "", writable, nullptr, "/home/u", writable + "/Zorvu", false},
      {"system parent writable", nullptr, writable, "/x", "/home/u", writable + "/Zorvu", false},
      {"xdg", nullptr, missing, "/x/data", "/home/u", "/x/data/Zorvu", true},
      {"relative xdg ignored", nullptr, missing, "rel", "/home/u", "/home/u/.local/share/Zorvu", true},
      {"home", nullptr, missing, nullptr, "/home/u", "/home/u/.local/share/Zorvu", true},
  };
  // The order shown: a non-empty first argument wins, with backslashes turned into forward
  // slashes. Then comes a writable system parent, then an absolute xdg path, then
  // home/.local/share. Only the last two ask for parents to be created.
  for (const auto& c : cases) {
    TDataFolderChoice got = ChooseDataFolder(c.allUsers, c.systemParent, c.xdg, c.home);
    EXPECT_EQ(got.Path, c.want) << c.name;
    EXPECT_EQ(got.CreateParents, c.parents) << c.name;
  }
}

TEST_F(DataFolderTest, NamesTheUserAndTheComputer) {
  EXPECT_FALSE(GetComputerNameStr().empty());
  // The computer name must be the same on every call.
  EXPECT_EQ(GetComputerNameStr(), GetComputerNameStr());
  const char* user = std::getenv("USER");
  if (user && *user) {
    EXPECT_EQ(GetUserNameStr(), user);
  }
}

}  // namespace
}  // namespace zorvu
