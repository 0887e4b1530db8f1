// The catalogue import's rows that wait in a window: a SEM-3's meter chosen in the counters
// window against the concentrator simulator becomes groups and tags bound to its channels,
// which read once polling starts; an OPC client device without a connection of its own gets
// the binding's error and nothing is added.
#include <QtGui/QAction>
#include <QtTest/QtTest>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <fmt/format.h>

#include "DeviceEditorsKit.h"
#include "EditingFixture.h"
#include "GuiTestRegistry.h"
#include "SimPeer.h"
#include "UpiSim.h"
#include "clients/OPCUAClientDevice.h"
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
};

ZORVU_GUI_TEST(TCatalogueImportWindowsTest)
#include "CatalogueImportWindowsTest.moc"
