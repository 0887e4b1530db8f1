// The program settings dialog: its enabling rules, what applying writes, the mode of
// operation, and the service buttons against the systemd stand-in on a private bus.
#include <QtTest/QtTest>
#include <QtGui/QAction>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <filesystem>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "foundation/CheckVersion.h"
#include "foundation/DataFolder.h"
#include "foundation/SettingsUnit.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/dialogs/SettingsForm.h"
#include "gui/main/MainForm.h"
#include "integration/equipment/ServiceBus.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

const std::string kSettingsAppId = std::string("AppID\\") + OPCDA_SERVER_CLSID;

template <class T>
T* Find(QWidget& AForm, const char* AName) {
  T* control = AForm.findChild<T*>(QString::fromUtf8(AName));
  if (!control) qFatal("no control %s", AName);
  return control;
}

// The registry as the COM registration leaves it, with the mode and the start type given;
// without AKeys the keys are missing, so the mode cannot be written.
void SettingsModeKeys(bool AKeys, TAppMode AMode = amGUI, uint32_t AStart = 3) {
  Registry().DeleteKey(TRegistryRoot::rrClassesRoot, kSettingsAppId);
  Registry().DeleteKey(TRegistryRoot::rrLocalMachine, SERVICE_KEY);
  if (!AKeys) return;
  Registry().CreateKey(TRegistryRoot::rrClassesRoot, kSettingsAppId);
  Registry().CreateKey(TRegistryRoot::rrLocalMachine, SERVICE_KEY);
  TAppState::SetAppMode(AMode, AStart);
}

// Sets DBUS_SYSTEM_BUS_ADDRESS for one test and puts back what was there.
class TSystemBusAddress {
 public:
  explicit TSystemBusAddress(const std::string& AAddress) {
    if (const char* old = getenv("DBUS_SYSTEM_BUS_ADDRESS")) FOld = old;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", AAddress.c_str(), 1);
  }
  ~TSystemBusAddress() {
    if (FOld.empty())
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    else
      setenv("DBUS_SYSTEM_BUS_ADDRESS", FOld.c_str(), 1);
  }

 private:
  std::string FOld;
};

}  // namespace

class TSettingsTest : public QObject {
  Q_OBJECT
 private slots:
  // Applying: a field that holds no whole number keeps its setting without a message while
  // the rest is applied; "senderrors" is always written off.
  void ApplyKeepsBadNumbers_data() {
    QTest::addColumn<QString>("logSize");
    QTest::addColumn<QString>("period");
    QTest::addColumn<qint64>("logSizeAfter");
    QTest::addColumn<int>("periodAfter");
    QTest::newRow("numbers") << "7" << "250" << qint64(7) << 250;
    QTest::newRow("letters in the log size") << "abc" << "250" << qint64(3) << 250;
    QTest::newRow("a fraction in the period") << "7" << "2.5" << qint64(7) << 900;
    QTest::newRow("a period beyond 32 bits") << "7" << "4294967296" << qint64(7) << 900;
    QTest::newRow("empty fields") << "" << "" << qint64(3) << 900;
  }
  void ApplyKeepsBadNumbers() {
    QFETCH(QString, logSize);
    QFETCH(QString, period);
    QFETCH(qint64, logSizeAfter);
    QFETCH(int, periodAfter);
    TGuiRuntime runtime;
    SettingsModeKeys(true);
    AppSettings().MaxLogSize = 3;
    AppSettings().UpdatePeriod = 900;
    AppSettings().SendErrors = true;
    AppSettings().SavePoll = false;
    TSettingsForm form;
    form.ShowSettings();
    Find<QLineEdit>(form, "LogsSizeEdit")->setText(logSize);
    Find<QLineEdit>(form, "UpdatePeriodEdit")->setText(period);
    Find<QCheckBox>(form, "SaveDataBox")->setChecked(true);
    Find<QComboBox>(form, "FailActionComboBox")->setCurrentIndex(2);
    Find<QPushButton>(form, "Button2")->click();
    QCOMPARE(qint64(AppSettings().MaxLogSize.load()), logSizeAfter);
    QCOMPARE(int(AppSettings().UpdatePeriod.load()), periodAfter);
    QVERIFY(AppSettings().SavePoll);
    QCOMPARE(int(AppSettings().FailAction.load()), 2);
    QVERIFY(!AppSettings().SendErrors);
    QVERIFY(runtime.Prompts->Texts.empty());
    // What was applied is on disk, and the fields show it again.
    TAppSettings stored;
    QVERIFY(stored.Load(GetSettingsFileName()));
    QCOMPARE(qint64(stored.MaxLogSize.load()), logSizeAfter);
    QVERIFY(!stored.SendErrors);
    QCOMPARE(Find<QLineEdit>(form, "LogsSizeEdit")->text(), QString::number(logSizeAfter));
  }

