/*
 * Builds the SEM-3 device editor directly on TDeviceForm, creating its own pages and edits: a
 * device page with name, address, description, poll switch and password, a page with the clock
 * period, a link page and an MQTT host. Each edit's handler writes into the edited device at once
 * unless FFilling is set. ShowSettings sets FFilling, fills every control and clears its marks,
 * then resets the flag. The password edit is enabled only when the password box is checked and the
 * form is not read-only, and UpdatePasswordEdit runs again after anything that changes either of
 * these.
 */
#include "gui/editors/UPIDeviceForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "drivers/meters2/upi/UpiDevice.h"
#include "gui/editors/FormatHint.h"
#include "gui/editors/PasswordEdit.h"
#include "gui/editors/EditorRows.h"
#include "model/Config.h"

namespace zorvu::gui {

TUPIDeviceForm::TUPIDeviceForm(QWidget* AOwner) : TDeviceForm(AOwner) {
  setObjectName("UPIDeviceForm");
  PageControl = AddPageControl(*MainPanel);

  TabSheet1 = AddNamedPage(*PageControl, "TabSheet1", "Устройство");
  auto* device = new QFormLayout(TabSheet1);
  DeviceNameEdit = AddLabelledEdit(*device, TabSheet1, "DeviceNameEdit", "Имя устройства");
  IDEdit = AddLabelledEdit(*device, TabSheet1, "IDEdit", "Сетевой адрес");
  DescrEdit = AddLabelledEdit(*device, TabSheet1, "DescrEdit", "Описание устройства");
  EnablePollCheckBox = new QCheckBox(QString::fromUtf8("Разрешить опрос"), TabSheet1);
  EnablePollCheckBox->setObjectName("EnablePollCheckBox");
  device->addRow(EnablePollCheckBox);
  PasswordCheckBox = new QCheckBox(QString::fromUtf8("Доступ с паролем"), TabSheet1);
  PasswordCheckBox->setObjectName("PasswordCheckBox");
  device->addRow(PasswordCheckBox);
  PasswordEdit = AddLabelledEdit(*device, TabSheet1, "PasswordEdit", "Пароль");
  MaskWithStars(*PasswordEdit);

  OtherTabSheet = AddNamedPage(*PageControl, "OtherTabSheet", "Разное");
  auto* other = new QVBoxLayout(OtherTabSheet);
  DateTimeGroupBox = new QGroupBox(QString::fromUtf8("Дата и время"), OtherTabSheet);
  DateTimeGroupBox->setObjectName("DateTimeGroupBox");
  auto* dateTime = new QFormLayout(DateTimeGroupBox);
  DateTimePeriodEdit =
      AddLabelledEdit(*dateTime, DateTimeGroupBox, "DateTimePeriodEdit", "Период опроса времени прибора, мс");
  other->addWidget(DateTimeGroupBox);
  other->addStretch(1);

  TabSheet2 = AddNamedPage(*PageControl, "TabSheet2", "Связь");
  // Only the link page's controls are copied into this form's fields; the record itself is not
  // kept.
  const TLinkControls link = AddLinkPage(*TabSheet2, false);
  ChannelsGroupBox = link.ChannelsGroupBox;
  TryCountEdit = link.TryCountEdit;
  TryDelayEdit = link.TryDelayEdit;

  MQTT = AddNamedPage(*PageControl, "MQTT", "MQTT");
  auto* mqttHost = new QVBoxLayout(MQTT);
  // No margins, so the hosted MQTT frame fills the page.
  mqttHost->setContentsMargins(0, 0, 0, 0);

  // Each change goes into the edited device at once; filling writes nothing back.
  connect(DeviceNameEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) DeviceNameEditChanged(*DeviceNameEdit);
  });
  connect(IDEdit, &QLineEdit::textChanged, this, [this] {
    if (FFilling) return;
    // The device's current ID is passed in, and SetID runs only when CheckEditInt accepts the
    // text.
    uint8_t id = UPIDevice().ID();
    if (CheckEditInt(*IDEdit, id)) UPIDevice().SetID(id);
  });
  connect(DescrEdit, &QLineEdit::textChanged, this, [this] {
    // The description is stored as typed, with no check.
    if (!FFilling) FDevice->SetDescription(DescrEdit->text().toStdString());
  });
  connect(EnablePollCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (!FFilling) FDevice->SetEnablePoll(AOn);
  });
  connect(PasswordCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (!FFilling) PasswordCheckBoxClick(AOn);
  });
  connect(PasswordEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) PasswordEditChange();
  });
  connect(DateTimePeriodEdit, &QLineEdit::textChanged, this, [this] {
    if (FFilling) return;
    // The same pattern as the ID: the period is stored only when the text is accepted.
    uint32_t period = UPIDevice().DateTimePeriod();
    if (CheckEditInt(*DateTimePeriodEdit, period)) UPIDevice().SetDateTimePeriod(period);
  });
  // The try edits share this form's FFilling, so filling guards them too.
  BindTryEdits(*this, *TryCountEdit, *TryDelayEdit, FFilling, [this]() -> auto& { return UPIDevice(); });
  resize(460, 360);
}

