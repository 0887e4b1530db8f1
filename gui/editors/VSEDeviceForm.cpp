/*
 * Builds the VSE device editor. The device page holds name, serial number, description and the
 * block 0 check boxes. The link page holds the channels box and the block 0 numbers, and a third
 * page holds MQTT. Handlers write changes into the device unless FFilling is set. Block 0 values
 * go through Block0, which looks up the device's first block again through FirstBlock at each
 * change.
 */
#include "gui/editors/VSEDeviceForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "drivers/flow/vse/VseDevice.h"
#include "model/Blocks.h"
#include "model/Config.h"

namespace zorvu::gui {

TVSEDeviceForm::TVSEDeviceForm(QWidget* AOwner) : TDeviceForm(AOwner) {
  setObjectName("VSEDeviceForm");
  PageControl = AddPageControl(*MainPanel);
  TabSheet1 = AddNamedPage(*PageControl, "TabSheet1", "Устройство");
  auto* device = new QFormLayout(TabSheet1);
  DeviceNameEdit = AddLabelledEdit(*device, TabSheet1, "DeviceNameEdit", "Имя устройства");
  IDEdit = AddLabelledEdit(*device, TabSheet1, "IDEdit", "Серийный номер");
  DescrEdit = AddLabelledEdit(*device, TabSheet1, "DescrEdit", "Описание устройства");
  // The block 0 check boxes join the device page; its number edits go to the link page below the
  // channels box.
  Block0.AddChecks(*device, TabSheet1);

  TabSheet2 = AddNamedPage(*PageControl, "TabSheet2", "Связь");
  auto* link = new QVBoxLayout(TabSheet2);
  ChannelsGroupBox = new QGroupBox(QString::fromUtf8(" Каналы связи "), TabSheet2);
  ChannelsGroupBox->setObjectName("ChannelsGroupBox");
  new QVBoxLayout(ChannelsGroupBox);
  link->addWidget(ChannelsGroupBox);
  auto* numbers = new QFormLayout;
  Block0.AddEdits(*numbers, TabSheet2, "Период опроса по рез. каналу, мс");
  link->addLayout(numbers);
  // The stretch keeps the channels box and the numbers at the top of the page.
  link->addStretch(1);

  TabSheet3 = AddNamedPage(*PageControl, "TabSheet3", "MQTT");
  new QVBoxLayout(TabSheet3);

  connect(DeviceNameEdit, &QLineEdit::textChanged, this, [this] {
    // While the form is being filled, the shown name is not passed back as a rename.
    if (!FFilling) DeviceNameEditChanged(*DeviceNameEdit);
  });
  connect(IDEdit, &QLineEdit::textChanged, this, [this] {
    if (FFilling) return;
    // The serial number is 16 bits: a larger one is refused, never cut to its low bits.
    TEditCheck check{.PositiveOnly = true, .Min = 0, .Max = 65535, .Hint = false};
    // id starts from the stored number, and SetID runs only when CheckEditInt accepts a value in
    // 0..65535.
    int64_t id = VSEDevice().ID();
    if (CheckEditInt(*IDEdit, id, check)) VSEDevice().SetID(static_cast<uint16_t>(id));
  });
  connect(DescrEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) FDevice->SetDescription(DescrEdit->text().toStdString());
  });
  // The getter is called at each change instead of keeping a block pointer, so a block that the
  // device replaces is still found.
  Block0.WriteLive(this, [this] { return FirstBlock(); });
  resize(440, 380);
}

TVSEDeviceForm::~TVSEDeviceForm() = default;

TVSEDevice& TVSEDeviceForm::VSEDevice() const { return static_cast<TVSEDevice&>(*FDevice); }

TBlock* TVSEDeviceForm::FirstBlock() const {
  // Null when no device has been created yet or when the device has no read blocks, so callers
  // must test the result.
  return FDevice && FDevice->Blocks().Count() > 0 ? FDevice->Blocks().GetItem(0) : nullptr;
}

void TVSEDeviceForm::CreateEditedDevice(TDeviceType AType) {
  FDevice = TConfiguration::CreateDevice(AType);
  setWindowTitle(QString::fromUtf8(VSE_DEVICE_CAPTION));
}

void TVSEDeviceForm::ShowSettings() {
  // FFilling keeps every handler from writing the texts being set back into the device.
  FFilling = true;
  DeviceNameEdit->setText(QString::fromStdString(ShownDeviceName(FDevice->Name())));
  DescrEdit->setText(QString::fromStdString(FDevice->Description()));
  IDEdit->setText(QString::number(VSEDevice().ID()));
  UnmarkEdit(*IDEdit);
  // Block0 is filled only when the device has a first block.
  if (TBlock* block = FirstBlock()) Block0.Fill(*block);
  FFilling = false;
  // Runs after FFilling is cleared and checks the shown name against the name rule.
  ApplyNameRule(*DeviceNameEdit, INVALID_NAME_TEXT);
}

void TVSEDeviceForm::SetReadOnly(bool AReadOnly) {
  TDeviceForm::SetReadOnly(AReadOnly);
  // Direct children of the device and link pages follow the switch, including the channels box.
  for (QWidget* page : {TabSheet1, TabSheet2})
    for (QWidget* control : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) control->setEnabled(!AReadOnly);
}

// Makes this form the editor created for devices of type dtVSE.
void RegisterVSEDeviceForm() { TDeviceForm::AddFormCreator(dtVSE, NewDeviceForm<TVSEDeviceForm>); }

}  // namespace zorvu::gui
