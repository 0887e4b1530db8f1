// The pure maps behind the SPbus, SNMP and Omni editors: the SPbus own-address list, the SNMP
// type and decode table, the Omni address map and its shown types.
#include <QtTest/QtTest>

#include "GuiTestRegistry.h"
#include "gui/editors/OmniAddressMap.h"
#include "gui/editors/SnmpTypeTable.h"
#include "gui/editors/SpBusSelfAddress.h"

using namespace zorvu;
using namespace zorvu::gui;

// Each data slot feeds rows to the test slot of the same name without the '_data', and QtTest runs
// that slot once per row; no dialog is built, only the free map functions are called.
class TDeviceEditorMapsTest : public QObject {
  Q_OBJECT
 private slots:
  // Item to own address, and an address back to its item (an address the list lacks: item 0).
  void SpBusSelfAddress_data() {
    // The rows trace two runs: items 1..32 give addresses 0..31 (item minus 1) and items 33..64
    // give 128..159 (item plus 95). For example, item 38 gives 38 + 95 = 133, and its text splits
    // that as 128 + 5.
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("selfID");
    QTest::addColumn<QString>("text");
    QTest::newRow("not used") << 0 << -1 << "Не используется";
    QTest::newRow("first") << 1 << 0 << "0";
    QTest::newRow("31") << 32 << 31 << "31";
    QTest::newRow("128 + 0") << 33 << 128 << "128 + 0";
    QTest::newRow("128 + 5") << 38 << 133 << "128 + 5";
    QTest::newRow("128 + 31") << 64 << 159 << "128 + 31";
  }
  // Each row is checked in both directions, so item-to-address and address-to-item must undo each
  // other on every listed point, including item 0 with -1.
  void SpBusSelfAddress() {
    QFETCH(int, item);
    QFETCH(int, selfID);
    QFETCH(QString, text);
    QCOMPARE(SpBusSelfIDOfItem(item), selfID);
    QCOMPARE(SpBusItemOfSelfID(selfID), item);
    QCOMPARE(QString::fromUtf8(SpBusSelfAddressText(item)), text);
  }
  // Addresses with no item: 100 lies inside the gap 32..127 between the runs, 32 and 127 are its
  // edges, 160 is one past the upper run, and -2 is below the not-used value.
  void SpBusSelfAddressOutsideTheList_data() {
    QTest::addColumn<int>("selfID");
    QTest::newRow("between the runs") << 100;
    QTest::newRow("32") << 32;
    QTest::newRow("127") << 127;
    QTest::newRow("160") << 160;
    QTest::newRow("-2") << -2;
  }
  void SpBusSelfAddressOutsideTheList() {
    QFETCH(int, selfID);
    QCOMPARE(SpBusItemOfSelfID(selfID), 0);
    // Items past either end of the list (65 after the last, -1 before the first) give -1, the same
    // value as item 0. These two checks don't depend on the row and repeat on each one.
    QCOMPARE(SpBusSelfIDOfItem(65), -1);
    QCOMPARE(SpBusSelfIDOfItem(-1), -1);
  }

