#pragma once
// Tag groups: a tree of named groups under a device (or the configuration). A group's full
// name joins its ancestors' names and its own with "."; a tag's place in the OPC namespace
// is its device's full name followed by its group's full name.
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "foundation/AuxilClasses.h"

namespace zorvu {

class INode;
class TGroupList;

class TGroup {
 public:
  enum TPermision : unsigned { ENABLE_EDIT_TAGS = 1 };

  explicit TGroup(bool AVisible = true);
  virtual ~TGroup() = default;
  TGroup(const TGroup&) = delete;
  TGroup& operator=(const TGroup&) = delete;

  // Copies the name only.
  virtual void Assign(const TGroup& ASource);
  virtual bool GetHasSettings() const { return false; }
  virtual void LoadSettings(const pugi::xml_node& ANode);
  virtual void SaveSettings(INode& ANode) const;
  virtual std::string MakeCSVExportString() const;
  // A new group of the same kind.
  virtual std::unique_ptr<TGroup> CreateGroup() const;
  // CreateGroup, then Assign from this group: only the name is copied.
  std::unique_ptr<TGroup> CloneSelf() const;

  std::string FullName() const;
  std::string ParentFullName() const;
  bool EnableExport() const { return FVisible; }
  bool EnableEditTags() const { return (FPermisions & ENABLE_EDIT_TAGS) != 0; }

  TGroupList* Owner() const { return FOwner; }
  void SetOwner(TGroupList* AOwner) { FOwner = AOwner; }
  TGroup* Parent() const { return FParent; }
  void SetParent(TGroup* AParent) { FParent = AParent; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& AName) { FName = AName; }
  void* Data() const { return FData; }
  void SetData(void* AData) { FData = AData; }
  unsigned Permisions() const { return FPermisions; }
  void SetPermisions(unsigned AValue) { FPermisions = AValue; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool AValue) { FVisible = AValue; }

 private:
  TGroupList* FOwner = nullptr;
  TGroup* FParent = nullptr;
  std::string FName;
  void* FData = nullptr;
  unsigned FPermisions = ENABLE_EDIT_TAGS;
  bool FVisible = true;
};

// A group of a device's own group list.
class TDeviceGroup : public TGroup {
 public:
  using TGroup::TGroup;
  std::unique_ptr<TGroup> CreateGroup() const override;
};

// A group of history tags; never shown, exported or saved.
class THistoryGroup : public TGroup {
 public:
  THistoryGroup();
  std::unique_ptr<TGroup> CreateGroup() const override;
};

// Groups keyed by their full names (case-sensitive).
class TGroupList {
 public:
  explicit TGroupList(bool AOwnsObjects);
  virtual ~TGroupList();
  TGroupList(const TGroupList&) = delete;
  TGroupList& operator=(const TGroupList&) = delete;

  // A new visible group of the list's kind (client group lists make their own classes).
  virtual std::unique_ptr<TGroup> CreateGroup() const;

  int Add(TGroup* AGroup);
  int Add(std::unique_ptr<TGroup> AGroup);
  void Clear();
  void Exchange(int AIndex1, int AIndex2);
  void Move(int ACurIndex, int ANewIndex);
  int Count() const { return FGroups.Count(); }
  int IndexOf(const TGroup* AGroup) const { return FGroups.IndexOf(AGroup); }
  TGroup* GetItem(int AIndex) const { return FGroups.GetItem(AIndex); }
  int FindGroupByFullName(const std::string& AName) const { return FGroups.FindByKey(AName); }
  // With a group: every descendant, each child followed at once by its own descendants;
  // with none: every group of the list.
  void GetGroupChilds(const TGroup* AGroup, std::vector<TGroup*>& AList) const;
  void Remove(TGroup* AGroup, bool ARemoveChildren);
  // Re-keys every entry under its group's current full name.
  void UpdateKeys();

  // Every child element of ANode is one group; parents may come after their children.
  void LoadSettings(const pugi::xml_node& ANode, bool ADeviceGroups);
  // One "group" child per visible group, in list order.
  void SaveSettings(INode& ANode) const;

 private:
  TAssociatedObjList<TGroup> FGroups;
};

}  // namespace zorvu
