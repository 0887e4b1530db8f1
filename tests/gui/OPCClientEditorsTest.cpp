// The OPC client editors on the editors' file: the device editors' server lists by kind and
// their numbers; the tag editors' defaults, the identifier rule, the 16-bit fields, the filter
// group and browsing on a scripted space (a new tag takes name, type, access and description;
// an existing one only its address; nothing when polling started or the connection went
// meanwhile); the group editors, the OPC UA one handing a changed rate down; and the window's
// commands: OK writes the model, Cancel changes nothing, and the saved file loads back equal.
#include <QtTest/QtTest>
#include <QtGui/QAction>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTreeWidget>

#include "DeviceEditorsKit.h"
#include "GuiTestRegistry.h"
#include "OPCEditorsFixture.h"
#include "TestEditors.h"
#include "clients/OPCDAClientDevice.h"
#include "clients/OPCUAClientDevice.h"
#include "clients/OPCUAServerClient.h"
#include "gui/dialogs/OPCBrowseForm.h"
#include "gui/editors/OPCClientDeviceForm.h"
#include "gui/editors/OPCClientGroupEditForm.h"
#include "gui/editors/OPCDAClientTagForm.h"
#include "gui/editors/OPCUAClientTagForm.h"
#include "gui/editors/UpDownButtons.h"
#include "gui/main/MainForm.h"
#include "gui/main/RegsModel.h"
#include "model/AppStateUnit.h"
#include "model/GroupUnit.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

bool Marked(QWidget* AControl) { return AControl->styleSheet().contains("red"); }

// The saved file's text; stored passwords are enciphered with a fresh salt each time, so they
// are compared through the connections, not as text.
std::string Saved(TConfiguration& AConfig) {
  const QString text = QString::fromStdString(AConfig.SaveData(cstXml));
  return QString(text).remove(QRegularExpression(" passw=\"[^\"]*\"")).toStdString();
}

template <class TForm>
std::unique_ptr<TForm> OpenTagEditor(TDevice* ADevice, TTag* ATag, bool AReadOnly = false) {
  std::string error;
  std::unique_ptr<TTagForm> form = TTagForm::CreateTagForm(nullptr, ADevice, ATag, AReadOnly, error);
  auto* typed = dynamic_cast<TForm*>(form.get());
  if (!typed) qFatal("no OPC client tag editor: %s", error.c_str());
  form.release();
  std::unique_ptr<TForm> editor(typed);
  if (ATag) editor->Tag().Assign(*ATag);
  editor->Tag().SetOwner(ADevice);
  editor->show();
  return editor;
}

TTag* TagNamed(TDevice& ADevice, const std::string& AName) {
  for (int i = 0; i < ADevice.Tags().Count(); ++i)
    if (ADevice.Tags().GetItem(i)->Name() == AName) return ADevice.Tags().GetItem(i);
  return nullptr;
}

QStringList Items(const QComboBox& ABox) {
  QStringList items;
  for (int i = 0; i < ABox.count(); ++i) items << ABox.itemText(i);
  return items;
}

// A scripted connection of the kind in the configuration, named by the device: groups "Objects"
// (items "P.1", "P2") and "Server".
TFakeBrowseServer& AddFakeServer(TOPCGuiRuntime& ARuntime, TOPCClientDevice& ADevice, TOPCServerType AType) {
  std::unique_ptr<TFakeBrowseServer> server;
  if (AType == opctUA)
    server = std::make_unique<TFakeUABrowseServer>(opctUA);
  else
    server = std::make_unique<TFakeBrowseServer>();
  server->SetName("Сценарий");
  server->Space[""] = {{"Objects", "Server"}, {}};
  server->Space["Objects"] = {{}, {"P.1", "P2"}};
  TFakeBrowseServer& added = *server;
  ARuntime.Servers().Add(std::move(server));
  ADevice.SetOPCServerID(added.GuidText());
  return added;
}

// The browse window's step: group "Objects" opened, its item AItem picked, OK.
TLoopDialogRunner::TStep PickItem(int AItem) {
  return [AItem](QDialog& ADialog) {
    auto& form = dynamic_cast<TOPCBrowseForm&>(ADialog);
    const QList<QTreeWidgetItem*> nodes = form.Tree().findItems("Objects", Qt::MatchExactly);
    QCOMPARE(nodes.size(), 1);
    form.Tree().setCurrentItem(nodes.front());
    form.NodeClick(nodes.front());
    form.List().topLevelItem(AItem)->setSelected(true);
    form.ListClick();
    form.OkButtonClick();
  };
}

}  // namespace

