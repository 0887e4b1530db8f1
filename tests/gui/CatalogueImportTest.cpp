// Tag groups and tags from what a device knows of its parameters: the dispatch by kind, the
// naming rules of what is made ("Копия " for groups, "." made "_", the copy rule for tag
// names), the meters' naming by description in a whole configuration, the window's commands
// with the group picker, a modal wait that polling or a deletion overtakes, the ABAK+ group
// and tag pickers, the commands offered, and a SEM-3 structure read earlier.
#include <QtGui/QAction>
#include <QtTest/QtTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <set>

#include "CatalogueFormsKit.h"
#include "EditingFixture.h"
#include "GuiTestRegistry.h"
#include "TestEditors.h"
#include "clients/OPCDAClientDevice.h"
#include "clients/OPCUAClientDevice.h"
#include "drivers/abak/AbakDevice.h"
#include "drivers/abak/XParams.h"
#include "drivers/flow/vkt7/VKT7Device.h"
#include "drivers/meters/ElectricCounter.h"
#include "drivers/meters2/upi/UpiDevice.h"
#include "gui/dialogs/GroupsListForm.h"
#include "gui/dialogs/SelectAbakTagsForm.h"
#include "gui/main/CatalogueImport.h"
#include "model/AppStateUnit.h"
#include "model/ParamsDevice.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

Q_DECLARE_METATYPE(zorvu::gui::TImportRoutine)
Q_DECLARE_METATYPE(zorvu::gui::TCatalogueFamilyKind)

namespace {

std::vector<TTag*> TagsIn(const TDevice& ADevice, const TGroup* AGroup) {
  std::vector<TTag*> tags;
  for (int i = 0; i < ADevice.Tags().Count(); ++i)
    if (ADevice.Tags().GetItem(i)->Group() == AGroup) tags.push_back(ADevice.Tags().GetItem(i));
  return tags;
}

QStringList NamesIn(const TDevice& ADevice, const TGroup* AGroup) {
  QStringList names;
  for (TTag* tag : TagsIn(ADevice, AGroup)) names << QString::fromStdString(tag->Name());
  return names;
}

// The binding key a parameter-list tag keeps.
std::string KeyOf(const TTag* ATag) {
  if (const auto* tag = dynamic_cast<const TParamTag*>(ATag)) return tag->InternalName();
  if (const auto* tag = dynamic_cast<const TMercuryTag*>(ATag)) return tag->IntName();
  return {};
}

// The picker's step: the named group chosen, then OK.
void SelectObject(TEditingFixture& AFixture, const void* AObject) {
  AFixture.form.BuildObjectTree(AObject);
  AFixture.form.SelectNode(AFixture.form.FindNode(AObject), true);
}

// A Gran СС-101 with extra parameters: a group named as its system group, dotted names, two
// names that meet once the dot is replaced.
TDevice* GranWithExtras(TConfiguration& AConfig) {
  TDevice* device = AddDevice(AConfig, dtGran101, "Gran");
  auto& params = dynamic_cast<TParamsDevice&>(*device);
  params.AddParam(std::make_unique<TParam>("Флаг", "System", "Флаг системы", varBoolean, 0, true, false));
  params.AddParam(std::make_unique<TParam>("P.1", "Ввод.2", "Давление, кгс/см.кв", varSingle, 0, true, false));
  params.AddParam(std::make_unique<TParam>("P_1", "Ввод.2", "Давление 2", varSingle, 0, false, true));
  return device;
}

}  // namespace

