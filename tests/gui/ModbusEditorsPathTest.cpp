// A plant built in the window from nothing (the GuiEndToEndModbusEditors entry of ctest): a TCP
// client and a serial channel through the channels editor, a broker through the brokers dialog,
// a Modbus TCP and a Modbus RTU device through the device editor and its channel picker, tags
// through the tag editor (a Float at 20 in byte order "1032" bound to the broker in its MQTT
// page; a Bool at "100.3"; a coil), the blocks planned again, Save as. build/zorvu, started as
// the service, polls the saved file against both slaves (TCP on loopback, RTU over a socat pty),
// serves every tag Good to node-opcua and publishes the bound one to mosquitto. Then the window
// opens the saved file and runs it: a manual write of 42 reaches the slave, "Обновить" polls.
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

#include "EditingFixture.h"
#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "LiveWriteKit.h"
#include "ServiceRunFixture.h"
#include "TestEditors.h"
#include "channels/LogCapture.h"
#include "drivers/modbus/ModbusDevice.h"
#include "gui/dialogs/ChannelsForm.h"
#include "gui/dialogs/MQTTBrokersForm.h"
#include "gui/editors/BlocksPanel.h"
#include "gui/editors/MQTTTagSettingsForm.h"
#include "gui/editors/ModbusDeviceForm.h"
#include "gui/editors/ModbusTagForm.h"
#include "gui/editors/SelectChannelForm.h"
#include "gui/main/MainForm.h"
#include "integration/MosquittoBroker.h"
#include "integration/channels/TcpPeer.h"
#include "integration/platform/SocatPty.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/ConfigChannels.h"
#include "model/ConfigMqtt.h"
#include "model/GroupUnit.h"
#include "servers/mqtt/MQTTSettingsList.h"
#include "support/ModbusSlaveProcess.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

constexpr int RTU_UNIT = 7;
const char* const RTU_BAUD = "19200";

// The far ends of the wire: a TCP slave with 12.5 as a float, low word first ("1032"), in
// registers 20 and 21; an RTU slave on a pty pair with bit 3 of register 100 and coil 5 set;
// a broker.
struct TPlantPeers {
  zorvu::test::TModbusSlaveProcess Tcp{{"--tcp", "0", "--print-writes", "--holding", "20=0x0000,0x4148"}};
  zorvu::test::TSocatPty Pty;
  zorvu::test::TModbusSlaveProcess Rtu{{"--rtu", Pty.PathB(), "--baud", RTU_BAUD, "--unit", std::to_string(RTU_UNIT),
                                        "--holding", "100=0x0008", "--coil", "5=1"}};
  zorvu::testing::TMosquittoBroker Broker;
};

// A tag as the user fills the Modbus tag editor.
struct TTagEntry {
  const char* Name;
  const char* Type;
  const char* Space;  // nullptr: the editor's choice
  const char* Address;
  const char* Format;  // nullptr: the editor's default
  int Access;          // item of the access list
  bool Publish;        // bound to the first broker in the MQTT page, named by full path
};

// The channels editor: "Добавить" twice (the kind picker runs inside it), a TCP client to the
// slave and a serial line on the pty.
void AddChannels(TMainForm& AForm, TLoopDialogRunner& ARunner, uint16_t ATcpPort, const std::string& APty) {
  const QString port = QString::number(ATcpPort), line = QString::fromStdString(APty);
  auto kind = [](int AIndex) {
    return [AIndex](QDialog& ADialog) {
      Child<QComboBox>(ADialog, "ChannelTypeBox")->setCurrentIndex(AIndex);
      ADialog.accept();
    };
  };
  ARunner.Steps = {[port, line](QDialog& ADialog) {
                     auto& editor = dynamic_cast<TChannelsForm&>(ADialog);
                     editor.AddButtonClick();
                     Child<QLineEdit>(ADialog, "NameEdit")->setText(QString::fromUtf8("ПЛК"));
                     Child<QLineEdit>(ADialog, "IPEdit")->setText("127.0.0.1");
                     Child<QLineEdit>(ADialog, "PortEdit")->setText(port);
                     editor.AddButtonClick();
                     Child<QLineEdit>(ADialog, "NameEdit")->setText(QString::fromUtf8("Линия"));
                     Child<QComboBox>(ADialog, "ComPortBox")->setEditText(line);
                     Child<QComboBox>(ADialog, "SpeedBox")->setCurrentText(RTU_BAUD);
                     ADialog.accept();
                   },
                   kind(1), kind(0)};
  AForm.Action("ChannelsToolButton")->trigger();
}

