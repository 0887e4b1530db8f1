// The tag list's commands: finding a tag and its results window, the list's menus, the copy
// command, the tag move, the tag editor from the list, removing the selected tags.
#include <QtTest/QtTest>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTreeWidget>

#include "ConfigKit.h"
#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "TestEditors.h"
#include "gui/dialogs/FindTagForms.h"
#include "gui/main/MainForm.h"
#include "gui/main/RegsModel.h"
#include "clients/OPCDAClientDevice.h"
#include "drivers/abak/AbakDevice.h"
#include "drivers/equipment/snmp/SnmpDevice.h"
#include "drivers/modbus/ModbusRegister.h"
#include "model/AppStateUnit.h"
#include "model/DevicesList.h"
#include "model/GroupUnit.h"
#include "model/MainWindowHooks.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// Tags of these names in the device's first group.
void AddNamedTags(TDevice& ADevice, std::initializer_list<const char*> ANames) {
  for (const char* name : ANames) {
    std::unique_ptr<TTag> tag = ADevice.CreateTag();
    tag->SetName(name);
    tag->SetGroup(ADevice.Groups().GetItem(0));
    tag->SetOwner(&ADevice);
    ADevice.AddTag(std::move(tag));
  }
  ADevice.UpdateTagsNames();
}

QStringList Names(const std::vector<TFoundTag>& AFound) {
  QStringList names;
  for (const TFoundTag& f : AFound) names << QString::fromStdString(f.Name);
  return names;
}

