// The MQTT binding frames (topic naming and its hash, the directions a tag allows, the
// broker's suffixes, the payload formats, the digits field, the page hook of a new tag, the
// system tags' bindings) and the MQTT device and tag editors (broker list, defaults, data
// types and their default values, access).
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>
#include <cstdint>
#include <memory>

#include "GuiTestKit.h"
#include "foundation/TextUtils.h"
#include "GuiTestRegistry.h"
#include "TestEditors.h"
#include "gui/editors/DeviceMQTTBindForm.h"
#include "gui/editors/EditorForms.h"
#include "gui/editors/MQTTDeviceDefaults.h"
#include "gui/editors/MQTTDeviceForm.h"
#include "gui/editors/MQTTSystemTagForm.h"
#include "gui/editors/MQTTTagForm.h"
#include "gui/editors/MQTTTagSettingsForm.h"
#include "gui/editors/SelectChannelForm.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/GroupUnit.h"
#include "model/TagsUnit.h"
#include "servers/mqtt/MQTTDevice.h"
#include "servers/mqtt/MQTTSettingsList.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

const char* kEditorBrokersXml =
    "<mqttbrokers><broker name=\"Цеховой\" host=\"127.0.0.1\" prefix=\"plant\" pubsuff=\"out\" subsuff=\"in\"/>"
    "<broker name=\"Резервный\" host=\"127.0.0.1\"/></mqttbrokers>";

// FNV-1a, 32 bits, over the UTF-16LE code units of the text: written here apart from the program's.
uint32_t Fnv1aUtf16(const QString& AText) {
  uint32_t hash = 0x811C9DC5u;
  for (QChar unit : AText) {
    for (uint8_t byte : {uint8_t(unit.unicode() & 0xFF), uint8_t(unit.unicode() >> 8)}) {
      hash ^= byte;
      hash *= 0x01000193u;
    }
  }
  return hash;
}

// The device "Узел 1" (in no group) with the tag group "Котельная" and its tag "Давление";
// two brokers.
struct TPlant : TGuiRuntime {
  TPlant() {
    RegisterMQTTBrokers();
    RegisterMQTTDeviceKind();
    std::string xml = TConfigFixture().Device("Узел 1").TagGroup("Котельная").Tags(1, "Котельная").Xml();
    xml.replace(xml.find("<mqttbrokers/>"), 14, kEditorBrokersXml);
    Load(xml);
    Device = Config().DevicesList().GetDevice(Config().DevicesList().FindDeviceByFullName("Узел 1"));
    Tag = Device->Tags().GetItem(0);
    Tag->SetName("Давление");
    Tag->SetvType(5);
  }
  TGUID BrokerGuid(int AIndex) { return Config().MQTTBrokers().GetBrokerGuid(AIndex); }
  TDevice* Device;
  TTag* Tag;
};

struct THost {
  QWidget Widget;
  THost() { Widget.resize(700, 500); }
};

bool AllDisabled(QWidget& ABox) {
  for (QWidget* control : ABox.findChildren<QWidget*>())
    if (control->isEnabled()) return false;
  return true;
}

class TMQTTEditorsTest : public QObject {
  Q_OBJECT
 private slots:
  // Full path, hash and manual naming; the hash follows every name on the path.
  void TopicNaming() {
    TPlant plant;
    THost host;
    auto* frame = new TMQTTTagSettingsForm(&host.Widget, plant.Device, *plant.Tag, false, false);
    host.Widget.show();
    frame->FullPathButton->click();
    QCOMPARE(plant.Tag->MQTTTopic(), std::string("UZEL_1/KOTELNAYA/DAVLENIE"));
    QCOMPARE(frame->MQTTTopicEdit->text(), QString("UZEL_1/KOTELNAYA/DAVLENIE"));
    QVERIFY(!frame->MQTTTopicEdit->isEnabled());
    auto hashed = [&] {
      const QString path = QString::fromStdString(plant.Tag->FullPath());
      return QString("%1_%2").arg(QString::fromStdString(Transliterate(plant.Tag->Name())))
          .arg(Fnv1aUtf16(path), 8, 16, QChar('0')).toUpper();
    };
    frame->HashSummButton->click();
    QCOMPARE(plant.Tag->FullPath(), std::string("Узел 1.Котельная"));
    const QString first = QString::fromStdString(plant.Tag->MQTTTopic());
    QCOMPARE(first, hashed());
    QVERIFY(first.startsWith("DAVLENIE_"));
    QCOMPARE(first.size(), QString("DAVLENIE_").size() + 8);
    QStringList seen{first};
    for (auto rename : std::vector<std::function<void()>>{[&] { plant.Device->SetName("Узел 2"); },
                                                          [&] { plant.Tag->Group()->SetName("Насосная"); }}) {
      rename();
      frame->HashSummButton->click();
      const QString topic = QString::fromStdString(plant.Tag->MQTTTopic());
      QCOMPARE(topic, hashed());
      QVERIFY(!seen.contains(topic));
      seen << topic;
    }
    // Manual: an empty topic takes the transliterated name, a typed one stays.
    plant.Tag->SetMQTTTopic("");
    frame->ManualButton->click();
    QCOMPARE(plant.Tag->MQTTTopic(), std::string("DAVLENIE"));
    QVERIFY(frame->MQTTTopicEdit->isEnabled());
    frame->MQTTTopicEdit->setText("");
    QTest::keyClicks(frame->MQTTTopicEdit, "my/topic");
    QCOMPARE(plant.Tag->MQTTTopic(), std::string("my/topic"));
    frame->ManualButton->click();
    QCOMPARE(plant.Tag->MQTTTopic(), std::string("my/topic"));
  }

