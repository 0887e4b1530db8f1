// The list in run mode against the demo Modbus slave: live values, only visible rows read,
// the lamp and the qualities following the slave's presence.
#include <QtCore/QProcess>
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTableView>
#include <QtCore/QTimer>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "gui/main/MainForm.h"
#include "gui/main/RegsModel.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/TagsUnit.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// The demo slave of scripts/run: holding register 0 counts up.
class TDemoSlave {
 public:
  // With APort 0 the slave is started on a port of its own choosing, and the loop below learns
  // which port from the "listening tcp N" line it prints. It waits up to 50 × 100 ms, about 5 s,
  // and stops as soon as Port is non-zero. If no such line arrives, Port stays 0, which the tests
  // check before going on.
  explicit TDemoSlave(int APort = 0) {
    FProcess.setProgram(ZORVU_MODBUS_SLAVE);
    FProcess.setArguments({"--tcp", QString::number(APort), "--period", "200", "--ramp", "holding:0"});
    FProcess.start();
    FProcess.waitForStarted(5000);
    for (int i = 0; i < 50 && Port == 0; ++i) {
      FProcess.waitForReadyRead(100);
      const QString out = QString::fromUtf8(FProcess.readAllStandardOutput());
      const int at = out.indexOf("listening tcp ");
      // 14 is the length of "listening tcp ", so the port is the rest of that output line,
      // trimmed.
      if (at >= 0) Port = out.mid(at + 14).section('\n', 0, 0).trimmed().toInt();
    }
  }
  // The process is killed and reaped before the object is gone, so a test that resets the slave
  // sees it disappear at once.
  ~TDemoSlave() {
    FProcess.kill();
    FProcess.waitForFinished(5000);
  }
  int Port = 0;

 private:
  QProcess FProcess;
};

std::string PlcConfig(int APort, int ATags) {
  std::string tags;
  for (int i = 0; i < ATags; ++i)
    tags += "<tag name=\"R" + std::to_string(i) + "\" type=\"18\" group=\"Process\" access=\"1\" addr=\"" +
            std::to_string(i) + "\" space=\"2\"/>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><channels><channel type=\"ethernet\" name=\"Slave\" "
         "host=\"127.0.0.1\" port=\"" + std::to_string(APort) +
         "\" timeout=\"300\" recperiod=\"200\"/></channels><mqttbrokers/><opcdaservers/><opcuaservers/><groups/>"
         "<devices><device type=\"modbus\" name=\"PLC\" channel=\"Slave\" id=\"1\"><groups><group name=\"Process\"/>"
         "</groups><blocks><block period=\"100\" trycount=\"1\" trydelay=\"100\"/></blocks><tags>" + tags +
         "</tags></device></devices></root>";
}

// Finds the column whose PropertyName matches and returns that cell's display text. If the column
// is not shown, it returns an empty string, so a QTRY on it times out instead of crashing.
QString Cell(TMainForm& AForm, int ARow, const char* AColumn) {
  const auto& columns = AForm.RegsModel().ShownColumns();
  for (size_t c = 0; c < columns.size(); ++c)
    if (std::string(columns[c]->PropertyName) == AColumn)
      return AForm.RegsModel().data(AForm.RegsModel().index(ARow, static_cast<int>(c)), Qt::DisplayRole).toString();
  return {};
}

}  // namespace