  // The log switch enables the log page's controls; the Wine drive list never shows; the
  // error-report box is hidden whenever the dialog opens.
  void LogControlsFollowTheSwitch() {
    TGuiRuntime runtime;
    SettingsModeKeys(true);
    AppSettings().EnableLogs = true;
    TSettingsForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCheckBox* logs = Find<QCheckBox>(form, "EnableLogsBox");
    const char* dependent[] = {"SaveDataBox", "LogsSizeEdit", "DiskQuotaEdit", "DisableWriteTagInfoCheckBox",
                               "SaveMQTTBox", "SaveMQTTExtendedBox", "SaveOPCDABox", "SaveOPCUABox"};
    for (const char* name : dependent) QVERIFY2(Find<QWidget>(form, name)->isEnabled(), name);
    logs->click();
    QVERIFY(!logs->isChecked());
    for (const char* name : dependent) QVERIFY2(!Find<QWidget>(form, name)->isEnabled(), name);
    QVERIFY(Find<QWidget>(form, "CheckUpdatesBox")->isEnabled());
    QVERIFY(!Find<QWidget>(form, "WineRootMapComboBox")->isVisible());
    QVERIFY(!Find<QWidget>(form, "SendErrorsBox")->isVisible());
  }

  // The mode radio buttons: the window's controls and the service's, and which service button
  // may be pressed. The buttons need the service mode both chosen and read from the registry.
  void ModeEnablingRules_data() {
    QTest::addColumn<int>("storedMode");
    QTest::addColumn<bool>("clickService");
    QTest::addColumn<bool>("windowControls");
    QTest::addColumn<bool>("startType");
    QTest::addColumn<bool>("startButton");
    QTest::addColumn<bool>("stopButton");
    QTest::newRow("window mode") << int(amGUI) << false << true << false << false << false;
    QTest::newRow("service chosen, not yet applied") << int(amGUI) << true << false << true << false << false;
    QTest::newRow("service mode, service not running") << int(amService) << false << false << true << true << false;
  }
  void ModeEnablingRules() {
    QFETCH(int, storedMode);
    QFETCH(bool, clickService);
    QFETCH(bool, windowControls);
    QFETCH(bool, startType);
    QFETCH(bool, startButton);
    QFETCH(bool, stopButton);
    TGuiRuntime runtime;
    SettingsModeKeys(true, static_cast<TAppMode>(storedMode), 3);
    TSettingsForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    if (clickService) Find<QRadioButton>(form, "ServiceModeRadioButton")->click();
    for (const char* name : {"AutoStartCheckBox", "HideAppCheckBox", "UpdatePeriodEdit"})
      QCOMPARE(Find<QWidget>(form, name)->isEnabled(), windowControls);
    QCOMPARE(Find<QComboBox>(form, "StartModeComboBox")->isEnabled(), startType);
    QCOMPARE(Find<QComboBox>(form, "StartModeComboBox")->currentText(), QString::fromUtf8("Вручную"));
    QCOMPARE(Find<QPushButton>(form, "ServiceStartButton")->isEnabled(), startButton);
    QCOMPARE(Find<QPushButton>(form, "ServiceStopButton")->isEnabled(), stopButton);
  }

