#pragma once
// TMercury230DeviceForm: the device editor of the Mercury 230 meter: network number, session
// level and password, tries and link test, the profile buffer, the daily clock correction
// and where the transformer ratios come from.
#include "gui/editors/MeterDeviceForm.h"

class QComboBox;

namespace zorvu {
class TMercury230;
}

namespace zorvu::gui {

class TMercury230DeviceForm : public TMeterDeviceForm {
  Q_OBJECT
 public:
  explicit TMercury230DeviceForm(QWidget* AOwner);
  ~TMercury230DeviceForm() override;

  QWidget *TabSheet1 = nullptr, *TabSheet2 = nullptr, *TabSheet3 = nullptr, *TabSheet4 = nullptr;
  QComboBox* UserLevelBox = nullptr;
  QLineEdit* UserPasswordEdit = nullptr;
  QCheckBox* HexCheckBox = nullptr;
  QLineEdit* BuffSizeEdit = nullptr;
  QRadioButton *NotUseDeviceKoefRadioBox = nullptr, *UseDeviceKoefRadioBox = nullptr;

  TMercury230& Meter() const;

 protected:
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetChannelsParent() override { return ChannelsGroupBox(); }
  QWidget* GetMQTTParent() override { return TabSheet3; }
  void CreateEditedDevice(TDeviceType AType) override;
};

void RegisterMercury230DeviceForm();

}  // namespace zorvu::gui
