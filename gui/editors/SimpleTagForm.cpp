/*
 * Implements the tag editor shared by the kinds in SIMPLE_TAG_FORM_TYPES. It has a settings page
 * with name, description and the OPC update switch, plus empty scale and MQTT pages handed out
 * through GetScaleParent and GetMQTTParent. Control changes write to the edited tag unless
 * FFilling is set, and ShowSettings sets FFilling while it loads the controls.
 */
#include "gui/editors/SimpleTagForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "model/TagsUnit.h"

namespace zorvu::gui {

TSimpleTagForm::TSimpleTagForm(QWidget* AOwner) : TTagForm(AOwner) {
  setObjectName("SimpleTagForm");
  PageControl = AddPageControl(*MainPanel);
  SettingsSheet = AddNamedPage(*PageControl, "SettingsSheet", "Настройки тега");
  auto* form = new QFormLayout(SettingsSheet);
  TagNameEdit = new QLineEdit(SettingsSheet);
  TagNameEdit->setObjectName("TagNameEdit");
  form->addRow(QString::fromUtf8("Имя тега"), TagNameEdit);
  TagDescriptionEdit = new QLineEdit(SettingsSheet);
  TagDescriptionEdit->setObjectName("TagDescriptionEdit");
  form->addRow(QString::fromUtf8("Описание тега"), TagDescriptionEdit);
  OPCUpdateCheckBox = new QCheckBox(QString::fromUtf8("Обновлять в OPC при отсутствии изменений"), SettingsSheet);
  OPCUpdateCheckBox->setObjectName("OPCUpdateCheckBox");
  OPCUpdateCheckBox->setToolTip(
      QString::fromUtf8("Обновляет значение тега в OPC пространстве даже если оно не изменилось."));
  form->addRow(OPCUpdateCheckBox);
  // The page gets only an empty layout here; its contents come from whoever takes GetScaleParent.
  ScaleSheet = new QWidget(PageControl);
  ScaleSheet->setObjectName("ScaleSheet");
  PageControl->addTab(ScaleSheet, QString::fromUtf8("Масштаб и лимиты"));
  new QVBoxLayout(ScaleSheet);
  MQTTSheet = new QWidget(PageControl);
  MQTTSheet->setObjectName("MQTTSheet");
  PageControl->addTab(MQTTSheet, QString::fromUtf8("MQTT"));
  new QVBoxLayout(MQTTSheet);

  connect(TagNameEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) TagNameEditChanged(*TagNameEdit);
  });
  connect(TagDescriptionEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) FTag->SetDescription(TagDescriptionEdit->text().toStdString());
  });
  connect(OPCUpdateCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (!FFilling) FTag->SetUpdateWithoutChanges(AOn);
  });
  resize(420, 300);
}

TSimpleTagForm::~TSimpleTagForm() = default;

// Each call replaces the edited tag with a new TSimpleTag.
void TSimpleTagForm::CreateEditedTag() { FTag = std::make_unique<TSimpleTag>(); }

void TSimpleTagForm::ShowSettings() {
  FFilling = true;
  TagNameEdit->setText(QString::fromStdString(FTag->Name()));
  TagDescriptionEdit->setText(QString::fromStdString(FTag->Description()));
  OPCUpdateCheckBox->setChecked(FTag->UpdateWithoutChanges());
  FFilling = false;
  // The name rule runs after filling, so it checks the shown name.
  ApplyNameRule(*TagNameEdit, INVALID_TAG_NAME_TEXT);
}

void TSimpleTagForm::SetReadOnly(bool AReadOnly) {
  TTagForm::SetReadOnly(AReadOnly);
  // Only these three controls are switched here; the scale and MQTT pages are left to
  // TTagForm::SetReadOnly.
  for (QWidget* control : {static_cast<QWidget*>(TagNameEdit), static_cast<QWidget*>(TagDescriptionEdit),
                           static_cast<QWidget*>(OPCUpdateCheckBox)})
    control->setEnabled(!AReadOnly);
}

void RegisterSimpleTagForm() {
  // One creator is registered per listed kind, all building this same form.
  for (TDeviceType type : SIMPLE_TAG_FORM_TYPES) TTagForm::AddFormCreator(type, NewTagForm<TSimpleTagForm>);
}

}  // namespace zorvu::gui
