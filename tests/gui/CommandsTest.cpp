// The window's commands of protection, about, new-version notice, folders, help and
// diagnostics, devices by channel and statistics.
#include <QtTest/QtTest>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMenu>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtCore/QThread>
#include <fstream>
#include <memory>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "ZorvuVersion.h"
#include "foundation/CheckVersion.h"
#include "foundation/Clock.h"
#include "foundation/DataFolder.h"
#include "foundation/SettingsUnit.h"
#include "gui/dialogs/InfoWindows.h"
#include "gui/dialogs/SecureForms.h"
#include "gui/main/MainForm.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/AppRunner.h"
#include "model/AppStateUnit.h"
#include "platform/Registry.h"
#include "platform/com/MainLoop.h"
#include "platform/com/ComRuntime.h"
#include "servers/opcda/OpcDaIdl.h"
#include "servers/opcda/OpcDaShared.h"
#include "servers/opcda/OpcServerFactory.h"
#include "support/LoopbackHttpServer.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// Looks a child up anywhere below AForm by object name and type. The name and the type must both
// match, because the result is dereferenced at once. Box, Edit and LabelText work the same way.
QPushButton& Btn(QWidget& AForm, const char* AName) { return *AForm.findChild<QPushButton*>(AName); }
QCheckBox& Box(QWidget& AForm, const char* AName) { return *AForm.findChild<QCheckBox*>(AName); }
QLineEdit& Edit(QWidget& AForm, const char* AName) { return *AForm.findChild<QLineEdit*>(AName); }
QString LabelText(QWidget& AForm, const char* AName) { return AForm.findChild<QLabel*>(AName)->text(); }

// Converts to UTF-8 with Qt's toStdString, so Cyrillic texts compare equal to the std::string
// values the model and the prompt recorder hold.
std::string Str(const QString& AText) { return AText.toStdString(); }

// Three channels (a serial line and two TCP clients) and devices on two of them.
std::string ChannelsConfig() {
  // The channels are written out of name order (b-tcp, Line, A-tcp) so that DevicesByChannel can
  // see the form sort them. Two devices sit on b-tcp, one on A-tcp and none on Line. This gives
  // Statistics its counts of 3 devices and 3 channels.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><channels>"
         "<channel type=\"ethernet\" name=\"b-tcp\" host=\"10.0.0.2\" port=\"5020\"/>"
         "<channel type=\"serial\" name=\"Line\" port=\"COM3\"/>"
         "<channel type=\"ethernet\" name=\"A-tcp\" host=\"10.0.0.1\" port=\"502\"/>"
         "</channels><mqttbrokers/><opcdaservers/><opcuaservers/><groups/><devices>"
         "<device type=\"modbus\" name=\"P1\" description=\"first\" channel=\"b-tcp\" id=\"1\"><tags/></device>"
         "<device type=\"modbus\" name=\"P2\" channel=\"b-tcp\" id=\"2\"><tags/></device>"
         "<device type=\"modbus\" name=\"P3\" channel=\"A-tcp\" id=\"3\"><tags/></device>"
         "</devices></root>";
}

// Reads one column of the top-level items in their displayed order, so a sort shows up as an
// ordered list.
QStringList Column(QTreeWidget& AList, int AColumn) {
  QStringList texts;
  for (int i = 0; i < AList.topLevelItemCount(); ++i) texts << AList.topLevelItem(i)->text(AColumn);
  return texts;
}

// A simulated device with one tag, served by the OPC DA server.
std::string SimulationConfig(const std::string& ATag) {
  // ATag is pasted into the XML unescaped, so it must be a plain name. The tests pass "X" and "Y"
  // so that a browse tells the two configurations apart.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><groups/><devices>"
         "<device type=\"simulation\" name=\"A\"><groups><group name=\"G\"/></groups>"
         "<tags><tag name=\"" + ATag + "\" type=\"5\" group=\"G\"/></tags></device></devices></root>";
}

