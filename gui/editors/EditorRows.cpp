#include "gui/editors/EditorRows.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include "gui/editors/EditHelpers.h"

namespace zorvu::gui {

QComboBox* AddLabelledCombo(QFormLayout& ALayout, QWidget* AParent, const char* AName, const char* ALabelName,
                            const char* ALabel, std::initializer_list<const char*> AItems) {
  auto* box = new QComboBox(AParent);
  box->setObjectName(AName);
  for (const char* item : AItems) box->addItem(QString::fromUtf8(item));
  auto* label = new QLabel(QString::fromUtf8(ALabel), AParent);
  label->setObjectName(ALabelName);
  label->setBuddy(box);
  ALayout.addRow(label, box);
  return box;
}

QCheckBox* AddCheckRow(QFormLayout& ALayout, QWidget* AParent, const char* AName, const char* ACaption,
                       const char* AHint) {
  auto* box = new QCheckBox(QString::fromUtf8(ACaption), AParent);
  box->setObjectName(AName);
  if (AHint) box->setToolTip(QString::fromUtf8(AHint));
  ALayout.addRow(box);
  return box;
}

QComboBox* AddConnectionLossBox(QFormLayout& ALayout, QWidget* AParent) {
  return AddLabelledCombo(ALayout, AParent, "AllTagsComboBox", "Label3", "Отсутствие связи с устройством",
                          {"Все теги в BAD", "Любой из тегов в BAD"});
}

void TTagPollRows::UpdatePeriodEdits(bool AReadOnly) const {
  const bool enabled = !PollOnceCheckBox->isChecked() && !AReadOnly;
  PeriodEdit->setEnabled(enabled);
  ResPeriodEdit->setEnabled(enabled);
}

TTagPollRows AddTagPollRows(QFormLayout& ALayout, QWidget* AParent, const char* APeriodName,
                            const char* AResPeriodName, const char* AResPeriodLabel) {
  TTagPollRows rows;
  rows.PeriodEdit = AddLabelledEdit(ALayout, AParent, APeriodName, "Период опроса, мс");
  rows.ResPeriodEdit = AddLabelledEdit(ALayout, AParent, AResPeriodName, AResPeriodLabel);
  rows.OPCUpdateCheckBox = AddCheckRow(ALayout, AParent, "OPCUpdateCheckBox",
                                       "Обновлять в OPC при отсутствии изменений", OPC_UPDATE_HINT);
  rows.PollOnceCheckBox = AddCheckRow(ALayout, AParent, "PollOnceCheckBox", "Однократный опрос", POLL_ONCE_HINT);
  return rows;
}

bool CheckEditRange(QLineEdit& AEdit, int64_t& AValue, int64_t AMin, int64_t AMax) {
  TEditCheck check;
  check.PositiveOnly = true;
  check.Min = static_cast<double>(AMin < 0 ? 0 : AMin);
  check.Max = static_cast<double>(AMax);
  check.Wide = true;
  return CheckEditInt(AEdit, AValue, check);
}

void EnablePageControls(QWidget& APage, bool AEnabled, const QWidget* ASkip) {
  for (QWidget* control : APage.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (control != ASkip) control->setEnabled(AEnabled);
}

}  // namespace zorvu::gui
