/*
 * Builds one editor for every meter kind listed in MODELS and registers it for each of them. The
 * constructor lays out four pages: passwords and the extended-number box, the link with the buffer
 * size, time correction with the Ki/Ku ratios, and MQTT. It then binds each edit to a setter of
 * the TSetCounter behind Meter(). ShowSettings fills everything inside Fill and then applies the
 * ratio rule. The network-number check reads ExtCheckBox each time it runs, so the accepted range
 * follows that box.
 */
#include "gui/editors/PSchDeviceForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>
#include <array>

#include "drivers/meters/set/SetDevice.h"
#include "foundation/FormatSettings.h"

namespace zorvu::gui {

namespace {

// Only ShowExtendedID varies per row; a kind missing from this table gets no form, and
// PSchModelRow returns null for it.
constexpr std::array<TPSchModelRow, 16> MODELS{{
    {dtPSCh405, true},
    {dtPSCh405M, true},
    {dtPSCh405D, true},
    {dtPSCh405MD, true},
    {dtPSCh405MK, true},
    {dtPSCh405MN, true},
    {dtSet4TM01, false},
    {dtSet4TM02, false},
    {dtSet4TM03, false},
    {dtSet4TM02M, true},
    {dtSet4TM03M, true},
    {dtSeb1TM01, true},
    {dtSeb1TM02, true},
    {dtSeb1TM02D, true},
    {dtSeb1TM02M, true},
    {dtSeb1TM03, true},
}};

constexpr const char* BAD_ADDRESS = "Недопустимый сетевой адрес!";

}  // namespace

// Linear search over the table; the returned pointer points into static storage and stays valid
// for the whole run.
const TPSchModelRow* PSchModelRow(TDeviceType AKind) {
  for (const TPSchModelRow& row : MODELS)
    if (row.Kind == AKind) return &row;
  return nullptr;
}

TPSchDeviceForm::TPSchDeviceForm(QWidget* AOwner) : TMeterDeviceForm(AOwner) {
  setObjectName("PSchDeviceForm");
  QFormLayout* passwords = nullptr;
  // BuildDevicePage returns the password rows' layout through the out parameter, and the password
  // edits below are added to it.
  const TDevicePage page1 = BuildDevicePage(" Пароли ", passwords);
  TabSheet1 = page1.Page;
  UserPasswordEdit = AddPasswordEdit(*passwords, PasswordsBox, "UserPasswordEdit", "Потребитель");
  // The owner password is never shown: the edit stays hidden and empty.
  AdminPasswordEdit = AddPasswordEdit(*passwords, PasswordsBox, "AdminPasswordEdit", "Хозяин");
  AdminPasswordEdit->setVisible(false);
  // Hiding the form row also hides its label, which setVisible on the edit alone would leave on
  // screen.
  passwords->setRowVisible(AdminPasswordEdit, false);
  auto* ext = new QFormLayout;
  page1.Add(ext);
  ExtCheckBox = AddCheckRow(*ext, TabSheet1, "ExtCheckBox", "Расширенный сетевой номер");

  TabSheet2 = AddNamedPage(*PageControl, "TabSheet2", "Связь");
  BuildLinkPage(*TabSheet2);
  MaxBuffSizeEdit = AddLabelledEdit(*Link.Layout, TabSheet2, "MaxBuffSizeEdit", "Максимальный размер буфера");
  MaxBuffSizeEdit->setToolTip(QString::fromUtf8("Размер буфера для приема профилей мощностей"));

  TabSheet3 = AddNamedPage(*PageControl, "TabSheet3", "Разное");
  auto* page3 = new QVBoxLayout(TabSheet3);
  BuildCorrectTime(*page3, TabSheet3);
  QFormLayout* ratios = BuildRatios(*page3, TabSheet3);
  UseDeviceKoefRadioBox =
      AddRadioButton(*ratios, KiKuGroupBox, "UseDeviceKoefRadioBox", "Использовать коэффициенты прибора");
  ManualDeviceKoefRadioBox =
      AddRadioButton(*ratios, KiKuGroupBox, "ManualDeviceKoefRadioBox", "Ручной ввод коэффициентов");
  KiEdit = AddLabelledEdit(*ratios, KiKuGroupBox, "KiEdit", "Ki");
  KuEdit = AddLabelledEdit(*ratios, KiKuGroupBox, "KuEdit", "Ku");
  // Both start disabled; ShowSettings and SetReadOnly later pass them through ApplyRatioRule.
  KiEdit->setEnabled(false);
  KuEdit->setEnabled(false);
  page3->addStretch(1);

  TabSheet4 = AddNamedPage(*PageControl, "TabSheet4", "MQTT");
  MakeFrameHost(*TabSheet4);

  // The number and the extended box are quiet while the dialog fills; the passwords, the
  // buffer and the ratio buttons run on the values shown (a device whose ratio source is
  // neither 1 nor 2 takes 1 from the button checked for it).
  BindInt(IDEdit, [this] { return NetworkNumberRange(); },
          [this](int64_t AValue) { Meter().SetID(static_cast<uint32_t>(AValue)); });
  BindCheck(ExtCheckBox, [this](bool AOn) { Meter().SetExtendedID(AOn); });
  BindLimitedText(UserPasswordEdit, 6, PASSWORD_HINT, [this](const std::string& AText) { Meter().SetUserPassword(AText); },
                  false);
  // The buffer size is limited to what fits in uint16_t, so the cast in the setter keeps the
  // value.
  BindInt(MaxBuffSizeEdit, WidthRange<uint16_t>(),
          [this](int64_t AValue) { Meter().SetMaxInSize(static_cast<uint16_t>(AValue)); }, false);
  // Choosing a button sets the source to 1 for the device's own ratios or 2 for manual entry;
  // ShowSettings checks the manual button only when the source is 2.
  BindRatioButton(UseDeviceKoefRadioBox, [this] { Meter().SetUseKoef(1); }, true);
  BindRatioButton(ManualDeviceKoefRadioBox, [this] { Meter().SetUseKoef(2); }, true);
  BindFloat(KiEdit, [this](double AValue) { Meter().SetKi(AValue); }, false);
  BindFloat(KuEdit, [this](double AValue) { Meter().SetKu(AValue); }, false);
  resize(460, 460);
}

TPSchDeviceForm::~TPSchDeviceForm() = default;

TSetCounter& TPSchDeviceForm::Meter() const { return static_cast<TSetCounter&>(*FDevice); }

TEditCheck TPSchDeviceForm::NetworkNumberRange() const {
  // The extended range tops out at 0xFFFFFFFF, the largest value a uint32_t ID holds, so the
  // setter's cast cannot wrap. For example, 300 passes only while the box is checked.
  return ExtCheckBox->isChecked() ? RangeCheck(1, 0xFFFFFFFFll, BAD_ADDRESS, BAD_ADDRESS)
                                  : RangeCheck(0, 255, BAD_ADDRESS, BAD_ADDRESS);
}

void TPSchDeviceForm::CreateEditedDevice(TDeviceType AType) {
  // Kept so ShowSettings can look up this kind's model row.
  FKind = AType;
  FDevice = CreateSetCounter(AType);
  // The caption is built from the created device's own type string.
  setWindowTitle(QString::fromUtf8("Настройка ") + QString::fromStdString(FDevice->DeviceTypeString()));
}

void TPSchDeviceForm::ShowSettings() {
  Fill([this] {
    TSetCounter& meter = Meter();
    // The shared meter fields are shown first, then this family's own fields.
    ShowCounterSettings();
    IDEdit->setText(QString::number(meter.ID()));
    const TPSchModelRow* row = PSchModelRow(FKind);
    // A kind without a row counts as a short-number model.
    const bool extended = row && row->ShowExtendedID;
    // A short-number model shows the box unchecked and leaves the device's flag as it is.
    ExtCheckBox->setChecked(extended && meter.ExtendedID());
    ExtCheckBox->setVisible(extended);
    UserPasswordEdit->setText(QString::fromStdString(meter.UserPassword()));
    MaxBuffSizeEdit->setText(QString::number(meter.MaxInSize()));
    (meter.UseKoef() == 2 ? ManualDeviceKoefRadioBox : UseDeviceKoefRadioBox)->setChecked(true);
    KiEdit->setText(QString::fromStdString(FloatToStr(meter.Ki())));
    KuEdit->setText(QString::fromStdString(FloatToStr(meter.Ku())));
    // Runs after the ratio buttons are set, so the rule sees the source that is now on screen.
    ApplyRatioRule();
  });
}

void TPSchDeviceForm::SetReadOnly(bool AReadOnly) {
  TMeterDeviceForm::SetReadOnly(AReadOnly);
  // Covers pages 1 to 3 only; the MQTT page is not touched here.
  for (QWidget* page : {TabSheet1, TabSheet2, TabSheet3}) EnableControlsInBoxes(*page, !AReadOnly);
  // Reapplied after the loop so Ki and Ku end in the state the ratio rule sets, not the state the
  // loop left.
  ApplyRatioRule();
}

void RegisterPSchDeviceForm() {
  // Each row gets a creator for the same form; CreateEditedDevice then fits the form to the kind.
  for (const TPSchModelRow& row : MODELS) TDeviceForm::AddFormCreator(row.Kind, NewDeviceForm<TPSchDeviceForm>);
}

}  // namespace zorvu::gui
