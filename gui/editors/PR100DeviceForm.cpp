/*
 * Builds the editor of a Modbus device with a device page, a link page and an MQTT page. Each
 * control writes straight into the edited device as it changes. FFilling is raised while
 * ShowSettings copies the device into the controls, so those writes are skipped during the fill.
 * UpdateRTUBoxes shows each slot's RTU-over-IP box only when that slot's channel offers it. It
 * runs after each fill and, through a zero-delay timer, after each channel change in the picker.
 */
#include "gui/editors/PR100DeviceForm.h"

#include <QtCore/QTimer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "drivers/prostar/ProstarDevice.h"
#include "gui/editors/EditorRows.h"
#include "model/Config.h"
#include "gui/editors/SelectChannelForm.h"
#include "model/DeviceChannel.h"

namespace zorvu::gui {

TPR100DeviceForm::TPR100DeviceForm(QWidget* AOwner) : TDeviceForm(AOwner) {
  setObjectName("PR100DeviceForm");
  auto* main = new QVBoxLayout(MainPanel);
  main->setContentsMargins(0, 0, 0, 0);
  PageControl = new QTabWidget(MainPanel);
  PageControl->setObjectName("PageControl1");
  main->addWidget(PageControl);

  TabSheet1 = AddNamedPage(*PageControl, "TabSheet1", "Устройство");
  auto* device = new QFormLayout(TabSheet1);
  DeviceNameEdit = AddLabelledEdit(*device, TabSheet1, "DeviceNameEdit", "Имя устройства");
  IDEdit = AddLabelledEdit(*device, TabSheet1, "IDEdit", "Modbus ID");
  DescrEdit = AddLabelledEdit(*device, TabSheet1, "DescrEdit", "Описание устройства");
  EnableBlockCheckBox = new QCheckBox(QString::fromUtf8("Разрешить опрос"), TabSheet1);
  EnableBlockCheckBox->setObjectName("EnableBlockCheckBox");
  device->addRow(EnableBlockCheckBox);

  TabSheet2 = AddNamedPage(*PageControl, "TabSheet2", "Связь");
  // AddRTULinkPage fills the TRTULinkControls members that the connects below use, so it must run
  // before them.
  AddRTULinkPage(*TabSheet2, *this);

  TabSheet3 = AddNamedPage(*PageControl, "TabSheet3", "MQTT");
  // Zero margins let the MQTT frame, which is parented here through GetMQTTParent, fill the whole
  // page.
  auto* mqttHost = new QVBoxLayout(TabSheet3);
  mqttHost->setContentsMargins(0, 0, 0, 0);

  // Each change goes into the edited device at once; filling writes nothing back.
  connect(DeviceNameEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) DeviceNameEditChanged(*DeviceNameEdit);
  });
  connect(IDEdit, &QLineEdit::textChanged, this, [this] {
    if (FFilling) return;
    // Seeded with the current ID; SetID runs only when CheckEditInt accepts the text.
    uint8_t id = PR6100().ID();
    if (CheckEditInt(*IDEdit, id)) PR6100().SetID(id);
  });
  connect(DescrEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) FDevice->SetDescription(DescrEdit->text().toStdString());
  });
  connect(EnableBlockCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (!FFilling) FDevice->SetEnablePoll(AOn);
  });
  connect(RTUOverIPCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (!FFilling) PR6100().SetRTUOverIP(0, AOn);
  });
  connect(ResRTUOverIPCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (!FFilling) PR6100().SetRTUOverIP(1, AOn);
  });
  connect(AllTagsComboBox, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
    // Index 0 means all tags go bad and index 1 means they do not; ShowSettings uses the same
    // mapping.
    if (!FFilling) FDevice->SetAllTagsBad(AIndex == 0);
  });
  // The device is passed through a getter, so the try edits reach whatever FDevice holds when they
  // fire.
  BindTryEdits(*this, *TryCountEdit, *TryDelayEdit, FFilling, [this]() -> auto& { return PR6100(); });
  resize(440, 380);
}

TPR100DeviceForm::~TPR100DeviceForm() = default;

// Assumes the edited device is a TProstarPR6100, the only kind this form is registered for.
TProstarPR6100& TPR100DeviceForm::PR6100() const { return static_cast<TProstarPR6100&>(*FDevice); }

void TPR100DeviceForm::CreateEditedDevice(TDeviceType AType) {
  MakeEditedDevice(AType, "Настройка Prostar PR6100");
}

QWidget* TPR100DeviceForm::CreateChannelsFrame(bool AReadOnly) {
  QWidget* frame = TDeviceForm::CreateChannelsFrame(AReadOnly);
  // There are no picker combos to follow when the frame is missing or read-only.
  if (!frame || AReadOnly) return frame;
  // The picker changes the edited device's channels in its own handlers; the boxes follow
  // after them.
  for (QComboBox* box : frame->findChildren<QComboBox*>())
    connect(box, &QComboBox::currentIndexChanged, this, [this] { QTimer::singleShot(0, this, [this] { UpdateRTUBoxes(); }); });
  return frame;
}

void TPR100DeviceForm::UpdateRTUBoxes() {
  RTUOverIPCheckBox->setVisible(TSelectChannelForm::OffersRTUOverIP(FDevice->GetChannel(0)));
  ResRTUOverIPCheckBox->setVisible(TSelectChannelForm::OffersRTUOverIP(FDevice->GetChannel(1)));
}

void TPR100DeviceForm::ShowSettings() {
  // Raised so the change handlers above skip their writes while values are loaded; without it,
  // showing the device would write each value back.
  FFilling = true;
  TProstarPR6100& device = PR6100();
  DeviceNameEdit->setText(QString::fromStdString(ShownDeviceName(device.Name())));
  DescrEdit->setText(QString::fromStdString(device.Description()));
  IDEdit->setText(QString::number(device.ID()));
  RTUOverIPCheckBox->setChecked(device.GetRTUOverIP(0));
  ResRTUOverIPCheckBox->setChecked(device.GetRTUOverIP(1));
  EnableBlockCheckBox->setChecked(device.EnablePoll());
  TryCountEdit->setText(QString::number(device.TryCount()));
  TryDelayEdit->setText(QString::number(device.TryDelay()));
  AllTagsComboBox->setCurrentIndex(device.AllTagsBad() ? 0 : 1);
  // Clears any invalid marks left by earlier typing, since every text now comes from the device.
  for (QLineEdit* edit : {DeviceNameEdit, IDEdit, TryCountEdit, TryDelayEdit}) UnmarkEdit(*edit);
  FFilling = false;
  // Runs after the fill so the boxes follow the device's current channels.
  UpdateRTUBoxes();
}

void TPR100DeviceForm::SetReadOnly(bool AReadOnly) {
  TDeviceForm::SetReadOnly(AReadOnly);
  // Only direct children of the device and link pages are toggled; the MQTT page is not touched
  // here.
  for (QWidget* page : {TabSheet1, TabSheet2})
    for (QWidget* control : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (control != ChannelsGroupBox) control->setEnabled(!AReadOnly);
  // The group box stays enabled; its children follow the rule.
  for (QWidget* control : ChannelsGroupBox->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    control->setEnabled(!AReadOnly);
}

// Registers the form for the one device kind it edits.
void RegisterPR100DeviceForm() { TDeviceForm::AddFormCreator(dtProstarPR6100, NewDeviceForm<TPR100DeviceForm>); }

}  // namespace zorvu::gui
