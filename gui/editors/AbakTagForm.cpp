/*
 * Builds the ABAK+ tag editor: a settings page plus empty scale and MQTT pages that the base class
 * fills through GetScaleParent and GetMQTTParent. Each control writes into FTag unless FFilling is
 * set. The exception is the ABAK tag name edit, whose handler always binds the tag to the typed
 * parameter and marks the edit when the device's base lacks it. The "..." button offers a picker
 * of the base's parameters and binds the one chosen.
 */
#include "gui/editors/AbakTagForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "drivers/abak/AbakDevice.h"
#include "drivers/abak/XParams.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/dialogs/SelectAbakTagsForm.h"
#include "gui/editors/EditorRows.h"

namespace zorvu::gui {

namespace {

constexpr const char* kWindowColours = "";
constexpr const char* kMarkedColours = "QLineEdit { background: red; }";

}  // namespace

TAbakTagForm::TAbakTagForm(QWidget* AOwner) : TTagForm(AOwner) {
  setObjectName("AbakTagForm");
  PageControl = AddPageControl(*MainPanel);
  SettingsSheet = AddNamedPage(*PageControl, "SettingsSheet", "Настройки тега");
  auto* form = new QFormLayout(SettingsSheet);
  TagNameEdit = AddLabelledEdit(*form, SettingsSheet, "TagNameEdit", "Имя тега");
  AbakTagTagEdit = new QLineEdit(SettingsSheet);
  AbakTagTagEdit->setObjectName("AbakTagTagEdit");
  SelectTagButton = new QPushButton(QString::fromUtf8("..."), SettingsSheet);
  SelectTagButton->setObjectName("SelectTagButton");
  SelectTagButton->setAutoDefault(false);
  SelectTagButton->setFixedWidth(32);
  auto* row = new QHBoxLayout;
  row->addWidget(AbakTagTagEdit, 1);
  row->addWidget(SelectTagButton);
  auto* abakLabel = new QLabel(QString::fromUtf8("Тег ИВК Абак+"), SettingsSheet);
  abakLabel->setBuddy(AbakTagTagEdit);
  form->addRow(abakLabel, row);
  TagDescriptionEdit = AddLabelledEdit(*form, SettingsSheet, "TagDescriptionEdit", "Описание тега");
  AccessBox = new QComboBox(SettingsSheet);
  AccessBox->setObjectName("AccessBox");
  // The item index is cast straight to TTagAccessType, so ACCESS_ITEMS must list the access types
  // in enum order.
  for (const char* item : ACCESS_ITEMS) AccessBox->addItem(QString::fromUtf8(item));
  auto* accessLabel = new QLabel(QString::fromUtf8("Доступ"), SettingsSheet);
  accessLabel->setObjectName("AccessLabel");
  accessLabel->setBuddy(AccessBox);
  form->addRow(accessLabel, AccessBox);
  OPCUpdateCheckBox = new QCheckBox(QString::fromUtf8("Обновлять в OPC при отсутствии изменений"), SettingsSheet);
  OPCUpdateCheckBox->setObjectName("OPCUpdateCheckBox");
  OPCUpdateCheckBox->setToolTip(
      QString::fromUtf8("Обновляет значение тега в OPC пространстве даже если оно не изменилось."));
  form->addRow(OPCUpdateCheckBox);
  PollOnceCheckBox = new QCheckBox(QString::fromUtf8("Однократный опрос"), SettingsSheet);
  PollOnceCheckBox->setObjectName("PollOnceCheckBox");
  PollOnceCheckBox->setToolTip(QString::fromUtf8("Параметр будет опрошен один раз"));
  form->addRow(PollOnceCheckBox);
  ScaleSheet = AddNamedPage(*PageControl, "ScaleSheet", "Масштаб и лимиты");
  // These layouts are only hosts; the base class adds the scale and MQTT frames into these pages.
  new QVBoxLayout(ScaleSheet);
  MQTTSheet = AddNamedPage(*PageControl, "MQTTSheet", "MQTT");
  new QVBoxLayout(MQTTSheet);

  connect(TagNameEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) TagNameEditChanged(*TagNameEdit);
  });
  // The lookup runs on filling too: opening a tag binds it again.
  connect(AbakTagTagEdit, &QLineEdit::textChanged, this, [this] { AbakTagTagEditChange(); });
  connect(TagDescriptionEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) FTag->SetDescription(TagDescriptionEdit->text().toStdString());
  });
  connect(AccessBox, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
    // An index of -1, as when the list has no current item, is never cast to an access type.
    if (!FFilling && AIndex >= 0) FTag->SetAccessType(static_cast<TTagAccessType>(AIndex));
  });
  connect(OPCUpdateCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (!FFilling) FTag->SetUpdateWithoutChanges(AOn);
  });
  connect(PollOnceCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (!FFilling) FTag->SetPollOnce(AOn);
  });
  connect(SelectTagButton, &QPushButton::clicked, this, [this] { SelectTagButtonClick(); });
  resize(480, 380);
}

