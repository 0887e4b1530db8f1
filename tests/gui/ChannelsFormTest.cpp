// The channels editor: names, the number rule and its ranges, the inactivity check, selections
// of one and of several kinds, the SNMP version, sorting, and the hand-back after OK.
#include <QtTest/QtTest>
#include <fstream>
#include <QtGui/QAction>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QTreeWidget>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "OPCEditorsFixture.h"
#include "channels/ComPort.h"
#include "channels/SNMPChannel.h"
#include "channels/TCPChannel.h"
#include "gui/dialogs/ChannelsForm.h"
#include "gui/editors/EditHelpers.h"
#include "gui/main/MainForm.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/ConfigChannels.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/LogPipeSources.h"
#include "platform/LogsPipe.h"
#include "platform/PipeServer.h"
#include "servers/mqtt/MQTTSettingsList.h"
#include "foundation/Logs.h"
#include "tests/support/LogPipeReader.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// Looks a child widget up by object name anywhere under the form. If no child has that name, or
// the one found is not of type T, the whole run stops through qFatal instead of returning null, so
// every caller may use the pointer directly.
template <class T>
T* ChannelsControl(QWidget& AForm, const char* AName) {
  T* control = AForm.findChild<T*>(QString::fromUtf8(AName));
  if (!control) qFatal("no control %s", AName);
  return control;
}

// Uses isVisibleTo the form rather than isVisible. It answers whether the control would show
// within the form even when the form itself was never shown, as in most cases here, which never
// call show().
bool Shown(QWidget& AForm, const char* AName) { return ChannelsControl<QWidget>(AForm, AName)->isVisibleTo(&AForm); }

// The channel list, looked up by name on each call.
QTreeWidget* View(QWidget& AForm) { return ChannelsControl<QTreeWidget>(AForm, "ChannelsView"); }

// The line of the channel of that name.
QTreeWidgetItem* Line(QWidget& AForm, const QString& AName) {
  // Matches the whole text of column 0 exactly and with case. If two lines share the name, the
  // first found is used; no match at all stops the run.
  const QList<QTreeWidgetItem*> found = View(AForm)->findItems(AName, Qt::MatchExactly, 0);
  if (found.isEmpty()) qFatal("no line %s", qPrintable(AName));
  return found.front();
}

// Clears the selection, then makes the first named line current before selecting it; the remaining
// names are only added to the selection. The order of names therefore chooses the current line:
// {"Линия", "Клиент"} makes Линия current.
void SelectLines(QWidget& AForm, std::initializer_list<const char*> ANames) {
  QTreeWidget* view = View(AForm);
  view->clearSelection();
  bool first = true;
  for (const char* name : ANames) {
    QTreeWidgetItem* item = Line(AForm, QString::fromUtf8(name));
    if (first) view->setCurrentItem(item);
    item->setSelected(true);
    first = false;
  }
}

// Texts of one column in the view's present top-level order, left unsorted, so a comparison also
// checks the order the form shows. After loading ConfigWithDevices, column 0 reads Агент, Клиент,
// Линия, Сервер, while the XML lists Линия first.
QStringList Column(QWidget& AForm, int AColumn) {
  QStringList texts;
  QTreeWidget* view = View(AForm);
  for (int i = 0; i < view->topLevelItemCount(); ++i) texts << view->topLevelItem(i)->text(AColumn);
  return texts;
}

// The form marks a refused entry in this dynamic property on the edit; an empty string means the
// last entry was taken, as Numbers checks.
QString CheckError(QWidget& AForm, const char* AName) {
  return ChannelsControl<QLineEdit>(AForm, AName)->property(CHECK_ERROR_PROPERTY).toString();
}

// Creates a channel by kind as "Добавить" does, the small dialog answered by the script.
void AddKind(TGuiRuntime& ARuntime, TChannelsForm& AForm, int AKind) {
  // The script replaces any earlier one and stays set after this call. It chooses the kind by
  // combo index; in these cases 0 gives a serial channel (SerialPanel), 1 a TCP client
  // (EthernetPanel), 2 one with ServerPortEdit and 3 one with PortEditSNMP.
  ARuntime.Dialogs->Script = [AKind](QDialog& ADialog) {
    ADialog.findChild<QComboBox*>("ChannelTypeBox")->setCurrentIndex(AKind);
    return int(QDialog::Accepted);
  };
  AForm.AddButtonClick();
}

