// The ABAK+ register-map picker in its three modes: what each shows, the rows a subgroup offers
// (never a chosen or disabled parameter), the drop and the removal, and the results of OK in
// box order or, for groups, the last selected first.
#include <QtTest/QtTest>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QTreeWidget>

#include "GuiTestRegistry.h"
#include "drivers/abak/XParams.h"
#include "drivers/abak/XParamsList.h"
#include "gui/dialogs/SelectAbakTagsForm.h"

using namespace zorvu;
using namespace zorvu::gui;

namespace {

// Two lines of three subgroups' worth of parameters, the second subgroup empty.
constexpr const char* MAP_TEXT =
    "<?xml version=\"1.0\"?><root version=\"7\"><device>"
    "<linetype>"
    "<msubgroup caption=\"Текущие\" regsubbase=\"+0\">"
    "<param tag=\"P\"><pName>Давление</pName><address>++0</address><type>float</type></param>"
    "<param tag=\"T\"><pName>Температура</pName><address>++2</address><type>float</type></param>"
    "<param tag=\"Q\"><pName>Расход</pName><address>++4</address><type>float</type></param>"
    "</msubgroup>"
    "<msubgroup caption=\"Пустая\" regsubbase=\"+20\"/>"
    "</linetype>"
    "<mgroup caption=\"Линия 1\" regbase=\"1\" objnum=\"1\" typebase=\"linetype\"/>"
    "<mgroup caption=\"Линия 2\" regbase=\"401\" objnum=\"2\" typebase=\"linetype\"/>"
    "</device></root>";

std::unique_ptr<TXParams> Map() {
  std::string error;
  auto map = ParseXParamsText(MAP_TEXT, &error);
  if (!map) qFatal("map: %s", error.c_str());
  return map;
}

QStringList Rows(const TSelectAbakTagsForm& AForm) {
  QStringList rows;
  for (int i = 0; i < AForm.TagsListView->topLevelItemCount(); ++i) rows << AForm.TagsListView->topLevelItem(i)->text(0);
  return rows;
}

QStringList Box(const TSelectAbakTagsForm& AForm) {
  QStringList entries;
  for (int i = 0; i < AForm.TagsListBox->count(); ++i) entries << AForm.TagsListBox->item(i)->text();
  return entries;
}

void SelectRows(TSelectAbakTagsForm& AForm, const QStringList& ATags) {
  AForm.TagsListView->clearSelection();
  for (int i = 0; i < AForm.TagsListView->topLevelItemCount(); ++i)
    if (ATags.contains(AForm.TagsListView->topLevelItem(i)->text(0))) AForm.TagsListView->topLevelItem(i)->setSelected(true);
}

}  // namespace

class TSelectAbakTagsFormTest : public QObject {
  Q_OBJECT
 private slots:
  // Each mode's caption, which parts show, the width and how many rows or nodes may be chosen.
  void Modes_data() {
    QTest::addColumn<bool>("multi");
    QTest::addColumn<bool>("treeOnly");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("listShown");
    QTest::addColumn<bool>("boxShown");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("rowsMode");
    QTest::addColumn<int>("treeMode");
    QTest::newRow("single") << false << false << "Выбор тегов ИВК Абак+" << true << false << 630
                            << int(QAbstractItemView::SingleSelection) << int(QAbstractItemView::SingleSelection);
    QTest::newRow("several") << true << false << "Выбор тегов ИВК Абак+" << true << true << 900
                             << int(QAbstractItemView::ExtendedSelection) << int(QAbstractItemView::SingleSelection);
    QTest::newRow("groups") << false << true << "Выбор группы с параметрами ИВК Абак+" << false << false << 450
                            << int(QAbstractItemView::SingleSelection) << int(QAbstractItemView::ExtendedSelection);
  }
  void Modes() {
    QFETCH(bool, multi);
    QFETCH(bool, treeOnly);
    auto map = Map();
    TSelectAbakTagsForm form;
    form.SetXParams(map.get());
    form.SetMultiSelect(multi);
    form.SetTreeOnly(treeOnly);
    form.show();
    QTEST(form.windowTitle(), "caption");
    QTEST(form.TagsListView->isVisible(), "listShown");
    QTEST(form.TagsListBox->isVisible(), "boxShown");
    QTEST(form.width(), "width");
    QTEST(int(form.TagsListView->selectionMode()), "rowsMode");
    QTEST(int(form.TreeView->selectionMode()), "treeMode");
    // The tree: a root per main group, a child per subgroup, captions as in the map.
    QCOMPARE(form.TreeView->topLevelItemCount(), 2);
    QCOMPARE(form.TreeView->topLevelItem(1)->text(0), QString("Линия 2"));
    QCOMPARE(form.TreeView->topLevelItem(1)->childCount(), 2);
    QCOMPARE(form.TreeView->topLevelItem(1)->child(0)->text(0), QString("Текущие"));
  }

