/*
 * Builds the main window from tables of menu rows, toolbar buttons and popup items, binds their
 * actions to commands, and keeps the object tree, the list pane and the command states in step
 * with the selection and the run mode. Every action is stored in FActions under its object name,
 * so the tables, the enable lists and the bindings meet only through those names. Selecting a node
 * goes through SelectNode, which recomputes FSelection, the popups and the command states, then
 * refills the list. While polling runs, a timer rereads the visible rows. Mode switches asked for
 * from elsewhere are queued onto the window's thread and carried out by FModes.
 */
#include "gui/main/MainForm.h"

#include <fmt/format.h>

#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QIcon>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QSystemTrayIcon>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>
#include <filesystem>

#include "foundation/CheckVersion.h"
#include "foundation/DataFolder.h"
#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "foundation/SettingsUnit.h"
#include "gui/dialogs/SettingsForm.h"
#include "gui/dialogs/ChannelsForm.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/main/DeviceCommands.h"
#include "gui/main/GUIRunner.h"
#include "gui/dialogs/SecureForms.h"
#include "gui/dialogs/CertificateForm.h"
#include "gui/dialogs/OPCUASettingsForm.h"
#include "gui/dialogs/OPCClientsForm.h"
#include "gui/dialogs/MQTTBrokersForm.h"
#include "gui/dialogs/PacketToolForms.h"
#include "gui/main/ListViewEx.h"
#include "gui/main/PopupShortcuts.h"
#include "gui/main/RegsModel.h"
#include "gui/main/UiServices.h"
#include "gui/main/ViewSettings.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/DeviceRequestLock.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/GroupUnit.h"
#include "model/LogPipeSources.h"
#include "model/ProgressUnit.h"
#include "model/TagsUnit.h"
#include "servers/opcda/OpcServerFactory.h"