  // Choosing the window mode after autostart: the box is unchecked with the service mode,
  // and applying removes the autostart entry; back in the window mode it can be set again.
  void AutostartFollowsTheMode() {
    TGuiRuntime runtime;
    SettingsModeKeys(true, amGUI);
    QVERIFY(SetAutostart(true, "ZORVU", "/usr/local/bin/zorvu"));
    TSettingsForm form;
    form.ShowSettings();
    QCheckBox* autostart = Find<QCheckBox>(form, "AutoStartCheckBox");
    QVERIFY(autostart->isChecked());
    Find<QRadioButton>(form, "ServiceModeRadioButton")->click();
    QVERIFY(!autostart->isChecked());
    QVERIFY(!autostart->isEnabled());
    form.Button2Click();
    QVERIFY(!IsAutostartEnabled("ZORVU"));
    QCOMPARE(GetAppMode(), amService);
    Find<QRadioButton>(form, "GUIModeRadioButton")->click();
    autostart->setChecked(true);
    form.Button2Click();
    QVERIFY(IsAutostartEnabled("ZORVU"));
    QCOMPARE(GetAppMode(), amGUI);
    QVERIFY(SetAutostart(false, "ZORVU", ""));
  }

  // Applying the mode: the service mode with its start type, or back to the window; a
  // registry that refuses is shown with the mode's error text, the settings being applied.
  void ApplyMode_data() {
    QTest::addColumn<bool>("keys");
    QTest::addColumn<int>("storedMode");
    QTest::addColumn<bool>("chooseService");
    QTest::addColumn<int>("startItem");
    QTest::addColumn<int>("modeAfter");
    QTest::addColumn<uint>("startAfter");
    QTest::newRow("service, automatic") << true << int(amGUI) << true << 0 << int(amService) << 2u;
    QTest::newRow("service, on demand") << true << int(amGUI) << true << 1 << int(amService) << 3u;
    QTest::newRow("start type changed") << true << int(amService) << true << 0 << int(amService) << 2u;
    QTest::newRow("back to the window") << true << int(amService) << false << 0 << int(amGUI) << 3u;
    QTest::newRow("no registration") << false << int(amGUI) << true << 0 << int(amService) << 0u;
  }
  void ApplyMode() {
    QFETCH(bool, keys);
    QFETCH(int, storedMode);
    QFETCH(bool, chooseService);
    QFETCH(int, startItem);
    QFETCH(int, modeAfter);
    QFETCH(uint, startAfter);
    TGuiRuntime runtime;
    SettingsModeKeys(keys, static_cast<TAppMode>(storedMode), 3);
    AppSettings().HideApp = false;
    TSettingsForm form;
    form.ShowSettings();
    Find<QRadioButton>(form, chooseService ? "ServiceModeRadioButton" : "GUIModeRadioButton")->click();
    Find<QComboBox>(form, "StartModeComboBox")->setCurrentIndex(startItem);
    if (!chooseService) Find<QCheckBox>(form, "HideAppCheckBox")->setChecked(true);
    form.Button2Click();
    QCOMPARE(int(GetAppMode()), modeAfter);
    if (keys) {
      QVERIFY(runtime.Prompts->Texts.empty());
      QCOMPARE(Registry().ReadInteger(TRegistryRoot::rrLocalMachine, SERVICE_KEY, "Start").value_or(0), startAfter);
    } else {
      QCOMPARE(runtime.Prompts->Kinds.size(), size_t(1));
      QVERIFY(QString::fromStdString(runtime.Prompts->Texts.at(0)).startsWith(QString::fromUtf8("Ошибка при смене режима работы: ")));
    }
    QCOMPARE(bool(AppSettings().HideApp), !chooseService);
  }