// The item IDs of group G of device A that the server's browse lists (no system tags).
QStringList BrowsedItems(IOPCServer* AServer) {
  // If the server lacks the browse interface, or the browse fails, or it yields no enumerator, the
  // result is an empty list. An empty result therefore does not tell a failure from a
  // configuration without tags.
  ComPtr<IOPCBrowseServerAddressSpace> space;
  AServer->QueryInterface(IOPCBrowseServerAddressSpace::IID_, space.PutVoid());
  ComPtr<IEnumString> list;
  QStringList names;
  if (!space || FAILED(space->BrowseOPCItemIDs(OPC_FLAT, u"", 0, 0, list.Put())) || !list) return names;
  LPWSTR one = nullptr;
  uint32_t fetched = 0;
  // Fetches one ID per call until Next stops returning S_OK. Each string handed out by the
  // enumerator is freed here after it is copied. The "A.G." prefix keeps only group G of device A.
  while (list->Next(1, &one, &fetched) == S_OK) {
    const QString name = QString::fromStdString(WideToUtf8(one));
    if (name.startsWith("A.G.")) names << name;
    CoTaskMemFree(one);
  }
  return names;
}

// A client's server object of Zorvu's OPC DA server, made in-process.
ComPtr<IOPCServer> ConnectToZorvuServer() {
  // The CLSID starts zeroed. When the ProgID does not resolve, CoCreateInstance is never called
  // and the returned pointer stays empty, which the callers catch with QVERIFY.
  CLSID clsid{};
  ComPtr<IOPCServer> server;
  if (SUCCEEDED(CLSIDFromProgIDUtf8("Zorvu.ZorvuServer.1", &clsid)))
    CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IOPCServer::IID_, server.PutVoid());
  return server;
}

// A client's IOPCShutdown: the reasons it was given.
class TShutdownSink : public TComImpl<IOPCShutdown> {
 public:
  // Stores each reason in UTF-8 in arrival order. OpcDaClientsAndTheWindow expects exactly one
  // reason after DoneMainWindow.
  HRESULT ShutdownRequest(LPCWSTR AReason) override {
    Reasons.push_back(WideToUtf8(AReason));
    return S_OK;
  }
  std::vector<std::string> Reasons;

 protected:
  // One static table is shared by all sinks. It names IOPCShutdown as the interface this object
  // exposes.
  const std::vector<TInterfaceEntry>& InterfaceTable() const override {
    static const std::vector<TInterfaceEntry> table{ComEntry<TShutdownSink, IOPCShutdown>()};
    return table;
  }
};

// A client's shutdown sink advised on its server object.
ComPtr<TShutdownSink> AdviseShutdown(IOPCServer* AServer) {
  // CreateComObject hands back the IOPCShutdown interface. The down-cast is valid because the
  // object it made is a TShutdownSink, and the ComPtr keeps it alive so the test can read Reasons
  // afterwards.
  auto made = CreateComObject<TShutdownSink, IOPCShutdown>();
  ComPtr<TShutdownSink> sink(static_cast<TShutdownSink*>(made.Get()));
  ComPtr<IConnectionPointContainer> points;
  AServer->QueryInterface(IConnectionPointContainer::IID_, points.PutVoid());
  ComPtr<IConnectionPoint> point;
  uint32_t cookie = 0;
  // With no connection point container or no shutdown point, the sink comes back unadvised and
  // records nothing.
  if (points && SUCCEEDED(points->FindConnectionPoint(IOPCShutdown::IID_, point.Put())))
    point->Advise(static_cast<IOPCShutdown*>(sink.Get()), &cookie);
  return sink;
}

}  // namespace

