/*
 * Builds the CE303 meter editor's pages and binds each control to a setter on the meter being
 * edited, so each accepted change is written at once. Address and password are cut to their limits
 * as they are typed. Numeric fields go through range checks before their narrowing casts. The
 * password edit is enabled only in programming mode and only while the form is editable.
 * ShowSettings loads every field inside Fill, so the handlers do not write the loaded values back.
 */
#include "gui/editors/CE303DeviceForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "drivers/meters2/ce303/Ce303Device.h"
#include "model/Config.h"

namespace zorvu::gui {

namespace {

// The longest address and password accepted. A longer text is cut to these lengths.
constexpr int ADDRESS_LIMIT = 32;
constexpr int PASSWORD_LIMIT = 6;
constexpr TEditCheck HOUR_RANGE = RangeCheck(HOUR_OF_DAY_RANGE, "Значение часа должно быть в диапазоне от 0 до 23",
                                             "Значение часа должно быть в диапазоне от 0 до 23");
constexpr TEditCheck CE303_MINUTE_RANGE = RangeCheck(MINUTE_RANGE, "Значение минуты должно быть в диапазоне от 0 до 59",
                                                     "Значение минуты должно быть в диапазоне от 0 до 59");
// The largest clock correction is checked against 1 to 29 seconds. Below and above share the same
// message.
constexpr TEditCheck MAX_CORRECTION_RANGE =
    RangeCheck(1, 29, "Величина коррекции должна быть в диапазоне от 1 до 29 секунд",
               "Величина коррекции должна быть в диапазоне от 1 до 29 секунд");

}  // namespace

TCE303DeviceForm::TCE303DeviceForm(QWidget* AOwner) : TCatalogueDeviceForm(AOwner) {
  setObjectName("CE303DeviceForm");
  // IDEdit is created here because an ID label is passed. The address binding below depends on
  // that.
  const TDevicePage page1 = AddDevicePage("TabSheet1", "Сетевой номер", "EnablePollCheckBox");
  TabSheet1 = page1.Page;
  PasswordsBox = new QGroupBox(QString::fromUtf8(" Пароль "), TabSheet1);
  PasswordsBox->setObjectName("PasswordsBox");
  auto* passwords = new QFormLayout(PasswordsBox);
  PasswordEdit = AddPasswordEdit(*passwords, PasswordsBox, "PasswordEdit", "Пароль");
  // Shown, so that a meter stored in read mode can be switched back to programming.
  ProgModeCheckBox = AddCheckRow(*passwords, PasswordsBox, "ProgModeCheckBox", "Режим программирования");
  page1.Add(PasswordsBox);

  TabSheet2 = AddNamedPage(*PageControl, "TabSheet2", "Связь");
  Link = AddLinkPage(*TabSheet2, false);
  SilentTimeEdit = AddLabelledEdit(*Link.Layout, TabSheet2, "SilentTimeEdit", "Время ожидание данных прибором, мс");

  TabSheet4 = AddNamedPage(*PageControl, "TabSheet4", "Разное");
  auto* page4 = new QVBoxLayout(TabSheet4);
  CorrectTime = AddCorrectTimeGroup(*page4, TabSheet4, true, false);
  MaxCorrectionEdit = AddLabelledEdit(*CorrectTime.Layout, CorrectTime.Box, "MaxCorrectionEdit",
                                      "Макс. величина коррекции, сек");
  MaxCorrectionEdit->setToolTip(QString::fromUtf8("Максимальная величина коррекции"));
  page4->addStretch(1);

  TabSheet3 = AddNamedPage(*PageControl, "TabSheet3", "MQTT");
  MakeFrameHost(*TabSheet3);

  // The ID edit holds the meter's address.
  BindCutText(IDEdit, ADDRESS_LIMIT, [this](const std::string& AText) { Meter().SetAddress(AText); });
  BindCutText(PasswordEdit, PASSWORD_LIMIT, [this](const std::string& AText) { Meter().SetPassword(AText); });
  // Switching the mode also enables or disables the password edit at once.
  BindCheck(ProgModeCheckBox, [this](bool AOn) {
    Meter().SetMode(AOn ? iecProg : iecRead);
    ApplyPasswordRule();
  });
  BindTries(
      Link.TryCountEdit, Link.TryDelayEdit, [this](uint32_t AValue) { Meter().SetTryCount(AValue); },
      [this](uint32_t AValue) { Meter().SetTryDelay(AValue); });
  BindInt(SilentTimeEdit, WidthRange<uint32_t>(),
          [this](int64_t AValue) { Meter().SetSilenceTime(static_cast<uint32_t>(AValue)); });
  BindCheck(CorrectTime.AutoCorrectTimeBox, [this](bool AOn) { Meter().SetAutoCorrectTime(AOn); });
  // The range check keeps the hour within 0 to 23, so the cast to uint8_t receives only values
  // that fit.
  BindInt(CorrectTime.HourEdit, HOUR_RANGE, [this](int64_t AValue) { Meter().SetHourCorr(static_cast<uint8_t>(AValue)); });
  BindInt(CorrectTime.MinuteEdit, CE303_MINUTE_RANGE,
          [this](int64_t AValue) { Meter().SetMinCorr(static_cast<uint8_t>(AValue)); });
  BindInt(MaxCorrectionEdit, MAX_CORRECTION_RANGE,
          [this](int64_t AValue) { Meter().SetMaxCorrection(static_cast<uint8_t>(AValue)); });
  resize(460, 420);
}

TCE303DeviceForm::~TCE303DeviceForm() = default;

// The static cast relies on FDevice being a TCE303Device, which CreateEditedDevice makes for the
// type this form is registered for.
TCE303Device& TCE303DeviceForm::Meter() const { return static_cast<TCE303Device&>(*FDevice); }

void TCE303DeviceForm::CreateEditedDevice(TDeviceType AType) {
  FDevice = TConfiguration::CreateDevice(AType);
  setWindowTitle(QString::fromUtf8("Настройка CE303"));
}

// While the form is filling, typed text is not stored.
void TCE303DeviceForm::BindCutText(QLineEdit* AEdit, int ALimit, std::function<void(const std::string&)> ASet) {
  connect(AEdit, &QLineEdit::textChanged, this, [this, AEdit, ALimit, ASet](const QString& AText) {
    if (Filling()) return;
    // For example, with limit 6, pasting "1234567" is cut to "123456". The setText fires this
    // handler again, that text fits, and it is stored. The first call stores nothing.
    if (AText.size() > ALimit) {
      // The cut text comes back through this handler and is stored there.
      AEdit->setText(AText.left(ALimit));
      AEdit->setCursorPosition(ALimit);
      return;
    }
    ASet(AText.toStdString());
  });
}

// The password can be edited only in programming mode on a form that is not read-only.
void TCE303DeviceForm::ApplyPasswordRule() { PasswordEdit->setEnabled(ProgModeCheckBox->isChecked() && !ReadOnly()); }

void TCE303DeviceForm::ShowSettings() {
  Fill([this] {
    TCE303Device& meter = Meter();
    IDEdit->setText(QString::fromStdString(meter.Address()));
    ShowDeviceRows();
    PasswordEdit->setText(QString::fromStdString(meter.Password()));
    ProgModeCheckBox->setChecked(meter.Mode() == iecProg);
    ShowTries(Link, meter.TryCount(), meter.TryDelay());
    SilentTimeEdit->setText(QString::number(meter.SilenceTime()));
    CorrectTime.AutoCorrectTimeBox->setChecked(meter.AutoCorrectTime());
    CorrectTime.HourEdit->setText(QString::number(meter.HourCorr()));
    CorrectTime.MinuteEdit->setText(QString::number(meter.MinCorr()));
    MaxCorrectionEdit->setText(QString::number(meter.MaxCorrection()));
  });
  // Once the fill has finished, the password edit is set from the mode shown.
  ApplyPasswordRule();
}

void TCE303DeviceForm::SetReadOnly(bool AReadOnly) {
  TCatalogueDeviceForm::SetReadOnly(AReadOnly);
  // The MQTT page is left to the base class.
  for (QWidget* page : {TabSheet1, TabSheet2, TabSheet4}) EnableControlsInBoxes(*page, !AReadOnly);
  ApplyPasswordRule();
}

void RegisterCE303DeviceForm() { TDeviceForm::AddFormCreator(dtCE303, NewDeviceForm<TCE303DeviceForm>); }

}  // namespace zorvu::gui
