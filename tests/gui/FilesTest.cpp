// The file commands and the close rule of the main window, on real files; the configuration's
// input and output through the shortcuts: a large file opens with the progress window while
// the window keeps painting, and what a load drops or a CSV export or import fails at is shown.
#include <QtTest/QtTest>
#include <QtGui/QAction>
#include <QtGui/QCloseEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QSystemTrayIcon>
#include <QtWidgets/QTreeWidget>
#include <functional>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "foundation/Runtime.h"
#include "foundation/SettingsUnit.h"
#include "gui/dialogs/ProgressForm.h"
#include "gui/main/ConfigFiles.h"
#include "gui/main/MainForm.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/ImportCSVDevice.h"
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

std::string IoFolder(const char* AName) {
  const std::string folder = TestFolder() + "/configio/" + AName;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

void WriteText(const std::string& APath, const std::string& AText) { std::ofstream(APath, std::ios::binary) << AText; }

// Counts the paints of a widget, and calls back on each.
class TPaintWatch : public QObject {
 public:
  TPaintWatch(QWidget& AWidget, std::function<void()> AOnPaint) : FOnPaint(std::move(AOnPaint)) {
    AWidget.installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::Paint) FOnPaint();
    return false;
  }

 private:
  std::function<void()> FOnPaint;
};

// The window on screen, so its shortcuts reach it.
void ShowActive(TMainForm& AForm) {
  AForm.show();
  QVERIFY(QTest::qWaitForWindowExposed(&AForm));
}

