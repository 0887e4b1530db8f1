/*
 * Declares the SEM-3 device editor, its password length limit with the message for it, and the
 * widgets the constructor builds; each widget pointer stays null until then.
 */
#pragma once
// TUPIDeviceForm: the device editor of the SEM-3 summator (a UPI concentrator): address,
// access password, clock period and the device's own try count and wait.
#include <QtWidgets/QGroupBox>

#include "gui/editors/EditorForms.h"

class QCheckBox;
class QTabWidget;

namespace zorvu {
class TUPIDevice;
}

namespace zorvu::gui {

// FormatHint fills %u with UPI_PASSWORD_MAX_LENGTH.
constexpr const char* UPI_PASSWORD_TOO_LONG_TEXT = "Пароль не может содержать более %u символов";
// Counted in QString characters of the edit's text.
constexpr unsigned UPI_PASSWORD_MAX_LENGTH = 8;

class TUPIDeviceForm : public TDeviceForm {
  Q_OBJECT
 public:
  explicit TUPIDeviceForm(QWidget* AOwner);
  ~TUPIDeviceForm() override;

  QTabWidget* PageControl = nullptr;
  QWidget *TabSheet1 = nullptr, *OtherTabSheet = nullptr, *TabSheet2 = nullptr, *MQTT = nullptr;
  QLineEdit *DeviceNameEdit = nullptr, *IDEdit = nullptr, *DescrEdit = nullptr, *PasswordEdit = nullptr;
  QCheckBox *EnablePollCheckBox = nullptr, *PasswordCheckBox = nullptr;
  QGroupBox* DateTimeGroupBox = nullptr;
  QLineEdit* DateTimePeriodEdit = nullptr;
  // Copied from the link page's controls; GetChannelsParent returns it.
  QGroupBox* ChannelsGroupBox = nullptr;
  QLineEdit *TryCountEdit = nullptr, *TryDelayEdit = nullptr;

  TUPIDevice& UPIDevice() const;

 protected:
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetChannelsParent() override { return ChannelsGroupBox; }
  QWidget* GetMQTTParent() override { return MQTT; }
  void CreateEditedDevice(TDeviceType AType) override;

 private:
  void PasswordEditChange();
  void PasswordCheckBoxClick(bool AChecked);
  void UpdatePasswordEdit();

  // Set by ShowSettings while it fills the controls, so every handler skips its write back to the
  // device.
  bool FFilling = false;
};

void RegisterUPIDeviceForm();

}  // namespace zorvu::gui
