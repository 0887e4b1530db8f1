// The MQTT brokers dialog: naming of new and duplicated brokers, the number fields and their
// ranges, the TLS controls, and the hand-back that binds tags again by identity.
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "gui/dialogs/MQTTBrokersForm.h"
#include "gui/editors/EditHelpers.h"
#include "gui/main/MainForm.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/TagsUnit.h"
#include "servers/mqtt/MQTTSettingsList.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// findChild searches by object name through all descendants. A missing control aborts the whole
// run through qFatal rather than returning null into the test.
template <class T>
T* BrokersControl(QWidget& AForm, const char* AName) {
  T* control = AForm.findChild<T*>(QString::fromUtf8(AName));
  if (!control) qFatal("no control %s", AName);
  return control;
}

// The names come back in the form's own list order, which the comparisons depend on.
QStringList BrokerNames(TMQTTBrokersForm& AForm) {
  QStringList names;
  for (const TMQTTBrokerSettings* broker : AForm.Brokers()) names << QString::fromStdString(broker->Name());
  return names;
}

// Two brokers: b1 with an explicit port, b2 without one.
const char* kBrokersXml =
    "<mqttbrokers><broker name=\"b1\" host=\"127.0.0.1\" port=\"1884\"/><broker name=\"b2\" host=\"10.0.0.9\"/>"
    "</mqttbrokers>";

// A runtime whose configuration keeps MQTT brokers (settings only: nothing connects), with
// devices "Dev1" and "Dev2" bound to b1 and b2 as a load binds them, by name.
struct TBrokersRuntime : TGuiRuntime {
  TBrokersRuntime() {
    RegisterMQTTBrokers();
    std::string xml = TConfigFixture().Device("Dev1").Device("Dev2").Xml();
    // 14 is the length of "<mqttbrokers/>", so the empty element is swapped for kBrokersXml. If
    // the element were absent, find would give npos and replace would throw std::out_of_range.
    xml.replace(xml.find("<mqttbrokers/>"), 14, kBrokersXml);
    Load(xml);
    Device("Dev1")->SetMQTTBroker("b1");
    Device("Dev2")->SetMQTTBroker("b2");
    // Runs after both devices have their broker names set.
    Config().AssignMQTT(true);
  }
  TDevice* Device(const char* AName) {
    return Config().DevicesList().GetDevice(Config().DevicesList().FindDeviceByFullName(AName));
  }
};

}  // namespace

class TMQTTBrokersFormTest : public QObject {
  Q_OBJECT
 private slots:
  void NewBrokers() {
    TGuiRuntime runtime;
    TMQTTBrokersForm form;
    form.ShowBrokers(&runtime.Config());
    // With no broker selected, the settings panel stays hidden.
    QVERIFY(!BrokersControl<QWidget>(form, "SettingsPanel")->isVisibleTo(&form));
    // Each add numbers its broker, giving "Брокер №1" to "№3" from an empty list.
    for (int i = 0; i < 3; ++i) form.AddButtonClick();
    QCOMPARE(BrokerNames(form), QStringList({QString::fromUtf8("Брокер №1"), QString::fromUtf8("Брокер №2"),
                                             QString::fromUtf8("Брокер №3")}));
    // The last one is selected and shown with the model's defaults: certificates verified.
    QCOMPARE(form.Selected(), form.Brokers().back());
    QVERIFY(BrokersControl<QWidget>(form, "SettingsPanel")->isVisibleTo(&form));
    QCOMPARE(BrokersControl<QLineEdit>(form, "PortEdit")->text(), QString("1883"));
    QCOMPARE(BrokersControl<QLineEdit>(form, "AddressEdit")->text(), QString("localhost"));
    QVERIFY(BrokersControl<QCheckBox>(form, "SSLVerifyCheckBox")->isChecked());
    QVERIFY(form.Brokers().back()->SSLVerify());
    QCOMPARE(BrokersControl<QLineEdit>(form, "ReconnectEdit")->text(), QString("60000"));
    QCOMPARE(BrokersControl<QLineEdit>(form, "PasswordEdit")->echoMode(), QLineEdit::Password);
    // A duplicate: identity and client id of its own, the first free name.
    auto* view = BrokersControl<QTreeWidget>(form, "BrokersListView");
    view->setCurrentItem(view->topLevelItem(1));
    BrokersControl<QLineEdit>(form, "ClientIDEdit")->setText("pump-1");
    // The duplicate is taken from row 1. Its name is "Брокер №4", the first number not yet used,
    // and it gets an identity and client id distinct from its source.
    form.DublicateButtonClick();
    TMQTTBrokerSettings* copy = form.Brokers().back();
    QCOMPARE(copy->Name(), std::string("Брокер №4"));
    QVERIFY(copy->ID() != "pump-1" && !copy->ID().empty());
    QVERIFY(copy->UniqueNumber() != form.Brokers()[1]->UniqueNumber());
    // Several rows: nothing shown, nothing edited.
    view->topLevelItem(0)->setSelected(true);
    QVERIFY(!form.Selected());
    QVERIFY(!BrokersControl<QWidget>(form, "SettingsPanel")->isVisibleTo(&form));
    // Delete asks even then, with the dialog's caption; No keeps them, Yes removes both.
    runtime.Prompts->Answers = {TPromptAnswer::paNo, TPromptAnswer::paYes};
    form.DeleteButtonClick();
    QCOMPARE(form.Brokers().size(), size_t(4));
    form.DeleteButtonClick();
    QCOMPARE(runtime.Prompts->Titles.back(), std::string(MQTT_BROKERS_CAPTION));
    QCOMPARE(BrokerNames(form), QStringList({QString::fromUtf8("Брокер №2"), QString::fromUtf8("Брокер №3")}));
  }

