// The window's group and tag commands: adding, renaming and deleting device groups and tag
// groups (the name checks), adding and deleting tags, duplicating tags, and the poll settings of
// several tags at once.
#include <QtTest/QtTest>
#include <QtGui/QAction>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QTreeWidget>

#include "EditingFixture.h"
#include "GuiTestRegistry.h"
#include "drivers/modbus/ModbusDevice.h"
#include "gui/dialogs/TagsGroupSettingsForm.h"
#include "gui/editors/EditHelpers.h"
#include "gui/main/ObjectTree.h"
#include "model/Blocks.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

class TGroupCommandsTest : public QObject {
  Q_OBJECT
 private slots:
  // A new tag group may not take a system group's name; a rename to it is accepted. A name
  // that another group has is refused both ways, and a refused rename keeps the old name.
  void TagGroupNames() {
    TEditingFixture f(TConfigFixture().Device("A").TagGroup("G").TagGroup("H").Xml());
    TDevice* a = f.Device("A");
    QVERIFY(a->SystemGroups().Count() > 0);
    const std::string system = a->SystemGroups().GetItem(0)->Name();
    const int groups = a->Groups().Count();
    f.form.GoToObject(a);
    f.runner->Steps = {GroupName(system), GroupName("G")};
    f.form.Action("AddDeviceGroupPopupMenuItem")->trigger();
    QCOMPARE(f.runtime.Prompts->Texts.back(),
             std::string("Совпадение имени группы с именем уже существующей системной группы!"));
    f.form.AddGroup();
    QCOMPARE(f.runtime.Prompts->Texts.back(), std::string("Группа с таким именем уже существует!"));
    QCOMPARE(a->Groups().Count(), groups);
    QVERIFY(!f.form.ConfigChanged());
    // Renames: to another group's name refused, to the system group's accepted.
    TGroup* h = a->Groups().GetItem(1);
    f.form.GoToObject(h);
    f.runner->Steps = {GroupName("G"), GroupName(system)};
    f.form.EditGroup();
    QCOMPARE(h->Name(), std::string("H"));
    f.form.EditGroup();
    QCOMPARE(h->Name(), system);
    QCOMPARE(f.form.FindNode(h)->text(0), QString::fromStdString(system));
    QVERIFY(f.form.ConfigChanged());
    // A new subgroup lands under the selected group, its node the last child.
    f.runner->Steps = {GroupName("Sub")};
    f.form.AddGroup();
    TGroup* sub = a->Groups().GetItem(a->Groups().Count() - 1);
    QCOMPARE(sub->FullName(), system + ".Sub");
    QCOMPARE(f.form.FindNode(h)->child(f.form.FindNode(h)->childCount() - 1), f.form.FindNode(sub));
  }

  // A device group added at the root goes to the top level, before the first device; a device
  // group renamed to a taken name keeps its name; the devices' tag names follow a rename.
  void DeviceGroups() {
    TEditingFixture f(TConfigFixture().DeviceGroup("P").Device("D").Tags(1).Xml());
    f.form.SelectNode(f.form.Tree().topLevelItem(0), true);
    f.runner->Steps = {GroupName("N")};
    f.form.AddGroup();
    TDeviceGroup* n = f.DeviceGroup("N");
    QVERIFY(n && !n->Parent());
    QTreeWidgetItem* root = f.form.Tree().topLevelItem(0);
    QCOMPARE(root->child(1), f.form.FindNode(n));
    QCOMPARE(TObjectTree::Kind(root->child(2)), TNodeKind::nkDevice);
    f.form.GoToObject(n);
    f.runner->Steps = {GroupName("P"), GroupName("M")};
    f.form.EditGroup();
    QCOMPARE(f.runtime.Prompts->Texts.back(), std::string("Группа с таким именем уже существует!"));
    QCOMPARE(n->Name(), std::string("N"));
    f.form.EditGroup();
    QVERIFY(f.DeviceGroup("M") == n);
    // A device in the group renamed: its tags' full names follow.
    AddDevice(f.Config(), dtSimulation, "X", n);
    f.form.BuildObjectTree(n);
    f.runner->Steps = {GroupName("Q")};
    f.form.EditGroup();
    QVERIFY(f.Device("Q.X"));
  }