// Ctrl and the key, typed on the window as the window system hands them over. The offscreen
// platform gives the focus to each window shown (the progress window too), and the Ctrl
// release of the click is lost then: it is given to the window again, so no later test runs
// with Ctrl held.
void TypeShortcut(TMainForm& AForm, Qt::Key AKey) {
  QTest::keyClick(AForm.windowHandle(), AKey, Qt::ControlModifier);
  QTest::keyRelease(AForm.windowHandle(), Qt::Key_Control);
  QCOMPARE(QGuiApplication::keyboardModifiers(), Qt::NoModifier);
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
  // its menu's item each show the window again. F5 and the close box come as the user's input
  // (the close as the window system delivers it); the offscreen platform has no tray to click,
  // so the icon's activations are the signal the tray raises, and its menu is clicked.
  void CloseBoxWithTray() {
    TGuiRuntime runtime;
    runtime.Load(TConfigFixture().Device("D").Xml());
    Runtime().Service<TTrayPresence>().Probe = [] { return true; };
    TMainForm form;
    form.Initialize();
    QVERIFY(form.TrayAvailable());
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_F5);
    QVERIFY(AppState().Running());
    auto closeBox = [&form] {
      QCloseEvent close;
      QApplication::sendEvent(form.windowHandle(), &close);
      return close.isAccepted();
    };
    QVERIFY(!closeBox());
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
    QVERIFY(!closeBox());
    QVERIFY(!form.isVisible());
    emit tray->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(form.isVisible());
    QVERIFY(!closeBox());
    QVERIFY(!form.isVisible());
    QMenu* menu = tray->contextMenu();
    QVERIFY(menu);
    const QList<QAction*> items = menu->actions();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.front()->text(), QString::fromUtf8(TRAY_RESTORE_TEXT));
    menu->popup(QPoint(0, 0));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(items.front()).center());
    QVERIFY(form.isVisible());
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_F6);
    QTRY_VERIFY(!AppState().Running());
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

  // Ctrl+O on a file of 100 000 tags: the progress window shows the reading with its gauge
  // advancing, the main window paints meanwhile, and everything is there afterwards.
  void LargeFileOpensWithProgress() {
    TGuiRuntime runtime;
    TProgressWindowScope progress;
    const std::string file = IoFolder("large") + "/large.cfx";
    constexpr int kTags = 100000;
    WriteText(file, TConfigFixture().Device("Big").TagGroup("G").Tags(kTags, "G").Xml());
    TMainForm form;
    form.Initialize();
    ShowActive(form);
    QStringList statuses;
    int gaugeSteps = 0, windowPaints = 0;
    TPaintWatch gauge(progress.Form().Gauge(), [&] {
      if (!progress.Form().isVisible()) return;
      const QString status = progress.Form().StatusLabel().text();
      if (statuses.isEmpty() || statuses.back() != status) statuses << status;
      if (progress.Form().Gauge().value() > 0) ++gaugeSteps;
    });
    TPaintWatch window(form, [&] {
      if (runtime.Config().ProcessingConfiguration()) ++windowPaints;
    });
    // Something asks the window to paint all the time, as an uncovered window is asked.
    QTimer ask;
    QObject::connect(&ask, &QTimer::timeout, &form, [&form] { form.update(); });
    ask.start(5);
    runtime.Files->Paths = {file};
    TypeShortcut(form, Qt::Key_O);
    ask.stop();
    QCOMPARE(runtime.Files->Asked.size(), size_t(1));
    QVERIFY2(statuses.contains("Чтение конфигурации"), qPrintable(statuses.join(" | ")));
    QVERIFY(gaugeSteps > 1);
    QVERIFY(windowPaints > 0);
    QVERIFY(!progress.Form().isVisible());
    QVERIFY(runtime.Prompts->Texts.empty());
    TDevicesList& devices = runtime.Config().DevicesList();
    const int big = devices.FindDeviceByFullName("Big");
    QVERIFY(big >= 0);
    QCOMPARE(devices.GetDevice(big)->Tags().Count(), kTags);
  }

  // A file whose loader drops objects opens with one box listing each drop as the log says
  // it; a long list ends with how many more there are.
  void DroppedObjectsAreListed_data() {
    QTest::addColumn<QString>("devices");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<int>("more");
    const QString good = "<device type=\"simulation\" name=\"Good\"><groups><group name=\"G\"/></groups><tags>"
                         "<tag name=\"T\" type=\"3\" group=\"G\"/></tags></device>";
    QTest::newRow("device of an unknown kind")
        << good + "<device type=\"dummy\" name=\"Lost\"/>" << QStringList{"неизвестный тип устройства: dummy"} << 0;
    QTest::newRow("device of a taken name")
        << good + "<device type=\"simulation\" name=\"Good\"/>"
        << QStringList{"Устройство \"Good\" не загружено: устройство с таким именем уже есть в конфигурации"} << 0;
    // The case: a setting the editor once took and the loader refuses drops the whole device.
    QTest::newRow("device with a setting out of range")
        << good + "<device type=\"modbus\" name=\"Lost\" id=\"300\"/>"
        << QStringList{"Ошибка чтения настроек устройства Lost (modbus): Неверное значение \"300\" атрибута \"id\" "
                       "элемента \"device\""}
        << 0;
    QString orphans;
    QStringList first;
    for (int i = 1; i <= 25; ++i) {
      orphans += QString("<tag name=\"O%1\" type=\"3\" group=\"Нет\"/>").arg(i);
      if (i <= int(REFUSED_SHOWN))
        first << QString("Устройство \"Orphans\": Тег \"O%1\" не загружен: в устройстве нет группы \"Нет\".").arg(i);
    }
    QTest::newRow("tags without their group")
        << good + "<device type=\"simulation\" name=\"Orphans\"><tags>" + orphans + "</tags></device>" << first << 5;
  }
  void DroppedObjectsAreListed() {
    QFETCH(QString, devices);
    QFETCH(QStringList, listed);
    QFETCH(int, more);
    TGuiRuntime runtime;
    const std::string file = IoFolder("dropped") + "/dropped.cfx";
    WriteText(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><channels/><groups/><devices>" +
                        devices.toStdString() + "</devices></root>");
    TMainForm form;
    form.Initialize();
    ShowActive(form);
    runtime.Files->Paths = {file};
    TypeShortcut(form, Qt::Key_O);
    QCOMPARE(runtime.Prompts->Texts.size(), size_t(1));
    QCOMPARE(runtime.Prompts->Kinds.at(0), TPromptKind::pkWarning);
    QString expected = QString::fromUtf8(REFUSED_HEAD);
    for (const QString& line : listed) expected += "\n\r" + line;
    if (more > 0) expected += "\n\r" + QString::fromStdString(fmt::format(fmt::runtime(REFUSED_MORE), more));
    expected += "\n\r" + QString::fromUtf8(REFUSED_TAIL);
    QCOMPARE(QString::fromStdString(runtime.Prompts->Texts.at(0)), expected);
    // The rest of the file is there, and it is the configuration's file.
    QVERIFY(runtime.Config().DevicesList().FindDeviceByFullName("Good") >= 0);
    QCOMPARE(QString::fromStdString(runtime.Config().ConfigPath()), QString::fromStdString(file));
  }

  // The CSV commands on the selected device (Ctrl+E, Ctrl+I): a failure shows its box under
  // the command's caption; a clean run shows none.
  void CsvFailuresAreShown_data() {
    QTest::addColumn<bool>("import");
    QTest::addColumn<QString>("csv");  // null: the file goes to a folder that does not exist
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");  // empty: no box
    QTest::newRow("import with bad lines")
        << true << "groups\r\nname;parent\r\nG;\r\n\r\ntags\r\nname;type;group;desc;access\r\nA;3;G;;0\r\n"
                   "B;3;Нет;;0\r\n\r\n"
        << CSV_IMPORT_CAPTION
        << "При импорте настроек возникли ошибки.\n\rПодробности можно посмотреть в логах приложения.";
    QTest::newRow("clean import") << true << "groups\r\nname;parent\r\nG;\r\n\r\ntags\r\nname;type;group;desc;access\r\n"
                                             "A;3;G;;0\r\n\r\n"
                                  << "" << "";
    QTest::newRow("export to a missing folder") << false << QString() << CSV_EXPORT_CAPTION << "Не удалось создать файл: ";
  }
  void CsvFailuresAreShown() {
    QFETCH(bool, import);
    QFETCH(QString, csv);
    QFETCH(QString, caption);
    QFETCH(QString, text);
    TGuiRuntime runtime;
    const std::string folder = IoFolder("csv");
    runtime.Load(TConfigFixture().Device("D").TagGroup("G").Tags(2, "G").Xml());
    std::string path = folder + "/tags.csv";
    if (csv.isNull())
      path = folder + "/missing/tags.csv";
    else
      WriteText(path, csv.toStdString());
    TMainForm form;
    form.Initialize();
    ShowActive(form);
    QTest::keyClick(&form.Tree(), Qt::Key_Escape);
    QTest::keyClick(&form.Tree(), Qt::Key_Down);
    TDevice* device = form.Selection().Device;
    QVERIFY(device);
    QCOMPARE(QString::fromStdString(device->Name()), QString("D"));
    runtime.Files->Paths = {path};
    TypeShortcut(form, import ? Qt::Key_I : Qt::Key_E);
    QCOMPARE(runtime.Files->Asked.size(), size_t(1));
    if (text.isEmpty()) {
      QVERIFY(runtime.Prompts->Texts.empty());
      QCOMPARE(device->Tags().Count(), 1);
      return;
    }
    QCOMPARE(runtime.Prompts->Texts.size(), size_t(1));
    QCOMPARE(runtime.Prompts->Kinds.at(0), TPromptKind::pkError);
    QCOMPARE(QString::fromStdString(runtime.Prompts->Titles.at(0)), caption);
    QVERIFY2(QString::fromStdString(runtime.Prompts->Texts.at(0)).startsWith(text),
             runtime.Prompts->Texts.at(0).c_str());
  }
};

ZORVU_GUI_TEST(TFilesTest)
#include "FilesTest.moc"
