/*
 * Builds the shared part of the SEM-3 tag editors. The constructor makes the settings and MQTT
 * pages with the name row, a derived editor adds its own rows through AddListRow, and then it
 * calls AddCommonRows. Every edit handler writes straight into the edited tag unless FFilling is
 * set while the form is being filled. ShowCommonSettings copies the tag into the shared controls,
 * and ApplySettings fixes the value kind, read access and Float type before the base class
 * applies.
 */
#include "gui/editors/UPITagFormBase.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>
#include <exception>

#include "foundation/FormatSettings.h"
#include "foundation/Value.h"

namespace zorvu::gui {

// Spaces are trimmed first, so " 12 " reads as 12; any exception from StrToInt64 becomes nullopt,
// and its message is kept in AError for the caller to show.
std::optional<int64_t> EditNumber(const QLineEdit& AEdit, std::string& AError) {
  try {
    return StrToInt64(AEdit.text().trimmed().toStdString());
  } catch (const std::exception& e) {
    AError = e.what();
    return std::nullopt;
  }
}

TUPITagFormBase::TUPITagFormBase(QWidget* AOwner, TUPITag::TValueType AKind) : TTagForm(AOwner), FKind(AKind) {
  PageControl = AddPageControl(*MainPanel);
  SettingsSheet = AddNamedPage(*PageControl, "SettingsSheet", "Настройки тега");
  FSettingsLayout = new QFormLayout(SettingsSheet);
  TagNameEdit = AddLabelledEdit(*FSettingsLayout, SettingsSheet, "TagNameEdit", "Имя тега");
  MQTTSheet = AddNamedPage(*PageControl, "MQTTSheet", "MQTT");
  new QVBoxLayout(MQTTSheet);
  // The handler skips changes made while FFilling is set, so putting the tag's own name into the
  // edit is not taken back as a user edit.
  connect(TagNameEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) TagNameEditChanged(*TagNameEdit);
  });
}

QComboBox* TUPITagFormBase::AddListRow(const char* AName, const char* ALabelName, const char* ALabel) {
  auto* box = new QComboBox(SettingsSheet);
  box->setObjectName(AName);
  auto* label = new QLabel(QString::fromUtf8(ALabel), SettingsSheet);
  label->setObjectName(ALabelName);
  // The buddy lets the label's shortcut move the focus to the list.
  label->setBuddy(box);
  FSettingsLayout->addRow(label, box);
  return box;
}

void TUPITagFormBase::AddCommonRows() {
  DescrMemo = new QPlainTextEdit(SettingsSheet);
  DescrMemo->setObjectName("DescrMemo");
  DescrMemo->setFixedHeight(60);
  auto* label2 = new QLabel(QString::fromUtf8("Описание"), SettingsSheet);
  label2->setObjectName("Label2");
  label2->setBuddy(DescrMemo);
  FSettingsLayout->addRow(label2, DescrMemo);
  PeriodEdit = AddLabelledEdit(*FSettingsLayout, SettingsSheet, "PeriodEdit", "Период опроса, мс");
  ResPeriodEdit = AddLabelledEdit(*FSettingsLayout, SettingsSheet, "ResPeriodEdit", "Период опроса по рез. каналу, мс");
  OPCUpdateCheckBox = new QCheckBox(QString::fromUtf8("Обновлять в OPC при отсутствии изменений"), SettingsSheet);
  OPCUpdateCheckBox->setObjectName("OPCUpdateCheckBox");
  OPCUpdateCheckBox->setToolTip(
      QString::fromUtf8("Обновляет значение тега в OPC пространстве даже если оно не изменилось."));
  FSettingsLayout->addRow(OPCUpdateCheckBox);

  connect(DescrMemo, &QPlainTextEdit::textChanged, this, [this] {
    if (!FFilling) FTag->SetDescription(DescrMemo->toPlainText().toStdString());
  });
  // Channel 0 is the main poll period and channel 1 the reserve one. Edit and channel are captured
  // by value because the loop variables end with each pass, while the handlers live on.
  for (int channel : {0, 1}) {
    QLineEdit* edit = channel == 0 ? PeriodEdit : ResPeriodEdit;
    connect(edit, &QLineEdit::textChanged, this, [this, edit, channel] {
      if (FFilling) return;
      // period starts as the tag's current value, and SetPeriod runs only when CheckEditInt
      // accepts the text within TAG_PERIOD_RANGE.
      uint32_t period = FTag->GetPeriod(channel);
      if (CheckEditInt(*edit, period, PositiveRangeCheck(TAG_PERIOD_RANGE))) FTag->SetPeriod(channel, period);
    });
  }
  connect(OPCUpdateCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (!FFilling) FTag->SetUpdateWithoutChanges(AOn);
  });
}

void TUPITagFormBase::CreateEditedTag() { FTag = std::make_unique<TUPITag>(); }

void TUPITagFormBase::ShowCommonSettings() {
  TagNameEdit->setText(QString::fromStdString(FTag->Name()));
  DescrMemo->setPlainText(QString::fromStdString(FTag->Description()));
  PeriodEdit->setText(QString::number(FTag->GetPeriod(0)));
  ResPeriodEdit->setText(QString::number(FTag->GetPeriod(1)));
  OPCUpdateCheckBox->setChecked(FTag->UpdateWithoutChanges());
  // Clears marks left by earlier invalid input, since the texts just set come from the tag itself.
  for (QLineEdit* edit : {TagNameEdit, PeriodEdit, ResPeriodEdit}) UnmarkEdit(*edit);
  ApplyNameRule(*TagNameEdit, INVALID_TAG_NAME_TEXT);
}

void TUPITagFormBase::SetReadOnly(bool AReadOnly) {
  TTagForm::SetReadOnly(AReadOnly);
  // Direct children only: the page's labels, edits, memo and check box, including the rows a
  // derived editor added.
  for (QWidget* control : SettingsSheet->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    control->setEnabled(!AReadOnly);
}

bool TUPITagFormBase::ApplySettings() {
  TUPITag& tag = UPITag();
  // The kind given to the constructor, read access and Float overwrite whatever the tag held; the
  // base class applies only after they are set.
  tag.VauleType = FKind;
  tag.SetAccessType(atRead);
  tag.SetvType(varSingle);
  return TTagForm::ApplySettings();
}

}  // namespace zorvu::gui
