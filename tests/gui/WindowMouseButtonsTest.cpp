// Only the left button's double-click opens an editor, on a tree node and on a tag row alike;
// the middle and right buttons' double-clicks open nothing.
#include <QtTest/QtTest>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTreeWidget>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "gui/main/MainForm.h"
#include "gui/main/RegsModel.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

// This registers Qt::MouseButton as a metatype so that addColumn and QFETCH can hold it as a data
// column.
Q_DECLARE_METATYPE(Qt::MouseButton)

class TWindowMouseButtonsTest : public QObject {
  Q_OBJECT
 private slots:
  // There are six rows: two targets, a tree node and a tag row, times three buttons. The "opened"
  // column is the number of dialogs expected to be shown.
  void OnlyTheLeftButtonOpens_data() {
    QTest::addColumn<bool>("onRow");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<int>("opened");
    QTest::newRow("node, left") << false << Qt::LeftButton << 1;
    QTest::newRow("node, middle") << false << Qt::MiddleButton << 0;
    QTest::newRow("node, right") << false << Qt::RightButton << 0;
    QTest::newRow("tag row, left") << true << Qt::LeftButton << 1;
    QTest::newRow("tag row, middle") << true << Qt::MiddleButton << 0;
    QTest::newRow("tag row, right") << true << Qt::RightButton << 0;
  }
  void OnlyTheLeftButtonOpens() {
    QFETCH(bool, onRow);
    QFETCH(Qt::MouseButton, button);
    QFETCH(int, opened);
    TGuiRuntime runtime;
    runtime.Load(TConfigFixture().Device("D").TagGroup("G").Tags(2, "G").Xml());
    TMainForm form;
    form.Initialize();
    form.resize(900, 600);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    int dialogs = 0;
    // Every dialog the window shows is counted and rejected at once, so no editor stays open.
    runtime.Dialogs->Script = [&](QDialog&) {
      ++dialogs;
      return int(QDialog::Rejected);
    };
    QTreeWidget& tree = form.Tree();
    // The device node is the first child of the first top-level item.
    QTreeWidgetItem* device = tree.topLevelItem(0)->child(0);
    const QPoint node = tree.visualItemRect(device).center();
    // A left click first selects the device, so the double click acts on a selected node.
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, node);
    QVERIFY(form.Selection().Device);
    if (onRow) {
      QTableView& view = form.RegsView();
      // The test waits until the tag table has rows for the selected device.
      QTRY_VERIFY(form.RegsModel().rowCount() > 0);
      const QPoint row = view.visualRect(form.RegsModel().index(0, 0)).center();
      // The row is selected with a left click before it is double-clicked with the button under
      // test.
      QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, row);
      QTest::mouseDClick(view.viewport(), button, {}, row);
    } else {
      QTest::mouseDClick(tree.viewport(), button, {}, node);
    }
    QCOMPARE(dialogs, opened);
  }
};

ZORVU_GUI_TEST(TWindowMouseButtonsTest)
#include "WindowMouseButtonsTest.moc"
