/*
 * Creates, opens and saves configurations for the main window through the IConfigFilesView it was
 * given. Each command that would drop the current configuration first calls AskSaveChanges and
 * goes on only when that returns true. Loading and saving run inside a TBusyScope, which holds the
 * run modes busy and the controls disabled. Error and refusal boxes are shown only after that
 * scope has ended. A successful load or dialog save records the file as the last configuration and
 * in the recent list. CloseQuery picks between closing, hiding and refusing to close.
 */
#include "gui/main/ConfigFiles.h"

#include <exception>
#include <filesystem>

#include <fmt/format.h>

#include "foundation/Logs.h"
#include "foundation/SettingsUnit.h"
#include "gui/main/RunModes.h"
#include "gui/main/UiServices.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/MainWindowHooks.h"
#include "model/RecentFiles.h"
#include "servers/opcda/OpcServerFactory.h"

namespace zorvu::gui {

// BeginBusy runs before the controls are disabled; the destructor undoes both in reverse order. It
// enables the controls and then calls EndBusy, whose exception is caught because a destructor must
// not throw.
TBusyScope::TBusyScope(IConfigFilesView& AView, TRunModes& AModes) : FView(AView), FModes(AModes) {
  FModes.BeginBusy();
  FView.DisableControls(false);
}

TBusyScope::~TBusyScope() {
  FView.EnableControls(false);
  try {
    FModes.EndBusy();
  } catch (const std::exception& e) {
    // The start logged its failure; the user sees it too, as any failed start.
    ShowErrorBox(APPLICATION_TITLE, e.what());
  }
}

std::string RefusedObjectsText(const std::vector<std::string>& ARefusals) {
  // The refusal lines are joined by "\n\r" and placed between REFUSED_HEAD and REFUSED_TAIL, and
  // one more "\n\r" comes before the tail.
  return REFUSED_HEAD + RefusalLines(ARefusals, "\n\r") + "\n\r" + REFUSED_TAIL;
}

void TConfigFiles::ShowLoadOutcome() {
  TConfiguration* config = GetConfiguration();
  auto& prompts = UiServices().Prompts;
  // Nothing is shown without a configuration or a prompt service. A load error wins over refusals,
  // so at most one box appears.
  if (!config || !prompts) return;
  // The configuration's own boxes: captioned with the program's title, not the window's.
  if (!config->ErrorMessage().empty())
    prompts->Error(APPLICATION_TITLE, config->ErrorMessage());
  else if (!config->LoadRefusals().empty())
    prompts->Ask(APPLICATION_TITLE, TPromptKind::pkWarning, RefusedObjectsText(config->LoadRefusals()),
                 TPromptButtons::pbOk);
}

bool TConfigFiles::AskSaveChanges() {
  // Yes continues only if the save really happened, so a cancelled save dialog also stops the
  // command. Cancel, or any other answer, returns false.
  if (!FView.ConfigChanged()) return true;
  switch (AskUser(FView.Caption(), TPromptKind::pkQuestion, ASK_SAVE_TEXT, TPromptButtons::pbYesNoCancel)) {
    case TPromptAnswer::paYes: return SaveConfiguration(false);
    case TPromptAnswer::paNo: return true;
    default: return false;
  }
}

void TConfigFiles::NewConfiguration() {
  FView.ClearLists();
  if (TConfiguration* config = GetConfiguration()) config->Clear();
  ClearOpcDaBrowseTree();
  FView.SetConfigChanged(false);
  FView.SetStatusText(GetConfiguration() ? GetConfiguration()->ConfigPath() : std::string());
  FView.ResetSelection();
  FView.NotifyChannelsChanged();
}

void TConfigFiles::NewCommand() {
  if (AskSaveChanges()) NewConfiguration();
}

void TConfigFiles::OpenCommand() {
  if (!AskSaveChanges()) return;
  TFileDialogOptions options;
  options.DefaultSuffix = "cfx";
  options.Filter = CONFIG_FILTER;
  const std::string file = UiServices().FileDialogs->ChooseFile(options);
  // An empty path means the dialog was cancelled. A file is not opened while the application is
  // running.
  if (!file.empty() && !AppState().Running()) OpenConfiguration(file, true);
}

void TConfigFiles::OpenRecentFile(int AIndex) {
  if (!FRecent) return;
  const std::string file = FRecent->GetFilePath(AIndex);
  std::error_code ec;
  // A recent entry whose file no longer exists is ignored before the user is asked about unsaved
  // changes.
  if (file.empty() || !std::filesystem::exists(file, ec)) return;
  if (AskSaveChanges()) OpenConfiguration(file, true);
}

bool TConfigFiles::OpenConfiguration(const std::string& AFileName, bool AAddToRecent) {
  // The reset happens even if the load then fails, so a failed load leaves an empty configuration
  // and the status bar shows its path.
  NewConfiguration();
  bool loaded = false;
  {
    // The scope closes before the channel notification and ShowLoadOutcome, so any boxes appear
    // with the controls enabled and the busy state ended.
    TBusyScope busy(FView, FModes);
    TConfiguration* config = GetConfiguration();
    if (config) {
      config->LoadConfig(AFileName);
      loaded = config->ErrorMessage().empty();
    }
    FView.BuildObjectTree();
    FView.SetConfigChanged(false);
    if (loaded) {
      AppSettings().SetLastConfig(AFileName);
      FView.SetStatusText(AFileName);
      SaveAppSettings();
      if (AAddToRecent) AddRecent(AFileName);
    } else {
      FView.SetStatusText(config ? config->ConfigPath() : std::string());
    }
  }
  FView.NotifyChannelsChanged();
  ShowLoadOutcome();
  return loaded;
}

bool TConfigFiles::SaveConfiguration(bool ASaveAs) {
  TConfiguration* config = GetConfiguration();
  if (!config) return false;
  std::string target = config->ConfigPath();
  // Save As, or a configuration that has never had a path, opens the dialog. Cancelling it returns
  // false, and AskSaveChanges then stops the command it guards.
  const bool dialog = ASaveAs || target.empty();
  if (dialog) {
    TFileDialogOptions options;
    options.DefaultSuffix = "cfx";
    options.Filter = CONFIG_SAVE_FILTER;
    options.Save = true;
    options.InitialPath = target;
    target = UiServices().FileDialogs->ChooseFile(options);
    if (target.empty()) return false;
  }
  bool saved = false;
  {
    TBusyScope busy(FView, FModes);
    config->SaveConfig(target);
    saved = config->ErrorMessage().empty();
  }
  if (!saved) {
    // The changes are still unsaved: the flag, "lastconfig" and the recent files stay.
    ShowErrorBox(APPLICATION_TITLE, config->ErrorMessage());
    return false;
  }
  // The file just written: a JSON export leaves the configuration's own path unchanged, but
  // the user must see where the export went.
  FView.SetStatusText(target);
  FView.SetConfigChanged(false);
  AppSettings().SetLastConfig(config->ConfigPath());
  SaveAppSettings();
  // Only a file picked in the dialog goes into the recent list; a plain save to the known path
  // does not.
  if (dialog) AddRecent(target);
  return true;
}

void TConfigFiles::AddRecent(const std::string& AFileName) {
  if (!FRecent) return;
  // A failure in the recent list is only logged, so the open or save it follows still counts as
  // successful.
  try {
    FRecent->AddRecentFile(AFileName);
  } catch (const std::exception& e) {
    AddLog(e.what());
  }
}

TCloseAnswer TConfigFiles::CloseQuery() {
  // While progress is shown, closing is refused. While running, or while OPC clients are
  // connected, the window hides without asking to save.
  if (FView.ProgressShown()) return TCloseAnswer::caIgnore;
  if (AppState().Running() || MainWindowLink().OPCClientsCount.load() > 0) return TCloseAnswer::caHide;
  return AskSaveChanges() ? TCloseAnswer::caClose : TCloseAnswer::caIgnore;
}

}  // namespace zorvu::gui
