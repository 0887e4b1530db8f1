/*
 * Implements the service-control device editor on a single device page plus an MQTT page. Each
 * change to a control writes to the edited device unless FFilling is set. ShowSettings first
 * reloads the host's service list and then fills the controls. The service combo is editable, so a
 * name can be picked from the list or typed; ServiceChanged marks a name that fails
 * ServiceUnitName.
 */
#include "gui/editors/ServiceDeviceForm.h"

#include <QtCore/QSignalBlocker>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "drivers/equipment/service/ServiceDevice.h"
#include "foundation/Logs.h"
#include "model/Config.h"
#include "platform/ServiceManager.h"

namespace zorvu::gui {

// The system lister is the default; SetServiceLister can replace it before the form is shown.
TServiceDeviceForm::TServiceDeviceForm(QWidget* AOwner) : TDeviceForm(AOwner), FLister(MakeSystemServiceLister()) {
  setObjectName("ServiceDeviceForm");
  PageControl = AddPageControl(*MainPanel);
  DeviceSheet = AddNamedPage(*PageControl, "DeviceSheet", "Устройство");
  auto* page = new QFormLayout(DeviceSheet);
  DeviceNameEdit = AddLabelledEdit(*page, DeviceSheet, "DeviceNameEdit", "Имя устройства");
  ServiceEdit = new QComboBox(DeviceSheet);
  ServiceEdit->setObjectName("ServiceEdit");
  ServiceEdit->setEditable(true);
  // NoInsert keeps typed names out of the item list, so that list holds only what the lister
  // returned.
  ServiceEdit->setInsertPolicy(QComboBox::NoInsert);
  auto* label = new QLabel(QString::fromUtf8("Служба systemd"), DeviceSheet);
  label->setObjectName("Label1");
  label->setBuddy(ServiceEdit);
  page->addRow(label, ServiceEdit);
  PeriodEdit = AddLabelledEdit(*page, DeviceSheet, "PeriodEdit", "Период, мс");
  DescrEdit = AddLabelledEdit(*page, DeviceSheet, "DescrEdit", "Описание устройства");
  MQTTSheet = AddNamedPage(*PageControl, "MQTTSheet", "MQTT");
  new QVBoxLayout(MQTTSheet);

  connect(DeviceNameEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) DeviceNameEditChanged(*DeviceNameEdit);
  });
  // This signal is not guarded by FFilling, because ServiceChanged itself marks the edit every
  // time and writes only when not filling.
  connect(ServiceEdit, &QComboBox::editTextChanged, this, [this](const QString& AText) { ServiceChanged(AText); });
  connect(PeriodEdit, &QLineEdit::textChanged, this, [this] {
    if (FFilling) return;
    uint32_t period = ServiceDevice().Period();
    // The device's period is written only when CheckEditInt returns true.
    if (CheckEditInt(*PeriodEdit, period)) ServiceDevice().SetPeriod(period);
  });
  connect(DescrEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) FDevice->SetDescription(DescrEdit->text().toStdString());
  });
  resize(440, 300);
}

TServiceDeviceForm::~TServiceDeviceForm() = default;

TServiceDevice& TServiceDeviceForm::ServiceDevice() const { return static_cast<TServiceDevice&>(*FDevice); }

void TServiceDeviceForm::CreateEditedDevice(TDeviceType AType) {
  FDevice = TConfiguration::CreateDevice(AType);
  setWindowTitle(QString::fromUtf8(SERVICE_DEVICE_CAPTION));
}

void TServiceDeviceForm::ServiceChanged(const QString& AText) {
  // Stored as typed: the device itself refuses a name that is no unit name when it runs.
  const std::string name = AText.toStdString();
  QLineEdit& edit = *ServiceEdit->lineEdit();
  if (!name.empty() && !ServiceUnitName(name))
    MarkEdit(edit, INVALID_SERVICE_NAME_TEXT);
  else
    UnmarkEdit(edit);
  if (!FFilling) ServiceDevice().SetServiceName(name);
}

void TServiceDeviceForm::ReadServiceList() {
  AddLog(SERVICE_LIST_LOG_LINE);
  std::vector<std::string> names;
  std::string error;
  // A null lister or a failed call returns at once and leaves the items as they were. The error is
  // logged only when the lister gave text.
  if (!FLister || !FLister->ListServices(names, error)) {
    if (!error.empty()) AddLog(error);
    return;
  }
  const QString typed = ServiceEdit->currentText();
  // The blocker stops clear and addItem from emitting editTextChanged, which would otherwise store
  // an empty or changed service name. The typed text is then put back.
  const QSignalBlocker blocker(ServiceEdit);
  ServiceEdit->clear();
  for (const std::string& name : names) ServiceEdit->addItem(QString::fromStdString(name));
  ServiceEdit->setEditText(typed);
}

void TServiceDeviceForm::ShowSettings() {
  // The list is read before FFilling is set; its own signals are blocked, so this order does not
  // write the device.
  ReadServiceList();
  FFilling = true;
  TServiceDevice& device = ServiceDevice();
  DeviceNameEdit->setText(QString::fromStdString(ShownDeviceName(device.Name())));
  DescrEdit->setText(QString::fromStdString(device.Description()));
  ServiceEdit->setEditText(QString::fromStdString(device.ServiceName()));
  // Called directly so the mark follows the shown name whether or not setting the text emitted a
  // signal; FFilling keeps this call from writing the device.
  ServiceChanged(ServiceEdit->currentText());
  PeriodEdit->setText(QString::number(device.Period()));
  UnmarkEdit(*PeriodEdit);
  FFilling = false;
  // The name rule runs after filling ends, so it checks the name as shown.
  ApplyNameRule(*DeviceNameEdit, INVALID_NAME_TEXT);
}

void TServiceDeviceForm::SetReadOnly(bool AReadOnly) {
  TDeviceForm::SetReadOnly(AReadOnly);
  // Only direct children of the device page are switched, including its labels and the service
  // combo.
  for (QWidget* control : DeviceSheet->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    control->setEnabled(!AReadOnly);
}

void RegisterServiceDeviceForm() { TDeviceForm::AddFormCreator(dtService, NewDeviceForm<TServiceDeviceForm>); }

}  // namespace zorvu::gui
