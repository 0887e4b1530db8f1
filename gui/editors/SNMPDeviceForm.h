#pragma once
// TSNMPDeviceForm: the SNMP agent's device editor (objects per request and the retry rules; the
// version, community and address belong to the SNMP channel). The numbers are taken on OK; a
// text that is no positive integer in range is marked while typing and keeps the old value.
#include "gui/editors/EditorForms.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QTabWidget;

namespace zorvu {
class TSNMPDevice;
}

namespace zorvu::gui {

class TSNMPDeviceForm : public TDeviceForm {
  Q_OBJECT
 public:
  explicit TSNMPDeviceForm(QWidget* AOwner);
  ~TSNMPDeviceForm() override;

  QTabWidget* PageControl = nullptr;
  QWidget *TabSheet1 = nullptr, *TabSheet2 = nullptr, *TabSheet3 = nullptr;
  QLineEdit *DeviceNameEdit = nullptr, *DescrEdit = nullptr;
  QCheckBox* EnableCheckBox = nullptr;
  QGroupBox* ChannelsGroupBox = nullptr;
  QLineEdit *TryDelayEdit = nullptr, *TryCountEdit = nullptr, *ParamsCountEdit = nullptr;
  QComboBox* AllTagsComboBox = nullptr;

  TSNMPDevice& SNMPDevice() const;

 protected:
  void ShowSettings() override;
  bool ApplySettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetChannelsParent() override;
  QWidget* GetMQTTParent() override { return TabSheet3; }
  void CreateEditedDevice(TDeviceType AType) override;

 private:
  // Each number field's check; true when its text is taken. AStore writes it into the device.
  bool TakeNumbers(bool AStore);

  bool FFilling = false;
};

void RegisterSNMPDeviceForm();

}  // namespace zorvu::gui
