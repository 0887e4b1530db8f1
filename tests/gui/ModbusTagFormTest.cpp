// The Modbus tag editor: a new tag, types with their spaces and byte orders, address texts in
// decimal and HEX with register.bit, the tie/split lock, significant bits, read-only, and OK
// and Cancel on a tag of a loaded file.
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <fstream>
#include <sstream>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "TestEditors.h"
#include "drivers/modbus/ModbusDevice.h"
#include "gui/editors/ModbusTagForm.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/GroupUnit.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

QStringList Items(QComboBox* ABox) {
  QStringList items;
  for (int i = 0; i < ABox->count(); ++i) items << ABox->itemText(i);
  return items;
}

// The registered editor for a new tag of a Modbus device, shown.
struct TTagEditor {
  TTagEditor(bool AReadOnly = false) {
    std::string error;
    std::unique_ptr<TTagForm> made = TTagForm::CreateTagForm(nullptr, device.get(), nullptr, AReadOnly, error);
    form.reset(dynamic_cast<TModbusTagForm*>(made.release()));
    if (!form) qFatal("no Modbus tag editor");
    form->show();
  }
  TModbusRegister& tag() { return form->ModbusTag(); }
  void Type(const char* AItem) { form->TagDataTypeBox->setCurrentText(QString::fromUtf8(AItem)); }
  TGuiRuntime runtime;
  std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(dtModbus);
  std::unique_ptr<TModbusTagForm> form;
};

}  // namespace

class TModbusTagFormTest : public QObject {
  Q_OBJECT
 private slots:
  // A new tag: "Тег", UInt16 in holding registers at 0, tied addresses, size 1 greyed, byte
  // order "10" written into the tag, no significant bits, read and write.
  void NewTag() {
    TTagEditor e;
    TModbusTagForm& f = *e.form;
    QCOMPARE(f.windowTitle(), QString::fromUtf8(TAG_SETTINGS_CAPTION));
    QCOMPARE(f.TagNameEdit->text(), QString::fromUtf8("Тег"));
    QCOMPARE(f.TagDataTypeBox->currentText(), QString("UInt16"));
    QCOMPARE(f.TagSpaceBox->currentText(), QString("HOLDING REGS (0x03)"));
    QCOMPARE(Items(f.TagSpaceBox), (QStringList{"HOLDING REGS (0x03)", "INPUT REGS (0x04)"}));
    QCOMPARE(f.TagAddressEdit->text(), QString("0"));
    QCOMPARE(f.WriteAddrEdit->text(), QString("0"));
    QVERIFY(!f.LockButton->isChecked());
    QVERIFY(!f.WriteAddrEdit->isEnabled());
    QCOMPARE(f.TagDataSizeEdit->text(), QString("1"));
    QVERIFY(!f.TagDataSizeEdit->isEnabled());
    QCOMPARE(Items(f.TagDataFormatBox), (QStringList{"01", "10"}));
    QCOMPARE(f.TagDataFormatBox->currentText(), QString("10"));
    QCOMPARE(e.tag().DataFormat(), mf_10);
    QVERIFY(!f.EnableBitsBox->isChecked());
    QCOMPARE(f.BitsFromBox->currentText(), QString("0"));
    QCOMPARE(f.BitsToBox->currentText(), QString("15"));
    QCOMPARE(f.AccessComboBox->currentText(), QString::fromUtf8("Чтение и запись"));
    QVERIFY(!f.HexAddCheckBox->isChecked());
    QCOMPARE(f.PageControl->count(), 3);
  }

