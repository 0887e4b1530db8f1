#pragma once
// TMeterDeviceForm: what the Mercury 230 and SET/PSCh device editors share on the meters'
// common base: name, number, description and poll switch, the page "Связь" with the link test
// period in whole seconds, the " Коррекция времени " group and the ratio edits' rule.
#include "gui/editors/CatalogueDeviceForm.h"

class QCheckBox;
class QFormLayout;
class QGroupBox;
class QRadioButton;
class QVBoxLayout;

namespace zorvu {
class TElectricCounter;
}

namespace zorvu::gui {

class TMeterDeviceForm : public TCatalogueDeviceForm {
  Q_OBJECT
 public:
  QGroupBox* PasswordsBox = nullptr;
  TLinkControls Link;
  TCorrectTimeControls CorrectTime;
  QGroupBox* KiKuGroupBox = nullptr;
  QRadioButton* ManualDeviceKoefRadioBox = nullptr;
  QLineEdit *KiEdit = nullptr, *KuEdit = nullptr;

  TElectricCounter& Counter() const;

 protected:
  // The meters take passwords of up to six characters.
  static constexpr const char* PASSWORD_HINT = "Пароль не может иметь более 6 символов!";

  explicit TMeterDeviceForm(QWidget* AOwner);
  // The page "Устройство" (TabSheet1): the four device rows and the passwords' box (empty,
  // captioned, its form in APasswords).
  TDevicePage BuildDevicePage(const char* APasswordsCaption, QFormLayout*& APasswords);
  // The page "Связь"; the tries and the test period run their rules while the dialog fills.
  void BuildLinkPage(QWidget& APage);
  // The correction group: the check box runs while the dialog fills, the moment does not.
  void BuildCorrectTime(QVBoxLayout& ALayout, QWidget* AParent);
  // " Коэффициенты Ki и Ku " with Ki and Ku, disabled until manual ratios are chosen; the
  // buttons are added by the editor into the returned layout before Ki and Ku.
  QFormLayout* BuildRatios(QVBoxLayout& ALayout, QWidget* AParent);
  // A ratio button: when clicked (also while filling, if AWhileFilling) ASet, then the rule.
  void BindRatioButton(QRadioButton* AButton, std::function<void()> ASet, bool AWhileFilling);
  // The shared rows, the link page and the correction group from the device.
  void ShowCounterSettings();
  void ApplyRatioRule();
  QGroupBox* ChannelsGroupBox() const { return Link.ChannelsGroupBox; }
};

}  // namespace zorvu::gui
