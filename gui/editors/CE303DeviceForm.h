#pragma once
// TCE303DeviceForm: the device editor of the CE303 meter (IEC 61107): address and password
// (cut to their limits as they are typed), the session mode, tries and silence, the daily
// clock correction with its largest step.
#include "gui/editors/CatalogueDeviceForm.h"

class QGroupBox;

namespace zorvu {
class TCE303Device;
}

namespace zorvu::gui {

class TCE303DeviceForm : public TCatalogueDeviceForm {
  Q_OBJECT
 public:
  explicit TCE303DeviceForm(QWidget* AOwner);
  ~TCE303DeviceForm() override;

  QWidget *TabSheet1 = nullptr, *TabSheet2 = nullptr, *TabSheet3 = nullptr, *TabSheet4 = nullptr;
  QGroupBox* PasswordsBox = nullptr;
  QLineEdit* PasswordEdit = nullptr;
  QCheckBox* ProgModeCheckBox = nullptr;
  TLinkControls Link;
  QLineEdit* SilentTimeEdit = nullptr;
  TCorrectTimeControls CorrectTime;
  QLineEdit* MaxCorrectionEdit = nullptr;

  TCE303Device& Meter() const;

 protected:
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetChannelsParent() override { return Link.ChannelsGroupBox; }
  QWidget* GetMQTTParent() override { return TabSheet3; }
  void CreateEditedDevice(TDeviceType AType) override;

 private:
  // The length rule: a longer text is cut to ALimit with the caret at its end, then stored.
  void BindCutText(QLineEdit* AEdit, int ALimit, std::function<void(const std::string&)> ASet);
  void ApplyPasswordRule();
};

void RegisterCE303DeviceForm();

}  // namespace zorvu::gui
