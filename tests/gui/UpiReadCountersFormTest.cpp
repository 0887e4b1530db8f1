// The UPI counter window against the concentrator simulator on loopback TCP: a reading fills
// the tree with the meters, groups and channels; checks pass down and list the channels;
// "Добавить" marks the structure; "Остановить" keeps what was read; a refused connection
// gives one warning box; a device without a line cannot read; a start of polling during a
// reading stops it and closes the window, which the user's own close cannot.
#include <QtTest/QtTest>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTreeWidget>

#include "DeviceEditorsKit.h"
#include "EditingFixture.h"
#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "SimPeer.h"
#include "TestEditors.h"
#include "UpiSim.h"
#include "drivers/meters2/upi/UpiDevice.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/dialogs/UpiReadCountersForm.h"
#include "platform/Sockets.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// A loopback port nothing listens on.
uint16_t ClosedPort() {
  auto peer = sim::TSimPeer::OnTcp(std::make_shared<sim::TUpiConcentrator>(7, ""));
  const uint16_t port = peer->Port();
  peer.reset();
  return port;
}

struct TSemFixture {
  explicit TSemFixture(uint16_t APort) : editing(DeviceEditorsConfig(APort)) {
    device = dynamic_cast<TUPIDevice*>(editing.Device("Подстанция.СЭМ-3"));
  }
  TEditingFixture editing;
  TUPIDevice* device = nullptr;
};

int NodeCount(QTreeWidget& ATree) {
  int count = 0;
  for (QTreeWidgetItemIterator it(&ATree); *it; ++it) ++count;
  return count;
}

QTreeWidgetItem* NodeOf(QTreeWidget& ATree, const TUpiItem* AItem) {
  for (QTreeWidgetItemIterator it(&ATree); *it; ++it)
    if (TUpiReadCountersForm::NodeItem(**it) == AItem) return *it;
  return nullptr;
}

}  // namespace

class TUpiReadCountersFormTest : public QObject {
  Q_OBJECT
 private slots:
  void ReadsTheConcentrator() {
    auto sim = std::make_shared<sim::TUpiConcentrator>(7, "");
    auto peer = sim::TSimPeer::OnTcp(sim);
    TSemFixture f(peer->Port());
    QVERIFY(f.device);
    TUpiReadCountersForm form(nullptr, *f.device);
    form.show();
    // Before a reading: the structure stored in the file.
    QCOMPARE(form.DevicesTreeView->topLevelItem(0)->text(0), QString("Сумматор СЭМ-3 (123456) - Подстанция 1"));
    QCOMPARE(NodeCount(*form.DevicesTreeView), 1 + 1 + 2 + 3);
    QVERIFY(form.UpdateDevicesButton->isEnabled());
    form.UpdateDevicesButton->click();
    QVERIFY(form.Reading());
    QCOMPARE(form.UpdateDevicesButton->text(), QString("Остановить"));
    QVERIFY(!form.AddButton->isEnabled());
    QVERIFY(form.Timer1->isActive());
    // The user's close is refused while reading.
    form.reject();
    QVERIFY(form.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!form.Reading(), 15000);
    QCOMPARE(form.UpdateDevicesButton->text(), QString("Обновить"));
    QVERIFY(form.AddButton->isEnabled());
    QVERIFY(form.StatusText->text().isEmpty());
    QVERIFY(f.editing.runtime.Prompts->Texts.empty());

    // The simulator's two meters, with their groups and channels, in the device's structure
    // and in the tree.
    const TUpiUspd& uspd = *f.device->Uspd();
    QCOMPARE(uspd.Counters().size(), size_t(2));
    int groups = 0, channels = 0;
    for (const auto& [number, meter] : uspd.Counters())
      for (const auto& group : meter->Groups()) {
        ++groups;
        channels += static_cast<int>(group->Channels().size());
      }
    QVERIFY(groups > 0);
    QVERIFY(channels > 0);
    QCOMPARE(NodeCount(*form.DevicesTreeView), 1 + 2 + groups + channels);
    const TUpiCounterUnit& first = *uspd.Counters().at(1);
    QCOMPARE(NodeOf(*form.DevicesTreeView, &first)->text(0), QString("СЭТ-4ТМ №1 (1001)"));
    QVERIFY(form.DevicesTreeView->topLevelItem(0)->isExpanded());

    // Checking a meter checks everything below it; the list holds those channels.
    QTreeWidgetItem* meterNode = NodeOf(*form.DevicesTreeView, &first);
    meterNode->setCheckState(0, Qt::Checked);
    int firstChannels = 0;
    for (const auto& group : first.Groups()) {
      QCOMPARE(NodeOf(*form.DevicesTreeView, group.get())->checkState(0), Qt::Checked);
      for (const auto& channel : group->Channels()) {
        QCOMPARE(NodeOf(*form.DevicesTreeView, channel.get())->checkState(0), Qt::Checked);
        ++firstChannels;
      }
    }
    QCOMPARE(form.SelectedChannelsListView->topLevelItemCount(), firstChannels);
    const TUpiChannel& channel = *first.Groups().front()->Channels().front();
    QCOMPARE(form.SelectedChannelsListView->topLevelItem(0)->text(0), QString::number(channel.Number));
    QCOMPARE(form.SelectedChannelsListView->topLevelItem(0)->text(1), QString::fromStdString(channel.Name()));
    QCOMPARE(form.SelectedChannelsListView->topLevelItem(0)->text(2), QString("СЭТ-4ТМ (1)"));
    // The root checks every meter; unchecking it empties the list.
    form.DevicesTreeView->topLevelItem(0)->setCheckState(0, Qt::Checked);
    QCOMPARE(form.SelectedChannelsListView->topLevelItemCount(), channels);
    form.DevicesTreeView->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    QCOMPARE(form.SelectedChannelsListView->topLevelItemCount(), 0);

    // "Добавить" marks what is checked and closes with OK.
    meterNode->setCheckState(0, Qt::Checked);
    form.AddButton->click();
    QCOMPARE(form.result(), int(QDialog::Accepted));
    QVERIFY(first.Selected());
    QVERIFY(first.Groups().front()->Channels().front()->Selected());
    QVERIFY(!uspd.Counters().at(2)->Selected());
    QVERIFY(!uspd.Selected());
  }