namespace zorvu::gui {

namespace {

// The main menu in menu order: Parent null is the menu bar; Submenu rows hold items.
struct TMenuRow {
  // The name of the submenu this row goes into, or null for the menu bar. It must appear on an
  // earlier row, since CreateActions looks it up with at().
  const char* Parent;
  const char* Name;
  const char* Caption;
  const char* Shortcut;
  // True makes a submenu that later rows can name as Parent; false makes an action inside Parent.
  bool Submenu;
};

// Order matters: a parent row comes before its children, and items appear in the order listed.
constexpr TMenuRow kMainMenu[] = {
    {nullptr, "FileMenuItem", "Файл", nullptr, true},
    {"FileMenuItem", "NewMenuItem", "Новый", "Ctrl+N", false},
    {"FileMenuItem", "OpenMenuItem", "Открыть", "Ctrl+O", false},
    {"FileMenuItem", "SaveMenuItem", "Сохранить", "Ctrl+S", false},
    {"FileMenuItem", "SaveAsMenuItem", "Сохранить как...", nullptr, false},
    {"FileMenuItem", "ExportMenuItem", "Экспорт в CSV", "Ctrl+E", false},
    {"FileMenuItem", "ImportMenuItem", "Импорт из CSV", "Ctrl+I", false},
    {"FileMenuItem", "ExitMenuItem", "Выход", "Ctrl+Q", false},
    {nullptr, "ConfigMenuItem", "Конфигурация", nullptr, true},
    {"ConfigMenuItem", "ChannelsMenuItem", "Каналы", nullptr, false},
    {"ConfigMenuItem", "MQTTMenuItem", "MQTT", nullptr, false},
    {"ConfigMenuItem", "OPCUAMenuItem", "Настройки OPC UA", nullptr, false},
    {"ConfigMenuItem", "CertificatesOPCUAMenuItem", "Сертификаты OPCUA", nullptr, false},
    {"ConfigMenuItem", "OPCDAServersMenuItem", "OPC серверы", nullptr, false},
    {"ConfigMenuItem", "AddDeviceMenuItem", "Добавить устройство", nullptr, false},
    {"ConfigMenuItem", "AddDeviceFromTemplateMenuItem", "Добавить устройство из шаблона", nullptr, false},
    {"ConfigMenuItem", "SaveDeviceToTemplateMenuItem", "Сохранить устройство в шаблон", nullptr, false},
    {"ConfigMenuItem", "DeleteDeviceMenuItem", "Удалить устройство", nullptr, false},
    {"ConfigMenuItem", "EditDeviceMenuItem", "Редактировать устройство", nullptr, false},
    {"ConfigMenuItem", "DeleteAllTagsMenuItem", "Удалить все группы и теги", nullptr, false},
    {"ConfigMenuItem", "AddGroupMenuItem", "Добавить группу", nullptr, false},
    {"ConfigMenuItem", "DeleteGroupMenuItem", "Удалить группу", nullptr, false},
    {"ConfigMenuItem", "EditGroupMenuItem", "Редактировать группу", nullptr, false},
    {"ConfigMenuItem", "AddTagMenuItem", "Добавить тег", nullptr, false},
    {"ConfigMenuItem", "DeleteTagMenuItem", "Удалить тег", nullptr, false},
    {"ConfigMenuItem", "EditTagMenuItem", "Редактировать тег", nullptr, false},
    {"ConfigMenuItem", "N37", "Защита паролем", nullptr, false},
    {nullptr, "EditMenuItem", "Правка", nullptr, true},
    {"EditMenuItem", "CutMenuItem", "Вырезать", "Ctrl+X", false},
    {"EditMenuItem", "CopyMenuItem", "Копировать", "Ctrl+C", false},
    {"EditMenuItem", "PasteMenuItem", "Вставить", "Ctrl+V", false},
    {"EditMenuItem", "MoveUpItem", "Переместить вверх", nullptr, false},
    {"EditMenuItem", "MoveDownItem", "Переместить вниз", nullptr, false},
    {nullptr, "ViewMenuItem", "Вид", nullptr, true},
    {"ViewMenuItem", "ColumnsViewItem", "Колонки", nullptr, false},
    {nullptr, "WorkMenuItem", "Работа", nullptr, true},
    {"WorkMenuItem", "StartMenuItem", "Старт", "F5", false},
    {"WorkMenuItem", "StopMenuItem", "Стоп", "F6", false},
    {"WorkMenuItem", "DisconnectFromClientsMenu", "Отключиться от OPC клиентов", nullptr, false},
    {"WorkMenuItem", "SettingsMenuItem", "Настройки...", nullptr, false},
    {"WorkMenuItem", "DCOMMenuItem", "Панель настройки DCOM", nullptr, false},
    {"WorkMenuItem", "OpenAppDirMenuItem", "Открыть рабочую директорию", nullptr, false},
    {"WorkMenuItem", "OpenContainingConfigFolder", "Открыть папку с файлом конфигурации", nullptr, false},
    {nullptr, "OtherMenuItem", "Разное", nullptr, true},
    {"OtherMenuItem", "DevicesByChannels", "Устройства по каналам", nullptr, false},
    {"OtherMenuItem", "FindTagMenuItem", "Поиск тега", "Ctrl+F", false},
    {"OtherMenuItem", "UtilsMenuItem", "Утилиты", nullptr, true},
    {"UtilsMenuItem", "OwenMenuItem", "Протокол Овен", nullptr, false},
    {"UtilsMenuItem", "IEC61107MenuItem", "Протокол МЭК 61107", nullptr, false},
    {"UtilsMenuItem", "CryosystemsMenuItem", "Протокол Cryopump Systems", nullptr, false},
    {"UtilsMenuItem", "BetarUtlisMenuItem", "Протокол Бетар", nullptr, false},
    {"OtherMenuItem", "DiagnosticMenu", "Диагностика", nullptr, true},
    {"DiagnosticMenu", "AppDiagItem", "Окно диагностики", nullptr, false},
    {"OtherMenuItem", "StatisticMenuItem", "Статистика", nullptr, false},
    {nullptr, "AboutMenuItem", "?", nullptr, true},
    {"AboutMenuItem", "HelpMenuItem", "Справка", nullptr, false},
    {"AboutMenuItem", "InfoMenuItem", "О программе...", nullptr, false},
};

// Toolbar buttons: their own actions (their enabling rules differ from the menu's); null
// names are separators. The text is the button's hint.
struct TToolRow {
  // A null Name, with a null Hint, makes a separator.
  const char* Name;
  const char* Hint;
};
// The button caption and its tooltip are both taken from Hint.
constexpr TToolRow kToolBar[] = {
    {"NewToolButton", "Новая конфигурация"}, {"SaveToolButton", "Сохранить"},
    {"SaveAsToolButton", "Сохранить как..."}, {"OpenToolButton", "Открыть"},
    {nullptr, nullptr},
    {"OPCDAToolButton", "OPC серверы"}, {"MQTTToolButton", "MQTT каналы"}, {"ChannelsToolButton", "Каналы связи"},
    {nullptr, nullptr},
    {"LockToolButton", "Защита паролем"},
    {nullptr, nullptr},
    {"CopyToolButton", "Копировать"}, {"CutToolButton", "Вырезать"}, {"PasteToolButton", "Вставить"},
    {nullptr, nullptr},
    {"StartToolButton", "Старт"}, {"StopToolButton", "Стоп"},
    {nullptr, nullptr},
    {"InfoToolButton", "О программе..."},
};

// The tree's popups, items in order; an item without a name of its own gets "<popup>Item<n>".
struct TPopupRow {
  // Rows sharing a Popup value make up one QMenu, created on its first row.
  const char* Popup;
  const char* Name;
  const char* Caption;
  const char* Shortcut;
};
// Bindings reach some rows by their automatic names. AbakDevicePopupItem11 is the eleventh row of
// AbakDevicePopup (move up), AbakGroupPopupItem5 the fifth of AbakGroupPopup, and TagsPopup3Item3
// the third of TagsPopup3. Inserting or removing a row before them changes which action those
// names reach.
constexpr TPopupRow kPopups[] = {
    {"DevicesGroupPopupMenu", nullptr, "Добавить группу", nullptr},
    {"DevicesGroupPopupMenu", nullptr, "Удалить группу", "Del"},
    {"DevicesGroupPopupMenu", nullptr, "Редактировать группу", nullptr},
    {"DevicesGroupPopupMenu", "N31", "Добавить устройство", nullptr},
    {"DevicesGroupPopupMenu", nullptr, "Добавить устройство из шаблона", nullptr},
    {"DevicesGroupPopupMenu", "MoveUpPopupMenu1", "Переместить вверх", nullptr},
    {"DevicesGroupPopupMenu", "MoveDownPopupMenu1", "Переместить вниз", nullptr},
    {"DevicesGroupPopupMenu", nullptr, "Вырезать", nullptr},
    {"DevicesGroupPopupMenu", nullptr, "Копировать", nullptr},
    {"DevicesGroupPopupMenu", nullptr, "Вставить", nullptr},
    {"DevicesGroupPopupMenu", "ExpandCollapseItem1", "Развернуть", nullptr},
    {"DevicePopup", nullptr, "Сохранить устройство в шаблон", nullptr},
    {"DevicePopup", "AddSameDeviceMenuItem", "Добавить устройство", nullptr},
    {"DevicePopup", "N19", "Удалить устройство", "Del"},
    {"DevicePopup", "N20", "Редактировать устройство", nullptr},
    {"DevicePopup", "N2", "Удалить все группы и теги", nullptr},
    {"DevicePopup", "exportCSVMenuItem1", "Экспорт в CSV", "Ctrl+E"},
    {"DevicePopup", "importCSVMenuItem1", "Импорт из CSV", "Ctrl+I"},
    {"DevicePopup", "AddDeviceGroupPopupMenuItem", "Добавить группу", nullptr},
    {"DevicePopup", "MoveUpPopupMenu2", "Переместить вверх", nullptr},
    {"DevicePopup", "MoveDownPopupMenu2", "Переместить вниз", nullptr},
    {"DevicePopup", nullptr, "Вырезать", nullptr},
    {"DevicePopup", nullptr, "Копировать", nullptr},
    {"DevicePopup", nullptr, "Вставить", nullptr},
    {"DevicePopup", nullptr, "Копировать имена тегов (список)", nullptr},
    {"DevicePopup", "ExpandCollapseItem2", "Развернуть", nullptr},
    {"AbakDevicePopup", nullptr, "Сохранить устройство в шаблон", nullptr},
    {"AbakDevicePopup", "AddSameDeviceMenuItem2", "Добавить устройство", nullptr},
    {"AbakDevicePopup", "MenuItem2", "Удалить устройство", "Del"},
    {"AbakDevicePopup", "MenuItem3", "Редактировать устройство", nullptr},
    {"AbakDevicePopup", "N56", "Удалить все группы и теги", nullptr},
    {"AbakDevicePopup", "exportCSVMenuItem2", "Экспорт в CSV", "Ctrl+E"},
    {"AbakDevicePopup", "importCSVMenuItem2", "Импорт из CSV", "Ctrl+I"},
    {"AbakDevicePopup", nullptr, "Добавить пустую группу", nullptr},
    {"AbakDevicePopup", "AddAbakGroupPopupMenuItem", "Добавить группу с параметрами", nullptr},
    {"AbakDevicePopup", "AddAbakFullConfigPopupMenuItem", "Добавить всю конфигурацию", nullptr},
    {"AbakDevicePopup", nullptr, "Переместить вверх", nullptr},
    {"AbakDevicePopup", nullptr, "Переместить вниз", nullptr},
    {"AbakDevicePopup", nullptr, "Вырезать", nullptr},
    {"AbakDevicePopup", nullptr, "Копировать", nullptr},
    {"AbakDevicePopup", nullptr, "Вставить", nullptr},
    {"AbakDevicePopup", nullptr, "Копировать имена тегов (список)", nullptr},
    {"AbakDevicePopup", "ExpandCollapseItem4", "Развернуть", nullptr},
    {"GroupPopup", "AddGroupPopupMenuItem", "Добавить группу", nullptr},
    {"GroupPopup", "DeleteGroupPopupMenuItem", "Удалить группу", "Del"},
    {"GroupPopup", "EditGroupPopupMenuItem", "Редактировать группу", nullptr},
    {"GroupPopup", "MoveUpPopupMenu3", "Переместить вверх", nullptr},
    {"GroupPopup", "MoveDownPopupMenu3", "Переместить вниз", nullptr},
    {"GroupPopup", "AddTagPopupMenuItem2", "Добавить тег", nullptr},
    {"GroupPopup", "CutMenuPopupItem", "Вырезать", nullptr},
    {"GroupPopup", "CopyMenuPopupItem", "Копировать", nullptr},
    {"GroupPopup", nullptr, "Вставить", nullptr},
    {"GroupPopup", "ExpandCollapseItem3", "Развернуть", nullptr},
    {"AbakGroupPopup", nullptr, "Добавить пустую группу", nullptr},
    {"AbakGroupPopup", "N12", "Добавить группу с параметрами", nullptr},
    {"AbakGroupPopup", nullptr, "Удалить группу", "Del"},
    {"AbakGroupPopup", nullptr, "Редактировать группу", nullptr},
    {"AbakGroupPopup", nullptr, "Переместить вверх", nullptr},
    {"AbakGroupPopup", nullptr, "Переместить вниз", nullptr},
    {"AbakGroupPopup", nullptr, "Добавить тег", nullptr},
    {"AbakGroupPopup", nullptr, "Вырезать", nullptr},
    {"AbakGroupPopup", nullptr, "Копировать", nullptr},
    {"AbakGroupPopup", nullptr, "Вставить", nullptr},
    {"AbakGroupPopup", "ExpandCollapseItem5", "Развернуть", nullptr},
    {"DevicePopup2", "N39", "Показать настройки устройства", nullptr},
    {"DevicePopup2", "SwitchChannelContextMenuItem", "Переключить канал связи", nullptr},
    {"DevicePopup2", "ChangeDevicePollContextMenuItem", "Остановить опрос устройства", nullptr},
    {"DevicePopup2", "ExpandCollapseItem6", "Развернуть", nullptr},
    // The list's menus.
    {"TagsPopup", "AddTagPopupMenuItem", "Добавить тег", nullptr},
    {"TagsPopup", "DeleteTagPopupMenuItem", "Удалить тег", "Del"},
    {"TagsPopup", "EditTagPopupMenuItem", "Редактировать тег", nullptr},
    {"TagsPopup", "CopyTagPathMenuItem2", "Копировать полный путь к тегу", nullptr},
    {"TagsPopup", "DublicateTagMenuItem", "Дубликат", "Ctrl+D"},
    {"TagsPopup", "MoveTagUpItem", "Переместить вверх", nullptr},
    {"TagsPopup", "MoveTagDownItem", "Переместить вниз", nullptr},
    {"TagsPopup", nullptr, "Вырезать", nullptr},
    {"TagsPopup", nullptr, "Копировать", nullptr},
    {"TagsPopup2", "DeleteTagsMenuItem2", "Удалить", "Del"},
    {"TagsPopup2", "ChangeTagsGroupSettingsMenuItem", "Изменить настройки группы тегов", nullptr},
    {"TagsPopup3", "WriteTagMenuItem", "Записать в тег", nullptr},
    {"TagsPopup3", "CopyValueMenuItem", "Копировать значение в буфер обмена", nullptr},
    {"TagsPopup3", nullptr, "Показать настройки", nullptr},
    {"TagsPopup3", "CopyTagPathMenuItem1", "Копировать полный путь к тегу", nullptr},
};

// Disabled and enabled together by the mode switches.
constexpr const char* kModeControls[] = {
    "FileMenuItem", "ConfigMenuItem", "EditMenuItem", "ViewMenuItem", "NewToolButton", "OpenToolButton",
    "SaveAsToolButton", "ChannelsToolButton", "MQTTToolButton", "CopyToolButton", "CutToolButton",
    "PasteToolButton", "LockToolButton", "SettingsMenuItem"};
// Start and stop, both in the menu and on the toolbar; an observer never gets them enabled.
constexpr const char* kStartStop[] = {"StartToolButton", "StopToolButton", "StartMenuItem", "StopMenuItem"};
// Turned off only by DisableControls outside run mode, and on again by EnableControls outside run
// mode.
constexpr const char* kBusyOff[] = {"InfoToolButton", "WorkMenuItem", "StatisticMenuItem", "AboutMenuItem"};
// Enabled only while the configuration is not locked.
constexpr const char* kLockItems[] = {
    "ChannelsMenuItem", "MQTTMenuItem", "OPCUAMenuItem", "OPCDAServersMenuItem", "CertificatesOPCUAMenuItem",
    "AddDeviceMenuItem", "DeleteDeviceMenuItem", "EditDeviceMenuItem", "DeleteAllTagsMenuItem", "AddGroupMenuItem",
    "DeleteGroupMenuItem", "EditGroupMenuItem", "AddTagMenuItem", "DeleteTagMenuItem", "EditTagMenuItem",
    "AddDeviceFromTemplateMenuItem", "SaveDeviceToTemplateMenuItem"};
// Enabled only when the window is not read-only, that is, neither running nor locked.
constexpr const char* kReadOnlyItems[] = {"EditMenuItem", "ChannelsToolButton", "MQTTToolButton", "OPCDAToolButton",
                                          "CopyToolButton", "PasteToolButton", "CutToolButton"};
// Hidden by UpdateConfigMenu when the configuration is not locked, before the items that fit the
// selection are shown again.
constexpr const char* kConfigMenuItems[] = {
    "AddDeviceMenuItem", "DeleteDeviceMenuItem", "EditDeviceMenuItem", "DeleteAllTagsMenuItem", "AddGroupMenuItem",
    "DeleteGroupMenuItem", "EditGroupMenuItem", "AddTagMenuItem", "DeleteTagMenuItem", "EditTagMenuItem",
    "AddDeviceFromTemplateMenuItem", "SaveDeviceToTemplateMenuItem", "exportCSVMenuItem1", "exportCSVMenuItem2",
    "importCSVMenuItem1", "importCSVMenuItem2"};
// Hidden on each selection change, then shown per node kind when the node can move that way.
constexpr const char* kMoveItems[] = {"MoveUpItem",         "MoveDownItem",       "MoveUpPopupMenu1",
                                      "MoveUpPopupMenu2",   "MoveUpPopupMenu3",   "MoveDownPopupMenu1",
                                      "MoveDownPopupMenu2", "MoveDownPopupMenu3"};
// Disabled on each selection change; the node-kind cases of UpdateSelection enable those that
// apply.
constexpr const char* kSelectionDisabled[] = {
    "AddDeviceGroupPopupMenuItem", "AddTagPopupMenuItem", "DeleteTagPopupMenuItem", "DeleteTagsMenuItem2",
    "EditTagPopupMenuItem", "DublicateTagMenuItem", "CutMenuPopupItem", "CopyMenuPopupItem", "ExportMenuItem",
    "ImportMenuItem", "ChangeTagsGroupSettingsMenuItem"};
// Each popup with its expand/collapse item.
constexpr std::pair<const char*, const char*> kExpandCollapse[] = {
    {"DevicesGroupPopupMenu", "ExpandCollapseItem1"}, {"DevicePopup", "ExpandCollapseItem2"},
    {"GroupPopup", "ExpandCollapseItem3"},            {"AbakDevicePopup", "ExpandCollapseItem4"},
    {"AbakGroupPopup", "ExpandCollapseItem5"},        {"DevicePopup2", "ExpandCollapseItem6"}};

TConfiguration* Config() { return GetConfiguration(); }

}  // namespace

}  // namespace zorvu::gui

