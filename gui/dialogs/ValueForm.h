#pragma once
// TValueForm: the value dialog of the manual write. It keeps what it needs of the tag (name,
// type, scaling) when given it, so reading the value after the dialog closed never goes back
// to the tag, which polling may have let go by then.
#include <string>

#include "foundation/Value.h"
#include "gui/dialogs/ModalForm.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zorvu {
class TTag;
}

namespace zorvu::gui {

class TValueForm : public TModalForm {
  Q_OBJECT
 public:
  explicit TValueForm(QWidget* AOwner);
  ~TValueForm() override;

  // Shows the tag's name and value: a Boolean in the list ("TRUE" when null or true), any
  // other type as text in the edit.
  void SetTag(TTag* ATag);
  TTag* Tag() const { return FTag; }
  // The controls' value in the tag's type (a double for a scaled tag); raises when the text
  // does not convert.
  Value GetValue() const;
  // The text of the control in use.
  std::string TextValue() const;

  QLabel* ValNameLabel = nullptr;
  QLineEdit* ValEdit = nullptr;
  QComboBox* ValBox = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QPushButton* BitBtn2 = nullptr;

 private:
  TTag* FTag = nullptr;
  uint16_t FType = 0;
  bool FScaled = false;
};

}  // namespace zorvu::gui