// One channel of each of the four kinds. The serial one has no host and the TCP server no host, so
// those cells stay empty in the view.
const char* kChannelsXml =
    "<channel type=\"serial\" name=\"Линия\" port=\"/dev/ttyUSB7\" baud=\"19200\" timeout=\"500\"/>"
    "<channel type=\"ethernet\" name=\"Клиент\" host=\"10.0.0.2\" port=\"502\" timeout=\"1000\"/>"
    "<channel type=\"tcpserver\" name=\"Сервер\" port=\"6000\"/>"
    "<channel type=\"snmp\" name=\"Агент\" host=\"127.0.0.1\" port=\"161\" snmpversion=\"3\" user=\"op\"/>";

// Wraps the channels in a full document with empty lists for the other sections. It adds two
// modbus devices bound to channels by name, ПЛК to Клиент and Счётчик to Линия; HandBack relies on
// both bindings.
std::string ConfigWithDevices() {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><channels>") + kChannelsXml +
         "</channels><mqttbrokers/><opcdaservers/><opcuaservers/><groups/><devices>"
         "<device type=\"modbus\" name=\"ПЛК\" channel=\"Клиент\" id=\"1\"><tags/></device>"
         "<device type=\"modbus\" name=\"Счётчик\" channel=\"Линия\" id=\"2\"><tags/></device>"
         "</devices></root>";
}

}  // namespace

// Each slot builds its own TGuiRuntime, so the prompts' answers, the file chooser's paths and the
// dialog script are set per case and start empty.
class TChannelsFormTest : public QObject {
  Q_OBJECT
 private slots:
  // With no channels nothing is selected, so every settings control stays hidden, the name edit
  // included.
  void EmptyConfiguration() {
    TGuiRuntime runtime;
    TChannelsForm form;
    form.ShowChannels(&runtime.Config());
    QCOMPARE(View(form)->topLevelItemCount(), 0);
    for (const char* name : {"NameEdit", "EnableOPCBox", "EnableDevicesBox", "DescriptionMemo", "TimeoutPanel",
                             "SerialPanel", "EthernetPanel", "EthernetServerPanel", "SNMPPanel"})
      QVERIFY2(!Shown(form, name), name);
  }

  // Column 1 holds the host or the serial port, column 2 the port number (empty for serial), and
  // column 3 the kind's text.
  void LinesAndFirstSelection() {
    TGuiRuntime runtime;
    runtime.Load(ConfigWithDevices());
    TChannelsForm form;
    form.ShowChannels(&runtime.Config());
    QCOMPARE(Column(form, 0), QStringList({QString::fromUtf8("Агент"), QString::fromUtf8("Клиент"),
                                           QString::fromUtf8("Линия"), QString::fromUtf8("Сервер")}));
    QCOMPARE(Column(form, 1), QStringList({"127.0.0.1", "10.0.0.2", "/dev/ttyUSB7", ""}));
    QCOMPARE(Column(form, 2), QStringList({"161", "502", "", "6000"}));
    QCOMPARE(Column(form, 3), QStringList({"SNMP", "TCP client", "SERIAL", "TCP server"}));
    // The first line is selected and shown; clones keep identities.
    QCOMPARE(form.SelectedChannel()->Name(), std::string("Агент"));
    QVERIFY(Shown(form, "SNMPPanel"));
    QVERIFY(!Shown(form, "SerialPanel"));
    // The form works on copies. The form's first channel and the configuration's first carry the
    // same UniqueNumber but are different objects, so edits reach the configuration only when
    // handed back.
    QCOMPARE(form.Channels().front()->UniqueNumber(),
             dynamic_cast<TChannel*>(runtime.Config().Channels().GetChannel(0))->UniqueNumber());
    QVERIFY(form.Channels().front() != runtime.Config().Channels().GetChannel(0));
    // A port that is not on this machine stays in the box.
    SelectLines(form, {"Линия"});
    QVERIFY(Shown(form, "SerialPanel"));
    // The port path from the file is shown as the current text even though it is not among this
    // machine's ports.
    QCOMPARE(ChannelsControl<QComboBox>(form, "ComPortBox")->currentText(), QString("/dev/ttyUSB7"));
    QCOMPARE(ChannelsControl<QComboBox>(form, "SpeedBox")->currentText(), QString("19200"));
    // Sorting: a click on "Порт" orders by number and flips the order.
    form.SortByColumn(2);
    QCOMPARE(Column(form, 2), QStringList({"6000", "502", "161", ""}));
    form.SortByColumn(2);
    QCOMPARE(Column(form, 2), QStringList({"", "161", "502", "6000"}));
  }

