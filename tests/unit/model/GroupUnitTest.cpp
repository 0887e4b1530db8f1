/*
 * Tests the group tree: full names built from ancestors, look-up by full name after UpdateKeys,
 * depth-first child listing, removal with or without children, clones per kind, CSV export, and
 * saving to and loading from the XML "groups" element. TTree builds a fixed owning list A, A.B,
 * A.B.C and R that most tests start from. SaveGroups writes a list through TXmlConfig and parses
 * the text back into a pugi document, so load tests read exactly what a save produced.
 */
#include "model/GroupUnit.h"

#include <gtest/gtest.h>

#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"

namespace zorvu {
namespace {

// The "groups" element the list writes, read back as the configuration loader does.
std::string SaveGroups(const TGroupList& AList, pugi::xml_document& ADoc) {
  // The groups are written under an array node of the config root. The text is returned and is
  // also printed if it fails to parse back.
  TXmlConfig config;
  auto groups = config.GetRoot()->AppendArray("groups");
  AList.SaveSettings(*groups);
  std::string text = config.GetText();
  EXPECT_TRUE(LoadXmlText(ADoc, text)) << text;
  return text;
}

// A -> A.B -> A.B.C, and a second root R.
struct TTree {
  // The list owns its groups, and Make appends them, so the indices are A 0, B 1, C 2, R 3.
  TGroupList List{true};
  TGroup *A, *B, *C, *R;
  TTree() {
    A = Make("A", nullptr);
    B = Make("B", A);
    C = Make("C", B);
    R = Make("R", nullptr);
  }
  TGroup* Make(const std::string& AName, TGroup* AParent) {
    auto group = std::make_unique<TDeviceGroup>(true);
    group->SetName(AName);
    group->SetParent(AParent);
    TGroup* raw = group.get();
    List.Add(std::move(group));
    return raw;
  }
};

// Look-up by full name is case-sensitive. GetItem answers nullptr for -1 and for Count() instead
// of throwing.
TEST(Groups, FullNamesJoinTheAncestors) {
  TTree tree;
  EXPECT_EQ(tree.A->FullName(), "A");
  EXPECT_EQ(tree.B->FullName(), "A.B");
  EXPECT_EQ(tree.C->FullName(), "A.B.C");
  EXPECT_EQ(tree.C->ParentFullName(), "A.B");
  EXPECT_EQ(tree.A->ParentFullName(), "");
  EXPECT_EQ(tree.List.GetItem(tree.List.FindGroupByFullName("A.B.C")), tree.C);
  EXPECT_EQ(tree.List.FindGroupByFullName("a.b.c"), -1);
  EXPECT_EQ(tree.C->Owner(), &tree.List);
  EXPECT_EQ(tree.List.GetItem(-1), nullptr);
  EXPECT_EQ(tree.List.GetItem(tree.List.Count()), nullptr);
}

// D is appended after R, yet it is listed after B and C, which shows the descent goes through B
// before A's next child. A nullptr root lists all five groups.
TEST(Groups, ChildrenComeDepthFirst) {
  TTree tree;
  auto d = tree.Make("D", tree.A);  // A.D after A.B.C in the list
  std::vector<TGroup*> childs;
  tree.List.GetGroupChilds(tree.A, childs);
  EXPECT_EQ(childs, (std::vector<TGroup*>{tree.B, tree.C, d}));
  childs.clear();
  tree.List.GetGroupChilds(nullptr, childs);
  EXPECT_EQ(childs.size(), 5u);
}

// Removing A with its children drops B and C too, leaving R alone at index 0.
TEST(Groups, RemoveWithAndWithoutChildren) {
  {
    TTree tree;
    tree.List.Remove(tree.A, true);
    EXPECT_EQ(tree.List.Count(), 1);
    EXPECT_EQ(tree.List.GetItem(0), tree.R);
  }
  {
    // A working list of the main window refers to the groups without owning them.
    TTree tree;
    TGroupList view(false);
    for (int i = 0; i < tree.List.Count(); ++i) view.Add(tree.List.GetItem(i));
    // In a non-owning view only A leaves (4 - 1 = 3), and nothing is freed, so B's parent pointer
    // is left alone.
    view.Remove(tree.A, false);
    EXPECT_EQ(view.Count(), 3);
    EXPECT_EQ(view.IndexOf(tree.A), -1);
    EXPECT_EQ(tree.B->Parent(), tree.A) << "A.B keeps A as its parent";
  }
  {
    // An owning list frees A: its child must not keep a freed parent.
    TTree tree;
    // In the owning list C is re-parented to B's parent, which changes its full name to "A.C".
    tree.List.Remove(tree.B, false);
    EXPECT_EQ(tree.C->Parent(), tree.A);
    EXPECT_EQ(tree.C->FullName(), "A.C");
  }
}

// After the rename the key "X.B" is missing until UpdateKeys rebuilds the keys, after which the
// old key "A.B" is gone.
TEST(Groups, RenamedGroupsAreFoundAfterUpdateKeys) {
  TTree tree;
  tree.A->SetName("X");
  EXPECT_EQ(tree.List.FindGroupByFullName("X.B"), -1);
  tree.List.UpdateKeys();
  EXPECT_EQ(tree.List.GetItem(tree.List.FindGroupByFullName("X.B")), tree.B);
  EXPECT_EQ(tree.List.FindGroupByFullName("A.B"), -1);
}

// A clone keeps its kind and name: the history clone stays invisible, while the device clone is
// visible, has no parent and allows tag editing.
TEST(Groups, ClonesTakeTheirKindAndOnlyTheName) {
  THistoryGroup history;
  history.SetName("H");
  auto historyClone = history.CloneSelf();
  EXPECT_FALSE(historyClone->Visible());
  EXPECT_EQ(historyClone->Name(), "H");
  EXPECT_NE(dynamic_cast<THistoryGroup*>(historyClone.get()), nullptr);

  TGroup parent;
  TDeviceGroup device(false);
  device.SetName("D");
  device.SetParent(&parent);
  auto deviceClone = device.CloneSelf();
  EXPECT_TRUE(deviceClone->Visible());
  EXPECT_EQ(deviceClone->Parent(), nullptr);
  EXPECT_NE(dynamic_cast<TDeviceGroup*>(deviceClone.get()), nullptr);
  EXPECT_TRUE(deviceClone->EnableEditTags());
  EXPECT_EQ(TGroup().Name(), "Группа");
}

// After the exchange, C is written before its parent A.B, so loading must resolve parents that
// come later in the element list.
TEST(Groups, SavedTreeLoadsBackWhateverTheOrder) {
  TTree tree;
  tree.List.Exchange(0, 2);  // C, B, A, R: children before their parents
  auto hidden = std::make_unique<THistoryGroup>();
  hidden->SetName("History");
  tree.List.Add(std::move(hidden));
  pugi::xml_document doc;
  SaveGroups(tree.List, doc);
  pugi::xml_node groups = doc.child("root").child("groups");
  // Of the five groups only the four visible ones are written, and C's parent is stored as its
  // parent's full name.
  EXPECT_EQ(std::distance(groups.begin(), groups.end()), 4) << "invisible groups are not saved";
  EXPECT_STREQ(groups.first_child().attribute("parent").value(), "A.B");

  TGroupList loaded(true);
  loaded.LoadSettings(groups, true);
  ASSERT_EQ(loaded.Count(), 4);
  const char* expected[] = {"A.B.C", "A.B", "A", "R"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(loaded.GetItem(i)->FullName(), expected[i]);
    EXPECT_EQ(loaded.FindGroupByFullName(expected[i]), i);
    EXPECT_NE(dynamic_cast<TDeviceGroup*>(loaded.GetItem(i)), nullptr);
  }
  EXPECT_EQ(loaded.GetItem(0)->Parent(), loaded.GetItem(1));
}

// An unknown parent leaves a root group. The "anything" element, having no name attribute, still
// becomes a group with the default name, and "Child" then attaches to it by that name.
TEST(Groups, LoadingToleratesMissingParentsAndNames) {
  pugi::xml_document doc;
  ASSERT_TRUE(LoadXmlText(doc,
                          "<groups><group name=\"Orphan\" parent=\"Nowhere\"/><anything/>"
                          "<group name=\"Child\" parent=\"Группа\"/></groups>"));
  TGroupList list(true);
  list.LoadSettings(doc.child("groups"), false);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetItem(0)->FullName(), "Orphan") << "an unknown parent leaves a root group";
  EXPECT_EQ(list.GetItem(1)->Name(), "Группа") << "a group without a name gets the default";
  EXPECT_EQ(list.GetItem(2)->FullName(), "Группа.Child");
}

// Each field is quoted with inner quotes doubled, and fields are joined by ';', so a ';' inside a
// quoted field survives. A group without a parent ends with an empty second field.
TEST(Groups, CsvLineQuotesItsFields) {
  TGroup parent;
  parent.SetName("P;1");
  TGroup group;
  group.SetName("Name \"x\"");
  group.SetParent(&parent);
  EXPECT_EQ(group.MakeCSVExportString(), "\"Name \"\"x\"\"\";\"P;1\"");
  EXPECT_EQ(parent.MakeCSVExportString(), "\"P;1\";");
}

}  // namespace
}  // namespace zorvu
