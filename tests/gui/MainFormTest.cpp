// The main window's tree, selection, keys and caption on real configurations.
#include <QtTest/QtTest>
#include <QtGui/QAction>
#include <QtWidgets/QMenu>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTreeWidget>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "gui/main/MainForm.h"
#include "gui/main/RegsModel.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/GroupUnit.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// Walks the tree depth-first in pre-order and prefixes each item's first-column text with two
// spaces per ancestor, so one list checks both order and nesting; for example, a device under a
// group under the root becomes "    " followed by its text.
QStringList NodeTexts(QTreeWidget& ATree) {
  QStringList texts;
  for (QTreeWidgetItemIterator it(&ATree); *it; ++it) {
    int depth = 0;
    // Counts ancestors by climbing parent(); a top-level item has no parent, so the root keeps
    // depth 0 and no indent.
    for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent()) ++depth;
    texts << QString(depth * 2, ' ') + (*it)->text(0);
  }
  return texts;
}

}  // namespace

// Each slot builds its own runtime and form, so no test depends on another's tree. AppState is the
// one shared piece, and PopupBySelection sets it back before returning.
class TMainFormTest : public QObject {
  Q_OBJECT
 private slots:
  // Node texts, order and what gets no node, one configuration per row.
  void TreeBuilding_data() {
    // Each row holds a configuration as XML text and the node list it must produce. "Simulation"
    // in a row is a placeholder for the device type text.
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QStringList>("nodes");
    // A configuration with nothing in it still gets the root node.
    QTest::newRow("empty: root alone") << QString::fromStdString(TConfigFixture().Xml())
                                       << QStringList{"Конфигурация"};
    QTest::newRow("description after the type")
        << QString::fromStdString(TConfigFixture().Device("P1", "D").Device("P2").Xml())
        << QStringList{"Конфигурация", "  P1 (Simulation) - D", "  P2 (Simulation)"};
    // In the expected list, tag groups A and B sit under InS, the device added just before them. B
    // nests one level deeper than A. Subgroup S and its device come before InG, and the ungrouped
    // Top comes after every group.
    QTest::newRow("groups first, subgroups before devices, ungrouped devices last")
        << QString::fromStdString(TConfigFixture()
                                      .DeviceGroup("G")
                                      .DeviceGroup("S", "G")
                                      .Device("Top")
                                      .Device("InG", "", "G")
                                      .Device("InS", "", "G.S")
                                      .TagGroup("A")
                                      .TagGroup("B", "A")
                                      .Xml())
        << QStringList{"Конфигурация", "  G",      "    S", "      InS (Simulation)", "        A", "          B",
                       "    InG (Simulation)", "  Top (Simulation)"};
    // S names G as its parent before G itself is declared. The tree still nests S under G, so
    // parents are resolved after the whole list is read, not in declaration order.
    QTest::newRow("a child listed before its parent still follows it")
        << QString::fromStdString(TConfigFixture().DeviceGroup("S", "G").DeviceGroup("G").Xml())
        << QStringList{"Конфигурация", "  G", "    S"};
  }
  void TreeBuilding() {
    QFETCH(QString, xml);
    QFETCH(QStringList, nodes);
    TGuiRuntime runtime;
    runtime.Load(xml.toStdString());
    TMainForm form;
    form.Initialize();
    // When the list holds more than one entry, the type text of the entry at index 1 replaces the
    // placeholder in every expected row. Otherwise the literal "Simulation" stays.
    QString simulation = QString::fromStdString(runtime.Config().DevicesList().Count() > 1
                                                    ? runtime.Config().DevicesList().GetDevice(1)->DeviceTypeString()
                                                    : std::string("Simulation"));
    nodes.replaceInStrings("Simulation", simulation);
    QCOMPARE(NodeTexts(form.Tree()), nodes);
  }