  // Every type and decode index with its value type; a decode index without a row keeps the type.
  void SnmpValueTypes_data() {
    QTest::addColumn<int>("asn");
    QTest::addColumn<int>("decode");
    QTest::addColumn<int>("vType");  // -1: unchanged
    QTest::addColumn<int>("decodeItems");
    // Types with no decode list accept only index 0. OCTET STRING resolves indices 0..3 although
    // its list holds three entries, while TIMETICKS resolves 0..1 with two entries. The first
    // index past each yields no type.
    QTest::newRow("INTEGER") << 2 << 0 << int(varInteger) << 0;
    QTest::newRow("GAUGE") << 66 << 0 << int(varLongWord) << 0;
    QTest::newRow("COUNTER") << 65 << 0 << int(varLongWord) << 0;
    QTest::newRow("COUNTER64") << 70 << 0 << int(varUInt64) << 0;
    QTest::newRow("OCTET STRING text") << 4 << 0 << int(varOleStr) << 3;
    QTest::newRow("OCTET STRING MAC") << 4 << 1 << int(varOleStr) << 3;
    QTest::newRow("OCTET STRING date") << 4 << 2 << int(varDate) << 3;
    QTest::newRow("OCTET STRING octets") << 4 << 3 << int(SNMP_BYTE_ARRAY_TYPE) << 3;
    QTest::newRow("OCTET STRING 4") << 4 << 4 << -1 << 3;
    QTest::newRow("TIMETICKS counter") << 67 << 0 << int(varUInt64) << 2;
    QTest::newRow("TIMETICKS text") << 67 << 1 << int(varOleStr) << 2;
    QTest::newRow("TIMETICKS 2") << 67 << 2 << -1 << 2;
    QTest::newRow("IP ADDRESS") << 64 << 0 << int(varOleStr) << 0;
    QTest::newRow("OBJECT ID") << 6 << 0 << int(varOleStr) << 0;
    QTest::newRow("Opaque") << 68 << 0 << int(SNMP_BYTE_ARRAY_TYPE) << 0;
    // An unlisted code has neither a value type nor a decode list.
    QTest::newRow("unknown code") << 99 << 0 << -1 << 0;
  }
  void SnmpValueTypes() {
    QFETCH(int, asn);
    QFETCH(int, decode);
    QFETCH(int, vType);
    QFETCH(int, decodeItems);
    // An empty optional is turned into -1 so it can meet the column's marker.
    const std::optional<uint16_t> type = SnmpValueType(static_cast<uint8_t>(asn), static_cast<uint8_t>(decode));
    QCOMPARE(type ? int(*type) : -1, vType);
    // The size of the decode list is checked on every row, including the rows whose index lies
    // past it.
    QCOMPARE(int(SnmpDecodeItems(static_cast<uint8_t>(asn)).size()), decodeItems);
  }
  void SnmpTypeItems() {
    QCOMPARE(SnmpTypeItemOf(4), 4);
    QCOMPARE(SnmpTypeItemOf(6), 7);
    QCOMPARE(SnmpTypeItemOf(68), -1);
    QCOMPARE(QString::fromUtf8(SnmpDecodeItems(67)[0]), QString("Счетчик"));
    QCOMPARE(QString::fromUtf8(SnmpDecodeItems(4)[2]), QString("Дата и время"));
  }

