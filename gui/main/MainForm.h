#pragma once
// The main window: the object tree on the left, the list of the selection on the right, the
// menus, toolbar and popups as named actions. It keeps the system's method names as thin
// forwarders; the bodies live in the helpers (TObjectTree, TRunModes, TConfigFiles,
// TRegsModel), which are tested without a window. Built in two phases: the constructor
// lays out the controls, Initialize() runs the start-up steps.
#include <QtWidgets/QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/main/Clipboard.h"
#include "gui/main/ConfigFiles.h"
#include "gui/main/ObjectTree.h"
#include "gui/main/RunModes.h"
#include "model/DeviceTypes.h"
#include "model/MainWindowHooks.h"
#include "model/RecentFiles.h"

class QAction;
class QIcon;
class QLabel;
class QMenu;
class QPoint;
class QSystemTrayIcon;
class QTableView;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace zorvu {
class TAbakDevice;
class TSubGroup;
class TDevice;
class TDeviceGroup;
class TGroup;
class TImportCSVDevice;
class TTag;
}

namespace zorvu::gui {

class TRegsModel;
class TFindTegForm;
class TTagsListForm;
class TDevicesToChannelsBindsForm;
class TStatisticForm;

// The program's icon (window, tray, the desktop entry's "zorvu").
QIcon ProgramIcon();
constexpr const char* TRAY_RESTORE_TEXT = "Показать окно";

// Where the help file and the diagnostics program are, for the program's own file.
std::string HelpFilePath(const std::string& AExecutable);
std::string DiagnosticsPath(const std::string& AExecutable);

constexpr const char* MAIN_CAPTION_FORMAT = "OPC сервер (Тегов: {})";
constexpr const char* CONNECTED_TEXT = "Есть связь с устройством";
constexpr const char* DISCONNECTED_TEXT = "Нет связи с устройством";

// Whether the desktop offers a tray; empty: Qt's answer. Tests stand in for a tray the
// offscreen platform lacks.
struct TTrayPresence {
  std::function<bool()> Probe;
};

class TMainForm : public QMainWindow,
                  public IRunModeView,
                  public IConfigFilesView,
                  public IRecentFilesMenu,
                  public IMainWindowHooks {
  Q_OBJECT
 public:
  // AObserver: the service instance runs; this window does not start or stop polling.
  explicit TMainForm(bool AObserver = false, QWidget* AParent = nullptr);
  ~TMainForm() override;
  // The start-up steps (tray, timer, tree, autostart, recent files, update check).
  void Initialize();
  // The end of the window's life: the guarded stop, the counters and lists let go.
  void DoneMainWindow();

  // ---- tree and selection
  void BuildObjectTree(const void* ASelect = nullptr);
  void SelectNode(QTreeWidgetItem* ANode, bool AForce);
  void RefreshSelectedNode();
  void UpdateSelection();
  void UpdateConfigMenu();
  void MoveNode(bool AUp);
  void ToggleExpand();
  void GoToObject(const void* AObject);
  void GoToTag(const TTag* ATag);
  QTreeWidgetItem* FindNode(const void* AObject) const;
  void ApplyLockState();
  void ApplyObserverMode();
  bool IsReadOnly() const;
  // Which tree menu the selection chose (null: none).
  QMenu* TreeMenu() const { return FTreeMenu; }
  const TSelectionState& Selection() const { return FSelection; }

  // ---- list
  void RefreshLists() override;
  void ShowDeviceContent();
  void ShowDeviceTags();
  void ShowDevicesList();
  // The header line for the selected node, counting the rows the list has just been given (the
  // count shows only for a device group's devices and a tag group's tags, which are those rows).
  void ShowHeader(int ARows);
  void ClearLists() override;
  void RefreshTick();
  // ---- commands of the view, protection and information windows (MainCommands.cpp)
  void ShowColumnsView();
  void ExportTagsToCSV();
  void ImportTagsFromCSV();
  // The failures of the device's last export or import, one error box each.
  // The tag group nodes of the device made again from its groups; its node is selected.
  void RebuildDeviceGroupNodes(TDevice& ADevice);
  void ShowCsvMessages(const TImportCSVDevice& ADevice);
  void ManageProtection();
  void ShowVersion();
  void ShowDevicesByChannels();
  void ShowStatistic();
  void OpenHelp();
  void StartDiagnostics();
  // The folder command only with a configuration file.
  void UpdateFolderCommand();
  // The devices-by-channel and statistics windows (the runner makes them after the window).
  void CreateAuxWindows();
  TDevicesToChannelsBindsForm* BindsForm() const { return FBindsForm; }
  TStatisticForm* StatisticForm() const { return FStatisticForm; }
  // The devices-by-channel window refreshes at once.
  void NotifyChannelsChanged() override;
  void NotifyDevicesChanged();
  // The end of a column resize: the column's width is kept and "view.xml" written at once.
  void ColumnResized(int AColumn);
  void ToggleDevicePoll();
  TRegsModel& RegsModel() const { return *FRegsModel; }
  QTableView& RegsView() const { return *FRegsView; }

  // ---- modes (IMainWindowHooks: queued onto this window's thread)
  void SwitchToRunMode(bool AManual) override;
  void SwitchToEditMode() override;
  TRunModes& Modes() { return FModes; }
  TConfigFiles& Files() { return FFiles; }

  // ---- IRunModeView / IConfigFilesView
  void CloseAllDialogs() override;
  void DisableControls(bool ARunMode) override;
  void EnableControls(bool ARunMode) override;
  void SetRefreshTimer(bool AOn) override;
  void ReselectNode() override;
  void ResetAfterModeChange() override;
  bool ConfigChanged() const override;
  void SetConfigChanged(bool AValue) override;
  void ResetSelection() override;
  void BuildObjectTree() override { BuildObjectTree(nullptr); }
  void SetStatusText(const std::string& AText) override;
  bool ProgressShown() const override;
  std::string Caption() const override;

  // ---- IRecentFilesMenu
  uint64_t AppendItem(const std::string& Caption, int Tag, TOnMenuClick OnClick) override;
  void RemoveItem(uint64_t Id) override;

  // The shutdown query (SIGTERM, the session's end): logged, answered yes without the close rule.
  void ShutdownQuery();
  bool TrayAvailable() const { return FTrayIcon != nullptr; }
  // Tests and the shots read the window's controls by name.
  QAction* Action(const char* AName) const;
  QMenu* Menu(const char* AName) const;
  QTreeWidget& Tree() const { return *FTree; }
  QTimer& RefreshTimer() const { return *FTimer; }
  QLabel& HeaderLabel() const { return *FHeader; }
  QLabel& ConnectionLabel() const { return *FConnectionLabel; }
  QWidget& ButtonsPanel() const { return *FButtonsPanel; }
  // Hides the window (to the tray) or, without a tray, minimises it.
  void HideWindow();
  // Shows the hidden or minimised window again (the tray's activation and menu).
  void RestoreWindow();

  // ---- device commands (DeviceCommands.cpp)
  void AddDevice();
  void AddNewDevice(TDeviceType AType, const TDevice* ATemplate);
  void EditDevice(TDeviceType AType);
  void ShowDeviceSettings(TDevice* ADevice);
  void DeleteDevice();
  void DeleteAllDeviceTags();
  void EditDeviceMenuItemClick();

  // ---- tag list commands (TagCommands.cpp)
  void ListSelectionChanged();
  void UpdateTagMoveItems();
  void MoveTag(bool AUp);
  void EditTag(bool ADeleteOnCancel);
  void RemoveSelectedTags();
  void CopyValueMenuItemClick();
  void FindTagMenuItemClick();
  // The tag of a list row (null: none), the selected rows.
  TTag* GetItemTag(int ARow) const;
  std::vector<int> SelectedRows() const;
  // The list's menu the selection chose (null: none).
  QMenu* ListMenu() const { return FListMenu; }
  TFindTegForm& FindTegForm();
  TTagsListForm& TagsListForm();
  // The clipboard list of cut and copied objects.
  std::vector<TClipItem>& SelectedObjects() { return FSelectedObjects; }

  // ---- groups and tags (GroupCommands.cpp)
  void AddGroup();
  void AddTagGroup();
  void AddDeviceGroup();
  void EditGroup();
  void DeleteGroup();
  void AddTag();
  void DeleteTags();
  void DuplicateTag();
  void ChangeTagsGroupSettings();
  bool ShowGroupEditor(TGroup* AGroup);

  // ---- clipboard (Clipboard.cpp)
  void CopySelection();
  void CutSelection();
  void CollectSelection();
  void Paste();
  void CopyTagNames();
  std::string MakeTagCopyName(const TDevice& ADevice, const TGroup* AGroup, const std::string& AName) const;
  bool CopyMode() const { return FCopy; }

  // ---- device templates (Templates.cpp)
  void SaveDeviceToTemplate();
  void AddDeviceFromTemplate();

  // ---- commands on running devices (RunCommands.cpp)
  void WriteTagValue();
  void RequestPoll();
  void SwitchChannelContextMenuItemClick();
  void DisconnectFromClientsMenuClick();
  void ControlButton1Click();
  // The run-mode items and buttons these commands show for the selected device.
  void UpdateRunCommands();

  // ---- parameter groups from device catalogues (ParamsGroupCommands.cpp)
  void AddParamsGroup();
  void AddFullConfiguration();
  // A subgroup of the ABAK+ map as a group with its node under ANode; the group.
  TGroup* AddAbakSubGroup(TAbakDevice& ADevice, QTreeWidgetItem* ANode, TGroup* AParent, TSubGroup& ASubGroup,
                          const std::string* AName = nullptr);
  void AddAbakTags();
  // The SEM-3 summator's counters chosen in the counters window; all of them (AAll) without the
  // window when a structure was read earlier.
  void AddUPICounters(bool AAll);
  // An OPC client device's browse groups: one chosen in the browse window, or (AFull) every top
  // group of the connection's whole browse tree.
  void AddOPCBrowseGroups(bool AFull);
  // The two commands are offered for every kind the import table routes.
  void UpdateCatalogueCommands();

 protected:
  void closeEvent(class QCloseEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, class QEvent* AEvent) override;
  void showEvent(class QShowEvent* AEvent) override;
  void hideEvent(class QHideEvent* AEvent) override;

 private:
  void CreateActions();
  void CreateLayout();
  void ConnectCommands();
  void CreateTrayIcon();
  void StartCommand();
  void StopCommand();
  void UpdateCaption();
  void UpdateLamp();
  void TreeDoubleClick();
  void ApplyColumnWidths();
  // What the header counts for the selected node: a device group's devices, a tag group's
  // listed tags (0 otherwise: a device's header counts by itself).
  int HeaderListCount() const;
  // The nodes of AGroup's descendants in the device, each under its parent's node.
  void AddChildGroupNodes(TDevice& ADevice, TGroup& AGroup, QTreeWidgetItem* ANode);

  TRunModes FModes;
  TConfigFiles FFiles;
  bool FObserver;
  bool FConfigChanged = false;
  bool FHidden = false;
  bool FShuttingDown = false;
  bool FTreeSelected = false;
  bool FRegsViewSelected = false;
  bool FDone = false;
  QTreeWidgetItem* FSelectedNode = nullptr;
  TSelectionState FSelection;
  std::map<std::string, QAction*> FActions;
  std::map<std::string, QMenu*> FMenus;
  std::map<uint64_t, QAction*> FRecentItems;
  uint64_t FNextRecentId = 1;
  std::unique_ptr<TRecentFiles> FRecentFiles;
  QTreeWidget* FTree = nullptr;
  std::unique_ptr<TObjectTree> FObjectTree;
  QTableView* FRegsView = nullptr;
  TRegsModel* FRegsModel = nullptr;
  QLabel* FHeader = nullptr;
  QLabel* FStatus = nullptr;
  QWidget* FButtonsPanel = nullptr;
  QLabel* FConnectionShape = nullptr;
  QLabel* FConnectionLabel = nullptr;
  QTimer* FTimer = nullptr;
  QMenu* FTreeMenu = nullptr;
  QSystemTrayIcon* FTrayIcon = nullptr;
  // The clipboard: identities of cut or copied objects (Clipboard.h).
  std::vector<TClipItem> FSelectedObjects;
  bool FCopy = true;
  bool FDublicate = false;
  void CollectListTags();
  void PasteDevice();
  void PasteDeviceGroup();
  TDeviceGroup* CopyDeviceGroup(TDeviceGroup& ASource, TDeviceGroup* AParent);
  void PasteTagGroup();
  void PasteTags();
  // The commands of groups, tags, the clipboard and templates bound to their items.
  void ConnectEditingCommands();
  void BindCaptioned(const char* ACaption, const std::function<void()>& AHandler);
  QMenu* FListMenu = nullptr;
  int FListIndex = -1;
  bool FMoveKeysBound = false;
  TFindTegForm* FFindTegForm = nullptr;
  TTagsListForm* FTagsListForm = nullptr;
  void ListDoubleClick();
  // Whether the list's double-click being handled is another button's than the left.
  bool FListDoubleClickOther = false;
  void ListContextMenu(const QPoint& APos);
  // The list's menu now: the selection's, or the tag menu of an editable group without a row.
  QMenu* CurrentListMenu() const;
  bool GoToTagByName(const std::string& AFullName);
  TDevicesToChannelsBindsForm* FBindsForm = nullptr;
  TStatisticForm* FStatisticForm = nullptr;
};

}  // namespace zorvu::gui
