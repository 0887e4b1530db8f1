// The tag list's commands: its menus by selection, the tag move, the tag editor, removing the
// selected tags, the copy command, finding a tag and its results window.
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTreeWidget>
#include <algorithm>
#include <unordered_set>
#include <utility>

#include "gui/dialogs/DialogsControl.h"
#include "gui/dialogs/FindTagForms.h"
#include "gui/editors/EditorForms.h"
#include "gui/main/DeviceCommands.h"
#include "gui/main/MainForm.h"
#include "gui/main/RegsModel.h"
#include "gui/main/UiServices.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/DevicesUnit.h"
#include "model/GroupUnit.h"
#include "model/MainWindowHooks.h"
#include "model/TagsUnit.h"

namespace zorvu::gui {

TTag* TMainForm::GetItemTag(int ARow) const { return FRegsModel->TagAt(ARow); }

std::vector<int> TMainForm::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : FRegsView->selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

void TMainForm::ListSelectionChanged() {
  if (!FRegsModel->TagList()) return;
  FTreeSelected = false;
  FRegsViewSelected = true;
  if (AppState().Running()) {
    FListMenu = Menu("TagsPopup3");
    return;
  }
  if (SelectedRows().size() > 1) {
    FListMenu = Menu("TagsPopup2");
    Action("ChangeTagsGroupSettingsMenuItem")
        ->setVisible(FSelection.Device && FSelection.Device->EnableChangeTagsGroupSettings());
  } else {
    FListMenu = Menu("TagsPopup");
    UpdateTagMoveItems();
  }
  UpdateConfigMenu();
}

QMenu* TMainForm::CurrentListMenu() const {
  if (!FRegsModel->TagList()) return nullptr;
  // Without a selected row, a tag group whose tags may be edited offers the tag menu.
  if (SelectedRows().empty())
    return !AppState().Running() && FSelection.Group && FSelection.Group->EnableEditTags() ? Menu("TagsPopup")
                                                                                             : nullptr;
  if (FListMenu) return FListMenu;
  // A mode switch or a save cleared it while the rows stayed selected: the selection's own menu.
  if (AppState().Running()) return Menu("TagsPopup3");
  return Menu(SelectedRows().size() > 1 ? "TagsPopup2" : "TagsPopup");
}

void TMainForm::ListContextMenu(const QPoint& APos) {
  if (QMenu* menu = CurrentListMenu()) menu->popup(FRegsView->viewport()->mapToGlobal(APos));
}

void TMainForm::ListDoubleClick() {
  if (std::exchange(FListDoubleClickOther, false)) return;
  if (!FRegsModel->TagList()) {
    // The device list: the row's device is selected in the tree.
    const std::vector<int> rows = SelectedRows();
    if (!rows.empty())
      if (TDevice* device = FRegsModel->DeviceAt(rows.front())) GoToObject(device);
    return;
  }
  TDevice* device = FSelection.Device;
  // A locked configuration leaves the tag list's double-click unbound.
  if (TConfiguration* config = GetConfiguration(); !device || (config && config->Locked())) return;
  if (AppState().Running() &&
      (MainWindowLink().OPCClientsCount.load() == 0 || device->DeviceType() == dtSimulation)) {
    WriteTagValue();  // the manual write takes this double-click
    return;
  }
  EditTag(false);
}

void TMainForm::UpdateTagMoveItems() {
  Action("MoveTagUpItem")->setVisible(false);
  Action("MoveTagDownItem")->setVisible(false);
  FMoveKeysBound = false;
  FListIndex = -1;
  TConfiguration* config = GetConfiguration();
  const std::vector<int> rows = SelectedRows();
  if (!FSelection.Device || !FSelection.Group || (config && config->Locked()) || rows.size() != 1 ||
      !GetItemTag(rows.front()) || !FSelection.Device->EnableEdit())
    return;
  FListIndex = rows.front();
  FMoveKeysBound = true;
  Action("MoveTagUpItem")->setVisible(FListIndex > 0);
  Action("MoveTagDownItem")->setVisible(FListIndex < FRegsModel->rowCount() - 1);
}

void TMainForm::MoveTag(bool AUp) {
  const int i = FListIndex;
  TDevice* device = FSelection.Device;
  if (i < 0 || !device || (AUp && i == 0) || (!AUp && i >= FRegsModel->rowCount() - 1)) return;
  const int neighbour = AUp ? i - 1 : i + 1;
  TTag* tag = GetItemTag(i);
  TTag* other = GetItemTag(neighbour);
  if (!tag || !other) return;
  // Each by its place in the device's list: they need not be next to each other there.
  device->Tags().Exchange(device->Tags().IndexOf(tag), device->Tags().IndexOf(other));
  SetConfigChanged(true);
  FRegsModel->SwapTagRows(i, neighbour);
  // Explicit flags: the Ctrl of the move key must not make this a toggle.
  const QModelIndex index = FRegsModel->index(neighbour, 0);
  FRegsView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  FListIndex = neighbour;
  UpdateTagMoveItems();
}

void TMainForm::EditTag(bool ADeleteOnCancel) {
  TConfiguration* config = GetConfiguration();
  if (config && config->Locked() && config->ConfigProtected()) return;
  TDevice* device = FSelection.Device;
  const std::vector<int> rows = SelectedRows();
  TTag* tag = device && !rows.empty() ? GetItemTag(rows.front()) : nullptr;
  if (!tag) return;
  if (TTagForm::ShowTagForm(this, device, tag->Group(), tag, IsReadOnly())) {
    device->UpdateTagsNames();
    SetConfigChanged(true);
    FRegsModel->RefreshRows(0, FRegsModel->rowCount() - 1);
  } else if (ADeleteOnCancel) {
    RemoveSelectedTags();
  }
}

void TMainForm::RemoveSelectedTags() {
  FSelectedObjects.clear();
  TDevice* device = FSelection.Device;
  if (!device || !device->EnableEdit()) return;
  std::vector<TTag*> tags;
  for (int row : SelectedRows())
    if (TTag* tag = GetItemTag(row)) tags.push_back(tag);
  // The list lets go of the rows before their tags go.
  ClearLists();
  auto finish = [&] {
    FSelectedObjects.clear();
    if (FTree->currentItem()) SelectNode(FTree->currentItem(), true);
    ReplanBlocks(*device);
  };
  try {
    const std::unordered_set<const TTag*> gone(tags.begin(), tags.end());
    device->RemoveTags([&gone](const TTag* ATag) { return gone.count(ATag) > 0; });
  } catch (...) {
    finish();
    throw;
  }
  finish();
  SetConfigChanged(true);
  ShowDeviceTags();
}

void TMainForm::CopyValueMenuItemClick() {
  const std::vector<int> rows = SelectedRows();
  TTag* tag = FSelection.Device && !rows.empty() ? GetItemTag(rows.front()) : nullptr;
  if (!tag) return;
  // Run mode copies the value, also from "Копировать полный путь к тегу": the items share this.
  const std::string text = AppState().Running() ? tag->ValueAsString() : tag->FullName();
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

TFindTegForm& TMainForm::FindTegForm() {
  if (!FFindTegForm) FFindTegForm = new TFindTegForm(this);
  return *FFindTegForm;
}

TTagsListForm& TMainForm::TagsListForm() {
  if (!FTagsListForm) {
    FTagsListForm = new TTagsListForm(this);
    FTagsListForm->OnGoToTag = [this](const std::string& AFullName) { return GoToTagByName(AFullName); };
  }
  return *FTagsListForm;
}

bool TMainForm::GoToTagByName(const std::string& AFullName) {
  TConfiguration* config = GetConfiguration();
  TTag* tag = config ? FindConfigTag(*config, AFullName) : nullptr;
  if (!tag) return false;
  GoToTag(tag);
  return true;
}

void TMainForm::FindTagMenuItemClick() {
  TConfiguration* config = GetConfiguration();
  TFindTegForm& form = FindTegForm();
  if (ExecRegistered(form) != QDialog::Accepted || !config) return;
  const std::string text = form.TegNameEdit->text().toStdString();
  const bool exact = form.exactMatch->isChecked(), caseSensitive = form.caseSensce->isChecked();
  const std::vector<TFoundTag> found = FindTags(*config, text, exact, caseSensitive);
  if (found.empty()) {
    AskUser(Caption(), TPromptKind::pkWarning, NoMatchText(SearchText(text, caseSensitive)),
            TPromptButtons::pbOk);
    return;
  }
  TTagsListForm& list = TagsListForm();
  list.SetTags(found);
  list.show();
}

}  // namespace zorvu::gui
