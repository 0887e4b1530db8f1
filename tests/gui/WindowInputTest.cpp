// The main window driven by keys and the mouse: double-clicks on the tree and the list, the keys
// the popups show, the header over the rows, editors closed by a start of polling, the clipboard
// across files, and Qt's own buttons and file dialog in Russian.
#include <QtTest/QtTest>
#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QTreeWidget>
#include <fstream>

#include "EditingFixture.h"
#include "GuiTestRegistry.h"
#include "OPCEditorsFixture.h"
#include "WindowInputKit.h"
#include "gui/editors/EditorForms.h"
#include "gui/main/UiServices.h"
#include "model/AppStateUnit.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// What a dialog the window opened was: its class and whether its OK can be pressed.
struct TOpened {
  QString Class;
  bool OkEnabled = false;
};
TLoopDialogRunner::TStep Record(std::vector<TOpened>& AOpened) {
  return [&AOpened](QDialog& ADialog) {
    TOpened opened{ADialog.metaObject()->className(), false};
    for (QPushButton* button : ADialog.findChildren<QPushButton*>())
      if (button->text() == "OK" || button->text() == QString::fromUtf8("ОК")) opened.OkEnabled = button->isEnabled();
    AOpened.push_back(opened);
  };
}

// Polling started as the user starts it (F5 to the widget with the focus), and stopped again
// when the scope ends.
class TRunningScope {
 public:
  explicit TRunningScope(TMainForm& AForm) : FForm(AForm) {}
  ~TRunningScope() {
    if (AppState().Running()) FForm.Modes().StopCommand();
  }
  bool Start() {
    // Back in the window (a dialog may have had it), as the user's click brings it.
    FForm.activateWindow();
    if (!QTest::qWaitForWindowActive(&FForm)) return false;
    QTest::keyClick(FForm.focusWidget() ? FForm.focusWidget() : &FForm, Qt::Key_F5);
    return AppState().Running();
  }

 private:
  TMainForm& FForm;
};

int TagGroupCount(TDevice& ADevice) { return ADevice.Groups().Count(); }

}  // namespace

class TWindowInputTest : public QObject {
  Q_OBJECT
 private slots:
  // A double-click on a node: in edit mode a device group and a tag group open their group
  // editor and a device its editor; while polling runs an OPC client group (it has settings)
  // opens its group editor read-only and a device its settings read-only. The root opens nothing.
  void TreeDoubleClick_data() {
    QTest::addColumn<QString>("node");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<bool>("okEnabled");
    QTest::newRow("device group") << QString::fromUtf8("Связь") << false << "zorvu::gui::TGroupEditForm" << true;
    QTest::newRow("tag group") << QString::fromUtf8("Давление") << false << "zorvu::gui::TOPCDAGroupEditForm" << true;
    QTest::newRow("device") << QString::fromUtf8("Насосы DA") << false << "zorvu::gui::TOPCDAClientDeviceForm" << true;
    QTest::newRow("root") << QString::fromUtf8("Конфигурация") << false << "" << false;
    QTest::newRow("running: client group") << QString::fromUtf8("Давление") << true
                                           << "zorvu::gui::TOPCDAGroupEditForm" << false;
    QTest::newRow("running: device") << QString::fromUtf8("Насосы DA") << true << "zorvu::gui::TOPCDAClientDeviceForm"
                                     << false;
  }
  void TreeDoubleClick() {
    QFETCH(QString, node);
    QFETCH(bool, running);
    QFETCH(QString, dialog);
    QFETCH(bool, okEnabled);
    TOPCGuiRuntime runtime;
    runtime.Load();
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    TMainForm form;
    form.Initialize();
    QVERIFY(ShowActive(form));
    TRunningScope polling(form);
    if (running) QVERIFY(polling.Start());
    std::vector<TOpened> opened;
    runner->Steps = {Record(opened)};
    QTreeWidgetItem* item = NodeNamed(form.Tree(), node);
    QVERIFY(item);
    const bool expanded = item->isExpanded();
    ClickNode(form, item, true);
    QCOMPARE(item->isExpanded(), expanded);
    if (dialog.isEmpty()) {
      QCOMPARE(runner->Runs, 0);
      return;
    }
    QCOMPARE(runner->Runs, 1);
    QCOMPARE(opened.front().Class, dialog);
    QCOMPARE(opened.front().OkEnabled, okEnabled);
  }

