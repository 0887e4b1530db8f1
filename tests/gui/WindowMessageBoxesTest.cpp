// The captions of the message boxes the window shows, read from the real boxes: the
// configuration's own failures carry the program's title, the window's questions its caption.
#include <QtTest/QtTest>
#include <QtGui/QAction>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <filesystem>
#include <fstream>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "gui/main/MainForm.h"
#include "gui/main/UiServices.h"
#include "model/Config.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace boxcaptions {

// Each message box that comes up: its caption and text kept, then closed as Esc closes it.
class TBoxWatch : public QObject {
 public:
  // The constructor polls every 10 ms for the active modal widget. It works while a box is open
  // because a shown QMessageBox runs its own event loop, which still delivers this timer's ticks.
  // Modal widgets that are not message boxes are ignored.
  TBoxWatch() {
    FTimer.setInterval(10);
    QObject::connect(&FTimer, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // Without the visibility check, a box that is still modal but already hidden would be
      // recorded a second time.
      if (!box || !box->isVisible()) return;
      Captions << box->windowTitle();
      Texts << box->text();
      // The box is closed through its escape button when it has one, and otherwise rejected.
      // Either way its modal loop returns, so the triggered action can finish.
      if (QAbstractButton* escape = box->escapeButton())
        escape->click();
      else
        box->reject();
    });
    FTimer.start();
  }
  // Both lists get one entry per box in the order the boxes appeared, so index i of Captions and
  // index i of Texts describe the same box.
  QStringList Captions, Texts;

 private:
  QTimer FTimer;
};

std::string Folder() {
  const std::string folder = TestFolder() + "/box-captions";
  // The folder is wiped and recreated so that files from an earlier data row cannot affect the
  // next one.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace boxcaptions

class TWindowMessageBoxesTest : public QObject {
  Q_OBJECT
 private slots:
  void BoxesCarryTheirOwnCaption_data() {
    QTest::addColumn<QString>("action");
    // Expected captions are compared at assertion time. An empty caption stands for the form's
    // windowTitle(), which is only known once the form has loaded the configuration.
    QTest::addColumn<QString>("caption");  // empty: the main window's caption
    QTest::addColumn<QString>("text");
    QTest::newRow("a file that does not load") << "open" << QString::fromUtf8(APPLICATION_TITLE)
                                               << QString::fromUtf8("Не удалось открыть конфигурацию. Ошибка: ");
    QTest::newRow("a save that fails") << "save" << QString::fromUtf8(APPLICATION_TITLE)
                                       << QString::fromUtf8("Не удалось сохранить конфигурацию! Ошибка: ");
    QTest::newRow("the question before losing changes") << "new" << QString() << QString::fromUtf8(ASK_SAVE_TEXT);
  }
  void BoxesCarryTheirOwnCaption() {
    QFETCH(QString, action);
    QFETCH(QString, caption);
    QFETCH(QString, text);
    TGuiRuntime runtime;
    // The real boxes; the file dialogs stay scripted.
    UiServices().Prompts = MakeQtUiServices().Prompts;
    const std::string folder = boxcaptions::Folder();
    const std::string plant = folder + "/plant.cfx";
    // One device with three tags is loaded before the form exists, so the window caption reports a
    // tag count that can be checked later.
    std::ofstream(plant) << TConfigFixture().Device("D").TagGroup("G").Tags(3, "G").Xml();
    runtime.Config().LoadConfig(plant);
    TMainForm form;
    form.Initialize();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    boxcaptions::TBoxWatch watch;
    if (action == "open") {
      const std::string broken = folder + "/broken.cfx";
      // The scripted open dialog returns a file whose content is not a configuration, so loading
      // it fails and an error box appears.
      std::ofstream(broken) << "not a configuration";
      runtime.Files->Paths = {broken};
      form.Action("OpenToolButton")->trigger();
    } else if (action == "save") {
      // The "missing" subfolder is never created, so writing the file fails.
      runtime.Files->Paths = {folder + "/missing/plant.cfx"};
      form.Action("SaveAsToolButton")->trigger();
    } else {
      // Marking the configuration as changed makes New ask about unsaved changes before discarding
      // them.
      form.SetConfigChanged(true);
      form.Action("NewToolButton")->trigger();
    }
    // QTRY_COMPARE keeps the event loop running until exactly one box has been recorded.
    QTRY_COMPARE(watch.Captions.size(), 1);
    // The error text is only compared by prefix, because the error detail is appended after it.
    QVERIFY2(watch.Texts.front().startsWith(text), qPrintable(watch.Texts.front()));
    QCOMPARE(watch.Captions.front(), caption.isEmpty() ? form.windowTitle() : caption);
    QVERIFY(form.windowTitle().startsWith(QString::fromUtf8("OPC сервер (Тегов: ")));
    UiServices().Prompts = runtime.Prompts;
  }
};

ZORVU_GUI_TEST(TWindowMessageBoxesTest)
#include "WindowMessageBoxesTest.moc"
