// The manual write and the commands on running devices: the value dialog's conversions, the
// rules that keep the write command away, the error box, the look-up again after the dialog,
// the extra poll, the channel switch, the request to OPC DA clients; then a write of 42 and an
// extra poll through the window against the libmodbus slave.
#include <QtTest/QtTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "LiveWriteKit.h"
#include "channels/LogCapture.h"
#include "gui/dialogs/ValueForm.h"
#include "gui/main/MainForm.h"
#include "gui/main/RegsModel.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/MainWindowHooks.h"
#include "model/TagsUnit.h"
#include "model/WriteTaskUnit.h"
#include "support/ModbusSlaveProcess.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// A simulation device "Sim" and a Modbus device "PLC" without a channel, each with tags of
// the types the dialog treats apart.
std::string MixedConfig() {
  const std::string tags =
      "<tag name=\"Word\" type=\"18\" group=\"G\" access=\"0\"/>"
      "<tag name=\"ReadOnly\" type=\"18\" group=\"G\" access=\"1\"/>"
      "<tag name=\"Flag\" type=\"11\" group=\"G\" access=\"0\"/>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><channels/><groups/><devices>"
         "<device type=\"simulation\" name=\"Sim\"><groups><group name=\"G\"/></groups><tags>" + tags +
         "</tags></device><device type=\"modbus\" name=\"PLC\" id=\"1\"><groups><group name=\"G\"/></groups><tags>" +
         tags + "</tags></device></devices></root>";
}

}  // namespace

