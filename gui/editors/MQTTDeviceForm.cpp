/*
 * Builds the MQTT device editor on the base form's main panel: one tab with name and description
 * fields and an empty group for tag defaults. The broker box and the default controls come from a
 * TMQTTDeviceDefaults that exists only once CreateEditedDevice has made the device. That call must
 * therefore come before ShowSettings, which uses both FDevice and Defaults. Edits go straight into
 * the device through the text-change handlers.
 */
#include "gui/editors/MQTTDeviceForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "gui/editors/MQTTDeviceDefaults.h"
#include "gui/main/QtText.h"
#include "model/Config.h"
#include "model/DevicesUnit.h"

namespace zorvu::gui {

TMQTTDeviceForm::TMQTTDeviceForm(QWidget* AOwner) : TDeviceForm(AOwner) {
  setObjectName("MQTTDeviceForm");
  auto* layout = new QVBoxLayout(MainPanel);
  layout->setContentsMargins(0, 0, 0, 0);
  PageControl = new QTabWidget(MainPanel);
  PageControl->setObjectName("PageControl");
  layout->addWidget(PageControl);
  DeviceSheet = new QWidget;
  DeviceSheet->setObjectName("DeviceSheet");
  PageControl->addTab(DeviceSheet, Q("Устройство"));
  auto* page = new QFormLayout(DeviceSheet);
  DeviceNameEdit = new QLineEdit(DeviceSheet);
  DeviceNameEdit->setObjectName("DeviceNameEdit");
  page->addRow(Q("Имя устройства"), DeviceNameEdit);
  DescrEdit = new QLineEdit(DeviceSheet);
  DescrEdit->setObjectName("DescrEdit");
  page->addRow(Q("Описание устройства"), DescrEdit);
  Label1 = new QLabel(Q("MQTT брокер"), DeviceSheet);
  Label1->setObjectName("Label1");
  SettingsGroupBox = new QGroupBox(Q(" Настройки тегов по умолчанию "), DeviceSheet);
  SettingsGroupBox->setObjectName("SettingsGroupBox");
  // The group gets an empty vertical layout now; CreateEditedDevice fills it with the defaults'
  // check box and topic group.
  new QVBoxLayout(SettingsGroupBox);
  page->addRow(SettingsGroupBox);
  resize(520, 320);
  // Showing goes through these too: a new device takes the name shown, "Устройство".
  connect(DeviceNameEdit, &QLineEdit::textChanged, this, [this] { DeviceNameEditChanged(*DeviceNameEdit); });
  connect(DescrEdit, &QLineEdit::textChanged, this, [this] {
    // FDevice stays null until CreateEditedDevice runs, and a description typed before that is not
    // stored anywhere.
    if (FDevice) FDevice->SetDescription(DescrEdit->text().toStdString());
  });
}

void TMQTTDeviceForm::CreateEditedDevice(TDeviceType AType) {
  setWindowTitle(Q("Настройка MQTT"));
  FDevice = TConfiguration::CreateDevice(AType);
  // The broker row sits on the page; the defaults for new tags in their group.
  Defaults = new TMQTTDeviceDefaults(DeviceSheet, *FDevice);
  auto* page = static_cast<QFormLayout*>(DeviceSheet->layout());
  // Rows 0 and 1 hold the name and description and row 2 the settings group, so inserting at 2
  // puts the broker row between the description and the group.
  page->insertRow(2, Label1, Defaults->MQTTBrokersBox);
  Label1->setBuddy(Defaults->MQTTBrokersBox);
  SettingsGroupBox->layout()->addWidget(Defaults->AutoConfigCheckBox);
  SettingsGroupBox->layout()->addWidget(Defaults->TopicsGroupBox);
}

void TMQTTDeviceForm::ShowSettings() {
  DeviceNameEdit->setText(QString::fromStdString(ShownDeviceName(FDevice->Name())));
  DescrEdit->setText(QString::fromStdString(FDevice->Description()));
  Defaults->ShowSettings();
}

void TMQTTDeviceForm::SetReadOnly(bool AReadOnly) {
  TDeviceForm::SetReadOnly(AReadOnly);
  // findChildren searches recursively, so this also reaches the defaults' controls, which remain
  // descendants of DeviceSheet after being laid out in the group.
  for (QWidget* control : DeviceSheet->findChildren<QWidget*>()) control->setEnabled(!AReadOnly);
}

}  // namespace zorvu::gui