class TLiveListTest : public QObject {
  Q_OBJECT
 private slots:
  void ValuesMoveAndOnlyVisibleRowsAreRead() {
    TDemoSlave slave;
    QVERIFY(slave.Port > 0);
    TGuiRuntime runtime;
    // 200 tags make the list much taller than a 300-pixel window, so most rows lie below the view.
    runtime.Load(PlcConfig(slave.Port, 200));
    TMainForm form;
    form.Initialize();
    form.resize(700, 300);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    TDevicesList& devices = runtime.Config().DevicesList();
    TDevice* plc = devices.GetDevice(devices.FindDeviceByFullName("PLC"));
    form.GoToObject(plc);
    // A 100 ms refresh is shorter than the slave's 200 ms ramp, so a change in row 0 shows up
    // within a few ticks.
    form.RefreshTimer().setInterval(100);
    form.Modes().StartCommand();
    QVERIFY(AppState().Running());
    QVERIFY(form.ButtonsPanel().isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(form.ConnectionLabel().text(), QString::fromUtf8(CONNECTED_TEXT), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!Cell(form, 0, "ValueAsString").isEmpty(), 10000);
    const QString first = Cell(form, 0, "ValueAsString");
    // Holding register 0 ramps, so the first row's value must differ from the one first seen.
    QTRY_VERIFY_WITH_TIMEOUT(Cell(form, 0, "ValueAsString") != first, 10000);
    // Rows below the view are never drawn, so never read, however many ticks pass.
    const int lastVisible = form.RegsView().rowAt(form.RegsView().viewport()->height() - 1);
    // rowAt gives -1 below the last row. Requiring a value between 1 and 99 proves the view shows
    // only part of the 200 rows, which the read check below relies on.
    QVERIFY(lastVisible > 0 && lastVisible < 100);
    const uint64_t reads = form.RegsModel().CellReads();
    // Waiting for the read count to grow guarantees at least one refresh after the snapshot before
    // the highest row read is judged.
    QTRY_VERIFY(form.RegsModel().CellReads() > reads);
    // The +1 allows one row beyond the row under the viewport's last pixel.
    QVERIFY(form.RegsModel().HighestRowRead() <= lastVisible + 1);
    form.Modes().StopCommand();
    QVERIFY(!AppState().Running());
  }

  // A slave that goes away turns the lamp red and the qualities bad; back, they recover.
  void LostAndRegainedSlave() {
    int port = 0;
    auto slave = std::make_unique<TDemoSlave>();
    // The port is kept so the second slave can take the same one, since the loaded configuration
    // fixes it.
    port = slave->Port;
    QVERIFY(port > 0);
    TGuiRuntime runtime;
    runtime.Load(PlcConfig(port, 3));
    TMainForm form;
    form.Initialize();
    form.show();
    TDevicesList& devices = runtime.Config().DevicesList();
    TDevice* plc = devices.GetDevice(devices.FindDeviceByFullName("PLC"));
    form.GoToObject(plc);
    form.RefreshTimer().setInterval(100);
    form.Modes().StartCommand();
    TTag* tag = plc->Tags().GetItem(0);
    QTRY_VERIFY_WITH_TIMEOUT(form.ConnectionLabel().text() == QString::fromUtf8(CONNECTED_TEXT), 10000);
    // Both bits of the 0xC0 mask are expected set while the slave answers, and both clear once it
    // is gone.
    QTRY_VERIFY_WITH_TIMEOUT((tag->GetQuality() & 0xC0) == 0xC0, 10000);
    // Resetting the pointer runs the destructor, which kills the slave process.
    slave.reset();
    QTRY_VERIFY_WITH_TIMEOUT(form.ConnectionLabel().text() == QString::fromUtf8(DISCONNECTED_TEXT), 10000);
    QTRY_VERIFY_WITH_TIMEOUT((tag->GetQuality() & 0xC0) == 0, 10000);
    slave = std::make_unique<TDemoSlave>(port);
    // Proves the restarted slave really got the old port; otherwise the channel could never
    // reconnect.
    QCOMPARE(slave->Port, port);
    QTRY_VERIFY_WITH_TIMEOUT(form.ConnectionLabel().text() == QString::fromUtf8(CONNECTED_TEXT), 15000);
    QTRY_VERIFY_WITH_TIMEOUT((tag->GetQuality() & 0xC0) == 0xC0, 10000);
    form.Modes().StopCommand();
  }
};

// Registered without row spreading, so the whole class runs in one shard.
ZORVU_GUI_TEST(TLiveListTest)
#include "LiveListTest.moc"
