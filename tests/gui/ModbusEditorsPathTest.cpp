// A plant built in the window with the Modbus editors (the GuiEndToEndModbusEditors entry of
// ctest): from a configuration without channels or devices, a TCP client channel through the
// channels editor, a Modbus TCP device through the device editor, a Float tag at 20 in byte
// order "1032" through the tag editor, the blocks planned again in the device editor, Save as;
// then build/zorvu, started as the service, polls the saved file against zorvu-modbus-slave and
// serves the tag with good quality to a node-opcua client.
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <filesystem>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "TestEditors.h"
#include "drivers/modbus/ModbusDevice.h"
#include "gui/dialogs/ChannelsForm.h"
#include "gui/editors/BlocksPanel.h"
#include "gui/editors/ModbusDeviceForm.h"
#include "gui/editors/ModbusTagForm.h"
#include "gui/editors/SelectChannelForm.h"
#include "gui/main/MainForm.h"
#include "integration/ZorvuProcess.h"
#include "integration/channels/TcpPeer.h"
#include "integration/platform/OpcUaClientPeer.h"
#include "model/Config.h"
#include "model/ConfigChannels.h"
#include "model/DevicesList.h"
#include "model/GroupUnit.h"
#include "support/ModbusSlaveProcess.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

class TModbusEditorsPathTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    if (qEnvironmentVariableIsEmpty("ZORVU_GUI_E2E")) QSKIP("end to end: the GuiEndToEndModbusEditors entry runs it");
  }

  void BuildSaveAndPoll() {
    // 12.5 as a float (0x41480000), low word first as "1032" reads it, in registers 20 and 21.
    zorvu::test::TModbusSlaveProcess slave({"--tcp", "0", "--holding", "20=0x0000,0x4148"});
    QVERIFY(slave.Port() > 0);
    const uint16_t uaPort = zorvu::test::FreePort("127.0.0.1");
    zorvu::testing::TTempFolder temp;
    const std::string cfx = temp.Path() + "/plant.cfx";
    {
      TGuiRuntime runtime;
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

      // The channel: "Добавить", the kind "TCP клиент", its address.
      const std::string port = std::to_string(slave.Port());
      // The channels editor's step runs the kind picker's inside it, then fills the fields.
      runner->Steps = {[port](QDialog& ADialog) {
                         dynamic_cast<TChannelsForm&>(ADialog).AddButtonClick();
                         Child<QLineEdit>(ADialog, "NameEdit")->setText(QString::fromUtf8("ПЛК"));
                         Child<QLineEdit>(ADialog, "IPEdit")->setText("127.0.0.1");
                         Child<QLineEdit>(ADialog, "PortEdit")->setText(QString::fromStdString(port));
                         ADialog.accept();
                       },
                       [](QDialog& ADialog) {
                         ADialog.findChild<QComboBox*>("ChannelTypeBox")->setCurrentIndex(1);
                         ADialog.accept();
                       }};
      form.Action("ChannelsToolButton")->trigger();
      QCOMPARE(config.Channels().Count(), 1);
      IDeviceChannel* channel = config.Channels().GetChannel(0);

      // The device: the kind picker, then the Modbus editor.
      bool rtuOffered = false;
      runner->Steps = {[](QDialog& ADialog) {
                         auto* list = Child<QListWidget>(ADialog, "DevicesListBox");
                         list->setCurrentItem(list->findItems("Modbus", Qt::MatchExactly).front());
                         Child<QPushButton>(ADialog, "OkButton")->click();
                       },
                       [channel, &rtuOffered](QDialog& ADialog) {
                         auto& editor = dynamic_cast<TModbusDeviceForm&>(ADialog);
                         editor.DeviceNameEdit->setText("PLC");
                         editor.IDEdit->setText("1");
                         auto* picker = editor.findChild<TSelectChannelForm*>();
                         picker->ChannelsBox->setCurrentIndex(picker->ChannelsBox->findText(
                             QString::fromStdString(channel->Name())));
                         rtuOffered = editor.RTUOverIPCheckBox->isVisibleTo(&editor);
                         editor.OkButton->click();
                       }};
      form.AddDevice();
      QVERIFY(rtuOffered);
      auto* device =
          dynamic_cast<TModbusDevice*>(config.DevicesList().GetDevice(config.DevicesList().FindDeviceByFullName("PLC")));
      QVERIFY(device);
      QCOMPARE(device->GetChannel(0), channel);

      // The tag group as the window's group command makes it; in it the tag: Float at 20, "1032".
      std::unique_ptr<TGroup> made = device->CreateGroup(nullptr);
      made->SetName("Process");
      TGroup* group = made.get();
      device->Groups().Add(std::move(made));
      runner->Steps = {[](QDialog& ADialog) {
        auto& editor = dynamic_cast<TModbusTagForm&>(ADialog);
        editor.TagNameEdit->setText("Temperature");
        editor.TagDataTypeBox->setCurrentText("Float");
        editor.TagAddressEdit->setText("20");
        editor.TagDataFormatBox->setCurrentText("1032");
        editor.AccessComboBox->setCurrentIndex(1);
        editor.OkButton->click();
      }};
      std::unique_ptr<TTag> tag;
      QVERIFY(TTagForm::ShowTagForm(&form, device, group, nullptr, false, &tag));
      device->AddTag(std::move(tag));
      QCOMPARE(device->Tags().Count(), 1);

      // "Пересчитать блоки опроса" in the device editor, then OK.
      int planned = 0;
      runner->Steps = {[&planned](QDialog& ADialog) {
        auto& editor = dynamic_cast<TModbusDeviceForm&>(ADialog);
        editor.BlocksBox->RecalcBlocksButtonClick();
        planned = editor.BlocksBox->BlockListBox->count();
        editor.OkButton->click();
      }};
      form.GoToObject(device);
      form.Action("EditDeviceMenuItem")->trigger();
      QCOMPARE(planned, 1);
      QCOMPARE(device->Blocks().Count(), 1);
      auto* block = dynamic_cast<TModbusBlock*>(device->Blocks().GetItem(0));
      QCOMPARE(block->StartReg(), 20);
      QCOMPARE(block->Count(), 2);

      runtime.Files->Paths = {cfx};
      QVERIFY(form.Files().SaveConfiguration(true));
      QVERIFY(!form.ConfigChanged());
      form.DoneMainWindow();
    }
    const std::string profile = temp.Path() + "/profile", run = temp.Path() + "/run";
    std::filesystem::create_directories(run);
    zorvu::testing::TZorvuProcess server(profile, run, {"-CONFIG:" + cfx}, {{"INVOCATION_ID", "1"}});
    QVERIFY(server.Started());
    QVERIFY2(zorvu::testing::WaitFor(
                 [&] {
                   return zorvu::testing::ServerLogs(profile).find("Поток OPC UA успешно запущен") != std::string::npos;
                 },
                 std::chrono::seconds(120)),
             zorvu::testing::ServerLogs(profile).c_str());
    zorvu::test::TOpcUaClientPeer client;
    QVERIFY(client.Ready());
    QVERIFY(client.ConnectTo(uaPort));
    const auto tags = client.Children("Plant/PLC/Process");
    QVERIFY(tags.count("Temperature"));
    zorvu::test::TUaReadAnswer read;
    QVERIFY(zorvu::testing::WaitFor(
        [&] {
          return (read = zorvu::test::ParseUaRead(client.Command("read " + tags.at("Temperature")))).Status == "Good";
        },
        std::chrono::seconds(30)));
    QCOMPARE(read.Type, std::string("Float"));
    QCOMPARE(read.Json, std::string("12.5"));
    QCOMPARE(server.Stop(SIGTERM), 0);
  }
};

ZORVU_GUI_TEST(TModbusEditorsPathTest)
#include "ModbusEditorsPathTest.moc"
