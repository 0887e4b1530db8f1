#pragma once
// The browse tree of an outside OPC server's connection as a tree of groups and a list of the
// selected group's items; groups are read on their first click. It returns the item (item mode)
// or the group (tree-only mode) the user picked as copies: the browse tree belongs to the
// connection and may be emptied ("Обновить", a cancelled browse), so no pointer into it is
// handed out.
#include <optional>
#include <string>
#include <vector>

#include "foundation/Value.h"
#include "gui/dialogs/ModalForm.h"
#include "model/TagsUnit.h"

class QLabel;
class QPushButton;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace zorvu {
class TOPCServerClient;
class TOPCItem;
class TOPCItemsGroup;
}  // namespace zorvu

namespace zorvu::gui {

constexpr const char* BROWSE_ITEM_CAPTION = "Выбор тега";
constexpr const char* BROWSE_GROUP_CAPTION = "Выбор группы";

// What a picked item is: its names, type, access and description; an OPC UA item also its node id.
struct TOPCBrowsedItem {
  std::string BrowseID, ItemID, Description;
  uint16_t DataType = 0;
  TTagAccessType AccessType = atFull;
  bool HasNodeId = false;
  uint16_t NamespaceIndex = 0;
  uint64_t IdType = 0;
  Value Ident;
};

// A picked group: the browse ids from the top of the tree down to it, and its full path.
struct TOPCBrowsedGroup {
  std::vector<std::string> Path;
  std::string FullPath;
};

TOPCBrowsedItem CopyBrowsedItem(const TOPCItem& AItem);
TOPCBrowsedGroup CopyBrowsedGroup(const TOPCItemsGroup& AGroup);
// The group of the connection's browse tree at that path; nullptr when it is not there (any more).
TOPCItemsGroup* FindBrowsedGroup(const TOPCServerClient& AServer, const TOPCBrowsedGroup& AGroup);

class TOPCBrowseForm : public TModalForm {
 public:
  explicit TOPCBrowseForm(QWidget* AOwner = nullptr);

  void SetServer(TOPCServerClient* AServer) { FServer = AServer; }
  TOPCServerClient* Server() const { return FServer; }
  void SetTreeOnly(bool AValue) { FTreeOnly = AValue; }
  bool TreeOnly() const { return FTreeOnly; }
  const std::optional<TOPCBrowsedItem>& Item() const { return FItem; }
  const std::optional<TOPCBrowsedGroup>& Group() const { return FGroup; }

  void Fill();
  void NodeClick(QTreeWidgetItem* ANode);
  void ListClick();
  void OkButtonClick();
  void UpdateButtonClick();
  QTreeWidget& Tree() const { return *NodesTreeView; }
  QTreeWidget& List() const { return *ItemsListView; }

 protected:
  void showEvent(QShowEvent* AEvent) override;

 private:
  QTreeWidgetItem* AddGroupNode(QTreeWidgetItem* AParent, TOPCItemsGroup* AGroup);
  void AddItemNodes(QTreeWidgetItem* ANode, TOPCItemsGroup* AGroup);
  // Subgroups of AGroup under ANode, recursively (tree-only mode: each with its items first).
  void AddSubgroups(QTreeWidgetItem* ANode, TOPCItemsGroup* AGroup);
  void ShowItems(QTreeWidgetItem* ANode);
  void ClearViews();
  // True when the connection's tree is no longer the one shown (a failed browse emptied it).
  bool SpaceReplaced() const;

  TOPCServerClient* FServer = nullptr;
  bool FTreeOnly = false;
  bool FTreeOnlyLayout = false;
  std::optional<TOPCBrowsedItem> FItem;
  std::optional<TOPCBrowsedGroup> FGroup;
  std::vector<const TOPCItemsGroup*> FShownTop;  // the top groups as filled
  QTreeWidget* NodesTreeView;
  QTreeWidget* ItemsListView;
  QLabel* GroupNameLabel;
  QWidget* FListPanel;
  QSplitter* FSplitter;
  QPushButton *OkButton, *CancelButton, *UpdateButton;
};

}  // namespace zorvu::gui