// Outside any namespace, as Qt's resource initialisers are declared.
static void InitIconResources() { Q_INIT_RESOURCE(zorvu_icons); }

namespace zorvu::gui {

// The function-local static runs the resource registration once, even if first calls come from
// several threads, before any icon is loaded.
QIcon ProgramIcon() {
  // The resource is in a static library: registered on first use.
  static const bool registered = (InitIconResources(), true);
  (void)registered;
  return QIcon(QStringLiteral(":/icons/zorvu.png"));
}

// The order is needed: ConnectCommands looks up actions made by CreateActions and widgets made by
// CreateLayout. FFiles is given FModes when it is built.
TMainForm::TMainForm(bool AObserver, QWidget* AParent)
    : QMainWindow(AParent), FModes(*this), FFiles(*this, FModes), FObserver(AObserver) {
  setObjectName("MainForm");
  setWindowIcon(ProgramIcon());
  CreateActions();
  CreateLayout();
  ConnectCommands();
}

// DoneMainWindow returns at once if it already ran. The hook is cleared only while it still points
// to this window, so a hook set by another window stays.
TMainForm::~TMainForm() {
  DoneMainWindow();
  IMainWindowHooks* self = this;
  MainWindowLink().Hooks.compare_exchange_strong(self, nullptr);
}

// Null for an unknown name. Callers here use the result at once, so each name in the lists and
// bindings must match a table row.
QAction* TMainForm::Action(const char* AName) const {
  auto it = FActions.find(AName);
  return it == FActions.end() ? nullptr : it->second;
}

QMenu* TMainForm::Menu(const char* AName) const {
  auto it = FMenus.find(AName);
  return it == FMenus.end() ? nullptr : it->second;
}

void TMainForm::CreateActions() {
  for (const TMenuRow& row : kMainMenu) {
    // at() throws when the parent was not made by an earlier row.
    QMenu* parent = row.Parent ? FMenus.at(row.Parent) : nullptr;
    if (row.Submenu) {
      QMenu* menu = parent ? parent->addMenu(QString::fromUtf8(row.Caption))
                           : menuBar()->addMenu(QString::fromUtf8(row.Caption));
      menu->setObjectName(row.Name);
      // The submenu's action gets the same name, so whole menus can be enabled through FActions
      // like any item.
      menu->menuAction()->setObjectName(row.Name);
      FMenus[row.Name] = menu;
      FActions[row.Name] = menu->menuAction();
      continue;
    }
    QAction* action = parent->addAction(QString::fromUtf8(row.Caption));
    action->setObjectName(row.Name);
    if (row.Shortcut) action->setShortcut(QKeySequence(QString::fromUtf8(row.Shortcut)));
    FActions[row.Name] = action;
  }
  // Toolbar buttons are separate actions from the menu items with the same command;
  // ConnectCommands binds both.
  auto* toolBar = addToolBar(QString());
  toolBar->setObjectName("ToolBar1");
  for (const TToolRow& row : kToolBar) {
    if (!row.Name) {
      toolBar->addSeparator();
      continue;
    }
    QAction* action = toolBar->addAction(QString::fromUtf8(row.Hint));
    action->setObjectName(row.Name);
    action->setToolTip(QString::fromUtf8(row.Hint));
    FActions[row.Name] = action;
  }
  std::map<std::string, int> counts;
  for (const TPopupRow& row : kPopups) {
    // The reference lets a missing map slot be filled in place on the popup's first row.
    QMenu*& popup = FMenus[row.Popup];
    if (!popup) {
      popup = new QMenu(this);
      popup->setObjectName(row.Popup);
    }
    const int n = ++counts[row.Popup];
    // n counts every row of this popup, named or not. The second row of DevicesGroupPopupMenu has
    // no name and becomes DevicesGroupPopupMenuItem2; N31, its fourth row, still uses up count 4.
    const std::string name = row.Name ? row.Name : fmt::format("{}Item{}", row.Popup, n);
    QAction* action = popup->addAction(QString::fromUtf8(row.Caption));
    action->setObjectName(QString::fromStdString(name));
    if (row.Shortcut) action->setShortcut(QKeySequence(QString::fromUtf8(row.Shortcut)));
    // A name used twice across the tables would leave only the later action in FActions.
    FActions[name] = action;
  }
  // No DCOM on this system.
  Action("DCOMMenuItem")->setVisible(false);
}

void TMainForm::CreateLayout() {
  auto* splitter = new QSplitter(this);
  splitter->setObjectName("Splitter1");
  FTree = new QTreeWidget(splitter);
  FTree->setObjectName("SystemTreeView");
  FTree->setHeaderHidden(true);
  FTree->setIndentation(19);
  FTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // A double-click never expands or collapses: the window takes it.
  FTree->setExpandsOnDoubleClick(false);
  FTree->setContextMenuPolicy(Qt::CustomContextMenu);
  // The tree filter takes Escape and Ctrl+Up/Down; the viewport filter takes double-clicks before
  // the tree can expand a node.
  FTree->installEventFilter(this);
  FTree->viewport()->installEventFilter(this);
  // TObjectTree builds and queries the nodes of this widget for the window.
  FObjectTree = std::make_unique<TObjectTree>(*FTree);

  auto* panel = new QWidget(splitter);
  panel->setObjectName("EditRegsPanel");
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* headerPanel = new QWidget(panel);
  headerPanel->setObjectName("Panel1");
  auto* headerLayout = new QHBoxLayout(headerPanel);
  FHeader = new QLabel(headerPanel);
  FHeader->setObjectName("HeaderLabel");
  headerLayout->addWidget(FHeader);
  layout->addWidget(headerPanel);
  FRegsView = new TListViewEx(panel);
  FRegsView->setObjectName("EditRegsView");
  // The model's Qt parent is the view, so it goes with the view.
  FRegsModel = new TRegsModel(FRegsView);
  FRegsView->setModel(FRegsModel);
  FRegsView->setSelectionBehavior(QAbstractItemView::SelectRows);
  FRegsView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FRegsView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FRegsView->setSortingEnabled(false);
  FRegsView->setShowGrid(true);
  FRegsView->verticalHeader()->hide();
  FRegsView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  InstallRowColouring(*FRegsView);
  // Only the end of a column drag is used: the width is stored once, not at every step of the
  // drag.
  QObject::connect(static_cast<TListViewEx*>(FRegsView), &TListViewEx::ColumnResized, this,
                   [this](int AColumn) { ColumnResized(AColumn); });
  layout->addWidget(FRegsView, 1);
  FButtonsPanel = new QWidget(panel);
  FButtonsPanel->setObjectName("ButtonsPanel");
  auto* buttons = new QHBoxLayout(FButtonsPanel);
  FConnectionShape = new QLabel(FButtonsPanel);
  FConnectionShape->setObjectName("ConnectionShape");
  FConnectionShape->setFixedSize(16, 16);
  // The lamp starts red, meaning disconnected; UpdateLamp sets it from the selected device.
  FConnectionShape->setStyleSheet("background: red; border: 1px solid red; border-radius: 8px;");
  FConnectionLabel = new QLabel(QString::fromUtf8(DISCONNECTED_TEXT), FButtonsPanel);
  FConnectionLabel->setObjectName("ConnectionLabel");
  auto* update = new QPushButton(QString::fromUtf8("Обновить"), FButtonsPanel);
  update->setObjectName("UpdateButton");
  auto* control = new QPushButton(QString::fromUtf8("Управление частотником"), FButtonsPanel);
  control->setObjectName("ControlButton1");
  control->hide();
  buttons->addWidget(FConnectionShape);
  buttons->addWidget(FConnectionLabel, 1);
  buttons->addWidget(update);
  buttons->addWidget(control);
  layout->addWidget(FButtonsPanel);
  // Hidden until ShowDeviceContent shows it for a device while polling runs.
  FButtonsPanel->hide();
  splitter->setStretchFactor(1, 1);
  setCentralWidget(splitter);

  FStatus = new QLabel(this);
  FStatus->setObjectName("StatusPanel");
  FStatus->setMinimumWidth(150);
  statusBar()->setObjectName("StatusBar1");
  statusBar()->addWidget(FStatus, 1);
  FTimer = new QTimer(this);
  FTimer->setObjectName("UpdateRegsTimer");
  // 500 ms holds only until Initialize sets the interval from the settings.
  FTimer->setInterval(500);
  resize(900, 600);
}

void TMainForm::ConnectCommands() {
  // Every binding goes through Action, so each name here must exist in one of the tables.
  auto bind = [this](const char* AName, auto AHandler) {
    QObject::connect(Action(AName), &QAction::triggered, this, AHandler);
  };
  // A command's exception reaches the application's handler (reported and shown).
  for (const char* name : {"NewMenuItem", "NewToolButton"}) bind(name, [this] { FFiles.NewCommand(); });
  for (const char* name : {"OpenMenuItem", "OpenToolButton"}) bind(name, [this] { FFiles.OpenCommand(); });
  for (const char* name : {"SaveMenuItem", "SaveToolButton"}) bind(name, [this] { FFiles.SaveConfiguration(false); });
  for (const char* name : {"SaveAsMenuItem", "SaveAsToolButton"}) bind(name, [this] { FFiles.SaveConfiguration(true); });
  bind("ExitMenuItem", [this] { close(); });
  for (const char* name : {"StartMenuItem", "StartToolButton"}) bind(name, [this] { StartCommand(); });
  for (const char* name : {"StopMenuItem", "StopToolButton"}) bind(name, [this] { StopCommand(); });
  // The last two names in each list are the automatic names of the Abak popups' move rows.
  for (const char* name : {"MoveUpItem", "MoveUpPopupMenu1", "MoveUpPopupMenu2", "MoveUpPopupMenu3",
                           "AbakDevicePopupItem11", "AbakGroupPopupItem5"})
    bind(name, [this] { MoveNode(true); });
  for (const char* name : {"MoveDownItem", "MoveDownPopupMenu1", "MoveDownPopupMenu2", "MoveDownPopupMenu3",
                           "AbakDevicePopupItem12", "AbakGroupPopupItem6"})
    bind(name, [this] { MoveNode(false); });
  for (const auto& pair : kExpandCollapse) bind(pair.second, [this] { ToggleExpand(); });
  bind("ChangeDevicePollContextMenuItem", [this] { ToggleDevicePoll(); });
  // Device commands.
  for (const char* name : {"AddDeviceMenuItem", "AddSameDeviceMenuItem", "N31", "AddSameDeviceMenuItem2"})
    bind(name, [this] { AddDevice(); });
  for (const char* name : {"EditDeviceMenuItem", "N20", "MenuItem3"}) bind(name, [this] { EditDeviceMenuItemClick(); });
  bind("N39", [this] { ShowDeviceSettings(FSelection.Device); });
  for (const char* name : {"DeleteDeviceMenuItem", "N19", "MenuItem2"}) bind(name, [this] { DeleteDevice(); });
  for (const char* name : {"DeleteAllTagsMenuItem", "N2", "N56"}) bind(name, [this] { DeleteAllDeviceTags(); });
  // Tag list commands.
  for (const char* name : {"EditTagPopupMenuItem", "TagsPopup3Item3"}) bind(name, [this] { EditTag(false); });
  for (const char* name : {"CopyValueMenuItem", "CopyTagPathMenuItem1", "CopyTagPathMenuItem2"})
    bind(name, [this] { CopyValueMenuItemClick(); });
  bind("MoveTagUpItem", [this] { MoveTag(true); });
  bind("MoveTagDownItem", [this] { MoveTag(false); });
  bind("FindTagMenuItem", [this] { FindTagMenuItemClick(); });
  QObject::connect(FRegsView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                   [this] { ListSelectionChanged(); });
  QObject::connect(FRegsView, &QAbstractItemView::doubleClicked, this, [this] { ListDoubleClick(); });
  FRegsView->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(FRegsView, &QWidget::customContextMenuRequested, this,
                   [this](const QPoint& APos) { ListContextMenu(APos); });
  FRegsView->installEventFilter(this);
  FRegsView->viewport()->installEventFilter(this);
  // The keys the popups show work on the tree and the list as their items do.
  new TPopupShortcuts(*FTree, [this] { return FTreeMenu; });
  new TPopupShortcuts(*FRegsView, [this] { return CurrentListMenu(); });
  bind("SettingsMenuItem", [this] {
    ShowSettingsForm(this);
    // A period of zero or less becomes 1 ms, so the timer never gets a zero or negative interval.
    FTimer->setInterval(std::max(1, AppSettings().UpdatePeriod.load()));
    ApplyObserverMode();
  });
  bind("ColumnsViewItem", [this] { ShowColumnsView(); });
  for (const char* name : {"ExportMenuItem", "exportCSVMenuItem1", "exportCSVMenuItem2"})
    bind(name, [this] { ExportTagsToCSV(); });
  for (const char* name : {"ImportMenuItem", "importCSVMenuItem1", "importCSVMenuItem2"})
    bind(name, [this] { ImportTagsFromCSV(); });
  for (const char* name : {"LockToolButton", "N37"}) bind(name, [this] { ManageProtection(); });
  for (const char* name : {"InfoMenuItem", "InfoToolButton"}) bind(name, [this] { ShowVersion(); });
  bind("DevicesByChannels", [this] { ShowDevicesByChannels(); });
  bind("StatisticMenuItem", [this] { ShowStatistic(); });
  bind("HelpMenuItem", [this] { OpenHelp(); });
  bind("AppDiagItem", [this] { StartDiagnostics(); });
  for (const char* name : {"ChannelsMenuItem", "ChannelsToolButton"})
    bind(name, [this] {
      // A form that returns false leaves the changed flag and the binds window as they were.
      if (!ShowChannelsForm(this)) return;
      SetConfigChanged(true);
      NotifyChannelsChanged();
    });
  for (const char* name : {"MQTTMenuItem", "MQTTToolButton"})
    bind(name, [this] {
      if (ShowMQTTBrokersForm(this)) SetConfigChanged(true);
    });
  // The OPC UA server's settings and the certificate stores.
  bind("OPCUAMenuItem", [this] {
    if (ShowOPCUASettings(this)) SetConfigChanged(true);
  });
  bind("CertificatesOPCUAMenuItem", [this] { ShowCertificateForm(this); });
  // The connections to outside OPC servers.
  for (const char* name : {"OPCDAServersMenuItem", "OPCDAToolButton"})
    bind(name, [this] {
      if (ShowOPCDAClientsForm(this)) SetConfigChanged(true);
    });
  bind("OwenMenuItem", [this] { ShowPacketTool(TPacketTool::ptOwen, this); });
  bind("IEC61107MenuItem", [this] { ShowPacketTool(TPacketTool::ptIEC61107, this); });
  bind("CryosystemsMenuItem", [this] { ShowPacketTool(TPacketTool::ptCryo, this); });
  bind("BetarUtlisMenuItem", [this] { ShowPacketTool(TPacketTool::ptBetar, this); });
  bind("OpenAppDirMenuItem", [] { UiServices().Shell->OpenPath(GetDataFolder()); });
  bind("OpenContainingConfigFolder", [] {
    if (TConfiguration* config = Config(); config && !config->ConfigPath().empty())
      UiServices().Shell->OpenPath(std::filesystem::path(config->ConfigPath()).parent_path().string());
  });
  // Each popup's expand/collapse caption is set as it opens.
  for (const auto& pair : kExpandCollapse) {
    QAction* item = Action(pair.second);
    // The caption follows the current node at the moment the popup opens, and a node without
    // children hides the item.
    QObject::connect(Menu(pair.first), &QMenu::aboutToShow, this, [this, item] {
      QTreeWidgetItem* node = FTree->currentItem();
      item->setText(QString::fromUtf8(node && node->isExpanded() ? "Свернуть" : "Развернуть"));
      item->setVisible(node && node->childCount() > 0);
    });
  }
  QObject::connect(FTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* ACurrent) {
    // SelectNode sets the current item with signals blocked, so this runs for the user's moves.
    // The check skips the node that is already selected.
    if (ACurrent && ACurrent != FSelectedNode) SelectNode(ACurrent, false);
  });
  QObject::connect(FTree, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& APos) {
    // A right-click first selects the node under the pointer, so FTreeMenu is that node's popup.
    // On empty space the current node's popup opens, or none.
    if (QTreeWidgetItem* node = FTree->itemAt(APos)) SelectNode(node, false);
    if (FTreeMenu) FTreeMenu->popup(FTree->viewport()->mapToGlobal(APos));
  });
  QObject::connect(FTimer, &QTimer::timeout, this, [this] { RefreshTick(); });
  ConnectEditingCommands();
  // Commands on running devices (RunCommands.cpp).
  bind("WriteTagMenuItem", [this] { WriteTagValue(); });
  bind("SwitchChannelContextMenuItem", [this] { SwitchChannelContextMenuItemClick(); });
  bind("DisconnectFromClientsMenu", [this] { DisconnectFromClientsMenuClick(); });
  QObject::connect(FButtonsPanel->findChild<QPushButton*>("UpdateButton"), &QPushButton::clicked, this,
                   [this] { RequestPoll(); });
  QObject::connect(FButtonsPanel->findChild<QPushButton*>("ControlButton1"), &QPushButton::clicked, this,
                   [this] { ControlButton1Click(); });
}

