#pragma once
// TVKT7DeviceForm: the device editor of the VKT-7 heat computer: network number, the kind of
// address prefix with its extended number, and the failure rules.
#include "gui/editors/CatalogueDeviceForm.h"

class QComboBox;
class QFormLayout;

namespace zorvu {
class TVKT7Device;
}

namespace zorvu::gui {

class TVKT7DeviceForm : public TCatalogueDeviceForm {
  Q_OBJECT
 public:
  explicit TVKT7DeviceForm(QWidget* AOwner);
  ~TVKT7DeviceForm() override;

  QWidget *TabSheet1 = nullptr, *TabSheet2 = nullptr, *MQTT = nullptr;
  QComboBox* AddrTypeBox = nullptr;
  QLineEdit* ExtIDEdit = nullptr;
  QWidget* SelectChannelsPanel = nullptr;
  TLinkControls Link;

  TVKT7Device& VKT7() const;

 protected:
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetChannelsParent() override { return SelectChannelsPanel; }
  QWidget* GetMQTTParent() override { return MQTT; }
  void CreateEditedDevice(TDeviceType AType) override;

 private:
  // Stores the kind of prefix; "Расш. ID" is shown for the extended address only.
  void AddrTypeChanged();
  QFormLayout* FDeviceRows = nullptr;
};

void RegisterVKT7DeviceForm();

}  // namespace zorvu::gui
