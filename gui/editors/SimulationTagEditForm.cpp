/*
 * Builds the simulation device's tag editor and keeps its edited tag in step with the controls.
 * The constructor lays out a settings page and an empty MQTT page, and wires each control to write
 * straight into FTag. ShowSettings fills the controls with FFilling set, so those handlers do
 * nothing while it runs. TypeChosen turns a list line into its variant type through
 * SIMULATION_TAG_TYPES.
 */
#include "gui/editors/SimulationTagEditForm.h"

#include <QtCore/QSignalBlocker>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "gui/editors/MQTTTagSettingsForm.h"
#include "model/TagsUnit.h"

namespace zorvu::gui {

int SimulationTypeLine(uint16_t AType) {
  for (int i = 0; i < int(std::size(SIMULATION_TAG_TYPES)); ++i)
    if (SIMULATION_TAG_TYPES[i].Type == AType) return i;
  return -1;
}

TSimulationTagEditForm::TSimulationTagEditForm(QWidget* AOwner) : TTagForm(AOwner) {
  setObjectName("SimulationTagEditForm");
  PageControl = AddPageControl(*MainPanel);
  SettingsSheet = AddNamedPage(*PageControl, "SettingsSheet", "Настройки тега");
  auto* page = new QFormLayout(SettingsSheet);
  TagNameEdit = AddLabelledEdit(*page, SettingsSheet, "TagNameEdit", "Имя тега");
  TagDescriptionEdit = AddLabelledEdit(*page, SettingsSheet, "TagDescriptionEdit", "Описание тега");
  TagDataTypeBox = new QComboBox(SettingsSheet);
  TagDataTypeBox->setObjectName("TagDataTypeBox");
  for (const TSimulationTypeLine& line : SIMULATION_TAG_TYPES) TagDataTypeBox->addItem(QString::fromUtf8(line.Text));
  // The index is set before the connections below exist, so this change reaches no handler and
  // writes nothing to a tag.
  TagDataTypeBox->setCurrentIndex(SIMULATION_UNCHOSEN_LINE);
  auto* label = new QLabel(QString::fromUtf8("Тип переменной"), SettingsSheet);
  label->setObjectName("Label1");
  label->setBuddy(TagDataTypeBox);
  page->addRow(label, TagDataTypeBox);
  OPCUpdateCheckBox = new QCheckBox(QString::fromUtf8("Обновлять в OPC при отсутствии изменений"), SettingsSheet);
  OPCUpdateCheckBox->setObjectName("OPCUpdateCheckBox");
  OPCUpdateCheckBox->setToolTip(
      QString::fromUtf8("Обновляет значение тега в OPC пространстве даже если оно не изменилось."));
  page->addRow(OPCUpdateCheckBox);
  MQTTSheet = AddNamedPage(*PageControl, "MQTTSheet", "MQTT");
  new QVBoxLayout(MQTTSheet);

  // Each handler does nothing while FFilling is set. Text that ShowSettings puts into a control is
  // therefore neither written back into the tag nor taken as a rename.
  connect(TagNameEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) TagNameEditChanged(*TagNameEdit);
  });
  connect(TagDescriptionEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) FTag->SetDescription(TagDescriptionEdit->text().toStdString());
  });
  connect(TagDataTypeBox, &QComboBox::currentIndexChanged, this, [this](int ALine) { TypeChosen(ALine); });
  connect(OPCUpdateCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (!FFilling) FTag->SetUpdateWithoutChanges(AOn);
  });
  resize(420, 300);
}

TSimulationTagEditForm::~TSimulationTagEditForm() = default;

// Only a new tag gets the default name and SIMULATION_NEW_TAG_TYPE; otherwise the fresh object is
// left as constructed here.
void TSimulationTagEditForm::CreateEditedTag() {
  FTag = std::make_unique<TSimpleTag>();
  if (!FNewTag) return;
  FTag->SetName(SIMULATION_NEW_TAG_NAME);
  FTag->SetvType(SIMULATION_NEW_TAG_TYPE);
}

void TSimulationTagEditForm::TypeChosen(int ALine) {
  // A cleared box (line -1), a line past the end of the table, or a change made while filling is
  // ignored.
  if (FFilling || ALine < 0 || ALine >= int(std::size(SIMULATION_TAG_TYPES))) return;
  FTag->SetvType(SIMULATION_TAG_TYPES[ALine].Type);
  // The cast gives null when there is no MQTT frame of that class, and then nothing is refilled.
  if (auto* frame = qobject_cast<TMQTTTagSettingsForm*>(MQTTSettingsForm())) frame->Fill();
}

void TSimulationTagEditForm::ShowSettings() {
  FFilling = true;
  TagNameEdit->setText(QString::fromStdString(FTag->Name()));
  TagDescriptionEdit->setText(QString::fromStdString(FTag->Description()));
  // Choosing the shown line is no choice of the user: neither the type nor the frame change.
  if (const int line = SimulationTypeLine(FTag->GetvType()); line >= 0) {
    const QSignalBlocker blocker(TagDataTypeBox);
    TagDataTypeBox->setCurrentIndex(line);
  }
  OPCUpdateCheckBox->setChecked(FTag->UpdateWithoutChanges());
  FFilling = false;
  ApplyNameRule(*TagNameEdit, INVALID_TAG_NAME_TEXT);
}

void TSimulationTagEditForm::SetReadOnly(bool AReadOnly) {
  TTagForm::SetReadOnly(AReadOnly);
  // Only direct children of the settings page are toggled, and the labels among them are toggled
  // too.
  for (QWidget* control : SettingsSheet->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    control->setEnabled(!AReadOnly);
}

void RegisterSimulationTagEditForm() {
  // Only devices of kind dtSimulation get this tag editor.
  TTagForm::AddFormCreator(dtSimulation, NewTagForm<TSimulationTagEditForm>);
}

}  // namespace zorvu::gui