// Must run after construction: it reads the settings, builds the tree and publishes the window
// through the hooks link.
void TMainForm::Initialize() {
  // Steps 1–2 are the layout's.
  CreateTrayIcon();
  // The same clamp as after the settings form: at least 1 ms.
  FTimer->setInterval(std::max(1, AppSettings().UpdatePeriod.load()));
  FHidden = false;
  FModes.SetWasHidden(false);
  ApplyObserverMode();
  SetConfigChanged(false);
  SetStatusText(Config() ? Config()->ConfigPath() : std::string());
  BuildObjectTree(nullptr);
  // From here other code can reach the window through the hooks link. DoneMainWindow and the
  // destructor clear it again.
  MainWindowLink().Hooks.store(this);
  // Autostart is skipped when COM started the program. A failing autostart is shown, and
  // initialisation still goes on.
  if (!AppState().StartedByCom() && IsAutostartEnabled("ZORVU")) {
    try {
      FModes.AutoStart();
    } catch (const std::exception& e) {
      ShowErrorBox(APPLICATION_TITLE, e.what());
    }
  }
  FRecentFiles = std::make_unique<TRecentFiles>(this);
  FRecentFiles->SetOnMenuClick([this](int ATag) { FFiles.OpenRecentFile(ATag); });
  FFiles.SetRecentFiles(FRecentFiles.get());
  try {
    // A recent-files list that fails to load is only logged; the window still opens.
    FRecentFiles->LoadRecentFile();
  } catch (const std::exception& e) {
    AddLog(e.what());
  }
  UpdateCheck().SetNotice(MakeGuiVersionNotice(this));
  UpdateFolderCommand();
  // The update check also runs only outside a COM start, and only when the settings ask for it.
  if (!AppState().StartedByCom() && AppSettings().CheckUpdate) StartCheckVersion(true);
}

