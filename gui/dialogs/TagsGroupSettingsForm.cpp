/*
 * Builds the poll-settings dialog for a group of tags and checks its two period boxes as the user
 * types. The constructor lays out both period edits, the poll-once box and an OK/Cancel row. It
 * then wires each edit's textChanged to the static CheckPeriod and the box's clicks to
 * SetPollOnce, which enables or disables both edits together. CheckPeriod only marks or unmarks an
 * edit; it never disables OK.
 */
#include "gui/dialogs/TagsGroupSettingsForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>
#include <exception>

#include "foundation/TextUtils.h"
#include "gui/editors/EditHelpers.h"

namespace zorvu::gui {

TTagsGroupSettingsForm::TTagsGroupSettingsForm(QWidget* AOwner) : QDialog(AOwner) {
  setObjectName("TagsGroupSettingsForm");
  setWindowTitle(QString::fromUtf8(TAGS_GROUP_SETTINGS_CAPTION));
  auto* layout = new QVBoxLayout(this);
  auto* fields = new QFormLayout();
  PeriodEdit = new QLineEdit(this);
  PeriodEdit->setObjectName("PeriodEdit");
  ResPeriodEdit = new QLineEdit(this);
  ResPeriodEdit->setObjectName("ResPeriodEdit");
  fields->addRow(QString::fromUtf8("Период опроса, мс"), PeriodEdit);
  fields->addRow(QString::fromUtf8("Период опроса по рез. каналу, мс"), ResPeriodEdit);
  layout->addLayout(fields);
  PollOnceCheckBox = new QCheckBox(QString::fromUtf8("Однократный опрос"), this);
  PollOnceCheckBox->setObjectName("PollOnceCheckBox");
  layout->addWidget(PollOnceCheckBox);
  const TOkCancelButtons buttons = AddOkCancelRow(*this, *layout, true, "OK");
  OkButton = buttons.Ok;
  CancelButton = buttons.Cancel;
  // Each lambda captures its own edit, so typing in one box checks only that box.
  for (QLineEdit* edit : {PeriodEdit, ResPeriodEdit})
    QObject::connect(edit, &QLineEdit::textChanged, this, [edit] { CheckPeriod(*edit); });
  // Clicks go through SetPollOnce so the edits' enabled state follows the box; setChecked there
  // repeats the state the click already set.
  QObject::connect(PollOnceCheckBox, &QCheckBox::clicked, this, [this](bool AChecked) { SetPollOnce(AChecked); });
}

bool TTagsGroupSettingsForm::PollOnce() const { return PollOnceCheckBox->isChecked(); }

void TTagsGroupSettingsForm::SetPollOnce(bool AValue) {
  PollOnceCheckBox->setChecked(AValue);
  PeriodEdit->setEnabled(!AValue);
  ResPeriodEdit->setEnabled(!AValue);
}

void TTagsGroupSettingsForm::CheckPeriod(QLineEdit& AEdit) {
  TEditCheck check;
  check.Hint = false;
  try {
    // The text is trimmed first, so " 5 " passes; 0 is accepted and -1 is marked as negative,
    // while a non-number throws and is caught below.
    if (StrToIntChecked(AEdit.text().trimmed().toStdString(), false) < 0) {
      MarkEdit(AEdit, NEGATIVE_PERIOD_TEXT, check);
      return;
    }
  } catch (const std::exception& e) {
    // The mark shows the parser's own exception text.
    MarkEdit(AEdit, e.what(), check);
    return;
  }
  // Reached only for a whole number of zero or more; it clears any mark left by earlier typing.
  UnmarkEdit(AEdit);
}

}  // namespace zorvu::gui
