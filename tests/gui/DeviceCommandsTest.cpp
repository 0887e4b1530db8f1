// The device commands of the window: the type picker, add, edit, show settings, delete, delete
// all groups and tags, and which of them a kind without an editor gets.
#include <QtTest/QtTest>
#include <QtGui/QAction>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTreeWidget>

#include "DeviceEditorsKit.h"
#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "TestEditors.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/main/DeviceCommands.h"
#include "gui/main/MainForm.h"
#include "gui/main/RegsModel.h"
#include "model/AppStateUnit.h"
#include "model/Blocks.h"
#include "model/DevicesList.h"
#include "model/GroupUnit.h"
#include "model/MainWindowHooks.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// The editor's step: the name typed, then OK.
TLoopDialogRunner::TStep TypeName(const char* AName) {
  return [AName](QDialog& ADialog) {
    Child<QLineEdit>(ADialog, "DeviceNameEdit")->setText(QString::fromUtf8(AName));
    Child<QPushButton>(ADialog, "OkButton")->click();
  };
}

// The picker's step: the entry of that caption, then OK.
TLoopDialogRunner::TStep Pick(const char* ACaption) {
  return [ACaption](QDialog& ADialog) {
    auto* list = Child<QListWidget>(ADialog, "DevicesListBox");
    list->setCurrentItem(list->findItems(QString::fromUtf8(ACaption), Qt::MatchExactly).front());
    Child<QPushButton>(ADialog, "OkButton")->click();
  };
}

struct TWindowFixture {
  explicit TWindowFixture(const std::string& AXml) {
    runtime.Load(AXml);
    UiServices().Dialogs = runner;
    form.Initialize();
  }
  TGuiRuntime runtime;
  std::shared_ptr<TLoopDialogRunner> runner = std::make_shared<TLoopDialogRunner>();
  TMainForm form;
};

}  // namespace

class TDeviceCommandsTest : public QObject {
  Q_OBJECT
 private slots:
  // The picker: 60 entries in order, the first selected, "ОК" in Cyrillic; Cancel gives none.
  void Picker() {
    TGuiRuntime runtime;
    TSelectDeviceForm form;
    QCOMPARE(form.windowTitle(), QString("Выбор устройства"));
    QCOMPARE(form.DevicesListBox->count(), 60);
    QCOMPARE(form.DevicesListBox->item(0)->text(), QString("Modbus"));
    QCOMPARE(form.DevicesListBox->item(10)->text(), QString("ПСЧ-4ТМ.05МД"));
    QCOMPARE(form.DevicesListBox->item(59)->text(), QString("Системная информация"));
    QCOMPARE(form.GetSelectedDeviceType(), dtModbus);
    QCOMPARE(form.OkButton->text(), QString::fromUtf8("\u041e\u041a"));
    QVERIFY(form.OkButton->text() != QString("OK"));
    form.DevicesListBox->setCurrentRow(28);
    QCOMPARE(form.GetSelectedDeviceType(), dtSPT961_1);
    form.DevicesListBox->clearSelection();
    QCOMPARE(form.GetSelectedDeviceType(), dtNone);
    // Kinds that only come from files are never offered.
    for (const TDeviceTypeEntry& entry : DEVICE_TYPE_ENTRIES)
      for (TDeviceType hidden : {dtNone, dtSet4TM01, dtSet4TM02, dtSeb1TM01, dtSeb1TM02, dtSeb1TM02M, dtSeb1TM03,
                                 dtSystemInfo, dtPulsarPulseCounter, dtChannel, dtMilur107, dtMilur307})
        QVERIFY(entry.Type != hidden);
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    runner->Steps = {[](QDialog& ADialog) { Child<QPushButton>(ADialog, "CancelButton")->click(); }, Pick("MQTT"),
                     [](QDialog& ADialog) {
                       auto* list = Child<QListWidget>(ADialog, "DevicesListBox");
                       emit list->itemDoubleClicked(list->item(2));
                     }};
    QCOMPARE(SelectDeviceType(nullptr), dtNone);
    QCOMPARE(SelectDeviceType(nullptr), dtMQTT);
    QCOMPARE(SelectDeviceType(nullptr), dtModbus);  // a double-click takes the current entry
  }

