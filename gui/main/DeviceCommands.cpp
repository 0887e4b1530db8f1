// The device-type picker and the window's device commands: add, edit, show settings,
// delete a device, delete all its groups and tags.
#include "gui/main/DeviceCommands.h"

#include <fmt/format.h>

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include "drivers/modbus/ModbusDevice.h"
#include "gui/editors/EditHelpers.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/editors/EditorForms.h"
#include "gui/main/MainForm.h"
#include "gui/main/RegsModel.h"
#include "gui/main/UiServices.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/GroupUnit.h"

namespace zorvu::gui {

// Each entry becomes one picker row in this order; the Type is stored as the row's Qt::UserRole
// data and read back by GetSelectedDeviceType. The first entry is the row the picker preselects.
// The bound must match the extern declaration in the header.
const TDeviceTypeEntry DEVICE_TYPE_ENTRIES[60] = {
    {"Modbus", dtModbus},
    {"ИВК АБАК+", dtAbak},
    {"Меркурий 230, 234, 236", dtMercury230},
    {"Меркурий 200", dtMercury200},
    {"Меркурий 203", dtMercury203},
    {"Меркурий 206", dtMercury206},
    {"ПСЧ-4ТМ.05", dtPSCh405},
    {"ПСЧ-4ТМ.05М", dtPSCh405M},
    {"ПСЧ-4ТМ.05Д", dtPSCh405D},
    {"ПСЧ-4ТМ.05МК", dtPSCh405MK},
    {"ПСЧ-4ТМ.05МД", dtPSCh405MD},
    {"ПСЧ-4ТМ.05МН", dtPSCh405MN},
    {"СЭТ-4ТМ.03", dtSet4TM03},
    {"СЭТ-4ТМ.02М", dtSet4TM02M},
    {"СЭТ-4ТМ.03М", dtSet4TM03M},
    {"СЭБ-1ТМ.02Д", dtSeb1TM02D},
    {"CE 303", dtCE303},
    {"СС-101 (ГРАН-ЭЛЕКТРО)", dtGran101},
    {"СС-301 (ГРАН-ЭЛЕКТРО)", dtGran301},
    {"Сумматор СЭМ-3", dtSEM3},
    {"SuperFlo-21B", dtSuperFlo21B},
    {"СПГ 761", dtSPG761},
    {"СПГ 761 мод. 1,2", dtSPG761_1},
    {"СПГ 762", dtSPG762},
    {"СПГ 762 мод. 1,2", dtSPG762_1},
    {"СПГ 763", dtSPG763},
    {"СПГ 763 мод. 1,2", dtSPG763_1},
    {"СПТ 961", dtSPT961},
    {"СПТ 961 мод. 1,2", dtSPT961_1},
    {"СПТ 961М", dtSPT961M},
    {"СПТ 961 мод. 1М/2М", dtSPT961_1M},
    {"СПТ 962", dtSPT962},
    {"СПТ 940 (Modbus)", dtSPT40Modbus},
    {"SNMP устройство", dtSNMP},
    {"I-7017", dtI7017},
    {"I-7041/I-7051/I-7052/I-7053", dtI7041},
    {"I-7042/I-7043/I-7045", dtI7043},
    {"I-7044/I-7050/I-7055", dtI7050},
    {"I-7012", dtI7012},
    {"Поточный вычислитель Omni", dtOmni},
    {"ИВТМ-7М", dtIVTM7M},
    {"PROSTAR PR6100", dtProstarPR6100},
    {"Расходомер ВСЭ И(БИ)-485", dtVSE},
    {"Счётчик воды Бетар СХВЭ/СГВЭ", dtBetarWater},
    {"Счётчик импульсов Пульсар (Modbus)", dtPulsarModbusCounter},
    {"Счётчик воды Пульсар", dtPulsarWC},
    {"Теплосчётчик Пульсар (V4)", dtPulsarV4},
    {"Теплосчётчик SANEXT mono RM", dtSANEXT},
    {"Теплосчётчик ВКТ-7", dtVKT7},
    {"Терморегулятор РТ2010", dtRT2010},
    {"Регулятор ТРМ138", dtTRM138},
    {"Вакуумметр СС-10", dtCC10},
    {"Вакуумметр MX4A", dtMX4A},
    {"Крионасос KDCP-IC", dtCryoPump},
    {"MQTT", dtMQTT},
    {"OPC DA сервер", dtOPCDAServer},
    {"OPC UA сервер", dtOPCUAServer},
    {"Симуляция", dtSimulation},
    {"Управление службами systemd", dtService},
    {"Системная информация", dtSysInfo},
};

// Shown by AddNewDevice and EditDevice when the full name is already in the devices list; the name
// is quoted.
std::string DeviceExistsText(const std::string& AFullName) { return "Устройство \"" + AFullName + "\" уже существует!"; }

// The question before DeleteDevice removes anything; the name is not quoted.
std::string DeleteDeviceText(const std::string& AName) { return "Вы действительно хотите удалить устройство " + AName + "?"; }

std::string DeleteAllTagsText(const std::string& AName) {
  return fmt::format("Вы действительно хотите удалить все группы и теги устройства \"{}\"?", AName);
}

// Asks the device-form registry, so the answer depends on which form creators are registered when
// it is called.
bool HasDeviceEditor(TDeviceType AType) { return TDeviceForm::HasFormCreator(AType); }

// The type test comes first, so other kinds never reach the cast. A device of either kind that is
// not a TModbusDevice gets null from the cast and is left alone.
void ReplanBlocks(TDevice& ADevice) {
  if (ADevice.DeviceType() != dtModbus && ADevice.DeviceType() != dtSPT40Modbus) return;
  if (auto* modbus = dynamic_cast<TModbusDevice*>(&ADevice)) modbus->PrepareBlocks();
}

// ---------------------------------------------------------------- the picker

TSelectDeviceForm::TSelectDeviceForm(QWidget* AOwner) : QDialog(AOwner) {
  setObjectName("SelectDeviceForm");
  setWindowTitle(QString::fromUtf8("Выбор устройства"));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(QString::fromUtf8("Выберите устройство"), this);
  label->setObjectName("Label1");
  layout->addWidget(label);
  DevicesListBox = new QListWidget(this);
  DevicesListBox->setObjectName("DevicesListBox");
  for (const TDeviceTypeEntry& entry : DEVICE_TYPE_ENTRIES) {
    auto* item = new QListWidgetItem(QString::fromUtf8(entry.Caption), DevicesListBox);
    item->setData(Qt::UserRole, static_cast<int>(entry.Type));
  }
  // Preselects the first entry, so OK without a click still yields a kind rather than dtNone.
  DevicesListBox->setCurrentRow(0);
  layout->addWidget(DevicesListBox, 1);
  // "ОК" in Cyrillic letters.
  const TOkCancelButtons row = AddOkCancelRow(*this, *layout, true, "\u041e\u041a");
  OkButton = row.Ok;
  CancelButton = row.Cancel;
  resize(320, 420);
  // A double click accepts with the clicked row already selected, so it returns that row's kind.
  connect(DevicesListBox, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

TDeviceType TSelectDeviceForm::GetSelectedDeviceType() const {
  // Reads the selected items, not the current one: if the user clears the selection, the result is
  // dtNone even though a row is current.
  const QList<QListWidgetItem*> selected = DevicesListBox->selectedItems();
  if (selected.isEmpty()) return dtNone;
  return static_cast<TDeviceType>(selected.front()->data(Qt::UserRole).toInt());
}

// The form lives on the stack and is gone on return. Cancel or closing the picker gives dtNone,
// which callers treat as "add nothing".
TDeviceType SelectDeviceType(QWidget* AOwner) {
  TSelectDeviceForm form(AOwner);
  return ExecRegistered(form) == QDialog::Accepted ? form.GetSelectedDeviceType() : dtNone;
}

// ---------------------------------------------------------------- the window's commands

namespace {

// May be null; every command below checks before touching the model.
TConfiguration* CurrentConfig() { return GetConfiguration(); }

// An empty name (no device group selected) gives null, meaning the root. A name not found, or an
// item that is not a TDeviceGroup, also gives null.
TDeviceGroup* FindDeviceGroup(TConfiguration& AConfig, const std::string& AFullName) {
  if (AFullName.empty()) return nullptr;
  const int index = AConfig.GroupsList().FindGroupByFullName(AFullName);
  return index < 0 ? nullptr : dynamic_cast<TDeviceGroup*>(AConfig.GroupsList().GetItem(index));
}

}  // namespace

void TMainForm::AddDevice() {
  // With a device selected, the new device takes its kind without showing the picker. Otherwise
  // the picker decides, and its dtNone makes AddNewDevice return at once. NotifyDevicesChanged
  // runs in either case.
  const TDeviceType type = FSelection.Device ? FSelection.Device->DeviceType() : SelectDeviceType(this);
  AddNewDevice(type, nullptr);
  NotifyDevicesChanged();
}

void TMainForm::AddNewDevice(TDeviceType AType, const TDevice* ATemplate) {
  TConfiguration* config = CurrentConfig();
  if (AType == dtNone || !config) return;
  // The third argument is false here, whereas ShowDeviceSettings passes true. A kind with no form
  // gives null and the command does nothing.
  std::unique_ptr<TDeviceForm> form = TDeviceForm::CreateDeviceForm(this, AType, false);
  if (!form) return;
  // The form starts from the template's values. A template also suppresses the empty group added
  // further down.
  if (ATemplate) form->Device().Assign(*ATemplate);
  // The device group is found again by name after each modal wait.
  const std::string groupName = FSelection.DeviceGroup ? FSelection.DeviceGroup->FullName() : std::string();
  // The loop reopens the same form after a duplicate-name error, so the user's entries are kept.
  // Every other path leaves through a return.
  for (;;) {
    const int result = ExecRegistered(*form);
    // Cancel, or a run started while the dialog was open, ends the command with nothing added.
    if (AppState().Running() || result != QDialog::Accepted) return;
    // A fresh device is made and filled from the form's copy, so the form keeps its own device.
    std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(AType);
    if (!device) return;
    device->Assign(form->Device());
    TDeviceGroup* owner = FindDeviceGroup(*config, groupName);
    device->SetOwner(owner);
    const std::string fullName = device->FullName();
    // On a duplicate, the device built in this pass is destroyed at the end of the iteration, and
    // the dialog is shown again.
    if (config->DevicesList().FindDeviceByFullName(fullName) >= 0) {
      ShowErrorBox(Caption(), DeviceExistsText(fullName));
      continue;
    }
    // The raw pointer is taken before ownership moves into the devices list.
    TDevice* added = device.get();
    config->DevicesList().Add(std::move(device));
    // Only kinds that allow it get one empty group named GROUP_OF_NEW_DEVICE, and only when not
    // copied from a template.
    if (added->EnableAddEmptyGroup() && !ATemplate) {
      std::unique_ptr<TGroup> group = added->CreateGroup(nullptr);
      group->SetName(GROUP_OF_NEW_DEVICE);
      added->Groups().Add(std::move(group));
    }
    // A device with no owner, or whose owner has no node, goes under the tree's root.
    QTreeWidgetItem* parent = owner ? FindNode(owner) : nullptr;
    {
      // Tree signals are blocked while the node is inserted; SelectNode then handles the resulting
      // current item explicitly.
      const QSignalBlocker blocker(FTree);
      FObjectTree->AddDeviceNode(parent ? parent : FObjectTree->Root(), *added);
    }
    added->UpdateTagsNames();
    SelectNode(FTree->currentItem(), true);
    SetConfigChanged(true);
    return;
  }
}

void TMainForm::EditDevice(TDeviceType AType) {
  TConfiguration* config = CurrentConfig();
  TDevice* device = FSelection.Device;
  if (!config || !device) return;
  std::unique_ptr<TDeviceForm> form = TDeviceForm::CreateDeviceForm(this, AType, false);
  if (!form) return;
  // The form edits a copy. The device itself changes only at the Assign below, after the name
  // check passes.
  form->Device().Assign(*device);
  bool ok = false;
  // Also after Cancel and after an exception: the blocks planned again, the names rebuilt.
  auto finish = [&] {
    // Skips everything if a run started or the device left the list during the modal wait, so a
    // removed device is never touched.
    if (AppState().Running() || config->DevicesList().IndexOf(device) < 0) return;
    if (ok) SetConfigChanged(true);
    ReplanBlocks(*device);
    device->UpdateTagsNames();
  };
  try {
    // Repeats the dialog after each duplicate-name error. Cancel leaves ok false, so only finish's
    // replan and rename run.
    while (ExecRegistered(*form) == QDialog::Accepted) {
      const int found = config->DevicesList().FindDeviceByFullName(form->Device().FullName());
      // Finding the device's own index means the name is unchanged. For example, a device at index
      // 3 that keeps its name finds 3 and is accepted.
      if (found < 0 || found == config->DevicesList().IndexOf(device)) {
        ok = true;
        break;
      }
      ShowErrorBox(Caption(), DeviceExistsText(form->Device().FullName()));
    }
    // Checked again because a run may have started, or the device gone, during the dialog.
    if (ok && !AppState().Running() && config->DevicesList().IndexOf(device) >= 0) {
      // The list and the tree let go of the old groups and tags before the copy replaces them.
      ClearLists();
      device->Assign(form->Device());
      QTreeWidgetItem* node = FindNode(device);
      // The node's expanded state is read before the rebuild and restored after it.
      const bool expanded = node && node->isExpanded();
      {
        const QSignalBlocker blocker(FTree);
        if (node) FTree->setCurrentItem(node);
        FObjectTree->AddDeviceNode(nullptr, *device, node);
      }
      if (node && expanded) node->setExpanded(true);
      // The rebuilt node becomes the selection. Selected objects are dropped because they may
      // point at tags the Assign replaced.
      FSelectedNode = node;
      FSelectedObjects.clear();
    }
  } catch (...) {
    // finish runs on the exception path too, and the exception is then rethrown unchanged.
    finish();
    throw;
  }
  finish();
}

void TMainForm::ShowDeviceSettings(TDevice* ADevice) {
  TConfiguration* config = CurrentConfig();
  // Settings are withheld only when the configuration is both locked and protected. With no
  // configuration they are still shown.
  if (!ADevice || (config && config->Locked() && config->ConfigProtected())) return;
  std::unique_ptr<TDeviceForm> form = TDeviceForm::CreateDeviceForm(this, ADevice->DeviceType(), true);
  if (!form) return;
  form->Device().Assign(*ADevice);
  // The result is ignored and the form's copy is discarded, so the device never changes here.
  UiServices().Dialogs->Exec(*form);
}

void TMainForm::DeleteDevice() {
  TConfiguration* config = CurrentConfig();
  TDevice* device = FSelection.Device;
  if (!config || !device) return;
  if (AskUser(Caption(), TPromptKind::pkQuestion, DeleteDeviceText(device->Name()), TPromptButtons::pbYesNo) !=
      TPromptAnswer::paYes)
    return;
  // Checked again after the question, since the user may have started a run or the device may have
  // gone while it was open.
  if (AppState().Running() || config->DevicesList().IndexOf(device) < 0) return;
  QTreeWidgetItem* node = FindNode(device);
  // The parent is captured before deletion. A node not found, or with no parent, falls back to the
  // root.
  QTreeWidgetItem* parent = node && node->parent() ? node->parent() : FObjectTree->Root();
  // Lists and selection are cleared before Remove, so nothing in the window still refers to the
  // device.
  ClearLists();
  FSelection = {};
  config->DevicesList().Remove(device);
  FSelectedObjects.clear();
  {
    const QSignalBlocker blocker(FTree);
    // Deleting the item with signals blocked keeps the tree from reporting a selection change for
    // a node that is going away.
    delete node;
  }
  // FSelectedNode may have been the deleted node, so it is nulled before the parent is selected.
  FSelectedNode = nullptr;
  SelectNode(parent, false);
  SetConfigChanged(true);
  NotifyDevicesChanged();
}

void TMainForm::DeleteAllDeviceTags() {
  // Cleared even when the command returns early below.
  FSelectedObjects.clear();
  TDevice* device = FSelection.Device;
  if (!device || !device->EnableEdit()) return;
  if (AskUser(Caption(), TPromptKind::pkQuestion, DeleteAllTagsText(device->Name()), TPromptButtons::pbYesNo) !=
      TPromptAnswer::paYes)
    return;
  TConfiguration* config = CurrentConfig();
  // The configuration and the device's presence are checked only after the question, which is
  // modal.
  if (AppState().Running() || !config || config->DevicesList().IndexOf(device) < 0) return;
  SetConfigChanged(true);
  ClearLists();
  // The device's node: a selected tag group goes with its group.
  QTreeWidgetItem* node = FindNode(device);
  {
    const QSignalBlocker blocker(FTree);
    if (node) {
      FTree->setCurrentItem(node);
      // All tree children of the device are taken and deleted, matching RemoveAllGroups below.
      qDeleteAll(node->takeChildren());
    }
  }
  device->RemoveAllGroups();
  // Read blocks are planned again for the now empty device; this matters only for the
  // Modbus-planned kinds.
  ReplanBlocks(*device);
  // Falls back to the root when the device had no node.
  SelectNode(node ? node : FObjectTree->Root(), true);
}

}  // namespace zorvu::gui