void TMainForm::CreateTrayIcon() {
  // Without a tray (a bare X server, stock GNOME) there is no icon: every hide minimises.
  const auto& probe = Runtime().Service<TTrayPresence>().Probe;
  // A probe set in the runtime's TTrayPresence service replaces Qt's own tray check.
  if (!(probe ? probe() : QSystemTrayIcon::isSystemTrayAvailable())) {
    AddLog("Не удалось создать значок в области уведомлений: область уведомлений недоступна");
    return;
  }
  FTrayIcon = new QSystemTrayIcon(windowIcon(), this);
  FTrayIcon->setObjectName("TrayIcon");
  FTrayIcon->setToolTip(QString::fromUtf8(APPLICATION_TITLE));
  // A StatusNotifier tray sends a single activation, others a double-click: both restore, and
  // the menu offers it too, so the hidden window is always within reach.
  QObject::connect(FTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason AReason) {
    if (AReason == QSystemTrayIcon::Trigger || AReason == QSystemTrayIcon::DoubleClick) RestoreWindow();
  });
  auto* menu = new QMenu(this);
  menu->setObjectName("TrayMenu");
  QAction* restore = menu->addAction(QString::fromUtf8(TRAY_RESTORE_TEXT));
  restore->setObjectName("TrayRestoreItem");
  QObject::connect(restore, &QAction::triggered, this, [this] { RestoreWindow(); });
  FTrayIcon->setContextMenu(menu);
  FTrayIcon->show();
}

void TMainForm::RestoreWindow() {
  showNormal();
  raise();
  activateWindow();
}

// FDone makes repeat calls return at once. The timer stops first so no refresh runs during
// teardown. A failing switch to edit mode is logged, and the remaining teardown still runs.
void TMainForm::DoneMainWindow() {
  if (FDone) return;
  FDone = true;
  FTimer->stop();
  ShutdownOpcDaClients("User Closed Application");
  try {
    FModes.SwitchToEditMode();
  } catch (const std::exception& e) {
    AddLog(e.what());
  }
  FRegsModel->Clear();
  UpdateCheck().SetNotice(nullptr);
  MainWindowLink().OPCClientsCount.store(0);
  FModes.ClearManualStart();
  FFiles.SetRecentFiles(nullptr);
  FRecentFiles.reset();
  IMainWindowHooks* self = this;
  MainWindowLink().Hooks.compare_exchange_strong(self, nullptr);
}

// ---------------------------------------------------------------- tree and selection

void TMainForm::BuildObjectTree(const void* ASelect) {
  // The progress bar gets one step per top-level group plus one per tag group of each device. For
  // example, 3 groups and two devices with 4 and 5 groups give 12 steps.
  TConfiguration* config = Config();
  uint32_t steps = 0;
  if (config) {
    steps = static_cast<uint32_t>(config->GroupsList().Count());
    for (int i = 0; i < config->DevicesList().Count(); ++i)
      steps += static_cast<uint32_t>(config->DevicesList().GetDevice(i)->Groups().Count());
  }
  ShowProgress("Формирование дерева объектов", steps);
  // Cleared before the rebuild, so no pointer to an old node is kept as the selection.
  FSelectedNode = nullptr;
  {
    // Signals are blocked so the build's current-item changes do not run SelectNode for each node.
    const QSignalBlocker blocker(FTree);
    FObjectTree->Build(config, ASelect);
  }
  HideProgress();
  // Falls back to the root when the build left no current item; forced, so the lists always
  // refill.
  SelectNode(FTree->currentItem() ? FTree->currentItem() : FObjectTree->Root(), true);
  UpdateCaption();
}

QTreeWidgetItem* TMainForm::FindNode(const void* AObject) const { return FObjectTree->FindNode(AObject); }

// Sets the current item without signals, then recomputes the selection, the popups and the command
// states. It refills the lists only when forced, or when the node differs from the one selected
// before. The two flags record that the selection now comes from the tree, not the list.
void TMainForm::SelectNode(QTreeWidgetItem* ANode, bool AForce) {
  QTreeWidgetItem* before = FSelectedNode;
  {
    const QSignalBlocker blocker(FTree);
    FTree->setCurrentItem(ANode);
  }
  FTreeSelected = true;
  FRegsViewSelected = false;
  UpdateSelection();
  UpdateConfigMenu();
  if (AForce || ANode != before) RefreshLists();
}

void TMainForm::RefreshSelectedNode() {
  if (QTreeWidgetItem* node = FTree->currentItem()) SelectNode(node, true);
}

