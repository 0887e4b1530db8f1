/*
 * Makes a line edit show its text as asterisks, through a proxy style that answers the
 * password-character hint with '*'.
 */
#include "gui/editors/PasswordEdit.h"

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProxyStyle>

namespace zorvu::gui {

namespace {

class TStarPasswordStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint AHint, const QStyleOption* AOption, const QWidget* AWidget,
                QStyleHintReturn* AReturn) const override {
    if (AHint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(AHint, AOption, AWidget, AReturn);
  }
};

}  // namespace

void MaskWithStars(QLineEdit& AEdit) {
  auto* style = new TStarPasswordStyle;
  // Parenting the style to the edit deletes it together with the edit.
  style->setParent(&AEdit);
  AEdit.setStyle(style);
  AEdit.setEchoMode(QLineEdit::Password);
}

}  // namespace zorvu::gui
