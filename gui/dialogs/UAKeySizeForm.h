#pragma once
// The key size asked before the OPC UA server's own certificate is made: 2048 bits (the
// default) or 4096.
#include <QtWidgets/QDialog>

class QRadioButton;

namespace zorvu::gui {

class TUAKeySizeForm : public QDialog {
 public:
  explicit TUAKeySizeForm(QWidget* AOwner = nullptr);
  QRadioButton& Key2048RadioButton() const { return *FKey2048; }
  QRadioButton& Key4096RadioButton() const { return *FKey4096; }

 private:
  QRadioButton *FKey2048, *FKey4096;
};

}  // namespace zorvu::gui
