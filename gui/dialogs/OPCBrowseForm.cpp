/*
 * Shows the connection's browse tree as group nodes and, in item mode, a list of the clicked
 * group's items. Each node keeps a raw pointer to its group under GROUP_ROLE, and each list row
 * keeps a pointer to its item under ITEM_ROLE. A click on an unread group browses it behind the
 * wait window and rebuilds that node's children. OK copies the pick, running a recursive browse
 * first in tree-only mode, and clears the views before closing. FShownTop records which top groups
 * were filled, so SpaceReplaced can tell when a browse has swapped out the tree the nodes point
 * into.
 */
#include "gui/dialogs/OPCBrowseForm.h"

#include <QtGui/QShowEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include "clients/OPCServerClient.h"
#include "clients/OPCUAClientDevice.h"
#include "gui/dialogs/OPCBrowseWaitForm.h"
#include "gui/main/QtText.h"
#include "servers/opc/OpcErrors.h"

namespace zorvu::gui {

namespace {

// The two roles sit side by side on column 0: group nodes and item leaves use GROUP_ROLE, list
// rows use ITEM_ROLE.
constexpr int GROUP_ROLE = Qt::UserRole;
constexpr int ITEM_ROLE = Qt::UserRole + 1;
constexpr int IMAGE_GROUP = 0, IMAGE_ITEM = 1;

// Null for a null node. In tree-only mode an item leaf also yields a group: the one it was listed
// under.
TOPCItemsGroup* NodeGroup(const QTreeWidgetItem* ANode) {
  return ANode ? static_cast<TOPCItemsGroup*>(ANode->data(0, GROUP_ROLE).value<void*>()) : nullptr;
}

TOPCItem* RowItem(const QTreeWidgetItem* ARow) {
  return ARow ? static_cast<TOPCItem*>(ARow->data(0, ITEM_ROLE).value<void*>()) : nullptr;
}

// Only atRead and atWrite have short forms; any other value, atFull for one, shows as "rw".
const char* AccessText(TTagAccessType AAccess) {
  switch (AAccess) {
    case atRead: return "r";
    case atWrite: return "w";
    default: return "rw";
  }
}

QIcon Image(int AIndex) {
  return QApplication::style()->standardIcon(AIndex == IMAGE_GROUP ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
}

}  // namespace

// Only an OPC UA item passes the dynamic_cast and fills the node id fields. Any other item keeps
// HasNodeId false and the zero defaults.
TOPCBrowsedItem CopyBrowsedItem(const TOPCItem& AItem) {
  TOPCBrowsedItem copy;
  copy.BrowseID = AItem.BrowseID();
  copy.ItemID = AItem.ItemID();
  copy.Description = AItem.Description();
  copy.DataType = AItem.DataType();
  copy.AccessType = AItem.AccessType();
  if (const auto* ua = dynamic_cast<const TOPCUAItem*>(&AItem)) {
    copy.HasNodeId = true;
    copy.NamespaceIndex = ua->Index();
    copy.IdType = ua->IdType();
    copy.Ident = ua->Ident();
  }
  return copy;
}

// Walks up through ParentGroup and inserts at the front, so the path reads top down. For example,
// C under B under top group A gives {A, B, C}.
TOPCBrowsedGroup CopyBrowsedGroup(const TOPCItemsGroup& AGroup) {
  TOPCBrowsedGroup copy;
  for (const TOPCItemsGroup* group = &AGroup; group; group = group->ParentGroup())
    copy.Path.insert(copy.Path.begin(), group->BrowseID());
  copy.FullPath = AGroup.FullPath();
  return copy;
}

// Matches the first path entry against the top groups (the first match wins), then descends one
// GetGroupByBrowseId step per entry. The first missing step ends the walk with nullptr, and so do
// an empty path or a missing space.
TOPCItemsGroup* FindBrowsedGroup(const TOPCServerClient& AServer, const TOPCBrowsedGroup& AGroup) {
  const TOPCItemsGroups* space = AServer.OPCSpace();
  if (!space || AGroup.Path.empty()) return nullptr;
  TOPCItemsGroup* group = nullptr;
  for (const auto& top : *space)
    if (top->BrowseID() == AGroup.Path.front()) {
      group = top.get();
      break;
    }
  for (size_t i = 1; group && i < AGroup.Path.size(); ++i) group = group->GetGroupByBrowseId(AGroup.Path[i]);
  return group;
}

TOPCBrowseForm::TOPCBrowseForm(QWidget* AOwner) : TModalForm(AOwner) {
  setObjectName("OPCBrowseForm");
  setWindowTitle(Q(BROWSE_ITEM_CAPTION));
  auto* layout = new QVBoxLayout(this);
  FSplitter = new QSplitter(Qt::Horizontal, this);
  FSplitter->setObjectName("Splitter1");
  layout->addWidget(FSplitter, 1);
  NodesTreeView = new QTreeWidget(FSplitter);
  NodesTreeView->setObjectName("NodesTreeView");
  NodesTreeView->setHeaderHidden(true);
  NodesTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  NodesTreeView->setMinimumWidth(200);
  FListPanel = new QWidget(FSplitter);
  FListPanel->setObjectName("ListPanel");
  auto* listLayout = new QVBoxLayout(FListPanel);
  listLayout->setContentsMargins(0, 0, 0, 0);
  GroupNameLabel = new QLabel(FListPanel);
  GroupNameLabel->setObjectName("GroupNameLabel");
  listLayout->addWidget(GroupNameLabel);
  ItemsListView = new QTreeWidget(FListPanel);
  ItemsListView->setObjectName("ItemsListView");
  ItemsListView->setRootIsDecorated(false);
  ItemsListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ItemsListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  ItemsListView->setSelectionMode(QAbstractItemView::SingleSelection);
  ItemsListView->setHeaderLabels({Q("Имя"), Q("Тип"), Q("Доступ"), Q("Путь"), Q("Описание")});
  ItemsListView->setColumnWidth(0, 150);
  ItemsListView->setColumnWidth(1, 80);
  ItemsListView->setColumnWidth(2, 60);
  ItemsListView->setColumnWidth(3, 200);
  ItemsListView->setColumnWidth(4, 100);
  listLayout->addWidget(ItemsListView, 1);
  FSplitter->setStretchFactor(1, 1);

  auto* row = new QHBoxLayout;
  UpdateButton = new QPushButton(Q("Обновить"), this);
  UpdateButton->setObjectName("UpdateButton");
  UpdateButton->setAutoDefault(false);
  row->addWidget(UpdateButton);
  row->addStretch(1);
  OkButton = new QPushButton(Q("OK"), this);
  OkButton->setObjectName("OkButton");
  OkButton->setDefault(true);
  CancelButton = new QPushButton(Q("Отмена"), this);
  CancelButton->setObjectName("CancelButton");
  CancelButton->setAutoDefault(false);
  row->addWidget(OkButton);
  row->addWidget(CancelButton);
  layout->addLayout(row);
  // OK stays off until a group (tree-only mode) or a list row is picked.
  OkButton->setEnabled(false);

  QObject::connect(NodesTreeView, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* ANode) { NodeClick(ANode); });
  QObject::connect(ItemsListView, &QTreeWidget::itemClicked, this, [this] { ListClick(); });
  QObject::connect(ItemsListView, &QTreeWidget::itemDoubleClicked, this, [this] {
    // A double click accepts only when a row is already selected, which is when ListClick has
    // enabled OK.
    if (OkButton->isEnabled()) OkButtonClick();
  });
  QObject::connect(OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
  // reject goes through done, so TModalForm's CanClose still decides whether the window closes.
  QObject::connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  QObject::connect(UpdateButton, &QPushButton::clicked, this, [this] { UpdateButtonClick(); });
  resize(800, 500);
}

void TOPCBrowseForm::showEvent(QShowEvent* AEvent) {
  // A non-spontaneous show comes from the program rather than the window system, so SetServer and
  // SetTreeOnly must come before the form is shown. A window restore does not refill the tree.
  if (!AEvent->spontaneous()) {
    if (FTreeOnly) setWindowTitle(Q(BROWSE_GROUP_CAPTION));
    Fill();
  }
  TModalForm::showEvent(AEvent);
}

void TOPCBrowseForm::ClearViews() {
  ItemsListView->clear();
  NodesTreeView->clear();
  GroupNameLabel->clear();
  // With FShownTop empty, SpaceReplaced reports true as soon as the connection has any top group.
  FShownTop.clear();
}

QTreeWidgetItem* TOPCBrowseForm::AddGroupNode(QTreeWidgetItem* AParent, TOPCItemsGroup* AGroup) {
  auto* node = AParent ? new QTreeWidgetItem(AParent) : new QTreeWidgetItem(NodesTreeView);
  node->setText(0, Q(AGroup->BrowseID()));
  node->setIcon(0, Image(IMAGE_GROUP));
  node->setData(0, GROUP_ROLE, QVariant::fromValue(static_cast<void*>(AGroup)));
  return node;
}

void TOPCBrowseForm::AddItemNodes(QTreeWidgetItem* ANode, TOPCItemsGroup* AGroup) {
  for (const auto& item : AGroup->Items()) {
    auto* leaf = new QTreeWidgetItem(ANode);
    leaf->setText(0, Q(item->BrowseID()));
    leaf->setIcon(0, Image(IMAGE_ITEM));
    // An item node stands for its group.
    leaf->setData(0, GROUP_ROLE, QVariant::fromValue(static_cast<void*>(AGroup)));
  }
}

void TOPCBrowseForm::AddSubgroups(QTreeWidgetItem* ANode, TOPCItemsGroup* AGroup) {
  for (const auto& child : AGroup->Groups()) {
    QTreeWidgetItem* node = AddGroupNode(ANode, child.get());
    if (FTreeOnly) AddItemNodes(node, child.get());
    AddSubgroups(node, child.get());
  }
}

// Clears any earlier pick. The tree-only layout is applied once: the list panel is hidden and the
// width cut to 350, and FTreeOnlyLayout stops a later Fill from doing it again.
void TOPCBrowseForm::Fill() {
  FItem.reset();
  FGroup.reset();
  if (FTreeOnly && !FTreeOnlyLayout) {
    FTreeOnlyLayout = true;
    FListPanel->hide();
    resize(350, height());
  }
  ClearViews();
  OkButton->setEnabled(false);
  // No server or no space leaves an empty tree with OK off.
  if (!FServer || !FServer->OPCSpace()) return;
  for (const auto& top : *FServer->OPCSpace()) {
    FShownTop.push_back(top.get());
    QTreeWidgetItem* node = AddGroupNode(nullptr, top.get());
    if (FTreeOnly) AddItemNodes(node, top.get());
    AddSubgroups(node, top.get());
  }
  if (QTreeWidgetItem* first = NodesTreeView->topLevelItem(0)) first->setExpanded(true);
}

// Compares the tree by pointer identity, in order. For example, shown {A, B} against an empty
// space: the counts are 2 and 0, so the result is true.
bool TOPCBrowseForm::SpaceReplaced() const {
  const TOPCItemsGroups* space = FServer ? FServer->OPCSpace() : nullptr;
  const size_t count = space ? space->size() : 0;
  if (count != FShownTop.size()) return true;
  for (size_t i = 0; i < count; ++i)
    if ((*space)[i].get() != FShownTop[i]) return true;
  return false;
}

void TOPCBrowseForm::NodeClick(QTreeWidgetItem* ANode) {
  if (!ANode || !FServer) return;
  TOPCItemsGroup* group = NodeGroup(ANode);
  // Only a group not yet read is browsed; a read group just shows its contents.
  if (group && !group->Readen()) {
    const bool ok = TOPCUABrowseWaitForm::BrowseOPCServer(this, *FServer, group, true, false, group->FullPath());
    if (SpaceReplaced()) {
      // The failed browse emptied the connection's tree: the nodes shown point at nothing now.
      Fill();
      return;
    }
    if (ok) {
      // The old children are deleted first, so a group read again does not show its nodes twice.
      // SetReaden comes only after a successful browse, so a failed one is tried again on the next
      // click.
      qDeleteAll(ANode->takeChildren());
      AddItemNodes(ANode, group);
      AddSubgroups(ANode, group);
      group->SetReaden(true);
    }
  }
  if (FTreeOnly)
    OkButton->setEnabled(NodesTreeView->currentItem() != nullptr);
  else
    ShowItems(ANode);
}

// Every call starts from an empty list with OK off; ListClick turns OK on when a row is selected.
void TOPCBrowseForm::ShowItems(QTreeWidgetItem* ANode) {
  OkButton->setEnabled(false);
  GroupNameLabel->clear();
  ItemsListView->clear();
  TOPCItemsGroup* group = NodeGroup(ANode);
  if (!group) return;
  GroupNameLabel->setText(Q(group->FullPath()));
  for (const auto& item : group->Items()) {
    auto* row = new QTreeWidgetItem(ItemsListView);
    row->setText(0, Q(item->BrowseID()));
    row->setText(1, Q(GetVarTypeName(item->DataType())));
    row->setText(2, Q(AccessText(item->AccessType())));
    row->setText(3, Q(item->ItemID()));
    row->setText(4, Q(item->Description()));
    row->setData(0, ITEM_ROLE, QVariant::fromValue(static_cast<void*>(item.get())));
  }
}

void TOPCBrowseForm::ListClick() { OkButton->setEnabled(!ItemsListView->selectedItems().isEmpty()); }

void TOPCBrowseForm::OkButtonClick() {
  FItem.reset();
  FGroup.reset();
  // In tree-only mode the path is copied before the recursive browse, and the copy is dropped if
  // that browse fails. The dialog is still accepted in that case, so callers must test Group() and
  // Item() themselves.
  if (FTreeOnly) {
    TOPCItemsGroup* group = NodeGroup(NodesTreeView->currentItem());
    if (group && FServer) {
      FGroup = CopyBrowsedGroup(*group);
      if (!TOPCUABrowseWaitForm::BrowseOPCServerRecursive(this, *FServer, group, FGroup->FullPath)) FGroup.reset();
    }
  } else {
    const QList<QTreeWidgetItem*> rows = ItemsListView->selectedItems();
    if (!rows.isEmpty())
      if (TOPCItem* item = RowItem(rows.front())) FItem = CopyBrowsedItem(*item);
  }
  // The shown tree may point into a space the browse emptied: nothing may read it from here on.
  ClearViews();
  done(Accepted);
}

void TOPCBrowseForm::UpdateButtonClick() {
  // The space is emptied and browsed again from the root (nullptr parent), and Fill then runs
  // whatever the browse returned.
  if (!FServer) return;
  // The nodes go before the tree they point into.
  ClearViews();
  FServer->ClearSpace();
  TOPCUABrowseWaitForm::BrowseOPCServer(this, *FServer, nullptr, false, false, "");
  Fill();
}

}  // namespace zorvu::gui
