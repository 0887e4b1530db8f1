/*
 * Builds the host-information device editor: a device page and an MQTT frame host, with no link
 * page. ShowSettings fills only the base device rows inside Fill, and SetReadOnly disables the
 * device page's controls after the base class has done its part.
 */
#include "gui/editors/SysInfoDeviceForm.h"

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>

#include "model/Config.h"
#include "model/DevicesUnit.h"

namespace zorvu::gui {

TSysInfoDeviceForm::TSysInfoDeviceForm(QWidget* AOwner) : TCatalogueDeviceForm(AOwner) {
  setObjectName("SysInfoDeviceForm");
  // The texts shown are stored: a new device is named "Устройство" from its first showing.
  DeviceSheet = AddDevicePage("DeviceSheet", nullptr, nullptr, false).Page;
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
  // Only the device page is disabled here; the MQTT page is left to the base class.
  EnableControlsInBoxes(*DeviceSheet, !AReadOnly);
}

void RegisterSysInfoDeviceForm() { TDeviceForm::AddFormCreator(dtSysInfo, NewDeviceForm<TSysInfoDeviceForm>); }

}  // namespace zorvu::gui
