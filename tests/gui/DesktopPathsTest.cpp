// The user's paths through the window with real peers (the GuiEndToEnd entry of ctest). The
// CSV commands on the demo file: the PLC's tags exported, all its
// groups and tags deleted, the file imported back and the configuration exported as JSON and
// saved; then build/zorvu, started as the service, polls the saved file and serves the
// slave's values with good quality to a node-opcua client.
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "gui/main/MainForm.h"
#include "gui/dialogs/InfoWindows.h"
#include "gui/main/RegsModel.h"
#include "model/AppStateUnit.h"
#include "servers/opcua/OPCUA.h"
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

QStringList TagNames(const TDevice& ADevice) {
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
      const QStringList before = TagNames(*plc);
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
      QCOMPARE(TagNames(*plc), before);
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
    QVERIFY(tags.count("Counter"));
    zorvu::test::TUaReadAnswer read;
    QVERIFY(zorvu::testing::WaitFor(
        [&] { return (read = zorvu::test::ParseUaRead(client.Command("read " + tags.at("Counter")))).Status == "Good"; },
        std::chrono::seconds(30)));
    QCOMPARE(server.Stop(SIGTERM), 0);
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
};

ZORVU_GUI_TEST(TDesktopPathsTest)
#include "DesktopPathsTest.moc"