struct TListFixture {
  explicit TListFixture(const std::string& AXml) {
    runtime.Load(AXml);
    UiServices().Dialogs = runner;
    form.Initialize();
    form.resize(900, 600);
  }
  void SelectRows(std::initializer_list<int> ARows) {
    form.RegsView().clearSelection();
    for (int row : ARows)
      form.RegsView().selectionModel()->select(form.RegsModel().index(row, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  TGuiRuntime runtime;
  std::shared_ptr<TLoopDialogRunner> runner = std::make_shared<TLoopDialogRunner>();
  TMainForm form;
};

}  // namespace

class TTagListTest : public QObject {
  Q_OBJECT
 private slots:
  // By the tag's own name, every device in order: text, exact, case -> the names found.
  void FindTags_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("exact");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("part, any case") << "temp" << false << false << QStringList{"TEMP1", "Temp2", "xtempx", "temp"};
    QTest::newRow("part, case counts") << "temp" << false << true << QStringList{"xtempx", "temp"};
    QTest::newRow("exact, any case") << "TEMP" << true << false << QStringList{"temp"};
    QTest::newRow("exact, case counts") << "Temp" << true << true << QStringList{};
    QTest::newRow("Cyrillic, any case") << "ТЕМП" << false << false << QStringList{"Темп"};
  }
  void FindTags() {
    QFETCH(QString, text);
    QFETCH(bool, exact);
    QFETCH(bool, caseSensitive);
    QFETCH(QStringList, found);
    TGuiRuntime runtime;
    runtime.Load(TConfigFixture().Device("A").TagGroup("G").Device("B").TagGroup("G").Xml());
    AddNamedTags(*FindDevice(runtime.Config(), "A"), {"TEMP1", "Temp2", "pressure"});
    AddNamedTags(*FindDevice(runtime.Config(), "B"), {"xtempx", "temp", "Темп"});
    QCOMPARE(Names(zorvu::gui::FindTags(runtime.Config(), text.toStdString(), exact, caseSensitive)), found);
  }

  // The find command: results in the list window with full names; no match warns with the
  // text as compared and leaves the window as it was. A row whose tag was removed afterwards
  // does nothing; a row whose tag is there selects it and closes the window.
  void FindWindowAndResults() {
    TListFixture f(TConfigFixture().Device("A").TagGroup("G").Tags(3, "G").Xml());
    TDevice* a = FindDevice(f.runtime.Config(), "A");
    AddNamedTags(*a, {"TEMP1", "Temp2"});
    auto search = [&](const char* AText) {
      return [AText](QDialog& ADialog) {
        auto& form = static_cast<TFindTegForm&>(ADialog);
        form.TegNameEdit->setText(QString::fromUtf8(AText));
        form.OkButton->click();
      };
    };
    f.runner->Steps = {search("temp")};
    f.form.Action("FindTagMenuItem")->trigger();
    TTagsListForm& list = f.form.TagsListForm();
    QVERIFY(list.isVisible());
    QCOMPARE(list.TagsListView->topLevelItemCount(), 2);
    QCOMPARE(list.TagsListView->topLevelItem(1)->text(1), QString("A.G.Temp2"));
    f.runner->Steps = {search("NONE")};
    f.form.FindTagMenuItemClick();
    QCOMPARE(f.runtime.Prompts->Texts, std::vector<std::string>{"Нет совпадений по указанному имени \"none\""});
    QCOMPARE(f.runtime.Prompts->Kinds.front(), TPromptKind::pkWarning);
    QCOMPARE(list.TagsListView->topLevelItemCount(), 2);
    // The first row's tag goes; its row stays and does nothing.
    TTag* temp1 = a->Tags().FindTagByFullName("A.G.TEMP1");
    a->RemoveTag(temp1);
    list.TagsListView->setCurrentItem(list.TagsListView->topLevelItem(0));
    emit list.TagsListView->itemDoubleClicked(list.TagsListView->topLevelItem(0), 0);
    list.GoToTagItem->trigger();
    QVERIFY(list.isVisible());
    // The second row goes to its tag.
    list.TagsListView->setCurrentItem(list.TagsListView->topLevelItem(1));
    list.GoToTagItem->trigger();
    QVERIFY(!list.isVisible());
    QCOMPARE(f.form.Selection().Device, a);
    const std::vector<int> rows = f.form.SelectedRows();
    QCOMPARE(int(rows.size()), 1);
    QCOMPARE(f.form.GetItemTag(rows.front())->Name(), std::string("Temp2"));
    // Cancel ends the command without a search.
    f.runtime.Prompts->Texts.clear();
    f.runner->Steps = {[](QDialog& ADialog) { static_cast<TFindTegForm&>(ADialog).CancelButton->click(); }};
    f.form.FindTagMenuItemClick();
    QVERIFY(f.runtime.Prompts->Texts.empty());
  }

  // The list's menu by selection and mode; the copy command copies the full name in edit mode
  // and the value in run mode, from either item.
  void MenusAndCopy() {
    TListFixture f(TConfigFixture().Device("A").TagGroup("G").Tags(3, "G").Xml());
    TDevice* a = FindDevice(f.runtime.Config(), "A");
    f.form.GoToObject(a->Groups().GetItem(0));
    f.SelectRows({1});
    QCOMPARE(f.form.ListMenu()->objectName(), QString("TagsPopup"));
    f.SelectRows({0, 2});
    QCOMPARE(f.form.ListMenu()->objectName(), QString("TagsPopup2"));
    QVERIFY(!f.form.Action("ChangeTagsGroupSettingsMenuItem")->isVisible());
    f.SelectRows({1});
    f.form.Action("CopyTagPathMenuItem2")->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("A.G.GT2"));
    a->Tags().GetItem(1)->SetValue(Value(int32_t(42)));
    AppState().SetRunning(true);
    f.SelectRows({0});
    f.SelectRows({1});
    QCOMPARE(f.form.ListMenu()->objectName(), QString("TagsPopup3"));
    f.form.Action("CopyTagPathMenuItem1")->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("42"));
    AppState().SetRunning(false);
  }

  // Ctrl+Up/Down move a tag of a tag group; the ends and the device node do nothing.
  void MoveTag() {
    TListFixture f(TConfigFixture().Device("A").TagGroup("G").Tags(3, "G").Xml());
    TDevice* a = FindDevice(f.runtime.Config(), "A");
    auto order = [&] {
      QString names;
      for (int i = 0; i < a->Tags().Count(); ++i) names += QString::fromStdString(a->Tags().GetItem(i)->Name()) + " ";
      return names.trimmed();
    };
    f.form.GoToObject(a);
    f.SelectRows({1});
    QTest::keyClick(&f.form.RegsView(), Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(order(), QString("GT1 GT2 GT3"));
    QVERIFY(!f.form.Action("MoveTagUpItem")->isVisible());
    f.form.GoToObject(a->Groups().GetItem(0));
    f.SelectRows({0});
    QVERIFY(!f.form.Action("MoveTagUpItem")->isVisible());
    QVERIFY(f.form.Action("MoveTagDownItem")->isVisible());
    QTest::keyClick(&f.form.RegsView(), Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(order(), QString("GT1 GT2 GT3"));
    QVERIFY(!f.form.ConfigChanged());
    QTest::keyClick(&f.form.RegsView(), Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(order(), QString("GT2 GT1 GT3"));
    QCOMPARE(f.form.SelectedRows(), std::vector<int>{1});
    QCOMPARE(f.form.GetItemTag(1)->Name(), std::string("GT1"));
    QVERIFY(f.form.ConfigChanged());
    f.form.Action("MoveTagDownItem")->trigger();
    QCOMPARE(order(), QString("GT2 GT3 GT1"));
    QVERIFY(!f.form.Action("MoveTagDownItem")->isVisible());
    QTest::keyClick(&f.form.RegsView(), Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(order(), QString("GT2 GT3 GT1"));
  }

  // The tag editor from the list: OK renames and marks changed; Cancel of a new tag's editor
  // removes the selected tags; read-only while polling runs.
  void EditAndRemoveTags() {
    TScopedTestEditors editors(dtSimulation);
    TListFixture f(TConfigFixture().Device("A").TagGroup("G").Tags(3, "G").Xml());
    TDevice* a = FindDevice(f.runtime.Config(), "A");
    f.form.GoToObject(a->Groups().GetItem(0));
    f.SelectRows({0});
    f.runner->Steps = {[](QDialog& ADialog) {
      Child<QLineEdit>(ADialog, "TagNameEdit")->setText("Renamed");
      Child<QPushButton>(ADialog, "OkButton")->click();
    }};
    f.form.Action("EditTagPopupMenuItem")->trigger();
    QCOMPARE(a->Tags().GetItem(0)->FullName(), std::string("A.G.Renamed"));
    QVERIFY(f.form.ConfigChanged());
    // Cancel with delete-on-cancel removes the selected tags and empties the clipboard list.
    f.SelectRows({1, 2});
    f.form.SelectedObjects().push_back(ClipItemOf(*a));
    f.runner->Steps = {[](QDialog& ADialog) { Child<QPushButton>(ADialog, "CancelButton")->click(); }};
    f.form.EditTag(true);
    QCOMPARE(a->Tags().Count(), 1);
    QVERIFY(f.form.SelectedObjects().empty());
    QCOMPARE(f.form.RegsModel().rowCount(), 1);
    // A double-click in edit mode opens the editor; while polling runs a simulation device's
    // tag takes the manual write instead, with or without an OPC DA client.
    f.SelectRows({0});
    bool okEnabled = false;
    f.runner->Steps = {[&](QDialog& ADialog) { okEnabled = Child<QPushButton>(ADialog, "OkButton")->isEnabled(); }};
    emit f.form.RegsView().doubleClicked(f.form.RegsModel().index(0, 0));
    QCOMPARE(f.runner->Runs, 3);
    QVERIFY(okEnabled);
    AppState().SetRunning(true);
    MainWindowLink().OPCClientsCount.store(1);
    QString shown;
    f.runner->Steps = {[&](QDialog& ADialog) {
      shown = ADialog.metaObject()->className();
      ADialog.reject();
    }};
    emit f.form.RegsView().doubleClicked(f.form.RegsModel().index(0, 0));
    MainWindowLink().OPCClientsCount.store(0);
    AppState().SetRunning(false);
    QCOMPARE(f.runner->Runs, 4);
    QVERIFY2(shown.endsWith("TValueForm"), qPrintable(shown));
  }

  // The list's cells by property name, chained through the tag's classes: kind, property ->
  // text; a name the tag's class does not have gives an empty cell.
  void DriverColumns_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("text");
    QTest::newRow("Modbus address") << "modbus" << "AddressString" << "100/200";
    QTest::newRow("Modbus command") << "modbus" << "CommandString" << "READ INPUT REGS (0x04)";
    QTest::newRow("Modbus bits") << "modbus" << "BitsString" << "2 .. 5";
    QTest::newRow("Modbus, a base name") << "modbus" << "Name" << "R";
    QTest::newRow("Modbus, no OID") << "modbus" << "OID" << "";
    QTest::newRow("ABAK+ address from Modbus") << "abak" << "AddressString" << "100/200";
    QTest::newRow("ABAK+ name") << "abak" << "AbakTagname" << "";
    QTest::newRow("SNMP OID") << "snmp" << "OID" << "1.3.6.1.2.1.1.1.0";
    QTest::newRow("SNMP, no address") << "snmp" << "AddressString" << "";
    QTest::newRow("OPC DA item") << "opcda" << "ItemID" << "Random.Int4";
    QTest::newRow("a Boolean") << "snmp" << "PollOnce" << "False";
  }
  void DriverColumns() {
    QFETCH(QString, kind);
    QFETCH(QString, property);
    QFETCH(QString, text);
    std::unique_ptr<TTag> tag;
    if (kind == "modbus" || kind == "abak") {
      auto reg = kind == "abak" ? std::unique_ptr<TModbusRegister>(new TAbakTag) : std::make_unique<TModbusRegister>();
      reg->SetAddr(100);
      reg->SetWriteAddr(200);
      reg->SetSpaceType(msRIR);
      reg->SetFirstBit(2);
      reg->SetLastBit(5);
      tag = std::move(reg);
    } else if (kind == "snmp") {
      tag = std::make_unique<TSNMPTag>();
    } else {
      auto item = std::make_unique<TOPCDAClientTag>();
      item->SetItemID("Random.Int4");
      tag = std::move(item);
    }
    tag->SetName("R");
    QCOMPARE(QString::fromStdString(tag->GetPropertyText(property.toStdString())), text);
  }

  // A double-click in the device list selects the row's device in the tree.
  void DeviceListDoubleClick() {
    TListFixture f(TConfigFixture().Device("A").Device("B").Xml());
    QVERIFY(!f.form.RegsModel().TagList());
    int row = -1;
    for (int i = 0; i < f.form.RegsModel().rowCount(); ++i)
      if (f.form.RegsModel().DeviceAt(i)->Name() == "B") row = i;
    f.SelectRows({row});
    emit f.form.RegsView().doubleClicked(f.form.RegsModel().index(row, 0));
    QCOMPARE(f.form.Selection().Device, FindDevice(f.runtime.Config(), "B"));
  }
};

ZORVU_GUI_TEST(TTagListTest)
#include "TagListTest.moc"