// Each private slot is a test. A slot with a matching _data slot runs once per row that the _data
// slot adds.
class TCommandsTest : public QObject {
  Q_OBJECT
 private slots:
  // Checking "Включить защиту" on an open configuration: the note, the fields, the lock
  // waiting for a password; a password with the view lock; the lock caption.
  void ProtectionDialog() {
    // Every test makes its own TGuiRuntime. The tests use its Prompts to read message texts, kinds
    // and scripted answers, Dialogs to drive modal dialogs through Script, and Shell to see what
    // was opened or started.
    TGuiRuntime runtime;
    TConfiguration& config = runtime.Config();
    TSecureForm form(config);
    // The password fields stay disabled until protection is switched on.
    QVERIFY(!Edit(form, "PasswordEdit1").isEnabled());
    Box(form, "EnableSecurityBox").click();
    QCOMPARE(runtime.Prompts->Texts.back(), std::string("Защита включится только после смены пароля."));
    QVERIFY(Edit(form, "PasswordEdit1").isEnabled());
    // Unlocking stays off while the configuration has no password yet.
    QVERIFY(!Btn(form, "UnlockButton").isEnabled());
    // Refused passwords change nothing.
    Btn(form, "ChangePasswordButton").click();
    QCOMPARE(runtime.Prompts->Texts.back(), std::string("Пароль не может быть пустой строкой."));
    Edit(form, "PasswordEdit1").setText("один");
    Edit(form, "PasswordEdit2").setText("два");
    Btn(form, "ChangePasswordButton").click();
    QCOMPARE(runtime.Prompts->Texts.back(), std::string("Не совпадают пароли в полях ввода."));
    QVERIFY(!config.Crypted());
    // The view lock box is checked before the accepted change, so ConfigProtected is set together
    // with the password.
    Box(form, "ConfigProtectionCheckBox").setChecked(true);
    Edit(form, "PasswordEdit2").setText("один");
    Btn(form, "ChangePasswordButton").click();
    QVERIFY(config.Crypted());
    QVERIFY(config.ConfigProtected());
    QCOMPARE(config.Password(), std::string("один"));
    QVERIFY(Btn(form, "UnlockButton").isEnabled());
    QCOMPARE(Btn(form, "UnlockButton").text(), QString::fromUtf8("Блокировать редактирование"));
    // The same button toggles Locked, and its caption switches between locking and unlocking.
    Btn(form, "UnlockButton").click();
    QVERIFY(config.Locked());
    QCOMPARE(Btn(form, "UnlockButton").text(), QString::fromUtf8("Разблокировать редактирование"));
    // Clearing and No keeps everything.
    runtime.Prompts->Answers = {TPromptAnswer::paNo};
    Box(form, "EnableSecurityBox").click();
    QVERIFY(Box(form, "EnableSecurityBox").isChecked());
    QVERIFY(config.Crypted() && config.Locked());
    QCOMPARE(config.Password(), std::string("один"));
    // Yes clears the password, unlocks and clears the view lock.
    runtime.Prompts->Answers = {TPromptAnswer::paYes};
    Box(form, "EnableSecurityBox").click();
    QCOMPARE(runtime.Prompts->Texts.back(), std::string("Вы действительно хотите выключить защиту?"));
    QVERIFY(!config.Crypted() && !config.Locked() && !config.ConfigProtected());
    QCOMPARE(config.Password(), std::string());
    QVERIFY(!Box(form, "ConfigProtectionCheckBox").isChecked());
  }

  // The command: a locked, protected configuration asks the password first.
  void ProtectionCommand_data() {
    // Per row: crypted and locked set the starting configuration; typed goes into any dialog with
    // a PassEdit field; dialogs lists the object names of the dialogs opened, in order; changed is
    // the expected ConfigChanged afterwards.
    QTest::addColumn<bool>("crypted");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("dialogs");
    QTest::addColumn<bool>("changed");
    // An unprotected configuration opens SecureForm directly. A locked one asks for the password
    // in ChangePasswordForm first, and a wrong password ends the command there.
    QTest::newRow("open configuration") << false << false << "" << QStringList{"SecureForm"} << true;
    QTest::newRow("crypted, unlocked") << true << false << "" << QStringList{"SecureForm"} << false;
    QTest::newRow("right password") << true << true << "secret" << QStringList{"ChangePasswordForm", "SecureForm"}
                                    << false;
    QTest::newRow("wrong password") << true << true << "Secret" << QStringList{"ChangePasswordForm"} << false;
  }
  void ProtectionCommand() {
    QFETCH(bool, crypted);
    QFETCH(bool, locked);
    QFETCH(QString, typed);
    QFETCH(QStringList, dialogs);
    QFETCH(bool, changed);
    TGuiRuntime runtime;
    // Only crypted rows get a password, "secret"; the "Secret" row differs from it by case alone.
    runtime.Config().SetPassword(crypted ? "secret" : "");
    runtime.Config().SetCrypted(crypted);
    runtime.Config().SetLocked(locked);
    TMainForm form;
    form.Initialize();
    QStringList shown;
    // Starts true so that rows without a password dialog pass the masking check.
    bool masked = true;
    // A dialog with a PassEdit field is filled with the row's text and accepted; every other
    // dialog is rejected straight away.
    runtime.Dialogs->Script = [&](QDialog& ADialog) {
      shown << ADialog.objectName();
      if (auto* edit = ADialog.findChild<QLineEdit*>("PassEdit")) {
        masked = edit->echoMode() == QLineEdit::Password;
        edit->setText(typed);
        return int(QDialog::Accepted);
      }
      // An open configuration: the view lock that was on goes off as the dialog opens.
      return int(QDialog::Rejected);
    };
    // The view lock is on only for the open configuration. Clearing it as SecureForm opens is what
    // makes ConfigChanged true in that row.
    runtime.Config().SetConfigProtected(!crypted);
    form.Action("LockToolButton")->trigger();
    QCOMPARE(shown, dialogs);
    QVERIFY(masked);
    QCOMPARE(form.ConfigChanged(), changed);
    // The case-only difference is refused, so the password check is case-sensitive.
    if (typed == "Secret") QCOMPARE(runtime.Prompts->Texts.back(), std::string("Неверный пароль."));
  }

