// The OPC connections dialog: the naming rule of added and duplicated connections, the name
// rule of both frames, policy and mode, the ProgID list without our own server, the masked
// password, the number fields; opened from the window on the editors' file: OK hands the copies
// back with their identities, Cancel changes nothing, and while polling runs nothing changes.
#include <QtTest/QtTest>
#include <QtGui/QAction>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTreeWidget>

#include "GuiTestRegistry.h"
#include "OPCEditorsFixture.h"
#include "TestEditors.h"
#include "clients/OPCDAServerClient.h"
#include "clients/OPCUAServerClient.h"
#include "foundation/Guid.h"
#include "gui/dialogs/OPCClientsForm.h"
#include "gui/dialogs/OPCDAClientFrame.h"
#include "gui/dialogs/OPCUAClientFrame.h"
#include "gui/dialogs/SelectOPCTypeForm.h"
#include "gui/main/MainForm.h"
#include "model/AppStateUnit.h"
#include "platform/Registry.h"
#include "servers/opcda/OpcDaIdl.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// The type dialog's step: the kind chosen, then OK.
TLoopDialogRunner::TStep ChooseKind(int AIndex) {
  return [AIndex](QDialog& ADialog) {
    Child<QComboBox>(ADialog, "ServerTypeBox")->setCurrentIndex(AIndex);
    Child<QPushButton>(ADialog, "OkButton")->click();
  };
}

QStringList RowNames(const TOPCDAClientsForm& AForm) {
  QStringList names;
  for (int i = 0; i < AForm.ServersListView->topLevelItemCount(); ++i)
    names << AForm.ServersListView->topLevelItem(i)->text(0);
  return names;
}

// A class in the registry's classes view as an OPC DA 2.0 server.
void RegisterDaServer(const CLSID& AClsid, const std::string& AProgID) {
  constexpr TRegistryRoot root = TRegistryRoot::rrClassesRoot;
  const std::string key = "CLSID\\" + GUIDToString(AClsid);
  Registry().WriteString(root, key, "", AProgID);
  Registry().WriteString(root, key + "\\ProgID", "", AProgID);
  Registry().WriteString(root, AProgID, "", AProgID);
  Registry().WriteString(root, AProgID + "\\Clsid", "", GUIDToString(AClsid));
  Registry().CreateKey(root, key + "\\Implemented Categories\\" + GUIDToString(CATID_OPCDAServer20));
}

}  // namespace

class TOPCClientsFormTest : public QObject {
  Q_OBJECT
 private slots:
  // New connections take "OPC сервер", then the base with 1, 2; a duplicate counts on from
  // its own trailing digits (none: from 1), the bare base first when it is free.
  void Naming_data() {
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("duplicated");  // empty: "Добавить" three times
    QTest::addColumn<QStringList>("added");
    const QString base = QString::fromUtf8(NEW_SERVER_BASE_NAME);
    QTest::newRow("three added") << QStringList{} << "" << QStringList{base, base + "1", base + "2"};
    QTest::newRow("duplicate of base1") << QStringList{base, base + "1"} << base + "1" << QStringList{base + "2"};
    QTest::newRow("duplicate of base") << QStringList{base} << base << QStringList{base + "1"};
    QTest::newRow("digits 3, base free") << QStringList{"Котёл3"} << "Котёл3" << QStringList{"Котёл"};
    QTest::newRow("digits 3, base taken") << QStringList{"Котёл", "Котёл3"} << "Котёл3" << QStringList{"Котёл4"};
    QTest::newRow("case ignored") << QStringList{"Pump", "PUMP1"} << "Pump" << QStringList{"Pump2"};
    QTest::newRow("Cyrillic case ignored") << QStringList{"Котёл", "КОТЁЛ1"} << "Котёл" << QStringList{"Котёл2"};
    QTest::newRow("digits too long") << QStringList{"N99999999999999999999"} << "N99999999999999999999"
                                     << QStringList{"N"};
  }
  void Naming() {
    QFETCH(QStringList, existing);
    QFETCH(QString, duplicated);
    QFETCH(QStringList, added);
    TOPCGuiRuntime runtime;
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    TOPCServersList list;
    for (const QString& name : existing) {
      auto server = std::make_unique<TOPCDAServerClient>();
      server->SetName(name.toStdString());
      list.Add(std::move(server));
    }
    TOPCDAClientsForm form;
    form.ShowServers(&list);
    if (duplicated.isEmpty()) {
      runner->Steps = {ChooseKind(0), ChooseKind(1), ChooseKind(0)};
      for (int i = 0; i < 3; ++i) form.AddButtonClick();
    } else {
      const QList<QTreeWidgetItem*> rows = form.ServersListView->findItems(duplicated, Qt::MatchExactly);
      QCOMPARE(rows.size(), 1);
      form.ServersListView->setCurrentItem(rows.front());
      form.DublicateButtonClick();
      // The copy has an identity of its own.
      QVERIFY(form.Selected()->UniqueNumber() != list.FindByName(duplicated.toStdString())->UniqueNumber());
    }
    QCOMPARE(RowNames(form), existing + added);
    QCOMPARE(QString::fromStdString(form.Selected()->Name()), added.back());
    QVERIFY(form.Frame() != nullptr);
  }