  // Groups that are not visible have no node, nor do their subgroups; a device whose group
  // has none hangs under the root. The built-in hidden device has no node and no count.
  void HiddenAndInvisible() {
    TGuiRuntime runtime;
    runtime.Load(TConfigFixture()
                     .DeviceGroup("G")
                     .DeviceGroup("S", "G")
                     .Device("Dev", "", "G.S")
                     .TagGroup("Shown")
                     .TagGroup("Gone")
                     .TagGroup("Under", "Gone")
                     .Tags(3, "Shown")
                     .Tags(4, "Gone")
                     .Xml());
    TConfiguration& config = runtime.Config();
    // Hiding device group G also drops its subgroup S. Dev, whose groups now have no node, moves
    // up to the root.
    config.GroupsList().GetItem(config.GroupsList().FindGroupByFullName("G"))->SetVisible(false);
    TDevice* device = config.DevicesList().GetDevice(config.DevicesList().FindDeviceByFullName("G.S.Dev"));
    // Hiding tag group Gone also drops its child Under.
    device->Groups().GetItem(device->Groups().FindGroupByFullName("Gone"))->SetVisible(false);
    TMainForm form;
    form.Initialize();
    const QStringList texts = NodeTexts(form.Tree());
    // Three nodes remain: the root, Dev under the root, and Shown under Dev.
    QCOMPARE(texts.size(), 3);
    QVERIFY(texts[1].startsWith("  Dev ("));
    QCOMPARE(texts[2], QString("    Shown"));
    // The 4 tags in the hidden group Gone are left out of the caption count. Only the 3 in Shown
    // are counted.
    QCOMPARE(form.windowTitle(), QString("OPC сервер (Тегов: 3)"));
  }

  // The caption counts user tags only: system tags of the device are left out.
  void CaptionCountsUserTags() {
    TGuiRuntime runtime;
    runtime.Load(TConfigFixture().Device("Dev").TagGroup("G").Tags(10, "G").Xml());
    TMainForm form;
    form.Initialize();
    // The last entry in the list is the configured Dev. It does have system tags, so a caption of
    // 10 proves they were not added to the 10 user tags.
    QVERIFY(runtime.Config().DevicesList().GetDevice(runtime.Config().DevicesList().Count() - 1)->SystemTags().Count() > 0);
    QCOMPARE(form.windowTitle(), QString("OPC сервер (Тегов: 10)"));
  }

  // The header line and the list for each kind of node.
  void SelectionHeader() {
    TGuiRuntime runtime;
    runtime.Load(TConfigFixture()
                     .DeviceGroup("G")
                     .Device("A", "", "G")
                     .TagGroup("X")
                     .TagGroup("Y", "X")
                     .Tags(2, "X")
                     .Tags(3, "X.Y")
                     .Device("B", "desc")
                     .TagGroup("Z")
                     .Tags(1, "Z")
                     .Xml());
    TMainForm form;
    form.Initialize();
    // With no node chosen yet, the header is empty.
    QCOMPARE(form.HeaderLabel().text(), QString());
    // This row count, taken with the root selected, is the baseline that Esc must restore at the
    // end.
    const int allDevices = form.RegsModel().rowCount();
    QVERIFY(allDevices >= 2);
    TDevicesList& devices = runtime.Config().DevicesList();
    TDevice* a = devices.GetDevice(devices.FindDeviceByFullName("G.A"));
    TDevice* b = devices.GetDevice(devices.FindDeviceByFullName("B"));
    // GroupsList item 0 is device group G. Its header names the group and counts its one device,
    // and the list shows only that device.
    form.GoToObject(runtime.Config().GroupsList().GetItem(0));
    QCOMPARE(form.HeaderLabel().text(), QString("G, устройств 1"));
    QCOMPARE(form.RegsModel().rowCount(), 1);
    form.GoToObject(a);
    // A's count of 5 is the 2 tags in X plus the 3 in X.Y, so a device's header includes tags of
    // nested tag groups.
    QCOMPARE(form.HeaderLabel().text(), QString("G.A, тегов - 5"));
    QVERIFY(form.RegsModel().TagList());
    form.GoToObject(a->Groups().GetItem(a->Groups().FindGroupByFullName("X.Y")));
    // The header uses the full name through the device. The selection still records A as the
    // owning device of the chosen tag group.
    QCOMPARE(form.HeaderLabel().text(), QString("G.A.X.Y, тегов - 3"));
    QCOMPARE(form.Selection().Device, a);
    // With a description too, the header counts the rows: system tags are never listed.
    form.GoToObject(b);
    QVERIFY(b->SystemTags().Count() > 0);
    // The description goes in parentheses after the name. The count of 1 matches the single row
    // even though B has system tags.
    QCOMPARE(form.HeaderLabel().text(), QString("B (desc), тегов - 1"));
    QCOMPARE(form.RegsModel().rowCount(), 1);
    // Esc in the tree goes back to the root and every device.
    QTest::keyClick(&form.Tree(), Qt::Key_Escape);
    QCOMPARE(form.HeaderLabel().text(), QString());
    QCOMPARE(form.RegsModel().rowCount(), allDevices);
  }

