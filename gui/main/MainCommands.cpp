// The main window's commands that open the view, protection, information and file windows
// (the column chooser, CSV export and import, folders, help, diagnostics, protection,
// about, devices by channel, statistics, the new-version notice).
#include <fmt/format.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtCore/QSignalBlocker>
#include <QtWidgets/QTreeWidget>
#include <filesystem>

#include "foundation/Logs.h"
#include "foundation/SettingsUnit.h"
#include "gui/dialogs/ColumnsViewForm.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/dialogs/InfoWindows.h"
#include "gui/dialogs/SecureForms.h"
#include "gui/main/MainForm.h"
#include "gui/main/UiServices.h"
#include "gui/main/ViewSettings.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/DevicesUnit.h"
#include "model/ImportCSVDevice.h"
#include "model/LogPipeSources.h"

namespace zorvu::gui {

namespace {

// Reads the /proc/self/exe link for the running program's path. Any error, for example on a system
// without /proc, gives an empty string, which both callers take as "unknown" and then do nothing.
std::string OwnExecutable() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

// Null for a device of another kind, and for a null device as dynamic_cast of a null pointer gives
// null.
TImportCSVDevice* CsvDevice(TDevice* ADevice) { return dynamic_cast<TImportCSVDevice*>(ADevice); }

}  // namespace

// Example: for /opt/app/bin/zorvu, bin is /opt/app/bin, its parent /opt/app, and the result
// /opt/app/share/doc/zorvu/Zorvu.pdf.
std::string HelpFilePath(const std::string& AExecutable) {
  // <prefix>/bin/zorvu -> <prefix>/share/doc/zorvu/Zorvu.pdf
  const std::filesystem::path bin = std::filesystem::path(AExecutable).parent_path();
  return (bin.parent_path() / "share" / "doc" / "zorvu" / "Zorvu.pdf").string();
}

// The program sits beside the executable: /opt/app/bin/zorvu gives /opt/app/bin/Diagnostics.
std::string DiagnosticsPath(const std::string& AExecutable) {
  return (std::filesystem::path(AExecutable).parent_path() / "Diagnostics").string();
}

// Each window is made once, on first need, with the main window as its Qt parent. Later calls keep
// the same instances, so their state survives being closed and shown again.
void TMainForm::CreateAuxWindows() {
  if (!FStatisticForm) FStatisticForm = new TStatisticForm(this);
  if (!FBindsForm) {
    FBindsForm = new TDevicesToChannelsBindsForm(this);
    // Choosing a device in the binds window moves the tree to that device's node.
    FBindsForm->OnGoToDevice = [this](const void* ADevice) { GoToObject(ADevice); };
  }
}

// The log pipe sources are refreshed even when the binds window was never opened.
void TMainForm::NotifyChannelsChanged() {
  if (FBindsForm) FBindsForm->ChannelsChanged();
  RefreshLogPipeSources();
}

void TMainForm::NotifyDevicesChanged() {
  if (FBindsForm) FBindsForm->DevicesChanged();
}

// raise after show brings a window that is already open to the front.
void TMainForm::ShowDevicesByChannels() {
  CreateAuxWindows();
  FBindsForm->show();
  FBindsForm->raise();
}

void TMainForm::ShowStatistic() {
  CreateAuxWindows();
  FStatisticForm->show();
  FStatisticForm->raise();
}

void TMainForm::ShowVersion() {
  TVersionForm form(this);
  UiServices().Dialogs->Exec(form);
}

// Enabled only when a configuration is loaded and has a file path, so a new, unsaved configuration
// leaves it off.
void TMainForm::UpdateFolderCommand() {
  TConfiguration* config = GetConfiguration();
  Action("OpenContainingConfigFolder")->setEnabled(config && !config->ConfigPath().empty());
}

void TMainForm::OpenHelp() {
  const std::string exe = OwnExecutable();
  // An unknown executable path opens nothing.
  if (!exe.empty()) UiServices().Shell->OpenPath(HelpFilePath(exe));
}

void TMainForm::StartDiagnostics() {
  const std::string exe = OwnExecutable();
  if (exe.empty()) return;
  const std::string program = DiagnosticsPath(exe);
  std::error_code ec;
  // An outside program: when it is not installed, nothing happens.
  if (std::filesystem::is_regular_file(program, ec)) UiServices().Shell->StartProgram(program, {});
}

// Runs only for a selected device that allows export and is a CSV device. A cancelled file dialog
// returns an empty path and ends the command before anything is written.
void TMainForm::ExportTagsToCSV() {
  TDevice* device = FSelection.Device;
  TConfiguration* config = GetConfiguration();
  if (!config || !device || !device->EnableExport() || !CsvDevice(device)) return;
  TFileDialogOptions options;
  options.Filter = "csv (*.csv)";
  options.DefaultSuffix = "csv";
  options.Save = true;
  const std::string path = UiServices().FileDialogs->ChooseFile(options);
  if (path.empty()) return;
  {
    // A start asked for meanwhile (a client's) waits until the export has ended.
    TBusyScope busy(*this, FModes);
    config->ExportToCSV(CsvDevice(device), path);
  }
  // The device's messages are shown after the busy scope has ended, one error prompt per stored
  // box.
  ShowCsvMessages(*CsvDevice(device));
}

// Refused when the path is empty, the file does not exist, or polling runs. The lists are cleared
// before the busy scope so no row still shows a tag the import replaces.
void TMainForm::ImportTagsFromCSV() {
  TDevice* device = FSelection.Device;
  TConfiguration* config = GetConfiguration();
  if (!config || !device || !device->EnableImport() || !CsvDevice(device)) return;
  TFileDialogOptions options;
  options.Filter = "csv (*.csv)";
  options.DefaultSuffix = "csv";
  const std::string path = UiServices().FileDialogs->ChooseFile(options);
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec) || AppState().Running()) return;
  ClearLists();
  {
    // The import replaces the device's groups and tags: a start asked for meanwhile (a client's)
    // waits until the tree shows what is there now.
    TBusyScope busy(*this, FModes);
    // The clipboard may name tags the import replaces.
    FSelectedObjects.clear();
    // The selected group is one the import may replace, so it is dropped before the import and
    // again after the rebuild.
    FSelection.Group = nullptr;
    config->ImportFromCSV(CsvDevice(device), path);
    // Cleared again after the import as well, so nothing copied survives it.
    FSelectedObjects.clear();
    // Only this device's groups changed: the rest of the tree stays as the user left it.
    RebuildDeviceGroupNodes(*device);
    SetConfigChanged(true);
    NotifyDevicesChanged();
    // Reset after the rebuild's reselection, so ShowDeviceTags works from the device with no group
    // chosen.
    FSelection.Group = nullptr;
    ShowDeviceTags();
  }
  ShowCsvMessages(*CsvDevice(device));
}

