// The window's commands for device groups, tag groups and tags: add, edit and delete a group,
// add, delete and duplicate tags, the poll settings of several tags; and the binding of the
// editing commands (these, the clipboard's, the templates') to their items.
#include <QtGui/QAction>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTreeWidget>
#include <algorithm>
#include <exception>
#include <memory>

#include "foundation/TextUtils.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/dialogs/TagsGroupSettingsForm.h"
#include "gui/editors/EditorForms.h"
#include "gui/main/DeviceCommands.h"
#include "gui/main/MainForm.h"
#include "gui/main/RegsModel.h"
#include "gui/main/UiServices.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/GroupUnit.h"
#include "model/TagsUnit.h"

namespace zorvu::gui {

namespace {

constexpr const char* GROUP_EXISTS_TEXT = "Группа с таким именем уже существует!";
constexpr const char* SYSTEM_GROUP_TEXT = "Совпадение имени группы с именем уже существующей системной группы!";
constexpr const char* SELECT_GROUP_TEXT = "Для добавления тега необходимо выбрать группу в устройстве.";
constexpr const char* DELETE_TAGS_TEXT = "Вы действительно хотите удалить выбранные тег(и)?";

// Used for both device groups and tag groups; the name is not quoted.
std::string DeleteGroupText(const std::string& AName) { return "Вы действительно хотите удалить группу " + AName + "?"; }

// Another group of the list with that full name (null: none).
TGroup* OtherGroupNamed(const TGroupList& AList, const std::string& AFullName, const TGroup* AExcept) {
  // Linear scan that returns the first match. AExcept is skipped so an edited group does not clash
  // with itself; nullptr excludes none.
  for (int i = 0; i < AList.Count(); ++i)
    if (TGroup* group = AList.GetItem(i); group != AExcept && group->FullName() == AFullName) return group;
  return nullptr;
}

bool AskYes(const std::string& ACaption, const std::string& AText) {
  // True only for Yes; No or closing the box gives false.
  return AskUser(ACaption, TPromptKind::pkQuestion, AText, TPromptButtons::pbYesNo) == TPromptAnswer::paYes;
}

}  // namespace

void TMainForm::BindCaptioned(const char* ACaption, const std::function<void()>& AHandler) {
  const QString caption = QString::fromUtf8(ACaption);
  // Binds by visible text, so every action with that caption gets the handler (menu and popup
  // alike). A caption with no action binds nothing, and a second call connects the handler twice.
  for (const auto& [name, action] : FActions)
    if (action->text() == caption) QObject::connect(action, &QAction::triggered, this, AHandler);
}

void TMainForm::ConnectEditingCommands() {
  auto unlocked = [](const std::function<void()>& AHandler) {
    return [AHandler] {
      // The lock is tested when the action fires, not when it is bound. With no configuration the
      // handler still runs.
      if (TConfiguration* config = GetConfiguration(); !config || !config->Locked()) AHandler();
    };
  };
  // Both captions lead to AddGroup, which picks the kind from the selection.
  for (const char* caption : {"Добавить группу", "Добавить пустую группу"}) BindCaptioned(caption, [this] { AddGroup(); });
  BindCaptioned("Редактировать группу", [this] { EditGroup(); });
  BindCaptioned("Удалить группу", [this] { DeleteGroup(); });
  BindCaptioned("Добавить тег", [this] { AddTag(); });
  for (const char* caption : {"Удалить тег", "Удалить"}) BindCaptioned(caption, [this] { DeleteTags(); });
  // This action is found by object name rather than caption.
  QObject::connect(Action("EditTagMenuItem"), &QAction::triggered, this, [this] { EditTag(false); });
  BindCaptioned("Дубликат", [this] { DuplicateTag(); });
  BindCaptioned("Изменить настройки группы тегов", [this] { ChangeTagsGroupSettings(); });
  BindCaptioned("Копировать", unlocked([this] {
                  // Clears the duplicate flag that DuplicateTag sets, so clipboard actions behave
                  // as a plain copy or cut.
                  FDublicate = false;
                  CopySelection();
                }));
  BindCaptioned("Вырезать", unlocked([this] {
                  FDublicate = false;
                  CutSelection();
                }));
  BindCaptioned("Вставить", unlocked([this] { Paste(); }));
  BindCaptioned("Копировать имена тегов (список)", [this] { CopyTagNames(); });
  BindCaptioned("Сохранить устройство в шаблон", [this] { SaveDeviceToTemplate(); });
  BindCaptioned("Добавить устройство из шаблона", [this] { AddDeviceFromTemplate(); });
  BindCaptioned("Добавить группу с параметрами", [this] { AddParamsGroup(); });
  BindCaptioned("Добавить всю конфигурацию", [this] { AddFullConfiguration(); });
}

bool TMainForm::ShowGroupEditor(TGroup* AGroup) {
  return TGroupEditForm::ShowGroupForm(this, FSelection.Device, AGroup, AppState().Running());
}

void TMainForm::AddGroup() {
  // With a device selected, the new group is a tag group of that device; otherwise it is a device
  // group.
  if (FSelection.Device)
    AddTagGroup();
  else
    AddDeviceGroup();
}

void TMainForm::AddTagGroup() {
  TDevice* device = FSelection.Device;
  if (!device || !device->EnableEdit()) return;
  TGroup* parent = FSelection.Group;
  // Created with its parent before the editor opens. Cancel lets the unique_ptr discard it.
  std::unique_ptr<TGroup> group = device->CreateGroup(parent);
  if (!ShowGroupEditor(group.get())) return;
  group->SetParent(parent);
  const std::string fullName = group->FullName();
  // The full name must be free among both the device's groups and its system groups, each reported
  // with its own message.
  if (OtherGroupNamed(device->Groups(), fullName, nullptr)) {
    ShowErrorBox(Caption(), GROUP_EXISTS_TEXT);
    return;
  }
  if (OtherGroupNamed(device->SystemGroups(), fullName, nullptr)) {
    ShowErrorBox(Caption(), SYSTEM_GROUP_TEXT);
    return;
  }
  // Tested after the dialogs; if a run started, the group is silently discarded.
  if (AppState().Running()) return;
  TGroup* added = group.get();
  device->Groups().Add(std::move(group));
  {
    const QSignalBlocker blocker(FTree);
    FObjectTree->AddGroupNode(FSelectedNode, *added, TNodeKind::nkTagGroup);
  }
  SetConfigChanged(true);
}

void TMainForm::AddDeviceGroup() {
  TConfiguration* config = GetConfiguration();
  if (!config) return;
  auto group = std::make_unique<TDeviceGroup>(true);
  if (!ShowGroupEditor(group.get())) return;
  // A null selected device group makes the new group top-level. Only GroupsList is searched for
  // duplicates.
  group->SetParent(FSelection.DeviceGroup);
  if (OtherGroupNamed(config->GroupsList(), group->FullName(), nullptr)) {
    ShowErrorBox(Caption(), GROUP_EXISTS_TEXT);
    return;
  }
  if (AppState().Running()) return;
  TDeviceGroup* added = group.get();
  config->GroupsList().Add(std::move(group));
  QTreeWidgetItem* parent = FSelectedNode ? FSelectedNode : FObjectTree->Root();
  {
    const QSignalBlocker blocker(FTree);
    QTreeWidgetItem* node = FObjectTree->AddGroupNode(parent, *added, TNodeKind::nkDeviceGroup);
    // Device groups come before the devices among a node's children.
    for (int i = 0; i < parent->childCount() - 1; ++i)
      if (TObjectTree::Kind(parent->child(i)) == TNodeKind::nkDevice) {
        parent->takeChild(parent->indexOfChild(node));
        parent->insertChild(i, node);
        break;
      }
  }
  SetConfigChanged(true);
}

void TMainForm::EditGroup() {
  TConfiguration* config = GetConfiguration();
  const TNodeKind kind = TObjectTree::Kind(FSelectedNode);
  TDevice* device = FSelection.Device;
  // Only device-group and tag-group nodes can be edited; any other kind gives null and returns.
  TGroup* group = kind == TNodeKind::nkDeviceGroup ? FSelection.DeviceGroup
                  : kind == TNodeKind::nkTagGroup  ? FSelection.Group
                                                   : nullptr;
  if (!config || !group || (kind == TNodeKind::nkTagGroup && (!device || !device->EnableEdit()))) return;
  TGroupList& list = kind == TNodeKind::nkDeviceGroup ? config->GroupsList() : device->Groups();
  // The editor changes the group in place, so the old name is kept to roll back a rejected rename.
  const std::string oldName = group->Name();
  if (!ShowGroupEditor(group)) return;
  // The rename of a tag group is checked against the device's groups only, not its system groups.
  if (AppState().Running() || OtherGroupNamed(list, group->FullName(), group)) {
    if (!AppState().Running()) ShowErrorBox(Caption(), GROUP_EXISTS_TEXT);
    group->SetName(oldName);
    return;
  }
  // Keys are refreshed after the rename succeeds.
  list.UpdateKeys();
  if (QTreeWidgetItem* node = FindNode(group)) node->setText(0, QString::fromStdString(group->Name()));
  SetConfigChanged(true);
  // Tag full names embed the group's name (see AddTag), so the names of every device's tags are
  // rebuilt.
  config->DevicesList().UpdateTagsNames();
  RefreshLists();
}

void TMainForm::DeleteGroup() {
  FSelectedObjects.clear();
  TConfiguration* config = GetConfiguration();
  const TNodeKind kind = TObjectTree::Kind(FSelectedNode);
  TDevice* device = FSelection.Device;
  if (!config) return;
  if (kind == TNodeKind::nkDeviceGroup) {
    TDeviceGroup* group = FSelection.DeviceGroup;
    // Running is checked after the question.
    if (!group || !AskYes(Caption(), DeleteGroupText(group->Name())) || AppState().Running()) return;
    // Collects the group and all its descendants, so devices in nested groups are also removed.
    std::vector<TGroup*> doomed{group};
    config->GroupsList().GetGroupChilds(group, doomed);
    ClearLists();
    FSelection = {};
    TDevicesList& devices = config->DevicesList();
    // Walks backwards so each Remove does not shift the indexes still to be visited.
    for (int i = devices.Count() - 1; i >= 0; --i)
      if (std::find(doomed.begin(), doomed.end(), devices.GetDevice(i)->Owner()) != doomed.end())
        devices.Remove(devices.GetDevice(i));
    config->GroupsList().Remove(group, true);
    config->GroupsList().UpdateKeys();
    FSelectedObjects.clear();
    // The whole tree is rebuilt rather than one node being deleted, since nested groups and
    // devices went with it.
    BuildObjectTree(nullptr);
    SetConfigChanged(true);
    NotifyDevicesChanged();
    return;
  }
  TGroup* group = FSelection.Group;
  if (kind != TNodeKind::nkTagGroup || !group || !device || !device->EnableEdit()) return;
  if (!AskYes(Caption(), DeleteGroupText(group->Name())) || AppState().Running()) return;
  SetConfigChanged(true);
  FSelectedObjects.clear();
  ClearLists();
  QTreeWidgetItem* node = FindNode(group);
  // Captured before the group and its node are gone; the root is the fallback.
  QTreeWidgetItem* parent = node && node->parent() ? node->parent() : FObjectTree->Root();
  device->RemoveGroup(group);
  // Read blocks are planned again after the tag group leaves the device.
  ReplanBlocks(*device);
  {
    const QSignalBlocker blocker(FTree);
    delete node;
  }
  FSelectedNode = nullptr;
  SelectNode(parent, false);
}

void TMainForm::AddTag() {
  TDevice* device = FSelection.Device;
  if (!device) return;
  TGroup* group = FSelection.Group;
  // A device selected without a tag group cannot receive a tag.
  if (!group) {
    ShowErrorBox(Caption(), SELECT_GROUP_TEXT);
    return;
  }
  // ABAK+ tags come from its register map, chosen in the map's picker.
  if (device->DeviceType() == dtAbak) {
    AddAbakTags();
    return;
  }
  std::unique_ptr<TTag> tag;
  // The form hands the new tag back through the out parameter. A cancel, no tag, or a run started
  // meanwhile drops it.
  if (!TTagForm::ShowTagForm(this, device, group, nullptr, false, &tag) || !tag || AppState().Running()) return;
  tag->SetGroup(group);
  // The name is built as device.group.tag; for example, device "D1", group "G" and tag "T" give
  // "D1.G.T".
  tag->SetFullName(device->FullName() + "." + group->FullName() + "." + tag->Name());
  device->AddTag(std::move(tag));
  ShowDeviceTags();
  SetConfigChanged(true);
}

void TMainForm::DeleteTags() {
  // Needs a device and at least one selected row. The question comes before the running check.
  if (!FSelection.Device || SelectedRows().empty()) return;
  if (!AskYes(Caption(), DELETE_TAGS_TEXT) || AppState().Running()) return;
  RemoveSelectedTags();
}

void TMainForm::DuplicateTag() {
  // Marks the following paste as a duplicate copy.
  FDublicate = true;
  FCopy = true;
  CollectListTags();
  TDevice* device = FSelection.Device;
  if (device && !FSelectedObjects.empty() && FSelectedObjects.front().Kind == TClipKind::ckTag) {
    // The tag count before the paste shows whether the paste actually added anything.
    const int before = device->Tags().Count();
    PasteTags();
    FRegsView->clearSelection();
    // Only a copy is offered for editing: Cancel deletes what the editor shows.
    if (const int rows = FRegsModel->rowCount(); rows > 0 && device->Tags().Count() > before) {
      // The last row is selected as the pasted copy, and EditTag is called with true.
      FRegsView->selectRow(rows - 1);
      EditTag(true);
    }
  }
  // Cleared so the duplicate leaves no pending selection for a later paste.
  FSelectedObjects.clear();
  UpdateTagMoveItems();
}

void TMainForm::ChangeTagsGroupSettings() {
  TDevice* device = FSelection.Device;
  if (!device || !device->EnableEdit() || !device->EnableChangeTagsGroupSettings()) return;
  std::vector<TTag*> tags;
  // Rows without a tag are skipped; if none remain, nothing opens.
  for (int row : SelectedRows())
    if (TTag* tag = GetItemTag(row)) tags.push_back(tag);
  if (tags.empty()) return;
  TTagsGroupSettingsForm form(this);
  // The form is prefilled from the first selected tag only.
  form.SetPollOnce(tags.front()->PollOnce());
  form.PeriodEdit->setText(QString::number(tags.front()->GetPeriod(0)));
  form.ResPeriodEdit->setText(QString::number(tags.front()->GetPeriod(1)));
  if (ExecRegistered(form) != QDialog::Accepted || AppState().Running()) return;
  int32_t period = 0, resPeriod = 0;
  try {
    // Text that does not parse makes the command return silently, changing no tag.
    period = StrToIntChecked(form.PeriodEdit->text().trimmed().toStdString(), false);
    resPeriod = StrToIntChecked(form.ResPeriodEdit->text().trimmed().toStdString(), false);
  } catch (const std::exception&) {
    return;
  }
  // Negative values are refused before the cast to uint32_t, where -1 would wrap to 4294967295.
  if (period < 0 || resPeriod < 0) return;
  // Every selected tag gets the same poll-once flag and both periods.
  for (TTag* tag : tags) {
    tag->SetPollOnce(form.PollOnce());
    tag->SetPeriod(0, static_cast<uint32_t>(period));
    tag->SetPeriod(1, static_cast<uint32_t>(resPeriod));
  }
  SetConfigChanged(true);
  // Refreshes every row, not just the edited ones.
  FRegsModel->RefreshRows(0, FRegsModel->rowCount() - 1);
}

}  // namespace zorvu::gui
