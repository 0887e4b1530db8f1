// The OPC UA server settings dialog: the checks of OK, the accounts behind the password box,
// the port field, the folder chooser, the server's own certificate, the read-only form while
// polling runs, and the main window's command that puts the settings back into the file.
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <filesystem>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "foundation/DataFolder.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/dialogs/OPCUASettingsForm.h"
#include "gui/dialogs/UAKeySizeForm.h"
#include "gui/editors/EditHelpers.h"
#include "gui/main/MainForm.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "platform/opcua/OpcUaCertificate.h"
#include "servers/opcua/OPCUAServer.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

template <class T>
T* Control(QWidget& AForm, const char* AName) {
  T* control = AForm.findChild<T*>(QString::fromUtf8(AName));
  if (!control) qFatal("no control %s", AName);
  return control;
}

// A file whose "opcua" section holds two servers; the second must survive every edit.
std::string ConfigWithServers() {
  std::string xml = TConfigFixture().Device("Sim").Xml();
  xml.replace(xml.find("<opcdaservers/>"), 15,
              "<opcua idents=\"true\"><server port=\"4900\" root=\"Plant\" policynone=\"false\"/>"
              "<server port=\"4901\" root=\"Second\"/></opcua><opcdaservers/>");
  return xml;
}

TOPCUAServersList Servers(TConfiguration& AConfig) { return LoadOPCUAServers(AConfig.OpcUaSection()); }

}  // namespace

class TOPCUASettingsTest : public QObject {
  Q_OBJECT
 private slots:
  void init() { AppState().SetRunning(false); }

  // Without a login kind OK shows the first message and stays; with logins but no policy, the second.
  void OkChecks() {
    TGuiRuntime runtime;
    TOPCUASettings form;
    form.show();
    for (const char* name : {"OPCUAAnonimCheckBox", "OPCUAPasswordCheckBox", "OPCUACertificateCheckBox"})
      Control<QCheckBox>(form, name)->setChecked(false);
    form.done(QDialog::Accepted);
    QVERIFY(form.isVisible());
    QCOMPARE(runtime.Prompts->Texts.back(), std::string(NO_AUTH_MESSAGE));
    QCOMPARE(runtime.Prompts->Titles.back(), std::string(OPCUA_SETTINGS_CAPTION));
    Control<QCheckBox>(form, "OPCUAAnonimCheckBox")->setChecked(true);
    for (QCheckBox* box : form.findChild<QWidget*>("OPCUASecurityPolicyGroupBox")->findChildren<QCheckBox*>())
      box->setChecked(false);
    form.done(QDialog::Accepted);
    QVERIFY(form.isVisible());
    QCOMPARE(runtime.Prompts->Texts.back(), std::string(NO_POLICY_MESSAGE));
    Control<QCheckBox>(form, "Aes256Sha256RsaPssCheckBox")->setChecked(true);
    form.done(QDialog::Accepted);
    QVERIFY(!form.isVisible());
    QCOMPARE(runtime.Prompts->Texts.size(), size_t(2));
  }

  // Unchecking "password" drops the accounts; checking it again leaves one empty account.
  void PasswordBoxAccounts() {
    TGuiRuntime runtime;
    TOPCUASettings form;
    form.OPCUAServer().Accounts = {{"a", "1"}, {"b", "2"}};
    form.show();
    QCOMPARE(Control<QLineEdit>(form, "OPCUALoginEdit")->text(), QString("a"));
    QCOMPARE(Control<QLineEdit>(form, "OPCUAPasswordEdit")->echoMode(), QLineEdit::Password);
    auto* box = Control<QCheckBox>(form, "OPCUAPasswordCheckBox");
    box->setChecked(false);
    QVERIFY(form.OPCUAServer().Accounts.empty());
    QVERIFY(!Control<QLineEdit>(form, "OPCUALoginEdit")->isEnabled());
    box->setChecked(true);
    QCOMPARE(form.OPCUAServer().Accounts.size(), size_t(1));
    QCOMPARE(form.OPCUAServer().Accounts.front().Login, std::string());
    QCOMPARE(form.OPCUAServer().Accounts.front().Password, std::string());
    Control<QLineEdit>(form, "OPCUAPasswordEdit")->setText("secret");
    QCOMPARE(form.OPCUAServer().Accounts.front().Password, std::string("secret"));
  }

