/*
 * Shows the ABAK+ register map as a tree of main groups and subgroups, and lists the parameters of
 * the tree's current subgroup in a two-column row list, leaving out any already chosen or
 * disabled. Tree nodes, rows and box entries keep raw pointers into the map as integer item data,
 * which PointerOf, ParamOf and ChoiceOf read back. In several-parameter mode, rows dragged onto
 * TAbakTagsListBox are appended by TagsDropped and removed by RemoveFromList, and both rebuild the
 * rows through FillRows. In group mode, TreeSelectionChanged records the order of selection and
 * keeps it to siblings. OkButtonClick copies the current mode's result into the public vectors
 * before accepting.
 */
#include "gui/dialogs/SelectAbakTagsForm.h"

#include <QtGui/QAction>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QKeySequence>
#include <QtGui/QPainter>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "drivers/abak/XParams.h"
#include "gui/editors/EditHelpers.h"

namespace zorvu::gui {

namespace {

// Item data roles. OBJECT_ROLE holds the TMGroup on tree nodes and the TXParam on list rows and
// box entries. SUBGROUP_ROLE is set only on subgroup nodes.
constexpr int OBJECT_ROLE = Qt::UserRole;
constexpr int SUBGROUP_ROLE = Qt::UserRole + 1;
// Form widths picked by ApplyMode: group mode, one parameter, and several parameters (the chosen
// box shown beside the rows).
constexpr int SINGLE_WIDTH = 630;
constexpr int GROUPS_WIDTH = 450;
constexpr int SEVERAL_WIDTH = 900;
constexpr int FORM_HEIGHT = 420;

// A role that was never set gives an invalid QVariant, whose quintptr value is 0, so the pointer
// read back is null. This is how a main-group node yields a null SubGroup.
template <class T>
T* PointerOf(const QVariant& AData) {
  return reinterpret_cast<T*>(AData.value<quintptr>());
}

QVariant PointerData(const void* APointer) { return QVariant::fromValue(reinterpret_cast<quintptr>(APointer)); }

// The list's grid lines, drawn over each cell as the style painted it. An item style sheet would
// take the drawing from the style, which then paints a selected row's text in the highlight
// colour on no highlight: the row showed blank.
class TGridLinesDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The base paint comes first, so the selection highlight and text stay as the style drew them.
  // Only the bottom and right edges are then stroked in Midlight. save/restore keeps the pen
  // change out of later cells.
  void paint(QPainter* APainter, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override {
    QStyledItemDelegate::paint(APainter, AOption, AIndex);
    APainter->save();
    APainter->setPen(AOption.palette.color(QPalette::Midlight));
    APainter->drawLine(AOption.rect.bottomLeft(), AOption.rect.bottomRight());
    APainter->drawLine(AOption.rect.topRight(), AOption.rect.bottomRight());
    APainter->restore();
  }
  // One pixel more for the line below the text.
  QSize sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override {
    return QStyledItemDelegate::sizeHint(AOption, AIndex) + QSize(0, 1);
  }
};

}  // namespace

// DropOnly: the box takes drops but never starts a drag of its own entries.
TAbakTagsListBox::TAbakTagsListBox(TSelectAbakTagsForm& AForm, QWidget* AParent) : QListWidget(AParent), FForm(AForm) {
  setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DropOnly);
}

// Enter and move accept any payload without reading it. The drop itself adds the list view's
// selected rows, not anything carried by the drag.
void TAbakTagsListBox::dragEnterEvent(QDragEnterEvent* AEvent) { AEvent->acceptProposedAction(); }

void TAbakTagsListBox::dragMoveEvent(QDragMoveEvent* AEvent) { AEvent->acceptProposedAction(); }

void TAbakTagsListBox::dropEvent(QDropEvent* AEvent) {
  AEvent->acceptProposedAction();
  FForm.TagsDropped();
}

