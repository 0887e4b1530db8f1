/*
 * Implements the browse tree's nodes: building an item ID from a node's ancestors, combining the
 * history flags of a branch's children, creating branches, inserting leaves and looking nodes up
 * by path. Whether an ID is cut into branch names is read from the item server's
 * HierarchicalBrowsing option on every call, so a change to that option alters how later IDs are
 * inserted and found. AddLeaf and NewBranch raise on names that would clash with an existing
 * child, except for leaves that are already present while the item server ignores duplicates. Each
 * node owns its children through a map keyed by name, and each child points back at its parent
 * branch.
 */
#include "servers/opcda/AddressSpace.h"

#include <fmt/format.h>

#include <vector>

namespace zorvu {

namespace {

bool Hierarchical() { return GetItemServer().HierarchicalBrowsing(); }

}  // namespace

TNamespaceNode::TNamespaceNode(TItemIdList* AParent, std::string AName)
    : FParent(AParent), FName(std::move(AName)) {}

// The root has an empty name and is skipped; e.g. leaf "Temp" under "Line1" under "Plant" with
// delimiter '.' gives "Plant.Line1.Temp".
std::string TNamespaceNode::Path() const {
  std::string path = FName;
  const char delimiter = GetItemServer().GetItemIdDelimiter();
  for (const TItemIdList* node = FParent; node; node = node->Parent())
    if (!node->Name().empty()) path = node->Name() + delimiter + path;
  return path;
}

TNamespaceItem::TNamespaceItem(TItemIdList* AParent, std::string AName, TAccessRights AAccessRights,
                               uint16_t AVarType, std::string ADescription, bool AHistory)
    : TNamespaceNode(AParent, std::move(AName)),
      FAccessRights(AAccessRights),
      FVarType(AVarType),
      FDescription(std::move(ADescription)) {
  // A leaf reports one history flag through both getters, so branches can combine the two flags
  // differently.
  FHistory = AHistory;
  FOneHistory = AHistory;
}

// Children sit in a map in name order, so index i is the i-th name and reaching it walks i
// entries.
TNamespaceNode* TItemIdList::Child(int AIndex) const {
  if (AIndex < 0 || AIndex >= ChildCount()) return nullptr;
  auto it = FChildren.begin();
  std::advance(it, AIndex);
  return it->second.get();
}

// If the first child in name order is a leaf, that leaf's flag alone is the answer; otherwise
// every child must have history, and an empty branch gives false.
bool TItemIdList::GetHistory() const {
  if (FChildren.empty()) return false;
  const TNamespaceNode* first = FChildren.begin()->second.get();
  if (dynamic_cast<const TNamespaceItem*>(first)) return first->GetHistory();
  for (const auto& [name, child] : FChildren)
    if (!child->GetHistory()) return false;
  return true;
}

// Mirrors GetHistory, but a single child with history makes the result true.
bool TItemIdList::GetOneHistory() const {
  if (FChildren.empty()) return false;
  const TNamespaceNode* first = FChildren.begin()->second.get();
  if (dynamic_cast<const TNamespaceItem*>(first)) return first->GetOneHistory();
  for (const auto& [name, child] : FChildren)
    if (child->GetOneHistory()) return true;
  return false;
}

// An existing branch with this name is returned unchanged; an empty name, or one already used by a
// leaf, raises EOpcServer.
TItemIdList* TItemIdList::NewBranch(const std::string& AName) {
  if (!Hierarchical()) throw EOpcServer("Cannot call NewBranch in flat address space");
  auto it = FChildren.find(AName);
  if (it != FChildren.end()) {
    if (auto* branch = dynamic_cast<TItemIdList*>(it->second.get())) return branch;
  }
  if (AName.empty() || it != FChildren.end()) throw EOpcServer(fmt::format("{} is an invalid branch name", AName));
  auto branch = std::make_unique<TItemIdList>(this, AName);
  TItemIdList* result = branch.get();
  FChildren.emplace(AName, std::move(branch));
  return result;
}

TNamespaceItem* TItemIdList::AddLeaf(const std::string& AItemID, TAccessRights AAccessRights, uint16_t AVarType,
                                     const std::string& ADescription, bool AHistory) {
  TItemIdList* branch = this;
  std::string leaf = AItemID;
  // Empty pieces are kept by ParseItemId, so "Plant..Temp" reaches NewBranch("") and raises;
  // "Plant.Line1.Temp" creates or reuses "Plant" and "Line1" and adds the leaf "Temp".
  if (Hierarchical()) {
    std::vector<std::string> pieces;
    TOpcItemServer::ParseItemId(AItemID, pieces);
    leaf = pieces.back();
    for (size_t i = 0; i + 1 < pieces.size(); ++i) branch = branch->NewBranch(pieces[i]);
  }
  auto it = branch->FChildren.find(leaf);
  if (it != branch->FChildren.end()) {
    auto* existing = dynamic_cast<TNamespaceItem*>(it->second.get());
    // A branch with the leaf's name is never reused; it raises EListError even while duplicates
    // are ignored.
    if (existing && GetItemServer().IgnoreDuplicatesInListItemIds()) return existing;
    throw EListError(fmt::format("Duplicate Item Id {}", leaf));
  }
  auto item = std::make_unique<TNamespaceItem>(branch, leaf, AAccessRights, AVarType, ADescription, AHistory);
  TNamespaceItem* result = item.get();
  branch->FChildren.emplace(leaf, std::move(item));
  return result;
}

// In a flat space the whole path is one key; a leaf met before the last piece, or a missing piece,
// gives null.
TNamespaceNode* TItemIdList::Find(const std::string& APath) const {
  std::vector<std::string> pieces;
  if (Hierarchical()) TOpcItemServer::ParseItemId(APath, pieces);
  else pieces.push_back(APath);
  const TItemIdList* branch = this;
  for (size_t i = 0; i < pieces.size(); ++i) {
    auto it = branch->FChildren.find(pieces[i]);
    if (it == branch->FChildren.end()) return nullptr;
    if (i + 1 == pieces.size()) return it->second.get();
    branch = dynamic_cast<const TItemIdList*>(it->second.get());
    if (!branch) return nullptr;
  }
  return nullptr;
}

}  // namespace zorvu
