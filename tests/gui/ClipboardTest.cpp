// The window's clipboard: the naming rule of copies, pasting devices, device groups, tag groups
// and tags (deep copies, conversions, stepped addresses), objects gone between copy and paste,
// and the list of a device's tag names.
#include <QtTest/QtTest>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QTreeWidget>
#include <typeinfo>

#include "EditingFixture.h"
#include "GuiTestRegistry.h"
#include "clients/OPCDAClientDevice.h"
#include "drivers/abak/AbakDevice.h"
#include "drivers/meters/set/SetDevice.h"
#include "gui/main/Clipboard.h"
#include "model/AppStateUnit.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

class TClipboardTest : public QObject {
  Q_OBJECT
 private slots:
  // The trailing run of digits counts on as a decimal text of any length.
  void IncrementDecimal_data() {
    QTest::addColumn<QString>("digits");
    QTest::addColumn<QString>("next");
    QTest::newRow("one") << "1" << "2";
    QTest::newRow("leading zeros") << "007" << "8";
    QTest::newRow("carry") << "199" << "200";
    QTest::newRow("zeros only") << "000" << "1";
    QTest::newRow("past 32 bits") << "4294967295" << "4294967296";
    QTest::newRow("past 64 bits") << "99999999999999999999" << "100000000000000000000";
  }
  void IncrementDecimal() {
    QFETCH(QString, digits);
    QFETCH(QString, next);
    QCOMPARE(QString::fromStdString(gui::IncrementDecimal(digits.toStdString())), next);
  }

