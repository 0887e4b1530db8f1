#pragma once
// TGranElectroDeviceForm: the device editor of the Gran CC-101 and CC-301 meters: network
// address, password, the failure rules and the automatic clock correction with its mode.
#include "gui/editors/CatalogueDeviceForm.h"

class QComboBox;

namespace zorvu {
class TGranElectro;
}

namespace zorvu::gui {

class TGranElectroDeviceForm : public TCatalogueDeviceForm {
  Q_OBJECT
 public:
  explicit TGranElectroDeviceForm(QWidget* AOwner);
  ~TGranElectroDeviceForm() override;

  QWidget *TabSheet1 = nullptr, *TabSheet2 = nullptr, *OtherTabSheet = nullptr, *MQTT = nullptr;
  QLineEdit* PasswordEdit = nullptr;
  TLinkControls Link;
  TCorrectTimeControls CorrectTime;
  QComboBox* CorrModeComboBox = nullptr;

  TGranElectro& GranDevice() const;

 protected:
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetChannelsParent() override { return Link.ChannelsGroupBox; }
  QWidget* GetMQTTParent() override { return MQTT; }
  void CreateEditedDevice(TDeviceType AType) override;
};

void RegisterGranElectroDeviceForm();

}  // namespace zorvu::gui