  // A port out of range or not a number marks the edit and keeps the previous port.
  void PortField_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("error");
    QTest::newRow("accepted") << "4841" << 4841 << "";
    QTest::newRow("top") << "65535" << 65535 << "";
    QTest::newRow("70000") << "70000" << 4840 << QString::fromUtf8("Допустимы значения от 1 до 65535");
    QTest::newRow("zero") << "0" << 4840 << QString::fromUtf8("Допустимы значения от 1 до 65535");
    QTest::newRow("not a number") << "48x" << 4840 << "*";
    QTest::newRow("negative") << "-1" << 4840 << "*";
  }
  void PortField() {
    QFETCH(QString, text);
    QFETCH(int, port);
    QFETCH(QString, error);
    TGuiRuntime runtime;
    TOPCUASettings form;
    form.show();
    auto* edit = Control<QLineEdit>(form, "OPCUATCPPortEdit");
    QCOMPARE(edit->text(), QString("4840"));
    edit->setText(text);
    QCOMPARE(int(form.OPCUAServer().Port), port);
    const QString mark = edit->property(CHECK_ERROR_PROPERTY).toString();
    if (error == "*")
      QVERIFY(!mark.isEmpty());
    else
      QCOMPARE(mark, error);
  }

  // The folder chooser: a directory dialog with its title, starting at the path only when it exists.
  void FolderChooser() {
    TGuiRuntime runtime;
    TOPCUASettings form;
    form.show();
    auto* path = Control<QLineEdit>(form, "OPCUACertificatePathEdit");
    path->setText("/no/such/folder");
    runtime.Files->Paths = {TestFolder()};
    form.OPCUACertificatePathButtonClick();
    QCOMPARE(runtime.Files->Asked.back().Title, std::string(CERT_FOLDER_TITLE));
    QVERIFY(runtime.Files->Asked.back().Directory);
    QCOMPARE(runtime.Files->Asked.back().InitialPath, std::string());
    QCOMPARE(form.OPCUAServer().CeritificatesPath, TestFolder());
    form.OPCUACertificatePathButtonClick();
    QCOMPARE(runtime.Files->Asked.back().InitialPath, TestFolder());
    QCOMPARE(path->text().toStdString(), TestFolder());
  }

  // The certificate button makes the server's own certificate with the key size chosen; with
  // polling running the key size is asked but nothing is made.
  void OwnCertificate() {
    TGuiRuntime runtime;
    const TOpcUaCertificateFiles files = OpcUaCertificateFiles(GetOPCUAPKIFolder());
    std::error_code ignored;
    std::filesystem::remove(files.Certificate, ignored);
    int asked = 0;
    runtime.Dialogs->Script = [&asked](QDialog& ADialog) {
      ++asked;
      return ADialog.objectName() == "UAKeySizeForm" ? int(QDialog::Accepted) : int(QDialog::Rejected);
    };
    TOPCUASettings form;
    form.show();
    AppState().SetRunning(true);
    form.CreateSertificateButtonClick();
    AppState().SetRunning(false);
    QCOMPARE(asked, 1);
    QVERIFY(!std::filesystem::exists(files.Certificate));
    form.CreateSertificateButtonClick();
    QCOMPARE(asked, 2);
    QVERIFY(std::filesystem::exists(files.Certificate));
    QVERIFY(OpcUaCertificateUsable(GetOPCUAPKIFolder(), OpcUaApplicationUri()));
    QCOMPARE(Control<QPushButton>(form, "CreateSertificateButton")->text(),
             QString::fromUtf8("Создать собственный сертификат"));
    // Cancel in the key size dialog makes nothing.
    std::filesystem::remove(files.Certificate, ignored);
    runtime.Dialogs->Script = [](QDialog&) { return int(QDialog::Rejected); };
    form.CreateSertificateButtonClick();
    QVERIFY(!std::filesystem::exists(files.Certificate));
  }

  // The command edits the first server of the file and keeps the others; the file saves and
  // loads back with the change. Cancel changes nothing; while polling runs the dialog is
  // read-only and even an OK changes nothing.
  void MainWindowCommand() {
    TGuiRuntime runtime;
    runtime.Load(ConfigWithServers());
    TMainForm form;
    form.Initialize();
    bool readOnly = false;
    size_t registered = 0;
    runtime.Dialogs->Script = [&readOnly, &registered](QDialog& ADialog) {
      registered = DialogsControl().Count();
      readOnly = !Control<QPushButton>(ADialog, "OkButton")->isEnabled();
      Control<QLineEdit>(ADialog, "OPCUATCPPortEdit")->setText("4950");
      Control<QLineEdit>(ADialog, "RootNameEdit")->setText("Завод");
      return int(QDialog::Accepted);
    };
    form.Action("OPCUAMenuItem")->trigger();
    QVERIFY(!readOnly);
    QCOMPARE(registered, size_t(1));
    QVERIFY(form.ConfigChanged());
    TOPCUAServersList servers = Servers(runtime.Config());
    QCOMPARE(servers.size(), size_t(2));
    QCOMPARE(int(servers[0]->Port), 4950);
    QCOMPARE(servers[0]->RootNodeName, std::string("Завод"));
    QVERIFY(!servers[0]->PolicyNoneEnable);
    QCOMPARE(int(servers[1]->Port), 4901);
    QVERIFY(runtime.Config().OPCUAIdentsSaved());
    const std::string path = TestFolder() + "/opcua-settings.cfx";
    runtime.Config().SaveConfig(path);
    TConfiguration reloaded;
    reloaded.LoadConfig(path);
    servers = Servers(reloaded);
    QCOMPARE(int(servers[0]->Port), 4950);
    QCOMPARE(servers[0]->RootNodeName, std::string("Завод"));
    QCOMPARE(int(servers[1]->Port), 4901);

    form.SetConfigChanged(false);
    runtime.Dialogs->Script = [](QDialog& ADialog) {
      Control<QLineEdit>(ADialog, "OPCUATCPPortEdit")->setText("4960");
      return int(QDialog::Rejected);
    };
    form.Action("OPCUAMenuItem")->trigger();
    QVERIFY(!form.ConfigChanged());
    QCOMPARE(int(Servers(runtime.Config())[0]->Port), 4950);

    AppState().SetRunning(true);
    runtime.Dialogs->Script = [&readOnly](QDialog& ADialog) {
      readOnly = !Control<QPushButton>(ADialog, "OkButton")->isEnabled() &&
                 !Control<QLineEdit>(ADialog, "OPCUATCPPortEdit")->isEnabled() &&
                 Control<QPushButton>(ADialog, "CancelButton")->isEnabled();
      return int(QDialog::Accepted);
    };
    QVERIFY(!ShowOPCUASettings(&form));
    QVERIFY(readOnly);
    // Polling started while the dialog was open: the OK finds it and changes nothing.
    AppState().SetRunning(false);
    runtime.Dialogs->Script = [](QDialog& ADialog) {
      Control<QLineEdit>(ADialog, "OPCUATCPPortEdit")->setText("4970");
      AppState().SetRunning(true);
      return int(QDialog::Accepted);
    };
    QVERIFY(!ShowOPCUASettings(&form));
    AppState().SetRunning(false);
    QCOMPARE(int(Servers(runtime.Config())[0]->Port), 4950);
  }

  // A file without an "opcua" section: the defaults are edited and become its first server.
  void NoSectionTakesDefaults() {
    TGuiRuntime runtime;
    runtime.Load(TConfigFixture().Device("Sim").Xml());
    QString shown;
    runtime.Dialogs->Script = [&shown](QDialog& ADialog) {
      ADialog.show();
      shown = Control<QLineEdit>(ADialog, "OPCUATCPPortEdit")->text();
      Control<QLineEdit>(ADialog, "OPCUATCPPortEdit")->setText("4845");
      return int(QDialog::Accepted);
    };
    QVERIFY(ShowOPCUASettings(nullptr));
    QCOMPARE(shown, QString("4840"));
    TOPCUAServersList servers = Servers(runtime.Config());
    QCOMPARE(servers.size(), size_t(1));
    QCOMPARE(int(servers[0]->Port), 4845);
  }
};

ZORVU_GUI_TEST(TOPCUASettingsTest)
#include "OPCUASettingsTest.moc"