  void AboutBox_data() {
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("line");
    // The built row expects the product name and version macros in the caption and line. Empty
    // product and version give the fallback caption and an "unknown" version line.
    QTest::newRow("built") << ZORVU_PRODUCT_NAME << ZORVU_VERSION_TEXT << ZORVU_PRODUCT_NAME
                           << QString("Версия продукта: ") + ZORVU_VERSION_TEXT;
    QTest::newRow("unreadable") << "" << "" << "Zorvu сервер" << "Версия продукта: неизвестна";
  }
  void AboutBox() {
    QFETCH(QString, product);
    QFETCH(QString, version);
    QFETCH(QString, caption);
    QFETCH(QString, line);
    TGuiRuntime runtime;
    TVersionForm form(nullptr, Str(product), Str(version));
    QCOMPARE(form.windowTitle(), caption);
    QCOMPARE(LabelText(form, "Label1"), line);
    // The links open the settings' pages through the shell.
    emit form.findChild<QLabel*>("Label4")->linkActivated(QString());
    QCOMPARE(runtime.Shell->Opened.back(), AppSettings().SupportPage.Get());
  }

  void NoticeDownloads() {
    TGuiRuntime runtime;
    // The shell is a recorder here, so the address only needs to come back unchanged; nothing
    // connects to it.
    AppSettings().DownloadPage.Set("http://127.0.0.1:1/zorvu/");
    TCheckVer notice;
    notice.show();
    QCOMPARE(notice.windowTitle(), QString::fromUtf8("OPC сервер"));
    Btn(notice, "Button1").click();
    // Exactly one address is opened, and the click also hides the notice.
    QCOMPARE(runtime.Shell->Opened, std::vector<std::string>{"http://127.0.0.1:1/zorvu/"});
    QVERIFY(!notice.isVisible());
  }

