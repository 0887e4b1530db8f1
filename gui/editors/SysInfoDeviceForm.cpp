#include "gui/editors/SysInfoDeviceForm.h"

#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "model/Config.h"
#include "model/DevicesUnit.h"

namespace zorvu::gui {

TSysInfoDeviceForm::TSysInfoDeviceForm(QWidget* AOwner) : TCatalogueDeviceForm(AOwner) {
  setObjectName("SysInfoDeviceForm");
  DeviceSheet = AddNamedPage(*PageControl, "DeviceSheet", "Устройство");
  auto* page = new QVBoxLayout(DeviceSheet);
  auto* device = new QFormLayout;
  page->addLayout(device);
  page->addStretch(1);
  // The texts shown are stored: a new device is named "Устройство" from its first showing.
  BuildDeviceRows(*device, DeviceSheet, nullptr, nullptr, false);
  MQTTSheet = AddNamedPage(*PageControl, "MQTTSheet", "MQTT");
  MakeFrameHost(*MQTTSheet);
  resize(420, 300);
}

TSysInfoDeviceForm::~TSysInfoDeviceForm() = default;

void TSysInfoDeviceForm::CreateEditedDevice(TDeviceType AType) {
  FDevice = TConfiguration::CreateDevice(AType);
  setWindowTitle(QString::fromUtf8("Системная информация"));
}

void TSysInfoDeviceForm::ShowSettings() { Fill([this] { ShowDeviceRows(); }); }

void TSysInfoDeviceForm::SetReadOnly(bool AReadOnly) {
  TCatalogueDeviceForm::SetReadOnly(AReadOnly);
  EnableControlsInBoxes(*DeviceSheet, !AReadOnly);
}

void RegisterSysInfoDeviceForm() { TDeviceForm::AddFormCreator(dtSysInfo, NewDeviceForm<TSysInfoDeviceForm>); }

}  // namespace zorvu::gui