// Starts from moves hidden, selection commands off and no popups, then the case for the node kind
// turns on what applies. FSelectedNode must be set before HeaderListCount and Evaluate, which both
// read it.
void TMainForm::UpdateSelection() {
  FTreeMenu = nullptr;
  FListMenu = nullptr;
  for (const char* name : kMoveItems) Action(name)->setVisible(false);
  for (const char* name : kSelectionDisabled) Action(name)->setEnabled(false);
  Action("AddTagPopupMenuItem2")->setVisible(false);
  Action("ChangeDevicePollContextMenuItem")->setVisible(false);
  ApplyLockState();
  FSelectedNode = FTree->currentItem();
  const bool readOnly = IsReadOnly();
  const TNodeKind kind = TObjectTree::Kind(FSelectedNode);
  FSelection = TObjectTree::Evaluate(FSelectedNode, HeaderListCount());
  UpdateRunCommands();
  UpdateCatalogueCommands();
  FHeader->setText(QString::fromStdString(FSelection.Header));
  // Each move item is visible only when the node can move that way. AEnabled, false for a tag
  // group that forbids editing tags, greys all four.
  auto showMoves = [this](const char* AUp, const char* AUpPopup, const char* ADown, const char* ADownPopup,
                          bool AEnabled = true) {
    const bool up = TObjectTree::CanMove(FSelectedNode, true), down = TObjectTree::CanMove(FSelectedNode, false);
    Action(AUp)->setVisible(up);
    Action(AUpPopup)->setVisible(up);
    Action(ADown)->setVisible(down);
    Action(ADownPopup)->setVisible(down);
    for (const char* name : {AUp, AUpPopup, ADown, ADownPopup}) Action(name)->setEnabled(AEnabled);
  };
  switch (kind) {
    case TNodeKind::nkRoot:
      if (!readOnly) FTreeMenu = Menu("DevicesGroupPopupMenu");
      break;
    case TNodeKind::nkDeviceGroup:
      if (!readOnly) FTreeMenu = Menu("DevicesGroupPopupMenu");
      showMoves("MoveUpItem", "MoveUpPopupMenu1", "MoveDownItem", "MoveDownPopupMenu1");
      break;
    case TNodeKind::nkDevice: {
      TDevice* device = FSelection.Device;
      // While running or locked, a device gets the read-only popup with settings and poll
      // switching.
      if (readOnly) {
        FTreeMenu = Menu("DevicePopup2");
        Action("N39")->setEnabled(HasDeviceEditor(device->DeviceType()));
        const bool clients = MainWindowLink().OPCClientsCount.load() > 0;
        // The poll toggle appears only while polling runs and the device allows switching. When
        // OPC clients are connected, the setting EnableSwitchDevicePoll must allow it too.
        if ((AppSettings().EnableSwitchDevicePoll || !clients) && device->EnableSwitchPoll() && AppState().Running()) {
          QAction* item = Action("ChangeDevicePollContextMenuItem");
          item->setVisible(true);
          // A device without an enable tag counts as off, so the item offers to start polling.
          const bool on = device->EnableTag() && device->EnableTag()->GetValue().AsBoolean();
          item->setText(QString::fromUtf8(on ? "Остановить опрос устройства" : "Запустить опрос устройства"));
        }
        break;
      }
      Action("ExportMenuItem")->setEnabled(device->EnableExport());
      Action("ImportMenuItem")->setEnabled(device->EnableImport());
      Action("AddDeviceGroupPopupMenuItem")->setEnabled(device->EnableEdit());
      FTreeMenu = Menu(device->EnableAddTagsGroup() ? "AbakDevicePopup" : "DevicePopup");
      for (const char* name : {"DeleteTagPopupMenuItem", "DeleteTagsMenuItem2", "ChangeTagsGroupSettingsMenuItem"})
        Action(name)->setEnabled(device->EnableEdit());
      Action("EditTagPopupMenuItem")->setEnabled(true);
      showMoves("MoveUpItem", "MoveUpPopupMenu2", "MoveDownItem", "MoveDownPopupMenu2");
      // A kind without a device editor can be neither added again, edited nor shown.
      const bool editor = HasDeviceEditor(device->DeviceType());
      for (const char* name : {"AddSameDeviceMenuItem", "AddSameDeviceMenuItem2", "N20", "MenuItem3"})
        Action(name)->setEnabled(editor);
      if (!editor)
        for (const char* name : {"AddDeviceMenuItem", "EditDeviceMenuItem"}) Action(name)->setEnabled(false);
      break;
    }
    case TNodeKind::nkTagGroup: {
      if (readOnly) break;
      TDevice* device = FSelection.Device;
      FTreeMenu = Menu(device->EnableAddTagsGroup() ? "AbakGroupPopup" : "GroupPopup");
      for (const char* name : {"AddGroupPopupMenuItem", "DeleteGroupPopupMenuItem", "EditGroupPopupMenuItem"})
        Action(name)->setEnabled(device->EnableEdit());
      // Editing tags needs both the device's edit permission and the group's.
      const bool edit = device->EnableEdit() && FSelection.Group->EnableEditTags();
      for (const char* name : {"AddTagPopupMenuItem", "DeleteTagPopupMenuItem", "DeleteTagsMenuItem2",
                               "ChangeTagsGroupSettingsMenuItem", "DublicateTagMenuItem", "CutMenuPopupItem",
                               "CopyMenuPopupItem"})
        Action(name)->setEnabled(edit);
      Action("AddTagPopupMenuItem2")->setVisible(edit);
      Action("ExportMenuItem")->setEnabled(device->EnableExport());
      Action("ImportMenuItem")->setEnabled(device->EnableImport());
      Action("EditTagPopupMenuItem")->setEnabled(FSelection.Group->EnableEditTags());
      // FListMenu stays null unless the group allows editing tags.
      if (FSelection.Group->EnableEditTags()) FListMenu = Menu("TagsPopup");
      showMoves("MoveUpItem", "MoveUpPopupMenu3", "MoveDownItem", "MoveDownPopupMenu3",
                FSelection.Group->EnableEditTags());
      break;
    }
  }
}

// When the configuration is not locked, all config items are hidden first and then those fitting
// the selection are shown. When it is locked, earlier visibility is left as it is.
void TMainForm::UpdateConfigMenu() {
  TConfiguration* config = Config();
  const bool locked = config && config->Locked();
  if (!locked)
    for (const char* name : kConfigMenuItems) Action(name)->setVisible(false);
  auto show = [this](std::initializer_list<const char*> ANames) {
    for (const char* name : ANames) Action(name)->setVisible(true);
  };
  const bool readOnly = IsReadOnly();
  // When the list holds the selection, only tag items are considered. EditTagMenuItem shows even
  // for a device that forbids edits.
  if (FRegsViewSelected) {
    if (TDevice* device = FSelection.Device) {
      if (device->EnableEdit()) show({"AddTagMenuItem", "DeleteTagMenuItem"});
      show({"EditTagMenuItem"});
    }
    return;
  }
  switch (TObjectTree::Kind(FSelectedNode)) {
    case TNodeKind::nkRoot:
      if (!locked) show({"AddDeviceMenuItem", "AddGroupMenuItem", "AddDeviceFromTemplateMenuItem"});
      break;
    case TNodeKind::nkDeviceGroup:
      if (!readOnly)
        show({"AddDeviceMenuItem", "AddGroupMenuItem", "DeleteGroupMenuItem", "EditGroupMenuItem",
              "AddDeviceFromTemplateMenuItem"});
      break;
    case TNodeKind::nkDevice: {
      if (readOnly) break;
      TDevice* device = FSelection.Device;
      show({"DeleteDeviceMenuItem", "EditDeviceMenuItem", "DeleteAllTagsMenuItem", "SaveDeviceToTemplateMenuItem"});
      if (device->EnableEdit()) show({"AddGroupMenuItem"});
      if (device->EnableExport()) show({"exportCSVMenuItem1", "exportCSVMenuItem2"});
      if (device->EnableImport()) show({"importCSVMenuItem1", "importCSVMenuItem2"});
      break;
    }
    case TNodeKind::nkTagGroup:
      if (!readOnly && FSelection.Device->EnableEdit())
        show({"AddGroupMenuItem", "DeleteGroupMenuItem", "EditGroupMenuItem", "AddTagMenuItem"});
      break;
  }
}

// The row count for the header: the devices of the selected device group, or the tags of a tag
// group whose own group is shown. Any other node gives 0. For example, 10 tags with 3 in a hidden
// group give 7.
int TMainForm::HeaderListCount() const {
  const TNodeKind kind = TObjectTree::Kind(FSelectedNode);
  int count = 0;
  if (kind == TNodeKind::nkDeviceGroup && Config()) {
    TDevicesList devices(false);
    Config()->DevicesList().GetDevicesByGroupName(
        static_cast<TGroup*>(TObjectTree::Object(FSelectedNode))->FullName(), devices);
    count = devices.Count();
  } else if (kind == TNodeKind::nkTagGroup) {
    std::vector<TTag*> tags;
    TObjectTree::NodeDevice(FSelectedNode)->GetTagsByGroup(static_cast<TGroup*>(TObjectTree::Object(FSelectedNode)),
                                                           tags);
    // A tag counts only when GroupShown accepts its group, as in ShowDeviceTags.
    for (TTag* tag : tags) count += GroupShown(tag->Group()) ? 1 : 0;
  }
  return count;
}

void TMainForm::ShowHeader(int ARows) {
  // Only the header text is taken from Evaluate; the rest of FSelection is kept.
  FSelection.Header = TObjectTree::Evaluate(FSelectedNode, ARows).Header;
  FHeader->setText(QString::fromStdString(FSelection.Header));
}

void TMainForm::MoveNode(bool AUp) {
  TConfiguration* config = Config();
  // The tree moves the current node itself. A refused move, or no configuration, leaves the
  // changed flag alone.
  if (!config || !FObjectTree->MoveNode(*config, AUp)) return;
  // Read back from the tree, because the move may have changed the current item.
  FSelectedNode = FTree->currentItem();
  SetConfigChanged(true);
  UpdateSelection();
}

void TMainForm::ToggleExpand() { FObjectTree->ToggleExpand(); }

void TMainForm::GoToObject(const void* AObject) {
  QTreeWidgetItem* node = FindNode(AObject);
  if (!node) return;
  // Only a node with children is expanded. Not forced, so selecting the same node again does not
  // refill the list.
  if (node->childCount() > 0) node->setExpanded(true);
  SelectNode(node, false);
}

