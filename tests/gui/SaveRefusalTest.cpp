// Saving from the window a configuration that holds a value its own loader would refuse: the
// window shows which object and why, the file keeps what it had, and the changes stay unsaved.
#include <QtTest/QtTest>
#include <QtGui/QAction>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <filesystem>
#include <fstream>

#include "ConfigKit.h"
#include "EditingFixture.h"
#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "gui/main/MainForm.h"
#include "model/Config.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

class TSaveRefusalTest : public QObject {
  Q_OBJECT
 private slots:
  void SaveNamesWhatTheLoaderWouldRefuse() {
    TGuiRuntime runtime;
    const std::string folder = TestFolder() + "/save-refusal";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/plant.cfx";
    std::ofstream(path) << TConfigFixture().Device("D").Xml();
    TMainForm form;
    form.Initialize();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* tools = form.findChild<QToolBar*>();
    QVERIFY(tools);
    const auto button = [&](const char* AAction) {
      return qobject_cast<QToolButton*>(tools->widgetForAction(form.Action(AAction)));
    };
    runtime.Files->Paths.push_back(path);
    QTest::mouseClick(button("OpenToolButton"), Qt::LeftButton);
    QCOMPARE(QString::fromStdString(runtime.Config().ConfigPath()), QString::fromStdString(path));
    const std::string before = ReadWholeFile(path);

    // A string of no registers, as an OPC client's settings write may leave it: no editor takes it.
    TDevice* plc = AddDevice(runtime.Config(), dtModbus, "Plc");
    TModbusRegister* text = AddRegister(*plc, AddTagGroup(*plc, "G"), "Text", varOleStr, 10);
    text->SetRegsCount(0);
    form.BuildObjectTree(nullptr);
    form.SetConfigChanged(true);

    QToolButton* save = button("SaveToolButton");
    QVERIFY(save && save->isEnabled());
    const size_t boxes = runtime.Prompts->Texts.size();
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(runtime.Prompts->Texts.size(), boxes + 1);
    QCOMPARE(runtime.Prompts->Kinds.back(), TPromptKind::pkError);
    const QString shown = QString::fromStdString(runtime.Prompts->Texts.back());
    QVERIFY2(shown.contains(QString::fromUtf8("Устройство \"Plc\": Тег \"Text\" не загружен: ")), qPrintable(shown));
    QVERIFY2(shown.contains(QString::fromUtf8(SAVE_REFUSED_TEXT)), qPrintable(shown));
    QCOMPARE(ReadWholeFile(path), before);
    QVERIFY(form.ConfigChanged());
  }
};

ZORVU_GUI_TEST(TSaveRefusalTest)
#include "SaveRefusalTest.moc"
