/*
 * Group chooser: SetDevice fills a non-editable box with the names ParamsGroupNames gives for the
 * device, and GroupName reads back the chosen text.
 */
#include "gui/dialogs/GroupsListForm.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "gui/editors/EditHelpers.h"
#include "gui/main/CatalogueImport.h"

namespace zorvu::gui {

TGroupsListForm::TGroupsListForm(QWidget* AOwner) : QDialog(AOwner) {
  setObjectName("GroupsListForm");
  setWindowTitle(QString::fromUtf8(GROUPS_LIST_CAPTION));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(QString::fromUtf8("Группа с параметрами"), this);
  label->setObjectName("Label1");
  layout->addWidget(label);
  GroupsBox = new QComboBox(this);
  GroupsBox->setObjectName("GroupsBox");
  GroupsBox->setEditable(false);
  GroupsBox->setMinimumWidth(320);
  label->setBuddy(GroupsBox);
  layout->addWidget(GroupsBox);
  // OK and Cancel come from the shared row helper and are kept for the caller.
  const TOkCancelButtons buttons = AddOkCancelRow(*this, *layout, true, "OK");
  OkButton = buttons.Ok;
  CancelButton = buttons.Cancel;
}

void TGroupsListForm::SetDevice(const TDevice& ADevice) {
  GroupsBox->clear();
  for (const std::string& name : ParamsGroupNames(ADevice)) GroupsBox->addItem(QString::fromStdString(name));
  // An empty list keeps index -1, so GroupName then returns an empty string.
  if (GroupsBox->count() > 0) GroupsBox->setCurrentIndex(0);
}

// The box is not editable, so the text is always one of the listed names or empty.
std::string TGroupsListForm::GroupName() const { return GroupsBox->currentText().toStdString(); }

}  // namespace zorvu::gui