  // The update check's windows run on the main thread while the check waits: a newer
  // version shows the notice, whose box is stored and saved; the same version asked for by
  // hand says so; the same version on the silent start-up check says nothing.
  void VersionNoticesOnTheMainThread_data() {
    QTest::addColumn<QString>("announced");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("shown");
    // Each row's "announced" is the version the local server sends. An empty value means no server
    // at all.
    QTest::newRow("newer") << "1.2.3.4" << true << "CheckVer";
    QTest::newRow("same, by hand") << ZORVU_VERSION_TEXT << false << "Вы используете последнюю версию приложения";
    QTest::newRow("same, silent") << ZORVU_VERSION_TEXT << true << "";
    QTest::newRow("no network") << "" << false << "";
  }
  void VersionNoticesOnTheMainThread() {
    QFETCH(QString, announced);
    QFETCH(bool, silent);
    QFETCH(QString, shown);
    // An empty announced still builds a body from four zeros. Any other value must have four
    // dot-separated parts, or parts[3] is out of range.
    const QStringList parts = announced.isEmpty() ? QStringList{"0", "0", "0", "0"} : announced.split('.');
    const std::string body = "<ver><major>" + Str(parts[0]) + "</major><minor>" + Str(parts[1]) + "</minor><release>" +
                             Str(parts[2]) + "</release><build>" + Str(parts[3]) + "</build></ver>";
    // A fixed HTTP response whose Content-Length is the body's byte count; "Connection: close"
    // ends the exchange after one reply.
    auto server = std::make_unique<zorvu::testing::THttpServer>(
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body);
    // The endpoint is taken before the reset, so the no-network row points the check at a port
    // whose listener is already gone.
    const std::string endpoint = server->Endpoint();
    // No network: a port nobody listens on any more.
    if (announced.isEmpty()) server.reset();
    TGuiRuntime runtime;
    // CheckUpdate is off while the window initializes and on afterwards. The newer row then
    // expects the notice's CheckProgram box to start checked.
    AppSettings().CheckUpdate = false;
    TMainForm form;
    form.Initialize();
    AppSettings().CheckUpdate = true;
    // The check is given a machine-id file of 32 hex characters inside the test folder.
    const std::string machineId = TestFolder() + "/machine-id";
    std::ofstream(machineId) << "0123456789abcdef0123456789abcdef\n";
    // Options are copied, changed and set back, so fields not named here keep the check's own
    // values.
    TCheckVersionOptions options = UpdateCheck().Options();
    options.Endpoint = endpoint;
    options.CurrentVersion = ZORVU_VERSION_TEXT;
    options.MachineIdFile = machineId;
    UpdateCheck().SetOptions(options);
    QThread* dialogThread = nullptr;
    bool boxChecked = false;
    // The script records the thread the dialog runs on and the box's state, then unchecks the box
    // and rejects the dialog. Unchecking must turn CheckUpdate off and save it.
    runtime.Dialogs->Script = [&](QDialog& ADialog) {
      dialogThread = QThread::currentThread();
      boxChecked = ADialog.findChild<QCheckBox*>("CheckProgram")->isChecked();
      ADialog.findChild<QCheckBox*>("CheckProgram")->setChecked(false);
      return int(QDialog::Rejected);
    };
    auto check = StartCheckVersion(silent);
    QVERIFY(check);
    // QTRY keeps processing events while it waits up to 15 s, so a dialog the check posts to the
    // main thread can run before Finished turns true.
    QTRY_VERIFY_WITH_TIMEOUT(check->Finished(), 15000);
    if (shown == "CheckVer") {
      QCOMPARE(dialogThread, QThread::currentThread());
      QVERIFY(boxChecked);
      QVERIFY(!AppSettings().CheckUpdate);
      // A separate TAppSettings loaded from the settings file proves the unchecked box was written
      // to disk, not only kept in memory.
      TAppSettings saved;
      QVERIFY(saved.Load(GetSettingsFileName()));
      QVERIFY(!saved.CheckUpdate);
    } else {
      // No dialog on these rows. A message, if any, arrives through Prompts; with an empty
      // expected text none must match.
      QCOMPARE(dialogThread, nullptr);
      const bool said = !runtime.Prompts->Texts.empty() && runtime.Prompts->Texts.back() == Str(shown);
      QCOMPARE(said, !shown.isEmpty());
      if (said) QCOMPARE(runtime.Prompts->Kinds.back(), TPromptKind::pkInformation);
    }
  }