  // With a device selected the same kind is added to its group without the picker; a name
  // taken in that group brings the editor back with the values; in another group it is free.
  void AddSameKindAndDuplicates() {
    TScopedTestEditors editors(dtSimulation);
    TWindowFixture f(TConfigFixture().DeviceGroup("G").Device("A", "", "G").Device("A").Xml());
    TConfiguration& config = f.runtime.Config();
    f.form.GoToObject(FindDevice(config, "G.A"));
    QString kept;
    f.runner->Steps = {TypeName("A"), [&](QDialog& ADialog) {
                         kept = Child<QLineEdit>(ADialog, "DeviceNameEdit")->text();
                         TypeName("B")(ADialog);
                       }};
    f.form.AddDevice();
    QCOMPARE(f.runner->Runs, 2);
    QCOMPARE(f.runtime.Prompts->Texts, std::vector<std::string>{"Устройство \"G.A\" уже существует!"});
    QCOMPARE(f.runtime.Prompts->Kinds.front(), TPromptKind::pkError);
    QCOMPARE(kept, QString("A"));
    TDevice* added = FindDevice(config, "G.B");
    QVERIFY(added);
    QCOMPARE(added->DeviceType(), dtSimulation);
    QCOMPARE(added->Owner(), config.GroupsList().GetItem(0));
    QVERIFY(f.form.FindNode(added));
    QCOMPARE(f.form.FindNode(added)->parent(), f.form.FindNode(config.GroupsList().GetItem(0)));
    QVERIFY(f.form.ConfigChanged());
    // Without a device selected the picker asks; "A" at the top is taken, "G.A" is not asked.
    f.form.SelectNode(f.form.Tree().topLevelItem(0), true);
    f.runtime.Prompts->Texts.clear();
    f.runner->Runs = 0;
    f.runner->Steps = {Pick("Симуляция"), TypeName("B")};
    f.form.AddDevice();
    QCOMPARE(f.runner->Runs, 2);
    QVERIFY(f.runtime.Prompts->Texts.empty());
    QVERIFY(FindDevice(config, "B"));
    QCOMPARE(FindDevice(config, "B")->Owner(), nullptr);
  }

  // A kind with the empty-group permission starts with "Группа", not when added from a
  // template; polling started while the editor was open adds nothing.
  void EmptyGroupTemplateAndPolling() {
    TScopedTestEditors editors(dtModbus);
    TWindowFixture f(TConfigFixture().Xml());
    TConfiguration& config = f.runtime.Config();
    f.runner->Steps = {Pick("Modbus"), TypeName("M1")};
    f.form.AddDevice();
    TDevice* m1 = FindDevice(config, "M1");
    QVERIFY(m1);
    QCOMPARE(m1->Groups().Count(), 1);
    QCOMPARE(m1->Groups().GetItem(0)->Name(), std::string("Группа"));
    QCOMPARE(f.form.FindNode(m1)->childCount(), 1);
    f.runner->Steps = {TypeName("M2")};
    f.form.AddNewDevice(dtModbus, m1);
    TDevice* m2 = FindDevice(config, "M2");
    QVERIFY(m2);
    QCOMPARE(m2->Groups().Count(), 1);  // the template's group, no second one
    const int count = config.DevicesList().Count();
    f.runner->Steps = {[](QDialog& ADialog) {
      Child<QLineEdit>(ADialog, "DeviceNameEdit")->setText("M3");
      AppState().SetRunning(true);
      DialogsControl().CloseAllWindows();
    }};
    f.form.AddNewDevice(dtModbus, nullptr);
    AppState().SetRunning(false);
    QCOMPARE(config.DevicesList().Count(), count);
  }