  // The map's rows at their edges, with and without Modicon; an address above 16 bits is outside
  // it (never wrapped into 4465).
  void OmniAddressMap_data() {
    // Rows outside the map leave the later columns at zero; they are never read. vType is compared
    // only on fixed rows, and regs is the register count.
    QTest::addColumn<qlonglong>("address");
    QTest::addColumn<bool>("modicon");
    QTest::addColumn<bool>("inMap");
    QTest::addColumn<bool>("free");
    QTest::addColumn<int>("vType");
    QTest::addColumn<int>("space");
    QTest::addColumn<int>("format");  // -1: unchanged
    QTest::addColumn<int>("regs");
    // Without Modicon, 1, 126 and 526 are free while 150 and 527 are outside. With Modicon, 150
    // and 600 are free and 601 is outside. Address 0 is outside in both modes.
    QTest::newRow("1") << 1ll << false << true << true << 0 << int(msRHR) << -1 << 0;
    QTest::newRow("126") << 126ll << false << true << true << 0 << int(msRHR) << -1 << 0;
    QTest::newRow("150 plain") << 150ll << false << false << false << 0 << 0 << -1 << 0;
    QTest::newRow("150 Modicon") << 150ll << true << true << true << 0 << int(msRHR) << -1 << 0;
    QTest::newRow("526 plain") << 526ll << false << true << true << 0 << int(msRHR) << -1 << 0;
    QTest::newRow("527 plain") << 527ll << false << false << false << 0 << 0 << -1 << 0;
    QTest::newRow("600 Modicon") << 600ll << true << true << true << 0 << int(msRHR) << -1 << 0;
    QTest::newRow("601 Modicon") << 601ll << true << false << false << 0 << 0 << -1 << 0;
    QTest::newRow("0") << 0ll << true << false << false << 0 << 0 << -1 << 0;
    // Coils span 1001..3000: varBoolean in the coil space, with no format. Registers follow in
    // runs of UInt16, string, UInt32 and float rows, with gaps such as 4995, 6000 and 9500 between
    // them.
    QTest::newRow("1001 coil") << 1001ll << false << true << false << int(varBoolean) << int(msRC) << -1 << 0;
    QTest::newRow("3000 coil") << 3000ll << false << true << false << int(varBoolean) << int(msRC) << -1 << 0;
    QTest::newRow("3001") << 3001ll << false << true << false << int(varWord) << int(msRHR) << int(mf_10) << 0;
    // The string rows carry a register count: 4 in the 4500 run and 8 in the 14100 run.
    QTest::newRow("4500") << 4500ll << false << true << false << int(varOleStr) << int(msRHR) << int(mf_01) << 4;
    QTest::newRow("4992") << 4992ll << false << true << false << int(varOleStr) << int(msRHR) << int(mf_01) << 4;
    QTest::newRow("4995") << 4995ll << false << false << false << 0 << 0 << -1 << 0;
    QTest::newRow("5001") << 5001ll << false << true << false << int(varLongWord) << int(msRHR) << int(mf_3210) << 0;
    QTest::newRow("6000") << 6000ll << false << false << false << 0 << 0 << -1 << 0;
    QTest::newRow("7001") << 7001ll << false << true << false << int(varSingle) << int(msRHR) << int(mf_1032) << 0;
    QTest::newRow("9500") << 9500ll << false << false << false << 0 << 0 << -1 << 0;
    QTest::newRow("13001") << 13001ll << false << true << false << int(varWord) << int(msRHR) << int(mf_10) << 0;
    QTest::newRow("14100") << 14100ll << false << true << false << int(varOleStr) << int(msRHR) << int(mf_01) << 8;
    QTest::newRow("14500") << 14500ll << false << false << false << 0 << 0 << -1 << 0;
    QTest::newRow("16999") << 16999ll << false << true << false << int(varLongWord) << int(msRHR) << int(mf_3210) << 0;
    QTest::newRow("18999") << 18999ll << false << true << false << int(varSingle) << int(msRHR) << int(mf_1032) << 0;
    QTest::newRow("19000") << 19000ll << false << false << false << 0 << 0 << -1 << 0;
    // 70001 - 65536 = 4465, and 65686 - 65536 = 150, which Modicon maps as free. Both must stay
    // outside, so the address is never reduced to 16 bits.
    QTest::newRow("70001 not 4465") << 70001ll << false << false << false << 0 << 0 << -1 << 0;
    QTest::newRow("65536 + 150 Modicon") << 65686ll << true << false << false << 0 << 0 << -1 << 0;
  }
  void OmniAddressMap() {
    QFETCH(qlonglong, address);
    QFETCH(bool, modicon);
    QFETCH(bool, inMap);
    QFETCH(bool, free);
    QFETCH(int, vType);
    QFETCH(int, space);
    QFETCH(int, format);
    QFETCH(int, regs);
    // The 64-bit address is passed as it is. The remaining checks run only for an address inside
    // the map.
    const std::optional<TOmniAddressClass> place = OmniAddressClass(address, modicon);
    QCOMPARE(place.has_value(), inMap);
    if (!place) return;
    QCOMPARE(place->FreeType, free);
    // A free row leaves the type to the user, so vType is compared only on fixed rows.
    if (!free) QCOMPARE(int(place->vType), vType);
    QCOMPARE(int(place->Space), space);
    QCOMPARE(place->Format ? int(*place->Format) : -1, format);
    QCOMPARE(place->RegsCount, regs);
  }

  // The type the greyed list shows runs a little past the map's rows (4993..5000 show "String").
  void OmniShownTypes_data() {
    // Enabled means the type list is left open to the user; disabled greys it, and Text names the
    // fixed type. 6000 and 9000, both outside the map, still show UInt32 and Float.
    QTest::addColumn<qlonglong>("address");
    QTest::addColumn<bool>("modicon");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("text");
    QTest::newRow("free") << 100ll << false << true << "";
    // 150 is outside the plain map, yet it is disabled with no text, unlike the free 100.
    QTest::newRow("150 plain: kept") << 150ll << false << false << "";
    QTest::newRow("150 Modicon") << 150ll << true << true << "";
    QTest::newRow("coil") << 2001ll << false << false << "Bool";
    QTest::newRow("4995") << 4995ll << false << false << "String";
    QTest::newRow("14500") << 14500ll << false << false << "String";
    QTest::newRow("6000") << 6000ll << false << false << "UInt32";
    QTest::newRow("9000") << 9000ll << false << false << "Float";
    QTest::newRow("13500") << 13500ll << false << false << "UInt16";
    QTest::newRow("19001") << 19001ll << false << false << "";
  }
  void OmniShownTypes() {
    QFETCH(qlonglong, address);
    QFETCH(bool, modicon);
    QFETCH(bool, enabled);
    QFETCH(QString, text);
    const TOmniShownType shown = OmniShownType(address, modicon);
    QCOMPARE(shown.Enabled, enabled);
    // A null Text becomes a null QString, which compares equal to the empty text in the rows.
    QCOMPARE(shown.Text ? QString::fromUtf8(shown.Text) : QString(), text);
  }
};

ZORVU_GUI_TEST(TDeviceEditorMapsTest)
#include "DeviceEditorMapsTest.moc"
