// The catalogue import's rows that wait in a window: a SEM-3's meter chosen in the counters
// window against the concentrator simulator becomes groups and tags bound to its channels,
// which read once polling starts; an OPC DA client device's group picked in the browse window
// of a scripted connection becomes groups and tags; an OPC client device without a connection
// of its own gets the binding's error and nothing is added.
#include <QtGui/QAction>
#include <QtTest/QtTest>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <fmt/format.h>

#include "DeviceEditorsKit.h"
#include "EditingFixture.h"
#include "GuiTestRegistry.h"
#include "OPCEditorsFixture.h"
#include "SimPeer.h"
#include "UpiSim.h"
#include "clients/OPCDAClientDevice.h"
#include "clients/OPCUAClientDevice.h"
#include "gui/dialogs/OPCBrowseForm.h"
#include "drivers/meters2/upi/UpiDevice.h"
#include "drivers/meters2/upi/UpiPlanner.h"
#include "gui/dialogs/UpiReadCountersForm.h"
#include "gui/main/CatalogueImport.h"
#include "model/AppStateUnit.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

QTreeWidgetItem* NodeOf(QTreeWidget& ATree, const TUpiItem* AItem) {
  for (QTreeWidgetItemIterator it(&ATree); *it; ++it)
    if (TUpiReadCountersForm::NodeItem(**it) == AItem) return *it;
  return nullptr;
}

std::vector<TUPITag*> UpiTagsIn(const TDevice& ADevice, const TGroup* AGroup) {
  std::vector<TUPITag*> tags;
  for (int i = 0; i < ADevice.Tags().Count(); ++i)
    if (auto* tag = dynamic_cast<TUPITag*>(ADevice.Tags().GetItem(i)); tag && tag->Group() == AGroup)
      tags.push_back(tag);
  return tags;
}

// The wait windows run their real loops; the browse window picks the top group of that name.
class TPickGroupRunner : public IDialogRunner {
 public:
  explicit TPickGroupRunner(QString AGroup) : FGroup(std::move(AGroup)) {}
  int Exec(QDialog& ADialog) override {
    if (auto* browse = dynamic_cast<TOPCBrowseForm*>(&ADialog))
      QTimer::singleShot(0, browse, [this, browse] {
        const QList<QTreeWidgetItem*> nodes = browse->Tree().findItems(FGroup, Qt::MatchExactly);
        if (nodes.size() == 1) browse->Tree().setCurrentItem(nodes.front());
        browse->OkButtonClick();
        if (browse->isVisible()) browse->reject();
      });
    return ADialog.exec();
  }

 private:
  QString FGroup;
};

}  // namespace