  // New names take the lowest free "Канал №N". After №1 is deleted, the next channel added gets №1
  // again, and a duplicate made while №1 and №2 exist gets №3.
  void NewNamesAndDelete() {
    TGuiRuntime runtime;
    TChannelsForm form;
    form.ShowChannels(&runtime.Config());
    AddKind(runtime, form, 0);
    AddKind(runtime, form, 0);
    QCOMPARE(Column(form, 0), QStringList({QString::fromUtf8("Канал №1"), QString::fromUtf8("Канал №2")}));
    QVERIFY(Shown(form, "SerialPanel"));
    SelectLines(form, {"Канал №1"});
    // Answering No keeps both lines. Yes then removes the selected line and leaves no channel
    // selected, which hides TimeoutPanel.
    runtime.Prompts->Answers = {TPromptAnswer::paNo};
    form.DeleteButtonClick();
    QCOMPARE(View(form)->topLevelItemCount(), 2);
    runtime.Prompts->Answers = {TPromptAnswer::paYes};
    form.DeleteButtonClick();
    QCOMPARE(runtime.Prompts->Texts.back(), std::string(DELETE_CHANNELS_QUESTION));
    QCOMPARE(runtime.Prompts->Titles.back(), std::string(CHANNELS_CAPTION));
    QCOMPARE(Column(form, 0), QStringList({QString::fromUtf8("Канал №2")}));
    QVERIFY(!Shown(form, "TimeoutPanel"));
    AddKind(runtime, form, 1);
    QCOMPARE(Column(form, 0), QStringList({QString::fromUtf8("Канал №1"), QString::fromUtf8("Канал №2")}));
    QVERIFY(Shown(form, "EthernetPanel"));
    // A duplicate is a new channel with the next free name.
    SelectLines(form, {"Канал №1"});
    form.DuplicateClick();
    QCOMPARE(form.Channels().back()->Name(), std::string("Канал №3"));
    // The duplicate gets its own UniqueNumber but keeps the source's kind, so duplicating the TCP
    // client gives another TCP client.
    QVERIFY(form.Channels().back()->UniqueNumber() != form.Channels()[1]->UniqueNumber());
    QCOMPARE(form.Channels().back()->ChannelTypeString(), std::string("TCP client"));
  }