  // Deleting a device group deletes the devices of all its nested groups and rebuilds the tree;
  // No keeps everything.
  void DeleteDeviceGroup() {
    TEditingFixture f(TConfigFixture()
                          .DeviceGroup("G")
                          .DeviceGroup("S", "G")
                          .DeviceGroup("K")
                          .Device("A", "", "G")
                          .Device("B", "", "G.S")
                          .Device("C", "", "K")
                          .Xml());
    const int devices = f.Config().DevicesList().Count();
    f.form.GoToObject(f.DeviceGroup("G"));
    f.form.SelectedObjects().push_back(ClipItemOf(*f.Device("K.C")));
    f.runtime.Prompts->Answers = {TPromptAnswer::paNo, TPromptAnswer::paYes};
    f.form.DeleteGroup();
    QCOMPARE(f.runtime.Prompts->Texts.back(), std::string("Вы действительно хотите удалить группу G?"));
    QVERIFY(f.form.SelectedObjects().empty());
    QCOMPARE(f.Config().DevicesList().Count(), devices);
    f.form.DeleteGroup();
    QCOMPARE(f.Config().DevicesList().Count(), devices - 2);
    QVERIFY(f.Device("K.C"));
    QCOMPARE(f.Config().GroupsList().Count(), 1);
    QCOMPARE(f.form.Tree().topLevelItem(0)->childCount(), 1);
    QVERIFY(f.form.ConfigChanged());
  }

  // Deleting a tag group of a Modbus device removes its subgroups and their tags and plans the
  // read blocks again; the parent node is selected.
  void DeleteTagGroupReplans() {
    TEditingFixture f;
    TDevice* m = AddDevice(f.Config(), dtModbus, "M");
    TGroup* g = AddTagGroup(*m, "G");
    TGroup* s = AddTagGroup(*m, "S", g);
    AddTagGroup(*m, "K");
    AddRegister(*m, g, "A", varSmallint, 10);
    AddRegister(*m, s, "B", varSmallint, 500);
    AddRegister(*m, m->Groups().GetItem(2), "C", varSmallint, 1000);
    static_cast<TModbusDevice*>(m)->PrepareBlocks();
    const int blocks = m->Blocks().Count();
    QVERIFY(blocks >= 3);
    f.form.BuildObjectTree(g);
    f.runtime.Prompts->Answers = {TPromptAnswer::paYes};
    f.form.DeleteGroup();
    QCOMPARE(m->Groups().Count(), 1);
    QCOMPARE(TagNames(*m), std::vector<std::string>{"C"});
    QCOMPARE(m->Blocks().Count(), 1);
    QCOMPARE(f.form.Tree().currentItem(), f.form.FindNode(m));
  }

  // Adding a tag needs a tag group; the new tag lands in it with its full name. Deleting asks
  // first and removes the selected rows.
  void AddAndDeleteTags() {
    TEditingFixture f(TConfigFixture().Device("A").TagGroup("G").Tags(2, "G").Xml());
    TScopedTestEditors editors(dtSimulation);
    TDevice* a = f.Device("A");
    f.form.GoToObject(a);
    f.form.AddTag();
    QCOMPARE(f.runtime.Prompts->Texts.back(), std::string("Для добавления тега необходимо выбрать группу в устройстве."));
    f.form.GoToObject(a->Groups().GetItem(0));
    f.runner->Steps = {[](QDialog& ADialog) {
      Child<QLineEdit>(ADialog, "TagNameEdit")->setText("New");
      Child<QPushButton>(ADialog, "OkButton")->click();
    }};
    f.form.AddTag();
    QCOMPARE(a->Tags().Count(), 3);
    QCOMPARE(a->Tags().GetItem(2)->FullName(), std::string("A.G.New"));
    QCOMPARE(f.form.RegsModel().rowCount(), 3);
    f.SelectRows({0, 2});
    f.runtime.Prompts->Answers = {TPromptAnswer::paNo, TPromptAnswer::paYes};
    f.form.DeleteTags();
    QCOMPARE(a->Tags().Count(), 3);
    f.form.DeleteTags();
    QCOMPARE(f.runtime.Prompts->Texts.back(), std::string("Вы действительно хотите удалить выбранные тег(и)?"));
    QCOMPARE(TagNames(*a), std::vector<std::string>{"GT2"});
  }