// The brokers dialog: one broker on the test's mosquitto.
void AddBroker(TMainForm& AForm, TLoopDialogRunner& ARunner, uint16_t APort) {
  ARunner.Steps = {[APort](QDialog& ADialog) {
    auto& brokers = dynamic_cast<TMQTTBrokersForm&>(ADialog);
    brokers.AddButtonClick();
    Child<QLineEdit>(ADialog, "NameEdit")->setText("Plant");
    Child<QLineEdit>(ADialog, "AddressEdit")->setText("127.0.0.1");
    Child<QLineEdit>(ADialog, "PortEdit")->setText(QString::number(APort));
    Child<QLineEdit>(ADialog, "PublishPeriodEdit")->setText("300");
    ADialog.accept();
  }};
  AForm.Action("MQTTToolButton")->trigger();
}

// "Добавить устройство": the kind picker, then the Modbus editor with the channel chosen in its
// picker. Whether the editor offered "RTU через TCP" for that channel comes back in ARtuOffered.
TModbusDevice* AddModbusDevice(TMainForm& AForm, TLoopDialogRunner& ARunner, const std::string& AName, int AId,
                               const std::string& AChannel, bool& ARtuOffered) {
  ARunner.Steps = {[](QDialog& ADialog) {
                     auto* list = Child<QListWidget>(ADialog, "DevicesListBox");
                     list->setCurrentItem(list->findItems("Modbus", Qt::MatchExactly).front());
                     Child<QPushButton>(ADialog, "OkButton")->click();
                   },
                   [AName, AId, AChannel, &ARtuOffered](QDialog& ADialog) {
                     auto& editor = dynamic_cast<TModbusDeviceForm&>(ADialog);
                     editor.DeviceNameEdit->setText(QString::fromStdString(AName));
                     editor.IDEdit->setText(QString::number(AId));
                     auto* picker = editor.findChild<TSelectChannelForm*>();
                     picker->ChannelsBox->setCurrentIndex(
                         picker->ChannelsBox->findText(QString::fromStdString(AChannel)));
                     ARtuOffered = editor.RTUOverIPCheckBox->isVisibleTo(&editor);
                     editor.OkButton->click();
                   }};
  AForm.AddDevice();
  return dynamic_cast<TModbusDevice*>(FindDevice(*GetConfiguration(), AName));
}

// A tag group through the window's group command on the selected device.
TGroup* AddTagGroup(TMainForm& AForm, TLoopDialogRunner& ARunner, TDevice& ADevice, const std::string& AName) {
  AForm.GoToObject(&ADevice);
  ARunner.Steps = {GroupName(AName)};
  AForm.AddGroup();
  const int index = ADevice.Groups().FindGroupByFullName(AName);
  return index < 0 ? nullptr : ADevice.Groups().GetItem(index);
}

// "Добавить тег" on the group: the Modbus tag editor filled as the entry says. The topic the
// MQTT page showed for a published tag comes back in ATopic.
void AddModbusTag(TMainForm& AForm, TLoopDialogRunner& ARunner, TGroup& AGroup, const TTagEntry& AEntry,
                  QString& ATopic) {
  AForm.GoToObject(&AGroup);
  ARunner.Steps = {[AEntry, &ATopic](QDialog& ADialog) {
    auto& editor = dynamic_cast<TModbusTagForm&>(ADialog);
    editor.TagNameEdit->setText(AEntry.Name);
    editor.TagDataTypeBox->setCurrentText(AEntry.Type);
    if (AEntry.Space) editor.TagSpaceBox->setCurrentText(AEntry.Space);
    editor.TagAddressEdit->setText(AEntry.Address);
    if (AEntry.Format) editor.TagDataFormatBox->setCurrentText(AEntry.Format);
    editor.AccessComboBox->setCurrentIndex(AEntry.Access);
    if (AEntry.Publish) {
      editor.PageControl->setCurrentWidget(editor.MQTTSheet);
      auto* frame = editor.findChild<TMQTTTagSettingsForm*>();
      frame->MQTTBrokersBox->setCurrentIndex(1);
      frame->FullPathButton->click();
      frame->MQTTPublishCheckBox->setChecked(true);
      ATopic = frame->PubTopicEdit->text();
    }
    editor.OkButton->click();
  }};
  AForm.AddTag();
}

