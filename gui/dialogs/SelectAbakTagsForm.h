#pragma once
// The ABAK+ register-map picker: one parameter (the tag editor), several parameters dragged
// into a list (the add-tag command), or main groups and subgroups of the tree (the add-group
// command). The map is shared and read-only, so the form points into it and owns nothing.
#include <QtWidgets/QListWidget>
#include <vector>

#include "gui/dialogs/ModalForm.h"

class QAction;
class QPushButton;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;

namespace zorvu {
class TMGroup;
class TSubGroup;
class TXParam;
class TXParams;
}  // namespace zorvu

namespace zorvu::gui {

constexpr const char* SELECT_ABAK_TAGS_CAPTION = "Выбор тегов ИВК Абак+";
constexpr const char* SELECT_ABAK_GROUPS_CAPTION = "Выбор группы с параметрами ИВК Абак+";

// A node of the tree: a main group (SubGroup null) or a subgroup.
struct TAbakGroupChoice {
  TMGroup* MainGroup = nullptr;
  TSubGroup* SubGroup = nullptr;
  bool operator==(const TAbakGroupChoice&) const = default;
};

class TSelectAbakTagsForm;

// The chosen list: every drop on it is accepted and handed to the form.
class TAbakTagsListBox : public QListWidget {
  Q_OBJECT
 public:
  TAbakTagsListBox(TSelectAbakTagsForm& AForm, QWidget* AParent);

 protected:
  void dragEnterEvent(QDragEnterEvent* AEvent) override;
  void dragMoveEvent(QDragMoveEvent* AEvent) override;
  void dropEvent(QDropEvent* AEvent) override;

 private:
  TSelectAbakTagsForm& FForm;
};

class TSelectAbakTagsForm : public TModalForm {
  Q_OBJECT
 public:
  explicit TSelectAbakTagsForm(QWidget* AOwner = nullptr);

  void SetXParams(TXParams* AXParams);
  TXParams* XParams() const { return FXParams; }
  bool MultiSelect() const { return FMultiSelect; }
  void SetMultiSelect(bool AValue);
  bool TreeOnly() const { return FTreeOnly; }
  void SetTreeOnly(bool AValue);

  // Results: the chosen parameters; the chosen nodes of group mode, the last selected first.
  std::vector<TXParam*> ParamsList;
  std::vector<TXParam*> DisabledParams;
  std::vector<TAbakGroupChoice> SelectedGroups;

  QTreeWidget* TreeView = nullptr;
  QTreeWidget* TagsListView = nullptr;
  TAbakTagsListBox* TagsListBox = nullptr;
  QSplitter* ListSplitter = nullptr;
  QAction* N1 = nullptr;
  QPushButton* OkButton = nullptr;
  QPushButton* CancelButton = nullptr;

  // The drop on the chosen list: every selected row's parameter is appended, the rows rebuilt.
  void TagsDropped();
  // "Удалить из списка": the selected entries leave the box, their rows come back.
  void RemoveFromList();
  // The rows of the tree's current subgroup: neither chosen nor disabled.
  void FillRows();
  // The tree's nodes in the order they were selected (group mode).
  const std::vector<QTreeWidgetItem*>& SelectionOrder() const { return FSelectionOrder; }
  // The parameter of a list row or box entry.
  static TXParam* ParamOf(const QTreeWidgetItem* ARow);
  static TXParam* ParamOf(const QListWidgetItem* AEntry);
  static TAbakGroupChoice ChoiceOf(const QTreeWidgetItem* ANode);

 private:
  void OkButtonClick();
  void TreeSelectionChanged();
  void ApplyMode();
  bool Chosen(const TXParam* AParam) const;

  TXParams* FXParams = nullptr;
  bool FMultiSelect = false;
  bool FTreeOnly = false;
  bool FOrdering = false;
  std::vector<QTreeWidgetItem*> FSelectionOrder;
};

}  // namespace zorvu::gui
