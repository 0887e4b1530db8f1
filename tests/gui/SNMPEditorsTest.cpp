// The SNMP editors: the device editor's numbers taken on OK only above 0 (0 marked while typing),
// and the tag editor: defaults of a new tag, the OID's leading ".", the type and decode lists and
// the value type they give, an Opaque tag, a bad period keeping the dialog open.
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>

#include "DeviceEditorsKit.h"
#include "GuiTestRegistry.h"
#include "drivers/equipment/snmp/SnmpDevice.h"
#include "gui/editors/SNMPDeviceForm.h"
#include "gui/editors/SNMPTagForm.h"
#include "gui/editors/SnmpTypeTable.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// Ok presses OK and then reports whether the form allows closing. A false result means some check
// refused a field and the dialog stays open.
bool Ok(TEditorBase& AForm) {
  AForm.OkButtonClick();
  return AForm.EnableClose();
}

}  // namespace

// Each slot builds its own TGuiRuntime and form. Rows of a data-driven slot therefore start from a
// fresh editor each time.
class TSNMPEditorsTest : public QObject {
  Q_OBJECT
 private slots:
  void NewDevice() {
    TGuiRuntime runtime;
    // A new dtSNMP device opens with the defaults checked below, before anything is typed.
    auto form = OpenDeviceEditor<TSNMPDeviceForm>(dtSNMP);
    QVERIFY(form);
    QCOMPARE(form->windowTitle(), QString("Настройка SNMP устройства"));
    QCOMPARE(form->ParamsCountEdit->text(), QString("10"));
    QCOMPARE(form->TryCountEdit->text(), QString("3"));
    QCOMPARE(form->TryDelayEdit->text(), QString("1000"));
    QCOMPARE(form->AllTagsComboBox->currentText(), QString("Все теги в BAD"));
    QVERIFY(form->EnableCheckBox->isChecked());
  }

  // Each number is stored on OK only when it is a whole number above 0 in range; 0 is marked
  // while typing like any refused text, and nothing is stored before OK.
  void Numbers_data() {
    // The edit column holds the line edit's object name, so Numbers finds the field with
    // findChild. Taken says whether OK stores the typed text.
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("taken");
    QTest::newRow("packet 0") << "ParamsCountEdit" << "0" << false;
    QTest::newRow("packet -3") << "ParamsCountEdit" << "-3" << false;
    QTest::newRow("packet 25") << "ParamsCountEdit" << "25" << true;
    QTest::newRow("packet 65535") << "ParamsCountEdit" << "65535" << true;
    // 65535 is stored and 65536 is not, so 65535 is the packet count's upper bound.
    QTest::newRow("packet 65536") << "ParamsCountEdit" << "65536" << false;
    QTest::newRow("packet text") << "ParamsCountEdit" << "много" << false;
    QTest::newRow("tries 0") << "TryCountEdit" << "0" << false;
    QTest::newRow("tries 5") << "TryCountEdit" << "5" << true;
    QTest::newRow("wait 0") << "TryDelayEdit" << "0" << false;
    // This wait is refused although it is a whole number above 0, so its range check is separate
    // from the check against 0.
    QTest::newRow("wait 5000000000") << "TryDelayEdit" << "5000000000" << false;
    QTest::newRow("wait 750") << "TryDelayEdit" << "750" << true;
  }
  void Numbers() {
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(bool, taken);
    TGuiRuntime runtime;
    auto form = OpenDeviceEditor<TSNMPDeviceForm>(dtSNMP);
    auto* field = form->findChild<QLineEdit*>(edit);
    TSNMPDevice& device = form->SNMPDevice();
    // The snapshot lists the fields in the same order as the names at the expected-values step. An
    // index in that list therefore picks the field the row's edit feeds.
    auto values = [&] { return std::vector<int64_t>{device.MaxBlockSize(), device.TryCount(), device.TryDelay()}; };
    const std::vector<int64_t> before = values();
    field->setText(text);
    // An empty error property means the text passed the check while typing. For "0" the property
    // is set, matching taken being false.
    QCOMPARE(field->property(CHECK_ERROR_PROPERTY).toString().isEmpty(), taken);
    QCOMPARE(values(), before);
    form->AllTagsComboBox->setCurrentIndex(1);
    // OK closes the dialog in every row, including refused numbers. A refused number is simply not
    // stored.
    QVERIFY(Ok(*form));
    std::vector<int64_t> expected = before;
    // Example: edit TryCountEdit with text "5" gives index 1, so expected becomes {before[0], 5,
    // before[2]}.
    if (taken) expected[QStringList{"ParamsCountEdit", "TryCountEdit", "TryDelayEdit"}.indexOf(edit)] = text.toLongLong();
    QCOMPARE(values(), expected);
    // AllTagsComboBox was set to index 1 before OK, so this checks that the choice is stored and
    // AllTagsBad ends false.
    QVERIFY(!device.AllTagsBad());
  }

