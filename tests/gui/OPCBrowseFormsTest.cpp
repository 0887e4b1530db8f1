// The browse windows of an outside OPC server's connection: the wait window (the browse on a
// worker thread, the label's dots, cancel and close while the task runs, a task that throws),
// the browse form in item and tree-only modes, and the OPC UA client's questions asked on the
// main thread.
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <filesystem>
#include <future>
#include <thread>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "OPCBrowseFake.h"
#include "foundation/Clock.h"
#include "foundation/DataFolder.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/dialogs/OPCBrowseForm.h"
#include "gui/dialogs/OPCBrowseWaitForm.h"
#include "gui/dialogs/UaBrowsePrompt.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// "Plant" with the item "Flow" and the subgroups "Boiler" (items "T1", "T2", subgroup "Pump")
// and "Empty"; "Pump" holds "Speed"; a second top group "Office".
void FillPlant(TFakeBrowseServer& AServer) {
  AServer.Space[""] = {{"Plant", "Office"}, {}};
  AServer.Space["Plant"] = {{"Boiler", "Empty"}, {"Flow"}};
  AServer.Space["Plant/Boiler"] = {{"Pump"}, {"T1", "T2"}};
  AServer.Space["Plant/Boiler/Pump"] = {{}, {"Speed"}};
  AServer.Space["Office"] = {{}, {"Light"}};
}

// The wait window runs its real modal loop; AStep, when given, runs inside it first.
void RunWaitForms(TGuiRuntime& ARuntime, std::function<void(QDialog&)> AStep = nullptr) {
  ARuntime.Dialogs->Script = [AStep](QDialog& ADialog) {
    if (AStep) QTimer::singleShot(20, &ADialog, [&ADialog, AStep] { AStep(ADialog); });
    return ADialog.exec();
  };
}

QStringList Children(const QTreeWidgetItem* ANode) {
  QStringList texts;
  for (int i = 0; i < ANode->childCount(); ++i) texts << ANode->child(i)->text(0);
  return texts;
}

QTreeWidgetItem* Node(QTreeWidget& ATree, const QStringList& APath) {
  QTreeWidgetItem* node = nullptr;
  for (const QString& text : APath) {
    QTreeWidgetItem* next = nullptr;
    const int count = node ? node->childCount() : ATree.topLevelItemCount();
    for (int i = 0; i < count && !next; ++i) {
      QTreeWidgetItem* child = node ? node->child(i) : ATree.topLevelItem(i);
      if (child->text(0) == text) next = child;
    }
    if (!next) return nullptr;
    node = next;
  }
  return node;
}

void Click(TOPCBrowseForm& AForm, QTreeWidgetItem* ANode) {
  AForm.Tree().setCurrentItem(ANode);
  AForm.NodeClick(ANode);
}

QPushButton* Ok(QWidget& AForm) { return AForm.findChild<QPushButton*>("OkButton"); }

}  // namespace

class TOPCBrowseFormsTest : public QObject {
  Q_OBJECT
 private slots:
  // The label cycles every 500 ms: no dot, one, two, three, no dot again; the browse ran on
  // another thread, and the window ends when it has.
  void WaitLabelCycles() {
    TGuiRuntime runtime;
    auto clock = InstallManualClock(5000);
    TFakeBrowseServer server;
    FillPlant(server);
    server.Hold = true;
    QStringList texts;
    bool finishedBeforeEnd = true;
    runtime.Dialogs->Script = [&](QDialog& ADialog) {
      auto& form = static_cast<TOPCUABrowseWaitForm&>(ADialog);
      texts << form.Label().text();
      for (int i = 0; i < 6; ++i) {
        clock->SetTickMs(clock->TickMs() + 250);
        form.TimerTick();
        clock->SetTickMs(clock->TickMs() + 250);
        form.TimerTick();
        texts << form.Label().text();
      }
      finishedBeforeEnd = form.Finished();
      form.CancelButtonClick();
      const QDeadlineTimer deadline(5000);
      while (!form.Finished() && !deadline.hasExpired()) {
        QTest::qWait(10);
        form.TimerTick();
      }
      return int(QDialog::Rejected);
    };
    QVERIFY(!TOPCUABrowseWaitForm::BrowseOPCServer(nullptr, server, nullptr, false, true, ""));
    QVERIFY(!finishedBeforeEnd);
    QCOMPARE(server.Browses.load(), 1);
    const QString base = QString::fromUtf8(BROWSE_WAIT_TEXT);
    QCOMPARE(texts, QStringList({base + ".", base, base + ".", base + "..", base + "...", base, base + "."}));
    QVERIFY(!server.OnMainThread);
    QCOMPARE(server.Cancels.load(), 1);
  }