  // Ctrl+Up/Down move devices among their siblings; other modifiers and the ends do nothing.
  void MoveKeys() {
    TGuiRuntime runtime;
    runtime.Load(TConfigFixture().Device("D1").Device("D2").Device("D3").Xml());
    TMainForm form;
    form.Initialize();
    TDevicesList& devices = runtime.Config().DevicesList();
    // Joins the names of visible devices in list order. For example, "D1D2D3" means nothing has
    // moved.
    auto order = [&] {
      std::string names;
      for (int i = 0; i < devices.Count(); ++i)
        if (!devices.GetDevice(i)->Hidden()) names += devices.GetDevice(i)->Name();
      return QString::fromStdString(names);
    };
    TDevice* d1 = devices.GetDevice(devices.FindDeviceByFullName("D1"));
    form.GoToObject(d1);
    // D1 is first among its siblings, so the move-up action is hidden.
    QVERIFY(!form.Action("MoveUpItem")->isVisible());
    // Ctrl+Up at the top end changes neither the order nor the changed flag.
    QTest::keyClick(&form.Tree(), Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(order(), QString("D1D2D3"));
    QVERIFY(!form.ConfigChanged());
    // Adding Shift to Ctrl blocks the move.
    QTest::keyClick(&form.Tree(), Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(order(), QString("D1D2D3"));
    // Ctrl+Down swaps D1 with D2. The current item stays on D1, the configuration is marked
    // changed, Save is enabled, and move-up shows because D1 is no longer first.
    QTest::keyClick(&form.Tree(), Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(order(), QString("D2D1D3"));
    QCOMPARE(form.Tree().currentItem()->text(0).left(2), QString("D1"));
    QVERIFY(form.ConfigChanged());
    QVERIFY(form.Action("SaveMenuItem")->isEnabled());
    QVERIFY(form.Action("MoveUpItem")->isVisible());
    // Passing true moves up, which puts D1 back to the front.
    form.MoveNode(true);
    QCOMPARE(order(), QString("D1D2D3"));
  }

  // A double-click on a node with children never expands or collapses it.
  void DoubleClickDoesNotExpand() {
    TGuiRuntime runtime;
    runtime.Load(TConfigFixture().Device("D").TagGroup("G").Tags(1, "G").Xml());
    TMainForm form;
    form.Initialize();
    // The form is shown so visualItemRect returns a real rectangle for the double-click.
    form.show();
    // Top-level item 0 is the root, and its first child is device D with tag group G under it.
    QTreeWidgetItem* device = form.Tree().topLevelItem(0)->child(0);
    QVERIFY(device->childCount() > 0);
    QVERIFY(!device->isExpanded());
    const QRect rect = form.Tree().visualItemRect(device);
    QTest::mouseDClick(form.Tree().viewport(), Qt::LeftButton, {}, rect.center());
    QVERIFY(!device->isExpanded());
    form.Tree().setCurrentItem(device);
    // ToggleExpand is the explicit path that does expand the current node.
    form.ToggleExpand();
    QVERIFY(device->isExpanded());
  }

  // Which tree menu each node gets, in edit mode and while polling runs.
  void PopupBySelection() {
    TGuiRuntime runtime;
    runtime.Load(TConfigFixture().DeviceGroup("G").Device("D", "", "G").TagGroup("T").Tags(1, "T").Xml());
    TMainForm form;
    form.Initialize();
    TDevice* device = runtime.Config().DevicesList().GetDevice(runtime.Config().DevicesList().FindDeviceByFullName("G.D"));
    TGroup* group = device->Groups().GetItem(device->Groups().FindGroupByFullName("T"));
    // Selects the object and returns the object name of the tree menu, or an empty text when the
    // form offers none.
    auto menuOf = [&](const void* AObject) {
      form.GoToObject(AObject);
      return form.TreeMenu() ? form.TreeMenu()->objectName() : QString();
    };
    QCOMPARE(menuOf(runtime.Config().GroupsList().GetItem(0)), QString("DevicesGroupPopupMenu"));
    QCOMPARE(menuOf(device), QString("DevicePopup"));
    QCOMPARE(menuOf(group), QString("GroupPopup"));
    // While polling runs, a device gets a different menu, and tag groups and device groups get
    // none.
    AppState().SetRunning(true);
    QCOMPARE(menuOf(device), QString("DevicePopup2"));
    QCOMPARE(menuOf(group), QString());
    QCOMPARE(menuOf(runtime.Config().GroupsList().GetItem(0)), QString());
    // AppState is global, so the running flag is cleared before later tests.
    AppState().SetRunning(false);
  }

  // Writing ConfigChanged enables Save; while the controls are disabled it reads false.
  void ConfigChangedFollowsSaveButton() {
    // No configuration is loaded, so Save starts disabled.
    TGuiRuntime runtime;
    TMainForm form;
    form.Initialize();
    QVERIFY(!form.Action("SaveMenuItem")->isEnabled());
    form.SetConfigChanged(true);
    QVERIFY(form.Action("SaveMenuItem")->isEnabled());
    QVERIFY(form.ConfigChanged());
    // The true written earlier is kept while controls are disabled. Re-enabling reads true again
    // with no second SetConfigChanged.
    form.DisableControls(true);
    QVERIFY(!form.ConfigChanged());
    form.EnableControls(true);
    QVERIFY(form.ConfigChanged());
  }

  // Every menu item is a named action with its caption and shortcut; the hidden ones stay hidden.
  void NamedActions_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("shortcut");
    // An empty shortcut cell expects QKeySequence::toString() to be empty, meaning no shortcut is
    // assigned.
    QTest::newRow("exit") << "ExitMenuItem" << "Выход" << "Ctrl+Q";
    QTest::newRow("start") << "StartMenuItem" << "Старт" << "F5";
    QTest::newRow("stop") << "StopMenuItem" << "Стоп" << "F6";
    QTest::newRow("find") << "FindTagMenuItem" << "Поиск тега" << "Ctrl+F";
    QTest::newRow("toolbar start") << "StartToolButton" << "Старт" << "";
    QTest::newRow("popup move") << "MoveDownPopupMenu3" << "Переместить вниз" << "";
  }
  void NamedActions() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, shortcut);
    TGuiRuntime runtime;
    // Initialize is not called: the actions already exist with their captions and shortcuts after
    // construction.
    TMainForm form;
    QAction* action = form.Action(name.toUtf8().constData());
    QVERIFY(action);
    QCOMPARE(action->text(), caption);
    QCOMPARE(action->shortcut().toString(), shortcut);
  }
  // The packet tools' menu is shown; DCOM has no place here.
  void HiddenItems() {
    TGuiRuntime runtime;
    TMainForm form;
    form.Initialize();
    QVERIFY(form.Action("UtilsMenuItem")->isVisible());
    QVERIFY(!form.Action("DCOMMenuItem")->isVisible());
  }

