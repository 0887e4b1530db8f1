// The catalogue import's OPC rows against the bare node-opcua server (the
// GuiEndToEndCatalogueOPC entry of ctest): the whole configuration of an OPC UA client device
// brings the server's tree with "." made "_" and the nodes' ids; one group picked in the browse
// window comes with its subgroups; "Отмена" in the recursive browse of the slow folder and a
// start of polling during the wait add nothing.
#include <QtGui/QAction>
#include <QtTest/QtTest>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <functional>

#include "GuiTestRegistry.h"
#include "OPCEditorsFixture.h"
#include "TestEditors.h"
#include "clients/OpcUaClientSide.h"
#include "gui/dialogs/OPCBrowseForm.h"
#include "gui/dialogs/OPCBrowseWaitForm.h"
#include "gui/main/MainForm.h"
#include "integration/platform/UaServerPeer.h"
#include "model/AppStateUnit.h"
#include "model/GroupUnit.h"
#include "tests/unit/platform/TempFolder.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// The wait windows run their real loops (the Nth one, when given, meets AOnWait after
// ADelayMs); the browse window picks the top group of that name.
class TImportRunner : public IDialogRunner {
 public:
  int Exec(QDialog& ADialog) override {
    if (dynamic_cast<TOPCUABrowseWaitForm*>(&ADialog) && ++FWaits == WaitNumber && OnWait)
      QTimer::singleShot(DelayMs, &ADialog, [this, &ADialog] { OnWait(ADialog); });
    if (auto* browse = dynamic_cast<TOPCBrowseForm*>(&ADialog))
      QTimer::singleShot(0, browse, [this, browse] { Pick(*browse); });
    return ADialog.exec();
  }
  QString Group;
  int WaitNumber = 1;
  int DelayMs = 0;
  std::function<void(QDialog&)> OnWait;
  bool Picked = false;

 private:
  void Pick(TOPCBrowseForm& AForm) {
    const QList<QTreeWidgetItem*> nodes = AForm.Tree().findItems(Group, Qt::MatchExactly);
    if (nodes.size() == 1) {
      AForm.Tree().setCurrentItem(nodes.front());
      AForm.NodeClick(nodes.front());
      Picked = true;
    }
    AForm.OkButtonClick();
    if (AForm.isVisible()) AForm.reject();
  }
  int FWaits = 0;
};

std::string PeerConfig(uint16_t APort) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><channels/><mqttbrokers/><opcdaservers/><opcuaservers>"
         "<server name=\"Peer\" host=\"opc.tcp://127.0.0.1:" +
         std::to_string(APort) +
         "\" timeout=\"10000\"/></opcuaservers><groups/><devices><device type=\"opcuaserver\" name=\"UA\" "
         "opcname=\"Peer\"><groups/><tags/></device></devices></root>";
}

TOPCUAClientTag* TagNamed(const TDevice& ADevice, const std::string& AFullName) {
  for (int i = 0; i < ADevice.Tags().Count(); ++i)
    if (ADevice.Tags().GetItem(i)->FullName() == AFullName)
      return dynamic_cast<TOPCUAClientTag*>(ADevice.Tags().GetItem(i));
  return nullptr;
}

// The peer, the client library and the window on a device bound to the peer's connection.
struct TPeerFixture {
  TPeerFixture() : peer(temp.Path() + "/server-pki") {
    side.SetPKIFolder(temp.Path() + "/client-pki");
    SetOpcUaClientLibrary(&side);
    runtime.Load(PeerConfig(peer.Port()));
    UiServices().Dialogs = runner;
    window.Initialize();
    device = runtime.Device<TOPCUAClientDevice>("UA");
    if (device) window.GoToObject(device);
  }
  ~TPeerFixture() {
    AppState().SetRunning(false);
    window.DoneMainWindow();
    SetOpcUaClientLibrary(nullptr);
  }
  void Trigger(const char* AAction) {
    window.SetConfigChanged(false);
    window.Action(AAction)->trigger();
  }
  zorvu::testing::TTempFolder temp;
  zorvu::test::TUaServerPeer peer;
  TOPCGuiRuntime runtime;
  TOpcUaClientSide side;
  std::shared_ptr<TImportRunner> runner = std::make_shared<TImportRunner>();
  TMainForm window;
  TOPCUAClientDevice* device = nullptr;
};

}  // namespace

class TCatalogueImportOPCEndToEndTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    if (qEnvironmentVariableIsEmpty("ZORVU_GUI_E2E")) QSKIP("end to end: the GuiEndToEndCatalogueOPC entry runs it");
  }

  void WholeConfiguration() {
    TPeerFixture f;
    QVERIFY(f.peer.Ready());
    QVERIFY(f.device);
    f.Trigger("AddAbakFullConfigPopupMenuItem");
    QVERIFY(f.window.ConfigChanged());
    QVERIFY(GroupNamed(*f.device, "Slow"));
    QVERIFY(GroupNamed(*f.device, "Slow.F29"));
    QVERIFY(GroupNamed(*f.device, "Plant_Area.Line_1"));
    const TOPCUAClientTag* dotted = TagNamed(*f.device, "UA.Plant_Area.Flow_Rate");
    QVERIFY(dotted);
    QCOMPARE(dotted->IdentType(), uaitString);
    QCOMPARE(dotted->Ident(), std::string("Plant.Area/Flow.Rate"));
    QCOMPARE(int(dotted->NameSpace()), 1);
    QVERIFY(TagNamed(*f.device, "UA.Plant_Area.Line_1.T_in"));
    const TOPCUAClientTag* numbered = TagNamed(*f.device, "UA.Numbered.Float");
    QVERIFY(numbered);
    QCOMPARE(numbered->IdentType(), uaitNumber);
    QCOMPARE(numbered->Ident(), std::string("1009"));
    QCOMPARE(int(numbered->NameSpace()), 2);
    QCOMPARE(int(numbered->GetvType()), 4);
    QCOMPARE(numbered->Description(), std::string("Float value"));
    QCOMPARE(numbered->SamplingInterval(), dynamic_cast<TOPCClientGroup*>(numbered->Group())->UpdateRate());
    QVERIFY(f.window.FindNode(GroupNamed(*f.device, "Plant_Area.Line_1")));
    // The same again: every new top group by the copy rule.
    const int groups = f.device->Groups().Count();
    f.Trigger("AddAbakFullConfigPopupMenuItem");
    QCOMPARE(f.device->Groups().Count(), 2 * groups);
    QVERIFY(TagNamed(*f.device, "UA.Копия Plant_Area.Flow_Rate"));
  }

  // One group picked in the browse window: read recursively, it comes with its subgroups.
  void OneGroup() {
    TPeerFixture f;
    QVERIFY(f.peer.Ready());
    QVERIFY(f.device);
    const int tags = f.device->Tags().Count();
    f.runner->Group = "Plant.Area";
    f.Trigger("N12");
    QVERIFY(f.runner->Picked);
    QVERIFY(f.window.ConfigChanged());
    QCOMPARE(f.device->Groups().Count(), 2);
    QVERIFY(TagNamed(*f.device, "UA.Plant_Area.Flow_Rate"));
    QVERIFY(TagNamed(*f.device, "UA.Plant_Area.Line_1.T_in"));
    QCOMPARE(f.device->Tags().Count(), tags + 2);
  }

  // "Отмена" in the recursive browse of the slow folder after picking it, and a start of
  // polling during the wait of the whole configuration: nothing is added.
  void OvertakenWaitsAddNothing_data() {
    QTest::addColumn<bool>("whole");
    QTest::newRow("cancel in the slow folder") << false;
    QTest::newRow("polling started") << true;
  }
  void OvertakenWaitsAddNothing() {
    QFETCH(bool, whole);
    TPeerFixture f;
    QVERIFY(f.peer.Ready());
    QVERIFY(f.device);
    const int tags = f.device->Tags().Count();
    f.runner->Group = "Slow";
    f.runner->WaitNumber = whole ? 1 : 2;
    f.runner->DelayMs = 500;
    f.runner->OnWait = [whole](QDialog& ADialog) {
      if (whole)
        AppState().SetRunning(true);
      else
        ADialog.findChild<QPushButton*>("CancelButton")->click();
    };
    f.Trigger(whole ? "AddAbakFullConfigPopupMenuItem" : "N12");
    QCOMPARE(f.runner->Picked, !whole);
    QCOMPARE(f.device->Groups().Count(), 0);
    QCOMPARE(f.device->Tags().Count(), tags);
    QVERIFY(!f.window.ConfigChanged());
  }
};

ZORVU_GUI_TEST(TCatalogueImportOPCEndToEndTest)
#include "CatalogueImportOPCEndToEndTest.moc"
