// A device's CSV import from the window (Ctrl+I on the selected device): an import that an
// exception stops shows that error alone, the tree keeps what the user had opened elsewhere,
// and the progress gauge goes once to an end that counts the file's tag rows.
#include <QtTest/QtTest>
#include <QtWidgets/QTreeWidget>
#include <filesystem>
#include <fstream>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "clients/OPCDAClientDevice.h"
#include "gui/main/MainForm.h"
#include "model/Config.h"
#include "model/DevicesUnit.h"
#include "model/ImportCSVDevice.h"
#include "model/ProgressUnit.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace csvimportwindow {

std::string WriteCsv(const std::string& AName, const std::string& AText) {
  const std::string folder = TestFolder() + "/csv-import-window";
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/" + AName;
  std::ofstream(path, std::ios::binary) << AText;
  return path;
}

// Ctrl+I as the window system hands it over; the Ctrl release is given again (the progress
// window takes the focus and the release is lost), so no later test runs with Ctrl held.
void ImportKey(TMainForm& AForm) {
  QTest::keyClick(AForm.windowHandle(), Qt::Key_I, Qt::ControlModifier);
  QTest::keyRelease(AForm.windowHandle(), Qt::Key_Control);
}

// The first node whose text is AText (a group), or begins with it (a device: "Name (kind)").
QTreeWidgetItem* NodeNamed(QTreeWidget& ATree, const QString& AText, bool AStart = false) {
  const QList<QTreeWidgetItem*> found =
      ATree.findItems(AText, (AStart ? Qt::MatchStartsWith : Qt::MatchExactly) | Qt::MatchRecursive);
  return found.isEmpty() ? nullptr : found.front();
}

// Clicks the node as the user does, on its text.
void ClickNode(QTreeWidget& ATree, QTreeWidgetItem* ANode) {
  ATree.scrollToItem(ANode);
  QTest::mouseClick(ATree.viewport(), Qt::LeftButton, {}, ATree.visualItemRect(ANode).center());
}

class TGauge : public IProgressView {
 public:
  void Show() override {}
  void SetStatus(const std::string&, uint32_t AMax) override {
    Max = AMax;
    Positions.clear();
  }
  void SetPosition(uint32_t APosition) override { Positions.push_back(APosition); }
  void Hide() override {}
  uint32_t Max = 0;
  std::vector<uint32_t> Positions;
};

}  // namespace csvimportwindow

class TWindowTagImportTest : public QObject {
  Q_OBJECT
 private slots:
  // A group setting the kind cannot read (an OPC DA client's update rate) stops the import: its
  // error is the one box.
  void AnExceptionShowsItsOwnBoxOnly() {
    TGuiRuntime runtime;
    RegisterOPCDAClientDeviceKind();
    runtime.Load(R"(<root><groups/><devices><device type="opcdaserver" name="Opc"/></devices></root>)");
    TMainForm form;
    form.Initialize();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    ClickNodeOf(form, "Opc");
    runtime.Files->Paths = {csvimportwindow::WriteCsv(
        "bad-group.csv", "groups\r\nname;parent;updaterate;deadband\r\nG;;abc;0\r\n\r\n"
                         "tags\r\nname;type;group;desc;access\r\nA;3;G;;0\r\n\r\n")};
    csvimportwindow::ImportKey(form);
    QCOMPARE(runtime.Prompts->Texts.size(), size_t(1));
    QVERIFY2(QString::fromStdString(runtime.Prompts->Texts.front()).startsWith(QString::fromUtf8("Ошибка импорта: ")),
             runtime.Prompts->Texts.front().c_str());
    QCOMPARE(runtime.Prompts->Titles.front(), std::string(CSV_IMPORT_CAPTION));
  }

  // The node the user opened under another device stays open; the gauge ends at the file's
  // five tag rows, once, though the device had two tags before.
  void ImportKeepsTheTreeAndEndsItsGaugeOnce() {
    TGuiRuntime runtime;
    runtime.Load(TConfigFixture()
                     .Device("A")
                     .TagGroup("GA")
                     .TagGroup("Sub", "GA")
                     .Tags(1, "GA")
                     .Device("B")
                     .TagGroup("GB")
                     .Tags(2, "GB")
                     .Xml());
    TMainForm form;
    form.Initialize();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTreeWidget& tree = form.Tree();
    ClickNodeOf(form, "A");
    QTest::keyClick(&tree, Qt::Key_Right);  // opens A
    QTreeWidgetItem* groupA = csvimportwindow::NodeNamed(tree, "GA");
    QVERIFY(groupA);
    csvimportwindow::ClickNode(tree, groupA);
    QTest::keyClick(&tree, Qt::Key_Right);  // opens GA
    QVERIFY(groupA->isExpanded());
    ClickNodeOf(form, "B");
    auto gauge = std::make_shared<csvimportwindow::TGauge>();
    Progress().SetView(gauge);
    runtime.Files->Paths = {csvimportwindow::WriteCsv(
        "five.csv", "groups\r\nname;parent\r\nG;\r\n\r\ntags\r\nname;type;group;desc;access\r\n"
                    "T1;3;G;;0\r\nT2;3;G;;0\r\nT3;3;G;;0\r\nT4;3;G;;0\r\nT5;3;G;;0\r\n\r\n")};
    csvimportwindow::ImportKey(form);
    Progress().SetView(nullptr);
    QVERIFY(runtime.Prompts->Texts.empty());
    TDevice* b = form.Selection().Device;
    QVERIFY(b && b->Name() == "B");
    QCOMPARE(b->Tags().Count(), 5);
    groupA = csvimportwindow::NodeNamed(tree, "GA");
    QVERIFY(groupA);
    QVERIFY(groupA->isExpanded());
    QVERIFY(groupA->parent()->isExpanded());
    QVERIFY(csvimportwindow::NodeNamed(tree, "G"));
    QCOMPARE(gauge->Max, 5u);
    QVERIFY(!gauge->Positions.empty());
    QCOMPARE(gauge->Positions.back(), 5u);
    for (uint32_t position : gauge->Positions) QVERIFY(position <= 5u);
  }

 private:
  static void ClickNodeOf(TMainForm& AForm, const char* ADevice) {
    QTreeWidgetItem* node = csvimportwindow::NodeNamed(AForm.Tree(), QString::fromUtf8(ADevice) + " (", true);
    QStringList shown;
    for (QTreeWidgetItemIterator it(&AForm.Tree()); *it; ++it) shown << (*it)->text(0);
    QVERIFY2(node, qPrintable(shown.join(", ")));
    csvimportwindow::ClickNode(AForm.Tree(), node);
    QVERIFY(AForm.Selection().Device && AForm.Selection().Device->Name() == ADevice);
  }
};

ZORVU_GUI_TEST(TWindowTagImportTest)
#include "WindowTagImportTest.moc"
