#pragma once
// TSysInfoDeviceForm: the device editor of the host information device: name and
// description only; the device reads its own host, so it has no channel.
#include "gui/editors/CatalogueDeviceForm.h"

namespace zorvu::gui {

class TSysInfoDeviceForm : public TCatalogueDeviceForm {
  Q_OBJECT
 public:
  explicit TSysInfoDeviceForm(QWidget* AOwner);
  ~TSysInfoDeviceForm() override;

  QWidget *DeviceSheet = nullptr, *MQTTSheet = nullptr;

 protected:
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetMQTTParent() override { return MQTTSheet; }
  void CreateEditedDevice(TDeviceType AType) override;
};

void RegisterSysInfoDeviceForm();

}  // namespace zorvu::gui