  // The service buttons against the stand-in: the instance mutex is let go before and taken
  // again after, whatever happened; a failure is shown; the wait is bounded and the event
  // loop keeps running through it.
  void ServiceButtons_data() {
    QTest::addColumn<QString>("unit");
    QTest::addColumn<bool>("start");
    QTest::addColumn<bool>("done");
    QTest::addColumn<QString>("error");
    QTest::newRow("start") << "slow.service" << true << true << QString();
    QTest::newRow("stop") << "slow.service" << false << true << QString();
    QTest::newRow("start never finishes") << "stuck.service" << true << false << QString::fromUtf8("Служба не ответила за 1 с");
    QTest::newRow("refused") << "denied.service" << true << false << QString("*");
    QTest::newRow("unknown unit") << "absent.service" << true << false << QString("*");
  }
  void ServiceButtons() {
    QFETCH(QString, unit);
    QFETCH(bool, start);
    QFETCH(bool, done);
    QFETCH(QString, error);
    test::TServiceBus bus(200);
    QVERIFY(bus.Ready());
    TSystemBusAddress address(bus.Address());
    TGuiRuntime runtime;
    SettingsModeKeys(true, amService, 2);
    std::vector<std::string> mutexCalls;
    TServiceControl& control = ServiceControl();
    control.Unit = unit.toStdString();
    control.WaitLimitMs = 700;
    control.CloseAppMutex = [&] { mutexCalls.push_back("close"); };
    control.CreateAppMutex = [&] { mutexCalls.push_back("create"); };
    if (!start) {
      // A running unit to stop.
      std::unique_ptr<IServiceManager> manager = MakeSystemServiceManager();
      std::string why;
      QVERIFY(manager->StartUnit(unit.toStdString(), why));
      QTRY_VERIFY(manager->QueryUnit(unit.toStdString()).Running());
    }
    TSettingsForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    int ticks = 0;
    QTimer painter;
    QObject::connect(&painter, &QTimer::timeout, [&] { ++ticks; });
    painter.start(20);
    QPushButton* button = Find<QPushButton>(form, start ? "ServiceStartButton" : "ServiceStopButton");
    button->setEnabled(true);
    button->click();
    QCOMPARE(mutexCalls, (std::vector<std::string>{"close", "create"}));
    if (error.isEmpty()) {
      QVERIFY2(runtime.Prompts->Texts.empty(), runtime.Prompts->Texts.empty() ? "" : runtime.Prompts->Texts[0].c_str());
    } else {
      QCOMPARE(runtime.Prompts->Kinds.size(), size_t(1));
      QCOMPARE(runtime.Prompts->Kinds[0], TPromptKind::pkError);
      if (error != "*") QCOMPARE(QString::fromStdString(runtime.Prompts->Texts[0]), error);
    }
    if (done) {
      std::unique_ptr<IServiceManager> manager = MakeSystemServiceManager();
      QCOMPARE(manager->QueryUnit(unit.toStdString()).Running(), start);
    }
    if (unit == "slow.service" || unit == "stuck.service") QVERIFY(ticks > 0);
    // The buttons are set again from the mode and the service instance (not running here).
    QVERIFY(Find<QPushButton>(form, "ServiceStartButton")->isEnabled());
    QVERIFY(!Find<QPushButton>(form, "ServiceStopButton")->isEnabled());
  }

  // The command "Настройки...": the dialog is registered while it runs (a start of polling
  // closes it), and afterwards the refresh timer takes the applied period.
  void SettingsCommand() {
    TGuiRuntime runtime;
    SettingsModeKeys(true);
    AppSettings().UpdatePeriod = 500;
    TMainForm form;
    form.Initialize();
    size_t registered = 0;
    runtime.Dialogs->Script = [&](QDialog& ADialog) {
      registered = DialogsControl().Count();
      auto* settings = qobject_cast<TSettingsForm*>(&ADialog);
      if (!settings) return int(QDialog::Rejected);
      settings->ShowSettings();
      Find<QLineEdit>(ADialog, "UpdatePeriodEdit")->setText("250");
      settings->Button2Click();
      return int(QDialog::Rejected);
    };
    form.Action("SettingsMenuItem")->trigger();
    QCOMPARE(registered, size_t(1));
    QCOMPARE(DialogsControl().Count(), size_t(0));
    QCOMPARE(form.RefreshTimer().interval(), 250);
  }

  // "Проверить обновления" starts a check that reports its outcome, not a silent one.
  void UpdateCheckByHand() {
    TGuiRuntime runtime;
    SettingsModeKeys(true);
    // A closed loopback port: the check ends at once.
    AppSettings().UpdateUrl.Set("http://127.0.0.1:9/");
    UpdateCheck().SetEndpoint("http://127.0.0.1:9/");
    TSettingsForm form;
    form.ShowSettings();
    Find<QPushButton>(form, "Button3")->click();
    QVERIFY(form.LastUpdateCheck());
    QVERIFY(!form.LastUpdateCheck()->Silent());
    AppSettings().UpdateUrl.Set(DefaultUpdateEndpoint);
  }
};

ZORVU_GUI_TEST(TSettingsTest)
#include "SettingsTest.moc"
