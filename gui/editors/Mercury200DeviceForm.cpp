/*
 * Builds the single editor used for the Mercury 200, 203 and 206 meter types, with a device page,
 * a link page and an MQTT page that hosts a frame. The constructor binds the network number and
 * the tries edits straight to meter setters. ShowSettings copies the meter into the controls
 * inside Fill. SetReadOnly switches only the device and link pages. Every binding reaches the
 * meter through Meter(), which dereferences FDevice, so CreateEditedDevice must have run before
 * any bound control changes.
 */
#include "gui/editors/Mercury200DeviceForm.h"

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>

#include "drivers/meters/mercury200/Mercury200Device.h"
#include "model/Config.h"

namespace zorvu::gui {

TMercury200DeviceForm::TMercury200DeviceForm(QWidget* AOwner) : TCatalogueDeviceForm(AOwner) {
  setObjectName("Mercury200DeviceForm");
  TabSheet1 = AddDevicePage("TabSheet1", "Сетевой номер", "EnableBlockCheckBox").Page;
  TabSheet2 = AddNamedPage(*PageControl, "TabSheet2", "Связь");
  Link = AddLinkPage(*TabSheet2, false);
  TabSheet3 = AddNamedPage(*PageControl, "TabSheet3", "MQTT");
  MakeFrameHost(*TabSheet3);

  BindInt(IDEdit, WidthRange<uint32_t>(), [this](int64_t AValue) { Meter().SetID(static_cast<uint32_t>(AValue)); });
  BindTries(
      Link.TryCountEdit, Link.TryDelayEdit, [this](uint32_t AValue) { Meter().SetTryCount(AValue); },
      [this](uint32_t AValue) { Meter().SetTryDelay(AValue); });
  resize(440, 380);
}

TMercury200DeviceForm::~TMercury200DeviceForm() = default;

// Unchecked static_cast that relies on CreateDevice returning a TMercury20x for each of the three
// types registered below.
TMercury20x& TMercury200DeviceForm::Meter() const { return static_cast<TMercury20x&>(*FDevice); }

void TMercury200DeviceForm::CreateEditedDevice(TDeviceType AType) {
  FDevice = TConfiguration::CreateDevice(AType);
  // The caption comes from the created device's own type string, so each of the three types gets
  // its own title from this one form.
  setWindowTitle(QString::fromUtf8("Настройка ") + QString::fromStdString(FDevice->DeviceTypeString()));
}

void TMercury200DeviceForm::ShowSettings() {
  Fill([this] {
    ShowDeviceRows();
    IDEdit->setText(QString::number(Meter().ID()));
    ShowTries(Link, Meter().TryCount(), Meter().TryDelay());
  });
}

void TMercury200DeviceForm::SetReadOnly(bool AReadOnly) {
  TCatalogueDeviceForm::SetReadOnly(AReadOnly);
  // TabSheet3 is left out, so the MQTT page is not switched here.
  for (QWidget* page : {TabSheet1, TabSheet2}) EnableControlsInBoxes(*page, !AReadOnly);
}

void RegisterMercury200DeviceForm() {
  // All three types share this form class; CreateEditedDevice decides which concrete device is
  // made.
  for (TDeviceType kind : {dtMercury200, dtMercury203, dtMercury206})
    TDeviceForm::AddFormCreator(kind, NewDeviceForm<TMercury200DeviceForm>);
}

}  // namespace zorvu::gui
