#pragma once
// What the tests of the window's editing commands share: the window on a loaded configuration
// with a dialog runner that plays steps in the real modal loops, and builders of Modbus devices
// with groups and register tags.
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>
#include <memory>
#include <string>
#include <vector>

#include "ConfigKit.h"
#include "GuiTestKit.h"
#include "TestEditors.h"
#include "drivers/modbus/ModbusRegister.h"
#include "gui/main/MainForm.h"
#include "gui/main/RegsModel.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/GroupUnit.h"

namespace zorvu::guitest {

struct TEditingFixture {
  explicit TEditingFixture(const std::string& AXml = TConfigFixture().Xml(), const std::string& APath = "test.cfx") {
    runtime.Load(AXml, APath);
    gui::UiServices().Dialogs = runner;
    form.Initialize();
  }
  TConfiguration& Config() { return runtime.Config(); }
  TDevice* Device(const std::string& AFullName) { return FindDevice(Config(), AFullName); }
  TDeviceGroup* DeviceGroup(const std::string& AFullName) {
    const int index = Config().GroupsList().FindGroupByFullName(AFullName);
    return index < 0 ? nullptr : dynamic_cast<TDeviceGroup*>(Config().GroupsList().GetItem(index));
  }
  // Selects the list's rows (the list then counts as used last).
  void SelectRows(const std::vector<int>& ARows) {
    QTableView& view = form.RegsView();
    view.clearSelection();
    for (int row : ARows)
      view.selectionModel()->select(form.RegsModel().index(row, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  TGuiRuntime runtime;
  std::shared_ptr<TLoopDialogRunner> runner = std::make_shared<TLoopDialogRunner>();
  gui::TMainForm form;
};

// The group editor's step: the name typed, then OK.
inline TLoopDialogRunner::TStep GroupName(const std::string& AName) {
  return [AName](QDialog& ADialog) {
    Child<QLineEdit>(ADialog, "GroupNameEdit")->setText(QString::fromStdString(AName));
    Child<QPushButton>(ADialog, "OKButton")->click();
  };
}

inline TLoopDialogRunner::TStep ClickButton(const char* AName) {
  return [AName](QDialog& ADialog) { Child<QPushButton>(ADialog, AName)->click(); };
}

inline TDevice* AddDevice(TConfiguration& AConfig, TDeviceType AType, const std::string& AName,
                          TDeviceGroup* AOwner = nullptr) {
  std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(AType);
  device->SetName(AName);
  device->SetOwner(AOwner);
  TDevice* added = device.get();
  AConfig.DevicesList().Add(std::move(device));
  return added;
}

inline TGroup* AddTagGroup(TDevice& ADevice, const std::string& AName, TGroup* AParent = nullptr) {
  std::unique_ptr<TGroup> group = ADevice.CreateGroup(AParent);
  group->SetName(AName);
  group->SetParent(AParent);
  TGroup* added = group.get();
  ADevice.Groups().Add(std::move(group));
  return added;
}

// A register tag of the device's own tag class, in the group.
inline TModbusRegister* AddRegister(TDevice& ADevice, TGroup* AGroup, const std::string& AName, uint16_t AType,
                                    uint16_t AAddress, uint8_t ABit = 0, TModbusSpaceType ASpace = msRHR) {
  std::unique_ptr<TTag> tag = ADevice.CreateTag();
  auto* reg = dynamic_cast<TModbusRegister*>(tag.get());
  reg->SetName(AName);
  reg->SetGroup(AGroup);
  reg->SetvType(AType);
  reg->SetSpaceType(ASpace);
  reg->SetAddr(AAddress);
  reg->SetWriteAddr(AAddress);
  reg->SetBitAddr(ABit);
  reg->SetWriteBitAddr(ABit);
  ADevice.InsertTag(std::move(tag));
  ADevice.UpdateTagsNames();
  return reg;
}

inline std::vector<std::string> TagNames(const TDevice& ADevice) {
  std::vector<std::string> names;
  for (int i = 0; i < ADevice.Tags().Count(); ++i) names.push_back(ADevice.Tags().GetItem(i)->Name());
  return names;
}

}  // namespace zorvu::guitest
