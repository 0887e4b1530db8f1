// The program settings dialog, each case from an empty data folder: its enabling rules, what
// applying writes, the autostart entry, the mode of operation and the service buttons
// against the systemd stand-in on a private bus.
#include <QtTest/QtTest>
#include <QtGui/QAction>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <filesystem>
#include <fstream>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "foundation/CheckVersion.h"
#include "foundation/DataFolder.h"
#include "foundation/SettingsUnit.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/dialogs/SettingsForm.h"
#include "gui/main/MainForm.h"
#include "model/OPCServiceUnit.h"
#include "integration/equipment/ServiceBus.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

namespace fs = std::filesystem;

const std::string kAppId = std::string("AppID\\") + OPCDA_SERVER_CLSID;

template <class T>
T* Find(QWidget& AForm, const char* AName) {
  T* control = AForm.findChild<T*>(QString::fromUtf8(AName));
  if (!control) qFatal("no control %s", AName);
  return control;
}

// A click of the user's mouse on a control of a shown dialog, after a click on the tab of the
// page that holds it.
void Click(QWidget& AForm, const char* AName) {
  QWidget* control = Find<QWidget>(AForm, AName);
  auto* pages = Find<QTabWidget>(AForm, "PageControl1");
  for (int i = 0; i < pages->count(); ++i)
    if (pages->widget(i)->isAncestorOf(control) && pages->currentIndex() != i)
      QTest::mouseClick(pages->tabBar(), Qt::LeftButton, {}, pages->tabBar()->tabRect(i).center());
  if (!control->isVisible()) qFatal("%s is not shown", AName);
  // A box or a radio button takes clicks on its mark and text only, at the left of a full row.
  const bool marked = qobject_cast<QCheckBox*>(control) || qobject_cast<QRadioButton*>(control);
  QTest::mouseClick(control, Qt::LeftButton, {}, marked ? QPoint(6, control->height() / 2) : control->rect().center());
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

// One case: an empty data folder, the window's runtime, and the systemd stand-in on a private
// bus with the packaged unit (installed, disabled), which the dialog works on.
struct TSettingsCase {
  bool Emptied = EmptyDataFolder();
  test::TServiceBus Bus{200, {SERVICE_UNIT_FILE}};
  TSystemBusAddress Address{Bus.Address()};
  TGuiRuntime Runtime;

  // The mode a previous apply left in the registry.
  static void StoreMode(TAppMode AMode) {
    Registry().WriteString(TRegistryRoot::rrClassesRoot, kAppId, "RunAs",
                           AMode == amGUI ? "Interactive User" : "nt authority\\system");
  }
  // The unit's file state on the stand-in.
  static std::string UnitFile(const std::string& AUnit = SERVICE_UNIT_FILE) {
    std::string state, error;
    MakeSystemServiceManager()->UnitFileState(AUnit, state, error);
    return state;
  }
  static void EnableUnit(const std::string& AUnit = SERVICE_UNIT_FILE) {
    std::string error;
    MakeSystemServiceManager()->EnableUnit(AUnit, true, error);
  }
};

}  // namespace

