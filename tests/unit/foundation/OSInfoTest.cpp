/*
 * Tests how OS information is built. ParseOSInfo is fed fixed os-release text, release strings and
 * machine names. InitOSInfo then describes the system the tests run on. GetLinuxVersion reads
 * version files below a root folder, which the test swaps for a temporary one.
 */
#include "foundation/OSInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "foundation/Runtime.h"
#include "unit/platform/TempFolder.h"

namespace zorvu {
namespace {

namespace fs = std::filesystem;

TEST(OSInfo, ParsesReleaseAndOsRelease) {
  // The name comes from PRETTY_NAME, else from NAME with its single or double quotes removed, else
  // from the system name passed in. Version numbers are the release's leading numeric parts, with
  // missing parts 0 and all three 0 when the release does not start with a number. ServicePack is
  // the release plus the machine name, or the release alone when the machine name is empty.
  struct Case {
    const char* osRelease;
    const char* release;
    const char* machine;
    const char* name;
    int major, minor, build;
    const char* servicePack;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "6.1.0-18-amd64", "x86_64",
       "Debian GNU/Linux 12 (bookworm)", 6, 1, 0, "6.1.0-18-amd64 x86_64"},
      {"NAME='Alpine Linux'\n", "5.15.153.1-microsoft-standard-WSL2", "x86_64", "Alpine Linux", 5, 15, 153,
       "5.15.153.1-microsoft-standard-WSL2 x86_64"},
      {"", "6.8", "", "Linux", 6, 8, 0, "6.8"},
      {"PRETTY_NAME=\n", "garbage", "aarch64", "Linux", 0, 0, 0, "garbage aarch64"},
  };
  for (const auto& c : cases) {
    // "Linux" is the system name, and the name falls back to it when os-release gives none.
    TOSInfo info = ParseOSInfo(c.osRelease, "Linux", c.release, c.machine);
    EXPECT_EQ(info.Name, c.name) << c.release;
    EXPECT_EQ(info.MajorVersion, c.major) << c.release;
    EXPECT_EQ(info.MinorVersion, c.minor) << c.release;
    EXPECT_EQ(info.BuildNumber, c.build) << c.release;
    EXPECT_EQ(info.ServicePack, c.servicePack) << c.release;
  }
}

TEST(OSInfo, DescribesTheRunningSystem) {
  TRuntimeScope scope;
  InitOSInfo();
  EXPECT_TRUE(IsVistaOrLater());
  EXPECT_FALSE(IsRunningUnderWine());
  EXPECT_EQ(GetOSVersionIndex(), 6);
  const TOSInfo& info = GetOSInfo();
  EXPECT_FALSE(info.Name.empty());
  // The description is the name, the text ", сборка: ", the dotted major, minor and build numbers,
  // a comma, and the service pack.
  EXPECT_EQ(GetOSDescription(), info.Name + ", сборка: " + std::to_string(info.MajorVersion) + "." +
                                    std::to_string(info.MinorVersion) + "." + std::to_string(info.BuildNumber) +
                                    ", " + info.ServicePack);
}

TEST(OSInfo, LinuxVersionPrefersTheSignatureFile) {
  zorvu::testing::TTempFolder temp;
  const std::string root = temp.Path();
  // A bare proc folder under a fake root, so each version file can be added in turn.
  fs::create_directories(root + "/proc");

  // rfind with position 0 tests for a prefix: with neither file present, the result is an error
  // text.
  EXPECT_EQ(GetLinuxVersion(root).rfind("Ошибка при получении информации о Linux: ", 0), 0u);
  std::ofstream(root + "/proc/version") << "Linux version 6.1.0\nsecond line\n";
  // Only the first line of the version file is returned.
  EXPECT_EQ(GetLinuxVersion(root), "Linux version 6.1.0");
  std::ofstream(root + "/proc/version_signature") << "Ubuntu 6.5.0-generic\n";
  // When the signature file exists, it takes precedence over the version file.
  EXPECT_EQ(GetLinuxVersion(root), "Ubuntu 6.5.0-generic");
}

}  // namespace
}  // namespace zorvu