void TMainForm::GoToTag(const TTag* ATag) {
  if (!ATag) return;
  QTreeWidgetItem* node = FindNode(ATag->Group());
  if (!node) return;
  // Every ancestor is expanded as well, so the group's node is visible.
  for (QTreeWidgetItem* n = node; n; n = n->parent()) n->setExpanded(true);
  SelectNode(node, false);
  const int row = FRegsModel->FindTagRow(ATag);
  // A tag missing from the shown rows, for example one in a hidden group, leaves only its group
  // selected.
  if (row < 0) return;
  FRegsView->setFocus();
  const QModelIndex index = FRegsModel->index(row, 0);
  FRegsView->scrollTo(index);
  FRegsView->setCurrentIndex(index);
}

// Read-only while polling runs or the configuration is locked.
bool TMainForm::IsReadOnly() const { return AppState().Running() || (Config() && Config()->Locked()); }

void TMainForm::ApplyLockState() {
  TConfiguration* config = Config();
  const bool locked = config && config->Locked(), readOnly = IsReadOnly();
  for (const char* name : kLockItems) Action(name)->setEnabled(!locked);
  for (const char* name : kReadOnlyItems) Action(name)->setEnabled(!readOnly);
  // The channel binds window stays closed to a protected configuration.
  Action("DevicesByChannels")->setEnabled(!(config && config->ConfigProtected()));
}

// An observer can neither start, stop nor disconnect clients, and does not see statistics.
void TMainForm::ApplyObserverMode() {
  for (const char* name : kStartStop) Action(name)->setEnabled(!FObserver);
  Action("DisconnectFromClientsMenu")->setEnabled(!FObserver);
  Action("StatisticMenuItem")->setVisible(!FObserver);
}

// ---------------------------------------------------------------- modes

void TMainForm::DisableControls(bool ARunMode) {
  // Run mode keeps the tree, the list, start/stop and the busy-off items usable. A busy state
  // (ARunMode false) turns those off too. In both cases popups are dropped and the list allows a
  // single row.
  FTreeMenu = nullptr;
  FListMenu = nullptr;
  FRegsView->setSelectionMode(QAbstractItemView::SingleSelection);
  for (const char* name : kModeControls) Action(name)->setEnabled(false);
  for (const char* name : {"SaveToolButton", "OPCDAToolButton"}) Action(name)->setEnabled(false);
  if (ARunMode) return;
  if (!FObserver)
    for (const char* name : kStartStop) Action(name)->setEnabled(false);
  for (const char* name : kBusyOff) Action(name)->setEnabled(false);
  FTree->setEnabled(false);
  FRegsView->setEnabled(false);
}

// Reverses DisableControls. Save comes back only with unsaved changes, and the lock rules apply
// last so they override the blanket enable.
void TMainForm::EnableControls(bool ARunMode) {
  FTreeMenu = nullptr;
  FListMenu = nullptr;
  FRegsView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  for (const char* name : kModeControls) Action(name)->setEnabled(true);
  Action("SaveToolButton")->setEnabled(FConfigChanged);
  if (!ARunMode) {
    if (!FObserver)
      for (const char* name : kStartStop) Action(name)->setEnabled(true);
    for (const char* name : kBusyOff) Action(name)->setEnabled(true);
    FTree->setEnabled(true);
    FRegsView->setEnabled(true);
  }
  ApplyLockState();
}

void TMainForm::SwitchToRunMode(bool AManual) {
  // Queued onto the window's thread; a client-started start that fails is logged and shown.
  QMetaObject::invokeMethod(this, [this, AManual] {
    // Checked when the queued call runs, so an observer ignores starts asked for from anywhere.
    if (FObserver) return;
    try {
      FModes.SwitchToRunMode(AManual);
    } catch (const std::exception& e) {
      ShowErrorBox(APPLICATION_TITLE, e.what());
    }
  }, Qt::QueuedConnection);
}

void TMainForm::SwitchToEditMode() {
  // Queued like the run switch, so the caller returns before the switch happens.
  QMetaObject::invokeMethod(this, [this] { FModes.SwitchToEditMode(); }, Qt::QueuedConnection);
}

void TMainForm::StartCommand() {
  if (FObserver) return;
  FModes.StartCommand();
}

void TMainForm::StopCommand() {
  if (FObserver) return;
  FModes.StopCommand();
}

void TMainForm::CloseAllDialogs() { DialogsControl().CloseAllWindows(); }

void TMainForm::SetRefreshTimer(bool AOn) {
  if (AOn)
    FTimer->start();
  else
    FTimer->stop();
}

void TMainForm::ReselectNode() {
  // Forced, so the lists refill even though the node stays the same.
  if (FTree->currentItem()) SelectNode(FTree->currentItem(), true);
}

void TMainForm::ResetAfterModeChange() {
  RefreshLists();
  // After the refresh, which shows the header again: a change of mode leaves it empty.
  FHeader->clear();
}

// ---------------------------------------------------------------- list

void TMainForm::RefreshLists() {
  // A device, or one of its tag groups, shows the device's tags. Otherwise the list shows the
  // devices of the selected device group, or those at the root when none is selected.
  if (FSelection.Device)
    ShowDeviceContent();
  else
    ShowDevicesList();
}

void TMainForm::ShowDeviceContent() {
  TDevice* device = FSelection.Device;
  if (!device) {
    ClearLists();
    FButtonsPanel->hide();
    return;
  }
  UpdateRunCommands();
  // The Update button is shown only for devices that take an extra poll. The whole panel shows
  // only while running, and never for simulation devices.
  FButtonsPanel->findChild<QWidget*>("UpdateButton")->setVisible(device->EnableUpdatePoll());
  FButtonsPanel->setVisible(AppState().Running() && device->DeviceType() != dtSimulation);
  ShowDeviceTags();
  UpdateLamp();
}

void TMainForm::ShowDeviceTags() {
  TDevice* device = FSelection.Device;
  TConfiguration* config = Config();
  std::vector<TTag*> all, shown;
  // Tags of hidden groups are filtered out, so rows counts only those shown.
  device->GetTagsByGroup(FSelection.Group, all);
  for (TTag* tag : all)
    if (GroupShown(tag->Group())) shown.push_back(tag);
  const int rows = static_cast<int>(shown.size());
  FRegsModel->SetRunMode(AppState().Running());
  // The columns depend on the device type, on the run mode, and on whether the configuration is
  // both locked and protected.
  FRegsModel->ShowTags(std::move(shown),
                       BuildColumns(AppViewSettings().GetItem(device->DeviceType()), AppState().Running(),
                                    config && config->Locked() && config->ConfigProtected()));
  ApplyColumnWidths();
  // An added, removed or edited tag or device shows in the header as in the rows.
  ShowHeader(rows);
}

void TMainForm::ApplyColumnWidths() {
  // Each shown column gets its stored width, index for index.
  for (int i = 0; i < static_cast<int>(FRegsModel->ShownColumns().size()); ++i)
    FRegsView->setColumnWidth(i, FRegsModel->ShownColumns()[static_cast<size_t>(i)]->Width);
}

// Runs when a header drag ends. The width is clamped to 0..65535 to fit the stored uint16_t, and
// the view settings are saved. An index outside the shown columns is ignored.
void TMainForm::ColumnResized(int AColumn) {
  const auto& columns = FRegsModel->ShownColumns();
  if (AColumn < 0 || AColumn >= static_cast<int>(columns.size())) return;
  columns[static_cast<size_t>(AColumn)]->Width = static_cast<uint16_t>(std::clamp(FRegsView->columnWidth(AColumn), 0, 65535));
  AppViewSettings().SaveSettings();
}

void TMainForm::ShowDevicesList() {
  FButtonsPanel->hide();
  TConfiguration* config = Config();
  std::vector<TDevice*> devices;
  if (config) {
    TDevicesList list(false);
    // An empty name stands for no selected device group.
    config->DevicesList().GetDevicesByGroupName(FSelection.DeviceGroup ? FSelection.DeviceGroup->FullName() : "",
                                                list);
    for (int i = 0; i < list.Count(); ++i) devices.push_back(list.GetDevice(i));
  }
  const int rows = static_cast<int>(devices.size());
  FRegsModel->SetRunMode(AppState().Running());
  FRegsModel->ShowDevices(std::move(devices), BuildColumns(AppViewSettings().GetItem(dtNone), AppState().Running(),
                                                           config && config->Locked() && config->ConfigProtected()));
  ApplyColumnWidths();
  ShowHeader(rows);
}

void TMainForm::ClearLists() { FRegsModel->Clear(); }

void TMainForm::UpdateLamp() {
  const bool connected = FSelection.Device && FSelection.Device->Connected();
  const char* colour = connected ? "lime" : "red";
  // The colour goes into the style sheet, and the state is also set as the connected property.
  FConnectionShape->setStyleSheet(
      QString::fromUtf8(fmt::format("background: {0}; border: 1px solid {0}; border-radius: 8px;", colour).c_str()));
  FConnectionShape->setProperty("connected", connected);
  FConnectionLabel->setText(QString::fromUtf8(connected ? CONNECTED_TEXT : DISCONNECTED_TEXT));
}

