/*
 * Provides the Qt implementations of the UI service interfaces and the helpers that reach them
 * through the runtime's TUiServices. Message boxes and file dialogs take the active window as
 * parent. Desktop opening goes through QDesktopServices, and program starts run detached. Modal
 * dialogs are registered with DialogsControl while they run. AskUser and ShowErrorBox go through
 * UiServices().Prompts and return a default answer when no prompts are installed. MakeQtUiServices
 * fills all four slots with fresh Qt objects.
 */
#include "gui/main/UiServices.h"

#include <QtCore/QProcess>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMessageBox>

#include "foundation/Runtime.h"
#include "gui/dialogs/DialogsControl.h"

namespace zorvu::gui {

namespace {

class TQtPrompts : public IUserPrompts {
 public:
  TPromptAnswer Ask(const std::string& ACaption, TPromptKind AKind, const std::string& AText,
                    TPromptButtons AButtons) override {
    // The parent is the active window, which may be null; the title always comes from ACaption.
    return Show(QApplication::activeWindow(), ACaption, AKind, AText, AButtons);
  }

 private:
  static TPromptAnswer Show(QWidget* AOwner, const std::string& ACaption, TPromptKind AKind, const std::string& AText,
                            TPromptButtons AButtons) {
    QMessageBox box(AOwner);
    box.setWindowTitle(QString::fromStdString(ACaption));
    box.setText(QString::fromStdString(AText));
    switch (AKind) {
      case TPromptKind::pkInformation: box.setIcon(QMessageBox::Information); break;
      case TPromptKind::pkWarning: box.setIcon(QMessageBox::Warning); break;
      case TPromptKind::pkError: box.setIcon(QMessageBox::Critical); break;
      case TPromptKind::pkQuestion: box.setIcon(QMessageBox::Question); break;
    }
    switch (AButtons) {
      case TPromptButtons::pbOk: box.setStandardButtons(QMessageBox::Ok); break;
      case TPromptButtons::pbYesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
      case TPromptButtons::pbYesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    // Ok and a dismissal without a button (e.g. Escape) both land in default: an Ok-only box
    // answers paOk, any other box paCancel.
    switch (box.exec()) {
      case QMessageBox::Yes: return TPromptAnswer::paYes;
      case QMessageBox::No: return TPromptAnswer::paNo;
      case QMessageBox::Cancel: return TPromptAnswer::paCancel;
      default: return AButtons == TPromptButtons::pbOk ? TPromptAnswer::paOk : TPromptAnswer::paCancel;
    }
  }
};

class TQtFileDialogs : public IFileDialogs {
 public:
  std::string ChooseFile(const TFileDialogOptions& AOptions) override {
    QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(AOptions.Title),
                       QString::fromStdString(AOptions.InitialPath), QString::fromStdString(AOptions.Filter));
    dialog.setAcceptMode(AOptions.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // A save dialog lets a new name be typed; an open dialog requires an existing file.
    dialog.setFileMode(AOptions.Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // Directory mode overrides the file mode set just above, for both save and open.
    if (AOptions.Directory) {
      dialog.setFileMode(QFileDialog::Directory);
      dialog.setOption(QFileDialog::ShowDirsOnly);
    }
    if (!AOptions.DefaultSuffix.empty()) dialog.setDefaultSuffix(QString::fromStdString(AOptions.DefaultSuffix));
    // A cancel or an empty selection gives an empty string, the cancel value callers test for.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front().toStdString();
  }
};

class TQtShell : public IShell {
 public:
  bool OpenPath(const std::string& APathOrUrl) override {
    const QString text = QString::fromStdString(APathOrUrl);
    // A leading slash marks a local path; any other text is parsed as a URL as it stands, and an
    // invalid URL returns false without opening anything.
    const QUrl url = text.startsWith('/') ? QUrl::fromLocalFile(text) : QUrl(text);
    return url.isValid() && QDesktopServices::openUrl(url);
  }
  bool StartProgram(const std::string& AProgram, const std::vector<std::string>& AArguments) override {
    // Empty or relative program names are refused before any process is started.
    if (AProgram.empty() || AProgram.front() != '/') return false;
    QStringList arguments;
    for (const std::string& a : AArguments) arguments << QString::fromStdString(a);
    // startDetached passes the arguments as a list and does not wait for the program to finish.
    return QProcess::startDetached(QString::fromStdString(AProgram), arguments);
  }
};

// Registered while it runs, so a start of polling can close it.
class TQtDialogRunner : public IDialogRunner {
 public:
  int Exec(QDialog& ADialog) override {
    // Added before exec and removed on both the normal and the throwing path, so a finished dialog
    // does not stay registered.
    DialogsControl().AddForm(&ADialog);
    int result = QDialog::Rejected;
    try {
      result = ADialog.exec();
    } catch (...) {
      DialogsControl().RemoveForm(&ADialog);
      throw;
    }
    DialogsControl().RemoveForm(&ADialog);
    return result;
  }
};

}  // namespace

// Returns the TUiServices instance that the runtime holds as a service, shared by every caller.
TUiServices& UiServices() { return Runtime().Service<TUiServices>(); }

TPromptAnswer AskUser(const std::string& ACaption, TPromptKind AKind, const std::string& AText,
                      TPromptButtons AButtons) {
  const std::shared_ptr<IUserPrompts> prompts = UiServices().Prompts;
  // Without prompts nothing is shown: an Ok box answers paOk, and other button sets answer
  // paCancel, the same as a dismissed Qt box.
  if (!prompts) return AButtons == TPromptButtons::pbOk ? TPromptAnswer::paOk : TPromptAnswer::paCancel;
  return prompts->Ask(ACaption, AKind, AText, AButtons);
}

void ShowErrorBox(const std::string& ACaption, const std::string& AText) {
  AskUser(ACaption, TPromptKind::pkError, AText, TPromptButtons::pbOk);
}

// Each call creates new instances of all four services.
TUiServices MakeQtUiServices() {
  TUiServices services;
  services.Prompts = std::make_shared<TQtPrompts>();
  services.FileDialogs = std::make_shared<TQtFileDialogs>();
  services.Shell = std::make_shared<TQtShell>();
  services.Dialogs = std::make_shared<TQtDialogRunner>();
  return services;
}

}  // namespace zorvu::gui
