/*
 * Tests the recent files list: it keeps five paths, newest first, in the current user's registry
 * key as values file1 to file5, and mirrors them into a file menu whose item tags are the list
 * positions. The fixture points the registry's machine and user stores at folders inside a fresh
 * temporary folder. TTestMenu stands in for the menu, keeping items in append order with ids
 * counting up from 1.
 */
#include "model/RecentFiles.h"

#include <gtest/gtest.h>

#include <map>

#include "foundation/Runtime.h"
#include "platform/Registry.h"
#include "unit/platform/TempFolder.h"

namespace zorvu {
namespace {

const auto User = TRegistryRoot::rrCurrentUser;

// A file menu that keeps its items in order.
class TTestMenu : public IRecentFilesMenu {
 public:
  uint64_t AppendItem(const std::string& Caption, int Tag, TOnMenuClick OnClick) override {
    // Ids start at 1 and are never reused, so RemoveItem finds an item by the id AppendItem
    // returned.
    Items.push_back({++FNextId, Caption, Tag, std::move(OnClick)});
    return FNextId;
  }
  void RemoveItem(uint64_t Id) override {
    // std::erase_if removes every item with that id.
    std::erase_if(Items, [&](const TItem& item) { return item.Id == Id; });
  }
  std::vector<std::string> Captions() const {
    std::vector<std::string> captions;
    for (const auto& item : Items) captions.push_back(item.Caption);
    return captions;
  }
  struct TItem {
    uint64_t Id;
    std::string Caption;
    int Tag;
    TOnMenuClick OnClick;
  };
  std::vector<TItem> Items;

 private:
  uint64_t FNextId = 0;
};

class RecentFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { SetRegistryFolders(Folder / "machine", Folder / "user"); }
  std::map<std::string, std::string> StoredValues() const {
    std::map<std::string, std::string> values;
    for (const auto& name : Registry().ValueNames(User, TRecentFiles::RegistryKey))
      values[name] = *Registry().ReadString(User, TRecentFiles::RegistryKey, name);
    return values;
  }
  TRuntimeScope Runtime;
  testing::TTempFolder Folder;
  TTestMenu Menu;
};

TEST_F(RecentFilesTest, AddingKeepsFiveNewestFirstWithoutDuplicates) {
  TRecentFiles recent(&Menu);
  for (const char* f : {"/a.cfx", "/b.cfx", "/c.cfx", "/d.cfx", "/e.cfx"}) recent.AddRecentFile(f);
  recent.AddRecentFile("/c.cfx");  // moves to the top, no second entry
  EXPECT_EQ(recent.Files(), (std::vector<std::string>{"/c.cfx", "/e.cfx", "/d.cfx", "/b.cfx", "/a.cfx"}));
  recent.AddRecentFile("/f.cfx");  // the sixth distinct path drops the oldest
  const std::vector<std::string> expected{"/f.cfx", "/c.cfx", "/e.cfx", "/d.cfx", "/b.cfx"};
  EXPECT_EQ(recent.Files(), expected);
  // The store follows the list order, so file1 holds the newest path.
  EXPECT_EQ(StoredValues(), (std::map<std::string, std::string>{{"file1", "/f.cfx"},
                                                                {"file2", "/c.cfx"},
                                                                {"file3", "/e.cfx"},
                                                                {"file4", "/d.cfx"},
                                                                {"file5", "/b.cfx"}}));
  // The menu shows the same list; each item's tag is its position.
  EXPECT_EQ(Menu.Captions(), expected);
  for (size_t i = 0; i < Menu.Items.size(); ++i) EXPECT_EQ(Menu.Items[i].Tag, int(i));
  EXPECT_EQ(recent.GetFilePath(1), "/c.cfx");
  // Index 5 is past the five entries and gives an empty string.
  EXPECT_EQ(recent.GetFilePath(5), "");
}

TEST_F(RecentFilesTest, PathsDifferingInCaseStayTwoEntries) {
  TRecentFiles recent(&Menu);
  recent.AddRecentFile("/plant/Line.cfx");
  recent.AddRecentFile("/plant/line.cfx");
  // Paths compare with case, so both entries stay and the last one added comes first.
  EXPECT_EQ(recent.Files(), (std::vector<std::string>{"/plant/line.cfx", "/plant/Line.cfx"}));
}

TEST_F(RecentFilesTest, LoadReadsEveryValueInStoreOrderAndClicksGiveTheIndex) {
  // One value is not named fileN; the load keeps store order rather than sorting by name.
  Registry().WriteString(User, TRecentFiles::RegistryKey, "file1", "/one.cfx");
  Registry().WriteString(User, TRecentFiles::RegistryKey, "hand written", "/by hand.cfx");
  Registry().WriteString(User, TRecentFiles::RegistryKey, "file2", "/two.cfx");
  TRecentFiles recent(&Menu);
  int clicked = -1;
  recent.SetOnMenuClick([&](int tag) { clicked = tag; });
  recent.LoadRecentFile();
  EXPECT_EQ(recent.Files(), (std::vector<std::string>{"/one.cfx", "/by hand.cfx", "/two.cfx"}));
  ASSERT_EQ(Menu.Items.size(), 3u);
  // Clicking the third item passes its tag 2 to the handler, and GetFilePath turns that back into
  // the path.
  Menu.Items[2].OnClick(Menu.Items[2].Tag);
  EXPECT_EQ(recent.GetFilePath(clicked), "/two.cfx");
  // Loading again reads the same list, not a second copy behind the first.
  recent.LoadRecentFile();
  EXPECT_EQ(recent.Files(), (std::vector<std::string>{"/one.cfx", "/by hand.cfx", "/two.cfx"}));
  EXPECT_EQ(Menu.Items.size(), 3u);

  // A missing key is created and reads as an empty list.
  Registry().DeleteKey(User, TRecentFiles::RegistryKey);
  // A list built without a menu still loads.
  TRecentFiles fresh(nullptr);
  fresh.LoadRecentFile();
  EXPECT_TRUE(fresh.Files().empty());
  EXPECT_TRUE(Registry().KeyExists(User, TRecentFiles::RegistryKey));
}

TEST_F(RecentFilesTest, RegistryErrorsReachTheCaller) {
  TRecentFiles recent(&Menu);
  recent.AddRecentFile("/a.cfx");
  // A damaged store refuses changes and is never overwritten.
  {
    // Overwrites the user store file with text that is not XML.
    std::FILE* f = std::fopen(Registry().Store(User).FileName().c_str(), "w");
    std::fputs("<not xml", f);
    std::fclose(f);
  }
  // The failure comes out of AddRecentFile as ERegistryError.
  EXPECT_THROW(recent.AddRecentFile("/b.cfx"), ERegistryError);
}

}  // namespace
}  // namespace zorvu