// Layout: the tree on the left, then ListSplitter holding the row list and the chosen box. The
// rows are drag sources, and the box is the drop target. The Delete shortcut of N1 is a widget
// shortcut, so it only fires while the box has focus.
TSelectAbakTagsForm::TSelectAbakTagsForm(QWidget* AOwner) : TModalForm(AOwner) {
  setObjectName("SelectAbakTagsForm");
  setWindowTitle(QString::fromUtf8(SELECT_ABAK_TAGS_CAPTION));
  auto* layout = new QVBoxLayout(this);
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setObjectName("TreeSplitter");
  TreeView = new QTreeWidget(splitter);
  TreeView->setObjectName("TreeView");
  TreeView->setHeaderHidden(true);
  TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListSplitter = new QSplitter(Qt::Horizontal, splitter);
  ListSplitter->setObjectName("ListSplitter");
  TagsListView = new QTreeWidget(ListSplitter);
  TagsListView->setObjectName("TagsListView");
  TagsListView->setRootIsDecorated(false);
  TagsListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TagsListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  TagsListView->setHeaderLabels({QString::fromUtf8("Параметр"), QString::fromUtf8("Описание")});
  TagsListView->setColumnWidth(0, 150);
  TagsListView->setColumnWidth(1, 280);
  TagsListView->setItemDelegate(new TGridLinesDelegate(TagsListView));
  TagsListView->setDragEnabled(true);
  TagsListView->setDragDropMode(QAbstractItemView::DragOnly);
  TagsListBox = new TAbakTagsListBox(*this, ListSplitter);
  TagsListBox->setObjectName("TagsListBox");
  TagsListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
  TagsListBox->setContextMenuPolicy(Qt::ActionsContextMenu);
  N1 = new QAction(QString::fromUtf8("Удалить из списка"), TagsListBox);
  N1->setObjectName("N1");
  N1->setShortcut(QKeySequence(Qt::Key_Delete));
  N1->setShortcutContext(Qt::WidgetShortcut);
  TagsListBox->addAction(N1);
  layout->addWidget(splitter, 1);
  const TOkCancelButtons buttons = AddOkCancelRow(*this, *layout, true, "OK");
  OkButton = buttons.Ok;
  CancelButton = buttons.Cancel;
  // OK collects the result before the dialog closes.
  QObject::disconnect(OkButton, nullptr, this, nullptr);
  // Every connection from OK to this form is dropped first, so a click reaches only OkButtonClick,
  // which closes the dialog itself with done().
  QObject::connect(OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
  QObject::connect(N1, &QAction::triggered, this, [this] { RemoveFromList(); });
  // Both signals refill the rows. Clicking the node that is already current does not change the
  // current item, so itemClicked covers it, while keyboard moves arrive through
  // currentItemChanged. In group mode the rows are hidden and are not filled.
  QObject::connect(TreeView, &QTreeWidget::itemClicked, this, [this] {
    if (!FTreeOnly) FillRows();
  });
  QObject::connect(TreeView, &QTreeWidget::currentItemChanged, this, [this] {
    if (!FTreeOnly) FillRows();
  });
  QObject::connect(TreeView, &QTreeWidget::itemSelectionChanged, this, [this] { TreeSelectionChanged(); });
  // The defaults (one parameter, not group mode) set the title, visibility and size at once.
  ApplyMode();
}

// Rebuilds the tree from the map. Main-group nodes carry only the group. Subgroup nodes carry both
// the group and the subgroup, so ChoiceOf gives a full pair. A null map leaves the tree and rows
// empty. The map must outlive the form's use of these pointers.
void TSelectAbakTagsForm::SetXParams(TXParams* AXParams) {
  FXParams = AXParams;
  TreeView->clear();
  TagsListView->clear();
  FSelectionOrder.clear();
  if (!FXParams) return;
  TMGroupsList& groups = FXParams->Groups();
  for (int i = 0; i < groups.Count(); ++i) {
    TMGroup* group = groups.GetItem(i);
    auto* node = new QTreeWidgetItem(TreeView, {QString::fromStdString(group->Caption())});
    node->setData(0, OBJECT_ROLE, PointerData(group));
    for (int j = 0; j < group->SubGroups().Count(); ++j) {
      TSubGroup* sub = group->SubGroups().GetItem(j);
      auto* child = new QTreeWidgetItem(node, {QString::fromStdString(sub->Caption())});
      child->setData(0, OBJECT_ROLE, PointerData(group));
      child->setData(0, SUBGROUP_ROLE, PointerData(sub));
    }
  }
}

void TSelectAbakTagsForm::SetMultiSelect(bool AValue) {
  FMultiSelect = AValue;
  ApplyMode();
}

void TSelectAbakTagsForm::SetTreeOnly(bool AValue) {
  FTreeOnly = AValue;
  ApplyMode();
}

// Called after each mode change. Width example: group mode gives 450 whatever MultiSelect is,
// several parameters give 900, and one parameter gives 630. The height is raised to at least 420
// but never shrunk.
void TSelectAbakTagsForm::ApplyMode() {
  setWindowTitle(QString::fromUtf8(FTreeOnly ? SELECT_ABAK_GROUPS_CAPTION : SELECT_ABAK_TAGS_CAPTION));
  ListSplitter->setVisible(!FTreeOnly);
  TagsListBox->setVisible(FMultiSelect);
  TagsListView->setSelectionMode(FMultiSelect ? QAbstractItemView::ExtendedSelection
                                              : QAbstractItemView::SingleSelection);
  TreeView->setSelectionMode(FTreeOnly ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  const int width = FTreeOnly ? GROUPS_WIDTH : FMultiSelect ? SEVERAL_WIDTH : SINGLE_WIDTH;
  resize(width, std::max(height(), FORM_HEIGHT));
}

// Use this only on rows of TagsListView. On a tree node the same role holds a TMGroup.
TXParam* TSelectAbakTagsForm::ParamOf(const QTreeWidgetItem* ARow) {
  return ARow ? PointerOf<TXParam>(ARow->data(0, OBJECT_ROLE)) : nullptr;
}

TXParam* TSelectAbakTagsForm::ParamOf(const QListWidgetItem* AEntry) {
  return AEntry ? PointerOf<TXParam>(AEntry->data(OBJECT_ROLE)) : nullptr;
}

// A null node gives an all-null choice. A main-group node gives its group with SubGroup null.
TAbakGroupChoice TSelectAbakTagsForm::ChoiceOf(const QTreeWidgetItem* ANode) {
  if (!ANode) return {};
  return {PointerOf<TMGroup>(ANode->data(0, OBJECT_ROLE)), PointerOf<TSubGroup>(ANode->data(0, SUBGROUP_ROLE))};
}

// Linear scans of the box entries and of DisabledParams. FillRows calls this once for each
// parameter of the subgroup.
bool TSelectAbakTagsForm::Chosen(const TXParam* AParam) const {
  for (int i = 0; i < TagsListBox->count(); ++i)
    if (ParamOf(TagsListBox->item(i)) == AParam) return true;
  return std::find(DisabledParams.begin(), DisabledParams.end(), AParam) != DisabledParams.end();
}

// Only a subgroup node has rows. A main-group node or no current item leaves the list empty. Rows
// follow the subgroup's parameter order.
void TSelectAbakTagsForm::FillRows() {
  TagsListView->clear();
  TSubGroup* sub = ChoiceOf(TreeView->currentItem()).SubGroup;
  if (!sub) return;
  for (int i = 0; i < sub->Params().Count(); ++i) {
    TXParam* param = sub->Params().GetItem(i);
    if (Chosen(param)) continue;
    auto* row = new QTreeWidgetItem(TagsListView,
                                    {QString::fromStdString(param->Tag()), QString::fromStdString(param->Name())});
    row->setData(0, OBJECT_ROLE, PointerData(param));
  }
}

// Entries are appended in selectedItems order, and rows without a parameter are skipped. Rows
// already in the box cannot be selected, because FillRows hid them. Each moved row is deselected,
// and the rebuild then drops it from the list.
void TSelectAbakTagsForm::TagsDropped() {
  for (QTreeWidgetItem* row : TagsListView->selectedItems()) {
    TXParam* param = ParamOf(row);
    if (!param) continue;
    auto* entry = new QListWidgetItem(QString::fromStdString(param->Tag()), TagsListBox);
    entry->setData(OBJECT_ROLE, PointerData(param));
    row->setSelected(false);
  }
  FillRows();
}

// Deleting a QListWidgetItem takes it out of the widget. The rebuild then shows its row again if
// its subgroup is current.
void TSelectAbakTagsForm::RemoveFromList() {
  for (QListWidgetItem* entry : TagsListBox->selectedItems()) delete entry;
  FillRows();
}

// FOrdering mutes this handler while it deselects nodes itself, since each setSelected emits
// itemSelectionChanged again. Example in group mode: with subgroup A1 of group A selected,
// ctrl-clicking B2 of group B deselects A1, leaving the order [B2]. Selecting main group A and
// then main group B keeps both, because their parents are both null, giving [A, B].
void TSelectAbakTagsForm::TreeSelectionChanged() {
  if (FOrdering) return;
  const QList<QTreeWidgetItem*> selected = TreeView->selectedItems();
  std::erase_if(FSelectionOrder, [&](QTreeWidgetItem* AItem) { return !selected.contains(AItem); });
  QTreeWidgetItem* newest = nullptr;
  for (QTreeWidgetItem* item : selected)
    if (std::find(FSelectionOrder.begin(), FSelectionOrder.end(), item) == FSelectionOrder.end()) {
      FSelectionOrder.push_back(item);
      newest = item;
    }
  if (!newest || !FTreeOnly) return;
  // Siblings only: a node of another level or parent ends the earlier selection.
  FOrdering = true;
  // Iterates over a copy, and the list is trimmed afterwards, so the order stays in step with the
  // muted deselections.
  for (QTreeWidgetItem* item : std::vector<QTreeWidgetItem*>(FSelectionOrder))
    if (item->parent() != newest->parent()) item->setSelected(false);
  FOrdering = false;
  std::erase_if(FSelectionOrder, [&](QTreeWidgetItem* AItem) { return AItem->parent() != newest->parent(); });
}

// Group mode returns the nodes reversed: an order of [A, B] gives SelectedGroups [B, A].
// Several-parameter mode returns the box entries in box order. One-parameter mode returns the
// first selected row, or an empty list when none is selected; the dialog is still accepted in that
// case.
void TSelectAbakTagsForm::OkButtonClick() {
  if (FTreeOnly) {
    SelectedGroups.clear();
    for (auto it = FSelectionOrder.rbegin(); it != FSelectionOrder.rend(); ++it)
      SelectedGroups.push_back(ChoiceOf(*it));
  } else if (FMultiSelect) {
    ParamsList.clear();
    for (int i = 0; i < TagsListBox->count(); ++i) ParamsList.push_back(ParamOf(TagsListBox->item(i)));
  } else {
    ParamsList.clear();
    const QList<QTreeWidgetItem*> rows = TagsListView->selectedItems();
    if (!rows.isEmpty())
      if (TXParam* param = ParamOf(rows.front())) ParamsList.push_back(param);
  }
  done(QDialog::Accepted);
}

}  // namespace zorvu::gui