TUPIDeviceForm::~TUPIDeviceForm() = default;

TUPIDevice& TUPIDeviceForm::UPIDevice() const { return static_cast<TUPIDevice&>(*FDevice); }

void TUPIDeviceForm::CreateEditedDevice(TDeviceType AType) {
  MakeEditedDevice(AType, "Настройки сумматора СЭМ-3");
}

void TUPIDeviceForm::ShowSettings() {
  FFilling = true;
  TUPIDevice& device = UPIDevice();
  DeviceNameEdit->setText(QString::fromStdString(ShownDeviceName(device.Name())));
  DescrEdit->setText(QString::fromStdString(device.Description()));
  IDEdit->setText(QString::number(device.ID()));
  EnablePollCheckBox->setChecked(device.EnablePoll());
  TryCountEdit->setText(QString::number(device.TryCount()));
  TryDelayEdit->setText(QString::number(device.TryDelay()));
  DateTimePeriodEdit->setText(QString::number(device.DateTimePeriod()));
  // Both password controls are set while FFilling holds, so neither handler writes; the box is
  // checked exactly when a password is stored.
  PasswordEdit->setText(QString::fromStdString(device.Password()));
  PasswordCheckBox->setChecked(!device.Password().empty());
  for (QLineEdit* edit : {DeviceNameEdit, IDEdit, TryCountEdit, TryDelayEdit, DateTimePeriodEdit, PasswordEdit})
    UnmarkEdit(*edit);
  FFilling = false;
  // Runs after the box has been set, since the edit's state depends on it.
  UpdatePasswordEdit();
}

void TUPIDeviceForm::UpdatePasswordEdit() {
  // FReadOnly is the base class's read-only state.
  PasswordEdit->setEnabled(PasswordCheckBox->isChecked() && !FReadOnly);
}

void TUPIDeviceForm::PasswordCheckBoxClick(bool AChecked) {
  UpdatePasswordEdit();
  // Unchecked: no password; the edit's handler stores the empty text.
  if (!AChecked) PasswordEdit->clear();
}

void TUPIDeviceForm::PasswordEditChange() {
  UnmarkEdit(*PasswordEdit);
  const std::string text = PasswordEdit->text().toStdString();
  // Counts QString characters, not bytes. A ninth character marks the edit and leaves the device's
  // previous password in place.
  if (static_cast<unsigned>(PasswordEdit->text().size()) > UPI_PASSWORD_MAX_LENGTH) {
    MarkEdit(*PasswordEdit, FormatHint(UPI_PASSWORD_TOO_LONG_TEXT, UPI_PASSWORD_MAX_LENGTH));
    return;
  }
  UPIDevice().SetPassword(text);
}

void TUPIDeviceForm::SetReadOnly(bool AReadOnly) {
  TDeviceForm::SetReadOnly(AReadOnly);
  // Direct children only; the clock group box is a direct child of its page, and disabling it
  // disables the period edit inside it.
  for (QWidget* page : {TabSheet1, TabSheet2, OtherTabSheet})
    for (QWidget* control : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      control->setEnabled(!AReadOnly);
  // The loop enables the password edit whenever the form is writable, so its box-dependent state
  // is applied again here.
  UpdatePasswordEdit();
}

// Makes this form the editor opened for dtSEM3 devices.
void RegisterUPIDeviceForm() { TDeviceForm::AddFormCreator(dtSEM3, NewDeviceForm<TUPIDeviceForm>); }

}  // namespace zorvu::gui