  void NewTag() {
    TGuiRuntime runtime;
    // The static_cast relies on dtSNMP creating a TSNMPDevice. The nullptr tag opens the editor
    // for a new tag.
    auto made = TConfiguration::CreateDevice(dtSNMP);
    auto& device = static_cast<TSNMPDevice&>(*made);
    auto form = OpenTagEditor<TSNMPTagForm>(device, nullptr);
    QVERIFY(form);
    QCOMPARE(form->OIDEdit->text(), QString("1.3.6.1.2.1.1.1.0"));
    QCOMPARE(form->TagNameEdit->text(), QString("sysDescr"));
    QCOMPARE(form->DescrMemo->toPlainText(), QString("Описание объекта"));
    QCOMPARE(form->DataTypeBox->currentText(), QString("OCTET STRING"));
    QCOMPARE(form->DecodeBox->currentText(), QString("Строка"));
    QCOMPARE(form->AccessBox->currentText(), QString("Только чтение"));
    // The default OCTET STRING type with the string decoding gives varOleStr as the tag's value
    // type.
    QCOMPARE(int(form->SNMPTag().GetvType()), int(varOleStr));
  }

  // Only the first leading "." goes.
  void OIDLeadingDot_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::newRow("plain") << "1.3.6.1.2.1.1.5.0" << "1.3.6.1.2.1.1.5.0";
    QTest::newRow("one dot") << ".1.3.6.1.2.1.1.5.0" << "1.3.6.1.2.1.1.5.0";
    // Only one of the two dots is removed, so the editor strips a single leading dot rather than
    // all of them.
    QTest::newRow("two dots") << "..1.3.6" << ".1.3.6";
  }
  void OIDLeadingDot() {
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    TGuiRuntime runtime;
    auto made = TConfiguration::CreateDevice(dtSNMP);
    auto& device = static_cast<TSNMPDevice&>(*made);
    auto form = OpenTagEditor<TSNMPTagForm>(device, nullptr);
    form->OIDEdit->setText(typed);
    // Typing leaves the tag's OID at its default; only OK writes the text.
    QCOMPARE(QString::fromStdString(form->SNMPTag().OID()), QString("1.3.6.1.2.1.1.1.0"));
    QVERIFY(Ok(*form));
    QCOMPARE(QString::fromStdString(form->SNMPTag().OID()), stored);
  }

  // Choosing a type and a decoding through the lists.
  void TypeAndDecode_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("decode");  // -1: none chosen
    QTest::addColumn<QStringList>("decodeItems");
    QTest::addColumn<int>("vType");
    // The same TIMETICKS type yields different value types by decoding: as a string it is
    // varOleStr, as a counter it is varUInt64.
    QTest::newRow("TIMETICKS Строка") << "TIMETICKS" << 1 << QStringList{"Счетчик", "Строка"} << int(varOleStr);
    QTest::newRow("TIMETICKS Счетчик") << "TIMETICKS" << 0 << QStringList{"Счетчик", "Строка"} << int(varUInt64);
    QTest::newRow("date") << "OCTET STRING" << 2 << QStringList{"Строка", "MAC адрес", "Дата и время"} << int(varDate);
    // Types without decodings expect an empty list. The list and its label are then hidden, as
    // checked below.
    QTest::newRow("GAUGE") << "GAUGE" << -1 << QStringList{} << int(varLongWord);
    QTest::newRow("COUNTER64") << "COUNTER64" << -1 << QStringList{} << int(varUInt64);
    QTest::newRow("OBJECT ID") << "OBJECT ID" << -1 << QStringList{} << int(varOleStr);
  }
  void TypeAndDecode() {
    QFETCH(QString, type);
    QFETCH(int, decode);
    QFETCH(QStringList, decodeItems);
    QFETCH(int, vType);
    TGuiRuntime runtime;
    auto made = TConfiguration::CreateDevice(dtSNMP);
    auto& device = static_cast<TSNMPDevice&>(*made);
    auto form = OpenTagEditor<TSNMPTagForm>(device, nullptr);
    // Choosing INTEGER first makes the next choice a real change. This holds even for the row
    // whose type equals the new tag's default OCTET STRING, so its decode list is rebuilt too.
    form->DataTypeBox->setCurrentText("INTEGER");
    form->DataTypeBox->setCurrentText(type);
    QStringList items;
    for (int i = 0; i < form->DecodeBox->count(); ++i) items << form->DecodeBox->itemText(i);
    QCOMPARE(items, decodeItems);
    QCOMPARE(form->DecodeBox->isHidden(), decodeItems.isEmpty());
    QCOMPARE(form->DecodeBoxLabel->isHidden(), decodeItems.isEmpty());
    // With no decoding chosen (-1), the tag's decode index must read 0, which is why the check
    // below uses std::max(decode, 0).
    if (decode >= 0) form->DecodeBox->setCurrentIndex(decode);
    TSNMPTag& tag = form->SNMPTag();
    QCOMPARE(int(tag.GetvType()), vType);
    QCOMPARE(int(tag.DecodeIndex()), std::max(decode, 0));
    // Mapping the stored ASN type through SnmpTypeItemOf must land on a table entry with that same
    // code. This ties the list choice to the stored value.
    QCOMPARE(int(tag.ASNType()), int(SNMP_TYPE_ITEMS[SnmpTypeItemOf(tag.ASNType())].ASNType));
  }

  // A date decoding, then "INTEGER": the list hides and the decode index goes back to 0.
  void IntegerAfterDate() {
    TGuiRuntime runtime;
    auto made = TConfiguration::CreateDevice(dtSNMP);
    auto& device = static_cast<TSNMPDevice&>(*made);
    auto form = OpenTagEditor<TSNMPTagForm>(device, nullptr);
    // Index 2 of the default OCTET STRING list is the date decoding, as in the "date" row above.
    form->DecodeBox->setCurrentIndex(2);
    QCOMPARE(int(form->SNMPTag().DecodeIndex()), 2);
    form->DataTypeBox->setCurrentText("INTEGER");
    QVERIFY(form->DecodeBox->isHidden());
    QCOMPARE(int(form->SNMPTag().DecodeIndex()), 0);
    QCOMPARE(int(form->SNMPTag().ASNType()), 2);
    QCOMPARE(int(form->SNMPTag().GetvType()), int(varInteger));
  }

  // Opaque (68) from a file: no type chosen, no decode list, still a byte array.
  void OpaqueTag() {
    TGuiRuntime runtime;
    // The tag is loaded from the editors' config file, and its ASN type is outside the type list.
    // DataTypeBox therefore has no current index.
    runtime.Load(DeviceEditorsConfig());
    TDevice* agent = FindDevice(runtime.Config(), "Агент");
    TTag* opaque = FindTag(runtime.Config(), "Агент", "System.Opaque");
    QVERIFY(agent && opaque);
    auto form = OpenTagEditor<TSNMPTagForm>(*agent, opaque);
    QCOMPARE(form->DataTypeBox->currentIndex(), -1);
    QVERIFY(form->DecodeBox->isHidden());
    QCOMPARE(int(form->SNMPTag().ASNType()), 68);
    QCOMPARE(int(form->SNMPTag().GetvType()), int(SNMP_BYTE_ARRAY_TYPE));
    // OK with no type chosen keeps the byte-array value type rather than deriving one from the
    // list.
    QVERIFY(Ok(*form));
    QCOMPARE(int(form->SNMPTag().GetvType()), int(SNMP_BYTE_ARRAY_TYPE));
  }

  // A period that is no integer is marked while typing and keeps the dialog open; corrected, OK
  // closes it and takes both periods.
  void BadPeriodKeepsTheDialogOpen() {
    TGuiRuntime runtime;
    auto made = TConfiguration::CreateDevice(dtSNMP);
    auto& device = static_cast<TSNMPDevice&>(*made);
    auto form = OpenTagEditor<TSNMPTagForm>(device, nullptr);
    // "1s" is no integer, so PeriodEdit is marked as soon as it is set. ResPeriodEdit gets a valid
    // 3000.
    form->PeriodEdit->setText("1s");
    QVERIFY(!form->PeriodEdit->property(CHECK_ERROR_PROPERTY).toString().isEmpty());
    form->ResPeriodEdit->setText("3000");
    form->AccessBox->setCurrentIndex(0);
    // The refused OK stores neither period: the second period still reads 1000 rather than the
    // 3000 typed.
    QVERIFY(!Ok(*form));
    QCOMPARE(form->SNMPTag().GetPeriod(1), uint32_t{1000});
    // The steps after the periods ran all the same.
    QCOMPARE(form->SNMPTag().AccessType(), atFull);
    // Once corrected, OK stores both periods: period 0 becomes 2000 and period 1 takes the 3000
    // typed earlier.
    form->PeriodEdit->setText("2000");
    QVERIFY(Ok(*form));
    QCOMPARE(form->SNMPTag().GetPeriod(0), uint32_t{2000});
    QCOMPARE(form->SNMPTag().GetPeriod(1), uint32_t{3000});
  }
};

ZORVU_GUI_TEST(TSNMPEditorsTest)
#include "SNMPEditorsTest.moc"
