#pragma once
// Shared by the tests of the I/O module, VSE, service and simulation editors: their
// configuration file, finding its devices, and opening a registered editor on a copy.
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <fstream>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "gui/editors/EditHelpers.h"
#include "gui/editors/EditorForms.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"

namespace zorvu::guitest {

inline std::string ReadWholeFile(const std::string& APath) {
  std::ifstream in(APath);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string DeviceEditorsConfig() {
  return ReadWholeFile(std::string(ZORVU_SOURCE_DIR) + "/tests/unit/gui/configs/device-editors.cfx");
}

inline TDevice* DeviceNamed(TConfiguration& AConfig, const std::string& AFullName) {
  const int index = AConfig.DevicesList().FindDeviceByFullName(AFullName);
  return index < 0 ? nullptr : AConfig.DevicesList().GetDevice(index);
}

// The registered editor of the kind as TForm, shown (which fills it) on a copy of ASource when
// given; null when the kind has another editor or none.
template <class TForm>
std::unique_ptr<TForm> OpenDeviceEditor(TDeviceType AType, const TDevice* ASource = nullptr, bool AReadOnly = false) {
  std::unique_ptr<gui::TDeviceForm> form = gui::TDeviceForm::CreateDeviceForm(nullptr, AType, AReadOnly);
  auto* typed = dynamic_cast<TForm*>(form.get());
  if (!typed) return nullptr;
  form.release();
  std::unique_ptr<TForm> editor(typed);
  if (ASource) editor->Device().Assign(*ASource);
  editor->show();
  return editor;
}

// The system bus of this process points at another address (a test's bus, or none) while it
// lives, so the service editor never asks the host's manager.
class TBusAddressScope {
 public:
  explicit TBusAddressScope(const std::string& AAddress) {
    if (const char* old = getenv("DBUS_SYSTEM_BUS_ADDRESS")) FOld = old;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", AAddress.c_str(), 1);
  }
  ~TBusAddressScope() {
    if (FOld)
      setenv("DBUS_SYSTEM_BUS_ADDRESS", FOld->c_str(), 1);
    else
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  TBusAddressScope(const TBusAddressScope&) = delete;
  TBusAddressScope& operator=(const TBusAddressScope&) = delete;

 private:
  std::optional<std::string> FOld;
};

// The refusal an edit shows (empty when none).
inline QString EditError(QWidget* AEdit) { return AEdit->property(gui::CHECK_ERROR_PROPERTY).toString(); }

}  // namespace zorvu::guitest
