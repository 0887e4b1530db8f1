/*
 * Builds the editor page for a module whose read blocks are fixed by its model, and shows those
 * blocks in a hook-less TBlocksPanel. The form's model and settings calls point the panel at the
 * device's current block list again.
 */
#include "gui/editors/BlockListModuleForm.h"

#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "gui/editors/BlocksPanel.h"
#include "model/DevicesUnit.h"

namespace zorvu::gui {

TBlockListModuleForm::TBlockListModuleForm(QWidget* AOwner, const TModuleFormKind& AKind)
    : TModuleDeviceForm(AOwner, AKind) {
  // The channels box goes on the first page, under the device rows the base form has already laid
  // out.
  DeviceLayout->addRow(AddChannelsBox(TabSheet1));
  TabSheet2 = AddNamedPage(*PageControl, "TabSheet2", "Блоки опроса");
  auto* blocks = new QVBoxLayout(TabSheet2);
  // The module fixes its blocks: no adding, deleting or planning, and the names are shown only.
  BlocksGroupBox = new TBlocksPanel(TabSheet2, TBlocksPanelHooks{}, false);
  BlocksGroupBox->setObjectName("BlocksGroupBox");
  BlocksGroupBox->BlockListBox->setObjectName("BlocksListBox");
  BlocksGroupBox->BlockListBox->setSelectionMode(QAbstractItemView::SingleSelection);
  BlocksGroupBox->BlockNameEdit->setReadOnly(true);
  // The reserve-period label is found through the panel's form layout. If that layout is not a
  // QFormLayout, or the field has no label, the default text stays.
  if (auto* form = qobject_cast<QFormLayout*>(BlocksGroupBox->BlockPanel->layout()))
    if (auto* label = qobject_cast<QLabel*>(form->labelForField(BlocksGroupBox->ResPeriodEdit)))
      label->setText(QString::fromUtf8("Период опроса по рез. каналу, мс"));
  blocks->addWidget(BlocksGroupBox);
  AddMQTTPage();
}

TBlockListModuleForm::~TBlockListModuleForm() = default;

// Once the model is set, the panel is given the device's blocks again. It drops its pointers to
// earlier blocks and shows the first one.
void TBlockListModuleForm::ModelClicked(int AValue) {
  SetModelValue(AValue);
  BlocksGroupBox->SetBlocks(&FDevice->Blocks());
}

void TBlockListModuleForm::ShowModuleSettings() { BlocksGroupBox->SetBlocks(&FDevice->Blocks()); }

// Only the direct children of the first page follow the flag. The block panel applies the flag
// itself, and its list stays usable.
void TBlockListModuleForm::SetReadOnly(bool AReadOnly) {
  TDeviceForm::SetReadOnly(AReadOnly);
  for (QWidget* control : TabSheet1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    control->setEnabled(!AReadOnly);
  BlocksGroupBox->SetReadOnly(AReadOnly);
}

}  // namespace zorvu::gui
