/*
 * Builds the device editor shared by the OPC DA and OPC UA client kinds and keeps the edited
 * device in step with its controls. The constructor lays out three pages and wires each control so
 * that a user edit writes straight into FDevice. ClientDevice casts FDevice to the OPC client
 * device without a check, so the handlers and ShowSettings rely on it holding one;
 * CreateEditedDevice enforces that for new devices. ShowSettings loads the controls with FFilling
 * set, and every handler tests that flag so the loading is not written back. The two subclasses
 * only fix the server kind and the object name.
 */
#include "gui/editors/OPCClientDeviceForm.h"

#include <fmt/format.h>

#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "clients/OPCClientDevice.h"
#include "gui/editors/OPCClientEditorKit.h"
#include "gui/main/QtText.h"
#include "model/Config.h"

namespace zorvu::gui {

TOPCClientDeviceForm::TOPCClientDeviceForm(QWidget* AOwner, TOPCServerType AServerType)
    : TDeviceForm(AOwner), FServerType(AServerType) {
  PageControl = AddPageControl(*MainPanel);
  MainTabSheet = AddNamedPage(*PageControl, "MainTabSheet", "Общие");
  auto* main = new QFormLayout(MainTabSheet);
  NameEdit = AddLabelledEdit(*main, MainTabSheet, "NameEdit", "Название");
  ServerLabel = new QLabel(Q("Сервер"), MainTabSheet);
  ServerLabel->setObjectName("ServerLabel");
  ServerComboBox = new QComboBox(MainTabSheet);
  ServerComboBox->setObjectName("ServerComboBox");
  ServerLabel->setBuddy(ServerComboBox);
  main->addRow(ServerLabel, ServerComboBox);
  DescrLabel = new QLabel(Q("Описание"), MainTabSheet);
  DescrLabel->setObjectName("DescrLabel");
  DescrMemo = new QPlainTextEdit(MainTabSheet);
  DescrMemo->setObjectName("DescrMemo");
  DescrMemo->setTabChangesFocus(true);
  DescrLabel->setBuddy(DescrMemo);
  main->addRow(DescrLabel, DescrMemo);
  // The MQTT page gets only an empty layout here; GetMQTTParent hands this page out as the parent
  // for the MQTT frame.
  MQTTSheet = AddNamedPage(*PageControl, "MQTTSheet", "MQTT");
  new QVBoxLayout(MQTTSheet);
  AddTabSheet = AddNamedPage(*PageControl, "AddTabSheet", "Дополнительно");
  auto* add = new QVBoxLayout(AddTabSheet);
  DefaultSettingsGroupBox = new QGroupBox(Q(" Настройки по умолчанию "), AddTabSheet);
  DefaultSettingsGroupBox->setObjectName("DefaultSettingsGroupBox");
  auto* defaults = new QFormLayout(DefaultSettingsGroupBox);
  UpdateRateEdit = AddLabelledEdit(*defaults, DefaultSettingsGroupBox, "UpdateRateEdit", "Период обновления, мс");
  // Only OPC DA gets the deadband row, so DeadbandEdit stays nullptr for OPC UA and every later
  // use tests it first.
  if (AServerType == opctDA)
    DeadbandEdit = AddLabelledEdit(*defaults, DefaultSettingsGroupBox, "DeadbandEdit", "Зона нечувствительности, %");
  add->addWidget(DefaultSettingsGroupBox);
  add->addStretch(1);
  resize(480, 360);

  connect(NameEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) DeviceNameEditChanged(*NameEdit);
  });
  // ServerBoxId gives an empty id for entry 0, so choosing "Не задано" clears the device's server
  // id.
  connect(ServerComboBox, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) ClientDevice().SetOPCServerID(ServerBoxId(*ServerComboBox));
  });
  connect(DescrMemo, &QPlainTextEdit::textChanged, this, [this] {
    if (!FFilling) FDevice->SetDescription(DescrMemo->toPlainText().toStdString());
  });
  connect(UpdateRateEdit, &QLineEdit::textChanged, this, [this] {
    if (FFilling) return;
    // rate starts as the stored value, and it is stored only when CheckEditInt returns true, so
    // text that fails the check leaves the device's rate unchanged.
    uint32_t rate = ClientDevice().DefUpdateRate();
    if (CheckEditInt(*UpdateRateEdit, rate)) ClientDevice().SetDefUpdateRate(rate);
  });
  if (DeadbandEdit)
    connect(DeadbandEdit, &QLineEdit::textChanged, this, [this] {
      if (FFilling) return;
      TEditCheck check;
      check.PositiveOnly = EDITORS_POSITIVE_ONLY;
      // As with the rate, the deadband is written back only when CheckEditFloat accepts the text.
      double deadband = ClientDevice().Deadband();
      if (CheckEditFloat(*DeadbandEdit, deadband, check)) ClientDevice().SetDeadband(deadband);
    });
}

TOPCClientDevice& TOPCClientDeviceForm::ClientDevice() const { return static_cast<TOPCClientDevice&>(*FDevice); }

void TOPCClientDeviceForm::CreateEditedDevice(TDeviceType AType) {
  setWindowTitle(Q("Настройки"));
  FDevice = TConfiguration::CreateDevice(AType);
  // A creator that yields any other device class is refused here, because ClientDevice would
  // otherwise static_cast a device of the wrong class.
  if (!dynamic_cast<TOPCClientDevice*>(FDevice.get()))
    throw std::runtime_error(fmt::format(UNKNOWN_DEVICE_TYPE_TEXT, int(AType)));
}

void TOPCClientDeviceForm::ShowSettings() {
  FFilling = true;
  TOPCClientDevice& device = ClientDevice();
  // The box is refilled on each show so it lists the current connections, and it is filled before
  // SelectServer so the stored id can find its entry; when that id is not in the box it falls to
  // "Не задано", and because FFilling is still set the device keeps its stored id.
  FillServerBox(*ServerComboBox, FServerType);
  NameEdit->setText(Q(ShownDeviceName(device.Name())));
  SelectServer(*ServerComboBox, device.OPCServerID());
  DescrMemo->setPlainText(Q(device.Description()));
  if (DeadbandEdit) DeadbandEdit->setText(Q(DeadbandText(device.Deadband())));
  UpdateRateEdit->setText(QString::number(device.DefUpdateRate()));
  FFilling = false;
}

void TOPCClientDeviceForm::SetReadOnly(bool AReadOnly) {
  TDeviceForm::SetReadOnly(AReadOnly);
  // findChildren also returns nested widgets, so every control on the main page and in the
  // defaults box is switched; the MQTT page is not touched here.
  for (QWidget* control : MainTabSheet->findChildren<QWidget*>()) control->setEnabled(!AReadOnly);
  for (QWidget* control : DefaultSettingsGroupBox->findChildren<QWidget*>()) control->setEnabled(!AReadOnly);
}

TOPCDAClientDeviceForm::TOPCDAClientDeviceForm(QWidget* AOwner) : TOPCClientDeviceForm(AOwner, opctDA) {
  setObjectName("OPCDAClientDeviceForm");
}

TOPCUAClientDeviceForm::TOPCUAClientDeviceForm(QWidget* AOwner) : TOPCClientDeviceForm(AOwner, opctUA) {
  setObjectName("OPCUAClientDeviceForm");
}

}  // namespace zorvu::gui
