#pragma once
// A dialog that asks before it closes: Esc, the close box, done() and reject() all go
// through CanClose(); a form that says no stays open.
#include <QtWidgets/QDialog>

namespace zorvu::gui {

class TModalForm : public QDialog {
  Q_OBJECT
 public:
  using QDialog::QDialog;
  void done(int AResult) override {
    if (CanClose(AResult)) QDialog::done(AResult);
  }

 protected:
  virtual bool CanClose(int AResult) { return true; }
};

}  // namespace zorvu::gui
