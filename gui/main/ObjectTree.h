#pragma once
// The main window's object tree: device groups, devices and tag groups of the configuration.
// Items point at their objects; the tree is rebuilt on every structural change, so no item
// outlives the object it names. Tested on a bare QTreeWidget, without the window.
#include <string>

class QTreeWidget;
class QTreeWidgetItem;

namespace zorvu {
class TConfiguration;
class TDevice;
class TDeviceGroup;
class TGroup;
class TGroupList;
}  // namespace zorvu

namespace zorvu::gui {

enum class TNodeKind { nkRoot, nkDeviceGroup, nkDevice, nkTagGroup };

constexpr const char* ROOT_NODE_TEXT = "Конфигурация";

// What a command of the window acts on: set by the selection of a node.
struct TSelectionState {
  TDevice* Device = nullptr;
  TDeviceGroup* DeviceGroup = nullptr;
  TGroup* Group = nullptr;
  std::string Header;
};

class TObjectTree {
 public:
  explicit TObjectTree(QTreeWidget& ATree) : FTree(ATree) {}

  // Rebuilds every node from the configuration (null: the root alone); with ASelect, that
  // object's node is expanded and made current.
  void Build(const TConfiguration* AConfig, const void* ASelect = nullptr);
  QTreeWidgetItem* Root() const { return FRoot; }
  QTreeWidgetItem* FindNode(const void* AObject) const;
  static TNodeKind Kind(const QTreeWidgetItem* ANode);
  static void* Object(const QTreeWidgetItem* ANode);
  // The device of the node or of its nearest ancestor; null for the root and device groups.
  static TDevice* NodeDevice(const QTreeWidgetItem* ANode);
  static std::string DeviceNodeText(const TDevice& ADevice);
  // The selection state for a node (null: as the root); ListCount is the number the list
  // shows (devices or tags).
  static TSelectionState Evaluate(const QTreeWidgetItem* ANode, int AListCount);
  // Moves the current node and its object one place among siblings of its kind; false when
  // there is none in that direction (nothing changes then).
  bool MoveNode(TConfiguration& AConfig, bool AUp);
  // Whether the node has a sibling of its own kind above (AUp) or below it.
  static bool CanMove(const QTreeWidgetItem* ANode, bool AUp);
  void ToggleExpand();
  // A device's node added under AParent, or with AExisting that node renamed; either way its
  // group nodes are built anew.
  QTreeWidgetItem* AddDeviceNode(QTreeWidgetItem* AParent, TDevice& ADevice, QTreeWidgetItem* AExisting = nullptr);
  // A group's node (device group or tag group) as the last child of AParent.
  QTreeWidgetItem* AddGroupNode(QTreeWidgetItem* AParent, TGroup& AGroup, TNodeKind AKind);

 private:
  QTreeWidgetItem* AddNode(QTreeWidgetItem* AParent, TNodeKind AKind, void* AObject, const std::string& AText);
  // Groups in list order, each under its parent's node within ARoot once that has one (the
  // placement scan); a group whose parent never gets a node is left out.
  void PlaceGroups(TGroupList& AGroups, QTreeWidgetItem* ARoot, TNodeKind AKind);
  static QTreeWidgetItem* FindUnder(QTreeWidgetItem* ARoot, const void* AObject);

  QTreeWidget& FTree;
  QTreeWidgetItem* FRoot = nullptr;
};

// The user tags (not system tags) in visible groups of the devices that are not hidden: the
// count of the window's caption.
int CaptionTagsCount(const TConfiguration* AConfig);
// Whether the group and every group above it are visible.
bool GroupShown(const TGroup* AGroup);

}  // namespace zorvu::gui
