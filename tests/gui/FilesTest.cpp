// The file commands and the close rule of the main window, on real files.
#include <QtTest/QtTest>
#include <QtGui/QAction>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "foundation/Runtime.h"
#include "foundation/SettingsUnit.h"
#include "gui/main/MainForm.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/ProgressUnit.h"
#include "model/RecentFiles.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

std::string Folder(const char* AName) {
  const std::string folder = TestFolder() + "/" + AName;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

void Write(const std::string& APath, const std::string& AText) { std::ofstream(APath) << AText; }

class TNullProgressView : public IProgressView {
 public:
  void Show() override {}
  void SetStatus(const std::string&, uint32_t) override {}
  void SetPosition(uint32_t) override {}
  void Hide() override {}
};

int UserDevices() {
  TDevicesList& devices = GetConfiguration()->DevicesList();
  int count = 0;
  for (int i = 0; i < devices.Count(); ++i) count += devices.GetDevice(i)->Hidden() ? 0 : 1;
  return count;
}

}  // namespace

class TFilesTest : public QObject {
  Q_OBJECT
 private slots:
  // The question before losing changes, through "Новый": Cancel keeps everything, No
  // discards, Yes saves first (to the file the dialog gives).
  void NewAsksBeforeLosingChanges_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("devicesAfter");
    QTest::addColumn<bool>("saved");
    QTest::newRow("cancel") << int(TPromptAnswer::paCancel) << 1 << false;
    QTest::newRow("no") << int(TPromptAnswer::paNo) << 0 << false;
    QTest::newRow("yes") << int(TPromptAnswer::paYes) << 0 << true;
  }
  void NewAsksBeforeLosingChanges() {
    QFETCH(int, answer);
    QFETCH(int, devicesAfter);
    QFETCH(bool, saved);
    TGuiRuntime runtime;
    const std::string folder = Folder("new");
    runtime.Load(TConfigFixture().Device("D").Xml(), "");
    TMainForm form;
    form.Initialize();
    form.SetConfigChanged(true);
    runtime.Prompts->Answers.push_back(static_cast<TPromptAnswer>(answer));
    runtime.Files->Paths.push_back(folder + "/saved.cfx");
    form.Action("NewMenuItem")->trigger();
    QCOMPARE(QString::fromStdString(runtime.Prompts->Texts.at(0)), QString::fromUtf8(ASK_SAVE_TEXT));
    QCOMPARE(UserDevices(), devicesAfter);
    QCOMPARE(std::filesystem::exists(folder + "/saved.cfx"), saved);
    QCOMPARE(form.ConfigChanged(), answer == int(TPromptAnswer::paCancel));
  }

  // Save of a never-saved configuration asks for a name; Save as always asks; a ".json"
  // name writes the JSON form.
  void SaveAndSaveAs() {
    TGuiRuntime runtime;
    const std::string folder = Folder("save");
    runtime.Load(TConfigFixture().Device("D").Xml(), "");
    TMainForm form;
    form.Initialize();
    runtime.Files->Paths = {folder + "/a.cfx", folder + "/b.json"};
    QVERIFY(form.Files().SaveConfiguration(false));
    QCOMPARE(runtime.Files->Asked.size(), size_t(1));
    QCOMPARE(QString::fromStdString(AppSettings().LastConfig()), QString::fromStdString(folder + "/a.cfx"));
    QVERIFY(form.Files().SaveConfiguration(false));
    QCOMPARE(runtime.Files->Asked.size(), size_t(1));
    QVERIFY(form.Files().SaveConfiguration(true));
    QCOMPARE(runtime.Files->Asked.size(), size_t(2));
    std::ifstream json(folder + "/b.json");
    QCOMPARE(char(json.get()), '{');
    // The status line names the export just written; the configuration's file stays the XML one.
    QCOMPARE(form.findChild<QLabel*>("StatusPanel")->text(), QString::fromStdString(folder + "/b.json"));
    QCOMPARE(QString::fromStdString(runtime.Config().ConfigPath()), QString::fromStdString(folder + "/a.cfx"));
    // Cancelling the dialog saves nothing.
    QVERIFY(!form.Files().SaveConfiguration(true));
  }

  // A save that fails is shown; the changes stay unsaved and "lastconfig", the configuration's
  // file and the recent files stay as they were.
  void FailedSaveKeepsEverything() {
    TGuiRuntime runtime;
    const std::string folder = Folder("failsave");
    Write(folder + "/good.cfx", TConfigFixture().Device("D").Xml());
    TMainForm form;
    form.Initialize();
    QVERIFY(form.Files().OpenConfiguration(folder + "/good.cfx", true));
    TRecentFiles recent(nullptr);
    recent.LoadRecentFile();
    const std::vector<std::string> recentBefore = recent.Files();
    form.SetConfigChanged(true);
    runtime.Files->Paths = {folder + "/missing-folder/x.cfx"};
    QVERIFY(!form.Files().SaveConfiguration(true));
    QVERIFY(form.ConfigChanged());
    QCOMPARE(runtime.Prompts->Kinds.back(), TPromptKind::pkError);
    QCOMPARE(QString::fromStdString(AppSettings().LastConfig()), QString::fromStdString(folder + "/good.cfx"));
    QCOMPARE(QString::fromStdString(runtime.Config().ConfigPath()), QString::fromStdString(folder + "/good.cfx"));
    TRecentFiles after(nullptr);
    after.LoadRecentFile();
    QCOMPARE(QString::fromStdString(fmt::format("{}", fmt::join(after.Files(), "|"))),
             QString::fromStdString(fmt::format("{}", fmt::join(recentBefore, "|"))));
  }

  // A load that fails is shown and becomes neither "lastconfig" nor a recent file.
  void FailedLoadIsNotRemembered_data() {
    QTest::addColumn<QString>("content");
    QTest::newRow("missing file") << QString();
    QTest::newRow("not a configuration") << QString("этого не прочесть");
  }
  void FailedLoadIsNotRemembered() {
    QFETCH(QString, content);
    TGuiRuntime runtime;
    const std::string folder = Folder("failload");
    const std::string bad = folder + "/bad.cfx";
    if (!content.isNull()) Write(bad, content.toStdString());
    AppSettings().SetLastConfig("/earlier.cfx");
    TMainForm form;
    form.Initialize();
    QVERIFY(!form.Files().OpenConfiguration(bad, true));
    QCOMPARE(runtime.Prompts->Kinds.back(), TPromptKind::pkError);
    QCOMPARE(QString::fromStdString(AppSettings().LastConfig()), QString("/earlier.cfx"));
    TRecentFiles recent(nullptr);
    recent.LoadRecentFile();
    for (const std::string& file : recent.Files()) QVERIFY(file != bad);
    QVERIFY(form.Action("StartMenuItem")->isEnabled());
  }

  // A recent file that was deleted does nothing; one that exists opens.
  void RecentFiles() {
    TGuiRuntime runtime;
    const std::string folder = Folder("recent");
    Write(folder + "/one.cfx", TConfigFixture().Device("One").Xml());
    Write(folder + "/two.cfx", TConfigFixture().Device("Two").Device("Three").Xml());
    TMainForm form;
    form.Initialize();
    QVERIFY(form.Files().OpenConfiguration(folder + "/one.cfx", true));
    QVERIFY(form.Files().OpenConfiguration(folder + "/two.cfx", true));
    QCOMPARE(UserDevices(), 2);
    // Items follow "Выход" at the end of "Файл", most recent first, the path as caption.
    auto item = [&](int AIndex) {
      QList<QAction*> items = form.Menu("FileMenuItem")->actions();
      return items.at(items.indexOf(form.Action("ExitMenuItem")) + 1 + AIndex);
    };
    QCOMPARE(item(0)->text(), QString::fromStdString(folder + "/two.cfx"));
    QCOMPARE(item(1)->text(), QString::fromStdString(folder + "/one.cfx"));
    std::filesystem::remove(folder + "/one.cfx");
    item(1)->trigger();
    QCOMPARE(UserDevices(), 2);
    Write(folder + "/one.cfx", TConfigFixture().Device("One").Xml());
    item(1)->trigger();
    QCOMPARE(UserDevices(), 1);
    QCOMPARE(item(0)->text(), QString::fromStdString(folder + "/one.cfx"));
  }

  // The close rule: edit mode asks (Cancel keeps the window), polling keeps running and the
  // window goes out of sight (minimised without a tray), the progress window blocks it all.
  void CloseRule() {
    TGuiRuntime runtime;
    runtime.Load(TConfigFixture().Device("D").Xml());
    TMainForm form;
    form.Initialize();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(!form.TrayAvailable());
    form.SetConfigChanged(true);
    runtime.Prompts->Answers.push_back(TPromptAnswer::paCancel);
    QVERIFY(!form.close());
    QVERIFY(form.isVisible());
    form.Modes().StartCommand();
    QVERIFY(AppState().Running());
    QVERIFY(!form.close());
    QVERIFY(AppState().Running());
    QTRY_VERIFY(form.isMinimized());
    form.showNormal();
    auto view = std::make_shared<TNullProgressView>();
    Progress().SetView(view);
    ShowProgress("Загрузка", 10);
    QVERIFY(Progress().Shown());
    QVERIFY(!form.close());
    QVERIFY(!form.isMinimized());
    HideProgress();
    Progress().SetView(nullptr);
    form.Modes().StopCommand();
    QVERIFY(!AppState().Running());
    runtime.Prompts->Answers.push_back(TPromptAnswer::paNo);
    QVERIFY(form.close());
  }

  // With a tray, the close box while polling hides the window (not minimised); the icon is the
  // program's, and its single activation (a StatusNotifier tray's click), its double-click and
  // its menu's item each show the window again.
  void CloseBoxWithTray() {
    TGuiRuntime runtime;
    runtime.Load(TConfigFixture().Device("D").Xml());
    Runtime().Service<TTrayPresence>().Probe = [] { return true; };
    TMainForm form;
    form.Initialize();
    QVERIFY(form.TrayAvailable());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.Modes().StartCommand();
    QVERIFY(!form.close());
    QVERIFY(AppState().Running());
    QVERIFY(!form.isVisible());
    QVERIFY(!form.isMinimized());
    auto* tray = form.findChild<QSystemTrayIcon*>("TrayIcon");
    QVERIFY(tray);
    QVERIFY(!tray->icon().isNull());
    QVERIFY(!form.windowIcon().isNull());
    QCOMPARE(tray->icon().cacheKey(), form.windowIcon().cacheKey());
    emit tray->activated(QSystemTrayIcon::Trigger);
    QVERIFY(form.isVisible());
    QVERIFY(!form.close());
    QVERIFY(!form.isVisible());
    emit tray->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(form.isVisible());
    QVERIFY(!form.close());
    QVERIFY(tray->contextMenu());
    const QList<QAction*> items = tray->contextMenu()->actions();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.front()->text(), QString::fromUtf8(TRAY_RESTORE_TEXT));
    items.front()->trigger();
    QVERIFY(form.isVisible());
    form.Modes().StopCommand();
  }

  // The shutdown query closes at once, without the close rule.
  void ShutdownQuery() {
    TGuiRuntime runtime;
    TMainForm form;
    form.Initialize();
    form.show();
    form.Modes().StartCommand();
    form.ShutdownQuery();
    QVERIFY(!form.isVisible());
    QVERIFY(runtime.Prompts->Texts.empty());
    form.DoneMainWindow();
    QVERIFY(AppState().Running());  // the runner's end stops what the guard kept
    AppState().StopSequence();
    AppState().SetRunning(false);
  }
};

ZORVU_GUI_TEST(TFilesTest)
#include "FilesTest.moc"