TAbakTagForm::~TAbakTagForm() = default;

// Relies on CreateEditedTag having made a TAbakTag; the cast makes no check.
TAbakTag& TAbakTagForm::AbakTag() const { return static_cast<TAbakTag&>(*FTag); }

void TAbakTagForm::CreateEditedTag() { FTag = std::make_unique<TAbakTag>(); }

void TAbakTagForm::AbakTagTagEditChange() {
  TAbakTag& tag = AbakTag();
  // The owner is set again on each change. If FDevice is not an ABAK device, the cast yields null
  // and the tag gets a null owner.
  tag.SetAbakOwner(dynamic_cast<TAbakDevice*>(FDevice));
  tag.SetAbakTagname(AbakTagTagEdit->text().toStdString());
  // A found parameter gives the edit its normal look and the parameter's name as tooltip. A
  // missing one gives a red background and the error text.
  if (const TXParam* param = tag.Param()) {
    AbakTagTagEdit->setStyleSheet(kWindowColours);
    AbakTagTagEdit->setToolTip(QString::fromStdString(param->Name()));
  } else {
    AbakTagTagEdit->setStyleSheet(kMarkedColours);
    AbakTagTagEdit->setToolTip(QString::fromUtf8(ABAK_NO_PARAM_TEXT));
  }
  // The error property is empty when the parameter is found and holds the message when it is not.
  AbakTagTagEdit->setProperty(CHECK_ERROR_PROPERTY, tag.Param() ? QString() : QString::fromUtf8(ABAK_NO_PARAM_TEXT));
  // During filling, ShowSettings calls ShowAccess itself after it sets the access index.
  if (!FFilling) ShowAccess();
}

void TAbakTagForm::ShowAccess() {
  const TXParam* param = AbakTag().Param();
  // Access can be changed only when a parameter is bound, that parameter is writable and the form
  // is editable.
  AccessBox->setEnabled(param && !param->ReadOnly() && !FReadOnly);
}

void TAbakTagForm::ShowSettings() {
  FFilling = true;
  TAbakTag& tag = AbakTag();
  TagNameEdit->setText(QString::fromStdString(tag.Name()));
  AbakTagTagEdit->setText(QString::fromStdString(tag.AbakTagname()));
  // Called directly because setText does not fire textChanged when the text is unchanged, and the
  // tag must be bound on every opening.
  AbakTagTagEditChange();
  TagDescriptionEdit->setText(QString::fromStdString(tag.Description()));
  AccessBox->setCurrentIndex(static_cast<int>(tag.AccessType()));
  ShowAccess();
  OPCUpdateCheckBox->setChecked(tag.UpdateWithoutChanges());
  PollOnceCheckBox->setChecked(tag.PollOnce());
  ApplyNameRule(*TagNameEdit, INVALID_TAG_NAME_TEXT);
  FFilling = false;
}

void TAbakTagForm::SetReadOnly(bool AReadOnly) {
  TTagForm::SetReadOnly(AReadOnly);
  for (QWidget* control : SettingsSheet->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    control->setEnabled(!AReadOnly);
}

void TAbakTagForm::SelectTagButtonClick() {
  auto* device = dynamic_cast<TAbakDevice*>(FDevice);
  TSelectAbakTagsForm selector(this);
  selector.SetMultiSelect(false);
  selector.SetXParams(device ? device->XParams() : nullptr);
  // Registered while shown, so a start of polling closes it too.
  if (ExecRegistered(selector) != QDialog::Accepted || selector.ParamsList.empty()) return;
  TXParam* param = selector.ParamsList.front();
  TAbakTag& tag = AbakTag();
  tag.SetAbakOwner(device);
  tag.SetParam(param);
  // The parameter is bound directly above. Setting the text then runs AbakTagTagEditChange, which
  // binds by name again and updates the mark and tooltip.
  AbakTagTagEdit->setText(QString::fromStdString(param->Tag()));
  AccessBox->setEnabled(!param->ReadOnly() && !FReadOnly);
}

// Registers this form as the tag editor for devices of type dtAbak.
void RegisterAbakTagForm() { TTagForm::AddFormCreator(dtAbak, NewTagForm<TAbakTagForm>); }

}  // namespace zorvu::gui