  // The directions a tag allows: its own rule, inverted for the MQTT device's tags, whose
  // broker is the device's.
  void DirectionsFollowTheTag_data() {
    QTest::addColumn<bool>("deviceTag");
    QTest::addColumn<int>("access");
    QTest::addColumn<bool>("publish");
    QTest::addColumn<bool>("subscribe");
    QTest::newRow("read only") << false << int(atRead) << true << false;
    QTest::newRow("write only") << false << int(atWrite) << false << true;
    QTest::newRow("full") << false << int(atFull) << true << true;
    QTest::newRow("device tag, read only") << true << int(atRead) << false << true;
    QTest::newRow("device tag, write only") << true << int(atWrite) << true << false;
  }
  void DirectionsFollowTheTag() {
    QFETCH(bool, deviceTag);
    QFETCH(int, access);
    QFETCH(bool, publish);
    QFETCH(bool, subscribe);
    TPlant plant;
    std::unique_ptr<TTag> tag = deviceTag ? std::make_unique<TMQTTDeviceTag>() : plant.Tag->CloneSelf();
    tag->SetAccessType(static_cast<TTagAccessType>(access));
    tag->SetMQTTPublish(true);
    tag->SetMQTTSubscribe(true);
    THost host;
    auto* frame = new TMQTTTagSettingsForm(&host.Widget, plant.Device, *tag, false, false);
    host.Widget.show();
    QCOMPARE(AllDisabled(*frame->PublicGroupBox), !publish);
    QCOMPARE(AllDisabled(*frame->SubscribeGroupBox), !subscribe);
    QCOMPARE(frame->MQTTPublishCheckBox->isEnabled(), publish && !deviceTag);
    QCOMPARE(frame->MQTTBrokersBox->isEnabled(), !deviceTag);
    delete frame;
  }

  // Broker choice and auto-configuration: the suffix edits show the broker's suffixes and
  // the topics its prefix; "Не выбран" empties the identity.
  void BrokerAndAutoConfiguration() {
    TPlant plant;
    THost host;
    auto* frame = new TMQTTTagSettingsForm(&host.Widget, plant.Device, *plant.Tag, false, false);
    plant.Tag->SetMQTTPublish(true);
    plant.Tag->SetMQTTSubscribe(true);
    host.Widget.show();
    QCOMPARE(frame->MQTTBrokersBox->currentText(), QString("Не выбран"));
    QCOMPARE(frame->MQTTBrokersBox->count(), 3);
    frame->FullPathButton->click();
    frame->MQTTBrokersBox->setCurrentIndex(1);
    QVERIFY(plant.Tag->MQTTBrokerGuid() == plant.BrokerGuid(0));
    QCOMPARE(plant.Tag->MQTTBroker(), std::string("Цеховой"));
    QCOMPARE(frame->PubTopicEdit->text(), QString("UZEL_1/KOTELNAYA/DAVLENIE"));
    frame->AutoConfigCheckBox->setChecked(true);
    QCOMPARE(frame->PubSuffixEdit->text(), QString("out"));
    QCOMPARE(frame->SubSuffixEdit->text(), QString("in"));
    QVERIFY(!frame->PubSuffixEdit->isEnabled());
    QCOMPARE(frame->PubTopicEdit->text(), QString("plant/UZEL_1/KOTELNAYA/DAVLENIE/out"));
    QCOMPARE(frame->SubTopicEdit->text(), QString("plant/UZEL_1/KOTELNAYA/DAVLENIE/in"));
    frame->MQTTBrokersBox->setCurrentIndex(0);
    QVERIFY(plant.Tag->MQTTBrokerGuid().IsEmpty());
    QVERIFY(plant.Tag->MQTTBroker().empty());
    // A tag whose broker is gone shows "Не выбран".
    plant.Tag->SetMQTTBrokerGuid(CreateGUID());
    frame->Fill();
    QCOMPARE(frame->MQTTBrokersBox->currentIndex(), 0);
    // Publication controls follow the check box.
    frame->MQTTPublishCheckBox->setChecked(false);
    QVERIFY(!plant.Tag->MQTTPublish());
    QVERIFY(frame->PublicComboBox->isHidden() && frame->MQTTRetainCheckBox->isHidden());
    frame->SubscribeComboBox->setCurrentIndex(2);
    QCOMPARE(int(plant.Tag->MQTTSUBQOS()), 2);
  }

