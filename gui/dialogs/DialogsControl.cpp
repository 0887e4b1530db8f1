#include "gui/dialogs/DialogsControl.h"

#include <algorithm>

#include "foundation/Runtime.h"
#include "gui/main/UiServices.h"

namespace zorvu::gui {

TDialogsControl& DialogsControl() { return Runtime().Service<TDialogsControl>(); }

int ExecRegistered(QDialog& ADialog) {
  DialogsControl().AddForm(&ADialog);
  int result = QDialog::Rejected;
  try {
    result = UiServices().Dialogs->Exec(ADialog);
  } catch (...) {
    DialogsControl().RemoveForm(&ADialog);
    throw;
  }
  DialogsControl().RemoveForm(&ADialog);
  return result;
}

void TDialogsControl::AddForm(QDialog* ADialog) {
  // A dialog that registers itself and is then run by the registering runner is held once.
  if (std::find(FList.begin(), FList.end(), ADialog) == FList.end()) FList.emplace_back(ADialog);
}

void TDialogsControl::RemoveForm(QDialog* ADialog) {
  auto it = std::find(FList.begin(), FList.end(), ADialog);
  if (it != FList.end()) FList.erase(it);
}

void TDialogsControl::CloseAllWindows() {
  FClosingAll = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FClosingAll};
  while (!FList.empty()) {
    QPointer<QDialog> dialog = FList.back();
    FList.pop_back();
    try {
      if (dialog) dialog->done(QDialog::Rejected);
    } catch (...) {
      // One dialog that fails to close must not keep the others open.
    }
  }
}

}  // namespace zorvu::gui