  // Editing: its own name is accepted; a new name renames the node in place and empties the
  // clipboard list; another device's name brings the editor back; Cancel leaves the changed
  // flag as it was but the tag names are rebuilt.
  void EditDevice() {
    TScopedTestEditors editors(dtSimulation);
    TWindowFixture f(TConfigFixture().Device("A").TagGroup("G").Tags(2, "G").Device("B").Xml());
    TConfiguration& config = f.runtime.Config();
    TDevice* a = FindDevice(config, "A");
    f.form.GoToObject(a);
    QTreeWidgetItem* node = f.form.FindNode(a);
    node->setExpanded(true);
    const int index = f.form.Tree().topLevelItem(0)->indexOfChild(node);
    f.form.SelectedObjects().push_back(ClipItemOf(*a));
    f.runner->Steps = {TypeName("A")};
    f.form.Action("EditDeviceMenuItem")->trigger();
    QVERIFY(f.runtime.Prompts->Texts.empty());
    QVERIFY(f.form.ConfigChanged());
    QVERIFY(f.form.SelectedObjects().empty());
    f.form.SetConfigChanged(false);
    f.runner->Steps = {TypeName("B"), TypeName("C")};
    f.form.Action("N20")->trigger();
    QCOMPARE(f.runtime.Prompts->Texts, std::vector<std::string>{"Устройство \"B\" уже существует!"});
    QCOMPARE(a->Name(), std::string("C"));
    QCOMPARE(f.form.FindNode(a), node);
    QCOMPARE(f.form.Tree().topLevelItem(0)->indexOfChild(node), index);
    QVERIFY(node->text(0).startsWith("C ("));
    QVERIFY(node->isExpanded());
    QCOMPARE(node->childCount(), 1);
    QCOMPARE(a->Tags().GetItem(0)->FullName(), std::string("C.G.GT1"));
    QCOMPARE(f.form.RegsModel().rowCount(), 2);
    // Cancel: nothing marked changed, names rebuilt all the same.
    f.form.SetConfigChanged(false);
    a->Tags().GetItem(0)->SetFullName("stale");
    f.runner->Steps = {[](QDialog& ADialog) { Child<QPushButton>(ADialog, "CancelButton")->click(); }};
    f.form.Action("EditDeviceMenuItem")->trigger();
    QVERIFY(!f.form.ConfigChanged());
    QCOMPARE(a->Tags().GetItem(0)->FullName(), std::string("C.G.GT1"));
  }

  // A Modbus device plans its read blocks again after its editor, also after Cancel; a
  // double-click on its tag while polling runs with an OPC DA client shows the tag read-only.
  void ModbusReplanAndReadOnlyTag() {
    TScopedTestEditors editors(dtModbus);
    TWindowFixture f(TConfigFixture().Xml());
    TConfiguration& config = f.runtime.Config();
    f.runner->Steps = {TypeName("M")};
    f.form.AddNewDevice(dtModbus, nullptr);
    TDevice* m = FindDevice(config, "M");
    QVERIFY(m);
    std::unique_ptr<TTag> tag = m->CreateTag();
    tag->SetName("R");
    tag->SetGroup(m->Groups().GetItem(0));
    tag->SetOwner(m);
    m->InsertTag(std::move(tag));  // in the list, not planned
    m->UpdateTagsNames();
    QCOMPARE(m->Blocks().Count(), 0);
    f.form.GoToObject(m);
    f.runner->Steps = {[](QDialog& ADialog) { Child<QPushButton>(ADialog, "CancelButton")->click(); }};
    f.form.Action("EditDeviceMenuItem")->trigger();
    QVERIFY(m->Blocks().Count() > 0);
    f.form.GoToObject(m->Groups().GetItem(0));
    AppState().SetRunning(true);
    MainWindowLink().OPCClientsCount.store(1);
    f.form.SelectNode(f.form.Tree().currentItem(), true);
    f.form.RegsView().selectRow(0);
    bool okEnabled = true;
    QString name;
    f.runner->Steps = {[&](QDialog& ADialog) {
      okEnabled = Child<QPushButton>(ADialog, "OkButton")->isEnabled();
      name = Child<QLineEdit>(ADialog, "TagNameEdit")->text();
    }};
    const int runs = f.runner->Runs;
    emit f.form.RegsView().doubleClicked(f.form.RegsModel().index(0, 0));
    MainWindowLink().OPCClientsCount.store(0);
    AppState().SetRunning(false);
    QCOMPARE(f.runner->Runs, runs + 1);
    QVERIFY(!okEnabled);
    QCOMPARE(name, QString("R"));
  }

  // Show settings: read-only, nothing copied back, nothing while locked and protected.
  void ShowSettings() {
    TScopedTestEditors editors(dtSimulation);
    TWindowFixture f(TConfigFixture().Device("A").Xml());
    TDevice* a = FindDevice(f.runtime.Config(), "A");
    bool okEnabled = true;
    f.runner->Steps = {[&](QDialog& ADialog) {
      okEnabled = Child<QPushButton>(ADialog, "OkButton")->isEnabled();
      Child<QLineEdit>(ADialog, "DeviceNameEdit")->setText("Z");
      Child<QPushButton>(ADialog, "CancelButton")->click();
    }};
    f.form.ShowDeviceSettings(a);
    QCOMPARE(f.runner->Runs, 1);
    QVERIFY(!okEnabled);
    QCOMPARE(a->Name(), std::string("A"));
    f.runtime.Config().SetLocked(true);
    f.runtime.Config().SetConfigProtected(true);
    f.form.ShowDeviceSettings(a);
    QCOMPARE(f.runner->Runs, 1);
    f.runtime.Config().SetLocked(false);
    f.runtime.Config().SetConfigProtected(false);
  }

