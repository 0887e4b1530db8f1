// The OPC UA tag editor browsing the bare node-opcua server (the OPCEditorsEndToEnd entry of
// ctest): picking "Float" of the numbered folder gives a new tag its node id, name, type, access
// and description; an existing tag takes only the node id and the name; a tag added so through
// the window reads the node with quality 192 once polling starts.
#include <QtTest/QtTest>
#include <QtGui/QAction>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include "GuiTestRegistry.h"
#include "OPCEditorsFixture.h"
#include "clients/OpcUaClientSide.h"
#include "gui/dialogs/OPCBrowseForm.h"
#include "gui/dialogs/OPCBrowseWaitForm.h"
#include "gui/editors/OPCUAClientTagForm.h"
#include "gui/main/MainForm.h"
#include "model/AppStateUnit.h"
#include "model/GroupUnit.h"
#include "integration/platform/UaServerPeer.h"
#include "tests/unit/platform/TempFolder.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// The wait windows run their real loops until the browse ends; the browse window opens the
// numbered folder and picks the item of that name.
class TPickRunner : public IDialogRunner {
 public:
  // FItem is the exact row text looked up in the numbered folder's list; the two tests pass
  // "Float" and "Double".
  explicit TPickRunner(QString AItem) : FItem(std::move(AItem)) {}
  // Each action is queued with a zero-delay timer because exec blocks, so the action runs once the
  // dialog's own loop has started. Any other dialog, such as a wait form, runs its real loop until
  // the browse closes it.
  int Exec(QDialog& ADialog) override {
    if (auto* browse = dynamic_cast<TOPCBrowseForm*>(&ADialog))
      QTimer::singleShot(0, browse, [this, browse] { Pick(*browse); });
    // A tag editor opened by the window: "Выбрать", then OK.
    if (auto* editor = dynamic_cast<TOPCUAClientTagForm*>(&ADialog))
      QTimer::singleShot(0, editor, [editor] {
        // Select opens the browse window through this same runner, so Pick runs inside a nested
        // exec before OK commits the editor.
        editor->SelectButtonClick();
        editor->OkButtonClick();
      });
    return ADialog.exec();
  }
  // Picked is set only when the folder and exactly one row of FItem were both found; the tests
  // read it after the window returns.
  bool Picked = false;

 private:
  // The folder and the row each need exactly one exact match. Otherwise nothing is selected, but
  // OK is still pressed so the window ends.
  void Pick(TOPCBrowseForm& AForm) {
    const QList<QTreeWidgetItem*> nodes = AForm.Tree().findItems("Numbered", Qt::MatchExactly);
    if (nodes.size() == 1) {
      AForm.Tree().setCurrentItem(nodes.front());
      AForm.NodeClick(nodes.front());
      const QList<QTreeWidgetItem*> rows = AForm.List().findItems(FItem, Qt::MatchExactly);
      if (rows.size() == 1) {
        rows.front()->setSelected(true);
        AForm.ListClick();
        Picked = true;
      }
    }
    AForm.OkButtonClick();
    // If OK left the window open, reject ends its exec so the caller's click returns instead of
    // waiting forever.
    if (AForm.isVisible()) AForm.reject();
  }
  QString FItem;
};

// There is one connection "Peer" on APort with a 10000 ms timeout, and device "UA" with group "G"
// holding the tag "Old" (type 8, access 2, description "своё"), which the existing-tag row edits.
std::string PeerConfig(uint16_t APort) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><channels/><mqttbrokers/><opcdaservers/><opcuaservers>"
         "<server name=\"Peer\" host=\"opc.tcp://127.0.0.1:" +
         std::to_string(APort) +
         "\" timeout=\"10000\"/></opcuaservers><groups/><devices><device type=\"opcuaserver\" name=\"UA\" "
         "opcname=\"Peer\"><groups><group name=\"G\"/></groups><tags><tag name=\"Old\" type=\"8\" group=\"G\" "
         "access=\"2\" desc=\"своё\" namespace=\"1\" identtype=\"1\" ident=\"Mode\"/></tags></device>"
         "</devices></root>";
}

}  // namespace

class TOPCEditorsEndToEndTest : public QObject {
  Q_OBJECT
 private slots:
  // Without ZORVU_GUI_E2E set, every test here is skipped, so a plain run needs no node-opcua
  // peer.
  void init() {
    if (qEnvironmentVariableIsEmpty("ZORVU_GUI_E2E")) QSKIP("end to end: the OPCEditorsEndToEnd entry runs it");
  }

