#pragma once
// What the tests of the SPbus, SNMP and Omni editors share: the configuration file of these
// devices, lookups in it, and an editor opened on a device or tag as the window would open it.
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "GuiTestKit.h"
#include "gui/editors/EditorForms.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/TagsUnit.h"

namespace zorvu::guitest {

inline std::string DeviceEditorsConfig() {
  std::ifstream in(std::string(ZORVU_SOURCE_DIR) + "/tests/unit/gui/configs/device-editors.cfx");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline TDevice* DeviceByName(TConfiguration& AConfig, const std::string& AFullName) {
  const int index = AConfig.DevicesList().FindDeviceByFullName(AFullName);
  return index < 0 ? nullptr : AConfig.DevicesList().GetDevice(index);
}

inline TTag* TagByName(TConfiguration& AConfig, const std::string& ADevice, const std::string& ATag) {
  TDevice* device = DeviceByName(AConfig, ADevice);
  return device ? device->Tags().FindTagByFullName(ADevice + "." + ATag) : nullptr;
}

// The device's tag editor on a copy of ATag (null: a new tag), shown.
template <class TForm>
std::unique_ptr<TForm> OpenTagEditor(TDevice& ADevice, TTag* ATag, bool AReadOnly = false) {
  std::string error;
  std::unique_ptr<gui::TTagForm> form = gui::TTagForm::CreateTagForm(nullptr, &ADevice, ATag, AReadOnly, error);
  auto* typed = dynamic_cast<TForm*>(form.get());
  if (!typed) return nullptr;
  form.release();
  if (ATag) typed->Tag().Assign(*ATag);
  typed->show();
  return std::unique_ptr<TForm>(typed);
}

// The kind's device editor on a copy of ADevice (null: a new device), shown.
template <class TForm>
std::unique_ptr<TForm> OpenDeviceEditor(TDeviceType AType, const TDevice* ADevice = nullptr, bool AReadOnly = false) {
  std::unique_ptr<gui::TDeviceForm> form = gui::TDeviceForm::CreateDeviceForm(nullptr, AType, AReadOnly);
  auto* typed = dynamic_cast<TForm*>(form.get());
  if (!typed) return nullptr;
  form.release();
  if (ADevice) typed->Device().Assign(*ADevice);
  typed->show();
  return std::unique_ptr<TForm>(typed);
}

}  // namespace zorvu::guitest
