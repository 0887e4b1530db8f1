#pragma once
// The device editors of the OPC client kinds: name, the connection (of the kind's own sort),
// description, the MQTT frame, and the defaults of new groups: update rate and, for OPC DA,
// deadband. No channel picker: the device reaches its server through the connection.
#include "clients/OPCServerClient.h"
#include "gui/editors/EditorForms.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QTabWidget;

namespace zorvu {
class TOPCClientDevice;
}

namespace zorvu::gui {

class TOPCClientDeviceForm : public TDeviceForm {
  Q_OBJECT
 public:
  QTabWidget* PageControl;
  QWidget *MainTabSheet, *MQTTSheet, *AddTabSheet;
  QLineEdit* NameEdit;
  QLabel* ServerLabel;
  QComboBox* ServerComboBox;
  QLabel* DescrLabel;
  QPlainTextEdit* DescrMemo;
  QGroupBox* DefaultSettingsGroupBox;
  QLineEdit* UpdateRateEdit;
  QLineEdit* DeadbandEdit = nullptr;  // OPC DA only

  TOPCClientDevice& ClientDevice() const;

 protected:
  TOPCClientDeviceForm(QWidget* AOwner, TOPCServerType AServerType);
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  void CreateEditedDevice(TDeviceType AType) override;
  QWidget* GetMQTTParent() override { return MQTTSheet; }

 private:
  TOPCServerType FServerType;
  bool FFilling = false;
};

class TOPCDAClientDeviceForm : public TOPCClientDeviceForm {
  Q_OBJECT
 public:
  explicit TOPCDAClientDeviceForm(QWidget* AOwner);
};

class TOPCUAClientDeviceForm : public TOPCClientDeviceForm {
  Q_OBJECT
 public:
  explicit TOPCUAClientDeviceForm(QWidget* AOwner);
};

}  // namespace zorvu::gui