  // A device copied and pasted twice into its own device group.
  void DeviceCopyNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("digits") << "Насос1" << "Насос2" << "Насос3";
    QTest::newRow("no digits") << "Насос" << "Копия Насос" << "Копия Копия Насос";
    QTest::newRow("leading zeros") << "Насос007" << "Насос8" << "Насос9";
    QTest::newRow("long run") << "Насос99999999999999999999" << "Насос100000000000000000000"
                              << "Насос100000000000000000001";
  }
  void DeviceCopyNames() {
    QFETCH(QString, name);
    QFETCH(QString, first);
    QFETCH(QString, second);
    TEditingFixture f(TConfigFixture().DeviceGroup("G").Device(name.toStdString(), "", "G").TagGroup("W").Tags(2, "W").Xml());
    TDevice* source = f.Device("G." + name.toStdString());
    f.form.GoToObject(source);
    f.form.Action("CopyMenuItem")->trigger();
    QCOMPARE(f.form.SelectedObjects().size(), size_t(1));
    f.form.GoToObject(f.DeviceGroup("G"));
    f.form.Action("PasteMenuItem")->trigger();
    f.form.Action("PasteToolButton")->trigger();
    TDevice* a = f.Device("G." + first.toStdString());
    TDevice* b = f.Device("G." + second.toStdString());
    QVERIFY(a && b);
    QCOMPARE(a->Tags().Count(), 2);
    QCOMPARE(a->Tags().GetItem(0)->FullName(), "G." + first.toStdString() + ".W." + source->Tags().GetItem(0)->Name());
    QCOMPARE(f.form.FindNode(f.DeviceGroup("G"))->childCount(), 3);
    QCOMPARE(f.form.SelectedObjects().size(), size_t(1));
    QVERIFY(f.form.ConfigChanged());
  }

  // A cut device pasted into its own group collides with itself and is renamed; it moves, no
  // copy is made, and the clipboard empties. Pasted into another group it keeps its name.
  void CutDevice() {
    TEditingFixture f(TConfigFixture().DeviceGroup("G").DeviceGroup("K").Device("Насос1", "", "G").Xml());
    TDevice* pump = f.Device("G.Насос1");
    const int devices = f.Config().DevicesList().Count();
    f.form.GoToObject(pump);
    f.form.Action("CutMenuItem")->trigger();
    f.form.GoToObject(f.DeviceGroup("G"));
    f.form.Paste();
    QCOMPARE(f.Config().DevicesList().Count(), devices);
    QCOMPARE(pump->FullName(), std::string("G.Насос2"));
    QVERIFY(f.form.SelectedObjects().empty());
    f.form.GoToObject(pump);
    f.form.CutSelection();
    f.form.GoToObject(f.DeviceGroup("K"));
    f.form.Paste();
    QCOMPARE(pump->FullName(), std::string("K.Насос2"));
    QCOMPARE(f.form.FindNode(pump)->parent(), f.form.FindNode(f.DeviceGroup("K")));
  }

  // Device groups: a copy takes every device of every nested group, names kept; a cut pasted
  // where it already is changes nothing and empties the clipboard; into its own descendant is
  // refused with the message.
  void DeviceGroups() {
    TEditingFixture f(TConfigFixture()
                          .DeviceGroup("P")
                          .DeviceGroup("G", "P")
                          .DeviceGroup("S", "P.G")
                          .Device("A", "", "P.G")
                          .Device("B", "", "P.G.S")
                          .Xml());
    const int devices = f.Config().DevicesList().Count();
    f.form.GoToObject(f.DeviceGroup("P.G"));
    f.form.CopySelection();
    f.form.GoToObject(f.DeviceGroup("P"));
    f.form.Paste();
    QVERIFY(f.Device("P.Копия G.A"));
    QVERIFY(f.Device("P.Копия G.S.B"));
    QCOMPARE(f.Config().DevicesList().Count(), devices + 2);
    QCOMPARE(f.form.Tree().currentItem(), f.form.FindNode(f.DeviceGroup("P.Копия G")));
    // A copy onto itself goes inside it.
    f.form.GoToObject(f.DeviceGroup("P.G"));
    f.form.Paste();
    QVERIFY(f.Device("P.G.G.S.B"));
    // Into a descendant: refused.
    f.form.GoToObject(f.DeviceGroup("P.G.S"));
    f.form.Paste();
    QCOMPARE(f.runtime.Prompts->Texts.back(), std::string("Копирование во вложенную группу не допускается"));
    // A cut pasted where it is.
    f.form.SetConfigChanged(false);
    const int groups = f.Config().GroupsList().Count();
    f.form.GoToObject(f.DeviceGroup("P.G"));
    f.form.CutSelection();
    f.form.GoToObject(f.DeviceGroup("P"));
    f.form.Paste();
    QVERIFY(f.form.SelectedObjects().empty());
    QCOMPARE(f.Config().GroupsList().Count(), groups);
    QVERIFY(!f.form.ConfigChanged());
    // A cut to the root moves it, its devices' names following.
    f.form.GoToObject(f.DeviceGroup("P.G"));
    f.form.CutSelection();
    f.form.SelectNode(f.form.Tree().topLevelItem(0), true);
    f.form.Paste();
    QVERIFY(f.Device("G.S.B"));
  }

  // A tag group pasted to another device of its class: plain groups with the tags cloned; a
  // second paste is renamed; a cut removes the source; a cut into its own subgroup is refused.
  void TagGroups() {
    TEditingFixture f;
    TDevice* m = AddDevice(f.Config(), dtModbus, "M");
    TDevice* n = AddDevice(f.Config(), dtModbus, "N");
    AddDevice(f.Config(), dtSimulation, "X");
    TGroup* g = AddTagGroup(*m, "G");
    TGroup* s = AddTagGroup(*m, "S", g);
    AddRegister(*m, g, "A", varSmallint, 10);
    AddRegister(*m, s, "B", varSingle, 20);
    f.form.BuildObjectTree(g);
    f.form.CopySelection();
    f.form.GoToObject(n);
    f.form.Paste();
    f.form.Paste();
    QCOMPARE(n->Groups().Count(), 4);
    QCOMPARE(n->Groups().GetItem(2)->FullName(), std::string("Копия G"));
    for (int i = 0; i < n->Groups().Count(); ++i) QVERIFY(typeid(*n->Groups().GetItem(i)) == typeid(TGroup));
    QCOMPARE(n->Tags().Count(), 4);
    QCOMPARE(n->Tags().GetItem(1)->FullName(), std::string("N.G.S.B"));
    QVERIFY(n->Blocks().Count() > 0);
    // Another class of device: nothing.
    f.form.GoToObject(f.Device("X"));
    f.form.Paste();
    QCOMPARE(f.Device("X")->Groups().Count(), 0);
    // A cut into its own subgroup is refused; into another device it moves.
    f.form.GoToObject(g);
    f.form.CutSelection();
    f.form.GoToObject(s);
    f.form.Paste();
    QCOMPARE(f.runtime.Prompts->Texts.back(), std::string("Копирование во вложенную группу не допускается"));
    f.form.GoToObject(n);
    f.form.Paste();
    QCOMPARE(m->Groups().Count(), 0);
    QCOMPARE(m->Tags().Count(), 0);
    QCOMPARE(n->Tags().Count(), 6);
    QVERIFY(f.form.SelectedObjects().empty());
  }

  // A tag group of an OPC client device pasted to another: plain groups, not the device's own
  // group class.
  void OpcClientTagGroup() {
    TEditingFixture f;
    TDevice* devices[2] = {};
    for (int i = 0; i < 2; ++i) {
      std::unique_ptr<TDevice> device = MakeDevice<TOPCDAClientDevice>();
      device->SetName(i == 0 ? "A" : "B");
      devices[i] = device.get();
      f.Config().DevicesList().Add(std::move(device));
    }
    TDevice* a = devices[0];
    TDevice* b = devices[1];
    TGroup* g = AddTagGroup(*a, "G");
    QVERIFY(typeid(*g) != typeid(TGroup));
    f.form.BuildObjectTree(g);
    f.form.CopySelection();
    f.form.GoToObject(b);
    f.form.Paste();
    QCOMPARE(b->Groups().Count(), 1);
    QVERIFY(typeid(*b->Groups().GetItem(0)) == typeid(TGroup));
  }

  // Tags of an ABAK+ device pasted into a Modbus device become plain Modbus registers with the
  // ABAK+ tags' settings; into a device of another type nothing is pasted.
  void AbakTagsIntoModbus() {
    TEditingFixture f;
    TDevice* abak = AddDevice(f.Config(), dtAbak, "Abak");
    TDevice* m = AddDevice(f.Config(), dtModbus, "M");
    TDevice* x = AddDevice(f.Config(), dtSimulation, "X");
    TGroup* source = AddTagGroup(*abak, "G");
    TGroup* target = AddTagGroup(*m, "G");
    AddTagGroup(*x, "G");
    TModbusRegister* tag = AddRegister(*abak, source, "P", varSingle, 300);
    QVERIFY(dynamic_cast<TAbakTag*>(tag));
    f.form.BuildObjectTree(source);
    f.SelectRows({0});
    f.form.CopySelection();
    f.form.GoToObject(x->Groups().GetItem(0));
    f.form.Paste();
    QCOMPARE(x->Tags().Count(), 0);
    f.form.GoToObject(target);
    f.form.Paste();
    QCOMPARE(m->Tags().Count(), 1);
    TTag* copy = m->Tags().GetItem(0);
    QVERIFY(typeid(*copy) == typeid(TModbusRegister));
    QCOMPARE(int(static_cast<TModbusRegister*>(copy)->Addr()), 300);
    QCOMPARE(int(copy->GetvType()), int(varSingle));
    QCOMPARE(copy->FullName(), std::string("M.G.P"));
  }

  // Tags pasted between SET-family meters of different models: a tag whose parameter the target
  // model lacks is skipped.
  void SetCountersOfOtherModels() {
    TEditingFixture f;
    const TDeviceType kinds[] = {dtPSCh405, dtPSCh405M, dtPSCh405D, dtPSCh405MD, dtPSCh405MK,
                                 dtPSCh405MN, dtSet4TM01, dtSet4TM02, dtSet4TM03, dtSet4TM02M};
    TSetCounter* source = nullptr;
    TSetCounter* target = nullptr;
    const TMercuryParam* missing = nullptr;
    const TMercuryParam* common = nullptr;
    for (TDeviceType from : kinds) {
      for (TDeviceType to : kinds) {
        if (from == to || missing) continue;
        auto a = TConfiguration::CreateDevice(from);
        auto b = TConfiguration::CreateDevice(to);
        auto* sa = dynamic_cast<TSetCounter*>(a.get());
        auto* sb = dynamic_cast<TSetCounter*>(b.get());
        if (!sa || !sb) continue;
        const TMercuryParam *m = nullptr, *c = nullptr;
        for (int i = 0; i < int(sa->Catalogue().Count()); ++i) {
          const TMercuryParam* p = sa->Catalogue().GetParam(i);
          (sb->FindParam(p->FullName()) ? c : m) = p;
        }
        if (!m || !c) continue;
        source = static_cast<TSetCounter*>(AddDevice(f.Config(), from, "S"));
        target = static_cast<TSetCounter*>(AddDevice(f.Config(), to, "T"));
        missing = source->FindParam(m->FullName());
        common = source->FindParam(c->FullName());
      }
    }
    if (!missing) QSKIP("every SET-family model has the same parameters");
    TGroup* g = AddTagGroup(*source, "G");
    TGroup* h = AddTagGroup(*target, "G");
    for (const TMercuryParam* param : {missing, common}) {
      std::unique_ptr<TTag> tag = source->CreateTag();
      auto* bound = dynamic_cast<TMercuryTag*>(tag.get());
      QVERIFY(bound);
      bound->BindParam(*param, true);
      bound->SetGroup(g);
      source->InsertTag(std::move(tag));
    }
    source->UpdateTagsNames();
    f.form.BuildObjectTree(g);
    f.SelectRows({0, 1});
    f.form.CopySelection();
    QCOMPARE(f.form.SelectedObjects().size(), size_t(2));
    f.form.GoToObject(h);
    f.form.Paste();
    QCOMPARE(target->Tags().Count(), 1);
    QCOMPARE(static_cast<TMercuryTag*>(target->Tags().GetItem(0))->IntName(), common->FullName());
  }

  // A duplicated Modbus tag's address steps past its source's.
  void DuplicatedAddress_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("space");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("bit");
    QTest::addColumn<int>("nextAddress");
    QTest::addColumn<int>("nextBit");
    QTest::newRow("bool at bit 15") << int(varBoolean) << int(msRHR) << 100 << 15 << 101 << 0;
    QTest::newRow("bool at bit 3") << int(varBoolean) << int(msRHR) << 100 << 3 << 100 << 4;
    QTest::newRow("input bool at bit 14") << int(varBoolean) << int(msRIR) << 7 << 14 << 7 << 15;
    QTest::newRow("coil") << int(varBoolean) << int(msRC) << 5 << 0 << 6 << 0;
    QTest::newRow("float") << int(varSingle) << int(msRHR) << 20 << 0 << 22 << 0;
    QTest::newRow("double") << int(varDouble) << int(msRIR) << 40 << 0 << 44 << 0;
    QTest::newRow("last register") << int(varSmallint) << int(msRHR) << 65535 << 0 << 65535 << 0;
  }
  void DuplicatedAddress() {
    QFETCH(int, type);
    QFETCH(int, space);
    QFETCH(int, address);
    QFETCH(int, bit);
    QFETCH(int, nextAddress);
    QFETCH(int, nextBit);
    TGuiRuntime runtime;
    TDevice* m = AddDevice(runtime.Config(), dtModbus, "M");
    TGroup* g = AddTagGroup(*m, "G");
    TModbusRegister* source = AddRegister(*m, g, "A", uint16_t(type), uint16_t(address), uint8_t(bit),
                                          TModbusSpaceType(space));
    std::unique_ptr<TTag> copy = source->CloneSelf();
    StepDuplicatedAddress(*copy, *source, *m);
    auto* reg = static_cast<TModbusRegister*>(copy.get());
    QCOMPARE(int(reg->Addr()), nextAddress);
    QCOMPARE(int(reg->WriteAddr()), nextAddress);
    QCOMPARE(int(reg->BitAddr()), nextBit);
    QCOMPARE(int(reg->WriteBitAddr()), nextBit);
  }

  // Objects gone or changed between copy and paste: copied tags, then the device edited (OK):
  // nothing is pasted; a copied device deleted: the paste skips it; a tag deleted behind the
  // clipboard's back: only the others are pasted.
  void GoneBeforePaste() {
    TEditingFixture f(TConfigFixture().Device("A").TagGroup("G").Tags(3, "G").Device("B").TagGroup("G").Xml());
    TScopedTestEditors editors(dtSimulation);
    TDevice* a = f.Device("A");
    TDevice* b = f.Device("B");
    f.form.GoToObject(a->Groups().GetItem(0));
    f.SelectRows({0, 1});
    f.form.CopySelection();
    QCOMPARE(f.form.SelectedObjects().size(), size_t(2));
    f.form.GoToObject(a);
    f.runner->Steps = {ClickButton("OkButton")};
    f.form.EditDeviceMenuItemClick();
    f.form.GoToObject(b->Groups().GetItem(0));
    f.form.Paste();
    QCOMPARE(b->Tags().Count(), 0);
    // A device copied, then deleted.
    const int devices = f.Config().DevicesList().Count();
    f.form.GoToObject(a);
    f.form.CopySelection();
    f.runtime.Prompts->Answers = {TPromptAnswer::paYes};
    f.form.DeleteDevice();
    f.form.SelectNode(f.form.Tree().topLevelItem(0), true);
    f.form.Paste();
    QCOMPARE(f.Config().DevicesList().Count(), devices - 1);
    QVERIFY(!f.Device("A"));
    // Tags copied, one of them removed without the window: the rest are pasted.
    f.form.GoToObject(b->Groups().GetItem(0));
    for (const char* name : {"T1", "T2"}) {
      std::unique_ptr<TTag> tag = b->CreateTag();
      tag->SetName(name);
      tag->SetGroup(b->Groups().GetItem(0));
      b->InsertTag(std::move(tag));
    }
    b->UpdateTagsNames();
    f.form.RefreshLists();
    f.SelectRows({0, 1});
    f.form.CopySelection();
    f.form.ClearLists();
    b->RemoveTag(b->Tags().GetItem(0));
    f.form.GoToObject(b->Groups().GetItem(0));
    f.form.Paste();
    QCOMPARE(TagNames(*b), (std::vector<std::string>{"T2", "T3"}));
  }

  // The tag names of a device, one a line, CR LF after each; system tags left out.
  void CopyTagNames() {
    TEditingFixture f(TConfigFixture().Device("A").TagGroup("G").Tags(2, "G").Xml());
    TDevice* a = f.Device("A");
    QVERIFY(a->SystemTags().Count() > 0);
    f.form.GoToObject(a);
    f.form.CopyTagNames();
    const std::string expected = "A.G." + a->Tags().GetItem(0)->Name() + "\r\nA.G." + a->Tags().GetItem(1)->Name() + "\r\n";
    QCOMPARE(QGuiApplication::clipboard()->text().toStdString(), expected);
  }
};

ZORVU_GUI_TEST(TClipboardTest)
#include "ClipboardTest.moc"
