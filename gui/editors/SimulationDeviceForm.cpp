/*
 * Implements the simulation device editor, which has only a name and a description plus an MQTT
 * page handed out through GetMQTTParent. Each edit writes to the device unless FFilling is set.
 * ShowSettings fills both edits under that flag, then applies the name rule.
 */
#include "gui/editors/SimulationDeviceForm.h"

#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "model/Config.h"
#include "model/DevicesUnit.h"

namespace zorvu::gui {

TSimulationDeviceForm::TSimulationDeviceForm(QWidget* AOwner) : TDeviceForm(AOwner) {
  setObjectName("SimulationDeviceForm");
  PageControl = AddPageControl(*MainPanel);
  DeviceSheet = AddNamedPage(*PageControl, "DeviceSheet", "Устройство");
  auto* page = new QFormLayout(DeviceSheet);
  DeviceNameEdit = AddLabelledEdit(*page, DeviceSheet, "DeviceNameEdit", "Имя устройства");
  DescrEdit = AddLabelledEdit(*page, DeviceSheet, "DescrEdit", "Описание устройства");
  MQTTSheet = AddNamedPage(*PageControl, "MQTTSheet", "MQTT");
  new QVBoxLayout(MQTTSheet);

  connect(DeviceNameEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) DeviceNameEditChanged(*DeviceNameEdit);
  });
  connect(DescrEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) FDevice->SetDescription(DescrEdit->text().toStdString());
  });
  resize(420, 300);
}

TSimulationDeviceForm::~TSimulationDeviceForm() = default;

// The device is made from the requested type through the configuration, and the caption is fixed
// whatever that type is.
void TSimulationDeviceForm::CreateEditedDevice(TDeviceType AType) {
  FDevice = TConfiguration::CreateDevice(AType);
  setWindowTitle(QString::fromUtf8(SIMULATION_DEVICE_CAPTION));
}

void TSimulationDeviceForm::ShowSettings() {
  FFilling = true;
  DeviceNameEdit->setText(QString::fromStdString(ShownDeviceName(FDevice->Name())));
  DescrEdit->setText(QString::fromStdString(FDevice->Description()));
  FFilling = false;
  // The name rule runs once filling ends, so it checks the shown name.
  ApplyNameRule(*DeviceNameEdit, INVALID_NAME_TEXT);
}

void TSimulationDeviceForm::SetReadOnly(bool AReadOnly) {
  TDeviceForm::SetReadOnly(AReadOnly);
  // Only direct children of the device page are switched, labels included; the MQTT page is left
  // to the base.
  for (QWidget* control : DeviceSheet->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    control->setEnabled(!AReadOnly);
}

void RegisterSimulationDeviceForm() {
  TDeviceForm::AddFormCreator(dtSimulation, NewDeviceForm<TSimulationDeviceForm>);
}

}  // namespace zorvu::gui
