/*
 * Builds the Gran CC-101 and CC-301 editor: the device page, "Связь", "Разное" with the clock
 * correction group and the MQTT host. Every control is bound to a setter of the edited device as
 * soon as it exists. CreateEditedDevice makes the device and sets the caption from its type.
 * ShowSettings copies the device into the controls inside Fill, and SetReadOnly enables or
 * disables the pages' controls. GranDevice is a static_cast of FDevice, so it may only be used
 * once CreateEditedDevice has made one of the two registered types.
 */
#include "gui/editors/GranElectroDeviceForm.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "drivers/meters2/gran/GranDevice.h"
#include "model/Config.h"

namespace zorvu::gui {

namespace {

constexpr const char* PASSWORD_HINT = "Пароль не может содержать более 8 символов";

}  // namespace

TGranElectroDeviceForm::TGranElectroDeviceForm(QWidget* AOwner) : TCatalogueDeviceForm(AOwner) {
  setObjectName("GranElectroDeviceForm");
  const TDevicePage page1 = AddDevicePage("TabSheet1", "Сетевой адрес", "EnablePollCheckBox");
  TabSheet1 = page1.Page;
  PasswordEdit = AddPasswordEdit(*page1.Rows, TabSheet1, "PasswordEdit", "Пароль");

  TabSheet2 = AddNamedPage(*PageControl, "TabSheet2", "Связь");
  // false: the link page gets no "Период тестирования, с" row.
  Link = AddLinkPage(*TabSheet2, false);

  OtherTabSheet = AddNamedPage(*PageControl, "OtherTabSheet", "Разное");
  auto* other = new QVBoxLayout(OtherTabSheet);
  // No "Автоматическая коррекция времени" box, since the mode list takes its place, but a
  // "Секунда" row is added.
  CorrectTime = AddCorrectTimeGroup(*other, OtherTabSheet, false, true);
  CorrModeComboBox = new QComboBox(CorrectTime.Box);
  CorrModeComboBox->setObjectName("CorrModeComboBox");
  CorrModeComboBox->addItems({QString::fromUtf8("Нет"), QString::fromUtf8("Корректировка"),
                              QString::fromUtf8("Синхронизация")});
  auto* modeLabel = new QLabel(QString::fromUtf8("Режим автоматической коррекции"), CorrectTime.Box);
  modeLabel->setObjectName("CorrModeLabel");
  modeLabel->setBuddy(CorrModeComboBox);
  // Row 0 puts the mode above the hour, minute and second rows that AddCorrectTimeGroup has
  // already added.
  CorrectTime.Layout->insertRow(0, modeLabel, CorrModeComboBox);
  // The stretch keeps the correction group at the top of the page rather than spread over its
  // height.
  other->addStretch(1);

  MQTT = AddNamedPage(*PageControl, "MQTT", "MQTT");
  // The MQTT binding frame fills this page; GetMQTTParent hands it out.
  MakeFrameHost(*MQTT);

  BindInt(IDEdit, RangeCheck(GRAN_ID_RANGE),
          [this](int64_t AValue) { GranDevice().SetID(static_cast<uint8_t>(AValue)); });
  BindLimitedText(PasswordEdit, 8, PASSWORD_HINT, [this](const std::string& AText) { GranDevice().SetPassword(AText); });
  BindTries(
      Link.TryCountEdit, Link.TryDelayEdit, [this](uint32_t AValue) { GranDevice().SetTryCount(AValue); },
      [this](uint32_t AValue) { GranDevice().SetTryDelay(AValue); });
  BindIndex(CorrModeComboBox, [this](int AIndex) {
    // Only indexes 1 and 2 are stored as they are; any other, such as -1 for an emptied list, is
    // stored as 0, "Нет".
    GranDevice().SetAutoCorrectTimeMode(static_cast<uint8_t>(AIndex == 1 || AIndex == 2 ? AIndex : 0));
  });
  BindInt(CorrectTime.HourEdit, CORRECTION_HOUR_RANGE,
          [this](int64_t AValue) { GranDevice().SetHourCorr(static_cast<uint8_t>(AValue)); });
  BindInt(CorrectTime.MinuteEdit, CORRECTION_MINUTE_RANGE,
          [this](int64_t AValue) { GranDevice().SetMinCorr(static_cast<uint8_t>(AValue)); });
  BindInt(CorrectTime.SecondEdit, CORRECTION_SECOND_RANGE,
          [this](int64_t AValue) { GranDevice().SetSecondCorr(static_cast<uint8_t>(AValue)); });
  resize(460, 400);
}

TGranElectroDeviceForm::~TGranElectroDeviceForm() = default;

TGranElectro& TGranElectroDeviceForm::GranDevice() const { return static_cast<TGranElectro&>(*FDevice); }

void TGranElectroDeviceForm::CreateEditedDevice(TDeviceType AType) {
  FDevice = TConfiguration::CreateDevice(AType);
  // Latin C in both captions.
  setWindowTitle(QString::fromUtf8(AType == dtGran101 ? "Настройки CC-101" : "Настройки CC-301"));
}

void TGranElectroDeviceForm::ShowSettings() {
  Fill([this] {
    TGranElectro& device = GranDevice();
    ShowDeviceRows();
    IDEdit->setText(QString::number(device.ID()));
    // Fills the tries and delay edits of the link page.
    ShowTries(Link, device.TryCount(), device.TryDelay());
    const uint8_t mode = device.AutoCorrectTimeMode();
    // The same mapping on the way in: a stored mode of 3 or more shows "Нет".
    CorrModeComboBox->setCurrentIndex(mode == 1 || mode == 2 ? mode : 0);
    CorrectTime.HourEdit->setText(QString::number(device.HourCorr()));
    CorrectTime.MinuteEdit->setText(QString::number(device.MinCorr()));
    CorrectTime.SecondEdit->setText(QString::number(device.SecondCorr()));
    PasswordEdit->setText(QString::fromStdString(device.Password()));
  });
}

void TGranElectroDeviceForm::SetReadOnly(bool AReadOnly) {
  TCatalogueDeviceForm::SetReadOnly(AReadOnly);
  // The MQTT page is not in this list, so only the three pages listed follow the read-only rule
  // here.
  for (QWidget* page : {TabSheet1, TabSheet2, OtherTabSheet}) EnableControlsInBoxes(*page, !AReadOnly);
}

void RegisterGranElectroDeviceForm() {
  // One form class serves both meter types; CreateEditedDevice tells them apart by AType.
  for (TDeviceType kind : {dtGran101, dtGran301}) TDeviceForm::AddFormCreator(kind, NewDeviceForm<TGranElectroDeviceForm>);
}

}  // namespace zorvu::gui