// "Пересчитать блоки опроса" in the device editor, then OK; the blocks the editor listed.
int RecalcBlocks(TMainForm& AForm, TLoopDialogRunner& ARunner, TDevice& ADevice) {
  int planned = -1;
  ARunner.Steps = {[&planned](QDialog& ADialog) {
    auto& editor = dynamic_cast<TModbusDeviceForm&>(ADialog);
    editor.BlocksBox->RecalcBlocksButtonClick();
    planned = editor.BlocksBox->BlockListBox->count();
    editor.OkButton->click();
  }};
  AForm.GoToObject(&ADevice);
  AForm.Action("EditDeviceMenuItem")->trigger();
  return planned;
}

// The block of the device with that read function, or none.
TModbusBlock* BlockOf(TDevice& ADevice, int AFunction) {
  for (int i = 0; i < ADevice.Blocks().Count(); ++i)
    if (auto* block = dynamic_cast<TModbusBlock*>(ADevice.Blocks().GetItem(i)); block && block->Cmd() == AFunction)
      return block;
  return nullptr;
}

}  // namespace

class TModbusEditorsPathTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    if (qEnvironmentVariableIsEmpty("ZORVU_GUI_E2E")) QSKIP("end to end: the GuiEndToEndModbusEditors entry runs it");
  }

  void BuildSavePollAndWrite() {
    TPlantPeers peers;
    QVERIFY(peers.Tcp.Port() > 0);
    QVERIFY(peers.Broker.Start());
    const uint16_t uaPort = zorvu::test::FreePort("127.0.0.1");
    zorvu::testing::TTempFolder temp;
    const std::string cfx = temp.Path() + "/plant.cfx";
    TGuiRuntime runtime;
    // The window's configuration keeps brokers as the program's does (no publishing in-process).
    RegisterMQTTBrokers();
    // Empty but for the OPC UA server the service will offer the values on.
    runtime.Load("<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><channels/><mqttbrokers/>"
                 "<opcua idents=\"false\"><server port=\"" + std::to_string(uaPort) +
                     "\" root=\"Plant\"/></opcua><opcdaservers/><opcuaservers/><groups/><devices/></root>",
                 temp.Path() + "/empty.cfx");
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    TConfiguration& config = runtime.Config();
    TMainForm form;
    form.Initialize();

    AddChannels(form, *runner, peers.Tcp.Port(), peers.Pty.PathA());
    QCOMPARE(config.Channels().Count(), 2);
    AddBroker(form, *runner, peers.Broker.Port());
    QCOMPARE(config.MQTTBrokers().Count(), 1);

    bool rtuOffered = false;
    TModbusDevice* plc = AddModbusDevice(form, *runner, "PLC", 1, "ПЛК", rtuOffered);
    QVERIFY(plc);
    QVERIFY(rtuOffered);  // "RTU через TCP" is for a channel that is not serial
    QCOMPARE(plc->GetChannel(0)->Name(), std::string("ПЛК"));
    TModbusDevice* meter = AddModbusDevice(form, *runner, "Meter", RTU_UNIT, "Линия", rtuOffered);
    QVERIFY(meter);
    QVERIFY(!rtuOffered);
    QCOMPARE(meter->GetChannel(0)->Name(), std::string("Линия"));
    QCOMPARE(int(meter->ID()), RTU_UNIT);

    TGroup* process = AddTagGroup(form, *runner, *plc, "Process");
    TGroup* inputs = AddTagGroup(form, *runner, *meter, "Inputs");
    QVERIFY(process && inputs);
    QString topic, unused;
    AddModbusTag(form, *runner, *process, {"Temperature", "Float", nullptr, "20", "1032", 0, true}, topic);
    AddModbusTag(form, *runner, *inputs, {"Alarm", "Bool", "HOLDING REGS (0x03)", "100.3", nullptr, 1, false}, unused);
    AddModbusTag(form, *runner, *inputs, {"Pump", "Bool", "COILS (0x01)", "5", nullptr, 1, false}, unused);
    QCOMPARE(plc->Tags().Count(), 1);
    QCOMPARE(meter->Tags().Count(), 2);
    QVERIFY(!topic.isEmpty());

    QCOMPARE(RecalcBlocks(form, *runner, *plc), 1);
    TModbusBlock* floats = BlockOf(*plc, 3);
    QVERIFY(floats);
    QCOMPARE(int(floats->StartReg()), 20);
    QCOMPARE(int(floats->Count()), 2);
    QCOMPARE(RecalcBlocks(form, *runner, *meter), 2);
    QVERIFY(BlockOf(*meter, 3) && BlockOf(*meter, 1));
    QCOMPARE(int(BlockOf(*meter, 3)->StartReg()), 100);
    QCOMPARE(int(BlockOf(*meter, 1)->StartReg()), 5);
    // The copy the editor worked on kept every tag.
    QCOMPARE(meter->Tags().Count(), 2);

    runtime.Files->Paths = {cfx};
    QVERIFY(form.Files().SaveConfiguration(true));
    QVERIFY(!form.ConfigChanged());

    // The service on the saved file: both slaves polled, every tag Good, the bound one published.
    {
      zorvu::testing::TMqttTestClient observer(peers.Broker.Port());
      QVERIFY(observer.Subscribe(topic.toStdString()));
      TServiceRun server(temp.Path() + "/profile", cfx);
      QVERIFY2(server.WaitOpcUa(), server.LogsTail().c_str());
      struct TRead {
        const char* Folder;
        const char* Name;
        const char* Type;
        const char* Json;
      };
      for (const TRead& expected : {TRead{"Plant/PLC/Process", "Temperature", "Float", "12.5"},
                                    TRead{"Plant/Meter/Inputs", "Alarm", "Boolean", "true"},
                                    TRead{"Plant/Meter/Inputs", "Pump", "Boolean", "true"}}) {
        const zorvu::test::TUaReadAnswer read = server.ReadGood(uaPort, expected.Folder, expected.Name);
        QVERIFY2(read.Status == "Good", (std::string(expected.Name) + ": " + read.Status + "\n" + server.LogsTail()).c_str());
        QCOMPARE(read.Type, std::string(expected.Type));
        QCOMPARE(read.Json, std::string(expected.Json));
      }
      const std::optional<zorvu::testing::TMqttReceived> message = observer.WaitMessage(topic.toStdString());
      QVERIFY2(message.has_value(), (peers.Broker.Log() + server.LogsTail()).c_str());
      QVERIFY2(message->Payload.find("12.5") != std::string::npos, message->Payload.c_str());
      QCOMPARE(server.Stop(), 0);
    }

    // Back in the window: the saved file opened and run; 42 typed into the value dialog goes to
    // the slave ("1032": 0x0000 at 20, 0x4228 at 21) and is polled back; "Обновить" logs.
    zorvu::test::TLogCapture logs;
    runtime.Files->Paths = {cfx};
    form.Files().OpenCommand();
    QCOMPARE(QString::fromStdString(config.ConfigPath()), QString::fromStdString(cfx));
    plc = dynamic_cast<TModbusDevice*>(FindDevice(config, "PLC"));
    QVERIFY(plc);
    form.show();
    form.GoToObject(plc);
    form.Modes().StartCommand();
    QVERIFY(AppState().Running());
    TTag* temperature = plc->Tags().GetItem(0);
    QTRY_VERIFY_WITH_TIMEOUT((temperature->GetQuality() & 0xC0) == 0xC0, 10000);
    QVERIFY(SelectTag(form, plc, "Temperature"));
    TValueScript script;
    UiServices().Dialogs = runtime.Dialogs;
    runtime.Dialogs->Script = script.Type("42");
    form.Action("WriteTagMenuItem")->trigger();
    QCOMPARE(script.Runs, 1);
    QCOMPARE(script.Shown, QString("12.5"));
    QVERIFY(!peers.Tcp.WaitLine("write holding 21 16936").empty());
    QVERIFY(logs.WaitFor("Ручная запись значения 42 в тег PLC.Process.Temperature"));
    QTRY_COMPARE_WITH_TIMEOUT(temperature->GetValue().AsDouble(), 42.0, 10000);
    form.ButtonsPanel().findChild<QPushButton*>("UpdateButton")->click();
    QVERIFY(logs.WaitFor("Команда от пользователя на внеочередной опрос устройства - PLC"));
    TTag* alarm = FindDevice(config, "Meter")->Tags().FindTagByFullName("Meter.Inputs.Alarm");
    QVERIFY(alarm);
    QTRY_VERIFY_WITH_TIMEOUT((alarm->GetQuality() & 0xC0) == 0xC0, 10000);
    form.Modes().StopCommand();
    QVERIFY(!AppState().Running());
    form.DoneMainWindow();
  }
};

ZORVU_GUI_TEST(TModbusEditorsPathTest)
#include "ModbusEditorsPathTest.moc"