class TSettingsTest : public QObject {
  Q_OBJECT
 private slots:
  // Applying: a field that holds no whole number, or a log size the log writer refuses, keeps
  // its setting without a message while the rest is applied; "senderrors" is always written off.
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
    QTest::newRow("a log size of 0") << "0" << "250" << qint64(3) << 250;
    QTest::newRow("a log size past the writer's limit") << "9223372036854775" << "250" << qint64(3) << 250;
  }
  void ApplyKeepsBadNumbers() {
    QFETCH(QString, logSize);
    QFETCH(QString, period);
    QFETCH(qint64, logSizeAfter);
    QFETCH(int, periodAfter);
    TSettingsCase test;
    AppSettings().MaxLogSize = 3;
    AppSettings().UpdatePeriod = 900;
    AppSettings().SendErrors = true;
    AppSettings().SavePoll = false;
    TSettingsForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Find<QLineEdit>(form, "LogsSizeEdit")->setText(logSize);
    Find<QLineEdit>(form, "UpdatePeriodEdit")->setText(period);
    Find<QCheckBox>(form, "SaveDataBox")->setChecked(true);
    Find<QComboBox>(form, "FailActionComboBox")->setCurrentIndex(2);
    Click(form, "Button2");
    QCOMPARE(qint64(AppSettings().MaxLogSize.load()), logSizeAfter);
    QCOMPARE(int(AppSettings().UpdatePeriod.load()), periodAfter);
    QVERIFY(AppSettings().SavePoll);
    QCOMPARE(int(AppSettings().FailAction.load()), 2);
    QVERIFY(!AppSettings().SendErrors);
    QVERIFY(test.Runtime.Prompts->Texts.empty());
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
    TSettingsCase test;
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
  // A fresh data folder shows the mode this desktop start runs in: the window.
  void ModeEnablingRules_data() {
    QTest::addColumn<int>("storedMode");  // -1: none stored
    QTest::addColumn<bool>("clickService");
    QTest::addColumn<bool>("windowControls");
    QTest::addColumn<bool>("startType");
    QTest::addColumn<bool>("startButton");
    QTest::addColumn<bool>("stopButton");
    QTest::newRow("fresh data folder") << -1 << false << true << false << false << false;
    QTest::newRow("window mode") << int(amGUI) << false << true << false << false << false;
    QTest::newRow("service chosen, not yet applied") << -1 << true << false << true << false << false;
    QTest::newRow("service mode, service not running") << int(amService) << false << false << true << true << false;
  }
  void ModeEnablingRules() {
    QFETCH(int, storedMode);
    QFETCH(bool, clickService);
    QFETCH(bool, windowControls);
    QFETCH(bool, startType);
    QFETCH(bool, startButton);
    QFETCH(bool, stopButton);
    TSettingsCase test;
    if (storedMode >= 0) TSettingsCase::StoreMode(static_cast<TAppMode>(storedMode));
    TSettingsForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(Find<QRadioButton>(form, "GUIModeRadioButton")->isChecked(), storedMode != int(amService));
    if (clickService) Click(form, "ServiceModeRadioButton");
    QCOMPARE(Find<QRadioButton>(form, "ServiceModeRadioButton")->isChecked(),
             clickService || storedMode == int(amService));
    for (const char* name : {"AutoStartCheckBox", "HideAppCheckBox", "UpdatePeriodEdit"})
      QCOMPARE(Find<QWidget>(form, name)->isEnabled(), windowControls);
    QCOMPARE(Find<QComboBox>(form, "StartModeComboBox")->isEnabled(), startType);
    QCOMPARE(Find<QComboBox>(form, "StartModeComboBox")->currentText(), QString::fromUtf8("Вручную"));
    QCOMPARE(Find<QPushButton>(form, "ServiceStartButton")->isEnabled(), startButton);
    QCOMPARE(Find<QPushButton>(form, "ServiceStopButton")->isEnabled(), stopButton);
  }

  // From a fresh data folder, as a user does: the service mode started at boot, applied, then
  // the window mode again. The unit is enabled and disabled on the service manager, and the
  // dialog shows each mode as applied.
  void SwitchToTheServiceAndBack() {
    TSettingsCase test;
    TSettingsForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Click(form, "ServiceModeRadioButton");
    QComboBox* startType = Find<QComboBox>(form, "StartModeComboBox");
    QTest::keyClick(startType, Qt::Key_Home);
    QCOMPARE(startType->currentText(), QString::fromUtf8("Автоматически"));
    Click(form, "Button2");
    QVERIFY2(test.Runtime.Prompts->Texts.empty(),
             test.Runtime.Prompts->Texts.empty() ? "" : test.Runtime.Prompts->Texts[0].c_str());
    QCOMPARE(GetAppMode(), amService);
    QCOMPARE(TSettingsCase::UnitFile(), std::string("enabled"));
    QVERIFY(Find<QRadioButton>(form, "ServiceModeRadioButton")->isChecked());
    QCOMPARE(startType->currentText(), QString::fromUtf8("Автоматически"));
    QVERIFY(Find<QPushButton>(form, "ServiceStartButton")->isEnabled());
    QVERIFY(!Find<QPushButton>(form, "ServiceStopButton")->isEnabled());

    Click(form, "GUIModeRadioButton");
    Click(form, "Button2");
    QVERIFY(test.Runtime.Prompts->Texts.empty());
    QCOMPARE(GetAppMode(), amGUI);
    QCOMPARE(TSettingsCase::UnitFile(), std::string("disabled"));
    QVERIFY(Find<QRadioButton>(form, "GUIModeRadioButton")->isChecked());
    for (const char* name : {"AutoStartCheckBox", "HideAppCheckBox", "UpdatePeriodEdit"})
      QVERIFY2(Find<QWidget>(form, name)->isEnabled(), name);
    const std::string journal = test.Bus.Journal();
    QVERIFY2(journal.find("EnableUnitFiles zorvu.service") != std::string::npos, journal.c_str());
    QVERIFY2(journal.find("DisableUnitFiles zorvu.service") != std::string::npos, journal.c_str());
  }

  // Choosing the service mode after autostart: the box is unchecked and disabled, and
  // applying removes the autostart entry; back in the window mode it can be set again.
  void AutostartFollowsTheMode() {
    TSettingsCase test;
    QVERIFY(SetAutostart(true, "ZORVU", "/usr/local/bin/zorvu"));
    TSettingsForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCheckBox* autostart = Find<QCheckBox>(form, "AutoStartCheckBox");
    QVERIFY(autostart->isChecked());
    Click(form, "ServiceModeRadioButton");
    QVERIFY(!autostart->isChecked());
    QVERIFY(!autostart->isEnabled());
    Click(form, "Button2");
    QVERIFY(!IsAutostartEnabled("ZORVU"));
    QCOMPARE(GetAppMode(), amService);
    Click(form, "GUIModeRadioButton");
    Click(form, "AutoStartCheckBox");
    QVERIFY(autostart->isChecked());
    Click(form, "Button2");
    QVERIFY(IsAutostartEnabled("ZORVU"));
    QCOMPARE(GetAppMode(), amGUI);
    QVERIFY(test.Runtime.Prompts->Texts.empty());
  }

  // An autostart entry that cannot be written (its folder is a file here) is shown in the
  // box with its own caption; the other settings are applied all the same.
  void AutostartWriteFailureIsShown() {
    TSettingsCase test;
    const fs::path folder = fs::path(AutostartFileName("ZORVU")).parent_path();
    std::ofstream(folder.string()) << "not a folder";
    AppSettings().HideApp = false;
    TSettingsForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Click(form, "AutoStartCheckBox");
    Click(form, "HideAppCheckBox");
    Click(form, "Button2");
    QCOMPARE(test.Runtime.Prompts->Kinds, (std::vector<TPromptKind>{TPromptKind::pkError}));
    QCOMPARE(test.Runtime.Prompts->Titles, (std::vector<std::string>{AUTOSTART_ERROR_CAPTION}));
    QVERIFY(QString::fromStdString(test.Runtime.Prompts->Texts[0])
                .startsWith(QString::fromUtf8("Не удалось сохранить настройки автозапуска: ")));
    QVERIFY(AppSettings().HideApp);
    QVERIFY(!Find<QCheckBox>(form, "AutoStartCheckBox")->isChecked());
    fs::remove(folder);
  }

  // Applying the mode: the unit's start at boot follows the start type; a unit that is not
  // installed or cannot be changed is shown with the mode's error text and leaves the mode as
  // it was, the other settings being applied.
  void ApplyMode_data() {
    QTest::addColumn<QString>("unit");
    QTest::addColumn<int>("storedMode");  // -1: none stored
    QTest::addColumn<bool>("enabledBefore");
    QTest::addColumn<bool>("chooseService");
    QTest::addColumn<int>("startItem");
    QTest::addColumn<int>("modeAfter");
    QTest::addColumn<QString>("unitAfter");
    QTest::addColumn<QString>("error");
    const QString modeError = QString::fromUtf8("Ошибка при смене режима работы: ");
    QTest::newRow("service, on demand") << "zorvu.service" << -1 << false << true << 1 << int(amService) << "disabled"
                                        << QString();
    QTest::newRow("start type changed") << "zorvu.service" << int(amService) << true << true << 1 << int(amService)
                                        << "disabled" << QString();
    QTest::newRow("back to the window") << "zorvu.service" << int(amService) << true << false << 0 << int(amGUI)
                                        << "disabled" << QString();
    QTest::newRow("unit not installed") << "absent.service" << -1 << false << true << 0 << int(amGUI) << ""
                                        << modeError + QString::fromStdString(ServiceNotInstalledText("absent.service"));
    QTest::newRow("enabling refused") << "denied.service" << -1 << false << true << 0 << int(amGUI) << "disabled"
                                      << modeError + "Access denied";
  }
  void ApplyMode() {
    QFETCH(QString, unit);
    QFETCH(int, storedMode);
    QFETCH(bool, enabledBefore);
    QFETCH(bool, chooseService);
    QFETCH(int, startItem);
    QFETCH(int, modeAfter);
    QFETCH(QString, unitAfter);
    QFETCH(QString, error);
    TSettingsCase test;
    ServiceControl().Unit = unit.toStdString();
    if (storedMode >= 0) TSettingsCase::StoreMode(static_cast<TAppMode>(storedMode));
    if (enabledBefore) TSettingsCase::EnableUnit(unit.toStdString());
    AppSettings().HideApp = false;
    TSettingsForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Click(form, chooseService ? "ServiceModeRadioButton" : "GUIModeRadioButton");
    QTest::keyClick(Find<QComboBox>(form, "StartModeComboBox"), startItem == 0 ? Qt::Key_Home : Qt::Key_End);
    if (!chooseService) Click(form, "HideAppCheckBox");
    Click(form, "Button2");
    QCOMPARE(int(GetAppMode()), modeAfter);
    QCOMPARE(QString::fromStdString(TSettingsCase::UnitFile(unit.toStdString())), unitAfter);
    if (error.isEmpty()) {
      QVERIFY(test.Runtime.Prompts->Texts.empty());
    } else {
      QCOMPARE(test.Runtime.Prompts->Kinds, (std::vector<TPromptKind>{TPromptKind::pkError}));
      QCOMPARE(QString::fromStdString(test.Runtime.Prompts->Texts.at(0)), error);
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
    QTest::newRow("unit not installed") << "absent.service" << true << false
                                        << QString::fromStdString(ServiceNotInstalledText("absent.service"));
  }
  void ServiceButtons() {
    QFETCH(QString, unit);
    QFETCH(bool, start);
    QFETCH(bool, done);
    QFETCH(QString, error);
    TSettingsCase test;
    QVERIFY(test.Bus.Ready());
    TSettingsCase::StoreMode(amService);
    std::vector<std::string> mutexCalls;
    TServiceControl& control = ServiceControl();
    control.Unit = unit.toStdString();
    control.WaitLimitMs = 700;
    control.CloseAppMutex = [&] { mutexCalls.push_back("close"); };
    control.CreateAppMutex = [&] { mutexCalls.push_back("create"); };
    // A running unit to stop, and its service instance: it holds the service's lock until
    // its unit has stopped, as the service does.
    std::unique_ptr<TNamedMutex> instance;
    QTimer instanceEnds;
    if (!start) {
      std::unique_ptr<IServiceManager> manager = MakeSystemServiceManager();
      std::string why;
      QVERIFY(manager->StartUnit(unit.toStdString(), why));
      QTRY_VERIFY(manager->QueryUnit(unit.toStdString()).Running());
      instance = TNamedMutex::Create(SERVICE_MUTEX_NAME, &why);
      QVERIFY2(instance, why.c_str());
      QObject::connect(&instanceEnds, &QTimer::timeout, [&instance, unit] {
        if (!MakeSystemServiceManager()->QueryUnit(unit.toStdString()).Running()) instance.reset();
      });
      instanceEnds.start(20);
    }
    TSettingsForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    int ticks = 0;
    QTimer painter;
    QObject::connect(&painter, &QTimer::timeout, [&] { ++ticks; });
    painter.start(20);
    // The button as the form sets it from the mode and the service instance, clicked.
    QPushButton* button = Find<QPushButton>(form, start ? "ServiceStartButton" : "ServiceStopButton");
    QVERIFY(button->isEnabled());
    Click(form, start ? "ServiceStartButton" : "ServiceStopButton");
    QCOMPARE(mutexCalls, (std::vector<std::string>{"close", "create"}));
    if (error.isEmpty()) {
      QVERIFY2(test.Runtime.Prompts->Texts.empty(),
               test.Runtime.Prompts->Texts.empty() ? "" : test.Runtime.Prompts->Texts[0].c_str());
    } else {
      QCOMPARE(test.Runtime.Prompts->Kinds.size(), size_t(1));
      QCOMPARE(test.Runtime.Prompts->Kinds[0], TPromptKind::pkError);
      if (error != "*") QCOMPARE(QString::fromStdString(test.Runtime.Prompts->Texts[0]), error);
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
    TSettingsCase test;
    AppSettings().UpdatePeriod = 500;
    TMainForm form;
    form.Initialize();
    size_t registered = 0;
    test.Runtime.Dialogs->Script = [&](QDialog& ADialog) {
      registered = DialogsControl().Count();
      auto* settings = qobject_cast<TSettingsForm*>(&ADialog);
      if (!settings) return int(QDialog::Rejected);
      // Shown, it reads the settings; the user types the period and presses "Применить".
      settings->show();
      if (!QTest::qWaitForWindowExposed(settings)) return int(QDialog::Rejected);
      Click(ADialog, "UpdatePeriodEdit");
      auto* period = Find<QLineEdit>(ADialog, "UpdatePeriodEdit");
      QTest::keyClick(period, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(period, "250");
      Click(ADialog, "Button2");
      return int(QDialog::Rejected);
    };
    form.Action("SettingsMenuItem")->trigger();
    QCOMPARE(registered, size_t(1));
    QCOMPARE(DialogsControl().Count(), size_t(0));
    QCOMPARE(form.RefreshTimer().interval(), 250);
  }

  // "Проверить обновления" starts a check that reports its outcome, not a silent one.
  void UpdateCheckByHand() {
    TSettingsCase test;
    // A closed loopback port: the check ends at once.
    AppSettings().UpdateUrl.Set("http://127.0.0.1:9/");
    UpdateCheck().SetEndpoint("http://127.0.0.1:9/");
    TSettingsForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Click(form, "Button3");
    QVERIFY(form.LastUpdateCheck());
    QVERIFY(!form.LastUpdateCheck()->Silent());
    AppSettings().UpdateUrl.Set(DefaultUpdateEndpoint);
  }
};

ZORVU_GUI_TEST(TSettingsTest)
#include "SettingsTest.moc"
