/*
 * Tests TVersionInfo, which reads version texts from a section of an executable: by default the
 * running test program, or another file chosen with SetFileName. The section is a run of NUL-ended
 * path and text pairs that ParseVersionBlock splits. The section is read once for each file, which
 * LoadCount counts, and later reads answer from what was loaded. Plain text, a cut-short binary, a
 * binary without the section and a missing file all raise EVersionInfoError.
 */
#include "foundation/VersionInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ZorvuVersion.h"
#include "unit/platform/TempFolder.h"

namespace zorvu {
namespace {

using testing::TTempFolder;

// The /proc/self/exe link gives the path of the running test binary, which the default file name
// must equal.
std::string OwnFile() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

TEST(VersionInfo, ProgramReadsItsOwnVersionOnce) {
  TVersionInfo info;
  EXPECT_EQ(info.FileName(), OwnFile());
  EXPECT_EQ(info.ProductName(), "Zorvu");
  // Asked twice, yet LoadCount stays 1, so the section is parsed only at the first read.
  EXPECT_EQ(info.ProductName(), "Zorvu");
  EXPECT_EQ(info.FileVersion(), ZORVU_VERSION_TEXT);
  EXPECT_EQ(info.LangCharSet(), "041904E3");
  EXPECT_EQ(info.GetValue("\\VarFileInfo\\Translation"), "041904E3");
  // A key the section lacks gives empty text, not an error.
  EXPECT_EQ(info.GetLocalValue("Comments"), "") << "a value the file lacks";
  EXPECT_EQ(info.LoadCount(), 1);
}

TEST(VersionInfo, ReadsTheSectionOfAnotherFile) {
  TTempFolder temp;
  // A copy of this program: its file holds the same texts as the constants.
  std::string copy = temp / "zorvu-copy";
  // The copy carries the same section as this binary, so its texts equal the build constants.
  std::filesystem::copy_file(OwnFile(), copy);
  TVersionInfo info;
  info.SetFileName(copy);
  EXPECT_EQ(info.FileVersion(), ZORVU_VERSION_TEXT);
  EXPECT_EQ(info.ProductName(), ZORVU_PRODUCT_NAME);

  // Another executable given its own texts, in lower-case hex as some tools write them.
  std::string block = temp / "block";
  {
    std::ofstream out(block, std::ios::binary);
    // Each path and each text ends with a NUL; sizeof also counts the literal's own final NUL. The
    // translation is written in lower-case hex.
    const char data[] =
        "\\VarFileInfo\\Translation\0" "040904b0\0"
        "\\StringFileInfo\\040904B0\\FileVersion\0" "2.5.0.7\0"
        "\\StringFileInfo\\040904B0\\ProductName\0" "Other\0";
    out.write(data, sizeof(data));
  }
  std::string other = temp / "other";
  // objcopy puts the block into a copy of /bin/true as the .zorvu_version section; the test needs
  // objcopy on the PATH.
  std::string command = "objcopy --add-section .zorvu_version=" + block + " /bin/true " + other;
  ASSERT_EQ(std::system(command.c_str()), 0);
  info.SetFileName(other);
  EXPECT_EQ(info.FileVersion(), "2.5.0.7");
  EXPECT_EQ(info.ProductName(), "Other");
  // The lower-case translation from the block is reported in upper case.
  EXPECT_EQ(info.LangCharSet(), "040904B0");
  EXPECT_EQ(info.CompanyName(), "");
  // One load for each file name: the copy, then this file.
  EXPECT_EQ(info.LoadCount(), 2);

  // Loaded once: the file going away does not change what was read.
  std::filesystem::remove(other);
  EXPECT_EQ(info.FileVersion(), "2.5.0.7");
}

TEST(VersionInfo, FilesWithoutVersionTextsRaiseTheError) {
  TTempFolder temp;
  std::string text = temp / "text.txt";
  std::ofstream(text) << "not a program";
  std::string truncated = temp / "truncated";
  {
    std::ifstream in("/bin/true", std::ios::binary);
    // The first 200 bytes of /bin/true: the start of a real binary with the rest cut off.
    std::string head(200, '\0');
    in.read(head.data(), 200);
    std::ofstream(truncated, std::ios::binary) << head;
  }
  const std::string files[] = {"/bin/true", text, truncated, temp / "missing"};
  for (const auto& file : files) {
    TVersionInfo info;
    info.SetFileName(file);
    try {
      info.FileVersion();
      ADD_FAILURE() << file;
    } catch (const EVersionInfoError& e) {
      // rfind with position 0 only matches at the start, so this checks that the message begins
      // with the prefix.
      EXPECT_EQ(std::string(e.what()).rfind("Error in detecting VersionInfo: ", 0), 0u) << e.what();
    }
  }
}

TEST(VersionInfo, BlockParsingStopsAtTheEnd) {
  struct Case {
    std::string block;
    size_t count;
  };
  // Worked cases: an empty path ends the parse, so the first block gives one pair. Without a final
  // NUL the last text runs to the end, giving two pairs. A path with no text still counts as one
  // entry. A block that opens with an empty path gives none.
  const Case cases[] = {
      {std::string("a\0" "1\0" "\0", 5), 1},
      {std::string("a\0" "1\0" "b\0" "2", 7), 2},  // no final NUL
      {std::string("a\0", 2), 1},                  // a path without its text
      {std::string("\0" "a\0" "1\0", 5), 0},
      {std::string(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseVersionBlock(c.block).size(), c.count);
}

}  // namespace
}  // namespace zorvu