  // Folders, help and diagnostics through the shell service: absolute paths, no shell text.
  void FoldersHelpAndDiagnostics() {
    // The help file is found two folders above the executable, under share/doc/zorvu:
    // /usr/bin/zorvu gives /usr. Diagnostics lies beside the executable in its own folder.
    QCOMPARE(HelpFilePath("/usr/bin/zorvu"), std::string("/usr/share/doc/zorvu/Zorvu.pdf"));
    QCOMPARE(DiagnosticsPath("/opt/zorvu/bin/zorvu"), std::string("/opt/zorvu/bin/Diagnostics"));
    TGuiRuntime runtime;
    TMainForm form;
    form.Initialize();
    // With no configuration file there is no folder to open.
    QVERIFY(!form.Action("OpenContainingConfigFolder")->isEnabled());
    form.Files().OpenConfiguration("/nonexistent/none.cfx", false);
    runtime.Load(TConfigFixture().Device("Sim").Xml(), "/tmp/plant/test.cfx");
    form.SetStatusText("/tmp/plant/test.cfx");
    QVERIFY(form.Action("OpenContainingConfigFolder")->isEnabled());
    // The command opens the parent folder of the loaded file's path, /tmp/plant.
    form.Action("OpenContainingConfigFolder")->trigger();
    QCOMPARE(runtime.Shell->Opened.back(), std::string("/tmp/plant"));
    form.Action("HelpMenuItem")->trigger();
    // The help path is absolute and is passed to the shell as a path, not as a shell command line.
    QVERIFY(runtime.Shell->Opened.back().front() == '/');
    QVERIFY(runtime.Shell->Opened.back().ends_with("/share/doc/zorvu/Zorvu.pdf"));
    // No "Diagnostics" beside the test program: nothing is started.
    form.Action("AppDiagItem")->trigger();
    QVERIFY(runtime.Shell->Started.empty());
    // A new, unsaved configuration has no file, so the folder command is off again.
    form.Files().NewConfiguration();
    QVERIFY(!form.Action("OpenContainingConfigFolder")->isEnabled());
  }