// Rebuilds one device's subtree in place and keeps the node's expanded state. A device with no
// node in the tree is left alone.
void TMainForm::RebuildDeviceGroupNodes(TDevice& ADevice) {
  QTreeWidgetItem* node = FindNode(&ADevice);
  if (!node) return;
  const bool expanded = node->isExpanded();
  {
    // The device's node becomes the current one before its group nodes go.
    const QSignalBlocker blocker(FTree);
    FTree->setCurrentItem(node);
    // Signals are blocked so neither the current-item change nor the rebuild reaches the window's
    // currentItemChanged handler halfway through.
    FObjectTree->AddDeviceNode(nullptr, ADevice, node);
  }
  node->setExpanded(expanded);
  // Forced, so the lists refill even though the device node was already the selected one.
  SelectNode(node, true);
}

// Without a prompt service nothing is shown. Otherwise each stored message box becomes one error
// prompt, in stored order.
void TMainForm::ShowCsvMessages(const TImportCSVDevice& ADevice) {
  if (!UiServices().Prompts) return;
  for (const TCsvMessageBox& box : ADevice.LastMessageBoxes())
    UiServices().Prompts->Ask(box.Caption, TPromptKind::pkError, box.Text, TPromptButtons::pbOk);
}

void TMainForm::ManageProtection() {
  TConfiguration* config = GetConfiguration();
  if (!config) return;
  // The three protection values are read before the form opens, so any change it makes can be
  // detected afterwards.
  const bool crypted = config->Crypted(), wasProtected = config->ConfigProtected();
  const std::string password = config->Password();
  // A locked, encrypted configuration first asks for the current password. A cancel or a wrong
  // password returns with nothing changed.
  if (config->Crypted() && config->Locked()) {
    TChangePasswordForm ask(this);
    if (UiServices().Dialogs->Exec(ask) != QDialog::Accepted) return;
    if (ask.PassEdit().text().toStdString() != config->Password()) {
      UiServices().Prompts->Ask(PROTECTION_CAPTION, TPromptKind::pkError, "Неверный пароль.",
                                TPromptButtons::pbOk);
      return;
    }
  }
  {
    TSecureForm form(*config, this);
    UiServices().Dialogs->Exec(form);
  }
  // Protection may have changed the lock state, so the lists and the enabled and visible commands
  // are worked out again.
  ResetAfterModeChange();
  UpdateSelection();
  // Only a real change of encryption, password or protection marks the configuration as changed.
  if (crypted != config->Crypted() || password != config->Password() || wasProtected != config->ConfigProtected())
    SetConfigChanged(true);
}

// The form edits a copy of the view settings. Only on accept is the copy taken back and saved, so
// a cancel leaves the columns as they were.
void TMainForm::ShowColumnsView() {
  TColumnsViewForm form(this);
  form.Sett().Assign(AppViewSettings());
  if (ExecRegistered(form) != QDialog::Accepted) return;
  AppViewSettings().Assign(form.Sett());
  AppViewSettings().SaveSettings();
  // With a current tree node, the lists are rebuilt through a forced reselection so the new
  // columns apply. Without one, the lists alone are refreshed.
  if (Tree().currentItem())
    ReselectNode();
  else
    RefreshLists();
}

}  // namespace zorvu::gui