  // The payload list: text on a floating-point tag asks for digits; a number shows the byte
  // orders; text on an integer tag hides the format.
  void PayloadFormats_data() {
    QTest::addColumn<int>("tagType");
    QTest::addColumn<QString>("payload");
    QTest::addColumn<bool>("formatShown");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("pointsShown");
    QTest::addColumn<int>("code");
    QTest::newRow("utf8 on double") << 5 << "String (UTF8)" << false << "Знаков после запятой" << true << 8;
    QTest::newRow("utf8 on int16") << 2 << "String (UTF8)" << false << "" << false << 8;
    QTest::newRow("int32 on int16") << 2 << "Int32" << true << "Формат" << false << 3;
    QTest::newRow("bool") << 11 << "Bool" << false << "" << false << 11;
  }
  void PayloadFormats() {
    QFETCH(int, tagType);
    QFETCH(QString, payload);
    QFETCH(bool, formatShown);
    QFETCH(QString, label);
    QFETCH(bool, pointsShown);
    QFETCH(int, code);
    TPlant plant;
    plant.Tag->SetvType(uint16_t(tagType));
    plant.Tag->SetMQTTDataType(18);
    THost host;
    auto* frame = new TMQTTTagSettingsForm(&host.Widget, plant.Device, *plant.Tag, false, false);
    host.Widget.show();
    QCOMPARE(frame->MQTTDataTypeBox->currentText(), QString("UInt16"));
    frame->MQTTDataTypeBox->setCurrentText(payload);
    QCOMPARE(int(plant.Tag->MQTTDataType()), code);
    QCOMPARE(!frame->DataFormatBox->isHidden(), formatShown);
    QCOMPARE(frame->DataFormatBox->count(), formatShown ? 2 : 0);
    QCOMPARE(!frame->PointsEdit->isHidden(), pointsShown);
    QCOMPARE(!frame->DataFormatLabel->isHidden(), !label.isEmpty());
    if (!label.isEmpty()) QCOMPARE(frame->DataFormatLabel->text(), label);
    if (payload == "String (UTF8)") QCOMPARE(plant.Tag->MQTTStringType(), stUTF8);
    if (formatShown) {
      frame->DataFormatBox->setCurrentIndex(1);
      QCOMPARE(plant.Tag->MQTTDataFormat(), mqttdfMSB);
    }
  }

  // Digits: beyond a byte is refused with the range, never cut; a good text is stored.
  void PointsField() {
    TPlant plant;
    plant.Tag->SetMQTTDataType(8);
    THost host;
    auto* frame = new TMQTTTagSettingsForm(&host.Widget, plant.Device, *plant.Tag, false, false);
    host.Widget.show();
    frame->PointsEdit->clear();
    QTest::keyClicks(frame->PointsEdit, "300");
    QCOMPARE(int(plant.Tag->MQTTPoints()), 30);
    QVERIFY(frame->PointsEdit->styleSheet().contains("red"));
    QVERIFY(frame->PointsEdit->toolTip().contains("255"));
    QTest::keyClick(frame->PointsEdit, Qt::Key_Backspace);
    QVERIFY(!frame->PointsEdit->styleSheet().contains("red"));
    QTest::keyClicks(frame->PointsEdit, "x");
    QCOMPARE(int(plant.Tag->MQTTPoints()), 30);
  }

