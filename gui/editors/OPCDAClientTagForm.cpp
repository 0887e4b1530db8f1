/*
 * The OPC DA tag editor places a path row between the name row and the common rows, holding the
 * item id edit beside the shared Select button, and writes that path into the DA tag's item id. A
 * browsed item always sets the path, while only a new tag also takes its name, type, access and
 * description.
 */
#include "gui/editors/OPCDAClientTagForm.h"

#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "clients/OPCDAClientDevice.h"

namespace zorvu::gui {

TOPCDAClientTagForm::TOPCDAClientTagForm(QWidget* AOwner) : TOPCClientTagForm(AOwner, opctDA, DA_TAG_TYPES) {
  setObjectName("OPCDAClientTagForm");
  AddNameRow();
  auto* path = new QWidget(SettingsTabSheet);
  auto* pathLayout = new QHBoxLayout(path);
  pathLayout->setContentsMargins(0, 0, 0, 0);
  TagPathEdit = new QLineEdit(path);
  TagPathEdit->setObjectName("TagPathEdit");
  pathLayout->addWidget(TagPathEdit, 1);
  pathLayout->addWidget(SelectButton);
  SettingsLayout().addRow(QString::fromUtf8("Путь"), path);
  AddCommonRows();
  resize(460, 380);
  connect(TagPathEdit, &QLineEdit::textChanged, this, [this] {
    // DATag casts FTag without a check, so this relies on FTag being an OPC DA tag, as
    // CreateEditedTag makes it.
    if (!FFilling) DATag().SetItemID(TagPathEdit->text().toStdString());
  });
}

void TOPCDAClientTagForm::CreateEditedTag() {
  FTag = std::make_unique<TOPCDAClientTag>();
  setWindowTitle(QString::fromUtf8("Настройки DA тега"));
}

TOPCDAClientTag& TOPCDAClientTagForm::DATag() const { return static_cast<TOPCDAClientTag&>(*FTag); }

void TOPCDAClientTagForm::ShowSettings() {
  // The path is loaded with FFilling set so the handler does not write it back; ShowCommonSettings
  // then sets its own guard.
  FFilling = true;
  TagPathEdit->setText(QString::fromStdString(DATag().ItemID()));
  FFilling = false;
  ShowCommonSettings();
}

void TOPCDAClientTagForm::SetReadOnly(bool AReadOnly) {
  TOPCClientTagForm::SetReadOnly(AReadOnly);
  // This covers every input on the settings page, including the path edit and the Select button
  // inside the path row.
  EnableInputs(*SettingsTabSheet, !AReadOnly);
}

void TOPCDAClientTagForm::ApplyBrowsedItem(const TOPCBrowsedItem& AItem) {
  // The path is set while not filling, so the handler stores the item id in the tag.
  TagPathEdit->setText(QString::fromStdString(AItem.ItemID));
  // An existing tag keeps its name, type, access and description and takes only the new path.
  if (!FNewTag) return;
  // For example, the browse id "Dev.Temp" gives the name "Dev_Temp", which then passes through the
  // name edit's handler.
  TagNameEdit->setText(QString::fromStdString(BrowsedTagName(AItem.BrowseID)));
  ApplyItemDetails(AItem);
}

}  // namespace zorvu::gui