  // The error column holds "" for no mark, "*" for any non-empty mark, or the exact mark text.
  // "stored" is what the broker holds afterwards: on refusal, the default (1883, 0 or 60000)
  // stays. For example, port 70000 keeps 1883 rather than being cut to 65535. 9007199254740993 is
  // 2^53 + 1, which a double cannot hold, so that row shows the value is kept as an integer.
  // 9223372036854775807 is the largest int64, and one more is refused.
  void Numbers_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("error");
    const QString range = QString::fromUtf8("Допустимы значения от 0 до 65535");
    QTest::newRow("port") << "PortEdit" << "8883" << "8883" << "";
    QTest::newRow("port 70000 refused, not cut") << "PortEdit" << "70000" << "1883" << range;
    QTest::newRow("port negative") << "PortEdit" << "-5" << "1883" << "*";
    QTest::newRow("publish period") << "PublishPeriodEdit" << "2147483647" << "2147483647" << "";
    QTest::newRow("publish period not a number") << "PublishPeriodEdit" << "5s" << "0" << "*";
    QTest::newRow("reconnect, 64-bit exact") << "ReconnectEdit" << "9007199254740993" << "9007199254740993" << "";
    QTest::newRow("reconnect, largest") << "ReconnectEdit" << "9223372036854775807" << "9223372036854775807" << "";
    QTest::newRow("reconnect beyond 64 bits") << "ReconnectEdit" << "9223372036854775808" << "60000" << "*";
    QTest::newRow("reconnect negative") << "ReconnectEdit" << "-1" << "60000" << "*";
  }
  void Numbers() {
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(QString, stored);
    QFETCH(QString, error);
    TGuiRuntime runtime;
    TMQTTBrokersForm form;
    form.AddButtonClick();
    // setText emits textChanged, so the check assumes the form stores on that signal and not only
    // on typed edits.
    auto* field = BrokersControl<QLineEdit>(form, edit.toUtf8().constData());
    field->setText(text);
    TMQTTBrokerSettings* broker = form.Selected();
    // The getter is chosen by the field's name, so each row checks the broker value the field
    // edits.
    const QString value = edit == "PortEdit"            ? QString::number(broker->Port())
                          : edit == "PublishPeriodEdit" ? QString::number(broker->PublishPeriod())
                                                        : QString::number(broker->ReconnectPeriod());
    QCOMPARE(value, stored);
    const QString mark = field->property(CHECK_ERROR_PROPERTY).toString();
    if (error == "*")
      QVERIFY(!mark.isEmpty());
    else
      QCOMPARE(mark, error);
  }

  void SSLControls() {
    TGuiRuntime runtime;
    TMQTTBrokersForm form;
    form.AddButtonClick();
    auto* ssl = BrokersControl<QCheckBox>(form, "SSLCheckBox");
    const char* controls[] = {"SSLVerifyCheckBox", "CACertEdit", "CACertButton", "ClientCertEdit",
                              "ClientCertButton",  "ClientKeyEdit", "ClientKeyButton"};
    // All seven TLS controls start disabled on a new broker.
    for (const char* name : controls) QVERIFY2(!BrokersControl<QWidget>(form, name)->isEnabled(), name);
    ssl->setChecked(true);
    QVERIFY(form.Selected()->SSLEnable());
    for (const char* name : controls) QVERIFY2(BrokersControl<QWidget>(form, name)->isEnabled(), name);
    // The scripted file dialog returns this path, so clicking CACertButton stores it on the
    // selected broker.
    runtime.Files->Paths = {"/etc/ssl/ca.pem"};
    BrokersControl<QPushButton>(form, "CACertButton")->click();
    QCOMPARE(form.Selected()->SSLCACertPath(), std::string("/etc/ssl/ca.pem"));
    ssl->setChecked(false);
    for (const char* name : controls) QVERIFY2(!BrokersControl<QWidget>(form, name)->isEnabled(), name);
  }

  // OK: the configuration takes the brokers in order, names made unique, and tags follow
  // their broker by identity; Cancel and OK while polling take nothing.
  void HandBack() {
    TBrokersRuntime runtime;
    TDevice* level = runtime.Device("Dev1");
    TDevice* flow = runtime.Device("Dev2");
    QCOMPARE(level->MQTTBroker(), std::string("b1"));
    const TGUID b1 = level->MQTTBrokerGuid();
    // Gives both brokers the same name, then closes the dialog with AResult.
    auto rename = [](int AResult) {
      return [AResult](QDialog& ADialog) {
        auto& form = dynamic_cast<TMQTTBrokersForm&>(ADialog);
        auto* view = BrokersControl<QTreeWidget>(form, "BrokersListView");
        view->setCurrentItem(view->topLevelItem(0));
        BrokersControl<QLineEdit>(form, "NameEdit")->setText(QString::fromUtf8("Котельная"));
        view->setCurrentItem(view->topLevelItem(1));
        BrokersControl<QLineEdit>(form, "NameEdit")->setText(QString::fromUtf8("Котельная"));
        return AResult;
      };
    };
    runtime.Dialogs->Script = rename(QDialog::Rejected);
    // A rejected dialog hands nothing back.
    QVERIFY(!ShowMQTTBrokersForm(nullptr));
    AppState().SetRunning(true);
    runtime.Dialogs->Script = rename(QDialog::Accepted);
    // While running, even an accepted dialog takes nothing; the check below shows Dev1 still on
    // "b1".
    QVERIFY(!ShowMQTTBrokersForm(nullptr));
    AppState().SetRunning(false);
    QCOMPARE(level->MQTTBroker(), std::string("b1"));
    // Accepted while stopped, the clash is resolved: row 0 keeps "Котельная" and row 1 becomes
    // "Брокер №1".
    QVERIFY(ShowMQTTBrokersForm(nullptr));
    QVERIFY(runtime.Dialogs->Script);
    IConfigMqttBrokers& brokers = runtime.Config().MQTTBrokers();
    QCOMPARE(brokers.Count(), 2);
    QCOMPARE(brokers.GetBrokerName(0), std::string("Котельная"));
    QCOMPARE(brokers.GetBrokerName(1), std::string("Брокер №1"));
    QCOMPARE(level->MQTTBroker(), std::string("Котельная"));
    // Dev1 follows its broker through the rename because the identity it holds is unchanged.
    QCOMPARE(level->MQTTBrokerGuid(), b1);
    QCOMPARE(flow->MQTTBroker(), std::string("Брокер №1"));
    // A deleted broker leaves what was bound to it unbound.
    runtime.Prompts->Answers = {TPromptAnswer::paYes};
    // Deleting row 0 with a Yes answer unbinds Dev1, while Dev2 keeps the remaining broker.
    runtime.Dialogs->Script = [](QDialog& ADialog) {
      auto& form = dynamic_cast<TMQTTBrokersForm&>(ADialog);
      auto* view = BrokersControl<QTreeWidget>(form, "BrokersListView");
      view->setCurrentItem(view->topLevelItem(0));
      form.DeleteButtonClick();
      return int(QDialog::Accepted);
    };
    QVERIFY(ShowMQTTBrokersForm(nullptr));
    QCOMPARE(brokers.Count(), 1);
    QCOMPARE(level->MQTTBroker(), std::string());
    QCOMPARE(flow->MQTTBroker(), std::string("Брокер №1"));
  }

  void MainWindowCommand() {
    TBrokersRuntime runtime;
    TMainForm form;
    form.Initialize();
    // Only the brokers dialog is accepted and any other dialog is rejected, so only that dialog
    // can mark the configuration changed.
    runtime.Dialogs->Script = [](QDialog& ADialog) {
      return ADialog.objectName() == "MQTTBrokersForm" ? int(QDialog::Accepted) : int(QDialog::Rejected);
    };
    form.Action("MQTTToolButton")->trigger();
    QVERIFY(form.ConfigChanged());
    // The changed flag is cleared so the menu item is judged on its own.
    form.SetConfigChanged(false);
    runtime.Dialogs->Script = [](QDialog&) { return int(QDialog::Rejected); };
    form.Action("MQTTMenuItem")->trigger();
    QVERIFY(!form.ConfigChanged());
  }
};

// Registered without row spreading, so the whole class runs in one shard.
ZORVU_GUI_TEST(TMQTTBrokersFormTest)
#include "MQTTBrokersFormTest.moc"
