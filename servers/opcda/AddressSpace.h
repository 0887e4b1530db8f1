#pragma once
// The browse tree of the OPC server: branches (TItemIdList) and leaves (TNamespaceItem),
// filled through the item server's ListItemIDs. In a hierarchical space an item ID is cut
// at the item server's delimiter into branch names and a leaf name; in a flat one every
// item is a leaf of the root. Children are kept in name order, compared case-sensitively.
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "servers/opc/OpcItemServer.h"

namespace zorvu {

class TItemIdList;

// A duplicate item ID.
class EListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TNamespaceNode {
 public:
  TNamespaceNode(TItemIdList* AParent, std::string AName);
  virtual ~TNamespaceNode() = default;
  TNamespaceNode(const TNamespaceNode&) = delete;
  TNamespaceNode& operator=(const TNamespaceNode&) = delete;

  TItemIdList* Parent() const { return FParent; }
  const std::string& Name() const { return FName; }
  virtual bool GetHistory() const = 0;
  virtual bool GetOneHistory() const = 0;
  virtual int ChildCount() const { return 0; }
  virtual TNamespaceNode* Child(int) const { return nullptr; }
  // The full item ID: the names of the ancestors that have one, joined by the delimiter.
  std::string Path() const;

 protected:
  bool FHistory = false;
  bool FOneHistory = false;

 private:
  TItemIdList* FParent;
  std::string FName;
};

class TNamespaceItem : public TNamespaceNode {
 public:
  TNamespaceItem(TItemIdList* AParent, std::string AName, TAccessRights AAccessRights, uint16_t AVarType,
                 std::string ADescription, bool AHistory);
  TAccessRights AccessRights() const { return FAccessRights; }
  uint16_t VarType() const { return FVarType; }
  const std::string& Description() const { return FDescription; }
  bool GetHistory() const override { return FHistory; }
  bool GetOneHistory() const override { return FOneHistory; }

 private:
  TAccessRights FAccessRights;
  uint16_t FVarType;
  std::string FDescription;
};

class TItemIdList : public TNamespaceNode, public IItemIdSink {
 public:
  // The root: no parent, no name.
  TItemIdList() : TNamespaceNode(nullptr, std::string()) {}
  TItemIdList(TItemIdList* AParent, std::string AName) : TNamespaceNode(AParent, std::move(AName)) {}

  int ChildCount() const override { return static_cast<int>(FChildren.size()); }
  TNamespaceNode* Child(int AIndex) const override;
  bool GetHistory() const override;
  bool GetOneHistory() const override;
  void Clear() { FChildren.clear(); }

  // Raises EListError "Duplicate Item Id %s" (unless the item server keeps existing nodes)
  // and EOpcServer for a piece that is a leaf.
  TNamespaceItem* AddLeaf(const std::string& AItemID, TAccessRights AAccessRights, uint16_t AVarType,
                          const std::string& ADescription, bool AHistory);
  void AddItemID(const std::string& AItemID, TAccessRights AAccessRights, uint16_t AVarType,
                 const std::string& ADescription, bool AHistory) override {
    AddLeaf(AItemID, AAccessRights, AVarType, ADescription, AHistory);
  }
  TItemIdList* NewBranch(const std::string& AName);
  // The node a path names below this branch; none when there is none.
  TNamespaceNode* Find(const std::string& APath) const;

 private:
  friend class TNamespaceNode;
  std::map<std::string, std::unique_ptr<TNamespaceNode>> FChildren;
};

}  // namespace zorvu