  // An observer does not start or stop polling.
  void ObserverMode() {
    TGuiRuntime runtime;
    // Passing true builds the form for an observer.
    TMainForm form(true);
    form.Initialize();
    for (const char* name : {"StartToolButton", "StopToolButton", "StartMenuItem", "StopMenuItem",
                             "DisconnectFromClientsMenu"})
      QVERIFY2(!form.Action(name)->isEnabled(), name);
    QVERIFY(!form.Action("StatisticMenuItem")->isVisible());
  }

  // The device's poll switch from the window is handed over as a client's write: a pending
  // write value the poll thread applies, never a value set under the poll thread's feet.
  void ToggleDevicePollHandsAWriteOver() {
    TGuiRuntime runtime;
    // A Modbus device (it has the poll switch); nothing polls it here.
    runtime.Load("<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><channels><channel type=\"ethernet\" name=\"L\" "
                 "host=\"127.0.0.1\" port=\"9\"/></channels><groups/><devices><device type=\"modbus\" name=\"B\" "
                 "channel=\"L\" id=\"1\"><groups><group name=\"G\"/></groups><tags><tag name=\"R\" type=\"18\" "
                 "group=\"G\" addr=\"0\" space=\"2\"/></tags></device></devices></root>");
    TMainForm form;
    form.Initialize();
    TDevicesList& devices = runtime.Config().DevicesList();
    TDevice* b = devices.GetDevice(devices.FindDeviceByFullName("B"));
    QVERIFY(b && b->EnableTag());
    // The value is copied before the toggle, to compare against both the current value and the
    // pending write value.
    const Value before = b->EnableTag()->GetValue();
    form.GoToObject(b);
    form.ToggleDevicePoll();
    // The current value is untouched. Only the pending write value holds the inverted state.
    QCOMPARE(b->EnableTag()->GetValue().AsBoolean(), before.AsBoolean());
    QVERIFY(!b->EnableTag()->GetWriteValue().IsNull());
    QCOMPARE(b->EnableTag()->GetWriteValue().AsBoolean(), !before.AsBoolean());
  }
};

ZORVU_GUI_TEST(TMainFormTest)
#include "MainFormTest.moc"