  void PickNodeForTags_data() {
    QTest::addColumn<bool>("newTag");
    QTest::newRow("new tag") << true;
    QTest::newRow("existing tag") << false;
  }
  void PickNodeForTags() {
    QFETCH(bool, newTag);
    zorvu::testing::TTempFolder temp;
    zorvu::test::TUaServerPeer peer(temp.Path() + "/server-pki");
    QVERIFY(peer.Ready());
    const uint16_t port = peer.Port();
    TOPCGuiRuntime runtime;
    TOpcUaClientSide side;
    side.SetPKIFolder(temp.Path() + "/client-pki");
    SetOpcUaClientLibrary(&side);
    runtime.Load(PeerConfig(port));
    // The runner becomes the dialog service, so every dialog the editor opens goes through Exec.
    auto runner = std::make_shared<TPickRunner>("Float");
    UiServices().Dialogs = runner;
    auto* device = runtime.Device<TOPCClientDevice>("UA");
    QVERIFY(device && device->FindConnection());
    // Item 0 is "Old", the only tag in PeerConfig.
    TTag* existing = newTag ? nullptr : device->Tags().GetItem(0);
    std::string error;
    std::unique_ptr<TTagForm> created = TTagForm::CreateTagForm(nullptr, device, existing, false, error);
    auto* form = dynamic_cast<TOPCUAClientTagForm*>(created.get());
    QVERIFY(form);
    if (existing) form->Tag().Assign(*existing);
    form->show();
    QVERIFY(form->SelectButton->isEnabled());
    // This returns only after the runner's Pick has closed the browse window.
    form->SelectButtonClick();
    QVERIFY(runner->Picked);
    const TOPCUAClientTag& tag = form->UATag();
    QCOMPARE(tag.Name(), std::string("Float"));
    QCOMPARE(int(tag.NameSpace()), 2);
    QCOMPARE(tag.IdentType(), uaitNumber);
    QCOMPARE(tag.Ident(), std::string("1009"));
    // A new tag takes the node's type 4, full access and the server's description. "Old" keeps its
    // type 8, its write access and "своё", so the type box shows "String" rather than "Float".
    QCOMPARE(int(tag.GetvType()), newTag ? 4 : 8);
    QCOMPARE(tag.AccessType(), newTag ? atFull : atWrite);
    QCOMPARE(tag.Description(), std::string(newTag ? "Float value" : "своё"));
    QCOMPARE(form->TagDataTypeBox->currentText(), QString(newTag ? "Float" : "String"));
    // The form is destroyed while the client library is still set, before it is cleared.
    created.reset();
    SetOpcUaClientLibrary(nullptr);
  }

  void AddedTagReadsGood() {
    zorvu::testing::TTempFolder temp;
    zorvu::test::TUaServerPeer peer(temp.Path() + "/server-pki");
    QVERIFY(peer.Ready());
    const uint16_t port = peer.Port();
    TOPCGuiRuntime runtime;
    TOpcUaClientSide side;
    side.SetPKIFolder(temp.Path() + "/client-pki");
    SetOpcUaClientLibrary(&side);
    runtime.Load(PeerConfig(port));
    auto runner = std::make_shared<TPickRunner>("Double");
    UiServices().Dialogs = runner;
    TMainForm window;
    window.Initialize();
    auto* device = runtime.Device<TOPCClientDevice>("UA");
    // Selecting group "G" makes "AddTagMenuItem" open a tag editor, and the runner clicks its
    // Select and OK.
    window.GoToObject(device->Groups().GetItem(0));
    window.Action("AddTagMenuItem")->trigger();
    QVERIFY(runner->Picked);
    TTag* added = nullptr;
    // The added tag is found by the name it took from the picked node.
    for (int i = 0; i < device->Tags().Count(); ++i)
      if (device->Tags().GetItem(i)->Name() == "Double") added = device->Tags().GetItem(i);
    QVERIFY(added);
    window.Action("StartMenuItem")->trigger();
    QVERIFY(AppState().Running());
    // Polling may need a while to connect, so quality 192 is awaited for up to 60 s before the
    // value is checked.
    QTRY_COMPARE_WITH_TIMEOUT(int(added->GetQuality()), 192, 60000);
    QCOMPARE(added->GetValue().AsString(), std::string("2.25"));
    window.Action("StopMenuItem")->trigger();
    // Stopping is asynchronous, so the test waits for Running to clear before tearing down the
    // window.
    QTRY_VERIFY_WITH_TIMEOUT(!AppState().Running(), 30000);
    window.DoneMainWindow();
    SetOpcUaClientLibrary(nullptr);
  }
};

ZORVU_GUI_TEST(TOPCEditorsEndToEndTest)
#include "OPCEditorsEndToEndTest.moc"