  // Several parameters: a disabled one is never offered, a dropped one leaves the rows and comes
  // back when removed from the box; OK gives the box's order, not the map's.
  void SeveralDragDropAndRemove() {
    auto map = Map();
    TSelectAbakTagsForm form;
    form.SetXParams(map.get());
    form.SetMultiSelect(true);
    form.DisabledParams.push_back(map->GetParam("T_1"));
    QTreeWidgetItem* current = form.TreeView->topLevelItem(0)->child(0);
    form.TreeView->setCurrentItem(current);
    QCOMPARE(Rows(form), QStringList({"P_1", "Q_1"}));
    QCOMPARE(form.TagsListView->topLevelItem(0)->text(1), QString("Давление"));
    SelectRows(form, {"Q_1"});
    form.TagsDropped();
    SelectRows(form, {"P_1"});
    form.TagsDropped();
    QCOMPARE(Box(form), QStringList({"Q_1", "P_1"}));
    QCOMPARE(Rows(form), QStringList());
    // The other line's subgroup offers its own parameters; an empty subgroup and a main group none.
    form.TreeView->setCurrentItem(form.TreeView->topLevelItem(1)->child(0));
    QCOMPARE(Rows(form), QStringList({"P_2", "T_2", "Q_2"}));
    form.TreeView->setCurrentItem(form.TreeView->topLevelItem(1)->child(1));
    QCOMPARE(Rows(form), QStringList());
    form.TreeView->setCurrentItem(form.TreeView->topLevelItem(1));
    QCOMPARE(Rows(form), QStringList());
    form.TreeView->setCurrentItem(current);
    form.TagsListBox->item(0)->setSelected(true);
    form.N1->trigger();
    QCOMPARE(Box(form), QStringList({"P_1"}));
    QCOMPARE(Rows(form), QStringList({"Q_1"}));
    QCOMPARE(form.N1->shortcut(), QKeySequence(Qt::Key_Delete));
    QCOMPARE(form.N1->text(), QString("Удалить из списка"));
    form.OkButton->click();
    QCOMPARE(form.result(), int(QDialog::Accepted));
    QCOMPARE(form.ParamsList, std::vector<TXParam*>({map->GetParam("P_1")}));
  }

  // One parameter: OK takes the selected row, or nothing without one.
  void SingleTakesTheSelectedRow() {
    auto map = Map();
    for (const bool select : {true, false}) {
      TSelectAbakTagsForm form;
      form.SetXParams(map.get());
      form.SetMultiSelect(false);
      form.TreeView->setCurrentItem(form.TreeView->topLevelItem(1)->child(0));
      if (select) SelectRows(form, {"T_2"});
      form.OkButton->click();
      QCOMPARE(form.ParamsList,
               select ? std::vector<TXParam*>({map->GetParam("T_2")}) : std::vector<TXParam*>());
    }
  }

  // Groups: OK lists the chosen nodes last selected first; a node of another parent ends the
  // earlier choice (siblings only); Cancel leaves the result alone.
  void GroupsLastSelectedFirst() {
    auto map = Map();
    TSelectAbakTagsForm form;
    form.SetXParams(map.get());
    form.SetTreeOnly(true);
    QTreeWidgetItem* line1 = form.TreeView->topLevelItem(0);
    QTreeWidgetItem* line2 = form.TreeView->topLevelItem(1);
    line1->setExpanded(true);
    line1->child(1)->setSelected(true);
    line1->child(0)->setSelected(true);
    form.OkButton->click();
    TMGroup* group1 = map->Groups().GetItem(0);
    QCOMPARE(form.SelectedGroups, std::vector<TAbakGroupChoice>({{group1, group1->SubGroups().GetItem(0)},
                                                                  {group1, group1->SubGroups().GetItem(1)}}));
    line2->setSelected(true);
    QVERIFY(!line1->child(0)->isSelected());
    line1->setSelected(true);
    form.OkButton->click();
    QCOMPARE(form.SelectedGroups,
             std::vector<TAbakGroupChoice>({{group1, nullptr}, {map->Groups().GetItem(1), nullptr}}));
    form.CancelButton->click();
    QCOMPARE(form.SelectedGroups.size(), size_t(2));
  }
};

ZORVU_GUI_TEST(TSelectAbakTagsFormTest)
#include "SelectAbakTagsFormTest.moc"
