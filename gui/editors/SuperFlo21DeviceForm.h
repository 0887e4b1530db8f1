#pragma once
// TSuperFlo21DeviceForm: the device editor of the SuperFlo-21B flow computer: address, poll
// switch, failure rules, and the automatic clock correction with its tolerances, which the
// device itself keeps consistent (the minimum at most half the maximum).
#include "gui/editors/CatalogueDeviceForm.h"

namespace zorvu {
class TSuperFloDevice;
}

namespace zorvu::gui {

class TSuperFlo21DeviceForm : public TCatalogueDeviceForm {
  Q_OBJECT
 public:
  explicit TSuperFlo21DeviceForm(QWidget* AOwner);
  ~TSuperFlo21DeviceForm() override;

  QWidget *TabSheet1 = nullptr, *TabSheet2 = nullptr, *MQTT = nullptr, *OtherTabSheet = nullptr;
  TLinkControls Link;
  TCorrectTimeControls CorrectTime;
  QLineEdit *MinTimeEdit = nullptr, *MaxTimeEdit = nullptr;

  TSuperFloDevice& SuperFlo() const;

 protected:
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetChannelsParent() override { return Link.ChannelsGroupBox; }
  QWidget* GetMQTTParent() override { return MQTT; }
  void CreateEditedDevice(TDeviceType AType) override;
};

void RegisterSuperFlo21DeviceForm();

}  // namespace zorvu::gui
