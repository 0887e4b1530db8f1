/*
 * Builds and queries the object tree widget. Each QTreeWidgetItem holds its node kind and a raw
 * pointer to its model object in user-data roles, so FindNode, NodeDevice and Evaluate work from
 * the items alone. Build clears the widget and refills it in a fixed order: root, device groups,
 * devices, then each device's tag groups. Group visibility, through a group's whole parent chain,
 * decides both which nodes appear and which tags are counted. MoveNode moves an item in the
 * model's list and among its sibling nodes together, so the two orders stay in step.
 */
#include "gui/main/ObjectTree.h"

#include <fmt/format.h>

#include <QtWidgets/QTreeWidget>
#include <vector>

#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/GroupUnit.h"
#include "model/TagsUnit.h"

namespace zorvu::gui {

namespace {

// Both values live on column 0; UserRole + 2 holds the image index set in AddNode.
constexpr int KIND_ROLE = Qt::UserRole;
constexpr int OBJECT_ROLE = Qt::UserRole + 1;

// Image indexes of the tree and the list: a group, a device.
constexpr int IMAGE_GROUP = 0;
constexpr int IMAGE_DEVICE = 1;

// The tags filed under AUnder (null: the device's own, as Evaluate asks) whose group chain is
// fully visible.
int CountShownTags(const TDevice& ADevice, const TGroup* AUnder) {
  std::vector<TTag*> tags;
  ADevice.GetTagsByGroup(AUnder, tags);
  int count = 0;
  for (TTag* tag : tags)
    if (GroupShown(tag->Group())) ++count;
  return count;
}

}  // namespace

// One hidden ancestor hides the group. A null group, such as a tag with no group, counts as shown
// because the loop never runs.
bool GroupShown(const TGroup* AGroup) {
  for (const TGroup* g = AGroup; g; g = g->Parent())
    if (!g->Visible()) return false;
  return true;
}

// Hidden devices add nothing, and a null configuration gives 0.
int CaptionTagsCount(const TConfiguration* AConfig) {
  if (!AConfig) return 0;
  int count = 0;
  TDevicesList& devices = AConfig->DevicesList();
  for (int i = 0; i < devices.Count(); ++i) {
    TDevice* device = devices.GetDevice(i);
    if (device->Hidden()) continue;
    for (int t = 0; t < device->Tags().Count(); ++t)
      if (GroupShown(device->Tags().GetItem(t)->Group())) ++count;
  }
  return count;
}

// The item stores the pointer only and does not own the object. The root gets no image index; a
// device gets 1 and either kind of group gets 0.
QTreeWidgetItem* TObjectTree::AddNode(QTreeWidgetItem* AParent, TNodeKind AKind, void* AObject,
                                      const std::string& AText) {
  auto* item = new QTreeWidgetItem(QStringList(QString::fromStdString(AText)));
  item->setData(0, KIND_ROLE, static_cast<int>(AKind));
  item->setData(0, OBJECT_ROLE, QVariant::fromValue(reinterpret_cast<quintptr>(AObject)));
  if (AKind != TNodeKind::nkRoot)
    item->setData(0, Qt::UserRole + 2, AKind == TNodeKind::nkDevice ? IMAGE_DEVICE : IMAGE_GROUP);
  if (AParent)
    AParent->addChild(item);
  else
    FTree.addTopLevelItem(item);
  return item;
}

// For example, the name "Pump" with type "Modbus" gives "Pump (Modbus)", and with the description
// "Hall" it gives "Pump (Modbus) - Hall".
std::string TObjectTree::DeviceNodeText(const TDevice& ADevice) {
  const std::string text = fmt::format("{} ({})", ADevice.Name(), ADevice.DeviceTypeString());
  return ADevice.Description().empty() ? text : fmt::format("{} - {}", text, ADevice.Description());
}

// The list is swept again and again until a full pass places nothing. A group is placed only after
// its parent, so a parent that comes later in the list still ends up first. For example, [B
// (parent A), A] places A on pass one, B under A on pass two, and pass three ends the loop.
// Invisible groups are never placed, and so neither are their descendants, nor any group whose
// parent is not in this list.
void TObjectTree::PlaceGroups(TGroupList& AGroups, QTreeWidgetItem* ARoot, TNodeKind AKind) {
  std::vector<bool> placed(static_cast<size_t>(AGroups.Count()), false);
  for (bool progress = true; progress;) {
    progress = false;
    for (int i = 0; i < AGroups.Count(); ++i) {
      if (placed[static_cast<size_t>(i)]) continue;
      TGroup* group = AGroups.GetItem(i);
      if (!group->Visible()) continue;
      QTreeWidgetItem* parent = ARoot;
      if (group->Parent()) {
        const int at = AGroups.IndexOf(group->Parent());
        if (at < 0 || !placed[static_cast<size_t>(at)]) continue;
        parent = FindUnder(ARoot, group->Parent());
        if (!parent) continue;
      }
      AddNode(parent, AKind, group, group->Name());
      placed[static_cast<size_t>(i)] = true;
      progress = true;
    }
  }
}

// A depth-first search with an explicit stack that also checks ARoot itself and returns the first
// match.
QTreeWidgetItem* TObjectTree::FindUnder(QTreeWidgetItem* ARoot, const void* AObject) {
  std::vector<QTreeWidgetItem*> stack{ARoot};
  while (!stack.empty()) {
    QTreeWidgetItem* node = stack.back();
    stack.pop_back();
    if (Object(node) == AObject) return node;
    for (int k = 0; k < node->childCount(); ++k) stack.push_back(node->child(k));
  }
  return nullptr;
}

// An existing node is given its text again and its group children are deleted before they are
// placed afresh, so it is not duplicated. Without one, a new node goes under AParent.
QTreeWidgetItem* TObjectTree::AddDeviceNode(QTreeWidgetItem* AParent, TDevice& ADevice, QTreeWidgetItem* AExisting) {
  QTreeWidgetItem* node = AExisting;
  if (node) {
    node->setText(0, QString::fromStdString(DeviceNodeText(ADevice)));
    qDeleteAll(node->takeChildren());
  } else {
    node = AddNode(AParent, TNodeKind::nkDevice, &ADevice, DeviceNodeText(ADevice));
  }
  PlaceGroups(ADevice.Groups(), node, TNodeKind::nkTagGroup);
  return node;
}

QTreeWidgetItem* TObjectTree::AddGroupNode(QTreeWidgetItem* AParent, TGroup& AGroup, TNodeKind AKind) {
  return AddNode(AParent, AKind, &AGroup, AGroup.Name());
}

void TObjectTree::Build(const TConfiguration* AConfig, const void* ASelect) {
  // Clearing deletes every item, so any item pointer held from an earlier build no longer points
  // at a live item.
  FTree.clear();
  FRoot = AddNode(nullptr, TNodeKind::nkRoot, nullptr, ROOT_NODE_TEXT);
  if (!AConfig) return;
  // Device groups: each after its parent, in list order.
  PlaceGroups(AConfig->GroupsList(), FRoot, TNodeKind::nkDeviceGroup);
  // Devices: under their group's node (subgroups come first), else under the root after the groups.
  TDevicesList& devices = AConfig->DevicesList();
  for (int i = 0; i < devices.Count(); ++i) {
    TDevice* device = devices.GetDevice(i);
    if (device->Hidden()) continue;
    // A device whose owner has no node, because that group is invisible or was never placed, falls
    // back to the root.
    QTreeWidgetItem* parent = device->Owner() ? FindNode(device->Owner()) : nullptr;
    QTreeWidgetItem* node = AddNode(parent ? parent : FRoot, TNodeKind::nkDevice, device, DeviceNodeText(*device));
    PlaceGroups(device->Groups(), node, TNodeKind::nkTagGroup);
  }
  FRoot->setExpanded(true);
  // Nothing is selected when ASelect is null or has no node.
  if (QTreeWidgetItem* select = FindNode(ASelect)) {
    select->setExpanded(true);
    FTree.setCurrentItem(select);
  }
}

QTreeWidgetItem* TObjectTree::FindNode(const void* AObject) const {
  return AObject && FRoot ? FindUnder(FRoot, AObject) : nullptr;
}

// No node reads as the root, so callers can treat an empty selection like the root.
TNodeKind TObjectTree::Kind(const QTreeWidgetItem* ANode) {
  return ANode ? static_cast<TNodeKind>(ANode->data(0, KIND_ROLE).toInt()) : TNodeKind::nkRoot;
}

void* TObjectTree::Object(const QTreeWidgetItem* ANode) {
  return ANode ? reinterpret_cast<void*>(ANode->data(0, OBJECT_ROLE).value<quintptr>()) : nullptr;
}

// The walk starts at the node itself, so a device node returns its own device. It gives null above
// any device.
TDevice* TObjectTree::NodeDevice(const QTreeWidgetItem* ANode) {
  for (const QTreeWidgetItem* n = ANode; n; n = n->parent())
    if (Kind(n) == TNodeKind::nkDevice) return static_cast<TDevice*>(Object(n));
  return nullptr;
}

// AListCount feeds only the device-group and tag-group headers; a device's header counts its tags
// here.
TSelectionState TObjectTree::Evaluate(const QTreeWidgetItem* ANode, int AListCount) {
  TSelectionState state;
  switch (Kind(ANode)) {
    case TNodeKind::nkRoot:
      break;
    case TNodeKind::nkDeviceGroup: {
      auto* group = static_cast<TDeviceGroup*>(Object(ANode));
      state.DeviceGroup = group;
      state.Header = fmt::format("{}, устройств {}", group->FullName(), AListCount);
      break;
    }
    case TNodeKind::nkDevice: {
      TDevice* device = static_cast<TDevice*>(Object(ANode));
      state.Device = device;
      state.DeviceGroup = device->Owner();
      // The device's own tags: system and block tags are never listed. With a description the
      // header counts the tags of hidden groups too, without it only the listed ones.
      state.Header = device->Description().empty()
                         ? fmt::format("{}, тегов - {}", device->FullName(), CountShownTags(*device, nullptr))
                         : fmt::format("{} ({}), тегов - {}", device->FullName(), device->Description(),
                                       device->Tags().Count());
      break;
    }
    case TNodeKind::nkTagGroup: {
      TDevice* device = NodeDevice(ANode);
      auto* group = static_cast<TGroup*>(Object(ANode));
      state.Device = device;
      state.Group = group;
      // The header name is the device's full name and the group's full name joined by a dot.
      const std::string name = device->FullName() + "." + group->FullName();
      state.Header = device->Description().empty()
                         ? fmt::format("{}, тегов - {}", name, AListCount)
                         : fmt::format("{} ({}), тегов - {}", name, device->Description(), AListCount);
      break;
    }
  }
  return state;
}

// A node moves only within its parent and only past a neighbour of the same kind. For example,
// with root children [G1, G2, D1], moving G2 down meets device D1 and is refused.
bool TObjectTree::CanMove(const QTreeWidgetItem* ANode, bool AUp) {
  if (!ANode || !ANode->parent() || Kind(ANode) == TNodeKind::nkRoot) return false;
  const QTreeWidgetItem* parent = ANode->parent();
  const int at = parent->indexOfChild(const_cast<QTreeWidgetItem*>(ANode));
  const int next = at + (AUp ? -1 : 1);
  return next >= 0 && next < parent->childCount() && Kind(parent->child(next)) == Kind(ANode);
}

// A locked configuration refuses the move. The model list moves the object to the neighbour's
// index in that list, and then the item is taken out and inserted one place over.
bool TObjectTree::MoveNode(TConfiguration& AConfig, bool AUp) {
  QTreeWidgetItem* node = FTree.currentItem();
  if (AConfig.Locked() || !CanMove(node, AUp)) return false;
  QTreeWidgetItem* parent = node->parent();
  const int at = parent->indexOfChild(node);
  QTreeWidgetItem* neighbour = parent->child(at + (AUp ? -1 : 1));
  switch (Kind(node)) {
    case TNodeKind::nkTagGroup: {
      TGroupList& list = NodeDevice(node)->Groups();
      list.Move(list.IndexOf(static_cast<TGroup*>(Object(node))), list.IndexOf(static_cast<TGroup*>(Object(neighbour))));
      break;
    }
    case TNodeKind::nkDevice: {
      TDevicesList& list = AConfig.DevicesList();
      list.Move(list.IndexOf(static_cast<TDevice*>(Object(node))), list.IndexOf(static_cast<TDevice*>(Object(neighbour))));
      break;
    }
    case TNodeKind::nkDeviceGroup: {
      TGroupList& list = AConfig.GroupsList();
      list.Move(list.IndexOf(static_cast<TGroup*>(Object(node))), list.IndexOf(static_cast<TGroup*>(Object(neighbour))));
      break;
    }
    case TNodeKind::nkRoot:
      return false;
  }
  // The expansion is read before the take and set again after the insert, and the moved node
  // becomes current again.
  const bool expanded = node->isExpanded();
  parent->takeChild(at);
  parent->insertChild(at + (AUp ? -1 : 1), node);
  node->setExpanded(expanded);
  FTree.setCurrentItem(node);
  return true;
}

// Does nothing without a current node.
void TObjectTree::ToggleExpand() {
  if (QTreeWidgetItem* node = FTree.currentItem()) node->setExpanded(!node->isExpanded());
}

}  // namespace zorvu::gui
