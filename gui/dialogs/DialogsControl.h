#pragma once
// The open modal dialogs, so a start of polling can close them all: last opened first, each
// modal loop returning Cancel to its opener; an error on one does not stop the others.
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <vector>

namespace zorvu::gui {

class TDialogsControl {
 public:
  void AddForm(QDialog* ADialog);
  void RemoveForm(QDialog* ADialog);
  void CloseAllWindows();
  size_t Count() const { return FList.size(); }
  // True while CloseAllWindows runs: a dialog with a worker stops it and lets this close
  // through, while refusing the user's own close.
  bool ClosingAll() const { return FClosingAll; }

 private:
  std::vector<QPointer<QDialog>> FList;
  bool FClosingAll = false;
};

TDialogsControl& DialogsControl();
// Runs a modal dialog through the UI services, registered while it is shown; its result.
int ExecRegistered(QDialog& ADialog);

}  // namespace zorvu::gui