  // Every way of closing a running wait window cancels the browse and ends the window only
  // when the task has: the close box, Esc, and a start of polling closing the registered dialogs.
  void CloseCancelsAndWaits_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("close box") << "close";
    QTest::newRow("Esc") << "escape";
    QTest::newRow("registry") << "registry";
    QTest::newRow("Отмена") << "button";
  }
  void CloseCancelsAndWaits() {
    QFETCH(QString, how);
    TGuiRuntime runtime;
    TFakeBrowseServer server;
    FillPlant(server);
    server.Hold = true;
    bool stayed = false;
    bool registered = false;
    RunWaitForms(runtime, [&](QDialog& ADialog) {
      registered = DialogsControl().Count() == 1;
      if (how == "close") ADialog.close();
      if (how == "escape") QTest::keyClick(&ADialog, Qt::Key_Escape);
      if (how == "registry") DialogsControl().CloseAllWindows();
      if (how == "button") ADialog.findChild<QPushButton*>("CancelButton")->click();
      stayed = ADialog.isVisible();
    });
    QVERIFY(!TOPCUABrowseWaitForm::BrowseOPCServer(nullptr, server, nullptr, false, true, ""));
    QVERIFY(registered);
    QVERIFY(stayed);
    // Once, or again every 500 ms while a slow machine keeps the task from ending.
    QVERIFY(server.Cancels.load() >= 1);
    QCOMPARE(DialogsControl().Count(), size_t(0));
    QVERIFY(!server.OPCSpace() || server.OPCSpace()->empty());
  }

  // A task that throws: reported to the exceptions folder, false, nothing escapes.
  void TaskExceptionIsReported() {
    TGuiRuntime runtime;
    TFakeBrowseServer server;
    server.Throw = true;
    RunWaitForms(runtime);
    const std::string folder = GetExceptionsFolder();
    auto count = [&folder] {
      std::error_code error;
      if (!std::filesystem::is_directory(folder, error)) return 0;
      int n = 0;
      for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
      return n;
    };
    const int before = count();
    QVERIFY(!TOPCUABrowseWaitForm::BrowseOPCServer(nullptr, server, nullptr, false, true, ""));
    QCOMPARE(count(), before + 1);
  }

  // Item mode: the first showing fills top groups and subgroups only; a click reads the group
  // once, shows its items in the list and as item nodes; a group already read asks nothing.
  void ItemModeReadsGroupsOnce() {
    TGuiRuntime runtime;
    RunWaitForms(runtime);
    TFakeBrowseServer server;
    FillPlant(server);
    QVERIFY(TOPCUABrowseWaitForm::BrowseOPCServer(nullptr, server, nullptr, false, false, ""));
    QVERIFY(server.BrowseOPCServer(server.OPCSpace()->front().get(), true, false, ""));
    server.OPCSpace()->front()->SetReaden(true);
    TOPCBrowseForm form;
    form.SetServer(&server);
    form.show();
    QCOMPARE(form.windowTitle(), QString::fromUtf8(BROWSE_ITEM_CAPTION));
    QTreeWidgetItem* plant = Node(form.Tree(), {"Plant"});
    QVERIFY(plant && plant->isExpanded());
    QCOMPARE(Children(plant), QStringList({"Boiler", "Empty"}));
    QVERIFY(!Ok(form)->isEnabled());
    const int browses = server.Browses;
    Click(form, plant);
    QCOMPARE(server.Browses.load(), browses);
    QCOMPARE(form.List().topLevelItemCount(), 1);
    QTreeWidgetItem* boiler = Node(form.Tree(), {"Plant", "Boiler"});
    Click(form, boiler);
    QCOMPARE(server.Browses.load(), browses + 1);
    QCOMPARE(Children(boiler), QStringList({"T1", "T2", "Pump"}));
    QCOMPARE(form.findChild<QLabel*>("GroupNameLabel")->text(), QString("Plant/Boiler"));
    QCOMPARE(form.List().topLevelItemCount(), 2);
    QTreeWidgetItem* row = form.List().topLevelItem(1);
    QCOMPARE(row->text(0), QString("T2"));
    QCOMPARE(row->text(2), QString("r"));
    QCOMPARE(row->text(3), QString("Plant/Boiler/T2"));
    QCOMPARE(row->text(4), QString::fromUtf8("описание T2"));
    Click(form, Node(form.Tree(), {"Plant", "Boiler"}));
    QCOMPARE(server.Browses.load(), browses + 1);
    QVERIFY(!Ok(form)->isEnabled());
    row = form.List().topLevelItem(1);
    row->setSelected(true);
    form.ListClick();
    QVERIFY(Ok(form)->isEnabled());
    form.OkButtonClick();
    QCOMPARE(form.result(), int(QDialog::Accepted));
    // The pick is a copy: emptying the connection's tree leaves it whole.
    server.ClearSpace();
    QVERIFY(form.Item().has_value());
    QCOMPARE(form.Item()->BrowseID, std::string("T2"));
    QCOMPARE(form.Item()->ItemID, std::string("Plant/Boiler/T2"));
    QCOMPARE(form.Item()->AccessType, atRead);
    QCOMPARE(int(form.Item()->DataType), 5);
    QVERIFY(!form.Group().has_value());
  }

  // A connection with no browse tree shows an empty tree in item mode.
  void NoBrowseTreeShowsEmptyTree() {
    TGuiRuntime runtime;
    TFakeBrowseServer server;
    TOPCBrowseForm form;
    form.SetServer(&server);
    form.show();
    QCOMPARE(form.Tree().topLevelItemCount(), 0);
    form.OkButtonClick();
    QVERIFY(!form.Item() && !form.Group());
  }

  // Tree-only mode: items as nodes; OK on an item node returns its group, browsed through.
  void TreeOnlyItemNodeReturnsGroup() {
    TGuiRuntime runtime;
    RunWaitForms(runtime);
    TFakeBrowseServer server;
    FillPlant(server);
    QVERIFY(TOPCUABrowseWaitForm::BrowseOPCServer(nullptr, server, nullptr, false, false, ""));
    TOPCBrowseForm form;
    form.SetServer(&server);
    form.SetTreeOnly(true);
    form.show();
    QCOMPARE(form.windowTitle(), QString::fromUtf8(BROWSE_GROUP_CAPTION));
    QVERIFY(!form.findChild<QTreeWidget*>("ItemsListView")->isVisible());
    Click(form, Node(form.Tree(), {"Plant"}));
    Click(form, Node(form.Tree(), {"Plant", "Boiler"}));
    QTreeWidgetItem* t1 = Node(form.Tree(), {"Plant", "Boiler", "T1"});
    QVERIFY(t1);
    Click(form, t1);
    QVERIFY(Ok(form)->isEnabled());
    form.OkButtonClick();
    QVERIFY(form.Group().has_value());
    QCOMPARE(form.Group()->Path, std::vector<std::string>({"Plant", "Boiler"}));
    // The recursive browse read "Pump" below it too.
    TOPCItemsGroup* boiler = FindBrowsedGroup(server, *form.Group());
    QVERIFY(boiler && boiler->Readen());
    QCOMPARE(boiler->Groups().front()->Items().size(), size_t(1));
  }

  // "Отмена" during the recursive browse of tree-only OK ends the wait when the connection
  // returns: no group, the connection's tree empty.
  void TreeOnlyCancelLeavesNoGroup() {
    TGuiRuntime runtime;
    RunWaitForms(runtime);
    TFakeBrowseServer server;
    FillPlant(server);
    QVERIFY(TOPCUABrowseWaitForm::BrowseOPCServer(nullptr, server, nullptr, false, false, ""));
    TOPCBrowseForm form;
    form.SetServer(&server);
    form.SetTreeOnly(true);
    form.show();
    // "Plant" is read by the click; its subgroup "Boiler" is left to OK's recursive browse.
    Click(form, Node(form.Tree(), {"Plant"}));
    server.Hold = true;
    RunWaitForms(runtime, [](QDialog& ADialog) { ADialog.findChild<QPushButton*>("CancelButton")->click(); });
    form.OkButtonClick();
    QVERIFY(!form.Group().has_value());
    QVERIFY(server.OPCSpace()->empty());
    QCOMPARE(form.Tree().topLevelItemCount(), 0);
  }

  // A click whose browse was cancelled (the tree emptied) leaves no node pointing into it;
  // "Обновить" reads the top again.
  void CancelledClickAndRefresh() {
    TGuiRuntime runtime;
    RunWaitForms(runtime);
    TFakeBrowseServer server;
    FillPlant(server);
    QVERIFY(TOPCUABrowseWaitForm::BrowseOPCServer(nullptr, server, nullptr, false, false, ""));
    TOPCBrowseForm form;
    form.SetServer(&server);
    form.show();
    server.Hold = true;
    RunWaitForms(runtime, [](QDialog& ADialog) { ADialog.close(); });
    Click(form, Node(form.Tree(), {"Plant"}));
    QCOMPARE(form.Tree().topLevelItemCount(), 0);
    server.Hold = false;
    RunWaitForms(runtime);
    form.findChild<QPushButton*>("UpdateButton")->click();
    QCOMPARE(form.Tree().topLevelItemCount(), 2);
    Click(form, Node(form.Tree(), {"Plant"}));
    QCOMPARE(Children(Node(form.Tree(), {"Plant"})), QStringList({"Flow", "Boiler", "Empty"}));
  }

  // The OPC UA client's questions from a browsing thread: a box of the main thread, reached by
  // a queued call; an answer that does not come within the limit reads as "no".
  void PromptsOnMainThread() {
    TGuiRuntime runtime;
    TUaBrowsePromptBridge bridge(5000);
    runtime.Prompts->Answers = {TPromptAnswer::paYes};
    auto trusted = std::async(std::launch::async, [&] { return bridge.TrustCertificate("доверять?", "Обзор"); });
    QTRY_VERIFY(trusted.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready);
    QVERIFY(trusted.get());
    QCOMPARE(runtime.Prompts->Titles.back(), std::string("Обзор"));
    QCOMPARE(runtime.Prompts->Kinds.back(), TPromptKind::pkWarning);
    auto error = std::async(std::launch::async, [&] { bridge.ShowError("нет связи", "Обзор"); });
    QTRY_VERIFY(error.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready);
    QCOMPARE(runtime.Prompts->Texts.back(), std::string("нет связи"));
    QCOMPARE(runtime.Prompts->Kinds.back(), TPromptKind::pkError);
    // The main thread is busy: the asker gives up at its limit, the box comes later unheeded.
    TUaBrowsePromptBridge hurried(100);
    runtime.Prompts->Answers = {TPromptAnswer::paYes};
    const size_t asked = runtime.Prompts->Texts.size();
    QVERIFY(!std::async(std::launch::async, [&] { return hurried.TrustCertificate("доверять?", "Обзор"); }).get());
    QCOMPARE(runtime.Prompts->Texts.size(), asked);
    QTRY_COMPARE(runtime.Prompts->Texts.size(), asked + 1);
  }
};

ZORVU_GUI_TEST(TOPCBrowseFormsTest)
#include "OPCBrowseFormsTest.moc"
