/*
 * Builds the editor for a module read through a single block. The constructor adds an optional
 * data-format box to the device page, then the first block's check boxes and number edits, a link
 * page and an MQTT page. ShowModuleSettings copies the device's format and first block into the
 * controls, and ApplyModuleSettings writes them back. Block0 owns the block's controls and does
 * the copying both ways. FirstBlock returns null when the device has no blocks, and both calls
 * then leave the block alone.
 */
#include "gui/editors/OneBlockModuleForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "drivers/dcon/DCONDevice.h"
#include "model/Blocks.h"
#include "model/DevicesUnit.h"

namespace zorvu::gui {

TOneBlockModuleForm::TOneBlockModuleForm(QWidget* AOwner, const TModuleFormKind& AKind)
    : TModuleDeviceForm(AOwner, AKind) {
  // The format box exists only for kinds with DataFormat, so ShowModuleSettings and
  // ApplyModuleSettings both test FormatBox for null.
  if (FKind.DataFormat) {
    FormatBox = new QComboBox(TabSheet1);
    FormatBox->setObjectName("FormatBox");
    FormatBox->addItems({QString::fromUtf8("Инженерная величина"), QString::fromUtf8("HEX (от 0x8000 до 0x7FFF)")});
    auto* label = new QLabel(QString::fromUtf8("Формат данных"), TabSheet1);
    label->setObjectName("Label1");
    label->setBuddy(FormatBox);
    // Index 0 stands for dconReal and index 1 for dconHex, in both directions.
    DeviceLayout->insertRow(3, label, FormatBox);
  }
  Block0.AddChecks(*DeviceLayout, TabSheet1);

  TabSheet2 = AddNamedPage(*PageControl, "TabSheet2", "Связь");
  auto* link = new QVBoxLayout(TabSheet2);
  link->addWidget(AddChannelsBox(TabSheet2));
  auto* numbers = new QFormLayout;
  Block0.AddEdits(*numbers, TabSheet2, FKind.ResPeriodLabel);
  link->addLayout(numbers);
  link->addStretch(1);
  AddMQTTPage();
  // Called after AddChecks and AddEdits, so all of the block's controls already exist.
  Block0.CheckWhileTyping(this);
}

TOneBlockModuleForm::~TOneBlockModuleForm() = default;

TBlock* TOneBlockModuleForm::FirstBlock() const {
  return FDevice && FDevice->Blocks().Count() > 0 ? FDevice->Blocks().GetItem(0) : nullptr;
}

void TOneBlockModuleForm::ModelClicked(int AValue) {
  if (FKind.ModelAtClick) SetModelValue(AValue);
}

void TOneBlockModuleForm::ShowModuleSettings() {
  if (FormatBox)
    FormatBox->setCurrentIndex(static_cast<TDCONDevice&>(*FDevice).DataFormat() == dconHex ? 1 : 0);
  if (TBlock* block = FirstBlock()) Block0.Fill(*block);
}

void TOneBlockModuleForm::ApplyModuleSettings() {
  if (FormatBox)
    static_cast<TDCONDevice&>(*FDevice).SetDataFormat(FormatBox->currentIndex() == 0 ? dconReal : dconHex);
  // Kinds with ModelAtClick already set the model in ModelClicked, so only the other kinds take it
  // from the buttons here.
  if (!FKind.ModelAtClick && !ModelButtons.empty()) {
    // The checked button's model; with none checked the last one's.
    int model = FKind.Models.back().Value;
    for (size_t i = 0; i < ModelButtons.size(); ++i)
      if (ModelButtons[i]->isChecked()) {
        model = FKind.Models[i].Value;
        break;
      }
    SetModelValue(model);
  }
  if (TBlock* block = FirstBlock()) Block0.Apply(*block);
}

void TOneBlockModuleForm::SetReadOnly(bool AReadOnly) {
  TDeviceForm::SetReadOnly(AReadOnly);
  // The channels box follows read-only only when the kind sets GreyChannels.
  for (QWidget* page : {TabSheet1, TabSheet2})
    for (QWidget* control : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (control != ChannelsGroupBox || FKind.GreyChannels) control->setEnabled(!AReadOnly);
}

}  // namespace zorvu::gui