  // A stop mid-way keeps what the reader had read (the concentrator's information at least).
  void StopKeepsWhatWasRead() {
    auto sim = std::make_shared<sim::TUpiConcentrator>(7, "");
    auto peer = sim::TSimPeer::OnTcp(sim);
    peer->SetFault(sim::TFault::Late, 300);
    TSemFixture f(peer->Port());
    f.device->SetUspd(nullptr);
    TUpiReadCountersForm form(nullptr, *f.device);
    form.show();
    form.UpdateDevicesButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(form.StatusText->text() == QString("Получение списка типов счетчиков"), 10000);
    form.UpdateDevicesButton->click();
    QVERIFY(!form.Reading());
    QCOMPARE(form.UpdateDevicesButton->text(), QString("Обновить"));
    QVERIFY(form.AddButton->isEnabled());
    QCOMPARE(f.device->Uspd()->Serial, 123456u);
    QCOMPARE(f.device->Uspd()->ObjectName, std::string("Подстанция 1"));
    QCOMPARE(form.DevicesTreeView->topLevelItem(0)->text(0), QString("Сумматор СЭМ-3 (123456) - Подстанция 1"));
    QVERIFY(f.editing.runtime.Prompts->Texts.empty());
  }

  // A refused connection: one warning box titled with the window's caption, then idle.
  void RefusedConnectionWarnsOnce() {
    TSemFixture f(ClosedPort());
    TUpiReadCountersForm form(nullptr, *f.device);
    form.show();
    form.UpdateDevicesButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(!form.Reading(), 10000);
    auto& prompts = *f.editing.runtime.Prompts;
    QCOMPARE(prompts.Texts.size(), size_t(1));
    QCOMPARE(prompts.Kinds.front(), TPromptKind::pkWarning);
    QCOMPARE(prompts.Titles.back(), std::string("Счетчики"));
    QVERIFY(prompts.Texts.front().find("Нет связи с устройством") != std::string::npos);
    QCOMPARE(form.UpdateDevicesButton->text(), QString("Обновить"));
    QVERIFY(form.AddButton->isEnabled());
  }

  // Without a main channel nothing can be read; the tree shows what the device holds.
  void NoMainChannel() {
    TGuiRuntime runtime;
    std::unique_ptr<TDevice> lineless = TConfiguration::CreateDevice(dtSEM3);
    TUpiReadCountersForm form(nullptr, static_cast<TUPIDevice&>(*lineless));
    form.show();
    QVERIFY(!form.UpdateDevicesButton->isEnabled());
    QCOMPARE(NodeCount(*form.DevicesTreeView), 1);
    QCOMPARE(form.DevicesTreeView->topLevelItem(0)->text(0), QString("Сумматор СЭМ-3"));
  }

  // Registered while shown: a start of polling stops the reading, waits for it and closes
  // the window with Cancel.
  void StartOfPollingClosesIt() {
    auto sim = std::make_shared<sim::TUpiConcentrator>(7, "");
    auto peer = sim::TSimPeer::OnTcp(sim);
    peer->SetFault(sim::TFault::Late, 300);
    TSemFixture f(peer->Port());
    bool refusedEsc = false, reading = false;
    f.editing.runner->Steps = {[&](QDialog& ADialog) {
      auto& form = dynamic_cast<TUpiReadCountersForm&>(ADialog);
      form.UpdateDevicesButton->click();
      reading = form.Reading();
      QTest::keyClick(&form, Qt::Key_Escape);
      refusedEsc = form.isVisible();
      DialogsControl().CloseAllWindows();
    }};
    QVERIFY(!ShowUpiReadCountersForm(nullptr, *f.device));
    QVERIFY(reading);
    QVERIFY(refusedEsc);
    QCOMPARE(DialogsControl().Count(), size_t(0));
  }
};

ZORVU_GUI_TEST(TUpiReadCountersFormTest)
#include "UpiReadCountersFormTest.moc"
