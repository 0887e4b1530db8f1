/*
 * Builds the VKT-7 device editor with device, link and MQTT pages. Each Bind call writes its field
 * into the device when it changes. The address-kind list decides whether the extended-number row
 * is shown. ShowSettings fills the controls inside Fill and then applies the address kind once
 * more.
 */
#include "gui/editors/VKT7DeviceForm.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>

#include "drivers/flow/vkt7/VKT7Device.h"
#include "model/Config.h"

namespace zorvu::gui {

TVKT7DeviceForm::TVKT7DeviceForm(QWidget* AOwner) : TCatalogueDeviceForm(AOwner) {
  setObjectName("VKT7DeviceForm");
  const TDevicePage page1 = AddDevicePage("TabSheet1", "ID", "EnablePollCheckBox");
  TabSheet1 = page1.Page;
  FDeviceRows = page1.Rows;
  AddrTypeBox = AddLabelledCombo(*FDeviceRows, TabSheet1, "AddrTypeBox", "Label1", "Пакеты",
                                {"Простой", "FFFF перед пакетом", "Расширенный адрес"});
  ExtIDEdit = AddLabelledEdit(*FDeviceRows, TabSheet1, "ExtIDEdit", "Расш. ID");
  // The row stays hidden until the extended address is chosen, and AddrTypeChanged shows it.
  FDeviceRows->setRowVisible(ExtIDEdit, false);

  TabSheet2 = AddNamedPage(*PageControl, "TabSheet2", "Связь");
  Link = AddLinkPage(*TabSheet2, false);
  SelectChannelsPanel = AddSelectChannelsPanel(*Link.ChannelsGroupBox);

  MQTT = AddNamedPage(*PageControl, "MQTT", "MQTT");
  MakeFrameHost(*MQTT);

  // The network number and the extended number are both checked against VKT7_ADDRESS_RANGE before
  // their setter gets the value.
  BindInt(IDEdit, RangeCheck(VKT7_ADDRESS_RANGE),
          [this](int64_t AValue) { VKT7().SetID(static_cast<uint8_t>(AValue)); });
  BindInt(ExtIDEdit, RangeCheck(VKT7_ADDRESS_RANGE),
          [this](int64_t AValue) { VKT7().SetExtID(static_cast<uint8_t>(AValue)); });
  BindIndex(AddrTypeBox, [this](int) { AddrTypeChanged(); });
  BindTries(
      Link.TryCountEdit, Link.TryDelayEdit, [this](uint32_t AValue) { VKT7().SetTryCount(AValue); },
      [this](uint32_t AValue) { VKT7().SetTryDelay(AValue); });
  resize(440, 380);
}

TVKT7DeviceForm::~TVKT7DeviceForm() = default;

TVKT7Device& TVKT7DeviceForm::VKT7() const { return static_cast<TVKT7Device&>(*FDevice); }

void TVKT7DeviceForm::CreateEditedDevice(TDeviceType AType) {
  FDevice = TConfiguration::CreateDevice(AType);
  setWindowTitle(QString::fromUtf8("Настройка теплосчётчика ВКТ-7"));
}

void TVKT7DeviceForm::AddrTypeChanged() {
  const int index = AddrTypeBox->currentIndex();
  // List index 1 is the FFFF prefix and 2 the extended address; any other index stores the simple
  // kind.
  VKT7().SetAddrType(index == 1 ? vatFFFF : index == 2 ? vatExt : vatSimple);
  FDeviceRows->setRowVisible(ExtIDEdit, index == 2);
}

void TVKT7DeviceForm::ShowSettings() {
  Fill([this] {
    TVKT7Device& device = VKT7();
    ShowDeviceRows();
    IDEdit->setText(QString::number(device.ID()));
    ExtIDEdit->setText(QString::number(device.ExtID()));
    ShowTries(Link, device.TryCount(), device.TryDelay());
    // A stored kind beyond the list's three items is shown as item 0, the simple kind.
    AddrTypeBox->setCurrentIndex(static_cast<int>(device.AddrType()) <= 2 ? static_cast<int>(device.AddrType()) : 0);
  });
  // Runs after Fill, so the extended-number row matches the shown kind. It also writes the shown
  // kind back into the device.
  AddrTypeChanged();
}

void TVKT7DeviceForm::SetReadOnly(bool AReadOnly) {
  TCatalogueDeviceForm::SetReadOnly(AReadOnly);
  // Only controls inside boxes on the device and link pages follow the read-only switch.
  for (QWidget* page : {TabSheet1, TabSheet2}) EnableControlsInBoxes(*page, !AReadOnly);
}

// Makes this form the editor created for devices of type dtVKT7.
void RegisterVKT7DeviceForm() { TDeviceForm::AddFormCreator(dtVKT7, NewDeviceForm<TVKT7DeviceForm>); }

}  // namespace zorvu::gui
