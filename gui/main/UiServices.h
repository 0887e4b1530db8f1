#pragma once
// The window's ways out to the user and the desktop, as interfaces so tests can script them:
// message boxes, file dialogs, opening folders/files/URLs, and running a modal dialog. The
// windowed runner installs the Qt forms; tests install fakes (tests/gui/FakeUiServices.h).
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace zorvu::gui {

enum class TPromptKind { pkInformation, pkWarning, pkError, pkQuestion };
enum class TPromptAnswer { paOk, paYes, paNo, paCancel };
// Which buttons a question offers.
enum class TPromptButtons { pbOk, pbYesNo, pbYesNoCancel };

class IUserPrompts {
 public:
  virtual ~IUserPrompts() = default;
  // A message box titled ACaption: every box names its own caption (the main window's, a
  // dialog's, or the program's title), never the title of whatever window is in front.
  virtual TPromptAnswer Ask(const std::string& ACaption, TPromptKind AKind, const std::string& AText,
                            TPromptButtons AButtons) = 0;
  void Error(const std::string& ACaption, const std::string& AText) {
    Ask(ACaption, TPromptKind::pkError, AText, TPromptButtons::pbOk);
  }
};

// The program's title: the caption of the boxes that speak for the program as a whole (a load
// or save that failed, an error nothing else caught, the settings dialog's errors).
constexpr const char* APPLICATION_TITLE = "Zorvu сервер";

// The box through the services in use; without prompts (no window) nothing is shown.
TPromptAnswer AskUser(const std::string& ACaption, TPromptKind AKind, const std::string& AText,
                      TPromptButtons AButtons);
void ShowErrorBox(const std::string& ACaption, const std::string& AText);

struct TFileDialogOptions {
  std::string Title;
  std::string Filter;        // "Файл конфигурации (*.cfx)" style, Qt's form
  std::string DefaultSuffix;  // without the dot
  std::string InitialPath;
  bool Save = false;  // a save dialog asks before overwriting
  bool Directory = false;  // a folder is chosen, not a file
};

class IFileDialogs {
 public:
  virtual ~IFileDialogs() = default;
  // The chosen path; empty when cancelled.
  virtual std::string ChooseFile(const TFileDialogOptions& AOptions) = 0;
};

class IShell {
 public:
  virtual ~IShell() = default;
  // Opens a folder, file or URL with the desktop's handler.
  virtual bool OpenPath(const std::string& APathOrUrl) = 0;
  // Starts a program by absolute path with its arguments (never through a shell); false
  // when the path is not absolute or the start failed.
  virtual bool StartProgram(const std::string& AProgram, const std::vector<std::string>& AArguments) = 0;
};

class IDialogRunner {
 public:
  virtual ~IDialogRunner() = default;
  // Runs the dialog modally; its result code (QDialog::Accepted / Rejected).
  virtual int Exec(QDialog& ADialog) = 0;
};

// The services in use: Qt ones in the windowed runner, fakes in tests.
struct TUiServices {
  std::shared_ptr<IUserPrompts> Prompts;
  std::shared_ptr<IFileDialogs> FileDialogs;
  std::shared_ptr<IShell> Shell;
  std::shared_ptr<IDialogRunner> Dialogs;
};
TUiServices& UiServices();
// The Qt implementations.
TUiServices MakeQtUiServices();

}  // namespace zorvu::gui
