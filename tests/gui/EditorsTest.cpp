// The editor bases: registries, construction order, OK/Cancel/Esc and the close rule,
// read-only, the name rule, the tag exchange, the group editors, the edit-field rule.
#include <QtTest/QtTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <algorithm>
#include <stdexcept>

#include "ConfigKit.h"
#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "TestEditors.h"
#include "drivers/equipment/SimulationDevice.h"
#include "gui/editors/SimpleTagForm.h"
#include "gui/editors/SimulationDeviceForm.h"
#include "gui/main/DeviceCommands.h"
#include "model/Config.h"
#include "model/AppStateUnit.h"
#include "model/DevicesList.h"
#include "model/GroupUnit.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

bool Marked(QLineEdit& AEdit) { return AEdit.styleSheet().contains("red") && AEdit.styleSheet().contains("yellow"); }

}  // namespace

class TEditorsTest : public QObject {
  Q_OBJECT
 private slots:
  // The whole device picker, and the SET/SEB kinds only files bring, have a device editor and
  // a tag editor; VSE tags open the simple tag editor; the kinds without an editor have none;
  // a kind takes one factory.
  void RegistryCompleteness() {
    std::vector<TDeviceType> offered;
    for (const TDeviceTypeEntry& entry : DEVICE_TYPE_ENTRIES) offered.push_back(entry.Type);
    for (TDeviceType kind : {dtSet4TM01, dtSet4TM02, dtSeb1TM01, dtSeb1TM02, dtSeb1TM02M, dtSeb1TM03})
      offered.push_back(kind);
    for (TDeviceType type : offered) {
      QVERIFY2(TDeviceForm::HasFormCreator(type), qPrintable(QString::number(type)));
      QVERIFY2(TTagForm::HasFormCreator(type), qPrintable(QString::number(type)));
    }
    for (TDeviceType type : TDeviceForm::RegisteredTypes())
      QVERIFY2(TTagForm::HasFormCreator(type), qPrintable(QString::number(type)));
    for (TDeviceType type : {dtSystemInfo, dtPulsarPulseCounter, dtChannel, dtMilur107, dtMilur307}) {
      QVERIFY2(!TDeviceForm::HasFormCreator(type), qPrintable(QString::number(type)));
      QVERIFY2(std::find(offered.begin(), offered.end(), type) == offered.end(), qPrintable(QString::number(type)));
    }
    {
      TGuiRuntime runtime;
      std::unique_ptr<TDevice> vse = TConfiguration::CreateDevice(dtVSE);
      std::string error;
      std::unique_ptr<TTagForm> form = TTagForm::CreateTagForm(nullptr, vse.get(), nullptr, false, error);
      QVERIFY(dynamic_cast<TSimpleTagForm*>(form.get()));
    }
    // The OPC client kinds edit their groups with their own editors; every other kind the plain one.
    QCOMPARE(TGroupEditForm::RegisteredTypes(), (std::vector<TDeviceType>{dtNone, dtOPCDAServer, dtOPCUAServer}));
    // Twice for one kind raises, and the first stays.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             TGroupEditForm::AddFormCreator(dtNone, [](QWidget*, TDevice*, TGroup*, bool) {
                               return std::unique_ptr<QDialog>();
                             }));
    {
      TScopedTestEditors editors(dtSimulation);
      QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                               TDeviceForm::AddFormCreator(dtSimulation, NewDeviceForm<TTestDeviceEditor>));
      QVERIFY_THROWS_EXCEPTION(std::runtime_error, TTagForm::AddFormCreator(dtSimulation, NewTagForm<TTestTagEditor>));
      QVERIFY(TDeviceForm::CreateDeviceForm(nullptr, dtSimulation, false) != nullptr);
    }
    // The kind's own editor is back.
    QVERIFY(dynamic_cast<TSimulationDeviceForm*>(TDeviceForm::CreateDeviceForm(nullptr, dtSimulation, false).get()));
    RegisterEditorForms();  // a second call changes nothing
    QCOMPARE(TGroupEditForm::RegisteredTypes(), (std::vector<TDeviceType>{dtNone, dtOPCDAServer, dtOPCUAServer}));
  }

  // Construction runs the virtual steps in order, frames only where the editor offers a parent.
  void ConstructionOrder() {
    TGuiRuntime runtime;
    TScopedTestEditors editors(dtSimulation);
    EditorSteps().clear();
    const TEditorFrameMakers saved = EditorFrameMakers();
    EditorFrameMakers().Channels = [](QWidget* AParent, TDevice&, bool AReadOnly) {
      EditorSteps().push_back(AReadOnly ? "Channels(ro)" : "Channels");
      return new QWidget(AParent);
    };
    EditorFrameMakers().DeviceMQTT = [](QWidget* AParent, TDevice&, bool) {
      EditorSteps().push_back("DeviceMQTT");
      return new QWidget(AParent);
    };
    EditorFrameMakers().Scale = [](QWidget* AParent, TTag&, bool) {
      EditorSteps().push_back("Scale");
      return new QWidget(AParent);
    };
    EditorFrameMakers().TagMQTT = [](QWidget* AParent, TDevice*, TTag&, bool ANew, bool) {
      EditorSteps().push_back(ANew ? "TagMQTT(new)" : "TagMQTT");
      return new QWidget(AParent);
    };
    auto device = TDeviceForm::CreateDeviceForm(nullptr, dtSimulation, true);
    QVERIFY(dynamic_cast<TSimulationDevice*>(&device->Device()));
    QVERIFY(!device->OkButton->isEnabled());
    QCOMPARE(device->windowTitle(), QString("Настройки тестового устройства"));
    std::string error;
    auto tag = TTagForm::CreateTagForm(nullptr, &device->Device(), nullptr, false, error);
    QVERIFY(error.empty());
    QVERIFY(tag->NewTag());
    QVERIFY(dynamic_cast<TSimulationTag*>(&tag->Tag()));
    QVERIFY(tag->ScaleSettingsForm() && tag->MQTTSettingsForm());
    QCOMPARE(tag->windowTitle(), QString("Настройки тега"));
    EditorFrameMakers() = saved;
    QCOMPARE(EditorSteps(), (std::vector<std::string>{"CreateEditedDevice", "Channels(ro)", "DeviceMQTT",
                                                      "SetReadOnly(true)", "CreateEditedTag", "Scale", "TagMQTT(new)",
                                                      "SetReadOnly(false)"}));
  }

  // A dotted name is stored as typed and marked; OK then keeps the dialog open and Esc and the
  // close box are refused until Cancel. A corrected name lets OK close it.
  void DottedNameRefusesOk() {
    TGuiRuntime runtime;
    TScopedTestEditors editors(dtSimulation);
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    auto form = TDeviceForm::CreateDeviceForm(nullptr, dtSimulation, false);
    auto* editor = static_cast<TTestDeviceEditor*>(form.get());
    bool openAfterOk = false, openAfterEsc = false, openAfterClose = false, marked = false;
    QString hint;
    runner->Steps.push_back([&](QDialog& ADialog) {
      editor->NameEdit->setText("a.b");
      marked = Marked(*editor->NameEdit);
      hint = editor->NameEdit->toolTip();
      editor->OkButton->click();
      openAfterOk = ADialog.isVisible();
      QTest::keyClick(&ADialog, Qt::Key_Escape);
      openAfterEsc = ADialog.isVisible();
      ADialog.close();
      openAfterClose = ADialog.isVisible();
      editor->CancelButton->click();
    });
    QCOMPARE(runner->Exec(*form), int(QDialog::Rejected));
    QVERIFY(marked);
    QCOMPARE(hint, QString("Некорректное имя!"));
    QCOMPARE(editor->Device().Name(), std::string("a.b"));
    QVERIFY(openAfterOk && openAfterEsc && openAfterClose);
    QVERIFY(!form->isVisible());
    // Shown again: the corrected name clears the mark and OK closes with OK.
    runner->Steps.push_back([&](QDialog&) {
      editor->NameEdit->setText("ab");
      marked = Marked(*editor->NameEdit);
      editor->OkButton->click();
    });
    QCOMPARE(runner->Exec(*form), int(QDialog::Accepted));
    QVERIFY(!marked);
    QVERIFY(editor->NameEdit->toolTip().isEmpty());
    QCOMPARE(editor->Device().Name(), std::string("ab"));
  }

  // Read-only: OK disabled, the fields too; Cancel and Esc close it.
  void ReadOnlyEditor() {
    TGuiRuntime runtime;
    TScopedTestEditors editors(dtSimulation);
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    auto form = TDeviceForm::CreateDeviceForm(nullptr, dtSimulation, true);
    auto* editor = static_cast<TTestDeviceEditor*>(form.get());
    QVERIFY(!editor->OkButton->isEnabled());
    QVERIFY(editor->NameEdit->isReadOnly());
    bool closed = false;
    runner->Steps.push_back([&](QDialog& ADialog) {
      QTest::keyClick(&ADialog, Qt::Key_Escape);
      closed = !ADialog.isVisible();
    });
    QCOMPARE(runner->Exec(*form), int(QDialog::Rejected));
    QVERIFY(closed);
    runner->Steps.push_back([&](QDialog& ADialog) {
      editor->CancelButton->click();
      closed = !ADialog.isVisible();
    });
    QCOMPARE(runner->Exec(*form), int(QDialog::Rejected));
    QVERIFY(closed);
  }

  // The placeholder name shows as "Устройство"; any other name as it is.
  void PlaceholderName() {
    QCOMPARE(ShownDeviceName("D263CA41E1644CF294F47EE589DECD11"), std::string("Устройство"));
    QCOMPARE(ShownDeviceName("d263ca41e1644cf294f47ee589decd11"), std::string("d263ca41e1644cf294f47ee589decd11"));
    TGuiRuntime runtime;
    TScopedTestEditors editors(dtSimulation);
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    auto form = TDeviceForm::CreateDeviceForm(nullptr, dtSimulation, false);
    auto* editor = static_cast<TTestDeviceEditor*>(form.get());
    editor->Device().SetName(PLACEHOLDER_DEVICE_NAME);
    QString shown;
    runner->Steps.push_back([&](QDialog&) { shown = editor->NameEdit->text(); });
    runner->Exec(*form);
    QCOMPARE(shown, QString("Устройство"));
  }

  // The edit-field rule on a 16-bit setting: text -> accepted, value after, the hint.
  void EditFieldRule_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("hint");
    QTest::newRow("negative") << "-1" << false << 500 << "Допустимо только положительное число";
    QTest::newRow("letters") << "abc" << false << 500 << "'abc' is not a valid integer value";
    QTest::newRow("empty") << "" << false << 500 << "'' is not a valid integer value";
    QTest::newRow("above the setting: refused, not its low bits")
        << "65537" << false << 500 << "Допустимы значения от 0 до 65535";
    QTest::newRow("the top of the setting") << "65535" << true << 65535 << "";
    QTest::newRow("valid") << "1500" << true << 1500 << "";
  }
  void EditFieldRule() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(int, value);
    QFETCH(QString, hint);
    TGuiRuntime runtime;
    TScopedTestEditors editors(dtSimulation);
    auto form = TDeviceForm::CreateDeviceForm(nullptr, dtSimulation, false);
    auto* editor = static_cast<TTestDeviceEditor*>(form.get());
    editor->AddressEdit->setText("500");
    editor->AddressEdit->setText(text);
    QCOMPARE(int(editor->Address), value);
    QCOMPARE(editor->AddressEdit->toolTip(), hint);
    QCOMPARE(Marked(*editor->AddressEdit), !accepted);
    // A valid number afterwards clears the mark and is stored at once.
    editor->AddressEdit->setText("7");
    QVERIFY(!Marked(*editor->AddressEdit));
    QCOMPARE(int(editor->Address), 7);
  }

  // The tag exchange: a duplicate name reopens the editor with the edits; its own name is
  // accepted; a new tag is of the device's class; OK while polling runs changes nothing.
  void ShowTagForm() {
    TGuiRuntime runtime;
    runtime.Load(TConfigFixture().Device("Dev").TagGroup("G").Tags(2, "G").Xml());
    TScopedTestEditors editors(dtSimulation);
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    TDevice* device = FindDevice(runtime.Config(), "Dev");
    TGroup* group = device->Groups().GetItem(0);
    TTag* first = device->Tags().FindTagByFullName("Dev.G.GT1");
    QVERIFY(first);
    auto typeName = [](const char* AName) {
      return [AName](QDialog& ADialog) {
        Child<QLineEdit>(ADialog, "TagNameEdit")->setText(AName);
        Child<QPushButton>(ADialog, "OkButton")->click();
      };
    };
    QString reopenedWith;
    runner->Steps = {typeName("GT2"), [&](QDialog& ADialog) {
                       reopenedWith = Child<QLineEdit>(ADialog, "TagNameEdit")->text();
                       Child<QPushButton>(ADialog, "OkButton")->click();
                     }};
    // The second run keeps "GT2" (the edits kept), so it is refused again; a third run cancels.
    QVERIFY(!TTagForm::ShowTagForm(nullptr, device, group, first, false));
    QCOMPARE(reopenedWith, QString("GT2"));
    QCOMPARE(runner->Runs, 3);
    QCOMPARE(runtime.Prompts->Texts.front(), std::string("Тег с именем Dev.G.GT2 уже существует!"));
    QCOMPARE(runtime.Prompts->Titles.front(), std::string("Настройки тега"));
    QCOMPARE(first->Name(), std::string("GT1"));
    // Its own name is accepted.
    runner->Steps = {typeName("GT1")};
    QVERIFY(TTagForm::ShowTagForm(nullptr, device, group, first, false));
    QCOMPARE(first->Group(), group);
    // A new tag, polling stopped: a tag of the device's class, not yet in the device.
    std::unique_ptr<TTag> created;
    runner->Steps = {typeName("New")};
    QVERIFY(TTagForm::ShowTagForm(nullptr, device, group, nullptr, false, &created));
    QVERIFY(dynamic_cast<TSimulationTag*>(created.get()));
    QCOMPARE(created->Name(), std::string("New"));
    QCOMPARE(created->Group(), group);
    QCOMPARE(device->Tags().Count(), 2);
    // The same while polling runs: false, no tag.
    created.reset();
    runner->Steps = {[&](QDialog& ADialog) {
      AppState().SetRunning(true);
      typeName("New2")(ADialog);
    }};
    const bool result = TTagForm::ShowTagForm(nullptr, device, group, nullptr, false, &created);
    AppState().SetRunning(false);
    QVERIFY(!result);
    QVERIFY(!created);
    // A dotted tag name: marked with the tag's message, OK refused.
    bool open = false;
    QString hint;
    runner->Steps = {[&](QDialog& ADialog) {
      auto* edit = Child<QLineEdit>(ADialog, "TagNameEdit");
      edit->setText("x.y");
      hint = edit->toolTip();
      Child<QPushButton>(ADialog, "OkButton")->click();
      open = ADialog.isVisible();
      Child<QPushButton>(ADialog, "CancelButton")->click();
    }};
    QVERIFY(!TTagForm::ShowTagForm(nullptr, device, group, first, false));
    QVERIFY(open);
    QCOMPARE(hint, QString("Некорректное имя тега!"));
    QCOMPARE(first->Name(), std::string("GT1"));
  }

  // A kind without a tag editor: the message in a box captioned "Настройки тега", nothing else.
  void UnknownTagEditor() {
    TGuiRuntime runtime;
    runtime.Load(TConfigFixture().Device("Dev").Tags(1).Xml());
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    TDevice* device = FindDevice(runtime.Config(), "Dev");
    TScopedNoEditors none(device->DeviceType());
    QVERIFY(!TTagForm::ShowTagForm(nullptr, device, nullptr, device->Tags().GetItem(0), false));
    QCOMPARE(runner->Runs, 0);
    QCOMPARE(runtime.Prompts->Texts,
             std::vector<std::string>{"Неизвестный тип устройства: " + device->DeviceTypeString()});
    QCOMPARE(runtime.Prompts->Titles.front(), std::string("Настройки тега"));
  }

  // The plain group editor: a dotted name is not taken (the last valid one stays), OK copies
  // it back, Cancel does not. A kind with its own group editor gets it; others and no device
  // get the plain one.
  void GroupEditors() {
    TGuiRuntime runtime;
    runtime.Load(TConfigFixture().Device("Dev").TagGroup("G").Xml());
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    TDevice* device = FindDevice(runtime.Config(), "Dev");
    TGroup* group = device->Groups().GetItem(0);
    QString shown, hint;
    runner->Steps = {[&](QDialog& ADialog) {
      QCOMPARE(ADialog.objectName(), QString("GroupEditForm"));
      auto* edit = Child<QLineEdit>(ADialog, "GroupNameEdit");
      shown = edit->text();
      edit->setText("New");
      edit->setText("Ne.w");
      hint = edit->toolTip();
      Child<QPushButton>(ADialog, "OKButton")->click();
    }};
    QVERIFY(TGroupEditForm::ShowGroupForm(nullptr, device, group, false));
    QCOMPARE(shown, QString("G"));
    QCOMPARE(hint, QString("Некорректное имя!"));
    QCOMPARE(group->Name(), std::string("New"));
    runner->Steps = {[&](QDialog& ADialog) {
      Child<QLineEdit>(ADialog, "GroupNameEdit")->setText("Other");
      Child<QPushButton>(ADialog, "CancelButton")->click();
    }};
    QVERIFY(!TGroupEditForm::ShowGroupForm(nullptr, nullptr, group, false));
    QCOMPARE(group->Name(), std::string("New"));
    // A kind's own group editor.
    QString opened;
    auto old = SwapGroupFormCreator(dtSimulation, [](QWidget*, TDevice*, TGroup*, bool) {
      auto dialog = std::make_unique<QDialog>();
      dialog->setObjectName("OwnGroupEditor");
      return dialog;
    });
    runner->Steps = {[&](QDialog& ADialog) { opened = ADialog.objectName(); },
                     [&](QDialog& ADialog) { opened += "," + ADialog.objectName(); }};
    TGroupEditForm::ShowGroupForm(nullptr, device, group, false);
    TGroupEditForm::ShowGroupForm(nullptr, nullptr, group, false);
    SwapGroupFormCreator(dtSimulation, old);
    QCOMPARE(opened, QString("OwnGroupEditor,GroupEditForm"));
  }
};

ZORVU_GUI_TEST(TEditorsTest)
#include "EditorsTest.moc"
