#pragma once
// The file commands of the main window and its close rule: the question before losing
// changes, New, Open, a recent file, Save and Save as, and whether the window may close.
// The window is reached through IConfigFilesView, so the rules are tested without one.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "model/LoadRefusals.h"

namespace zorvu {
class TRecentFiles;
}

namespace zorvu::gui {

class TRunModes;

constexpr const char* ASK_SAVE_TEXT = "Конфигурация была изменена.\n\rСохранить изменения?";
constexpr const char* CONFIG_FILTER = "Файл конфигурации (*.cfx)";
constexpr const char* CONFIG_SAVE_FILTER = "Файл конфигурации (*.cfx);;Файл конфигурации (*.json)";
// The box after a load that dropped objects: the head, one log line per object (at most
// REFUSED_SHOWN, then how many more: RefusalLines), the tail.
constexpr const char* REFUSED_HEAD = "При загрузке конфигурации возникли ошибки, не загружены:";
constexpr const char* REFUSED_TAIL =
    "Если сохранить конфигурацию, этих объектов в файле не останется.\n\rПодробности можно посмотреть в логах "
    "приложения.";

// The text of that box.
std::string RefusedObjectsText(const std::vector<std::string>& ARefusals);

class IConfigFilesView {
 public:
  virtual ~IConfigFilesView() = default;
  virtual bool ConfigChanged() const = 0;
  virtual void SetConfigChanged(bool AValue) = 0;
  virtual void ClearLists() = 0;
  // The tree emptied to its root, selection state cleared, the right pane as for no device.
  virtual void ResetSelection() = 0;
  virtual void BuildObjectTree() = 0;
  virtual void SetStatusText(const std::string& AText) = 0;
  virtual void DisableControls(bool ARunMode) = 0;
  virtual void EnableControls(bool ARunMode) = 0;
  virtual bool ProgressShown() const = 0;
  // The window's caption: the title of the question before losing changes.
  virtual std::string Caption() const = 0;
  // After a new or opened configuration: windows that list channels refresh.
  virtual void NotifyChannelsChanged() {}
};

// What the close rule decides.
enum class TCloseAnswer { caClose, caHide, caIgnore };

// Disables the controls for a configuration operation (a file or a device's CSV) and enables
// them again at its end, also after a failure; a start asked for meanwhile runs afterwards.
class TBusyScope {
 public:
  TBusyScope(IConfigFilesView& AView, TRunModes& AModes);
  ~TBusyScope();
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;

 private:
  IConfigFilesView& FView;
  TRunModes& FModes;
};

class TConfigFiles {
 public:
  TConfigFiles(IConfigFilesView& AView, TRunModes& AModes) : FView(AView), FModes(AModes) {}

  void SetRecentFiles(TRecentFiles* ARecent) { FRecent = ARecent; }
  // True: the caller goes on (saved, discarded or nothing to save).
  bool AskSaveChanges();
  void NewConfiguration();
  // The commands: New, Open, a recent file (by its menu position), Save, Save as.
  void NewCommand();
  void OpenCommand();
  void OpenRecentFile(int AIndex);
  // False when nothing was saved (dialog cancelled, or the file could not be written).
  bool SaveConfiguration(bool ASaveAs);
  // Loads a file; a failed load is shown and becomes neither "lastconfig" nor a recent file.
  bool OpenConfiguration(const std::string& AFileName, bool AAddToRecent);
  // What the last load gave that the user must see: its failure, or what it dropped.
  void ShowLoadOutcome();
  // The close query of "Выход" and the close box.
  TCloseAnswer CloseQuery();

 private:
  void AddRecent(const std::string& AFileName);

  IConfigFilesView& FView;
  TRunModes& FModes;
  TRecentFiles* FRecent = nullptr;
};

}  // namespace zorvu::gui