  // Delete: the bare name in the question; No keeps it; Yes removes it, its node and the
  // clipboard list.
  void DeleteDevice() {
    TWindowFixture f(TConfigFixture().DeviceGroup("G").Device("A", "", "G").Tags(2).Xml());
    TConfiguration& config = f.runtime.Config();
    TDevice* a = FindDevice(config, "G.A");
    f.form.GoToObject(a);
    f.runtime.Prompts->Answers = {TPromptAnswer::paNo, TPromptAnswer::paYes};
    f.form.Action("DeleteDeviceMenuItem")->trigger();
    QVERIFY(FindDevice(config, "G.A"));
    QCOMPARE(f.runtime.Prompts->Texts.front(), std::string("Вы действительно хотите удалить устройство A?"));
    QCOMPARE(f.runtime.Prompts->Kinds.front(), TPromptKind::pkQuestion);
    f.form.SelectedObjects().push_back(ClipItemOf(*a));
    f.form.Action("N19")->trigger();
    QVERIFY(!FindDevice(config, "G.A"));
    QVERIFY(f.form.SelectedObjects().empty());
    QVERIFY(!f.form.FindNode(a));
    QCOMPARE(f.form.Tree().currentItem(), f.form.FindNode(config.GroupsList().GetItem(0)));
    QVERIFY(f.form.ConfigChanged());
  }

  // Delete all groups and tags: the clipboard list empties first, whatever the answer.
  void DeleteAllGroupsAndTags() {
    TWindowFixture f(TConfigFixture().Device("A").TagGroup("G").TagGroup("S", "G").Tags(2, "G").Tags(1, "G.S").Xml());
    TConfiguration& config = f.runtime.Config();
    TDevice* a = FindDevice(config, "A");
    const int systemTags = a->SystemTags().Count();
    f.form.GoToObject(a->Groups().GetItem(1));
    f.form.SelectedObjects().push_back(ClipItemOf(*a));
    f.runtime.Prompts->Answers = {TPromptAnswer::paNo, TPromptAnswer::paYes};
    f.form.DeleteAllDeviceTags();
    QVERIFY(f.form.SelectedObjects().empty());
    QCOMPARE(a->Tags().Count(), 3);
    QCOMPARE(f.runtime.Prompts->Texts.front(),
             std::string("Вы действительно хотите удалить все группы и теги устройства \"A\"?"));
    f.form.DeleteAllDeviceTags();
    QCOMPARE(a->Tags().Count(), 0);
    QCOMPARE(a->Groups().Count(), 0);
    QCOMPARE(a->SystemTags().Count(), systemTags);
    QCOMPARE(f.form.FindNode(a)->childCount(), 0);
    QCOMPARE(f.form.Tree().currentItem(), f.form.FindNode(a));
    QVERIFY(f.form.ConfigChanged());
  }

  // A kind without a device editor: add-same-kind, edit and show settings disabled, the
  // double-click does nothing; with an editor they are enabled.
  void KindsWithoutEditor() {
    TWindowFixture f(TConfigFixture().Device("A").Xml());
    TDevice* a = FindDevice(f.runtime.Config(), "A");
    TScopedNoEditors none(a->DeviceType());
    const char* items[] = {"AddSameDeviceMenuItem", "EditDeviceMenuItem", "N20", "MenuItem3"};
    f.form.GoToObject(a);
    for (const char* name : items) QVERIFY2(!f.form.Action(name)->isEnabled(), name);
    f.form.EditDeviceMenuItemClick();
    QCOMPARE(f.runner->Runs, 0);
    AppState().SetRunning(true);
    f.form.SelectNode(f.form.FindNode(a), true);
    QVERIFY(!f.form.Action("N39")->isEnabled());
    AppState().SetRunning(false);
    TScopedTestEditors editors(dtSimulation);
    f.form.SelectNode(f.form.FindNode(a), true);
    for (const char* name : items) QVERIFY2(f.form.Action(name)->isEnabled(), name);
    AppState().SetRunning(true);
    f.form.SelectNode(f.form.FindNode(a), true);
    QVERIFY(f.form.Action("N39")->isEnabled());
    AppState().SetRunning(false);
  }
};

ZORVU_GUI_TEST(TDeviceCommandsTest)
#include "DeviceCommandsTest.moc"
