#pragma once
// The MQTT device's editor: name, description, the broker and the defaults for the binding
// of its tags. It has no channel picker and no device MQTT frame.
#include "gui/editors/EditorForms.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QTabWidget;

namespace zorvu::gui {

class TMQTTDeviceDefaults;

class TMQTTDeviceForm : public TDeviceForm {
  Q_OBJECT
 public:
  explicit TMQTTDeviceForm(QWidget* AOwner);

  QTabWidget* PageControl;
  QWidget* DeviceSheet;
  QLineEdit* DeviceNameEdit;
  QLineEdit* DescrEdit;
  QLabel* Label1;
  QGroupBox* SettingsGroupBox;
  TMQTTDeviceDefaults* Defaults = nullptr;

 protected:
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  void CreateEditedDevice(TDeviceType AType) override;
};

}  // namespace zorvu::gui
