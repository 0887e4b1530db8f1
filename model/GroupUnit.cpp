/*
 * Implements the group tree and the list that keys it: each group points to its parent and builds
 * its dotted full name by walking up that chain, and the list files every group under the full
 * name it had when it was added. Loading goes over the group elements twice, first making every
 * group and then linking parents by key, so element order does not matter. Saving and CSV export
 * write each group's name with its parent's full name, which is the text loading resolves again.
 * Renaming or reparenting leaves old keys in place until UpdateKeys runs.
 */
#include "model/GroupUnit.h"

#include <unordered_map>

#include "model/ConfigTree.h"
#include "model/CsvFields.h"

namespace zorvu {

namespace {
// Used for a new group and for a loaded element that has no name attribute.
const char* const DefaultGroupName = "Группа";
}

TGroup::TGroup(bool AVisible) : FName(DefaultGroupName), FVisible(AVisible) {}

// Parent, owner, data, permissions and visibility keep the target's own values, so a group made by
// CloneSelf starts with no parent.
void TGroup::Assign(const TGroup& ASource) { FName = ASource.FName; }

void TGroup::LoadSettings(const pugi::xml_node& ANode) {
  FName = ANode.attribute("name").as_string(DefaultGroupName);
}

void TGroup::SaveSettings(INode& ANode) const {
  ANode.AppendString("name", FName);
  ANode.AppendString("parent", ParentFullName());
}

std::string TGroup::MakeCSVExportString() const {
  return MakeString(FName) + ";" + MakeString(ParentFullName());
}

std::unique_ptr<TGroup> TGroup::CreateGroup() const { return std::make_unique<TGroup>(true); }

std::unique_ptr<TGroup> TGroup::CloneSelf() const {
  auto group = CreateGroup();
  group->Assign(*this);
  return group;
}

std::string TGroup::FullName() const {
  // Walk up iteratively: a parent chain edited into a loop must not recurse forever.
  std::string name = FName;
  int depth = 0;
  // For a group B whose parent A has no parent, the loop runs once and gives "A.B"; it stops at a
  // null parent, at a parent that is the group itself, or after 1000 ancestors.
  for (const TGroup* parent = FParent; parent && parent != this && depth < 1000; parent = parent->FParent, ++depth)
    name = parent->FName + "." + name;
  return name;
}

std::string TGroup::ParentFullName() const { return FParent ? FParent->FullName() : std::string(); }

std::unique_ptr<TGroup> TDeviceGroup::CreateGroup() const { return std::make_unique<TDeviceGroup>(true); }

// History groups are built invisible, so SaveSettings and the export check through EnableExport
// both leave them out.
THistoryGroup::THistoryGroup() : TGroup(false) {}

std::unique_ptr<TGroup> THistoryGroup::CreateGroup() const { return std::make_unique<THistoryGroup>(); }

// ---- TGroupList

TGroupList::TGroupList(bool AOwnsObjects) : FGroups(AOwnsObjects) {}

TGroupList::~TGroupList() { Clear(); }

std::unique_ptr<TGroup> TGroupList::CreateGroup() const { return std::make_unique<TGroup>(true); }

int TGroupList::Add(TGroup* AGroup) {
  AGroup->SetOwner(this);
  // The key is the full name at this moment; a later change of name or parent needs UpdateKeys
  // before FindGroupByFullName sees it.
  return FGroups.Add(AGroup->FullName(), AGroup);
}

int TGroupList::Add(std::unique_ptr<TGroup> AGroup) {
  AGroup->SetOwner(this);
  std::string key = AGroup->FullName();
  return FGroups.Add(key, std::move(AGroup));
}

void TGroupList::Clear() { FGroups.Clear(); }

void TGroupList::Exchange(int AIndex1, int AIndex2) { FGroups.Exchange(AIndex1, AIndex2); }

void TGroupList::Move(int ACurIndex, int ANewIndex) { FGroups.Move(ACurIndex, ANewIndex); }

void TGroupList::GetGroupChilds(const TGroup* AGroup, std::vector<TGroup*>& AList) const {
  for (int i = 0; i < Count(); ++i) {
    TGroup* group = GetItem(i);
    // Without a group the list comes back flat, with no recursion.
    if (!AGroup) {
      AList.push_back(group);
    } else if (group->Parent() == AGroup && group != AGroup) {
      AList.push_back(group);
      GetGroupChilds(group, AList);
    }
  }
}

void TGroupList::Remove(TGroup* AGroup, bool ARemoveChildren) {
  if (!AGroup) return;
  if (ARemoveChildren) {
    // Walked backwards because each removal shrinks the list; a recursive call can remove several
    // entries, so the index is pulled back to the new count before the next step.
    for (int i = Count() - 1; i >= 0; --i) {
      TGroup* group = GetItem(i);
      if (group && group != AGroup && group->Parent() == AGroup) {
        Remove(group, true);
        if (i > Count()) i = Count();
      }
    }
  } else if (FGroups.OwnObjects()) {
    // The group is freed: its children move up to its parent rather than keep a dangling one.
    for (int i = 0; i < Count(); ++i)
      if (GetItem(i)->Parent() == AGroup) GetItem(i)->SetParent(AGroup->Parent());
  }
  FGroups.Remove(AGroup);
}

void TGroupList::UpdateKeys() {
  for (int i = 0; i < Count(); ++i) FGroups.SetKey(GetItem(i)->FullName(), i);
}

void TGroupList::LoadSettings(const pugi::xml_node& ANode, bool ADeviceGroups) {
  struct TLoaded {
    std::unique_ptr<TGroup> Group;
    std::string Parent;
  };
  std::vector<TLoaded> loaded;
  std::unordered_map<std::string, size_t> keys;  // first group of each key
  for (pugi::xml_node child = ANode.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    std::unique_ptr<TGroup> group = ADeviceGroups ? std::make_unique<TDeviceGroup>(true) : CreateGroup();
    group->LoadSettings(child);
    std::string parent = child.attribute("parent").as_string("");
    std::string key = parent.empty() ? group->Name() : parent + "." + group->Name();
    // emplace keeps the first group of a repeated key, so a parent text that matches two groups
    // links to the earlier one.
    keys.emplace(key, loaded.size());
    loaded.push_back({std::move(group), std::move(parent)});
  }
  // Example: an element with name "C" and parent "A.B" finds the group keyed "A.B" (name "B",
  // parent "A") wherever it stands; a parent text with no match leaves the group at the top.
  for (size_t i = 0; i < loaded.size(); ++i) {
    if (loaded[i].Parent.empty()) continue;
    auto it = keys.find(loaded[i].Parent);
    // A key is always longer than its parent text, so parents cannot form a loop.
    if (it != keys.end()) loaded[i].Group->SetParent(loaded[it->second].Group.get());
  }
  if (FGroups.OwnObjects()) {
    // Added in element order, each under the full name its linked parents now give.
    for (auto& item : loaded) Add(std::move(item.Group));
  } else {
    // A non-owning list cannot keep what it made; it keeps nothing rather than leak.
    for (auto& item : loaded) item.Group.reset();
  }
}

void TGroupList::SaveSettings(INode& ANode) const {
  for (int i = 0; i < Count(); ++i) {
    const TGroup* group = GetItem(i);
    if (!group->Visible()) continue;
    auto node = ANode.AppendNode("group");
    if (node) group->SaveSettings(*node);
  }
}

}  // namespace zorvu