class TCatalogueImportWindowsTest : public QObject {
  Q_OBJECT
 private slots:
  // One meter of the two checked after a reading: its group lands directly under the device
  // (the summator itself not chosen), one group per meter group inside, one tag per channel
  // with the channel's numbers; then the tags read good values from the simulator.
  void Sem3ChosenMeterBecomesTags() {
    auto sim = std::make_shared<sim::TUpiConcentrator>(7, "");
    auto peer = sim::TSimPeer::OnTcp(sim);
    TEditingFixture fixture(DeviceEditorsConfig(peer->Port()));
    auto* device = dynamic_cast<TUPIDevice*>(fixture.Device("Подстанция.СЭМ-3"));
    QVERIFY(device);
    const int groups = device->Groups().Count();
    const int tags = device->Tags().Count();
    fixture.form.GoToObject(device);
    QVERIFY(fixture.form.Action("N12")->isEnabled());
    const TUpiCounterUnit* chosen = nullptr;
    fixture.runner->Steps.push_back([&](QDialog& ADialog) {
      auto& form = dynamic_cast<TUpiReadCountersForm&>(ADialog);
      form.UpdateDevicesButton->click();
      if (!QTest::qWaitFor([&] { return !form.Reading(); }, 15000)) return;
      if (device->Uspd()->Counters().size() != 2) return;
      chosen = std::prev(device->Uspd()->Counters().end())->second.get();
      NodeOf(*form.DevicesTreeView, chosen)->setCheckState(0, Qt::Checked);
      form.AddButton->click();
    });
    fixture.form.SetConfigChanged(false);
    fixture.form.Action("N12")->trigger();
    QVERIFY(chosen);
    QVERIFY(fixture.form.ConfigChanged());
    const std::string meterName = ImportedName(fmt::format("{} ({})", chosen->Name(), chosen->Serial));
    const int meterIndex = device->Groups().FindGroupByFullName(meterName);
    QVERIFY2(meterIndex >= 0, meterName.c_str());
    QCOMPARE(device->Groups().GetItem(meterIndex)->Parent(), nullptr);
    QCOMPARE(device->Groups().Count(), groups + 1 + int(chosen->Groups().size()));
    std::vector<TUPITag*> added;
    for (const auto& group : chosen->Groups()) {
      const int index = device->Groups().FindGroupByFullName(meterName + "." + ImportedName(group->Name()));
      QVERIFY(index >= 0);
      const std::vector<TUPITag*> in = UpiTagsIn(*device, device->Groups().GetItem(index));
      QCOMPARE(in.size(), group->Channels().size());
      for (size_t i = 0; i < in.size(); ++i) {
        const TUpiChannel& channel = *group->Channels()[i];
        QCOMPARE(in[i]->Name(), ImportedName(channel.Name()));
        QCOMPARE(in[i]->ParamIndex, channel.ParamIndex);
        QCOMPARE(in[i]->ChannelNumber, channel.Number);
        QCOMPARE(in[i]->DeviceNumber, channel.DeviceNumber);
        QCOMPARE(in[i]->Command, channel.Command);
        QCOMPARE(in[i]->Tariff, channel.Tariff);
        added.push_back(in[i]);
      }
    }
    QCOMPARE(device->Tags().Count(), tags + int(added.size()));
    QVERIFY(!added.empty());
    QVERIFY(fixture.form.FindNode(device->Groups().GetItem(meterIndex)));

    fixture.form.Action("StartMenuItem")->trigger();
    QVERIFY(AppState().Running());
    for (TUPITag* tag : added) QTRY_COMPARE_WITH_TIMEOUT(int(tag->GetQuality()), 192, 30000);
    fixture.form.Action("StopMenuItem")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!AppState().Running(), 30000);
  }

  // Cancel in the counters window adds nothing.
  void Sem3CancelAddsNothing() {
    TEditingFixture fixture(DeviceEditorsConfig());
    auto* device = dynamic_cast<TUPIDevice*>(fixture.Device("Подстанция.СЭМ-3"));
    QVERIFY(device);
    const int groups = device->Groups().Count();
    fixture.form.GoToObject(device);
    fixture.form.SetConfigChanged(false);
    fixture.form.Action("N12")->trigger();
    QCOMPARE(fixture.runner->Runs, 1);
    QCOMPARE(device->Groups().Count(), groups);
    QVERIFY(!fixture.form.ConfigChanged());
  }

  // Either command on an OPC client device whose binding is missing or names no connection:
  // the binding's error, no window, nothing added.
  void OpcBindingErrors_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("error");
    for (const char* action : {"N12", "AddAbakFullConfigPopupMenuItem"}) {
      QTest::addRow("%s, none", action) << action << "" << "Не задан OPC сервер!";
      QTest::addRow("%s, gone", action) << action << "{6F1D0C55-0000-4000-8000-000000000001}"
                                        << "Некорректная привязка к OPC серверу!";
    }
  }
  void OpcBindingErrors() {
    QFETCH(QString, action);
    QFETCH(QString, id);
    QFETCH(QString, error);
    TEditingFixture fixture;
    RegisterOPCUAClientDeviceKind();
    auto* device = dynamic_cast<TOPCClientDevice*>(AddDevice(fixture.Config(), dtOPCUAServer, "UA"));
    QVERIFY(device);
    device->SetOPCServerID(id.toStdString());
    fixture.form.BuildObjectTree(device);
    fixture.form.SelectNode(fixture.form.FindNode(device), true);
    QVERIFY(fixture.form.Action(action.toUtf8().constData())->isEnabled());
    fixture.form.SetConfigChanged(false);
    fixture.form.Action(action.toUtf8().constData())->trigger();
    QCOMPARE(fixture.runtime.Prompts->Texts, std::vector<std::string>{error.toStdString()});
    QCOMPARE(fixture.runner->Runs, 0);
    QCOMPARE(device->Groups().Count(), 0);
    QVERIFY(!fixture.form.ConfigChanged());
  }

  // An OPC DA client device's group picked in the browse window: the group and its subgroup by
  // their browse ids with "." made "_", each item a tag with its item id, type, access and
  // description.
  void OpcDaGroupPicked() {
    TOPCGuiRuntime runtime;
    runtime.Load();
    auto runner = std::make_shared<TPickGroupRunner>("Line.1");
    UiServices().Dialogs = runner;
    TMainForm window;
    window.Initialize();
    auto* device = runtime.Device<TOPCDAClientDevice>("Связь.Насосы DA");
    QVERIFY(device);
    auto server = std::make_unique<TFakeBrowseServer>();
    server->SetName("Сценарий");
    server->Space[""] = {{"Line.1"}, {}};
    server->Space["Line.1"] = {{"Sub"}, {"Flow.Rate"}};
    server->Space["Line.1/Sub"] = {{}, {"T"}};
    device->SetOPCServerID(server->GuidText());
    runtime.Servers().Add(std::move(server));
    const int groups = device->Groups().Count();
    const int tags = device->Tags().Count();
    window.GoToObject(device);
    window.SetConfigChanged(false);
    window.Action("N12")->trigger();
    QVERIFY(window.ConfigChanged());
    QCOMPARE(device->Groups().Count(), groups + 2);
    QCOMPARE(device->Tags().Count(), tags + 2);
    const int sub = device->Groups().FindGroupByFullName("Line_1.Sub");
    QVERIFY(sub >= 0);
    QVERIFY(window.FindNode(device->Groups().GetItem(sub)));
    const TOPCDAClientTag* flow = nullptr;
    for (int i = 0; i < device->Tags().Count(); ++i)
      if (device->Tags().GetItem(i)->FullName() == "Связь.Насосы DA.Line_1.Flow_Rate")
        flow = dynamic_cast<const TOPCDAClientTag*>(device->Tags().GetItem(i));
    QVERIFY(flow);
    QCOMPARE(flow->ItemID(), std::string("Line.1/Flow.Rate"));
    QCOMPARE(int(flow->GetvType()), 5);
    QCOMPARE(flow->AccessType(), atRead);
    QCOMPARE(flow->Description(), std::string("описание Flow.Rate"));
    window.DoneMainWindow();
  }
};

ZORVU_GUI_TEST(TCatalogueImportWindowsTest)
#include "CatalogueImportWindowsTest.moc"