  // A save passes through a busy spell that drops the list's menu: the rows still selected keep
  // their keys, so Ctrl+D after the save duplicates as before.
  void PopupKeysAfterASave() {
    TEditingFixture f(TConfigFixture().Device("Sim").TagGroup("A").Tags(2, "A").Xml(),
                      TestFolder() + "/popup-keys-save.cfx");
    QVERIFY(ShowActive(f.form));
    ClickNode(f.form, NodeNamed(f.form.Tree(), "A"));
    ClickRow(f.form, 0);
    auto* tools = f.form.findChild<QToolBar*>();
    QVERIFY(tools);
    f.form.SetConfigChanged(true);
    QTest::mouseClick(tools->widgetForAction(f.form.Action("SaveToolButton")), Qt::LeftButton);
    QVERIFY(!f.form.ConfigChanged());
    QCOMPARE(f.form.RegsView().selectionModel()->selectedRows().size(), 1);
    f.runner->Steps = {ClickButton("OkButton")};
    QTest::keyClick(&f.form.RegsView(), Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(f.runner->Runs, 1);
    QCOMPARE(f.Device("Sim")->Tags().Count(), 3);
  }

  // Del and Ctrl+D, shown beside the popups' items, work on the tree and on the list under the
  // items' own rules: nothing while the configuration is locked or polling runs.
  void PopupKeys() {
    TEditingFixture f(TConfigFixture()
                          .DeviceGroup("Цех")
                          .Device("Sim", "", "Цех")
                          .TagGroup("A")
                          .TagGroup("B")
                          .Tags(3, "A")
                          .Tags(1, "B")
                          .Xml());
    QVERIFY(ShowActive(f.form));
    TDevice* sim = f.Device("Цех.Sim");
    QTreeWidget& tree = f.form.Tree();
    // The list: Ctrl+D duplicates the selected tag and opens the copy's editor (OK keeps it).
    ClickNode(f.form, NodeNamed(tree, "A"));
    QCOMPARE(f.form.RegsModel().rowCount(), 3);
    ClickRow(f.form, 0);
    f.runner->Steps = {ClickButton("OkButton")};
    QTest::keyClick(&f.form.RegsView(), Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(f.runner->Runs, 1);
    QCOMPARE(sim->Tags().Count(), 5);
    // Del on two selected rows asks, and Yes removes them.
    ClickNode(f.form, NodeNamed(tree, "A"));
    ClickRow(f.form, 0);
    ClickRow(f.form, 1, Qt::ControlModifier);
    f.runtime.Prompts->Answers = {TPromptAnswer::paYes};
    QTest::keyClick(&f.form.RegsView(), Qt::Key_Delete);
    QCOMPARE(f.runtime.Prompts->Texts.back(), std::string("Вы действительно хотите удалить выбранные тег(и)?"));
    QCOMPARE(sim->Tags().Count(), 3);
    // The tree: Del on a tag group, then on the device, asks and deletes.
    f.runtime.Prompts->Answers = {TPromptAnswer::paYes};
    ClickNode(f.form, NodeNamed(tree, "B"));
    QTest::keyClick(&tree, Qt::Key_Delete);
    QCOMPARE(f.runtime.Prompts->Texts.back(), std::string("Вы действительно хотите удалить группу B?"));
    QCOMPARE(TagGroupCount(*sim), 1);
    f.runtime.Prompts->Answers = {TPromptAnswer::paNo};
    ClickNode(f.form, NodeNamed(tree, "Цех"));
    QTest::keyClick(&tree, Qt::Key_Delete);
    QCOMPARE(f.runtime.Prompts->Texts.back(), std::string("Вы действительно хотите удалить группу Цех?"));
    QCOMPARE(f.Config().GroupsList().Count(), 1);
    // Ctrl+E of the device's popup asks for one file, though "Файл" has the same key.
    ClickNode(f.form, NodeNamed(tree, "Sim"));
    QTest::keyClick(&tree, Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(f.runtime.Files->Asked.size(), size_t(1));
    // Locked, and while polling runs, the items are not offered and the key does nothing. The
    // lock comes from the protection dialog: protection on, a password, "Блокировать
    // редактирование"; the unlock asks the password first.
    auto* tools = f.form.findChild<QToolBar*>();
    QVERIFY(tools);
    auto click = [](QDialog& ADialog, const char* AName) {
      QWidget* control = Child<QWidget>(ADialog, AName);
      QTest::mouseClick(control, Qt::LeftButton, {},
                        qobject_cast<QCheckBox*>(control) ? QPoint(6, control->height() / 2) : control->rect().center());
    };
    auto type = [](QDialog& ADialog, const char* AName, const char* AText) {
      QTest::keyClicks(Child<QLineEdit>(ADialog, AName), AText);
    };
    ClickNode(f.form, NodeNamed(tree, "Sim"));
    f.runner->Steps = {[&](QDialog& ADialog) {
      click(ADialog, "EnableSecurityBox");
      type(ADialog, "PasswordEdit1", "key1");
      type(ADialog, "PasswordEdit2", "key1");
      click(ADialog, "ChangePasswordButton");
      click(ADialog, "UnlockButton");
    }};
    QTest::mouseClick(tools->widgetForAction(f.form.Action("LockToolButton")), Qt::LeftButton);
    QVERIFY(f.Config().Locked());
    const size_t asked = f.runtime.Prompts->Texts.size();
    ClickNode(f.form, NodeNamed(tree, "Sim"));
    QTest::keyClick(&tree, Qt::Key_Delete);
    f.runner->Steps = {[&](QDialog& ADialog) {
                         type(ADialog, "PassEdit", "key1");
                         click(ADialog, "OkButton");
                       },
                       [&](QDialog& ADialog) { click(ADialog, "UnlockButton"); }};
    QTest::mouseClick(tools->widgetForAction(f.form.Action("LockToolButton")), Qt::LeftButton);
    QVERIFY(!f.Config().Locked());
    ClickNode(f.form, NodeNamed(tree, "Sim"));
    {
      TRunningScope polling(f.form);
      QVERIFY(polling.Start());
      QTest::keyClick(&tree, Qt::Key_Delete);
    }
    QCOMPARE(f.runtime.Prompts->Texts.size(), asked);
    f.form.RefreshSelectedNode();
    f.runtime.Prompts->Answers = {TPromptAnswer::paYes};
    QTest::keyClick(&tree, Qt::Key_Delete);
    QCOMPARE(f.runtime.Prompts->Texts.back(), std::string("Вы действительно хотите удалить устройство Sim?"));
    QVERIFY(!f.Device("Цех.Sim"));
    QCOMPARE(f.runner->Runs, 4);  // the copy's editor and the three protection dialogs
  }

  // While the configuration is locked the tag list's double-click does nothing; unlocked it
  // opens the tag's editor.
  void LockedListDoubleClick() {
    TEditingFixture f(TConfigFixture().Device("Sim").TagGroup("G").Tags(2, "G").Xml());
    QVERIFY(ShowActive(f.form));
    f.Config().SetLocked(true);
    ClickNode(f.form, NodeNamed(f.form.Tree(), "G"));
    ClickRow(f.form, 0, {}, true);
    QCOMPARE(f.runner->Runs, 0);
    f.Config().SetLocked(false);
    ClickNode(f.form, NodeNamed(f.form.Tree(), "G"));
    ClickRow(f.form, 0, {}, true);
    QCOMPARE(f.runner->Runs, 1);
  }

  // The header counts the device's own tags, never its system tags, with a description as without.
  void HeaderCountsRows() {
    TEditingFixture f(TConfigFixture()
                          .Device("Насосная", "Насосы первого подъёма")
                          .TagGroup("Давление")
                          .Tags(6, "Давление")
                          .Device("Котельная")
                          .TagGroup("Т")
                          .Tags(4, "Т")
                          .Xml());
    QVERIFY(ShowActive(f.form));
    QVERIFY(f.Device("Насосная")->SystemTags().Count() > 0);
    ClickNode(f.form, NodeNamed(f.form.Tree(), "Насосная"));
    QCOMPARE(f.form.RegsModel().rowCount(), 6);
    QCOMPARE(f.form.HeaderLabel().text(), QString::fromUtf8("Насосная (Насосы первого подъёма), тегов - 6"));
    ClickNode(f.form, NodeNamed(f.form.Tree(), "Котельная"));
    QCOMPARE(f.form.RegsModel().rowCount(), 4);
    QCOMPARE(f.form.HeaderLabel().text(), QString::fromUtf8("Котельная, тегов - 4"));
  }

  // A start of polling closes every editor, one whose OK was refused too; its edit is dropped.
  void StartClosesRefusedEditor() {
    TEditingFixture f(TConfigFixture().Device("Sim").TagGroup("G").Tags(1, "G").Xml());
    QVERIFY(ShowActive(f.form));
    bool closedByStart = false;
    f.runner->Steps = {[&](QDialog& ADialog) {
      Child<QLineEdit>(ADialog, "DeviceNameEdit")->setText("Sim.2");
      Child<QPushButton>(ADialog, "OkButton")->click();
      QVERIFY(ADialog.isVisible());  // a name with a dot is refused
      // The first OPC DA client starts polling, as it does through the window's hooks.
      f.form.SwitchToRunMode(false);
      QTRY_VERIFY_WITH_TIMEOUT(!ADialog.isVisible(), 3000);
      closedByStart = true;
    }};
    ClickNode(f.form, NodeNamed(f.form.Tree(), "Sim"), true);
    QCOMPARE(f.runner->Runs, 1);
    QVERIFY(closedByStart);
    QVERIFY(AppState().Running());
    QVERIFY(f.Device("Sim"));
    QVERIFY(!f.form.ConfigChanged());
    f.form.Modes().SwitchToEditMode();
    QVERIFY(!AppState().Running());
  }

  // What was copied in one file is not pasted into the next one, opened (Ctrl+O) or new (Ctrl+N).
  void ClipboardEmptiedByOpenAndNew_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("groups");  // device groups after the paste: the new file's own
    QTest::newRow("open") << int(Qt::Key_O) << 1;
    QTest::newRow("new") << int(Qt::Key_N) << 0;
  }
  void ClipboardEmptiedByOpenAndNew() {
    QFETCH(int, key);
    QFETCH(int, groups);
    const std::string other = TestFolder() + "/other.cfx";
    {
      std::ofstream out(other);
      out << TConfigFixture().DeviceGroup("Цех").Device("Чужой", "", "Цех").Xml();
    }
    TEditingFixture f(TConfigFixture().DeviceGroup("Цех").Device("Свой", "", "Цех").Xml());
    QVERIFY(ShowActive(f.form));
    ClickNode(f.form, NodeNamed(f.form.Tree(), "Цех"));
    QTest::keyClick(&f.form.Tree(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(f.form.SelectedObjects().size(), size_t(1));
    f.runtime.Files->Paths = {other};
    QTest::keyClick(&f.form.Tree(), Qt::Key(key), Qt::ControlModifier);
    QVERIFY(!f.Device("Цех.Свой"));
    QCOMPARE(bool(f.Device("Цех.Чужой")), key == Qt::Key_O);
    QVERIFY(f.form.SelectedObjects().empty());
    ClickNode(f.form, NodeNamed(f.form.Tree(), "Конфигурация"));
    QTest::keyClick(&f.form.Tree(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(f.Config().GroupsList().Count(), groups);
    QVERIFY(!f.form.ConfigChanged());
  }

  // A pasted tag group opens the target node only when it was open or had nothing under it.
  void TagGroupPasteExpansion_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("openBefore");
    QTest::addColumn<bool>("openAfter");
    QTest::newRow("closed with children") << "A" << false << false;
    QTest::newRow("open with children") << "A" << true << true;
    QTest::newRow("no children") << "C" << false << true;
  }
  void TagGroupPasteExpansion() {
    QFETCH(QString, target);
    QFETCH(bool, openBefore);
    QFETCH(bool, openAfter);
    TEditingFixture f(TConfigFixture()
                          .Device("Sim")
                          .TagGroup("A")
                          .TagGroup("A1", "A")
                          .TagGroup("B")
                          .TagGroup("C")
                          .Tags(2, "B")
                          .Xml());
    QVERIFY(ShowActive(f.form));
    QTreeWidget& tree = f.form.Tree();
    ClickNode(f.form, NodeNamed(tree, "B"));
    QTest::keyClick(&tree, Qt::Key_C, Qt::ControlModifier);
    QTreeWidgetItem* node = NodeNamed(tree, target);
    node->setExpanded(openBefore);
    ClickNode(f.form, node);
    QTest::keyClick(&tree, Qt::Key_V, Qt::ControlModifier);
    node = NodeNamed(tree, target);
    QCOMPARE(node->childCount(), target == "A" ? 2 : 1);
    QCOMPARE(node->isExpanded(), openAfter);
    QVERIFY(tree.currentItem() == node);
  }

  // Qt's own texts are Russian: the buttons of the question before a device is deleted, and the
  // file dialog of "Открыть".
  void QtTextsInRussian() {
    TEditingFixture f(TConfigFixture().Device("Sim").Xml());
    QVERIFY(ShowActive(f.form));
    TUiServices qt = MakeQtUiServices();
    UiServices().Prompts = qt.Prompts;
    UiServices().FileDialogs = qt.FileDialogs;
    QStringList buttons;
    // The visible buttons' texts, then a click on the one that cancels.
    auto readAndCancel = [&buttons](QWidget* AWidget, const char* ACancel) {
      QVERIFY(AWidget);
      QPushButton* cancel = nullptr;
      for (QPushButton* button : AWidget->findChildren<QPushButton*>()) {
        if (!button->isVisible()) continue;
        buttons << button->text().remove('&');
        if (buttons.back() == QString::fromUtf8(ACancel)) cancel = button;
      }
      QVERIFY(cancel);
      cancel->click();
    };
    QTimer::singleShot(0, [&] {
      QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
      readAndCancel(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()), "Нет");
    });
    ClickNode(f.form, NodeNamed(f.form.Tree(), "Sim"));
    QTest::keyClick(&f.form.Tree(), Qt::Key_Delete);
    QVERIFY(f.Device("Sim"));
    buttons.sort();
    QCOMPARE(buttons, (QStringList{QString::fromUtf8("Да"), QString::fromUtf8("Нет")}));
    buttons.clear();
    QVERIFY(ShowActive(f.form));  // the box took the activation
    QTimer::singleShot(0, [&] {
      QTRY_VERIFY(qobject_cast<QFileDialog*>(QApplication::activeModalWidget()));
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      buttons << dialog->findChild<QLabel*>("fileTypeLabel")->text().remove('&');
      readAndCancel(dialog->findChild<QDialogButtonBox*>(), "Отмена");
    });
    QTest::keyClick(&f.form.Tree(), Qt::Key_O, Qt::ControlModifier);
    QVERIFY2(buttons.contains(QString::fromUtf8("Открыть")), qPrintable(buttons.join('|')));
    QVERIFY(buttons.contains(QString::fromUtf8("Отмена")));
    QVERIFY2(buttons.front().startsWith(QString::fromUtf8("Типы файлов")), qPrintable(buttons.join('|')));
  }
};

ZORVU_GUI_TEST(TWindowInputTest)
#include "WindowInputTest.moc"