class TCatalogueImportTest : public QObject {
  Q_OBJECT
 private slots:
  // Each kind of the member table takes its routine; a catalogue kind's family is found by its
  // class, and its first group becomes tags bound to parameters of the kind's own catalogue.
  void DispatchByKind_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<TImportRoutine>("routine");
    QTest::addColumn<TCatalogueFamilyKind>("family");
    using R = TImportRoutine;
    using F = TCatalogueFamilyKind;
    const struct {
      TDeviceType Kind;
      R Routine;
      F Family;
    } rows[] = {
        {dtAbak, R::irAbak, F::cfParams},
        {dtMercury230, R::irCatalogue, F::cfElectricCounter},
        {dtPSCh405, R::irCatalogue, F::cfElectricCounter},
        {dtSeb1TM03, R::irCatalogue, F::cfElectricCounter},
        {dtPulsarV4, R::irCatalogue, F::cfPulsar},
        {dtPulsarWC, R::irCatalogue, F::cfPulsar},
        {dtPulsarModbusCounter, R::irCatalogue, F::cfPulsarModbus},
        {dtVKT7, R::irCatalogue, F::cfVKT7},
        {dtMercury206, R::irCatalogue, F::cfMercury20x},
        {dtRT2010, R::irCatalogue, F::cfRT2010},
        {dtTRM138, R::irCatalogue, F::cfOwen},
        {dtCE303, R::irCatalogue, F::cfIEC61107},
        {dtMX4A, R::irCatalogue, F::cfTelevac},
        {dtCryoPump, R::irCatalogue, F::cfParams},
        {dtGran301, R::irCatalogue, F::cfParams},
        {dtSysInfo, R::irCatalogue, F::cfParams},
        {dtSuperFlo21B, R::irCatalogue, F::cfParams},
        {dtOPCDAServer, R::irOPCDA, F::cfParams},
        {dtOPCUAServer, R::irOPCUA, F::cfParams},
        {dtSEM3, R::irUPI, F::cfParams},
        {dtModbus, R::irNone, F::cfParams},
        {dtSimulation, R::irNone, F::cfParams},
    };
    for (const auto& row : rows)
      QTest::newRow(std::to_string(row.Kind).c_str()) << int(row.Kind) << row.Routine << row.Family;
  }
  void DispatchByKind() {
    QFETCH(int, kind);
    QFETCH(TImportRoutine, routine);
    QFETCH(TCatalogueFamilyKind, family);
    TGuiRuntime runtime;
    RegisterOPCDAClientDeviceKind();
    RegisterOPCUAClientDeviceKind();
    TDevice* device = AddDevice(runtime.Config(), static_cast<TDeviceType>(kind), "D");
    TCatalogueFamilyKind found{};
    const bool hasFamily = CatalogueFamilyOf(*device, found);
    QCOMPARE(hasFamily, routine == TImportRoutine::irCatalogue);
    if (!hasFamily) {
      QVERIFY(ParamsGroupNames(*device).empty());
      QVERIFY(!AddCatalogueGroup(*device, nullptr, "G", true));
      return;
    }
    QCOMPARE(found, family);
    const std::vector<std::string> groups = ParamsGroupNames(*device);
    QVERIFY(!groups.empty());
    TGroup* group = AddCatalogueGroup(*device, nullptr, groups.front(), false);
    QVERIFY(group);
    QCOMPARE(group->Name(), ImportedName(groups.front()));
    const std::vector<TTag*> tags = TagsIn(*device, group);
    QVERIFY(!tags.empty());
    for (TTag* tag : tags) QVERIFY2(tag->Name().find('.') == std::string::npos, tag->Name().c_str());
    // A copy of the device (as a save and load would make it) keeps every tag bound.
    device->UpdateTagsNames();
    std::unique_ptr<TDevice> copy = device->CloneSelf();
    QCOMPARE(TagsIn(*copy, GroupNamed(*copy, group->FullName())).size(), tags.size());
  }

  // The naming rules on one parameter group, by kind of name: "Копия " against the device's
  // groups and its system groups (no numbering; a third "System" must not meet the second's
  // "Копия System"), "." made "_" in group and tag names, a tag name already in the new group
  // named by the copy rule (its trailing number counted on); bindings keep the catalogue's keys.
  void NamingRules_data() {
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("times");
    QTest::addColumn<QString>("made");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("system group") << "System" << 1 << "Копия System" << QStringList{"Флаг"}
                                  << QStringList{"System.Флаг"};
    QTest::newRow("dotted names") << "Ввод.2" << 1 << "Ввод_2" << QStringList{"P_1", "P_2"}
                                  << QStringList{"Ввод.2.P.1", "Ввод.2.P_1"};
    QTest::newRow("second time") << "Ввод.2" << 2 << "Копия Ввод_2" << QStringList{"P_1", "P_2"}
                                 << QStringList{"Ввод.2.P.1", "Ввод.2.P_1"};
    QTest::newRow("third time") << "System" << 3 << "Копия Копия Копия System" << QStringList{"Флаг"}
                                << QStringList{"System.Флаг"};
  }
  void NamingRules() {
    QFETCH(QString, group);
    QFETCH(int, times);
    TGuiRuntime runtime;
    TDevice* device = GranWithExtras(runtime.Config());
    TGroup* made = nullptr;
    for (int i = 0; i < times; ++i) made = AddCatalogueGroup(*device, nullptr, group.toStdString(), false);
    QTEST(QString::fromStdString(made->Name()), "made");
    QTEST(NamesIn(*device, made), "names");
    QStringList keys;
    for (TTag* tag : TagsIn(*device, made)) keys << QString::fromStdString(KeyOf(tag));
    QTEST(keys, "keys");
    QCOMPARE(device->Groups().Count(), times);
    // A new parameter-list tag takes the parameter's poll-once and access.
    if (group == "Ввод.2") {
      QCOMPARE(TagsIn(*device, made)[1]->PollOnce(), true);
      QCOMPARE(TagsIn(*device, made)[0]->AccessType(), atRead);
      QCOMPARE(TagsIn(*device, made)[1]->AccessType(), atFull);
    }
  }

  // A meter's whole configuration names its tags by the parameters' descriptions, one group
  // by their internal names; the bindings are the same rows either way.
  void MeterNamesByDescriptionInFullConfiguration() {
    TGuiRuntime runtime;
    auto* meter = dynamic_cast<TElectricCounter*>(AddDevice(runtime.Config(), dtMercury230, "M"));
    const std::string name = meter->ParamsGroups().front();
    const auto params = meter->GetParamsList(name);
    TGroup* whole = AddCatalogueGroup(*meter, nullptr, name, true);
    TGroup* one = AddCatalogueGroup(*meter, nullptr, name, false);
    QCOMPARE(one->Name(), COPY_PREFIX + ImportedName(name));
    const std::vector<TTag*> byDescription = TagsIn(*meter, whole), byName = TagsIn(*meter, one);
    QCOMPARE(byDescription.size(), params.size());
    QCOMPARE(byName.size(), params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      QCOMPARE(byDescription[i]->Name(), ImportedName(params[i].second->Description));
      QCOMPARE(byDescription[i]->Description(), params[i].second->Description);
      QCOMPARE(byName[i]->Name(), ImportedName(params[i].second->IntName()));
      QCOMPARE(KeyOf(byDescription[i]), params[i].second->FullName());
      QCOMPARE(KeyOf(byName[i]), params[i].second->FullName());
    }
  }

  // The whole configuration on every catalogue device of the shared file, through the window:
  // each device gets groups and tags; no name holds a dot, no two tags of a device share a full
  // name (a meter's repeated descriptions named by the copy rule); the file loads back with them.
  void FullConfigurationOnEveryKindOfTheFile() {
    TEditingFixture fixture(ReadWholeFile(CatalogueConfigPath()));
    QVERIFY(fixture.Config().Loaded());
    TDevicesList& devices = fixture.Config().DevicesList();
    for (int i = 0; i < devices.Count(); ++i) {
      TDevice* device = devices.GetDevice(i);
      if (ImportRoutineOf(device->DeviceType()) == TImportRoutine::irNone) continue;
      const int tagsBefore = device->Tags().Count();
      SelectObject(fixture, device);
      fixture.form.Action("AddAbakFullConfigPopupMenuItem")->trigger();
      QVERIFY2(device->Tags().Count() > tagsBefore, device->Name().c_str());
      std::set<std::string> fullNames;
      for (int j = 0; j < device->Tags().Count(); ++j) {
        const TTag* tag = device->Tags().GetItem(j);
        QVERIFY2(tag->Name().find('.') == std::string::npos, tag->FullName().c_str());
        QVERIFY2(fullNames.insert(tag->FullName()).second, tag->FullName().c_str());
      }
    }
    QCOMPARE(fixture.runner->Runs, 0);
    const std::string saved = fixture.Config().SaveData(cstXml);
    TConfiguration fresh;
    fresh.LoadConfigData(saved, "fresh.cfx");
    QVERIFY(fresh.Loaded());
    for (int i = 0; i < devices.Count(); ++i) {
      TDevice* loaded = FindDevice(fresh, devices.GetDevice(i)->FullName());
      QVERIFY(loaded);
      QCOMPARE(loaded->Tags().Count(), devices.GetDevice(i)->Tags().Count());
    }
  }

  // A VKT-7 parameter's tag list holds the device's own tags only: a tag bound outside the
  // device (an editor's private tag) is not put there; an added tag joins, a removed one leaves.
  void Vkt7ParameterListsHoldOnlyTheDevicesTags() {
    TGuiRuntime runtime;
    auto* vkt = dynamic_cast<TVKT7Device*>(AddDevice(runtime.Config(), dtVKT7, "V"));
    const std::string name = vkt->ParamsGroups().front();
    TVKT7Param* param = vkt->GetParamsList(name).front().second;
    TVKT7Tag loose;
    loose.BindParam(*param, true);
    QVERIFY(param->TagsList.empty());
    QVERIFY(!loose.Param());
    TGroup* group = AddCatalogueGroup(*vkt, nullptr, name, false);
    TTag* tag = TagsIn(*vkt, group).front();
    QCOMPARE(param->TagsList, std::vector<TVKT7Tag*>{dynamic_cast<TVKT7Tag*>(tag)});
    vkt->RebindTags();
    QCOMPARE(param->TagsList.size(), size_t(1));
    vkt->RemoveTag(tag);
    QVERIFY(param->TagsList.empty());
  }

  // Through the window: the picker lists the kind's groups, first selected; the same group
  // twice gives "Копия " with a second set of tags on the same parameters; Cancel adds nothing.
  void OneGroupThroughThePicker() {
    TEditingFixture fixture;
    TDevice* device = GranWithExtras(fixture.Config());
    TGroup* parent = AddTagGroup(*device, "Узел");
    SelectObject(fixture, parent);
    fixture.form.SetConfigChanged(false);
    QStringList listed;
    fixture.runner->Steps.push_back([&](QDialog& ADialog) {
      auto* box = Child<QComboBox>(ADialog, "GroupsBox");
      QCOMPARE(ADialog.windowTitle(), QString("Добавление группы"));
      QCOMPARE(box->currentIndex(), 0);
      for (int i = 0; i < box->count(); ++i) listed << box->itemText(i);
      PickGroup("Ввод.2")(ADialog);
    });
    fixture.runner->Steps.push_back(PickGroup("Ввод.2"));
    fixture.runner->Steps.push_back(ClickButton("CancelButton"));
    for (int i = 0; i < 3; ++i) fixture.form.Action("N12")->trigger();
    QStringList expected;
    for (const std::string& name : dynamic_cast<TParamsDevice&>(*device).ParamsGroups())
      expected << QString::fromStdString(name);
    QCOMPARE(listed, expected);
    TGroup* first = GroupNamed(*device, "Узел.Ввод_2");
    TGroup* second = GroupNamed(*device, "Узел.Копия Ввод_2");
    QVERIFY(first && second);
    QCOMPARE(device->Groups().Count(), 3);
    QCOMPARE(NamesIn(*device, second), NamesIn(*device, first));
    QCOMPARE(KeyOf(TagsIn(*device, second)[0]), KeyOf(TagsIn(*device, first)[0]));
    QCOMPARE(TagsIn(*device, second)[0]->FullName(), std::string("Gran.Узел.Копия Ввод_2.P_1"));
    QTreeWidgetItem* node = fixture.form.FindNode(parent);
    QCOMPARE(node->childCount(), 2);
    QCOMPARE(node->child(1)->text(0), QString("Копия Ввод_2"));
    QVERIFY(fixture.form.ConfigChanged());
  }

  // A modal wait overtaken: polling started, the device or its group deleted meanwhile. The
  // command finds them again by full name and changes nothing.
  void ModalWaitOvertaken_data() {
    QTest::addColumn<int>("what");
    QTest::newRow("polling started") << 0;
    QTest::newRow("device deleted") << 1;
    QTest::newRow("group deleted") << 2;
  }
  void ModalWaitOvertaken() {
    QFETCH(int, what);
    TEditingFixture fixture;
    TDevice* device = GranWithExtras(fixture.Config());
    TGroup* parent = AddTagGroup(*device, "Узел");
    SelectObject(fixture, parent);
    fixture.form.SetConfigChanged(false);
    const int devices = fixture.Config().DevicesList().Count();
    fixture.runner->Steps.push_back([&](QDialog& ADialog) {
      if (what == 0) AppState().SetRunning(true);
      if (what == 1) fixture.Config().DevicesList().Remove(device);
      if (what == 2) device->RemoveGroup(parent);
      if (what > 0) {
        fixture.form.ResetSelection();
        fixture.form.BuildObjectTree(nullptr);
      }
      PickGroup("System")(ADialog);
    });
    fixture.form.Action("N12")->trigger();
    AppState().SetRunning(false);
    QVERIFY(!fixture.form.ConfigChanged());
    QCOMPARE(fixture.Config().DevicesList().Count(), devices - (what == 1 ? 1 : 0));
    if (what != 1) {
      QCOMPARE(device->Groups().Count(), what == 2 ? 0 : 1);
      QCOMPARE(device->Tags().Count(), 0);
    }
  }

  // ABAK+ groups: a subgroup lands directly under the selected group with its caption made
  // unique; a main group holds its subgroups. Then the add-tag picker offers neither what this
  // group already has nor less than what other groups use.
  void AbakGroupsAndTags() {
    TEditingFixture fixture;
    auto* abak = dynamic_cast<TAbakDevice*>(AddDevice(fixture.Config(), dtAbak, "Abak"));
    QVERIFY(abak && abak->XParams());
    TMGroup* line1 = abak->XParams()->Groups().GetItem(0);
    TSubGroup* current = line1->SubGroups().GetItem(0);
    TGroup* parent = AddTagGroup(*abak, "Узел");
    SelectObject(fixture, parent);
    auto chooseGroups = [&](std::vector<std::pair<int, int>> ANodes) {
      return [ANodes](QDialog& ADialog) {
        auto& form = dynamic_cast<TSelectAbakTagsForm&>(ADialog);
        QVERIFY(form.TreeOnly());
        for (auto [main, sub] : ANodes) {
          QTreeWidgetItem* node = form.TreeView->topLevelItem(main);
          (sub < 0 ? node : node->child(sub))->setSelected(true);
        }
        form.OkButton->click();
      };
    };
    fixture.runner->Steps.push_back(chooseGroups({{0, 0}}));
    fixture.runner->Steps.push_back(chooseGroups({{0, 0}}));
    fixture.runner->Steps.push_back(chooseGroups({{0, -1}}));
    for (int i = 0; i < 3; ++i) fixture.form.Action("N12")->trigger();
    const std::string caption = ImportedName(current->Caption());
    TGroup* sub = GroupNamed(*abak, "Узел." + caption);
    QVERIFY(sub);
    QVERIFY(GroupNamed(*abak, "Узел.Копия " + caption));
    QCOMPARE(TagsIn(*abak, sub).size(), size_t(current->Params().Count()));
    QCOMPARE(TagsIn(*abak, sub)[0]->FullName(), "Abak.Узел." + caption + "." + current->Params().GetItem(0)->Tag());
    TGroup* main = GroupNamed(*abak, "Узел." + ImportedName(line1->Caption()));
    QVERIFY(main);
    TGroup* inside = GroupNamed(*abak, main->FullName() + "." + caption);
    QVERIFY(inside);
    QCOMPARE(inside->Parent(), main);
    QCOMPARE(fixture.form.FindNode(main)->childCount(), line1->SubGroups().Count());

    // The add-tag picker on the subgroup's group: its own parameters are not offered, those
    // of the same subgroup used in the copy group are; OK adds the chosen ones in box order.
    SelectObject(fixture, sub);
    const int before = abak->Tags().Count();
    TSubGroup* settings = line1->SubGroups().GetItem(line1->SubGroups().Count() - 1);
    QStringList offered;
    fixture.runner->Steps.push_back([&](QDialog& ADialog) {
      auto& form = dynamic_cast<TSelectAbakTagsForm&>(ADialog);
      QVERIFY(form.MultiSelect());
      form.TreeView->setCurrentItem(form.TreeView->topLevelItem(0)->child(0));
      QCOMPARE(form.TagsListView->topLevelItemCount(), 0);
      form.TreeView->setCurrentItem(form.TreeView->topLevelItem(0)->child(line1->SubGroups().Count() - 1));
      for (int i = 0; i < form.TagsListView->topLevelItemCount(); ++i)
        offered << form.TagsListView->topLevelItem(i)->text(0);
      form.TagsListView->topLevelItem(form.TagsListView->topLevelItemCount() - 1)->setSelected(true);
      form.TagsDropped();
      form.TagsListView->topLevelItem(0)->setSelected(true);
      form.TagsDropped();
      form.OkButton->click();
    });
    fixture.form.AddTag();
    QCOMPARE(offered.size(), settings->Params().Count());
    QCOMPARE(abak->Tags().Count(), before + 2);
    const std::vector<TTag*> tags = TagsIn(*abak, sub);
    QCOMPARE(tags[tags.size() - 2]->Name(), settings->Params().GetItem(settings->Params().Count() - 1)->Tag());
    QCOMPARE(dynamic_cast<TAbakTag*>(tags.back())->Param(), settings->Params().GetItem(0));
  }

  // Both commands are offered for every kind of the table, the OPC and SEM-3 kinds included;
  // a SEM-3's whole configuration over a structure read earlier needs no window and builds
  // summator, counter and group levels with a tag per channel.
  void Sem3AndOpcOffers() {
    TEditingFixture fixture;
    RegisterOPCUAClientDeviceKind();
    TDevice* opc = AddDevice(fixture.Config(), dtOPCUAServer, "UA");
    auto* sem = dynamic_cast<TUPIDevice*>(AddDevice(fixture.Config(), dtSEM3, "Sem"));
    TDevice* plain = AddDevice(fixture.Config(), dtModbus, "Plain");
    for (TDevice* device : {opc, static_cast<TDevice*>(sem), plain}) {
      SelectObject(fixture, device);
      for (const char* action : {"AddAbakGroupPopupMenuItem", "AddAbakFullConfigPopupMenuItem"})
        QCOMPARE(fixture.form.Action(action)->isEnabled(), device != plain);
    }
    auto uspd = std::make_unique<TUpiUspd>();
    uspd->ObjectName = "Подстанция";
    auto counter = std::make_unique<TUpiCounterUnit>();
    counter->SetName("СЭТ.4ТМ");
    counter->Serial = 1207;
    counter->Number = 3;
    TUpiGroup* energy = counter->AddGroup("Энергия");
    auto channel = std::make_unique<TUpiChannel>(energy);
    channel->SetName("A+.T1");
    channel->Number = 2;
    energy->AddChannel(std::move(channel));
    uspd->AddCounter(std::move(counter));
    sem->SetUspd(std::move(uspd));
    SelectObject(fixture, sem);
    fixture.form.SetConfigChanged(false);
    fixture.form.Action("AddAbakFullConfigPopupMenuItem")->trigger();
    fixture.form.Action("AddAbakFullConfigPopupMenuItem")->trigger();
    QCOMPARE(fixture.runner->Runs, 0);
    QVERIFY(fixture.form.ConfigChanged());
    const std::string top = "Сумматор СЭМ-3 (Подстанция)";
    QVERIFY(GroupNamed(*sem, "Копия " + top));
    TGroup* group = GroupNamed(*sem, top + ".СЭТ_4ТМ (1207).Энергия");
    QVERIFY(group);
    QCOMPARE(NamesIn(*sem, group), QStringList{"A+_T1"});
    QCOMPARE(TagsIn(*sem, group)[0]->FullName(), "Sem." + top + ".СЭТ_4ТМ (1207).Энергия.A+_T1");
    QCOMPARE(fixture.form.FindNode(GroupNamed(*sem, top))->child(0)->child(0)->text(0), QString("Энергия"));
  }
};

ZORVU_GUI_TEST(TCatalogueImportTest)
#include "CatalogueImportTest.moc"
