// The user's paths through the window with real peers (the GuiEndToEnd entry of ctest). The
// CSV commands on the demo file: the PLC's tags exported, all its
// groups and tags deleted, the file imported back and the configuration exported as JSON and
// saved; then build/zorvu, started as the service, polls the saved file and serves the
// slave's values with good quality to a node-opcua client. A tag bound in its MQTT frame is
// published on the topic the frame showed, to a real mosquitto.
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "ServiceRunFixture.h"
#include "TestEditors.h"
#include "gui/editors/MQTTTagSettingsForm.h"
#include "servers/ServerParts.h"
#include "gui/main/MainForm.h"
#include "gui/dialogs/InfoWindows.h"
#include "gui/main/RegsModel.h"
#include "model/AppStateUnit.h"
#include "servers/opcua/OPCUA.h"
#include "integration/MosquittoBroker.h"
#include "integration/ZorvuProcess.h"
#include "integration/channels/TcpPeer.h"
#include "integration/platform/OpcUaClientPeer.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/GroupUnit.h"
#include "model/TagsUnit.h"
#include "support/ModbusSlaveProcess.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

std::string DemoFile(uint16_t ASlavePort, uint16_t AOpcUaPort) {
  std::ifstream in(std::string(ZORVU_SOURCE_DIR) + "/examples/demo.cfx");
  std::stringstream text;
  text << in.rdbuf();
  std::string xml = text.str();
  auto replace = [&xml](const std::string& AFrom, const std::string& ATo) {
    const size_t at = xml.find(AFrom);
    if (at != std::string::npos) xml.replace(at, AFrom.size(), ATo);
  };
  replace("port=\"1502\"", "port=\"" + std::to_string(ASlavePort) + "\"");
  replace("<opcua idents=\"false\"/>",
          "<opcua idents=\"false\"><server port=\"" + std::to_string(AOpcUaPort) + "\" root=\"Plant\"/></opcua>");
  return xml;
}

QStringList TagNameList(const TDevice& ADevice) {
  QStringList names;
  for (int i = 0; i < ADevice.Tags().Count(); ++i) names << QString::fromStdString(ADevice.Tags().GetItem(i)->FullName());
  return names;
}

}  // namespace

class TDesktopPathsTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    if (qEnvironmentVariableIsEmpty("ZORVU_GUI_E2E")) QSKIP("end to end: the GuiEndToEnd entry runs it");
  }

  void ExportDeleteImportSaveAndPoll() {
    zorvu::test::TModbusSlaveProcess slave({"--tcp", "0", "--period", "200", "--ramp", "holding:0"});
    QVERIFY(slave.Port() > 0);
    const uint16_t uaPort = zorvu::test::FreePort("127.0.0.1");
    zorvu::testing::TTempFolder temp;
    const std::string csv = temp.Path() + "/plc.csv", json = temp.Path() + "/plant.json",
                      cfx = temp.Path() + "/plant.cfx";
    {
      TGuiRuntime runtime;
      runtime.Load(DemoFile(slave.Port(), uaPort), temp.Path() + "/demo.cfx");
      TMainForm form;
      form.Initialize();
      TDevicesList& devices = runtime.Config().DevicesList();
      TDevice* plc = devices.GetDevice(devices.FindDeviceByFullName("PLC"));
      QVERIFY(plc);
      const QStringList before = TagNameList(*plc);
      QVERIFY(before.size() >= 2);
      form.GoToObject(plc);
      runtime.Files->Paths = {csv};
      form.ExportTagsToCSV();
      QVERIFY(std::filesystem::file_size(csv) > 0);
      QCOMPARE(runtime.Files->Asked.back().DefaultSuffix, std::string("csv"));
      QVERIFY(runtime.Files->Asked.back().Save);
      // "Удалить все группы и теги", as the model does it.
      plc->RemoveAllGroups();
      form.BuildObjectTree(plc);
      QCOMPARE(plc->Tags().Count(), 0);
      runtime.Files->Paths = {csv};
      form.ImportTagsFromCSV();
      QCOMPARE(TagNameList(*plc), before);
      QVERIFY(form.ConfigChanged());
      QCOMPARE(form.RegsModel().rowCount(), before.size());
      // The JSON form is an export (nothing reads it back); the plant file is the XML one.
      runtime.Files->Paths = {json, cfx};
      QVERIFY(form.Files().SaveConfiguration(true));
      std::ifstream exported(json);
      std::stringstream text;
      text << exported.rdbuf();
      QVERIFY(text.str().find("\"Counter\"") != std::string::npos);
      QVERIFY(form.Files().SaveConfiguration(true));
      QVERIFY(!form.ConfigChanged());
    }
    TServiceRun server(temp.Path() + "/profile", cfx);
    QVERIFY2(server.WaitOpcUa(), server.LogsTail().c_str());
    QCOMPARE(server.ReadGood(uaPort, "Plant/PLC/Process", "Counter").Status, std::string("Good"));
    QCOMPARE(server.Stop(), 0);
  }

  // The statistics count the node-opcua client connected to this process's OPC UA server.
  void StatisticsCountOpcUaClients() {
    qputenv("ZORVU_OPCUA_LISTEN_HOST", "127.0.0.1");
    const uint16_t uaPort = zorvu::test::FreePort("127.0.0.1");
    TGuiRuntime runtime;
    RegisterOpcUaServer();
    std::string xml = TConfigFixture().Device("Sim").Tags(2).Xml();
    xml.replace(xml.find("<opcdaservers/>"), 15,
                "<opcua idents=\"false\"><server port=\"" + std::to_string(uaPort) +
                    "\" root=\"Plant\"/></opcua><opcdaservers/>");
    runtime.Load(xml);
    TMainForm form;
    form.Initialize();
    form.CreateAuxWindows();
    form.Modes().StartCommand();
    QVERIFY(AppState().Running());
    zorvu::test::TOpcUaClientPeer client;
    QVERIFY(client.Ready());
    QVERIFY(client.ConnectTo(uaPort));
    form.ShowStatistic();
    QTRY_COMPARE_WITH_TIMEOUT(form.StatisticForm()->findChild<QLabel*>("OPCUAClientsCountLabel")->text(),
                              QString::fromUtf8("Количество подключенных OPC UA клиентов: 1"), 30000);
    form.StatisticForm()->close();
    client.Kill();
    form.Modes().StopCommand();
    QVERIFY(!AppState().Running());
  }

  // A tag bound in its MQTT frame (broker, full-path topic, auto-configuration) is published by
  // a running poll on the topic the frame showed, to a real mosquitto.
  void TagBoundInItsFrameIsPublished() {
    zorvu::testing::TMosquittoBroker mosquitto;
    QVERIFY(mosquitto.Start());
    zorvu::testing::TMqttTestClient observer(mosquitto.Port());
    QVERIFY(observer.Subscribe("plant/#"));
    TGuiRuntime runtime;
    RegisterMQTTServer();
    std::string xml = TConfigFixture().Device("Узел 1").TagGroup("Котельная").Tags(1, "Котельная").Xml();
    xml.replace(xml.find("<mqttbrokers/>"), 14,
                "<mqttbrokers><broker name=\"B1\" host=\"127.0.0.1\" port=\"" + std::to_string(mosquitto.Port()) +
                    "\" reconect_period=\"1000\" publishperiod=\"300\" prefix=\"plant\" pubsuff=\"out\"/></mqttbrokers>");
    runtime.Load(xml);
    TMainForm form;
    form.Initialize();
    TDevicesList& devices = runtime.Config().DevicesList();
    TDevice* device = devices.GetDevice(devices.FindDeviceByFullName("Узел 1"));
    TTag* tag = device->Tags().GetItem(0);
    TScopedTestEditors editors(dtSimulation);
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    QString shown;
    runner->Steps.push_back([&](QDialog& ADialog) {
      auto& editor = static_cast<TTestTagEditor&>(ADialog);
      editor.NameEdit->setText("Давление");
      auto* frame = ADialog.findChild<TMQTTTagSettingsForm*>();
      frame->MQTTBrokersBox->setCurrentIndex(1);
      frame->FullPathButton->click();
      frame->MQTTPublishCheckBox->setChecked(true);
      frame->AutoConfigCheckBox->setChecked(true);
      shown = frame->PubTopicEdit->text();
      editor.OkButton->click();
    });
    QVERIFY(TTagForm::ShowTagForm(&form, device, tag->Group(), tag, false));
    device->UpdateTagsNames();
    QCOMPARE(shown, QString("plant/UZEL_1/KOTELNAYA/DAVLENIE/out"));
    form.Modes().StartCommand();
    QVERIFY(AppState().Running());
    // The simulated tag gets a value; its change goes out, and the broker's period repeats it.
    tag->SetVQT(Value(int16_t(42)), 0xC0, 0);
    tag->CallUpdateEvents();
    std::optional<zorvu::testing::TMqttReceived> message;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!message && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents();
      message = observer.WaitMessage(shown.toStdString(), std::chrono::milliseconds(100));
    }
    form.Modes().StopCommand();
    const std::string logs = zorvu::testing::ServerLogs(TestFolder());
    QVERIFY2(message.has_value(), logs.substr(logs.size() > 3000 ? logs.size() - 3000 : 0).c_str());
  }
};

ZORVU_GUI_TEST(TDesktopPathsTest)
#include "DesktopPathsTest.moc"