  // A new tag takes the device's defaults whenever its tab page is shown.
  void NewTagTakesDeviceDefaultsOnEveryShowing() {
    TPlant plant;
    plant.Device->SetMQTTNaming(mqttNameFull);
    plant.Device->SetMQTTAutoConfig(true);
    plant.Device->SetMQTTBrokerGuid(plant.BrokerGuid(1));
    std::unique_ptr<TTag> tag = plant.Tag->CloneSelf();
    tag->SetOwner(plant.Device);
    tag->SetGroup(plant.Tag->Group());
    QTabWidget tabs;
    auto* first = new QWidget;
    auto* page = new QWidget;
    tabs.addTab(first, "A");
    tabs.addTab(page, "MQTT");
    auto* frame = new TMQTTTagSettingsForm(page, plant.Device, *tag, true, false);
    tabs.show();
    tabs.setCurrentIndex(1);
    QCOMPARE(tag->MQTTNaming(), mqttNameFull);
    QVERIFY(tag->MQTTAutoConfig());
    QVERIFY(tag->MQTTBrokerGuid() == plant.BrokerGuid(1));
    QCOMPARE(frame->MQTTBrokersBox->currentText(), QString("Резервный"));
    tabs.setCurrentIndex(0);
    plant.Device->SetMQTTNaming(mqttNameHash);
    tabs.setCurrentIndex(1);
    QCOMPARE(tag->MQTTNaming(), mqttNameHash);
    QVERIFY(frame->HashSummButton->isChecked());
  }

  // The device frame: the defaults into the device, the system tags' rows, editing one
  // binding in "Настройки MQTT", deleting one.
  void DeviceFrameAndSystemTags() {
    TPlant plant;
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    THost host;
    auto* frame = new TDeviceMQTTBindForm(&host.Widget, *plant.Device, false);
    host.Widget.show();
    TTagsList& system = plant.Device->SystemTags();
    QVERIFY(system.Count() > 0);
    QCOMPARE(frame->TagsListView->topLevelItemCount(), system.Count());
    frame->HashSummButton->click();
    QCOMPARE(plant.Device->MQTTNaming(), mqttNameHash);
    frame->AutoConfigCheckBox->setChecked(true);
    QVERIFY(plant.Device->MQTTAutoConfig());
    frame->MQTTBrokersBox->setCurrentIndex(2);
    QCOMPARE(plant.Device->MQTTBroker(), std::string("Резервный"));
    QVERIFY(plant.Device->MQTTBrokerGuid() == plant.BrokerGuid(1));
    QTreeWidgetItem* row = frame->TagsListView->topLevelItem(0);
    TTag* tag = frame->RowTag(row);
    QCOMPARE(row->toolTip(0), QString::fromStdString(tag->Description()));
    frame->TagsListView->setCurrentItem(row);
    runner->Steps.push_back([](QDialog& ADialog) {
      auto& form = static_cast<TMQTTSystemTagForm&>(ADialog);
      QCOMPARE(ADialog.windowTitle(), QString("Настройки MQTT"));
      form.SettingsForm()->MQTTBrokersBox->setCurrentIndex(1);
      form.SettingsForm()->ManualButton->click();
      form.SettingsForm()->MQTTTopicEdit->setText("");
      QTest::keyClicks(form.SettingsForm()->MQTTTopicEdit, "status/enable");
      form.OkButton->click();
    });
    frame->EditPopupMenuItem->trigger();
    QCOMPARE(tag->MQTTTopic(), std::string("status/enable"));
    QCOMPARE(tag->MQTTBroker(), std::string("Цеховой"));
    QCOMPARE(row->text(1), QString("Цеховой"));
    QCOMPARE(row->text(2), QString("status/enable"));
    // Cancel keeps the binding.
    runner->Steps.push_back([](QDialog& ADialog) {
      static_cast<TMQTTSystemTagForm&>(ADialog).SettingsForm()->MQTTBrokersBox->setCurrentIndex(2);
      static_cast<TMQTTSystemTagForm&>(ADialog).CancelButton->click();
    });
    frame->EditPopupMenuItem->trigger();
    QCOMPARE(tag->MQTTBroker(), std::string("Цеховой"));
    frame->DeletePopupMenuItem->trigger();
    QVERIFY(tag->MQTTBroker().empty() && tag->MQTTTopic().empty());
    QVERIFY(tag->MQTTBrokerGuid() == plant.BrokerGuid(0));
    QVERIFY(row->text(1).isEmpty() && row->text(2).isEmpty());
  }