class TManualWriteTest : public QObject {
  Q_OBJECT
 private slots:
  // The dialog's value in the tag's type: a double for a scaled tag, a Boolean from the list,
  // and a text that does not convert raises.
  void ValueConversion_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("scaled");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("resultType");
    QTest::addColumn<QString>("result");  // empty: raises
    QTest::newRow("word") << 18 << false << "42" << 18 << "42";
    QTest::newRow("scaled integer takes 12.5") << 2 << true << "12.5" << 5 << "12.5";
    QTest::newRow("letters for a number") << 18 << false << "abc" << 0 << "";
    QTest::newRow("comma is no decimal point") << 5 << false << "1,5" << 0 << "";
    QTest::newRow("text") << 8 << false << "слово" << 8 << "слово";
    QTest::newRow("Boolean FALSE") << 11 << false << "FALSE" << 11 << "False";
  }
  void ValueConversion() {
    QFETCH(int, type);
    QFETCH(bool, scaled);
    QFETCH(QString, text);
    QFETCH(int, resultType);
    QFETCH(QString, result);
    TGuiRuntime runtime;
    TSimpleTag tag;
    tag.SetName("T");
    tag.SetvType(static_cast<uint16_t>(type));
    tag.SetEnableScale(scaled);
    if (scaled) tag.SetScale(Value(0), Value(100), Value(0.0), Value(10.0));
    TValueForm form(nullptr);
    form.SetTag(&tag);
    if (type == varBoolean)
      form.ValBox->setCurrentText(text);
    else
      form.ValEdit->setText(text);
    QCOMPARE(QString::fromStdString(form.TextValue()), text);
    if (result.isEmpty()) {
      QVERIFY_THROWS_EXCEPTION(std::exception, form.GetValue());
      return;
    }
    const Value value = form.GetValue();
    QCOMPARE(int(value.VarType()), resultType);
    QCOMPARE(QString::fromStdString(VarToStr(value)), result);
  }

  // What the dialog shows: a Boolean without a value as "TRUE", a false one as "FALSE", other
  // types as text in the edit.
  void ValueShown() {
    TGuiRuntime runtime;
    TSimpleTag flag;
    flag.SetName("Flag");
    flag.SetvType(varBoolean);
    flag.SetInitialValue();  // no value yet
    QVERIFY(flag.GetValue().IsNull());
    TValueForm form(nullptr);
    form.SetTag(&flag);
    QVERIFY(form.ValBox->isVisibleTo(&form) && !form.ValEdit->isVisibleTo(&form));
    QCOMPARE(form.ValBox->currentText(), QString("TRUE"));
    QCOMPARE(form.ValNameLabel->text(), QString("Flag"));
    flag.SetValue(Value(false));
    form.SetTag(&flag);
    QCOMPARE(form.ValBox->currentText(), QString("FALSE"));
    TSimpleTag word;
    word.SetvType(varWord);
    word.SetValue(Value(uint16_t{7}));
    form.SetTag(&word);
    QVERIFY(!form.ValBox->isVisibleTo(&form) && form.ValEdit->isVisibleTo(&form));
    QCOMPARE(form.ValEdit->text(), QString("7"));
    QCOMPARE(form.windowTitle(), QString("Ввод данных"));
  }

  // When the command does nothing at all (no dialog): a read-only tag; with an OPC DA client
  // connected, every device but a simulation device.
  void WriteCommandGuards_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<int>("clients");
    QTest::addColumn<bool>("dialog");
    QTest::newRow("simulation") << "Sim" << "Word" << 0 << true;
    QTest::newRow("modbus") << "PLC" << "Word" << 0 << true;
    QTest::newRow("read-only tag") << "Sim" << "ReadOnly" << 0 << false;
    QTest::newRow("client, modbus") << "PLC" << "Word" << 1 << false;
    QTest::newRow("client, simulation") << "Sim" << "Word" << 1 << true;
  }
  void WriteCommandGuards() {
    QFETCH(QString, device);
    QFETCH(QString, tag);
    QFETCH(int, clients);
    QFETCH(bool, dialog);
    TGuiRuntime runtime;
    runtime.Load(MixedConfig());
    test::TLogCapture logs;
    TMainForm form;
    form.Initialize();
    AppState().SetRunning(true);
    TDevice* target = FindDevice(runtime.Config(), device.toStdString());
    QVERIFY(SelectTag(form, target, tag.toStdString()));
    MainWindowLink().OPCClientsCount.store(clients);
    TValueScript script;
    runtime.Dialogs->Script = script.Type("5");
    form.WriteTagValue();
    MainWindowLink().OPCClientsCount.store(0);
    AppState().SetRunning(false);
    QCOMPARE(script.Runs, dialog ? 1 : 0);
    TTag* written = target->Tags().FindTagByFullName(device.toStdString() + ".G." + tag.toStdString());
    QVERIFY(written);
    if (!dialog) {
      QVERIFY(written->GetWriteValue().IsEmpty() || written->GetWriteValue().IsNull());
      return;
    }
    QCOMPARE(VarToStr(written->GetWriteValue()), std::string("5"));
    QVERIFY(logs.WaitFor("Ручная запись значения 5 в тег " + written->FullName()));
    // Handed to the device as a write task, not pushed into its list from this thread.
    QCOMPARE(target->WriteTasksCount(), 1);
  }

  // Letters for a number: the error box (first line repeats the text as typed), logged, and
  // nothing handed to the device.
  void UnconvertibleTextShowsTheErrorBox() {
    TGuiRuntime runtime;
    runtime.Load(MixedConfig());
    test::TLogCapture logs;
    TMainForm form;
    form.Initialize();
    AppState().SetRunning(true);
    TDevice* sim = FindDevice(runtime.Config(), "Sim");
    QVERIFY(SelectTag(form, sim, "Word"));
    TValueScript script;
    runtime.Dialogs->Script = script.Type("abc");
    form.WriteTagValue();
    AppState().SetRunning(false);
    QCOMPARE(runtime.Prompts->Texts.size(), size_t{1});
    const std::string text = runtime.Prompts->Texts.front();
    QVERIFY2(text.rfind("Не удалось записать значение \"abc\" в устройство!\n\rОшибка: ", 0) == 0, text.c_str());
    QVERIFY(runtime.Prompts->Kinds.front() == TPromptKind::pkError);
    QVERIFY(logs.WaitFor("Не удалось записать значение \"abc\" в устройство!"));
    QCOMPARE(sim->WriteTasksCount(), 0);
  }

  // Polling that stopped while the dialog was open: the tag is not written.
  void StopWhileTheDialogIsOpenWritesNothing() {
    TGuiRuntime runtime;
    runtime.Load(MixedConfig());
    test::TLogCapture logs;
    TMainForm form;
    form.Initialize();
    AppState().SetRunning(true);
    TDevice* sim = FindDevice(runtime.Config(), "Sim");
    QVERIFY(SelectTag(form, sim, "Word"));
    TValueScript script;
    runtime.Dialogs->Script = script.Type("9", [] { AppState().SetRunning(false); });
    form.WriteTagValue();
    QCOMPARE(script.Runs, 1);
    TTag* tag = sim->Tags().FindTagByFullName("Sim.G.Word");
    QVERIFY(tag->GetWriteValue().IsEmpty() || tag->GetWriteValue().IsNull());
    QCOMPARE(sim->WriteTasksCount(), 0);
    QCOMPARE(logs.Count("Ручная запись"), 0);
  }

  // The channel switch sets the device's flag; the item shows only with both channels. Without
  // an OPC DA server the disconnect request is only logged.
  void SwitchChannelAndDisconnect() {
    TGuiRuntime runtime;
    runtime.Load(MixedConfig());
    test::TLogCapture logs;
    TMainForm form;
    form.Initialize();
    AppState().SetRunning(true);
    TDevice* plc = FindDevice(runtime.Config(), "PLC");
    form.GoToObject(plc);
    QVERIFY(!form.Action("SwitchChannelContextMenuItem")->isVisible());
    form.SwitchChannelContextMenuItemClick();
    QVERIFY(plc->ChangeChannel());
    form.Action("DisconnectFromClientsMenu")->trigger();
    AppState().SetRunning(false);
    QVERIFY(logs.WaitFor("Error in ShutdownRequest: OPCSERV: No item server"));
  }

  // The real road: polling against the slave, 42 typed into the dialog reaches the slave's
  // register and is logged; "Обновить" logs the extra poll.
  void WriteReachesTheSlave() {
    test::TModbusSlaveProcess slave({"--tcp", "0", "--print-writes"});
    QVERIFY(slave.Port() > 0);
    TGuiRuntime runtime;
    runtime.Load("<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><channels><channel type=\"ethernet\" "
                 "name=\"Slave\" host=\"127.0.0.1\" port=\"" + std::to_string(slave.Port()) +
                 "\" timeout=\"300\" recperiod=\"200\"/></channels><mqttbrokers/><opcdaservers/><opcuaservers/>"
                 "<groups/><devices><device type=\"modbus\" name=\"PLC\" channel=\"Slave\" id=\"1\"><groups>"
                 "<group name=\"Process\"/></groups><blocks><block period=\"100\" trycount=\"1\" trydelay=\"100\"/>"
                 "</blocks><tags><tag name=\"Setpoint\" type=\"18\" group=\"Process\" access=\"0\" addr=\"5\" "
                 "waddr=\"5\" space=\"2\"/></tags></device></devices></root>");
    test::TLogCapture logs;
    TMainForm form;
    form.Initialize();
    form.show();
    TDevice* plc = FindDevice(runtime.Config(), "PLC");
    form.GoToObject(plc);
    form.Modes().StartCommand();
    QVERIFY(AppState().Running());
    TTag* tag = plc->Tags().GetItem(0);
    QTRY_VERIFY_WITH_TIMEOUT((tag->GetQuality() & 0xC0) == 0xC0, 10000);
    QVERIFY(SelectTag(form, plc, "Setpoint"));
    TValueScript script;
    runtime.Dialogs->Script = script.Type("42");
    form.Action("WriteTagMenuItem")->trigger();
    QCOMPARE(script.Runs, 1);
    QCOMPARE(script.Shown, QString("0"));
    QVERIFY(!slave.WaitLine("write holding 5 42").empty());
    QVERIFY(logs.WaitFor("Ручная запись значения 42 в тег PLC.Process.Setpoint"));
    auto* update = form.ButtonsPanel().findChild<QPushButton*>("UpdateButton");
    QVERIFY(update->isVisible());
    QVERIFY(!form.ButtonsPanel().findChild<QPushButton*>("ControlButton1")->isVisible());
    update->click();
    QVERIFY(logs.WaitFor("Команда от пользователя на внеочередной опрос устройства - PLC"));
    form.Modes().StopCommand();
    QVERIFY(!AppState().Running());
  }
};

ZORVU_GUI_TEST(TManualWriteTest)
#include "ManualWriteTest.moc"
