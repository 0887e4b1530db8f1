// A Betar tag made in its tag editor from the window polls the flow simulator's Betar meter:
// quality 192 after Start, and again after the configuration is saved and loaded afresh, its
// binding kept.
#include <QtGui/QAction>
#include <QtTest/QtTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "DeviceEditorsKit.h"
#include "GuiTestRegistry.h"
#include "GuiTestKit.h"
#include "TestEditors.h"
#include "gui/editors/ParamListTagForms.h"
#include "gui/main/MainForm.h"
#include "model/AppStateUnit.h"
#include "model/ParamsDevice.h"
#include "support/ModbusSlaveProcess.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

std::string BetarXml(uint16_t APort) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n<channels>\n"
         "<channel type=\"ethernet\" name=\"Бетар линия\" host=\"127.0.0.1\" port=\"" +
         std::to_string(APort) +
         "\" timeout=\"1000\" recperiod=\"1000\"/>\n</channels><mqttbrokers/><opcdaservers/><opcuaservers/><groups/>\n<devices>\n"
         "<device type=\"betwater\" name=\"Бетар\" channel=\"Бетар линия\" id=\"8\" trycount=\"3\" trydelay=\"1000\">\n"
         "<groups><group name=\"Г\"/></groups><tags><tag name=\"Т\" type=\"19\" group=\"Г\" intname=\"Состояние.Прямой поток\" period=\"1000\" rperiod=\"1000\"/></tags>\n</device>\n</devices>\n</root>\n";
}

// Stops polling when the scope ends if the app is still running. This covers an early return from
// a failed QVERIFY or QTRY, so no test leaves polling on. It holds only a reference, so the form
// must outlive the guard.
struct TStopGuard {
  TMainForm& Form;
  ~TStopGuard() {
    if (AppState().Running()) Form.Modes().StopCommand();
  }
};

}  // namespace

class TBetarTagPollTest : public QObject {
  Q_OBJECT
 private slots:
  void MadeTagReadsGood() {
    if (qEnvironmentVariableIsEmpty("ZORVU_GUI_E2E")) QSKIP("end to end: the GuiEndToEndBetarTag entry runs it");
    // Asks for TCP port 0. The QVERIFY below fails if Port() comes back zero.
    test::TModbusSlaveProcess meter({"--protocol", "betwater", "--address", "8", "--tcp", "0"}, ZORVU_FLOW_SIM);
    QVERIFY(meter.Port());
    TGuiRuntime runtime;
    runtime.Load(BetarXml(meter.Port()));
    QVERIFY(runtime.Config().Loaded());
    // The runner is installed before the form exists, so the tag editor opened by AddTagMenuItem
    // runs the scripted Steps instead of a user-driven modal loop.
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    auto form = std::make_unique<TMainForm>();
    form->Initialize();
    TDevice* device = FindDevice(runtime.Config(), "Бетар");
    QVERIFY(device);
    // Selecting the existing tag makes the add command act on its device.
    form->GoToTag(FindTag(runtime.Config(), "Бетар", "Г.Т"));
    // Period 500 marks the new tag. The file's own tag has 1000, so the search below can tell the
    // two apart.
    runner->Steps = {[](QDialog& ADialog) {
      QVERIFY(dynamic_cast<TBetarTagForm*>(&ADialog));
      Child<QLineEdit>(ADialog, "PeriodEdit")->setText("500");
      Child<QPushButton>(ADialog, "OkButton")->click();
    }};
    form->Action("AddTagMenuItem")->trigger();
    // Exactly one dialog must have run through the runner.
    QCOMPARE(runner->Runs, 1);
    TTag* tag = nullptr;
    // If several tags had period 500, the last one found would win.
    for (int i = 0; i < device->Tags().Count(); ++i)
      if (device->Tags().GetItem(i)->GetPeriod(0) == 500) tag = device->Tags().GetItem(i);
    QVERIFY(tag && tag != FindTag(runtime.Config(), "Бетар", "Г.Т"));
    // Bound to the first parameter as it opened.
    QCOMPARE(static_cast<TParamTag*>(tag)->InternalName(), std::string("Состояние.Прямой поток"));
    // The names are copied now because LoadConfig below rebuilds the devices, so the tag pointer
    // can't be used after it.
    const std::string fullName = tag->FullName();
    const std::string internalName = static_cast<TParamTag*>(tag)->InternalName();
    const std::string path = TestFolder() + "/betar-tag-poll.cfx";
    {
      // The guard is declared before Start so that a failing check inside this block still stops
      // polling. The explicit Stop at the end leaves the guard nothing to do.
      TStopGuard guard{*form};
      form->Modes().StartCommand();
      QVERIFY(AppState().Running());
      // Polls the quality for up to 30 s until it reads 192.
      QTRY_COMPARE_WITH_TIMEOUT(int(tag->GetQuality()), 192, 30000);
      form->Modes().StopCommand();
    }
    runtime.Config().SaveConfig(path);
    form->DoneMainWindow();
    form.reset();

    // The device pointer is looked up again because the loaded configuration replaces the old
    // objects.
    runtime.Config().LoadConfig(path);
    device = FindDevice(runtime.Config(), "Бетар");
    QVERIFY(device);
    auto* reloaded = dynamic_cast<TParamTag*>(device->Tags().FindTagByFullName(fullName));
    QVERIFY2(reloaded, fullName.c_str());
    QCOMPARE(reloaded->InternalName(), internalName);
    QCOMPARE(int(reloaded->GetPeriod(0)), 500);
    // A freshly loaded tag must not already show 192, so the 192 awaited below comes from the
    // second run's polling.
    QVERIFY(reloaded->GetQuality() != 192);
    TMainForm again;
    again.Initialize();
    // Declared after `again`, so the guard is destroyed first and stops polling while the window
    // is still alive.
    TStopGuard guard{again};
    again.Modes().StartCommand();
    QVERIFY(AppState().Running());
    QTRY_COMPARE_WITH_TIMEOUT(int(reloaded->GetQuality()), 192, 30000);
    // Shows the binding survived the save and load: the parameter is resolved and its full name is
    // the internal name saved earlier.
    QVERIFY(reloaded->Param());
    QCOMPARE(reloaded->Param()->FullName(), internalName);
    again.Modes().StopCommand();
    again.DoneMainWindow();
  }
};

ZORVU_GUI_TEST(TBetarTagPollTest)
#include "BetarTagPollTest.moc"
