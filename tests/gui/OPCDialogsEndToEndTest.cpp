// The OPC dialogs with real peers (the OPCDialogsEndToEnd entry of ctest): the browse windows
// on the bare node-opcua server, with "Отмена" in the recursive browse of its slow folder; and
// the server's own certificate made by the settings dialog, then build/zorvu refusing a
// node-opcua client's new certificate until the certificate form moves it to the trusted store.
#include <QtTest/QtTest>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeWidget>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "ServiceRunFixture.h"
#include "clients/OPCUAServerClient.h"
#include "clients/OpcUaClientSide.h"
#include "foundation/DataFolder.h"
#include "gui/dialogs/CertificateForm.h"
#include "gui/dialogs/OPCBrowseForm.h"
#include "gui/dialogs/OPCBrowseWaitForm.h"
#include "gui/dialogs/OPCUASettingsForm.h"
#include "integration/channels/TcpPeer.h"
#include "integration/platform/UaServerPeer.h"
#include "platform/opcua/OpcUaCertificate.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// The wait windows run their real modal loops; AStep, when given, runs inside each after ADelayMs.
void RunEndToEndWaitForms(TGuiRuntime& ARuntime, std::function<void(QDialog&)> AStep = nullptr, int ADelayMs = 0) {
  ARuntime.Dialogs->Script = [AStep, ADelayMs](QDialog& ADialog) {
    if (AStep) QTimer::singleShot(ADelayMs, &ADialog, [&ADialog, AStep] { AStep(ADialog); });
    return ADialog.exec();
  };
}

// ALLUSERSPROFILE pointed elsewhere for a runtime made inside the scope.
struct TProfileScope {
  explicit TProfileScope(const std::string& AProfile) : FOld(qgetenv("ALLUSERSPROFILE")) {
    qputenv("ALLUSERSPROFILE", AProfile.c_str());
  }
  ~TProfileScope() { qputenv("ALLUSERSPROFILE", FOld); }
  QByteArray FOld;
};

}  // namespace

class TOPCDialogsEndToEndTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    if (qEnvironmentVariableIsEmpty("ZORVU_GUI_E2E")) QSKIP("end to end: the OPCDialogsEndToEnd entry runs it");
  }

  // The node-opcua server browsed through the windows: the top, a group clicked in item mode, an
  // item picked as a copy with its node id; then "Отмена" in the slow folder's recursive browse
  // ends the wait when the connection returns, with nothing picked and the tree empty.
  void BrowseNodeOpcua() {
    zorvu::testing::TTempFolder temp;
    zorvu::test::TUaServerPeer peer(temp.Path() + "/server-pki");
    QVERIFY(peer.Ready());
    const uint16_t port = peer.Port();
    TGuiRuntime runtime;
    TOpcUaClientSide side;
    side.SetPKIFolder(temp.Path() + "/client-pki");
    SetOpcUaClientLibrary(&side);
    TOPCUAServerClient connection;
    connection.SetName("Peer");
    connection.SetHost("opc.tcp://127.0.0.1:" + std::to_string(port));
    connection.SetTimeout(10000);
    RunEndToEndWaitForms(runtime);
    QVERIFY(TOPCUABrowseWaitForm::BrowseOPCServer(nullptr, connection, nullptr, false, false, ""));
    {
      TOPCBrowseForm form;
      form.SetServer(&connection);
      form.show();
      const QList<QTreeWidgetItem*> numbered = form.Tree().findItems("Numbered", Qt::MatchExactly);
      QCOMPARE(numbered.size(), 1);
      // A top group comes read with its items: the click lists them without a browse.
      form.Tree().setCurrentItem(numbered.front());
      form.NodeClick(numbered.front());
      QCOMPARE(form.List().topLevelItemCount(), 14);
      form.List().topLevelItem(0)->setSelected(true);
      form.ListClick();
      form.OkButtonClick();
      QVERIFY(form.Item().has_value());
      QVERIFY(form.Item()->HasNodeId);
      QCOMPARE(int(form.Item()->NamespaceIndex), 2);
    }
    TOPCItemsGroup* slow = nullptr;
    for (const auto& top : *connection.OPCSpace())
      if (top->BrowseID() == "Slow") slow = top.get();
    QVERIFY(slow);
    QCOMPARE(slow->Groups().size(), size_t(30));
    bool visibleAfterCancel = false;
    RunEndToEndWaitForms(
        runtime,
        [&visibleAfterCancel](QDialog& ADialog) {
          ADialog.findChild<QPushButton*>("CancelButton")->click();
          visibleAfterCancel = ADialog.isVisible();
        },
        500);
    const auto started = std::chrono::steady_clock::now();
    QVERIFY(!TOPCUABrowseWaitForm::BrowseOPCServerRecursive(nullptr, connection, slow, ""));
    QVERIFY(visibleAfterCancel);
    QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::seconds(20));
    QVERIFY(connection.OPCSpace()->empty());
    SetOpcUaClientLibrary(nullptr);
  }

  // The settings dialog makes a 2048-bit server certificate; build/zorvu serves with it; a
  // node-opcua client with a new certificate is refused over Basic256Sha256 SignAndEncrypt, its
  // file shows under "Недоверенные", "В список доверенных" moves it, and the next attempt
  // connects without a restart.
  void OwnCertificateAndTrustedClient() {
    zorvu::testing::TTempFolder temp;
    const std::string profile = temp.Path() + "/profile";
    const uint16_t uaPort = zorvu::test::FreePort("127.0.0.1");
    TProfileScope scope(profile);
    TGuiRuntime runtime;
    const std::string pki = GetOPCUAPKIFolder();
    QVERIFY(pki.rfind(profile, 0) == 0);
    {
      runtime.Dialogs->Script = [](QDialog& ADialog) {
        return ADialog.objectName() == "UAKeySizeForm" ? int(QDialog::Accepted) : int(QDialog::Rejected);
      };
      TOPCUASettings settings;
      settings.show();
      settings.CreateSertificateButtonClick();
    }
    const TOpcUaCertificateFiles files = OpcUaCertificateFiles(pki);
    QVERIFY(std::filesystem::exists(files.Certificate));
    const auto made = std::filesystem::last_write_time(files.Certificate);

    std::string xml = TConfigFixture().Device("Sim").Tags(2).Xml();
    xml.replace(xml.find("<opcdaservers/>"), 15,
                "<opcua idents=\"false\"><server port=\"" + std::to_string(uaPort) +
                    "\" root=\"Plant\"/></opcua><opcdaservers/>");
    const std::string cfx = temp.Path() + "/plant.cfx";
    std::ofstream(cfx) << xml;
    TServiceRun server(profile, cfx);
    QVERIFY2(server.WaitOpcUa(), server.LogsTail().c_str());
    // The server kept the certificate the dialog made.
    QVERIFY(std::filesystem::last_write_time(files.Certificate) == made);

    // The endpoint opens in the background after the log line: an unsecured session first.
    zorvu::test::TOpcUaClientPeer& client = server.Client(uaPort);
    QVERIFY(server.Connected());
    const std::string connect = "connect {\"url\":\"opc.tcp://127.0.0.1:" + std::to_string(uaPort) +
                                "\",\"policy\":\"Basic256Sha256\",\"mode\":\"SignAndEncrypt\",\"pki\":\"" +
                                temp.Path() + "/client-pki\"}";
    // The endpoint opens in the background after the log line: an unsecured session first.
    QVERIFY(client.ConnectTo(uaPort));
    QCOMPARE(client.Command("disconnect"), std::string("ok"));
    const std::string refused = client.Command(connect);
    QVERIFY2(refused.rfind("error", 0) == 0, refused.c_str());
    TCeritificateForm form;
    form.show();
    auto tree = [&pki] {
      std::string list;
      std::error_code error;
      for (auto it = std::filesystem::recursive_directory_iterator(pki, error);
           !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        list += it->path().string() + "\n";
      return list;
    };
    QTRY_VERIFY2_WITH_TIMEOUT((form.RefreshLists(), form.UntrustedListView().topLevelItemCount() == 1),
                              (refused + "\n" + tree()).c_str(), 30000);
    QCOMPARE(form.TrustedListView().topLevelItemCount(), 0);
    form.UntrustedListView().topLevelItem(0)->setSelected(true);
    form.findChild<QToolButton*>("ToolButton4")->click();
    QCOMPARE(form.TrustedListView().topLevelItemCount(), 1);
    QCOMPARE(form.UntrustedListView().topLevelItemCount(), 0);
    QCOMPARE(client.Command(connect), std::string("ok"));
    QCOMPARE(server.Stop(), 0);
  }
};

ZORVU_GUI_TEST(TOPCDialogsEndToEndTest)
#include "OPCDialogsEndToEndTest.moc"
