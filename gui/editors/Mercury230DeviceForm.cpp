/*
 * Builds the Mercury 230 device editor on top of the shared meter form. It has four pages: a
 * device page with a passwords box (access level, password, hex flag), the shared link page, a
 * page "Разное" with the profile buffer, time correction and ratio source, and an MQTT page. The
 * constructor binds each control to a TMercury230 setter. ShowSettings fills everything inside
 * Fill. ApplyRatioRule is called both after filling and after a read-only change, so Ki and Ku are
 * editable only when manual ratios are chosen on a writable form.
 */
#include "gui/editors/Mercury230DeviceForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "drivers/meters/mercury230/Mercury230Device.h"
#include "foundation/FormatSettings.h"
#include "model/Config.h"

namespace zorvu::gui {

namespace {

// The network number must lie in 0..240; only the upper bound has its own message.
constexpr TEditCheck MERCURY_ID_RANGE = RangeCheck(0, 240, nullptr, "Сетевой номер не может быть больше 240!");
// The profile read buffer must lie in 15..255 bytes, and each bound has its own message.
constexpr TEditCheck BUFFER_RANGE = RangeCheck(15, 255, "Размер буфера не может быть менее 15 байт!",
                                               "Размер буфера не может быть более 255 байт!");

}  // namespace

TMercury230DeviceForm::TMercury230DeviceForm(QWidget* AOwner) : TMeterDeviceForm(AOwner) {
  setObjectName("Mercury230DeviceForm");
  // BuildDevicePage sets this to the passwords box's form layout; it stays null until that call.
  QFormLayout* passwords = nullptr;
  TabSheet1 = BuildDevicePage(" Пароль ", passwords).Page;
  // SetUserLevel receives the combo index, so the item order is the level code: "Потребитель" is 0
  // and "Хозяин" is 1.
  UserLevelBox = AddLabelledCombo(*passwords, PasswordsBox, "UserLevelBox", "Label1", "Доступ",
                                 {"Потребитель", "Хозяин"});
  UserPasswordEdit = AddPasswordEdit(*passwords, PasswordsBox, "UserPasswordEdit", "Пароль");
  HexCheckBox = AddCheckRow(*passwords, PasswordsBox, "HexCheckBox", "Пароль в HEX символах");

  TabSheet2 = AddNamedPage(*PageControl, "TabSheet2", "Связь");
  BuildLinkPage(*TabSheet2);

  TabSheet4 = AddNamedPage(*PageControl, "TabSheet4", "Разное");
  auto* page4 = new QVBoxLayout(TabSheet4);
  auto* other = new QFormLayout;
  page4->addLayout(other);
  BuffSizeEdit = AddLabelledEdit(*other, TabSheet4, "BuffSizeEdit", "Размер буфера для чтения профиля");
  BuildCorrectTime(*page4, TabSheet4);
  QFormLayout* ratios = BuildRatios(*page4, TabSheet4);
  NotUseDeviceKoefRadioBox = AddRadioButton(*ratios, KiKuGroupBox, "NotUseDeviceKoefRadioBox", "Без коэффициентов");
  UseDeviceKoefRadioBox =
      AddRadioButton(*ratios, KiKuGroupBox, "UseDeviceKoefRadioBox", "Использовать коэффициенты прибора");
  ManualDeviceKoefRadioBox =
      AddRadioButton(*ratios, KiKuGroupBox, "ManualDeviceKoefRadioBox", "Ручной ввод коэффициентов");
  KiEdit = AddLabelledEdit(*ratios, KiKuGroupBox, "KiEdit", "Ki");
  KuEdit = AddLabelledEdit(*ratios, KiKuGroupBox, "KuEdit", "Ku");
  // Both start disabled; ApplyRatioRule enables them only for the manual button.
  KiEdit->setEnabled(false);
  KuEdit->setEnabled(false);
  page4->addStretch(1);

  // This page is added after "Разное", so the tab order is device, link, misc, MQTT, even though
  // the object names are numbered differently.
  TabSheet3 = AddNamedPage(*PageControl, "TabSheet3", "MQTT");
  MakeFrameHost(*TabSheet3);

  // Besides the correction moment and the ratio buttons, the rules run on the values shown
  // (a long stored password shows red, the test period is kept in whole seconds).
  BindInt(IDEdit, MERCURY_ID_RANGE, [this](int64_t AValue) { Meter().SetID(static_cast<uint8_t>(AValue)); }, false);
  BindIndex(UserLevelBox, [this](int AIndex) { Meter().SetUserLevel(static_cast<uint8_t>(AIndex)); }, false);
  // The six-character limit matches PASSWORD_HINT.
  BindLimitedText(UserPasswordEdit, 6, PASSWORD_HINT, [this](const std::string& AText) { Meter().SetUserPassword(AText); },
                  false);
  BindCheck(HexCheckBox, [this](bool AOn) { Meter().SetHexPassword(AOn); }, false);
  BindInt(BuffSizeEdit, BUFFER_RANGE, [this](int64_t AValue) { Meter().SetMaxInSize(static_cast<uint16_t>(AValue)); },
          false);
  // Each button stores its own source. With AWhileFilling false, a button checked by ShowSettings
  // does not write the source back or run the rule.
  BindRatioButton(NotUseDeviceKoefRadioBox, [this] { Meter().SetUseKoef(ktNone); }, false);
  BindRatioButton(UseDeviceKoefRadioBox, [this] { Meter().SetUseKoef(ktDevice); }, false);
  BindRatioButton(ManualDeviceKoefRadioBox, [this] { Meter().SetUseKoef(ktManual); }, false);
  BindFloat(KiEdit, [this](double AValue) { Meter().SetKi(AValue); }, false);
  BindFloat(KuEdit, [this](double AValue) { Meter().SetKu(AValue); }, false);
  resize(460, 460);
}

TMercury230DeviceForm::~TMercury230DeviceForm() = default;

// Unchecked cast; it relies on CreateDevice giving a TMercury230 for dtMercury230, the only type
// registered for this form.
TMercury230& TMercury230DeviceForm::Meter() const { return static_cast<TMercury230&>(*FDevice); }

void TMercury230DeviceForm::CreateEditedDevice(TDeviceType AType) {
  FDevice = TConfiguration::CreateDevice(AType);
  // A fixed title, because this form is registered for one type only.
  setWindowTitle(QString::fromUtf8("Настройка Меркурий 230"));
}

void TMercury230DeviceForm::ShowSettings() {
  Fill([this] {
    TMercury230& meter = Meter();
    ShowCounterSettings();
    IDEdit->setText(QString::number(meter.ID()));
    UserLevelBox->setCurrentIndex(meter.UserLevel());
    UserPasswordEdit->setText(QString::fromStdString(meter.UserPassword()));
    HexCheckBox->setChecked(meter.HexPassword());
    BuffSizeEdit->setText(QString::number(meter.MaxInSize()));
    // Any stored source other than ktDevice or ktManual is shown as "Без коэффициентов".
    QRadioButton* source = meter.UseKoef() == ktDevice   ? UseDeviceKoefRadioBox
                           : meter.UseKoef() == ktManual ? ManualDeviceKoefRadioBox
                                                         : NotUseDeviceKoefRadioBox;
    source->setChecked(true);
    KiEdit->setText(QString::fromStdString(FloatToStr(meter.Ki())));
    KuEdit->setText(QString::fromStdString(FloatToStr(meter.Ku())));
    // This call is required because the ratio button's handler returns early while filling, so
    // checking a button above does not update Ki and Ku.
    ApplyRatioRule();
  });
}

void TMercury230DeviceForm::SetReadOnly(bool AReadOnly) {
  TMeterDeviceForm::SetReadOnly(AReadOnly);
  // TabSheet3 (MQTT) is skipped. The ratio rule runs after the page loop so that Ki and Ku end up
  // following the manual choice and the new read-only flag, whatever the loop set them to.
  for (QWidget* page : {TabSheet1, TabSheet2, TabSheet4}) EnableControlsInBoxes(*page, !AReadOnly);
  ApplyRatioRule();
}

void RegisterMercury230DeviceForm() { TDeviceForm::AddFormCreator(dtMercury230, NewDeviceForm<TMercury230DeviceForm>); }

}  // namespace zorvu::gui