  // Byte orders follow the register count; a stored order of the right size survives.
  void Formats_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("stored");  // the order stored before the change (0: the shown default)
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("items");
    QTest::newRow("UInt16 to Float") << "UInt16" << 0 << "Float" << "1032" << 4;
    QTest::newRow("UInt16 to Double") << "UInt16" << 0 << "Double" << "10325476" << 8;
    QTest::newRow("Int32 2301 to UInt32") << "Int32" << int(mf_2301) << "UInt32" << "2301" << 4;
    QTest::newRow("Float to UnixTime") << "Float" << int(mf_3210) << "UnixTime" << "3210" << 4;
    QTest::newRow("Double to DateTime") << "Double" << int(mf_76543210) << "DateTime" << "76543210" << 8;
    QTest::newRow("Float to Int16") << "Float" << int(mf_0123) << "Int16" << "10" << 2;
    QTest::newRow("Float to String") << "Float" << 0 << "String (Unicode)" << "10" << 2;
  }
  void Formats() {
    QFETCH(QString, from);
    QFETCH(int, stored);
    QFETCH(QString, to);
    QFETCH(QString, shown);
    QFETCH(int, items);
    TTagEditor e;
    e.Type(from.toUtf8().constData());
    if (stored) e.form->TagDataFormatBox->setCurrentIndex(e.form->TagDataFormatBox->findData(stored));
    e.Type(to.toUtf8().constData());
    QCOMPARE(e.form->TagDataFormatBox->count(), items);
    QCOMPARE(e.form->TagDataFormatBox->currentText(), shown);
    QCOMPARE(QString::fromStdString(ModbusFormatText(e.tag().DataFormat())), shown);
  }

  // Types: value type, the date and string flags, registers, and the size edit for strings.
  void Types() {
    TTagEditor e;
    e.Type("UnixTime");
    QCOMPARE(e.tag().GetvType(), varDate);
    QVERIFY(e.tag().UnixTime());
    QCOMPARE(e.form->TagDataSizeEdit->text(), QString("2"));
    e.Type("DateTime");
    QVERIFY(!e.tag().UnixTime());
    QCOMPARE(e.form->TagDataSizeEdit->text(), QString("4"));
    // A "String (Unicode)" of 10 registers offers "01" and "10"; "10" stores mf_10.
    e.Type("String (Unicode)");
    QCOMPARE(e.tag().GetvType(), varOleStr);
    QCOMPARE(e.tag().StringType(), mstUnicode);
    QVERIFY(e.form->TagDataSizeEdit->isEnabled());
    e.form->TagDataSizeEdit->setText("10");
    QCOMPARE(e.tag().GetRegsCount(), 10);
    QCOMPARE(Items(e.form->TagDataFormatBox), (QStringList{"01", "10"}));
    e.form->TagDataFormatBox->setCurrentIndex(0);
    e.form->TagDataFormatBox->setCurrentIndex(1);
    QCOMPARE(e.tag().DataFormat(), mf_10);
    e.form->TagDataSizeEdit->setText("ten");
    QVERIFY(MarkedRed(*e.form->TagDataSizeEdit));
    QVERIFY(e.form->TagDataSizeEdit->toolTip().isEmpty());
    QCOMPARE(e.tag().GetRegsCount(), 10);
    e.Type("String (ASCII)");
    QCOMPARE(e.tag().StringType(), mstASCII);
  }

  // Address texts: decimal, HEX, register.bit for a Boolean in a register space; bad text
  // marks the edit and keeps the address; numbers above 16 bits are refused with the range.
  void Addresses_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("space");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("addr");  // -1: refused (the address stays 7)
    QTest::addColumn<int>("bit");
    QTest::addColumn<QString>("hint");
    const QString hr = "HOLDING REGS (0x03)";
    const QString coils = "COILS (0x01)";
    QTest::newRow("decimal") << "UInt16" << hr << false << "500" << 500 << 0 << "";
    QTest::newRow("register.bit") << "Bool" << hr << false << "100.3" << 100 << 3 << "";
    QTest::newRow("bit above 15") << "Bool" << hr << false << "100.20" << 100 << 15 << "";
    QTest::newRow("no bit") << "Bool" << "INPUT REGS (0x04)" << false << "100" << 100 << 0 << "";
    QTest::newRow("coil") << "Bool" << coils << false << "1000" << 1000 << 0 << "";
    QTest::newRow("hex") << "UInt16" << hr << true << "1F4" << 500 << 0 << "";
    QTest::newRow("hex bit") << "Bool" << hr << true << "00ff.2" << 255 << 2 << "";
    QTest::newRow("hex too long") << "UInt16" << hr << true << "12345" << -1 << 0 << "";
    QTest::newRow("hex bad digit") << "UInt16" << hr << true << "12G" << -1 << 0 << "";
    QTest::newRow("not a number") << "UInt16" << hr << false << "1a" << -1 << 0 << "";
    QTest::newRow("above 16 bits") << "UInt16" << hr << false << "65537" << -1 << 0
                                   << QString::fromUtf8("Допустимы значения от 0 до 65535");
    QTest::newRow("negative") << "Int32" << hr << false << "-1" << -1 << 0
                              << QString::fromUtf8("Допустимы значения от 0 до 65535");
    QTest::newRow("register above 16 bits") << "Bool" << hr << false << "70000.1" << -1 << 0
                                            << QString::fromUtf8("Допустимы значения от 0 до 65535");
  }
  void Addresses() {
    QFETCH(QString, type);
    QFETCH(QString, space);
    QFETCH(bool, hex);
    QFETCH(QString, text);
    QFETCH(int, addr);
    QFETCH(int, bit);
    QFETCH(QString, hint);
    TTagEditor e;
    TModbusTagForm& f = *e.form;
    e.Type(type.toUtf8().constData());
    f.TagSpaceBox->setCurrentText(space);
    QCOMPARE(f.TagSpaceBox->currentText(), space);
    f.TagAddressEdit->setText("7");
    f.HexAddCheckBox->setChecked(hex);
    QCOMPARE(e.tag().Addr(), 7);
    f.TagAddressEdit->setText(text);
    QCOMPARE(MarkedRed(*f.TagAddressEdit), addr < 0);
    QCOMPARE(f.TagAddressEdit->toolTip(), hint);
    QCOMPARE(int(e.tag().Addr()), addr < 0 ? 7 : addr);
    QCOMPARE(int(e.tag().BitAddr()), addr < 0 ? 0 : bit);
    // Tied: the write address follows.
    QCOMPARE(e.tag().WriteAddr(), e.tag().Addr());
    QCOMPARE(e.tag().WriteBitAddr(), e.tag().BitAddr());
    if (addr >= 0) QCOMPARE(f.WriteAddrEdit->text(), text);
  }

  // Choosing "Bool" offers four spaces; a Boolean moved into a register space shows ".bit".
  void Spaces() {
    TTagEditor e;
    TModbusTagForm& f = *e.form;
    f.TagSpaceBox->setCurrentText("INPUT REGS (0x04)");
    e.Type("Bool");
    QCOMPARE(Items(f.TagSpaceBox), (QStringList{"COILS (0x01)", "DISCRETE INPUTS (0x02)", "HOLDING REGS (0x03)",
                                                "INPUT REGS (0x04)"}));
    QCOMPARE(f.TagSpaceBox->currentText(), QString("INPUT REGS (0x04)"));
    f.TagSpaceBox->setCurrentText("COILS (0x01)");
    QCOMPARE(e.tag().SpaceType(), msRC);
    f.TagAddressEdit->setText("12");
    f.TagSpaceBox->setCurrentText("HOLDING REGS (0x03)");
    QCOMPARE(f.TagAddressEdit->text(), QString("12.0"));
    // Back to a word in coils: moved to the holding registers.
    f.TagSpaceBox->setCurrentText("DISCRETE INPUTS (0x02)");
    e.Type("Int16");
    QCOMPARE(e.tag().SpaceType(), msRHR);
    QCOMPARE(f.TagSpaceBox->currentText(), QString("HOLDING REGS (0x03)"));
  }

  // The lock: tied, a read address goes into the write address; split, the write address is
  // edited alone; tied again, it is the read address once more. HEX rewrites both.
  void Lock() {
    TTagEditor e;
    TModbusTagForm& f = *e.form;
    f.TagAddressEdit->setText("40");
    QCOMPARE(f.WriteAddrEdit->text(), QString("40"));
    QCOMPARE(e.tag().WriteAddr(), 40);
    f.LockButton->click();
    QVERIFY(e.tag().SplitAddres());
    QVERIFY(f.LockButton->isChecked());
    QVERIFY(f.WriteAddrEdit->isEnabled());
    f.WriteAddrEdit->setText("90");
    QCOMPARE(e.tag().WriteAddr(), 90);
    QCOMPARE(e.tag().Addr(), 40);
    f.TagAddressEdit->setText("41");
    QCOMPARE(e.tag().WriteAddr(), 90);
    f.HexAddCheckBox->setChecked(true);
    QCOMPARE(f.TagAddressEdit->text(), QString("0029"));
    QCOMPARE(f.WriteAddrEdit->text(), QString("005A"));
    QCOMPARE(e.tag().Addr(), 41);
    QCOMPARE(e.tag().WriteAddr(), 90);
    f.LockButton->click();
    QVERIFY(!e.tag().SplitAddres());
    QVERIFY(!f.LockButton->isChecked());
    QVERIFY(!f.WriteAddrEdit->isEnabled());
    QCOMPARE(f.WriteAddrEdit->text(), QString("0029"));
    QCOMPARE(e.tag().WriteAddr(), 41);
  }

  // Significant bits: only for "UInt16"; "from" bounds "to".
  void Bits() {
    TTagEditor e;
    TModbusTagForm& f = *e.form;
    QVERIFY(f.EnableBitsBox->isEnabled());
    QVERIFY(!f.BitsFromBox->isEnabled());
    f.EnableBitsBox->setChecked(true);
    QVERIFY(e.tag().EnableBits());
    QVERIFY(f.BitsFromBox->isEnabled() && f.BitsToBox->isEnabled());
    f.BitsToBox->setCurrentText("13");
    QCOMPARE(e.tag().LastBit(), 13);
    f.BitsFromBox->setCurrentText("12");
    QCOMPARE(e.tag().FirstBit(), 12);
    QCOMPARE(Items(f.BitsToBox), (QStringList{"12", "13", "14", "15"}));
    QCOMPARE(f.BitsToBox->currentText(), QString("13"));
    f.BitsFromBox->setCurrentText("14");
    QCOMPARE(f.BitsToBox->currentText(), QString("14"));
    QCOMPARE(e.tag().LastBit(), 14);
    e.Type("Int16");
    QVERIFY(!f.EnableBitsBox->isEnabled() && !f.BitsFromBox->isEnabled() && !f.BitsToBox->isEnabled());
    QVERIFY(e.tag().EnableBits());  // the tag's bit settings stay
  }

  // The size of a string takes the loader's range, 1 to 65535: a number outside it is refused with
  // the range, never cut to 0 or 65536, and OK keeps the editor open until it is mended.
  void StringSizeRange() {
    TTagEditor e;
    TModbusTagForm& f = *e.form;
    e.Type("String (ASCII)");
    const QString range = QString::fromUtf8("Допустимы значения от 1 до 65535");
    for (const char* text : {"0", "-5", "70000", "65536"}) {
      f.TagDataSizeEdit->selectAll();
      QTest::keyClicks(f.TagDataSizeEdit, text);
      QCOMPARE(f.TagDataSizeEdit->property(CHECK_ERROR_PROPERTY).toString(), range);
      QCOMPARE(f.TagDataSizeEdit->toolTip(), range);
      const int regs = e.tag().GetRegsCount();
      QVERIFY2(regs >= 1 && regs <= 65535, text);
      QTest::mouseClick(f.OkButton, Qt::LeftButton);
      QVERIFY2(!f.EnableClose(), text);
    }
    for (const char* text : {"1", "65535"}) {
      f.TagDataSizeEdit->selectAll();
      QTest::keyClicks(f.TagDataSizeEdit, text);
      QCOMPARE(e.tag().GetRegsCount(), QString(text).toInt());
    }
    QTest::mouseClick(f.OkButton, Qt::LeftButton);
    QVERIFY(f.EnableClose());
  }

  // A value's registers end inside the address space: a Float at 65535, or with its write
  // address split off to 65535, is refused on OK with the reason at that address; at 65534 it is taken.
  void ValueEndsInsideTheAddressSpace() {
    TTagEditor e;
    TModbusTagForm& f = *e.form;
    e.Type("Float");
    f.TagAddressEdit->selectAll();
    QTest::keyClicks(f.TagAddressEdit, "65535");
    QTest::mouseClick(f.OkButton, Qt::LeftButton);
    QVERIFY(!f.EnableClose());
    const QString past = QString::fromUtf8("Регистры значения (65535 .. 65536) выходят за адрес 65535");
    QCOMPARE(f.TagAddressEdit->property(CHECK_ERROR_PROPERTY).toString(), past);
    QTest::keyClick(f.TagAddressEdit, Qt::Key_Backspace);
    QTest::keyClicks(f.TagAddressEdit, "4");
    QCOMPARE(f.TagAddressEdit->property(CHECK_ERROR_PROPERTY).toString(), QString());
    QTest::mouseClick(f.LockButton, Qt::LeftButton);
    f.WriteAddrEdit->selectAll();
    QTest::keyClicks(f.WriteAddrEdit, "65535");
    QTest::mouseClick(f.OkButton, Qt::LeftButton);
    QVERIFY(!f.EnableClose());
    QCOMPARE(f.WriteAddrEdit->property(CHECK_ERROR_PROPERTY).toString(), past);
    QCOMPARE(f.TagAddressEdit->property(CHECK_ERROR_PROPERTY).toString(), QString());
    QTest::keyClick(f.WriteAddrEdit, Qt::Key_Backspace);
    QTest::keyClicks(f.WriteAddrEdit, "4");
    QTest::mouseClick(f.OkButton, Qt::LeftButton);
    QVERIFY(f.EnableClose());
    QCOMPARE(e.tag().Addr(), 65534);
    QCOMPARE(e.tag().WriteAddr(), 65534);
  }

  // Read-only: every control of the settings page is off, and OK too.
  void ReadOnly() {
    TTagEditor e(true);
    QVERIFY(!e.form->OkButton->isEnabled());
    for (QWidget* control : e.form->SettingsSheet->findChildren<QWidget*>())
      QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
  }

  // On a tag of a loaded file: shown as stored; Cancel changes nothing, OK writes the edits.
  void OpenOkCancel() {
    TGuiRuntime runtime;
    std::ifstream in(std::string(ZORVU_SOURCE_DIR) + "/tests/unit/gui/configs/modbus-editors.cfx");
    std::stringstream text;
    text << in.rdbuf();
    runtime.Load(text.str());
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    TConfiguration& config = runtime.Config();
    TDevice* pumps = config.DevicesList().GetDevice(config.DevicesList().FindDeviceByFullName("Цех.Насосная"));
    TTag* tag = pumps->Tags().FindTagByFullName("Цех.Насосная.Процесс.Насос");
    QVERIFY(tag);
    auto* bit = dynamic_cast<TModbusRegister*>(tag);
    QStringList shown;
    auto edit = [&shown](const char* AButton) {
      return [&shown, AButton](QDialog& ADialog) {
        auto& f = dynamic_cast<TModbusTagForm&>(ADialog);
        shown = {f.TagDataTypeBox->currentText(), f.TagSpaceBox->currentText(), f.TagAddressEdit->text(),
                 f.AccessComboBox->currentText()};
        f.TagAddressEdit->setText("200.5");
        f.AccessComboBox->setCurrentIndex(1);
        f.PollOnceCheckBox->setChecked(true);
        Child<QPushButton>(ADialog, AButton)->click();
      };
    };
    runner->Steps = {edit("CancelButton")};
    QVERIFY(!TTagForm::ShowTagForm(nullptr, pumps, tag->Group(), tag, false));
    QCOMPARE(shown, (QStringList{"Bool", "HOLDING REGS (0x03)", "100.3", QString::fromUtf8("Чтение и запись")}));
    QCOMPARE(bit->Addr(), 100);
    QCOMPARE(bit->BitAddr(), 3);
    QCOMPARE(bit->AccessType(), atFull);
    runner->Steps = {edit("OkButton")};
    QVERIFY(TTagForm::ShowTagForm(nullptr, pumps, tag->Group(), tag, false));
    QCOMPARE(bit->Addr(), 200);
    QCOMPARE(bit->BitAddr(), 5);
    QCOMPARE(bit->WriteAddr(), 200);
    QCOMPARE(bit->AccessType(), atRead);
    QVERIFY(bit->PollOnce());
    QCOMPARE(bit->Name(), std::string("Насос"));
  }
};

ZORVU_GUI_TEST(TModbusTagFormTest)
#include "ModbusTagFormTest.moc"