  // Duplicating two Modbus tags: two copies with new names and addresses past their sources';
  // only the last one opens in the editor, and Cancel there deletes only that copy.
  void DuplicateTags() {
    TEditingFixture f;
    TScopedTestEditors editors(dtModbus);
    TDevice* m = AddDevice(f.Config(), dtModbus, "M");
    TGroup* g = AddTagGroup(*m, "G");
    AddRegister(*m, g, "Level1", varSingle, 20);
    AddRegister(*m, g, "Run", varBoolean, 100, 15);
    f.form.BuildObjectTree(g);
    f.SelectRows({0, 1});
    f.runner->Steps = {ClickButton("OkButton")};
    f.form.DuplicateTag();
    QCOMPARE(f.runner->Runs, 1);
    QCOMPARE(TagNames(*m), (std::vector<std::string>{"Level1", "Run", "Level2", "Копия Run"}));
    auto* level = static_cast<TModbusRegister*>(m->Tags().GetItem(2));
    auto* run = static_cast<TModbusRegister*>(m->Tags().GetItem(3));
    QCOMPARE(int(level->Addr()), 22);
    QCOMPARE(int(run->Addr()), 101);
    QCOMPARE(int(run->BitAddr()), 0);
    QVERIFY(f.form.SelectedObjects().empty());
    f.SelectRows({0, 1});
    f.runner->Steps = {ClickButton("CancelButton")};
    f.form.DuplicateTag();
    QCOMPARE(f.runner->Runs, 2);
    QCOMPARE(TagNames(*m), (std::vector<std::string>{"Level1", "Run", "Level2", "Копия Run", "Level3"}));
  }

  // The poll settings dialog: the first tag's values shown, every tag given them on OK; poll
  // once disables the boxes but their values are still taken; a bad or negative period marks
  // its box and changes nothing on OK.
  void PollSettings_data() {
    QTest::addColumn<QString>("period");
    QTest::addColumn<bool>("pollOnce");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<QString>("mark");
    QTest::newRow("values") << "250" << false << true << "";
    QTest::newRow("poll once") << "300" << true << true << "";
    QTest::newRow("negative") << "-5" << false << false << "Период опроса не может быть отрицательным числом!";
    QTest::newRow("not a number") << "5x" << false << false << "*";
  }
  void PollSettings() {
    QFETCH(QString, period);
    QFETCH(bool, pollOnce);
    QFETCH(bool, applied);
    QFETCH(QString, mark);
    TEditingFixture f;
    TDevice* a = AddDevice(f.Config(), dtMercury200, "P");
    TGroup* g = AddTagGroup(*a, "G");
    for (int i = 0; i < 3; ++i) {
      std::unique_ptr<TTag> tag = a->CreateTag();
      tag->SetName("T" + std::to_string(i));
      tag->SetGroup(g);
      tag->SetPeriod(0, 1000 * (i + 1));
      tag->SetPeriod(1, 2000 * (i + 1));
      a->InsertTag(std::move(tag));
    }
    QVERIFY(a->EnableChangeTagsGroupSettings());
    f.form.BuildObjectTree(g);
    f.SelectRows({0, 1, 2});
    QString shown, shownRes, marked;
    bool disabled = false;
    f.runner->Steps = {[&](QDialog& ADialog) {
      auto& form = static_cast<TTagsGroupSettingsForm&>(ADialog);
      shown = form.PeriodEdit->text();
      shownRes = form.ResPeriodEdit->text();
      form.PeriodEdit->setText(period);
      marked = form.PeriodEdit->property(CHECK_ERROR_PROPERTY).toString();
      if (pollOnce) form.PollOnceCheckBox->click();
      disabled = !form.PeriodEdit->isEnabled() && !form.ResPeriodEdit->isEnabled();
      form.OkButton->click();
    }};
    f.form.Action("ChangeTagsGroupSettingsMenuItem")->trigger();
    QCOMPARE(shown, QString("1000"));
    QCOMPARE(shownRes, QString("2000"));
    QCOMPARE(disabled, pollOnce);
    if (mark == "*")
      QVERIFY(!marked.isEmpty());
    else
      QCOMPARE(marked, mark);
    for (int i = 0; i < 3; ++i) {
      TTag* tag = a->Tags().GetItem(i);
      QCOMPARE(tag->GetPeriod(0), applied ? period.toUInt() : uint32_t(1000 * (i + 1)));
      QCOMPARE(tag->GetPeriod(1), applied ? 2000u : uint32_t(2000 * (i + 1)));
      QCOMPARE(tag->PollOnce(), applied && pollOnce);
    }
    QCOMPARE(f.form.ConfigChanged(), applied);
  }
};

ZORVU_GUI_TEST(TGroupCommandsTest)
#include "GroupCommandsTest.moc"
