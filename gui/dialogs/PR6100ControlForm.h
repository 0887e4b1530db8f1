#pragma once
// TPR6100ControlForm ("PR6100"): starts and stops a running Prostar PR6100 with a frequency set
// point, through the write values of its two control tags; the device writes its control
// registers in its own poll pass. Only a close box and Esc; no range is checked here.
#include "gui/dialogs/ModalForm.h"

class QLineEdit;
class QPushButton;

namespace zorvu {
class TProstarPR6100;
}

namespace zorvu::gui {

class TPR6100ControlForm : public TModalForm {
  Q_OBJECT
 public:
  TPR6100ControlForm(QWidget* AOwner, TProstarPR6100& ADevice);
  ~TPR6100ControlForm() override;

  QLineEdit* FreqEdit = nullptr;
  QPushButton* StartButton = nullptr;
  QPushButton* StopButton = nullptr;

  void StartButtonClick();
  void StopButtonClick();

 protected:
  void showEvent(QShowEvent* AEvent) override;

 private:
  void FreqEditChange();

  TProstarPR6100* FDevice;
};

}  // namespace zorvu::gui
