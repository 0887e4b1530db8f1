/*
 * Dialog that edits a tag's value as text. SetTag records the tag's variant type and whether
 * scaling is on. It then shows a TRUE/FALSE box for boolean tags or a line edit for other types,
 * and fills it from the current value. GetValue and TextValue rely on the type recorded by SetTag
 * to choose the control to read and the type to convert the text to.
 */
#include "gui/dialogs/ValueForm.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "gui/editors/EditHelpers.h"
#include "model/TagsUnit.h"

namespace zorvu::gui {

TValueForm::TValueForm(QWidget* AOwner) : TModalForm(AOwner) {
  setObjectName("ValueForm");
  setWindowTitle(QString::fromUtf8("Ввод данных"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  ValNameLabel = new QLabel(this);
  ValNameLabel->setObjectName("ValNameLabel");
  ValEdit = new QLineEdit(QString::fromUtf8("0"), this);
  ValEdit->setObjectName("ValEdit");
  ValBox = new QComboBox(this);
  ValBox->setObjectName("ValBox");
  ValBox->addItems({QString::fromUtf8("TRUE"), QString::fromUtf8("FALSE")});
  layout->addWidget(ValNameLabel);
  layout->addWidget(ValEdit);
  layout->addWidget(ValBox);
  const TOkCancelButtons buttons = AddOkCancelRow(*this, *layout, true);
  BitBtn1 = buttons.Ok;
  BitBtn1->setObjectName("BitBtn1");
  BitBtn2 = buttons.Cancel;
  BitBtn2->setObjectName("BitBtn2");
  // Fixed size, following the control in use.
  ValEdit->setMinimumWidth(260);
  // With a fixed size constraint the window follows whichever control is visible, because a hidden
  // widget takes no space in the layout.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

TValueForm::~TValueForm() = default;

void TValueForm::SetTag(TTag* ATag) {
  FTag = ATag;
  // A null tag only clears FTag; the controls keep whatever they showed before.
  if (!ATag) return;
  FType = ATag->GetvType();
  FScaled = ATag->EnableScale();
  ValNameLabel->setText(QString::fromStdString(ATag->Name()));
  const bool boolean = FType == varBoolean;
  ValBox->setVisible(boolean);
  ValEdit->setVisible(!boolean);
  if (boolean) {
    const Value value = ATag->GetValue();
    bool on = true;
    try {
      // A null or empty value, or one that cannot be read as a boolean, shows TRUE.
      on = value.IsNull() || value.IsEmpty() || value.AsBoolean();
    } catch (const std::exception&) {
      on = true;
    }
    // Index 0 is TRUE and 1 is FALSE, in the order the items were added.
    ValBox->setCurrentIndex(on ? 0 : 1);
  } else {
    // A value without a text form (a scale that cannot be applied) shows an empty edit.
    std::string text;
    try {
      text = ATag->ValueAsString();
    } catch (const std::exception&) {
      text.clear();
    }
    ValEdit->setText(QString::fromStdString(text));
  }
}

Value TValueForm::GetValue() const {
  const Value text(TextValue());
  // Date, string and boolean tags keep their own type even when scaled.
  if (FType == varDate || FType == varOleStr || FType == varBoolean) return VarAsTypeEx(text, FType);
  // A scaled tag of any other type converts to double, so a scaled integer tag given "12.5" yields
  // 12.5 rather than an integer.
  return VarAsTypeEx(text, FScaled ? varDouble : FType);
}

std::string TValueForm::TextValue() const {
  // For a boolean tag the box text "TRUE" or "FALSE" is what GetValue converts.
  return (FType == varBoolean ? ValBox->currentText() : ValEdit->text()).toStdString();
}

}  // namespace zorvu::gui
