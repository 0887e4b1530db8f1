// Run and edit modes: who may stop polling, a failing start, a start during a file operation.
#include <QtTest/QtTest>
#include <stdexcept>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "gui/main/RunModes.h"
#include "model/AppStateUnit.h"
#include "model/MainWindowHooks.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// Records what the modes asked of the window.
class TModesView : public IRunModeView {
 public:
  void CloseAllDialogs() override { Calls += "close;"; }
  void DisableControls(bool ARunMode) override { Calls += ARunMode ? "disable-run;" : "disable;"; ControlsOff = true; }
  void EnableControls(bool ARunMode) override { Calls += ARunMode ? "enable-run;" : "enable;"; ControlsOff = false; }
  void RefreshLists() override { Calls += "refresh;"; }
  void SetRefreshTimer(bool AOn) override { Timer = AOn; }
  void ReselectNode() override {}
  void ResetAfterModeChange() override { Calls += "reset;"; }
  std::string Calls;
  bool ControlsOff = false;
  bool Timer = false;
};

void SetClients(int ACount) { MainWindowLink().OPCClientsCount.store(ACount); }

}  // namespace

class TRunModesTest : public QObject {
  Q_OBJECT
 private slots:
  // Each row: a sequence of events; then whether polling runs and the manual flag.
  // s: Start command, x: Stop command, a: autostart, c/d: a client connects/leaves (the
  // server starts with Manual false on the first and asks for a stop after the last).
  void Sequences_data() {
    QTest::addColumn<QString>("events");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("manual");
    QTest::newRow("start then stop") << "sx" << false << false;
    QTest::newRow("start twice") << "ss" << true << true;
    QTest::newRow("start while a client polls: polling stops when it leaves") << "csd" << false << false;
    QTest::newRow("start, a client comes and goes: polling goes on") << "scd" << true << true;
    QTest::newRow("stop while a client is connected changes nothing") << "scx" << true << true;
    QTest::newRow("autostart outlives a client") << "acd" << true << false;
    QTest::newRow("autostart ends with Stop") << "acdx" << false << false;
    QTest::newRow("a client alone") << "cd" << false << false;
  }
  void Sequences() {
    QFETCH(QString, events);
    QFETCH(bool, running);
    QFETCH(bool, manual);
    TGuiRuntime runtime;
    TModesView view;
    TRunModes modes(view);
    int clients = 0;
    for (QChar e : events) {
      switch (e.toLatin1()) {
        case 's': modes.StartCommand(); break;
        case 'x': modes.StopCommand(); break;
        case 'a': modes.AutoStart(); break;
        case 'c':
          if (clients == 0) modes.SwitchToRunMode(false);
          SetClients(++clients);
          break;
        case 'd':
          SetClients(--clients);
          if (clients == 0) modes.SwitchToEditMode();
          break;
      }
    }
    QCOMPARE(AppState().Running(), running);
    QCOMPARE(modes.ManualStart(), manual);
    QCOMPARE(view.Timer, running);
    QCOMPARE(view.ControlsOff, running);
    SetClients(0);
    modes.StopCommand();
  }

  // A start that fails in the start sequence: edit mode, controls on, timer off, the error
  // passed on (the window shows it).
  void FailingStart() {
    TGuiRuntime runtime;
    AppState().AddStepHandler(asChannels, "failing", {[](bool) { throw std::runtime_error("нет порта"); }, {}});
    TModesView view;
    TRunModes modes(view);
    bool raised = false;
    try {
      modes.StartCommand();
    } catch (const std::runtime_error& e) {
      raised = std::string(e.what()) == "нет порта";
    }
    QVERIFY(raised);
    QVERIFY(!AppState().Running());
    QVERIFY(!view.ControlsOff);
    QVERIFY(!view.Timer);
    QVERIFY(!modes.Starting());
    QCOMPARE(QString::fromStdString(view.Calls), QString("close;disable-run;enable-run;"));
  }

  // A start asked for during a configuration operation runs once the operation ends.
  void StartDuringBusyRunsAfter() {
    TGuiRuntime runtime;
    TModesView view;
    TRunModes modes(view);
    modes.BeginBusy();
    modes.StartCommand();
    QVERIFY(!AppState().Running());
    QVERIFY(modes.StartPending());
    modes.EndBusy();
    QVERIFY(AppState().Running());
    QVERIFY(!modes.StartPending());
    modes.StopCommand();
    QVERIFY(!AppState().Running());
  }
};

ZORVU_GUI_TEST(TRunModesTest)
#include "RunModesTest.moc"
