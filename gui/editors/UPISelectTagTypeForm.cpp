/*
 * Holds the SEM-3 tag factory and the small question form it shows for a new tag. The question
 * form edits nothing: CreateForm reads its combo box after the form is accepted, then builds
 * either the counter editor or the instantaneous-value editor.
 */
#include "gui/editors/UPISelectTagTypeForm.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>

#include "drivers/meters2/upi/UpiPlanner.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/editors/UPICounterTagForm.h"
#include "gui/editors/UPITagForm.h"
#include "model/AppStateUnit.h"

namespace zorvu::gui {

TUPISelectTagTypeForm::TUPISelectTagTypeForm(QWidget* AOwner) : TTagForm(AOwner) {
  setObjectName("UPISelectTagTypeForm");
  auto* form = new QFormLayout(MainPanel);
  TagTypeComboBox = new QComboBox(MainPanel);
  TagTypeComboBox->setObjectName("TagTypeComboBox");
  // Item 1 is the accumulated kind; CreateForm checks for index 1.
  TagTypeComboBox->addItems({QString::fromUtf8("Мгновенное значение"), QString::fromUtf8("Накопленное значение")});
  TagTypeComboBox->setCurrentIndex(0);
  TagTypeLabel = new QLabel(QString::fromUtf8("Тип тега"), MainPanel);
  TagTypeLabel->setObjectName("TagTypeLabel");
  TagTypeLabel->setBuddy(TagTypeComboBox);
  form->addRow(TagTypeLabel, TagTypeComboBox);
  resize(300, 110);
}

TUPISelectTagTypeForm::~TUPISelectTagTypeForm() = default;

std::unique_ptr<TTagForm> TUPISelectTagTypeForm::CreateForm(QWidget* AOwner, TDevice* ADevice, TTag* ATag,
                                                            bool AReadOnly) {
  const bool newTag = ATag == nullptr;
  bool counter = false;
  if (newTag) {
    auto selector = NewTagForm<TUPISelectTagTypeForm>(AOwner, ADevice, nullptr, AReadOnly);
    // No editor is given when the question is cancelled, nor when polling is running once it
    // closes.
    if (ExecRegistered(*selector) != QDialog::Accepted || AppState().Running()) return nullptr;
    counter = static_cast<TUPISelectTagTypeForm&>(*selector).TagTypeComboBox->currentIndex() == 1;
  } else {
    const auto* tag = dynamic_cast<const TUPITag*>(ATag);
    // An existing tag that is not a TUPITag gets the instantaneous editor; any VauleType other
    // than vtCurrent gets the counter editor.
    counter = tag && tag->VauleType != TUPITag::vtCurrent;
  }
  return counter ? NewTagForm<TUPICounterTagForm>(AOwner, ADevice, ATag, AReadOnly)
                 : NewTagForm<TUpiTagForm>(AOwner, ADevice, ATag, AReadOnly);
}

// Makes CreateForm the tag factory for dtSEM3 devices.
void RegisterUPITagForms() { TTagForm::AddFormCreator(dtSEM3, TUPISelectTagTypeForm::CreateForm); }

}  // namespace zorvu::gui