  // Read-only: no popup actions, no double click, the defaults disabled.
  void DeviceFrameReadOnly() {
    TPlant plant;
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    THost host;
    auto* frame = new TDeviceMQTTBindForm(&host.Widget, *plant.Device, true);
    host.Widget.show();
    QVERIFY(frame->TagsListView->actions().isEmpty());
    QVERIFY(AllDisabled(*frame->SettingsGroupBox));
    QTreeWidgetItem* row = frame->TagsListView->topLevelItem(0);
    emit frame->TagsListView->itemDoubleClicked(row, 0);
    QCOMPARE(runner->Runs, 0);
  }

  // The MQTT device editor: registered, no picker and no device frame; a broker that is gone
  // shows "Не выбран" and the text stays; "Не выбран" gives every tag an empty identity.
  void MQTTDeviceEditor() {
    TPlant plant;
    auto form = TDeviceForm::CreateDeviceForm(nullptr, dtMQTT, false);
    auto* editor = qobject_cast<TMQTTDeviceForm*>(form.get());
    QVERIFY(editor);
    QCOMPARE(editor->windowTitle(), QString("Настройка MQTT"));
    QVERIFY(!editor->findChild<TSelectChannelForm*>());
    QVERIFY(!editor->findChild<TDeviceMQTTBindForm*>());
    TDevice& device = editor->Device();
    device.SetName(PLACEHOLDER_DEVICE_NAME);
    device.SetMQTTBroker("Старый");
    device.SetMQTTBrokerGuid(CreateGUID());
    device.SetMQTTNaming(mqttNameHash);
    std::unique_ptr<TTag> tag = device.CreateTag();
    device.AddTag(std::move(tag));
    editor->show();
    QCOMPARE(editor->DeviceNameEdit->text(), QString("Устройство"));
    QCOMPARE(editor->Defaults->MQTTBrokersBox->currentText(), QString("Не выбран"));
    QCOMPARE(device.MQTTBroker(), std::string("Старый"));
    QVERIFY(editor->Defaults->HashSummButton->isChecked());
    editor->Defaults->MQTTBrokersBox->setCurrentIndex(1);
    QCOMPARE(device.MQTTBroker(), std::string("Цеховой"));
    QVERIFY(device.Tags().GetItem(0)->MQTTBrokerGuid() == plant.BrokerGuid(0));
    editor->Defaults->MQTTBrokersBox->setCurrentIndex(0);
    QVERIFY(device.MQTTBroker().empty());
    QVERIFY(device.MQTTBrokerGuid().IsEmpty());
    QVERIFY(device.Tags().GetItem(0)->MQTTBrokerGuid().IsEmpty());
    editor->Defaults->FullPathButton->click();
    QCOMPARE(device.MQTTNaming(), mqttNameFull);
    editor->DescrEdit->setText("Датчики котельной");
    QCOMPARE(device.Description(), std::string("Датчики котельной"));
    editor->hide();
    auto readOnly = TDeviceForm::CreateDeviceForm(nullptr, dtMQTT, true);
    readOnly->show();
    for (QWidget* control : static_cast<TMQTTDeviceForm*>(readOnly.get())->DeviceSheet->findChildren<QWidget*>())
      QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
  }