  void ChannelRowsCompare_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("desc");
    QTest::addColumn<int>("result");
    // Each row is "name|address|port", split on '|'. Names compare without case, and desc reverses
    // the sign. Ports compare as numbers, so 502 sorts before 5020. An empty or non-numeric port
    // counts as 0, so "x" equals "0". Column 3 compares equal.
    QTest::newRow("names without case") << "abc||" << "ABC||" << 0 << false << 0;
    QTest::newRow("names") << "A||" << "b||" << 0 << false << -1;
    QTest::newRow("names descending") << "A||" << "b||" << 0 << true << 1;
    QTest::newRow("ports as numbers") << "||502" << "||5020" << 2 << false << -1;
    QTest::newRow("serial counts as 0") << "|COM1|" << "||1" << 2 << false << -1;
    QTest::newRow("not a number") << "||x" << "||0" << 2 << false << 0;
    QTest::newRow("other column") << "a|b|1" << "c|d|2" << 3 << false << 0;
  }
  void ChannelRowsCompare() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, column);
    QFETCH(bool, desc);
    QFETCH(int, result);
    auto row = [](const QString& AText) {
      const QStringList p = AText.split('|');
      // Each data string needs two '|' separators, or p[2] is out of range.
      return TChannelRowTexts{Str(p[0]), Str(p[1]), Str(p[2])};
    };
    const int got = CompareChannelRows(row(a), row(b), column, desc);
    // Reduces the result to -1, 0 or 1, so only the sign of CompareChannelRows is checked.
    QCOMPARE((got > 0) - (got < 0), result);
  }

  void DevicesByChannel() {
    TGuiRuntime runtime;
    runtime.Load(ChannelsConfig());
    TMainForm form;
    form.Initialize();
    form.CreateAuxWindows();
    TDevicesToChannelsBindsForm& binds = *form.BindsForm();
    // Channels are listed by name ignoring case: A-tcp, b-tcp, Line. Column 1 shows the TCP host
    // or the serial port.
    binds.FillChannels();
    QCOMPARE(Column(binds.ChannelsView(), 0), (QStringList{"A-tcp", "b-tcp", "Line"}));
    QCOMPARE(Column(binds.ChannelsView(), 1), (QStringList{"10.0.0.1", "10.0.0.2", "COM3"}));
    // The first header click sorts descending; the direction flips on every click.
    binds.SortByColumn(2);
    QCOMPARE(Column(binds.ChannelsView(), 2), (QStringList{"5020", "502", ""}));
    binds.SortByColumn(2);
    QCOMPARE(Column(binds.ChannelsView(), 2), (QStringList{"", "502", "5020"}));
    // After the ascending sort, row 2 is b-tcp (port 5020); clicking it lists its devices.
    QTreeWidgetItem* tcp = binds.ChannelsView().topLevelItem(2);
    binds.ChannelsView().setCurrentItem(tcp);
    emit binds.ChannelsView().itemClicked(tcp, 0);
    QCOMPARE(Column(binds.DevicesListView(), 0), (QStringList{"P1", "P2"}));
    // Column 2 holds the description, which is empty for P2.
    QCOMPARE(Column(binds.DevicesListView(), 2), (QStringList{"first", ""}));
    // A device gone: the devices' refresh lists what is left; the channels' keeps the channel.
    TDevicesList& devices = runtime.Config().DevicesList();
    TDevice* p1 = devices.GetDevice(devices.FindDeviceByFullName("P1"));
    TDevice* p2 = devices.GetDevice(devices.FindDeviceByFullName("P2"));
    // Double-clicking P2's row makes P2 the window's selected device.
    emit binds.DevicesListView().itemDoubleClicked(binds.DevicesListView().topLevelItem(1), 0);
    QCOMPARE(form.Selection().Device, p2);
    devices.Remove(p1);
    form.NotifyDevicesChanged();
    QCOMPARE(Column(binds.DevicesListView(), 0), (QStringList{"P2"}));
    // Refreshing the channels keeps b-tcp current and still lists the devices without P1.
    form.NotifyChannelsChanged();
    QCOMPARE(binds.ChannelsView().currentItem()->text(0), QString("b-tcp"));
    QCOMPARE(Column(binds.DevicesListView(), 0), (QStringList{"P2"}));
    // A new configuration: no channels and no devices.
    form.Files().NewConfiguration();
    QCOMPARE(binds.ChannelsView().topLevelItemCount(), 0);
    QCOMPARE(binds.DevicesListView().topLevelItemCount(), 0);
  }

  // Opened 90 minutes after the start on a manual clock; the timer runs while shown.
  void Statistics() {
    TGuiRuntime runtime;
    runtime.Load(ChannelsConfig());
    // The manual clock drives both the wall time and the running time. The form is made before the
    // 90 minutes pass, so work time is not counted from the form's opening.
    auto clock = InstallManualClock();
    TStatisticForm statistics;
    // 90 * 60 * 1000 = 5,400,000 ms, shown as 0 days 1 h 30 m 0 s.
    clock->Advance(90 * 60 * 1000);
    statistics.show();
    QVERIFY(statistics.UpdateTimer().isActive());
    QCOMPARE(statistics.UpdateTimer().interval(), 1000);
    QCOMPARE(LabelText(statistics, "WorkTimeLabel"), QString::fromUtf8("Время работы: 0 д. 1 ч. 30 м. 0 с."));
    // Three devices and three channels come from ChannelsConfig; no OPC client is connected.
    QCOMPARE(LabelText(statistics, "DevicesCountLabel"), QString::fromUtf8("Количество устройств: 3"));
    QCOMPARE(LabelText(statistics, "ChannelsCountLabel"), QString::fromUtf8("Количество каналов: 3"));
    QCOMPARE(LabelText(statistics, "OPCClientsCountLabel"),
             QString::fromUtf8("Количество подключенных OPC DA/HDA клиентов: 0"));
    QCOMPARE(LabelText(statistics, "OPCUAClientsCountLabel"),
             QString::fromUtf8("Количество подключенных OPC UA клиентов: 0"));
    QVERIFY(LabelText(statistics, "StartTimeLabel").startsWith(QString::fromUtf8("Время запуска: ")));
    // The wall clock going back does not touch the working time.
    clock->SetUnixTimeMs(0);
    clock->Advance(61 * 1000);
    // Called directly so the test need not wait for a timer tick.
    statistics.GetStatistic();
    QCOMPARE(LabelText(statistics, "WorkTimeLabel"), QString::fromUtf8("Время работы: 0 д. 1 ч. 31 м. 1 с."));
    statistics.close();
    QVERIFY(!statistics.UpdateTimer().isActive());
    // 26 h + 59,999 ms = 93,659,999 ms: 1 day leaves 7,259,999 ms, that is 2 h, 0 m and 59 s. The
    // remaining 999 ms are dropped, not rounded up.
    QCOMPARE(WorkTimeText(uint64_t(26) * 3600 * 1000 + 59999), std::string("1 д. 2 ч. 0 м. 59 с."));
  }

  // The OPC DA server and the window: an outside client starts polling and its leaving stops
  // it, the statistics count it, New and Start rebuild the browse tree, the window's end asks
  // the clients to disconnect. The program's own connection (a browse) starts nothing.
  void OpcDaClientsAndTheWindow() {
    TGuiRuntime runtime;
    QTemporaryDir folder;
    // Registry writes go to "machine" and "user" folders inside the temporary directory.
    SetRegistryFolders(folder.filePath("machine").toStdString(), folder.filePath("user").toStdString());
    runtime.Load(SimulationConfig("X"));
    RegisterOpcDaServerForTests();
    // COM calls for the server are tied to this thread's loop, so the QTRY waits below, which
    // process events, let them run.
    ComMainLoop().BindToCurrentThread();
    StartupHooks().RegisterComServer(false);
    TMainForm form;
    form.Initialize();
    form.show();
    // The clicks below use real geometry, so the window must be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The user's clicks: a toolbar button, and a menu's item opened from the menu bar.
    auto* tools = form.findChild<QToolBar*>();
    QVERIFY(tools);
    auto tool = [&](const char* AName) { QTest::mouseClick(tools->widgetForAction(form.Action(AName)), Qt::LeftButton); };
    // Opens the menu by clicking its title's centre in the menu bar, waits for it to show, then
    // clicks the item's centre.
    auto menuItem = [&](const char* AMenu, const char* AItem) {
      QMenu* menu = form.Menu(AMenu);
      QTest::mouseClick(form.menuBar(), Qt::LeftButton, {}, form.menuBar()->actionGeometry(menu->menuAction()).center());
      QTRY_VERIFY(menu->isVisible());
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(form.Action(AItem)).center());
    };
    ComPtr<IOPCServer> client = ConnectToZorvuServer();
    QVERIFY(client);
    // The outside client's connection is what starts polling; nothing else starts it in this test.
    QTRY_VERIFY(AppState().Running());
    QCOMPARE(BrowsedItems(client.Get()), QStringList{"A.G.X"});
    menuItem("OtherMenuItem", "StatisticMenuItem");
    auto* statistics = form.findChild<QWidget*>("StatisticForm");
    QVERIFY(statistics);
    QCOMPARE(LabelText(*statistics, "OPCClientsCountLabel"),
             QString::fromUtf8("Количество подключенных OPC DA/HDA клиентов: 1"));
    statistics->close();
    // Stop leaves polling running while an outside client is connected; releasing the client then
    // stops it.
    tool("StopToolButton");
    QVERIFY2(AppState().Running(), "Stop leaves polling to the connected client");
    client.Reset();
    QTRY_VERIFY(!AppState().Running());
    {
      // The window's own browse after New: the tags of the old configuration are gone.
      const TOwnClientScope own;
      ComPtr<IOPCServer> browse = ConnectToZorvuServer();
      tool("NewToolButton");
      QCOMPARE(BrowsedItems(browse.Get()), QStringList{});
    }
    // Runs any queued work first, so a start caused by the own connection would already show.
    QCoreApplication::processEvents();
    QVERIFY2(!AppState().Running(), "an own connection starts nothing");
    // Another configuration: the start gives the clients its tags.
    runtime.Load(SimulationConfig("Y"));
    client = ConnectToZorvuServer();
    QTRY_VERIFY(AppState().Running());
    QCOMPARE(BrowsedItems(client.Get()), QStringList{"A.G.Y"});
    // The sink must be advised before DoneMainWindow, which sends each advised client a shutdown
    // request with its reason.
    ComPtr<TShutdownSink> sink = AdviseShutdown(client.Get());
    form.DoneMainWindow();
    QCOMPARE(sink->Reasons, std::vector<std::string>{"User Closed Application"});
    client.Reset();
    // With the client released, Stop ends polling at once.
    form.Modes().StopCommand();
    QVERIFY(!AppState().Running());
  }

};

ZORVU_GUI_TEST(TCommandsTest)
#include "CommandsTest.moc"