// Each tick first calls FModes.SwitchToEditMode. When polling has stopped, a COM-started program
// closes; otherwise the tick ends. A hidden window does no refresh. With HideApp, the first
// visible tick hides the window once.
void TMainForm::RefreshTick() {
  try {
    FModes.SwitchToEditMode();
    if (!AppState().Running()) {
      if (AppState().StartedByCom()) close();
      return;
    }
    if (FHidden) return;
    if (AppSettings().HideApp && !FModes.WasHidden()) {
      HideWindow();
      FModes.SetWasHidden(true);
    }
    if (FSelection.Device) UpdateLamp();
    // Only the visible rows are read again.
    const int first = FRegsView->rowAt(0);
    if (first < 0) return;
    // rowAt returns -1 below the last row. With 3 rows in a tall view, last falls back to row 2,
    // so rows 0 to 2 are read.
    int last = FRegsView->rowAt(FRegsView->viewport()->height() - 1);
    if (last < 0) last = FRegsModel->rowCount() - 1;
    FRegsModel->RefreshRows(first, last);
  } catch (const std::exception& e) {
    AddLog(fmt::format("UpdateRegsTimer error: {}", e.what()));
  }
}

// Flips the enable tag's current value. A device without an enable tag does nothing and logs
// nothing.
void TMainForm::ToggleDevicePoll() {
  TDevice* device = FSelection.Device;
  if (!device || !device->EnableTag()) return;
  const bool on = !device->EnableTag()->GetValue().AsBoolean();
  AddLog(on ? fmt::format("Запуск опроса устройства \"{}\" по команде из интерфейса", device->FullName())
            : fmt::format("Останов опроса устройства \"{}\" по команде из интерфейса", device->FullName()));
  // Handed over as a client's write is: under the device-request lock; the device's
  // system-tag step applies it on the poll thread.
  TWriteLockGuard lock;
  // The lock is held only for the write value; the log entry above is written before it.
  device->EnableTag()->SetWriteValue(Value(on));
}

// ---------------------------------------------------------------- files, caption, window life

bool TMainForm::ConfigChanged() const { return Action("SaveToolButton")->isEnabled(); }

// Both Save actions and FConfigChanged take the value. EnableControls restores the toolbar button
// from FConfigChanged after a mode switch has disabled it.
void TMainForm::SetConfigChanged(bool AValue) {
  Action("SaveMenuItem")->setEnabled(AValue);
  Action("SaveToolButton")->setEnabled(AValue);
  FConfigChanged = AValue;
  UpdateCaption();
  // A log viewer follows the channels, brokers and connections the user edits.
  if (AValue) RefreshLogPipeSources();
}

void TMainForm::UpdateCaption() {
  // The title is formatted with the configuration's tag count; a null configuration is passed as
  // it is.
  setWindowTitle(QString::fromStdString(fmt::format(MAIN_CAPTION_FORMAT, CaptionTagsCount(Config()))));
}

void TMainForm::ResetSelection() {
  // New and Open: what was copied belongs to the other file (found again by full names).
  FSelectedObjects.clear();
  // The selection is emptied before the rebuild, so ShowDeviceContent finds no device and clears
  // the lists.
  FSelection = {};
  FSelectedNode = nullptr;
  BuildObjectTree(nullptr);
  ShowDeviceContent();
}

void TMainForm::SetStatusText(const std::string& AText) {
  FStatus->setText(QString::fromStdString(AText));
  // The folder command follows the status, as the status text is the configuration path.
  UpdateFolderCommand();
}

bool TMainForm::ProgressShown() const { return Progress().Shown(); }

std::string TMainForm::Caption() const { return windowTitle().toStdString(); }

// Each recent file gets a File-menu action that keeps Tag in its data and calls OnClick with it
// when set. The returned id, counted up from FNextRecentId, is the key RemoveItem needs.
uint64_t TMainForm::AppendItem(const std::string& Caption, int Tag, TOnMenuClick OnClick) {
  QAction* action = Menu("FileMenuItem")->addAction(QString::fromStdString(Caption));
  action->setObjectName(QString("RecentFile%1").arg(Tag));
  action->setData(Tag);
  QObject::connect(action, &QAction::triggered, this, [Tag, OnClick] {
    if (OnClick) OnClick(Tag);
  });
  const uint64_t id = FNextRecentId++;
  FRecentItems[id] = action;
  return id;
}

void TMainForm::RemoveItem(uint64_t Id) {
  auto it = FRecentItems.find(Id);
  // An unknown id is ignored.
  if (it == FRecentItems.end()) return;
  Menu("FileMenuItem")->removeAction(it->second);
  // deleteLater frees the action on a later event-loop pass rather than at once.
  it->second->deleteLater();
  FRecentItems.erase(it);
}

// Without a tray icon a hidden window could not be restored, so it is minimised instead.
void TMainForm::HideWindow() {
  if (FTrayIcon)
    hide();
  else
    showMinimized();
}

void TMainForm::ShutdownQuery() {
  AddLog("Завершение работы системы");
  // FShuttingDown makes closeEvent accept at once, without asking FFiles.
  FShuttingDown = true;
  close();
}

void TMainForm::closeEvent(QCloseEvent* AEvent) {
  if (FShuttingDown) {
    AEvent->accept();
    return;
  }
  // FFiles decides whether the window closes, hides, or stays open.
  switch (FFiles.CloseQuery()) {
    case TCloseAnswer::caClose:
      AEvent->accept();
      return;
    case TCloseAnswer::caHide:
      AEvent->ignore();
      HideWindow();
      return;
    case TCloseAnswer::caIgnore:
      AEvent->ignore();
      return;
  }
}

void TMainForm::showEvent(QShowEvent* AEvent) {
  // FHidden stops RefreshTick from reading rows while the window is hidden.
  FHidden = false;
  QMainWindow::showEvent(AEvent);
}

void TMainForm::hideEvent(QHideEvent* AEvent) {
  FHidden = true;
  QMainWindow::hideEvent(AEvent);
}

bool TMainForm::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == FTree && AEvent->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(AEvent);
    if (key->key() == Qt::Key_Escape) {
      // Escape returns to the root, forced so the device list refills.
      SelectNode(FObjectTree->Root(), true);
      return true;
    }
    if ((key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) && key->modifiers() == Qt::ControlModifier) {
      const bool up = key->key() == Qt::Key_Up;
      // Ctrl+Up/Down moves the node only when the move item is visible, that is, when it can move.
      // The key is consumed either way, so the tree's cursor stays.
      if (Action(up ? "MoveUpItem" : "MoveDownItem")->isVisible()) MoveNode(up);
      return true;
    }
    // Any other arrow with Ctrl among its modifiers, for example Ctrl+Shift+Up, is swallowed too.
    if (key->modifiers() & Qt::ControlModifier && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down))
      return true;
  }
  // Only while the list shows tags.
  if (AWatched == FRegsView && FRegsModel->TagList() &&
      (AEvent->type() == QEvent::KeyPress || AEvent->type() == QEvent::KeyRelease)) {
    auto* key = static_cast<QKeyEvent*>(AEvent);
    const bool move = (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) && key->modifiers() == Qt::ControlModifier;
    if (AEvent->type() == QEvent::KeyPress) {
      // Each key press first refreshes the tag move items.
      UpdateTagMoveItems();
      // Ctrl+Up/Down move the tag on release; the list's cursor stays.
      if (move) return true;
    } else if (move && FMoveKeysBound) {
      const bool up = key->key() == Qt::Key_Up;
      // The move item's visibility decides, as on the tree: a tag that cannot move stays put.
      if (Action(up ? "MoveTagUpItem" : "MoveTagDownItem")->isVisible()) MoveTag(up);
      return true;
    }
  }
  if (AWatched == FTree->viewport() && AEvent->type() == QEvent::MouseButtonDblClick) {
    // Taken from the tree whatever the button, so that none expands a node; only the left opens.
    if (static_cast<QMouseEvent*>(AEvent)->button() == Qt::LeftButton) TreeDoubleClick();
    return true;
  }
  // The list's double-click is the left button's: the view reports any button's.
  if (FRegsView && AWatched == FRegsView->viewport() && AEvent->type() == QEvent::MouseButtonDblClick)
    FListDoubleClickOther = static_cast<QMouseEvent*>(AEvent)->button() != Qt::LeftButton;
  return QMainWindow::eventFilter(AWatched, AEvent);
}

void TMainForm::TreeDoubleClick() {
  // A double-click never expands.
  TConfiguration* config = Config();
  // Nothing opens in a locked configuration or while a progress bar is shown.
  if ((config && config->Locked()) || Progress().Shown()) return;
  const TNodeKind kind = TObjectTree::Kind(FSelectedNode);
  if (AppState().Running()) {
    // An OPC client group's settings can be seen while polling; the editor opens read-only.
    if (kind == TNodeKind::nkTagGroup && FSelection.Group && FSelection.Group->GetHasSettings())
      EditGroup();
    else if (FSelection.Device)
      ShowDeviceSettings(FSelection.Device);
    return;
  }
  switch (kind) {
    case TNodeKind::nkDeviceGroup:
    case TNodeKind::nkTagGroup:
      EditGroup();
      break;
    case TNodeKind::nkDevice:
      EditDeviceMenuItemClick();
      break;
    case TNodeKind::nkRoot:
      break;
  }
}

// After the editor, the list and the binds window are refreshed whether or not anything was
// changed.
void TMainForm::EditDeviceMenuItemClick() {
  TDevice* device = FSelection.Device;
  if (!device || !HasDeviceEditor(device->DeviceType())) return;
  EditDevice(device->DeviceType());
  ShowDeviceContent();
  NotifyDevicesChanged();
}

}  // namespace zorvu::gui