  // "Тип OPC сервера": OPC DA first; the kind chosen gives the connection's class; Cancel none.
  void SelectType() {
    TOPCGuiRuntime runtime;
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    QString caption, first;
    runner->Steps = {[&](QDialog& ADialog) {
                       caption = ADialog.windowTitle();
                       first = Child<QComboBox>(ADialog, "ServerTypeBox")->currentText();
                       Child<QPushButton>(ADialog, "OkButton")->click();
                     },
                     ChooseKind(1), [](QDialog& ADialog) { Child<QPushButton>(ADialog, "CancelButton")->click(); }};
    auto da = TSelectOPCTypeForm::CreateOPCServerClient(nullptr);
    QCOMPARE(caption, QString::fromUtf8("Тип OPC сервера"));
    QCOMPARE(first, QString("OPC DA"));
    QVERIFY(dynamic_cast<TOPCDAServerClient*>(da.get()));
    QVERIFY(dynamic_cast<TOPCUAServerClient*>(TSelectOPCTypeForm::CreateOPCServerClient(nullptr).get()));
    QVERIFY(!TSelectOPCTypeForm::CreateOPCServerClient(nullptr));
  }

  // A name another connection bears, in any case, or a case variant of the edited one's own, is
  // marked and not stored; a free name is stored and shown in the row. Both frames.
  void NameRule_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("refused");
    QTest::newRow("DA: other's name") << 0 << QString::fromUtf8("Станция UA") << true;
    QTest::newRow("DA: other's name upper") << 0 << QString::fromUtf8("СТАНЦИЯ UA") << true;
    QTest::newRow("DA: own name lower") << 0 << QString::fromUtf8("станция da") << true;
    QTest::newRow("DA: free") << 0 << QString::fromUtf8("Станция DA2") << false;
    QTest::newRow("UA: other's name lower") << 1 << QString::fromUtf8("станция da") << true;
    QTest::newRow("UA: free") << 1 << QString::fromUtf8("Резервная") << false;
  }
  void NameRule() {
    QFETCH(int, row);
    QFETCH(QString, typed);
    QFETCH(bool, refused);
    TOPCGuiRuntime runtime;
    runtime.Load();
    TOPCDAClientsForm form;
    form.ShowServers(&runtime.Servers());
    form.ServersListView->setCurrentItem(form.ServersListView->topLevelItem(row));
    const std::string before = form.Selected()->Name();
    auto* name = form.Frame()->findChild<QLineEdit*>("NameEdit");
    name->setText(typed);
    QCOMPARE(MarkedRed(*name), refused);
    const std::string stored = form.Selected()->Name();
    QCOMPARE(QString::fromStdString(stored), refused ? QString::fromStdString(before) : typed);
    QCOMPARE(form.ServersListView->topLevelItem(row)->text(0), QString::fromStdString(stored));
    if (refused) QCOMPARE(name->toolTip(), QString::fromUtf8("Сервер с имененм \"%1\" уже существует").arg(typed));
    // The configuration's own connection is untouched by the copy.
    QCOMPARE(runtime.Servers().GetServer(row)->Name(), before);
  }

  // Policy None → Basic256 gives Sign with both modes offered; None again gives mode None and
  // a disabled one-entry list; a stored Basic256Sha256 with Sign & Encrypt shows as it is.
  void PolicyAndMode() {
    TOPCGuiRuntime runtime;
    runtime.Load();
    TOPCDAClientsForm form;
    form.ShowServers(&runtime.Servers());
    form.ServersListView->setCurrentItem(form.ServersListView->topLevelItem(1));
    auto* frame = dynamic_cast<TOPCUAClientForm*>(form.Frame());
    QVERIFY(frame);
    auto& client = static_cast<TOPCUAServerClient&>(frame->Client());
    QCOMPARE(frame->PolicyBox->currentText(), QString("Basic256Sha256"));
    QCOMPARE(frame->ModeBox->currentText(), QString("Sign & Encrypt"));
    QVERIFY(frame->ModeBox->isEnabled());
    frame->PolicyBox->setCurrentIndex(0);
    QCOMPARE(client.SecurePolicy(), spNone);
    QCOMPARE(client.SecurityMode(), smNone);
    QCOMPARE(frame->ModeBox->count(), 1);
    QVERIFY(!frame->ModeBox->isEnabled());
    frame->PolicyBox->setCurrentText("Basic256");
    QCOMPARE(client.SecurePolicy(), spB256);
    QCOMPARE(client.SecurityMode(), smSign);
    QCOMPARE(frame->ModeBox->count(), 2);
    QCOMPARE(frame->ModeBox->currentText(), QString("Sign"));
    QVERIFY(frame->ModeBox->isEnabled());
    frame->ModeBox->setCurrentIndex(1);
    QCOMPARE(client.SecurityMode(), smSignAndCrypt);
    frame->PolicyBox->setCurrentIndex(6);
    QCOMPARE(client.SecurePolicy(), spAuto);
    QCOMPARE(client.SecurityMode(), smSignAndCrypt);
    // The authentication part follows the token: login and password only for "login".
    QVERIFY(frame->LoginButton->isChecked());
    QVERIFY(!frame->PasswordEdit->isHidden() && frame->CertificateEdit->isHidden());
    frame->CertificateButton->setChecked(true);
    QCOMPARE(client.UserToken(), utCerttificate);
    QVERIFY(frame->PasswordEdit->isHidden() && !frame->CertificateEdit->isHidden());
    runtime.Base.Files->Paths = {"/tmp/client.der"};
    frame->CertButton->click();
    QCOMPARE(client.Certificate(), std::string("/tmp/client.der"));
    frame->AnonimusButton->setChecked(true);
    QCOMPARE(client.UserToken(), utAnonymous);
    QVERIFY(frame->PasswordEdit->isHidden() && frame->CertificateEdit->isHidden());
  }

  // The password never shows in clear: masked with "*".
  void PasswordMasked() {
    TOPCGuiRuntime runtime;
    runtime.Load();
    TOPCDAClientsForm form;
    form.ShowServers(&runtime.Servers());
    form.ServersListView->setCurrentItem(form.ServersListView->topLevelItem(1));
    auto* frame = dynamic_cast<TOPCUAClientForm*>(form.Frame());
    frame->PasswordEdit->setText("secret");
    QCOMPARE(static_cast<TOPCUAServerClient&>(frame->Client()).Password(), std::string("secret"));
    QCOMPARE(frame->PasswordEdit->echoMode(), QLineEdit::Password);
    QVERIFY(frame->PasswordEdit->styleSheet().contains("lineedit-password-character: 42"));
    QCOMPARE(frame->PasswordEdit->displayText(), QString("******"));
  }

  // Tab walks the list's buttons, then the selected connection's fields, then OK: the frame
  // made on each selection must not trail behind Cancel.
  void TabOrderThroughFrame() {
    TOPCGuiRuntime runtime;
    runtime.Load();
    TOPCDAClientsForm form;
    form.ShowServers(&runtime.Servers());
    QWidget* ok = form.findChild<QPushButton*>("OkButton");
    for (int row : {1, 0, 1}) {
      form.ServersListView->setCurrentItem(form.ServersListView->topLevelItem(row));
      int inside = 0;
      for (QWidget* w = form.findChild<QPushButton*>("DublicateButton")->nextInFocusChain(); w != ok;
           w = w->nextInFocusChain()) {
        QVERIFY(w != &form);
        if (!(w->focusPolicy() & Qt::TabFocus)) continue;
        QVERIFY2(form.Frame()->isAncestorOf(w), qPrintable(w->objectName()));
        ++inside;
      }
      QVERIFY2(inside >= 3, qPrintable(QString::number(row)));
    }
  }

  // The six numbers: a bad or negative text keeps the connection's value and marks the edit.
  void Numbers_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qlonglong>("stored");
    QTest::newRow("session 30000") << "SessionTimeoutEdit" << "30000" << 30000LL;
    QTest::newRow("session -1") << "SessionTimeoutEdit" << "-1" << 60000LL;
    QTest::newRow("response x") << "RespTimeoutEdit" << "x" << 5000LL;
    QTest::newRow("check 100") << "CheckStatusPeriodEdit" << "100" << 100LL;
    QTest::newRow("connect empty") << "ConnectPeriodEdit" << "" << 5000LL;
    QTest::newRow("mon items 64") << "MaxMonItemsEdit" << "64" << 64LL;
    QTest::newRow("read items 1.5") << "MaxItemsPerReadEdit" << "1.5" << 200LL;
  }
  void Numbers() {
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(qlonglong, stored);
    TOPCGuiRuntime runtime;
    runtime.Load();
    TOPCDAClientsForm form;
    form.ShowServers(&runtime.Servers());
    form.ServersListView->setCurrentItem(form.ServersListView->topLevelItem(1));
    auto* frame = dynamic_cast<TOPCUAClientForm*>(form.Frame());
    auto* field = frame->findChild<QLineEdit*>(edit);
    field->setText(text);
    const auto& client = static_cast<TOPCUAServerClient&>(frame->Client());
    const std::map<QString, uint32_t> values = {{"SessionTimeoutEdit", client.SessionTimeout()},
                                                {"RespTimeoutEdit", client.Timeout()},
                                                {"CheckStatusPeriodEdit", client.CheckPeriod()},
                                                {"ConnectPeriodEdit", client.ReinitPeriod()},
                                                {"MaxMonItemsEdit", client.MaxMonItemsPerRead()},
                                                {"MaxItemsPerReadEdit", client.MaxItemsPerRead()}};
    QCOMPARE(qlonglong(values.at(edit)), stored);
    QCOMPARE(MarkedRed(*field), QString::number(stored) != text);
  }

  // The ProgID list: the servers of the registry, ours never; ours refused as ProgID while the
  // host is empty or names this computer, taken for another host.
  void ProgID_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("progID");
    QTest::addColumn<bool>("refused");
    QTest::newRow("own, empty host") << "" << QString(OWN_PROGID) << true;
    QTest::newRow("own, localhost") << "LOCALHOST" << QString(OWN_PROGID) << true;
    QTest::newRow("own, other host") << "plant-server" << QString(OWN_PROGID) << false;
    QTest::newRow("other, empty host") << "" << "Plant.Both.1" << false;
  }
  void ProgID() {
    QFETCH(QString, host);
    QFETCH(QString, progID);
    QFETCH(bool, refused);
    TOPCGuiRuntime runtime;
    runtime.Load();
    RegisterDaServer(MakeGuid(0x51515151, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1), OWN_PROGID);
    RegisterDaServer(MakeGuid(0x52525252, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2), "Plant.Both.1");
    TOPCDAClientsForm form;
    form.ShowServers(&runtime.Servers());
    auto* frame = dynamic_cast<TOPCDAClientForm*>(form.Frame());
    QVERIFY(frame);
    auto& client = static_cast<TOPCDAServerClient&>(frame->Client());
    frame->ProgIDDropDown();
    QStringList listed;
    for (int i = 0; i < frame->ProgIDComboBox->count(); ++i) listed << frame->ProgIDComboBox->itemText(i);
    QVERIFY2(listed.contains("Plant.Both.1"), qPrintable(listed.join(",")));
    QVERIFY(!listed.contains(OWN_PROGID));
    QCOMPARE(frame->ProgIDComboBox->currentText(), QString("Zorvu.Test.1"));
    QVERIFY(runtime.Base.Prompts->Texts.empty());
    frame->HostEdit->setText(host);
    QCOMPARE(client.Host(), host.toStdString());
    QCOMPARE(form.ServersListView->topLevelItem(0)->text(2), host);
    frame->ProgIDComboBox->setEditText(progID);
    QCOMPARE(MarkedRed(*frame->ProgIDComboBox), refused);
    QCOMPARE(client.ProgID(), refused ? std::string("Zorvu.Test.1") : progID.toStdString());
    if (refused) QCOMPARE(frame->ProgIDComboBox->toolTip(), QString::fromUtf8(OWN_PROGID_TEXT));
  }

  // From the window on the file: the rows, an edit, a deletion and an addition; Cancel leaves the
  // configuration's connections as they were, OK hands the copies back with their identities,
  // so the devices still find theirs, and marks the configuration changed.
  void OpenOkCancel() {
    TOPCGuiRuntime runtime;
    runtime.Load();
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    TMainForm window;
    window.Initialize();
    const TGUID daId = runtime.Server("Станция DA")->UniqueNumber();
    QStringList shown;
    auto edit = [&shown](QDialog& ADialog) {
      auto& form = dynamic_cast<TOPCDAClientsForm&>(ADialog);
      for (int i = 0; i < form.ServersListView->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = form.ServersListView->topLevelItem(i);
        shown << row->text(0) + "|" + row->text(1) + "|" + row->text(2);
      }
      form.Frame()->findChild<QLineEdit*>("NameEdit")->setText(QString::fromUtf8("Насосная DA"));
      form.ServersListView->setCurrentItem(form.ServersListView->topLevelItem(1));
      form.DeleteButtonClick();
    };
    // Cancel: the edit and the deletion are dropped.
    runner->Steps = {[&](QDialog& ADialog) {
      edit(ADialog);
      dynamic_cast<TOPCDAClientsForm&>(ADialog).CancelButton->click();
    }};
    window.Action("OPCDAServersMenuItem")->trigger();
    QCOMPARE(shown, (QStringList{QString::fromUtf8("Станция DA|DA|"),
                                 QString::fromUtf8("Станция UA|UA|opc.tcp://127.0.0.1:48400")}));
    QCOMPARE(runtime.Servers().Count(), 2);
    QVERIFY(runtime.Server("Станция DA") && runtime.Server("Станция UA"));
    QVERIFY(!window.ConfigChanged());
    // OK: the renamed copy keeps the identity the device names; the deleted one is gone; the
    // added one comes last.
    runner->Steps = {[&](QDialog& ADialog) {
                       edit(ADialog);
                       dynamic_cast<TOPCDAClientsForm&>(ADialog).AddButtonClick();
                       dynamic_cast<TOPCDAClientsForm&>(ADialog).OkButton->click();
                     },
                     ChooseKind(1)};
    window.Action("OPCDAToolButton")->trigger();
    QCOMPARE(runtime.Servers().Count(), 2);
    QCOMPARE(runtime.Servers().GetServer(0)->Name(), std::string("Насосная DA"));
    QVERIFY(runtime.Servers().GetServer(0)->UniqueNumber() == daId);
    QCOMPARE(runtime.Servers().GetServer(1)->Name(), std::string(NEW_SERVER_BASE_NAME));
    QCOMPARE(runtime.Servers().GetServer(1)->ServerType(), opctUA);
    auto* pumps = runtime.Device<TOPCClientDevice>("Связь.Насосы DA");
    QVERIFY(pumps->FindConnection() == runtime.Servers().GetServer(0));
    QVERIFY(!runtime.Device<TOPCClientDevice>("Котельная UA")->FindConnection());
    QVERIFY(window.ConfigChanged());
  }

  // Cancel after deleting every connection leaves them all.
  void CancelAfterDeletingAll() {
    TOPCGuiRuntime runtime;
    runtime.Load();
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    bool emptied = false;
    runner->Steps = {[&](QDialog& ADialog) {
      auto& form = dynamic_cast<TOPCDAClientsForm&>(ADialog);
      form.DeleteButtonClick();
      form.DeleteButtonClick();
      form.DeleteButtonClick();  // nothing left to delete
      emptied = form.Servers().Count() == 0 && !form.Frame() && form.ServersListView->topLevelItemCount() == 0;
      form.CancelButton->click();
    }};
    QVERIFY(!ShowOPCDAClientsForm(nullptr));
    QVERIFY(emptied);
    QCOMPARE(runtime.Servers().Count(), 2);
  }

  // While polling runs the dialog only shows the connections (OK off); an OK that finds polling
  // started meanwhile changes nothing.
  void WhilePolling() {
    TOPCGuiRuntime runtime;
    runtime.Load();
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    bool okEnabled = true, addEnabled = true, settingsEnabled = true;
    int rows = 0;
    AppState().SetRunning(true);
    runner->Steps = {[&](QDialog& ADialog) {
      auto& form = dynamic_cast<TOPCDAClientsForm&>(ADialog);
      okEnabled = form.OkButton->isEnabled();
      addEnabled = form.AddButton->isEnabled() || form.DeleteButton->isEnabled() || form.DublicateButton->isEnabled();
      settingsEnabled = form.SettingsPanel->isEnabled();
      rows = form.ServersListView->topLevelItemCount();
      form.DeleteButtonClick();
      ADialog.accept();
    }};
    QVERIFY(!ShowOPCDAClientsForm(nullptr));
    AppState().SetRunning(false);
    QVERIFY(!okEnabled && !addEnabled && !settingsEnabled);
    QCOMPARE(rows, 2);
    QCOMPARE(runtime.Servers().Count(), 2);
    // Opened while stopped, OK pressed after polling started.
    runner->Steps = {[&](QDialog& ADialog) {
      auto& form = dynamic_cast<TOPCDAClientsForm&>(ADialog);
      form.DeleteButtonClick();
      AppState().SetRunning(true);
      form.OkButton->click();
    }};
    QVERIFY(!ShowOPCDAClientsForm(nullptr));
    AppState().SetRunning(false);
    QCOMPARE(runtime.Servers().Count(), 2);
  }
};

ZORVU_GUI_TEST(TOPCClientsFormTest)
#include "OPCClientsFormTest.moc"