  // "Удалить" with no line selected asks all the same; Yes deletes nothing and hides the settings.
  void DeleteWithNothingSelected() {
    // The form has to be shown and exposed so that real mouse clicks reach the view. Ctrl+click on
    // the only selected line deselects it, which leaves nothing for the delete to act on.
    TGuiRuntime runtime;
    TChannelsForm form;
    form.ShowChannels(&runtime.Config());
    AddKind(runtime, form, 0);
    QVERIFY(Shown(form, "SerialPanel"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTreeWidgetItem* line = View(form)->topLevelItem(0);
    QVERIFY(line->isSelected());
    QTest::mouseClick(View(form)->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      View(form)->visualItemRect(line).center());
    QVERIFY(View(form)->selectedItems().isEmpty());
    const size_t asked = runtime.Prompts->Texts.size();
    runtime.Prompts->Answers = {TPromptAnswer::paYes};
    QTest::mouseClick(form.findChild<QPushButton*>("DeleteButton"), Qt::LeftButton);
    // Exactly one new question is asked, even with an empty selection.
    QCOMPARE(runtime.Prompts->Texts.size(), asked + 1);
    QCOMPARE(runtime.Prompts->Texts.back(), std::string(DELETE_CHANNELS_QUESTION));
    QCOMPARE(View(form)->topLevelItemCount(), 1);
    QVERIFY(!Shown(form, "SerialPanel"));
  }

  // Names are compared with the other channels without regard to case. The reserved name is
  // refused in any case, while the channel's own name and an empty text are both accepted.
  void Names_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    QTest::newRow("taken, other case") << QString::fromUtf8("канал №2") << QString::fromUtf8(CHANNEL_NAME_EXISTS);
    QTest::newRow("reserved") << QString::fromUtf8("Не используется") << QString::fromUtf8(CHANNEL_NAME_INVALID);
    QTest::newRow("reserved, other case") << QString::fromUtf8("НЕ ИСПОЛЬЗУЕТСЯ")
                                          << QString::fromUtf8(CHANNEL_NAME_INVALID);
    QTest::newRow("own name") << QString::fromUtf8("Канал №1") << "";
    QTest::newRow("free") << QString::fromUtf8("Котельная") << "";
    QTest::newRow("empty") << "" << "";
  }
  // ShowChannels is never called here; AddKind adds to the form's own empty list. A refused name
  // leaves the channel as "Канал №1" and puts the error in the tooltip. An accepted one is stored
  // at once, and the tooltip goes back to the hint.
  void Names() {
    QFETCH(QString, name);
    QFETCH(QString, error);
    TGuiRuntime runtime;
    TChannelsForm form;
    AddKind(runtime, form, 0);
    AddKind(runtime, form, 0);
    SelectLines(form, {"Канал №1"});
    auto* edit = ChannelsControl<QLineEdit>(form, "NameEdit");
    QVERIFY(edit->isEnabled());
    edit->setText(name);
    QCOMPARE(edit->property(CHECK_ERROR_PROPERTY).toString(), error);
    if (error.isEmpty()) {
      QCOMPARE(QString::fromStdString(form.SelectedChannel()->Name()), name);
      QCOMPARE(edit->toolTip(), QString::fromUtf8(CHANNEL_NAME_HINT));
    } else {
      QCOMPARE(form.SelectedChannel()->Name(), std::string("Канал №1"));
      QCOMPARE(edit->toolTip(), error);
    }
  }

  // The number rule: a non-negative integer in the field's range; ports in 16 bits, refused
  // with their range above it (never stored modulo).
  void Numbers_data() {
    // The columns are the kind index for AddKind, the edit's object name, the text typed, whether
    // it is taken, and the expected tooltip. A null hint, as in the negative-port row, skips the
    // tooltip check. 2147483647 is accepted as a timeout, while 4294967296 is refused.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("hint");
    const QString own = QString::fromUtf8("IP порт по которому устанавливается соединение");
    const QString range = QString::fromUtf8("Допустимы значения от 0 до 65535");
    QTest::newRow("client port") << 1 << "PortEdit" << "65535" << true << own;
    QTest::newRow("client port 70000") << 1 << "PortEdit" << "70000" << false << range;
    QTest::newRow("client port negative") << 1 << "PortEdit" << "-1" << false << QString();
    QTest::newRow("server port 70000") << 2 << "ServerPortEdit" << "70000" << false << range;
    QTest::newRow("snmp port 65536") << 3 << "PortEditSNMP" << "65536" << false << range;
    QTest::newRow("timeout") << 0 << "TimeoutEdit" << "2147483647" << true
                             << QString::fromUtf8("Время ожидания ответа");
    QTest::newRow("timeout beyond the integer range") << 0 << "TimeoutEdit" << "4294967296" << false
                                            << QString::fromUtf8("Время ожидания ответа");
    QTest::newRow("delay not a number") << 0 << "DelayEdit" << "1x" << false
                                        << QString::fromUtf8("Задержка перед отправкой следующего пакета");
  }
  // The lambda reads back what the form keeps: the timeout and delay from the selected channel,
  // and a port from column 2 of the current line. A refused text must leave that value exactly as
  // it was before typing.
  void Numbers() {
    QFETCH(int, kind);
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(QString, hint);
    TGuiRuntime runtime;
    TChannelsForm form;
    AddKind(runtime, form, kind);
    auto* field = ChannelsControl<QLineEdit>(form, edit.toUtf8().constData());
    const QString before = field->text();
    auto stored = [&form, &edit]() -> QString {
      TChannel* channel = form.SelectedChannel();
      if (edit == "TimeoutEdit") return QString::number(channel->Timeout());
      if (edit == "DelayEdit") return QString::number(channel->Delay());
      return View(form)->currentItem()->text(2);
    };
    const QString storedBefore = stored();
    field->setText(text);
    QCOMPARE(field->property(CHECK_ERROR_PROPERTY).toString().isEmpty(), accepted);
    QCOMPARE(stored(), accepted ? text : storedBefore);
    if (!hint.isNull()) QCOMPARE(field->toolTip(), hint);
    Q_UNUSED(before);
  }

  // With a 1000 ms timeout set first, 1 s is refused while 2 s and 0 are accepted.
  void InactiveTime_data() {
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("1 s, timeout 1000 ms") << "1" << false;
    QTest::newRow("2 s") << "2" << true;
    QTest::newRow("0, no limit") << "0" << true;
  }
  // The inactivity time is set to 7 directly on the channel, bypassing the edit, so a refused
  // entry shows as the value staying 7. The edit is cleared first so the typed text always differs
  // from what it held.
  void InactiveTime() {
    QFETCH(QString, seconds);
    QFETCH(bool, accepted);
    TGuiRuntime runtime;
    TChannelsForm form;
    AddKind(runtime, form, 1);
    auto* client = dynamic_cast<TEthernetChannel*>(form.SelectedChannel());
    ChannelsControl<QLineEdit>(form, "TimeoutEdit")->setText("1000");
    client->SetInactiveTime(7);
    auto* edit = ChannelsControl<QLineEdit>(form, "ClientInactiveTimeEdit");
    edit->clear();
    edit->setText(seconds);
    QCOMPARE(client->InactiveTime(), accepted ? seconds.toUInt() : 7u);
    QCOMPARE(edit->toolTip(), accepted ? QString::fromUtf8("Допустимое время неактивности канала связи")
                                       : QString::fromUtf8(INACTIVE_TIME_ERROR));
  }

  // A longer timeout marks the stored inactivity time; the timeout is stored either way.
  void TimeoutBeyondInactiveTime() {
    // 3 s is taken while the timeout is 1000 ms. Raising the timeout to 5000 marks the inactivity
    // edit, and lowering it to 2000 clears the mark, so the mark is rechecked on each timeout
    // change.
    TGuiRuntime runtime;
    TChannelsForm form;
    AddKind(runtime, form, 1);
    ChannelsControl<QLineEdit>(form, "TimeoutEdit")->setText("1000");
    ChannelsControl<QLineEdit>(form, "ClientInactiveTimeEdit")->setText("3");
    ChannelsControl<QLineEdit>(form, "TimeoutEdit")->setText("5000");
    QCOMPARE(form.SelectedChannel()->Timeout(), 5000u);
    QCOMPARE(CheckError(form, "ClientInactiveTimeEdit"), QString::fromUtf8(INACTIVE_TIME_ERROR));
    ChannelsControl<QLineEdit>(form, "TimeoutEdit")->setText("2000");
    QVERIFY(CheckError(form, "ClientInactiveTimeEdit").isEmpty());
  }

  // A mixed selection hides the name, the description and both kind panels, but shows the shared
  // timeout and OPC controls. A timeout typed there is written to every selected channel.
  void SelectionOfTwoKinds() {
    TGuiRuntime runtime;
    runtime.Load(ConfigWithDevices());
    TChannelsForm form;
    form.ShowChannels(&runtime.Config());
    SelectLines(form, {"Линия", "Клиент"});
    QCOMPARE(form.SelectedChannels().size(), size_t(2));
    for (const char* name : {"NameEdit", "DescriptionMemo", "SerialPanel", "EthernetPanel"})
      QVERIFY2(!Shown(form, name), name);
    QVERIFY(Shown(form, "TimeoutPanel"));
    QVERIFY(Shown(form, "EnableOPCBox"));
    ChannelsControl<QLineEdit>(form, "TimeoutEdit")->setText("777");
    for (TChannel* channel : form.SelectedChannels()) QCOMPARE(channel->Timeout(), 777u);
    // Unticking OPC access turns polling on for both and locks that box.
    for (TChannel* channel : form.SelectedChannels()) channel->SetEnableDevices(false);
    auto* opc = ChannelsControl<QCheckBox>(form, "EnableOPCBox");
    opc->setChecked(true);
    opc->setChecked(false);
    for (TChannel* channel : form.SelectedChannels()) {
      QVERIFY(!channel->EnableOPC());
      QVERIFY(channel->EnableDevices());
    }
    QVERIFY(!ChannelsControl<QCheckBox>(form, "EnableDevicesBox")->isEnabled());
    // Two serial lines together: the page shows and writes to both.
    AddKind(runtime, form, 0);
    SelectLines(form, {"Линия", "Канал №1"});
    QVERIFY(Shown(form, "SerialPanel"));
    QVERIFY(!ChannelsControl<QLineEdit>(form, "NameEdit")->isEnabled());
    ChannelsControl<QComboBox>(form, "SpeedBox")->setCurrentText("115200");
    for (TChannel* channel : form.SelectedChannels())
      QCOMPARE(dynamic_cast<TSerialChannel*>(channel)->BaudRate(), 115200u);
  }

  // Version 3 from the file shows the user and security controls, with the password masked.
  // Choosing index 1 stores version 1 and hides the version-3 fields.
  void SnmpVersion() {
    TGuiRuntime runtime;
    runtime.Load(ConfigWithDevices());
    TChannelsForm form;
    form.ShowChannels(&runtime.Config());
    SelectLines(form, {"Агент"});
    auto* protocol = ChannelsControl<QComboBox>(form, "SNMPProtocolBox");
    QCOMPARE(protocol->currentText(), QString::fromUtf8("Версия 3"));
    for (const char* name : {"SNMPUserEdit", "SNMPCryptTypeBox", "SNMPAutorizationBox", "SNMPCryptBox",
                             "SNMPPasswordEdit", "SNMPCryptPasswordEdit"})
      QVERIFY2(Shown(form, name), name);
    QCOMPARE(ChannelsControl<QLineEdit>(form, "SNMPPasswordEdit")->echoMode(), QLineEdit::Password);
    protocol->setCurrentIndex(1);
    QVERIFY(!Shown(form, "SNMPUserEdit"));
    QVERIFY(!Shown(form, "SNMPPasswordEdit"));
    QCOMPARE(dynamic_cast<TSNMPChannel*>(form.SelectedChannel())->Version(), 1);
  }

  // After OK the configuration takes the edits, the devices keep their channels by identity;
  // while polling runs, and after Cancel, nothing changes.
  void HandBack() {
    // The devices are found by full name before any dialog runs; their pointers are later checked
    // to see which channel object each holds after the hand-back.
    TGuiRuntime runtime;
    runtime.Load(ConfigWithDevices());
    TConfiguration& config = runtime.Config();
    TDevicesList& devices = config.DevicesList();
    TDevice* plc = devices.GetDevice(devices.FindDeviceByFullName("ПЛК"));
    TDevice* meter = devices.GetDevice(devices.FindDeviceByFullName("Счётчик"));
    QVERIFY(plc->GetChannel(0) && meter->GetChannel(0));
    // Cancel: nothing.
    runtime.Dialogs->Script = [](QDialog& ADialog) {
      auto& form = dynamic_cast<TChannelsForm&>(ADialog);
      SelectLines(form, {"Клиент"});
      ChannelsControl<QLineEdit>(form, "NameEdit")->setText(QString::fromUtf8("Насосная"));
      return int(QDialog::Rejected);
    };
    // ShowChannelsForm runs the form through the runtime's scripted dialog; here it returns false
    // on Cancel and while running, and true after OK.
    QVERIFY(!ShowChannelsForm(nullptr));
    QCOMPARE(plc->GetChannel(0)->Name(), std::string("Клиент"));
    // OK while polling: nothing.
    runtime.Dialogs->Script = [](QDialog& ADialog) {
      auto& form = dynamic_cast<TChannelsForm&>(ADialog);
      SelectLines(form, {"Клиент"});
      ChannelsControl<QLineEdit>(form, "NameEdit")->setText(QString::fromUtf8("Насосная"));
      return int(QDialog::Accepted);
    };
    // Running is switched back off right after, so the final OK can apply and later cases start
    // stopped.
    AppState().SetRunning(true);
    QVERIFY(!ShowChannelsForm(nullptr));
    AppState().SetRunning(false);
    QCOMPARE(plc->GetChannel(0)->Name(), std::string("Клиент"));
    // OK: the renamed channel stays bound, the deleted one leaves its device without one.
    runtime.Prompts->Answers = {TPromptAnswer::paYes};
    runtime.Dialogs->Script = [](QDialog& ADialog) {
      auto& form = dynamic_cast<TChannelsForm&>(ADialog);
      SelectLines(form, {"Клиент"});
      ChannelsControl<QLineEdit>(form, "NameEdit")->setText(QString::fromUtf8("Насосная"));
      SelectLines(form, {"Линия"});
      form.DeleteButtonClick();
      return int(QDialog::Accepted);
    };
    QVERIFY(ShowChannelsForm(nullptr));
    // Three channels remain. ПЛК's channel is the configuration's own object carrying the new
    // name, not the form's copy, and Счётчик lost Линия.
    QCOMPARE(config.Channels().Count(), 3);
    QVERIFY(plc->GetChannel(0));
    QCOMPARE(plc->GetChannel(0)->Name(), std::string("Насосная"));
    QCOMPARE(plc->GetChannel(0), config.Channels().GetChannel(0));
    QVERIFY(!meter->GetChannel(0));
  }

  // What changes the log sources reaches a log viewer of the running program at once: a channel,
  // a broker or an OPC connection added in its editor, a new file, another file opened. Each by
  // the toolbar's button; the viewer is sent the sources again, as the configuration now has them.
  void LogViewerGetsTheSourcesAgain_data() {
    // Each row names a toolbar action; the test clicks its button on the toolbar.
    QTest::addColumn<QString>("button");
    QTest::newRow("channel added") << "ChannelsToolButton";
    QTest::newRow("broker added") << "MQTTToolButton";
    QTest::newRow("OPC UA connection added") << "OPCDAToolButton";
    QTest::newRow("new file") << "NewToolButton";
    QTest::newRow("file opened") << "OpenToolButton";
  }
  // Setup order matters: the pipe folder is set before StartLogsPipe, then the configuration is
  // loaded before the main window. The reader connects once the window is exposed, and its welcome
  // must carry the loaded file's four channels.
  void LogViewerGetsTheSourcesAgain() {
    QFETCH(QString, button);
    // The connections' and brokers' lists as the program registers them.
    TOPCGuiRuntime opc;
    RegisterMQTTBrokers();
    TGuiRuntime& runtime = opc.Base;
    QTemporaryDir folder;
    SetPipeRunFolder(folder.path().toStdString());
    std::string error;
    QVERIFY2(StartLogsPipe(&error), error.c_str());
    TLogsOptions options;
    options.EnableLogs = false;
    InitLogs(options);
    opc.Load(ConfigWithDevices());
    TMainForm form;
    form.Initialize();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    test::TReader reader(folder.filePath(LOG_PIPE_NAME).toStdString());
    QVERIFY(reader.Connected);
    TLogPipeSources sources;
    sources.ConfigurationLoaded = true;
    sources.Channels = {"Линия", "Клиент", "Сервер", "Агент"};
    const std::string before = BuildLogSourcesDocument(sources);
    QCOMPARE(reader.ExpectWelcome(), before);
    // A one-channel file, given as the file chooser's answer, so "open" changes the channel list.
    const std::string other = folder.filePath("other.cfx").toStdString();
    std::ofstream(other) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><channels>"
                            "<channel type=\"ethernet\" name=\"Котельная\" host=\"127.0.0.1\" port=\"502\"/>"
                            "</channels><groups/><devices/></root>";
    runtime.Files->Paths = {other};
    // The list's dialog shown, its "Добавить" clicked, then OK.
    auto clickAdd = [](QDialog& ADialog) {
      ADialog.show();
      if (!QTest::qWaitForWindowExposed(&ADialog)) return int(QDialog::Rejected);
      QTest::mouseClick(ADialog.findChild<QPushButton*>("AddButton"), Qt::LeftButton);
      return int(QDialog::Accepted);
    };
    QStringList dialogs;
    // Each dialog's object name is recorded for the failure message. List dialogs get their add
    // button clicked for real, while the kind dialogs pick index 1.
    runtime.Dialogs->Script = [&](QDialog& ADialog) {
      const QString name = ADialog.objectName();
      dialogs << name;
      if (name == "ChannelsForm" || name == "MQTTBrokersForm" || name == "OPCDAClientsForm") return clickAdd(ADialog);
      // The new channel's or connection's kind: the second of the list.
      const char* kindBox = name == "SelectOPCTypeForm" ? "ServerTypeBox" : "ChannelTypeBox";
      auto* kind = ADialog.findChild<QComboBox*>(kindBox);
      if (!kind) return int(QDialog::Rejected);
      kind->setCurrentIndex(1);
      return int(QDialog::Accepted);
    };
    // Clicking the toolbar's widget rather than triggering the action makes the test go the same
    // way a user click does.
    auto* tools = form.findChild<QToolBar*>();
    QVERIFY(tools);
    QTest::mouseClick(tools->widgetForAction(form.Action(button.toUtf8().constData())), Qt::LeftButton);
    // The expected document is built from the configuration after the command. It must differ from
    // the welcome, or the case would prove nothing.
    const std::string now = BuildLogSourcesDocument(LogPipeSourcesOf(&opc.Config()));
    QVERIFY2(now != before, qPrintable("the command changed no source; dialogs: " + dialogs.join(", ")));
    // An open may send the emptied list on its way: what counts is that the last one comes.
    std::optional<std::string> sent;
    // Reads sources messages until one equals the expected document or none is left; running out
    // gives nullopt, and the comparison fails.
    do sent = reader.NextSources();
    while (sent && *sent != now);
    QCOMPARE(sent, std::optional<std::string>(now));
    // Logging is shut down before the pipe, the reverse of setup.
    DoneLogs();
    StopLogsPipe();
  }

  // The main window's command marks the configuration changed after OK.
  void MainWindowCommand() {
    // Accepting the channels form, even with no edits, marks the configuration changed and keeps
    // all four channels. The flag is reset before the menu item is tried with Cancel, which must
    // leave it unset.
    TGuiRuntime runtime;
    runtime.Load(ConfigWithDevices());
    TMainForm form;
    form.Initialize();
    runtime.Dialogs->Script = [](QDialog& ADialog) {
      return ADialog.objectName() == "ChannelsForm" ? int(QDialog::Accepted) : int(QDialog::Rejected);
    };
    QVERIFY(!form.ConfigChanged());
    form.Action("ChannelsToolButton")->trigger();
    QVERIFY(form.ConfigChanged());
    QCOMPARE(runtime.Config().Channels().Count(), 4);
    form.SetConfigChanged(false);
    runtime.Dialogs->Script = [](QDialog&) { return int(QDialog::Rejected); };
    form.Action("ChannelsMenuItem")->trigger();
    QVERIFY(!form.ConfigChanged());
  }
};

ZORVU_GUI_TEST(TChannelsFormTest)
#include "ChannelsFormTest.moc"