class TOPCClientEditorsTest : public QObject {
  Q_OBJECT
 private slots:
  // Each kind lists only its own connections after "Не задано" and selects the device's; a pick
  // stores the connection's id as GUID text in braces, upper case; "Не задано" clears it.
  void ServerList_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("server");
    QTest::newRow("OPC DA") << int(dtOPCDAServer) << QString::fromUtf8("Связь.Насосы DA")
                            << QString::fromUtf8("Станция DA");
    QTest::newRow("OPC UA") << int(dtOPCUAServer) << QString::fromUtf8("Котельная UA")
                            << QString::fromUtf8("Станция UA");
  }
  void ServerList() {
    QFETCH(int, type);
    QFETCH(QString, device);
    QFETCH(QString, server);
    TOPCGuiRuntime runtime;
    runtime.Load();
    auto* source = runtime.Device<TOPCClientDevice>(device.toStdString());
    auto form = OpenDeviceEditor<TOPCClientDeviceForm>(static_cast<TDeviceType>(type), source);
    QVERIFY(form);
    QCOMPARE(form->windowTitle(), QString::fromUtf8("Настройки"));
    QCOMPARE(Items(*form->ServerComboBox), (QStringList{QString::fromUtf8("Не задано"), server}));
    QCOMPARE(form->ServerComboBox->currentIndex(), 1);
    QCOMPARE(form->NameEdit->text(), device.section('.', -1));
    QCOMPARE(form->DeadbandEdit != nullptr, type == dtOPCDAServer);
    form->ServerComboBox->setCurrentIndex(0);
    QVERIFY(form->ClientDevice().OPCServerID().empty());
    form->ServerComboBox->setCurrentIndex(1);
    const std::string id = form->ClientDevice().OPCServerID();
    QCOMPARE(id, runtime.Server(server.toStdString())->GuidText());
    QVERIFY2(QRegularExpression("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$")
                 .match(QString::fromStdString(id))
                 .hasMatch(),
             id.c_str());
    // The device itself is untouched until the caller copies the editor's device back.
    QVERIFY(source->FindConnection() == runtime.Server(server.toStdString()));
  }

  // A new device: "Устройство", no connection, rate 1000, deadband 0; without OPC DA connections
  // only "Не задано". A device naming a deleted connection shows "Не задано" and keeps the id
  // until the user picks.
  void MissingConnections() {
    TOPCGuiRuntime runtime;
    runtime.Load();
    auto* pumps = runtime.Device<TOPCClientDevice>("Связь.Насосы DA");
    const std::string id = pumps->OPCServerID();
    runtime.Servers().Remove(runtime.Server("Станция DA"));
    auto form = OpenDeviceEditor<TOPCClientDeviceForm>(dtOPCDAServer, pumps);
    QVERIFY(form);
    QCOMPARE(Items(*form->ServerComboBox), QStringList{QString::fromUtf8("Не задано")});
    QCOMPARE(form->ServerComboBox->currentIndex(), 0);
    QCOMPARE(form->ClientDevice().OPCServerID(), id);
    auto created = OpenDeviceEditor<TOPCClientDeviceForm>(dtOPCDAServer);
    QVERIFY(created);
    QCOMPARE(created->NameEdit->text(), QString::fromUtf8("Устройство"));
    QCOMPARE(created->UpdateRateEdit->text(), QString("1000"));
    QCOMPARE(created->DeadbandEdit->text(), QString("0"));
    QCOMPARE(created->ServerComboBox->currentText(), QString::fromUtf8("Не задано"));
    created->OkButtonClick();
    QVERIFY(created->EnableClose());
    QVERIFY(created->ClientDevice().OPCServerID().empty());
  }

  // The device's numbers: the edit-field rule, negative and bad texts refused with the old value kept.
  void DeviceNumbers_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");
    QTest::newRow("rate 250") << "UpdateRateEdit" << "250" << "250";
    QTest::newRow("rate -5") << "UpdateRateEdit" << "-5" << "500";
    QTest::newRow("rate text") << "UpdateRateEdit" << "быстро" << "500";
    QTest::newRow("deadband 2.25") << "DeadbandEdit" << "2.25" << "2.25";
    QTest::newRow("deadband -1") << "DeadbandEdit" << "-1" << "0.5";
    QTest::newRow("deadband comma") << "DeadbandEdit" << "2,5" << "0.5";
  }
  void DeviceNumbers() {
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(QString, stored);
    TOPCGuiRuntime runtime;
    runtime.Load();
    auto form = OpenDeviceEditor<TOPCClientDeviceForm>(dtOPCDAServer, runtime.Device("Связь.Насосы DA"));
    QVERIFY(form);
    QCOMPARE(form->DeadbandEdit->text(), QString("0.5"));
    auto* field = form->findChild<QLineEdit*>(edit);
    field->setText(text);
    const TOPCClientDevice& device = form->ClientDevice();
    const QString value = edit == "UpdateRateEdit" ? QString::number(device.DefUpdateRate())
                                                   : QString::fromStdString(DeadbandText(device.Deadband()));
    QCOMPARE(value, stored);
    QCOMPARE(Marked(field), stored != text);
  }

  // Read-only: OK off, every control of the pages off, browsing not offered; the group boxes stay on.
  void ReadOnly() {
    TOPCGuiRuntime runtime;
    runtime.Load();
    auto* boiler = runtime.Device<TOPCClientDevice>("Котельная UA");
    auto device = OpenDeviceEditor<TOPCClientDeviceForm>(dtOPCUAServer, boiler, true);
    QVERIFY(device);
    QVERIFY(!device->OkButton->isEnabled());
    for (QWidget* control : std::initializer_list<QWidget*>{device->NameEdit, device->ServerComboBox, device->DescrMemo,
                                                             device->UpdateRateEdit})
      QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    auto tag = OpenTagEditor<TOPCUAClientTagForm>(boiler, TagNamed(*boiler, "T2"), true);
    QVERIFY(!tag->OkButton->isEnabled());
    for (QWidget* control : std::initializer_list<QWidget*>{tag->TagNameEdit, tag->IdentEdit, tag->NamespaceEdit,
                                                             tag->SelectButton, tag->QueueSizeEdit, tag->TriggerBox,
                                                             tag->DeadbandValueEdit, tag->DescrMemo})
      QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    QVERIFY(tag->AddressGroupBox->isEnabled() && tag->DeadbandGroupBox->isEnabled());
  }

  // "Выбрать" is offered only for a device whose connection exists, is of the kind, and while
  // the editor may change the tag.
  void SelectOffered_data() {
    QTest::addColumn<QString>("server");  // the connection the DA device names
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("offered");
    QTest::newRow("DA connection") << QString::fromUtf8("Станция DA") << false << true;
    QTest::newRow("read-only") << QString::fromUtf8("Станция DA") << true << false;
    QTest::newRow("UA connection") << QString::fromUtf8("Станция UA") << false << false;
    QTest::newRow("none") << "" << false << false;
  }
  void SelectOffered() {
    QFETCH(QString, server);
    QFETCH(bool, readOnly);
    QFETCH(bool, offered);
    TOPCGuiRuntime runtime;
    runtime.Load();
    auto* pumps = runtime.Device<TOPCClientDevice>("Связь.Насосы DA");
    TOPCServerClient* connection = runtime.Server(server.toStdString());
    pumps->SetOPCServerID(connection ? connection->GuidText() : std::string());
    auto form = OpenTagEditor<TOPCDAClientTagForm>(pumps, TagNamed(*pumps, "P1"), readOnly);
    QCOMPARE(form->SelectButton->isEnabled(), offered);
    QCOMPARE(form->TagPathEdit->text(), QString::fromUtf8("Насосная.P1"));
  }

  // New tags: OPC DA "Тег", empty path, UInt16, read and write, unchecked; OPC UA also "Строка",
  // an empty identifier, the filter hidden, trigger "Статус/Значение", deadband "Нет" with the
  // value edit off showing "0". A type not in the list: no choice (DA) or the list's first (UA).
  void NewTags() {
    TOPCGuiRuntime runtime;
    runtime.Load();
    auto* pumps = runtime.Device("Связь.Насосы DA");
    auto da = OpenTagEditor<TOPCDAClientTagForm>(pumps, nullptr);
    QCOMPARE(da->windowTitle(), QString::fromUtf8("Настройки DA тега"));
    QCOMPARE(da->TagNameEdit->text(), QString::fromUtf8("Тег"));
    QVERIFY(da->TagPathEdit->text().isEmpty());
    QCOMPARE(da->TagDataTypeBox->currentText(), QString("UInt16"));
    QCOMPARE(da->AccessComboBox->currentText(), QString::fromUtf8("Чтение и запись"));
    QVERIFY(!da->OPCUpdateCheckBox->isChecked());
    QCOMPARE(da->TagDataTypeBox->count(), 14);
    auto* boiler = runtime.Device("Котельная UA");
    auto ua = OpenTagEditor<TOPCUAClientTagForm>(boiler, nullptr);
    QCOMPARE(ua->windowTitle(), QString::fromUtf8("Настройки UA тега"));
    QCOMPARE(ua->IdentTypeBox->currentText(), QString::fromUtf8("Строка"));
    QVERIFY(ua->IdentEdit->text().isEmpty());
    QVERIFY(ua->FilterGroupBox->isHidden());
    QCOMPARE(ua->TriggerBox->currentText(), QString::fromUtf8("Статус/Значение"));
    QCOMPARE(ua->DeadbandTypeBox->currentText(), QString::fromUtf8("Нет"));
    QVERIFY(!ua->DeadbandValueEdit->isEnabled());
    QCOMPARE(ua->DeadbandValueEdit->text(), QString("0"));
    QCOMPARE(ua->TagDataTypeBox->currentText(), QString("UInt16"));
    QCOMPARE(ua->SamplingPeriodEdit->text(), QString("1000"));
    QCOMPARE(ua->QueueSizeEdit->text(), QString("1"));
    QVERIFY(ua->DeleteOldCheckBox->isChecked());
    QVERIFY(Items(*ua->TagDataTypeBox).contains("LocalText") && !Items(*ua->TagDataTypeBox).contains("Currency"));
    // Unknown types.
    std::unique_ptr<TTag> odd = pumps->CreateTag();
    odd->SetvType(272);
    auto daOdd = OpenTagEditor<TOPCDAClientTagForm>(pumps, odd.get());
    QCOMPARE(daOdd->TagDataTypeBox->currentIndex(), -1);
    daOdd->TagDataTypeBox->setCurrentText("Currency");
    QCOMPARE(int(daOdd->Tag().GetvType()), 6);
    std::unique_ptr<TTag> uaOdd = boiler->CreateTag();
    uaOdd->SetvType(6);
    auto uaOddForm = OpenTagEditor<TOPCUAClientTagForm>(boiler, uaOdd.get());
    QCOMPARE(uaOddForm->TagDataTypeBox->currentText(), QString("Bool"));
    QCOMPARE(int(uaOddForm->Tag().GetvType()), 6);
  }

  // The identifier rule: a string id as typed; a numeric one a non-negative 32-bit number, a bad
  // text keeping the last number (or 0 after a string id) and marking the edit.
  void Identifier_data() {
    QTest::addColumn<QString>("before");  // identifier stored, as a string id
    QTest::addColumn<QStringList>("steps");  // "type:<index>" or "text:<text>"
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("marked");
    QTest::newRow("string as typed") << "Mode" << QStringList{"text:Boiler.T9"} << "Boiler.T9" << false;
    QTest::newRow("to number, not numeric") << "Mode" << QStringList{"type:0"} << "0" << true;
    QTest::newRow("then 42") << "Mode" << QStringList{"type:0", "text:42"} << "42" << false;
    QTest::newRow("to number, numeric") << "17" << QStringList{"type:0"} << "17" << false;
    QTest::newRow("negative kept") << "17" << QStringList{"type:0", "text:-3"} << "17" << true;
    QTest::newRow("above 32 bits kept") << "17" << QStringList{"type:0", "text:4294967296"} << "17" << true;
    QTest::newRow("32 bits") << "17" << QStringList{"type:0", "text:4294967295"} << "4294967295" << false;
    QTest::newRow("back to string") << "17" << QStringList{"type:0", "text:x", "type:1"} << "x" << false;
  }
  void Identifier() {
    QFETCH(QString, before);
    QFETCH(QStringList, steps);
    QFETCH(QString, stored);
    QFETCH(bool, marked);
    TOPCGuiRuntime runtime;
    runtime.Load();
    auto* boiler = runtime.Device("Котельная UA");
    auto* mode = dynamic_cast<TOPCUAClientTag*>(TagNamed(*boiler, "Режим"));
    QVERIFY(mode);
    mode->SetIdent(before.toStdString());
    auto form = OpenTagEditor<TOPCUAClientTagForm>(boiler, mode);
    QCOMPARE(form->IdentEdit->text(), before);
    for (const QString& step : steps) {
      if (step.startsWith("type:"))
        form->IdentTypeBox->setCurrentIndex(step.mid(5).toInt());
      else
        form->IdentEdit->setText(step.mid(5));
    }
    QCOMPARE(QString::fromStdString(form->UATag().Ident()), stored);
    QCOMPARE(Marked(form->IdentEdit), marked);
  }

  // Namespace index and queue size are 16-bit: above 65535 refused with the range hint, never
  // kept in low bits. The spin buttons step within 0..100.
  void SixteenBits_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("hint");
    const QString range = QString::fromUtf8("Допустимы значения от 0 до 65535");
    QTest::newRow("namespace 65535") << "NamespaceEdit" << "65535" << 65535 << "";
    QTest::newRow("namespace 65536") << "NamespaceEdit" << "65536" << 3 << range;
    QTest::newRow("namespace 70000") << "NamespaceEdit" << "70000" << 3 << range;
    QTest::newRow("queue 70000") << "QueueSizeEdit" << "70000" << 10 << range;
    QTest::newRow("queue 200") << "QueueSizeEdit" << "200" << 200 << "";
  }
  void SixteenBits() {
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(int, stored);
    QFETCH(QString, hint);
    TOPCGuiRuntime runtime;
    runtime.Load();
    auto* boiler = runtime.Device("Котельная UA");
    auto form = OpenTagEditor<TOPCUAClientTagForm>(boiler, TagNamed(*boiler, "T2"));
    auto* field = form->findChild<QLineEdit*>(edit);
    field->setText(text);
    QCOMPARE(int(edit == "NamespaceEdit" ? form->UATag().NameSpace() : form->UATag().QueueSize()), stored);
    QCOMPARE(field->toolTip(), hint);
  }
  void SpinButtons() {
    TOPCGuiRuntime runtime;
    runtime.Load();
    auto* boiler = runtime.Device("Котельная UA");
    auto form = OpenTagEditor<TOPCUAClientTagForm>(boiler, TagNamed(*boiler, "T2"));
    const std::pair<QString, int> cases[] = {{"99", 1}, {"100", 1}, {"0", -1}, {"150", -1}, {"abc", 1}};
    const QString expected[] = {"100", "100", "0", "99", "1"};
    for (size_t i = 0; i < std::size(cases); ++i) {
      form->NamespaceEdit->setText(cases[i].first);
      form->NamespaceUpDown->StepBy(cases[i].second);
      QCOMPARE(form->NamespaceEdit->text(), expected[i]);
      QCOMPARE(QString::number(form->UATag().NameSpace()), expected[i]);
    }
  }

  // The filter group shows with "Включить фильтр" and keeps its settings when hidden; the deadband
  // value is offered for "Абсолютное значение" and "Процент" only, and keeps its value.
  void Filter() {
    TOPCGuiRuntime runtime;
    runtime.Load();
    auto* boiler = runtime.Device("Котельная UA");
    auto form = OpenTagEditor<TOPCUAClientTagForm>(boiler, TagNamed(*boiler, "T2"));
    TOPCUAClientTag& tag = form->UATag();
    QVERIFY(!form->FilterGroupBox->isHidden());
    QCOMPARE(form->TriggerBox->currentIndex(), 2);
    QCOMPARE(form->DeadbandTypeBox->currentText(), QString::fromUtf8("Процент"));
    QCOMPARE(form->DeadbandValueEdit->text(), QString("1.25"));
    QVERIFY(form->DeadbandValueEdit->isEnabled());
    form->EnableFilterBox->setChecked(false);
    QVERIFY(form->FilterGroupBox->isHidden());
    QVERIFY(!tag.EnableFilter());
    QCOMPARE(tag.ChangeTrigger(), trigStatValTime);
    form->EnableFilterBox->setChecked(true);
    QVERIFY(!form->FilterGroupBox->isHidden());
    form->TriggerBox->setCurrentIndex(0);
    QCOMPARE(tag.ChangeTrigger(), trigStatus);
    form->DeadbandTypeBox->setCurrentIndex(0);
    QCOMPARE(tag.DeadbandType(), uadtNone);
    QVERIFY(!form->DeadbandValueEdit->isEnabled());
    QCOMPARE(tag.DeadbandValue(), 1.25);
    form->DeadbandTypeBox->setCurrentIndex(1);
    QVERIFY(form->DeadbandValueEdit->isEnabled());
    form->DeadbandValueEdit->setText("-2");
    QVERIFY(Marked(form->DeadbandValueEdit));
    QCOMPARE(tag.DeadbandValue(), 1.25);
    form->DeadbandValueEdit->setText("0.75");
    QCOMPARE(tag.DeadbandValue(), 0.75);
    form->DeleteOldCheckBox->setChecked(true);
    QVERIFY(tag.DiscardOldest());
  }

  // A picked item: a new tag takes name ("." as "_"), address, type, access and description; an
  // existing one its address only (OPC UA: node id and name).
  void Browse_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("newTag");
    QTest::newRow("DA new") << int(opctDA) << true;
    QTest::newRow("DA existing") << int(opctDA) << false;
    QTest::newRow("UA new") << int(opctUA) << true;
    QTest::newRow("UA existing") << int(opctUA) << false;
  }
  void Browse() {
    QFETCH(int, kind);
    QFETCH(bool, newTag);
    TOPCGuiRuntime runtime;
    runtime.Load();
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    const bool ua = kind == opctUA;
    auto* device = runtime.Device<TOPCClientDevice>(ua ? "Котельная UA" : "Связь.Насосы DA");
    AddFakeServer(runtime, *device, static_cast<TOPCServerType>(kind));
    TTag* existing = newTag ? nullptr : TagNamed(*device, ua ? "T2" : "P1");
    const std::string oldName = existing ? existing->Name() : "Тег";
    const std::string oldDescription = existing ? existing->Description() : "";
    const uint16_t oldType = existing ? existing->GetvType() : 18;
    const TTagAccessType oldAccess = existing ? existing->AccessType() : atFull;
    std::unique_ptr<TOPCClientTagForm> form;
    if (ua)
      form = OpenTagEditor<TOPCUAClientTagForm>(device, existing);
    else
      form = OpenTagEditor<TOPCDAClientTagForm>(device, existing);
    QVERIFY(form->SelectButton->isEnabled());
    runner->Steps = {nullptr, PickItem(0), nullptr};
    form->SelectButton->click();
    QCOMPARE(runner->Runs, 3);
    TTag& tag = form->Tag();
    const bool all = newTag;
    QCOMPARE(tag.Name(), all || ua ? std::string("P_1") : oldName);
    QCOMPARE(form->TagNameEdit->text(), QString::fromStdString(tag.Name()));
    QCOMPARE(int(tag.GetvType()), int(all ? (ua ? 4 : 5) : oldType));
    QCOMPARE(form->TagDataTypeBox->currentText(), QString(all ? (ua ? "Float" : "Double") : form->TagDataTypeBox->currentText()));
    QCOMPARE(tag.AccessType(), all ? atRead : oldAccess);
    QCOMPARE(form->AccessComboBox->currentIndex(), AccessIndex(tag.AccessType()));
    const std::string description = all ? (ua ? "узел P.1" : "описание P.1") : oldDescription;
    QCOMPARE(tag.Description(), description);
    if (ua) {
      auto& uaTag = dynamic_cast<TOPCUAClientTag&>(tag);
      QCOMPARE(int(uaTag.NameSpace()), 3);
      QCOMPARE(uaTag.IdentType(), uaitNumber);
      QCOMPARE(uaTag.Ident(), std::string("4700"));
      QCOMPARE(static_cast<TOPCUAClientTagForm&>(*form).IdentTypeBox->currentText(), QString::fromUtf8("Число"));
    } else {
      QCOMPARE(dynamic_cast<TOPCDAClientTag&>(tag).ItemID(), std::string("Objects/P.1"));
    }
  }

  // Polling started during the wait, or the connection gone while the browse window was open:
  // the tag takes nothing, and no browse window follows a wait that polling ended.
  void BrowseAbandoned_data() {
    QTest::addColumn<bool>("startPolling");
    QTest::newRow("polling started") << true;
    QTest::newRow("connection gone") << false;
  }
  void BrowseAbandoned() {
    QFETCH(bool, startPolling);
    TOPCGuiRuntime runtime;
    runtime.Load();
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    auto* device = runtime.Device<TOPCClientDevice>("Котельная UA");
    AddFakeServer(runtime, *device, opctUA);
    auto form = OpenTagEditor<TOPCUAClientTagForm>(device, TagNamed(*device, "T2"));
    TOPCServersList held;
    if (startPolling) {
      runner->Steps = {[](QDialog&) { AppState().SetRunning(true); }};
    } else {
      const TLoopDialogRunner::TStep pick = PickItem(0);
      runner->Steps = {nullptr, [&](QDialog& ADialog) {
                         runtime.Servers().ExtractTo(held);
                         pick(ADialog);
                       },
                       nullptr};
    }
    form->SelectButton->click();
    AppState().SetRunning(false);
    held.ExtractTo(runtime.Servers());
    QCOMPARE(runner->Runs, startPolling ? 1 : 3);
    QCOMPARE(form->Tag().Name(), std::string("T2"));
    QCOMPARE(form->UATag().Ident(), std::string("Boiler.T2"));
    QCOMPARE(int(form->UATag().NameSpace()), 3);
  }

  // Group editors: a dotted name is marked and the clone keeps its last valid name, OK still
  // copies; numbers by the edit-field rule; Cancel copies nothing; read-only leaves OK off.
  void DAGroupEditor() {
    TOPCGuiRuntime runtime;
    runtime.Load();
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    auto* pumps = runtime.Device("Связь.Насосы DA");
    auto* group = dynamic_cast<TOPCDAClientGroup*>(GroupNamed(*pumps, "Давление"));
    QStringList shown;
    auto edits = [&shown](QDialog& ADialog) {
      auto& form = dynamic_cast<TOPCDAGroupEditForm&>(ADialog);
      shown << form.GroupNameEdit->text() << form.UpdateRateEdit->text() << form.DeadbandEdit->text();
      form.GroupNameEdit->setText("Давление.2");
      shown << QString::number(Marked(form.GroupNameEdit));
      form.UpdateRateEdit->setText("-100");
      form.DeadbandEdit->setText("2.5");
    };
    runner->Steps = {[&](QDialog& ADialog) {
      edits(ADialog);
      dynamic_cast<TOPCDAGroupEditForm&>(ADialog).CancelButton->click();
    }};
    QVERIFY(!TGroupEditForm::ShowGroupForm(nullptr, pumps, group, false));
    QCOMPARE(shown, (QStringList{QString::fromUtf8("Давление"), "250", "1.5", "1"}));
    QCOMPARE(group->DeadBand(), 1.5);
    runner->Steps = {[&](QDialog& ADialog) {
      edits(ADialog);
      dynamic_cast<TOPCDAGroupEditForm&>(ADialog).OKButton->click();
    }};
    QVERIFY(TGroupEditForm::ShowGroupForm(nullptr, pumps, group, false));
    QCOMPARE(group->Name(), std::string("Давление"));
    QCOMPARE(group->UpdateRate(), 250u);
    QCOMPARE(group->DeadBand(), 2.5);
    QVERIFY(group->Active());
    bool okEnabled = true;
    runner->Steps = {[&](QDialog& ADialog) { okEnabled = dynamic_cast<TOPCDAGroupEditForm&>(ADialog).OKButton->isEnabled(); }};
    QVERIFY(!TGroupEditForm::ShowGroupForm(nullptr, pumps, group, true));
    QVERIFY(!okEnabled);
  }

  // The OPC UA group editor hands a changed rate to the tags of the group and its subgroups and
  // to the subgroups; an OK without a change of rate keeps the intervals set per tag.
  void UAGroupRate_data() {
    QTest::addColumn<QString>("rate");
    QTest::addColumn<int>("t1");
    QTest::addColumn<int>("t2");
    QTest::addColumn<int>("subgroup");
    QTest::newRow("500") << "500" << 500 << 500 << 500;
    QTest::newRow("unchanged") << "1000" << 1000 << 300 << 1000;
  }
  void UAGroupRate() {
    QFETCH(QString, rate);
    QFETCH(int, t1);
    QFETCH(int, t2);
    QFETCH(int, subgroup);
    TOPCGuiRuntime runtime;
    runtime.Load();
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    auto* boiler = runtime.Device("Котельная UA");
    auto* group = dynamic_cast<TOPCClientGroup*>(GroupNamed(*boiler, "Температура"));
    runner->Steps = {[&](QDialog& ADialog) {
      auto& form = dynamic_cast<TOPCUAGroupEditForm&>(ADialog);
      QVERIFY(!form.DeadbandEdit);
      form.UpdateRateEdit->setText(rate);
      form.OKButton->click();
    }};
    QVERIFY(TGroupEditForm::ShowGroupForm(nullptr, boiler, group, false));
    QCOMPARE(int(group->UpdateRate()), rate.toInt());
    QCOMPARE(int(dynamic_cast<TOPCUAClientTag*>(TagNamed(*boiler, "T1"))->SamplingInterval()), t1);
    QCOMPARE(int(dynamic_cast<TOPCUAClientTag*>(TagNamed(*boiler, "T2"))->SamplingInterval()), t2);
    QCOMPARE(int(dynamic_cast<TOPCClientGroup*>(GroupNamed(*boiler, "Температура.Обратка"))->UpdateRate()), subgroup);
    // The tag outside the group keeps its own.
    QCOMPARE(int(dynamic_cast<TOPCUAClientTag*>(TagNamed(*boiler, "Режим"))->SamplingInterval()), 1000);
  }

  // Through the window's commands on the file: the device, tag and group editors show the file's
  // values; OK writes the model and marks it changed, Cancel leaves the saved text as it was;
  // the file saved after the edits loads into a fresh configuration and saves the same.
  void WindowCommands() {
    TOPCGuiRuntime runtime;
    runtime.Load();
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    TMainForm window;
    window.Initialize();
    TConfiguration& config = runtime.Config();
    const std::string before = Saved(config);
    auto* pumps = runtime.Device<TOPCDAClientDevice>("Связь.Насосы DA");
    auto* boiler = runtime.Device<TOPCUAClientDevice>("Котельная UA");
    QStringList shown;
    // Cancel in each editor changes nothing.
    window.GoToObject(pumps);
    runner->Steps = {[&](QDialog& ADialog) {
      auto& form = dynamic_cast<TOPCClientDeviceForm&>(ADialog);
      shown << form.NameEdit->text() << form.ServerComboBox->currentText() << form.DescrMemo->toPlainText()
            << form.UpdateRateEdit->text() << form.DeadbandEdit->text();
      form.DescrMemo->setPlainText("x");
      form.CancelButtonClick();
    }};
    window.Action("EditDeviceMenuItem")->trigger();
    QCOMPARE(shown, (QStringList{QString::fromUtf8("Насосы DA"), QString::fromUtf8("Станция DA"),
                                 QString::fromUtf8("Через DA"), "500", "0.5"}));
    QCOMPARE(Saved(config), before);
    QVERIFY(!window.ConfigChanged());
    // OK: device, tag, group.
    runner->Steps = {[&](QDialog& ADialog) {
      auto& form = dynamic_cast<TOPCClientDeviceForm&>(ADialog);
      form.DescrMemo->setPlainText(QString::fromUtf8("Изменено"));
      form.UpdateRateEdit->setText("750");
      form.DeadbandEdit->setText("0.25");
      form.OkButtonClick();
    }};
    window.Action("EditDeviceMenuItem")->trigger();
    QCOMPARE(pumps->Description(), std::string("Изменено"));
    QCOMPARE(pumps->DefUpdateRate(), 750u);
    QCOMPARE(pumps->Deadband(), 0.25);
    QVERIFY(pumps->FindConnection() == runtime.Server("Станция DA"));
    QVERIFY(window.ConfigChanged());
    window.GoToObject(boiler);
    const int row = window.RegsModel().FindTagRow(TagNamed(*boiler, "T1"));
    QVERIFY(row >= 0);
    window.RegsView().selectionModel()->select(window.RegsModel().index(row, 0),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    runner->Steps = {[&](QDialog& ADialog) {
      auto& form = dynamic_cast<TOPCUAClientTagForm&>(ADialog);
      shown << form.IdentEdit->text() << form.NamespaceEdit->text() << form.IdentTypeBox->currentText();
      form.IdentEdit->setText("2002");
      form.QueueSizeEdit->setText("5");
      form.EnableFilterBox->setChecked(true);
      form.OkButtonClick();
    }};
    window.Action("EditTagPopupMenuItem")->trigger();
    QCOMPARE(shown.mid(5), (QStringList{"1001", "2", QString::fromUtf8("Число")}));
    auto* t1 = dynamic_cast<TOPCUAClientTag*>(TagNamed(*boiler, "T1"));
    QCOMPARE(t1->Ident(), std::string("2002"));
    QCOMPARE(int(t1->QueueSize()), 5);
    QVERIFY(t1->EnableFilter());
    window.GoToObject(GroupNamed(*boiler, "Температура"));
    runner->Steps = {[&](QDialog& ADialog) {
      auto& form = dynamic_cast<TOPCUAGroupEditForm&>(ADialog);
      form.GroupNameEdit->setText(QString::fromUtf8("Температуры"));
      form.UpdateRateEdit->setText("400");
      form.OKButton->click();
    }};
    window.Action("EditGroupMenuItem")->trigger();
    QVERIFY(GroupNamed(*boiler, "Температуры"));
    QCOMPARE(t1->SamplingInterval(), 400u);
    // Saved and loaded back: the same connections, devices, groups and tags.
    static_cast<TOPCUAServerClient*>(runtime.Server("Станция UA"))->SetPassword("секрет");
    const std::string saved = config.SaveData(cstXml);
    const std::string savedText = Saved(config);
    QVERIFY(savedText != before);
    TConfiguration fresh;
    SetConfiguration(&fresh);
    fresh.LoadConfigData(saved, "saved.cfx");
    const std::string again = Saved(fresh);
    TOPCServersList* servers = CurrentOPCServers();
    const int count = servers->Count();
    const int index = fresh.DevicesList().FindDeviceByFullName("Котельная UA");
    auto* loaded = index < 0 ? nullptr : dynamic_cast<TOPCUAClientDevice*>(fresh.DevicesList().GetDevice(index));
    const bool bound = loaded && loaded->FindConnection() == servers->FindByName("Станция UA");
    const std::string password = static_cast<TOPCUAServerClient*>(servers->FindByName("Станция UA"))->Password();
    const std::string ident =
        loaded ? dynamic_cast<TOPCUAClientTag*>(TagNamed(*loaded, "T1"))->Ident() : std::string();
    SetConfiguration(&config);
    QCOMPARE(again, savedText);
    QCOMPARE(count, 2);
    QVERIFY(bound);
    QCOMPARE(ident, std::string("2002"));
    QCOMPARE(password, std::string("секрет"));
  }
};

ZORVU_GUI_TEST(TOPCClientEditorsTest)
#include "OPCClientEditorsTest.moc"