  // The MQTT tag editor: a new tag's defaults; the data types and their default values (a
  // default that does not convert becomes Null and the edit says why); access; Bool defaults.
  void MQTTTagEditor() {
    TPlant plant;
    auto device = TConfiguration::CreateDevice(dtMQTT);
    device->SetName("Брокерные");
    std::string error;
    auto form = TTagForm::CreateTagForm(nullptr, device.get(), nullptr, false, error);
    auto* editor = qobject_cast<TMQTTTagForm*>(form.get());
    QVERIFY(editor);
    QVERIFY(qobject_cast<TMQTTTagSettingsForm*>(editor->MQTTSettingsForm()));
    QVERIFY(!editor->ScaleSettingsForm());
    auto& tag = static_cast<TMQTTDeviceTag&>(editor->Tag());
    tag.SetOwner(device.get());
    editor->show();
    QCOMPARE(editor->windowTitle(), QString("Настройки тега"));
    QCOMPARE(editor->TagNameEdit->text(), QString("Тег"));
    QCOMPARE(editor->DataFormatLabel->text(), QString("Тип данных"));
    QCOMPARE(editor->DataFormatBox->currentText(), QString("String"));
    QVERIFY(tag.MQTTPublish() && tag.MQTTSubscribe() && tag.AccessType() == atFull);
    QVERIFY(editor->DefaultValueEdit->isHidden() && editor->DefaultValueLabel->isHidden());
    QVERIFY(editor->DefaultValueBox->isHidden());
    editor->EnableDefaultValueBox->setChecked(true);
    QVERIFY(!editor->DefaultValueEdit->isHidden() && !editor->DefaultValueLabel->isHidden());
    QVERIFY(editor->DefaultValueEdit->text().isEmpty());
    // Int with 5, then Float keeps 5 as a double.
    editor->DataFormatBox->setCurrentText("Int");
    QCOMPARE(tag.GetvType(), uint16_t(20));
    editor->DefaultValueEdit->setText("5");
    editor->DataFormatBox->setCurrentText("Float");
    QCOMPARE(tag.DefaultValue().VarType(), varDouble);
    QCOMPARE(tag.DefaultValue().AsDouble(), 5.0);
    QCOMPARE(editor->DefaultValueEdit->text(), QString("5"));
    // A text that is no number is marked with the reason, for the type it was typed for and for
    // the type chosen next; the default keeps its text (never 0).
    editor->DefaultValueEdit->setText("пять");
    QVERIFY(editor->DefaultValueEdit->styleSheet().contains("red"));
    editor->DataFormatBox->setCurrentText("Int");
    QCOMPARE(tag.GetvType(), uint16_t(20));
    QCOMPARE(editor->DefaultValueEdit->text(), QString("пять"));
    QCOMPARE(tag.DefaultValue().AsString(), std::string("пять"));
    QVERIFY(editor->DefaultValueEdit->styleSheet().contains("red"));
    QVERIFY(!editor->DefaultValueEdit->toolTip().isEmpty());
    editor->DefaultValueEdit->setText("7");
    QVERIFY(!editor->DefaultValueEdit->styleSheet().contains("red"));
    // String makes it Null, shown empty.
    editor->DataFormatBox->setCurrentText("String");
    QVERIFY(editor->DefaultValueEdit->text().isEmpty());
    // Bool: chosen from the list; Null shows "False".
    editor->DataFormatBox->setCurrentText("Bool");
    QVERIFY(editor->DefaultValueEdit->isHidden() && !editor->DefaultValueBox->isHidden());
    QCOMPARE(editor->DefaultValueBox->currentText(), QString("False"));
    editor->DefaultValueBox->setCurrentText("True");
    QVERIFY(tag.DefaultValue().AsBoolean());
    // Write-only: the default is switched off and hidden; the payload follows the tag.
    auto* mqtt = qobject_cast<TMQTTTagSettingsForm*>(editor->MQTTSettingsForm());
    editor->AccessComboBox->setCurrentIndex(2);
    QCOMPARE(tag.AccessType(), atWrite);
    QVERIFY(!tag.MQTTSubscribe() && tag.MQTTPublish());
    QVERIFY(!tag.EnableDefault());
    QVERIFY(!editor->EnableDefaultValueBox->isEnabled() && !editor->EnableDefaultValueBox->isChecked());
    QVERIFY(editor->DefaultValueBox->isHidden() && editor->DefaultValueLabel->isHidden());
    QVERIFY(AllDisabled(*mqtt->SubscribeGroupBox));
    QVERIFY(!mqtt->MQTTBrokersBox->isEnabled());
    editor->AccessComboBox->setCurrentIndex(1);
    QVERIFY(tag.MQTTSubscribe() && !tag.MQTTPublish());
    QVERIFY(editor->EnableDefaultValueBox->isEnabled());
  }

  // A stored type outside the list shows "String"; a read-only editor disables its page.
  void MQTTTagEditorOpensAnyType() {
    TPlant plant;
    auto device = TConfiguration::CreateDevice(dtMQTT);
    TMQTTDeviceTag source;
    source.SetName("Счётчик");
    source.SetvType(3);
    std::string error;
    auto form = TTagForm::CreateTagForm(nullptr, device.get(), &source, true, error);
    auto* editor = qobject_cast<TMQTTTagForm*>(form.get());
    editor->Tag().Assign(source);
    editor->show();
    QCOMPARE(editor->DataFormatBox->currentText(), QString("String"));
    QCOMPARE(editor->TagNameEdit->text(), QString("Счётчик"));
    QCOMPARE(editor->Tag().GetvType(), uint16_t(3));
    for (QWidget* control : editor->SettingsSheet->findChildren<QWidget*>())
      QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    QVERIFY(!editor->OkButton->isEnabled());
  }
};

}  // namespace

ZORVU_GUI_TEST(TMQTTEditorsTest)
#include "MQTTEditorsTest.moc"
