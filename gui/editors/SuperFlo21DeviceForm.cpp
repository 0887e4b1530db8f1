/*
 * Builds the SuperFlo-21B device editor on the catalogue device form: a device page with address
 * and poll switch, a link page, an MQTT frame host and a page of clock-correction settings. The
 * constructor binds each edit to a setter of the edited device through BindInt, BindTries and
 * BindCheck, and ShowSettings writes the device's values back into the edits inside Fill. Every
 * bound lambda reaches the device through SuperFlo(), which dereferences FDevice, so they need the
 * device that CreateEditedDevice makes. SetReadOnly passes the flag to the base class and then to
 * the controls of three of the four pages.
 */
#include "gui/editors/SuperFlo21DeviceForm.h"

#include <QtCore/QSignalBlocker>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "drivers/flow/superflo/SuperFloDevice.h"
#include "model/Config.h"

namespace zorvu::gui {

namespace {

// Range of the maximum correction edit, 0 through SUPERFLO_MAX_CORRECTION, with a fixed message
// for a refused value.
constexpr TEditCheck MAX_TIME_RANGE =
    RangeCheck(0, SUPERFLO_MAX_CORRECTION, nullptr, "Велична коррекции не может быть более 300 секунд");

}  // namespace

TSuperFlo21DeviceForm::TSuperFlo21DeviceForm(QWidget* AOwner) : TCatalogueDeviceForm(AOwner) {
  setObjectName("SuperFlo21DeviceForm");
  // Only the page of the returned record is kept; the poll check box is named here by its object
  // name.
  TabSheet1 = AddDevicePage("TabSheet1", "Сетевой адрес", "EnablePollCheckBox").Page;

  TabSheet2 = AddNamedPage(*PageControl, "TabSheet2", "Связь");
  // The link controls feed BindTries below, and their channels group is what GetChannelsParent
  // returns.
  Link = AddLinkPage(*TabSheet2, false);

  MQTT = AddNamedPage(*PageControl, "MQTT", "MQTT");
  // This page only hosts a frame; GetMQTTParent hands it to the base class.
  MakeFrameHost(*MQTT);

  OtherTabSheet = AddNamedPage(*PageControl, "OtherTabSheet", "Разное");
  auto* other = new QVBoxLayout(OtherTabSheet);
  CorrectTime = AddCorrectTimeGroup(*other, OtherTabSheet, true, true);
  // The two tolerance edits go into the correction group's own layout, after the rows that
  // AddCorrectTimeGroup made.
  MinTimeEdit = AddLabelledEdit(*CorrectTime.Layout, CorrectTime.Box, "MinTimeEdit", "Допустимая разница, сек");
  MinTimeEdit->setToolTip(QString::fromUtf8("Время не корректируется если разница менее этого значения"));
  MaxTimeEdit = AddLabelledEdit(*CorrectTime.Layout, CorrectTime.Box, "MaxTimeEdit", "Максимальная величина, сек");
  MaxTimeEdit->setToolTip(QString::fromUtf8("Максимальное значение на которое производится коррекция"));
  other->addStretch(1);

  // The narrowing to uint8_t relies on SUPERFLO_ID_RANGE fitting in a byte.
  BindInt(IDEdit, RangeCheck(SUPERFLO_ID_RANGE),
          [this](int64_t AValue) { SuperFlo().SetID(static_cast<uint8_t>(AValue)); });
  // The device keeps these two as any simple-poll device does ("trycount", "trydelay").
  BindTries(
      Link.TryCountEdit, Link.TryDelayEdit, [this](uint32_t AValue) { SuperFlo().SetTryCount(AValue); },
      [this](uint32_t AValue) { SuperFlo().SetTryDelay(AValue); });
  BindCheck(CorrectTime.AutoCorrectTimeBox, [this](bool AOn) { SuperFlo().EnableCorr = AOn; });
  BindInt(CorrectTime.HourEdit, CORRECTION_HOUR_RANGE,
          [this](int64_t AValue) { SuperFlo().HourCorr = static_cast<uint8_t>(AValue); });
  BindInt(CorrectTime.MinuteEdit, CORRECTION_MINUTE_RANGE,
          [this](int64_t AValue) { SuperFlo().MinuteCorr = static_cast<uint8_t>(AValue); });
  BindInt(CorrectTime.SecondEdit, CORRECTION_SECOND_RANGE,
          [this](int64_t AValue) { SuperFlo().SecondCorr = static_cast<uint8_t>(AValue); });
  // WidthRange<uint16_t> bounds the edit to what the uint16_t cast keeps. If the device changes
  // the value it is given, the edit is rewritten with the stored value rather than the typed one.
  BindInt(MinTimeEdit, WidthRange<uint16_t>(), [this](int64_t AValue) {
    // The device keeps at most half the maximum; the edit shows what it kept.
    SuperFlo().SetMinCorrectionTime(static_cast<uint16_t>(AValue));
    // Blocking the edit's signals keeps setText from firing textChanged, which would run this
    // handler again; the blocker lifts at the end of the lambda.
    const QSignalBlocker quiet(MinTimeEdit);
    MinTimeEdit->setText(QString::number(SuperFlo().MinCorrectionTime()));
  });
  BindInt(MaxTimeEdit, MAX_TIME_RANGE,
          [this](int64_t AValue) { SuperFlo().SetMaxCorrectionTime(static_cast<uint16_t>(AValue)); });
  resize(460, 420);
}

TSuperFlo21DeviceForm::~TSuperFlo21DeviceForm() = default;

// Unchecked cast: FDevice must be a TSuperFloDevice, which is the device CreateEditedDevice is
// expected to make for this form's type.
TSuperFloDevice& TSuperFlo21DeviceForm::SuperFlo() const { return static_cast<TSuperFloDevice&>(*FDevice); }

void TSuperFlo21DeviceForm::CreateEditedDevice(TDeviceType AType) {
  FDevice = TConfiguration::CreateDevice(AType);
  setWindowTitle(QString::fromUtf8("Настройка SuperFlo21B"));
}

void TSuperFlo21DeviceForm::ShowSettings() {
  // The base device rows are filled first, then each setting is shown as the device holds it.
  Fill([this] {
    TSuperFloDevice& device = SuperFlo();
    ShowDeviceRows();
    IDEdit->setText(QString::number(device.ID()));
    ShowTries(Link, device.TryCount(), device.TryDelay());
    CorrectTime.AutoCorrectTimeBox->setChecked(device.EnableCorr);
    CorrectTime.HourEdit->setText(QString::number(device.HourCorr));
    CorrectTime.MinuteEdit->setText(QString::number(device.MinuteCorr));
    CorrectTime.SecondEdit->setText(QString::number(device.SecondCorr));
    // Shows the minimum as the device keeps it, not as it was last typed.
    MinTimeEdit->setText(QString::number(device.MinCorrectionTime()));
    MaxTimeEdit->setText(QString::number(device.MaxCorrectionTime()));
  });
}

void TSuperFlo21DeviceForm::SetReadOnly(bool AReadOnly) {
  // Base class first, then the controls of the address, link and miscellaneous pages; the MQTT
  // page is not touched here.
  TCatalogueDeviceForm::SetReadOnly(AReadOnly);
  // "Разное" follows too: nothing typed in a read-only dialog looks as if it were taken.
  for (QWidget* page : {TabSheet1, TabSheet2, OtherTabSheet}) EnableControlsInBoxes(*page, !AReadOnly);
}

// Makes this form the editor opened for dtSuperFlo21B devices.
void RegisterSuperFlo21DeviceForm() { TDeviceForm::AddFormCreator(dtSuperFlo21B, NewDeviceForm<TSuperFlo21DeviceForm>); }

}  // namespace zorvu::gui
