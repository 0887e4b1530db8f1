// The Omni editors: the tag's address deciding its type, space, byte order and size (a bad
// address only paints the edit; an address above 16 bits fails like any outside the map), the
// type list and size edit, and the device editor's ID range and "RTU через TCP" boxes.
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>

#include "DeviceEditorsKit.h"
#include "GuiTestRegistry.h"
#include "drivers/omni/OmniDevice.h"
#include "gui/editors/OmniDeviceForm.h"
#include "gui/editors/OmniTagForm.h"
#include "gui/editors/SelectChannelForm.h"
#include "model/ConfigChannels.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// Presses OK and reports whether the editor would now let itself close, so a false result means
// validation kept the form open.
bool Ok(TEditorBase& AForm) {
  AForm.OkButtonClick();
  return AForm.EnableClose();
}

// An edit counts as marked when its CHECK_ERROR_PROPERTY holds any non-empty text; the text is not
// compared here, only its presence.
bool Marked(const QLineEdit& AEdit) { return !AEdit.property(CHECK_ERROR_PROPERTY).toString().isEmpty(); }

}  // namespace

class TOmniEditorsTest : public QObject {
  Q_OBJECT
 private slots:
  // A typed address: the tag after it, the list's item and state, the size shown.
  void Address_data() {
    // modicon sets the device's flag before the editor opens; red is whether the address edit ends
    // up marked; addr through regs are the tag's fields after typing; item and listOpen describe
    // the type list.
    QTest::addColumn<bool>("modicon");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("red");
    QTest::addColumn<int>("addr");
    QTest::addColumn<int>("bit");
    QTest::addColumn<int>("vType");
    QTest::addColumn<int>("space");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("regs");
    QTest::addColumn<QString>("item");
    QTest::addColumn<bool>("listOpen");
    // The tag starts as a Bool in holding register 100 (address 100.0, format mf_None).
    QTest::newRow("7001 float") << false << "7001" << false << 7001 << 0 << int(varSingle) << int(msRHR)
                                << int(mf_1032) << 2 << "Float" << false;
    QTest::newRow("4500 string") << false << "4500" << false << 4500 << 0 << int(varOleStr) << int(msRHR)
                                 << int(mf_01) << 4 << "String" << false;
    QTest::newRow("14100 string") << false << "14100" << false << 14100 << 0 << int(varOleStr) << int(msRHR)
                                  << int(mf_01) << 8 << "String" << false;
    // A refused address changes nothing but the mark: every field keeps the starting values of
    // address 100, Bool, holding registers, mf_None and one register, and the list stays open.
    QTest::newRow("4995 red") << false << "4995" << true << 100 << 0 << int(varBoolean) << int(msRHR) << int(mf_None)
                              << 1 << "Bool" << true;
    QTest::newRow("9500 red") << false << "9500" << true << 100 << 0 << int(varBoolean) << int(msRHR) << int(mf_None)
                              << 1 << "Bool" << true;
    // The same 150 is refused here but accepted in the next row, so only the device's Modicon flag
    // decides this case.
    QTest::newRow("150 plain red") << false << "150" << true << 100 << 0 << int(varBoolean) << int(msRHR)
                                   << int(mf_None) << 1 << "Bool" << true;
    QTest::newRow("150 Modicon") << true << "150" << false << 150 << 0 << int(varBoolean) << int(msRHR)
                                 << int(mf_None) << 1 << "Bool" << true;
    QTest::newRow("2001 coil") << false << "2001" << false << 2001 << 0 << int(varBoolean) << int(msRC)
                               << int(mf_None) << 1 << "Bool" << false;
    // Unlike the plain 2001 row, the bit suffix is refused and the address stays 100, yet the
    // space still switches to coils and the list stays open.
    QTest::newRow("2001.4 coil stays") << false << "2001.4" << true << 100 << 0 << int(varBoolean) << int(msRC)
                                       << int(mf_None) << 1 << "Bool" << true;
    QTest::newRow("100.3 bit") << false << "100.3" << false << 100 << 3 << int(varBoolean) << int(msRHR)
                               << int(mf_None) << 1 << "Bool" << true;
    // A bit number of 20 is not marked but ends as 15 on both the read and the write bit.
    QTest::newRow("100.20 bit 15") << false << "100.20" << false << 100 << 15 << int(varBoolean) << int(msRHR)
                                   << int(mf_None) << 1 << "Bool" << true;
    QTest::newRow("100.x red") << false << "100.x" << true << 100 << 0 << int(varBoolean) << int(msRHR)
                               << int(mf_None) << 1 << "Bool" << true;
    // 70001 minus 65536 is 4465; the row checks that the value is refused rather than cut to 16
    // bits.
    QTest::newRow("70001 not 4465") << false << "70001" << true << 100 << 0 << int(varBoolean) << int(msRHR)
                                    << int(mf_None) << 1 << "Bool" << true;
    // 65686 is 65536 plus 150, and 150 is accepted with Modicon set, so this row checks that the
    // overflow is refused even in that mode.
    QTest::newRow("65686 Modicon not 150") << true << "65686" << true << 100 << 0 << int(varBoolean) << int(msRHR)
                                           << int(mf_None) << 1 << "Bool" << true;
  }
  // Each row types one text into an edit that first shows 100.0, then checks that the read and
  // write address and bit always move together and that the tooltip stays empty even when the edit
  // is marked.
  void Address() {
    QFETCH(bool, modicon);
    QFETCH(QString, text);
    QFETCH(bool, red);
    QFETCH(int, addr);
    QFETCH(int, bit);
    QFETCH(int, vType);
    QFETCH(int, space);
    QFETCH(int, format);
    QFETCH(int, regs);
    QFETCH(QString, item);
    QFETCH(bool, listOpen);
    TGuiRuntime runtime;
    // The static_cast assumes that the object made for dtOmni is a TOmniDevice; made keeps it
    // alive for the whole test.
    auto made = TConfiguration::CreateDevice(dtOmni);
    auto& device = static_cast<TOmniDevice&>(*made);
    device.SetModicon(modicon);
    TOmniTag tag;
    tag.SetName("P");
    tag.SetvType(varBoolean);
    tag.SetSpaceType(msRHR);
    tag.SetAddr(100);
    tag.SetWriteAddr(100);
    auto form = OpenTagEditor<TOmniTagForm>(device, &tag);
    QVERIFY(form);
    QCOMPARE(form->TagAddressEdit->text(), QString("100.0"));
    form->TagAddressEdit->setText(text);
    QCOMPARE(Marked(*form->TagAddressEdit), red);
    QVERIFY(form->TagAddressEdit->toolTip().isEmpty());
    // The results are read from the form's OmniTag(), not from the local tag passed in.
    TOmniTag& edited = form->OmniTag();
    QCOMPARE(int(edited.Addr()), addr);
    QCOMPARE(int(edited.WriteAddr()), addr);
    QCOMPARE(int(edited.BitAddr()), bit);
    QCOMPARE(int(edited.WriteBitAddr()), bit);
    QCOMPARE(int(edited.GetvType()), vType);
    QCOMPARE(int(edited.SpaceType()), space);
    QCOMPARE(int(edited.DataFormat()), format);
    QCOMPARE(edited.GetRegsCount(), regs);
    QCOMPARE(form->TagDataTypeBox->currentText(), item);
    QCOMPARE(form->TagDataTypeBox->isEnabled(), listOpen);
    // The size edit is checked only for accepted rows.
    if (!red) QCOMPARE(form->TagDataSizeEdit->text(), QString::number(regs));
  }

  // A new tag: address 1, periods 10000, the list open.
  void NewTag() {
    TGuiRuntime runtime;
    auto made = TConfiguration::CreateDevice(dtOmni);
    auto& device = static_cast<TOmniDevice&>(*made);
    // A null tag makes the editor start a new tag, whose write address already matches the address
    // 1 shown.
    auto form = OpenTagEditor<TOmniTagForm>(device, nullptr);
    QCOMPARE(form->TagAddressEdit->text(), QString("1"));
    QCOMPARE(form->TagPeriodEdit->text(), QString("10000"));
    QCOMPARE(form->ResTagPeriodEdit->text(), QString("10000"));
    QVERIFY(form->TagDataTypeBox->isEnabled());
    QCOMPARE(int(form->OmniTag().WriteAddr()), 1);
  }

  // "String" at 100 opens the size edit; "UInt32" then shows 2, greyed; read-only keeps it grey.
  void SizeEdit_data() {
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("editable") << false;
    QTest::newRow("read-only") << true;
  }
  void SizeEdit() {
    QFETCH(bool, readOnly);
    TGuiRuntime runtime;
    auto made = TConfiguration::CreateDevice(dtOmni);
    auto& device = static_cast<TOmniDevice&>(*made);
    TOmniTag tag;
    tag.SetName("S");
    tag.SetAddr(100);
    tag.SetvType(varOleStr);
    tag.SetRegsCount(6);
    // The third argument opens the editor read-only, and the size edit's enabled state follows it.
    auto form = OpenTagEditor<TOmniTagForm>(device, &tag, readOnly);
    QCOMPARE(form->TagDataTypeBox->currentText(), QString("String"));
    QCOMPARE(form->TagDataSizeEdit->text(), QString("6"));
    QCOMPARE(form->TagDataSizeEdit->isEnabled(), !readOnly);
    // In read-only mode the test stops once the size edit is seen greyed.
    if (readOnly) return;
    form->TagDataSizeEdit->setText("10");
    QCOMPARE(form->OmniTag().GetRegsCount(), 10);
    // A refused size keeps the last accepted count, 10.
    form->TagDataSizeEdit->setText("-1");
    QVERIFY(Marked(*form->TagDataSizeEdit));
    QCOMPARE(form->OmniTag().GetRegsCount(), 10);
    // UInt32 maps to varLongWord, with the size fixed at 2 and the edit disabled; choosing String
    // again enables it.
    form->TagDataTypeBox->setCurrentText("UInt32");
    QCOMPARE(int(form->OmniTag().GetvType()), int(varLongWord));
    QCOMPARE(form->TagDataSizeEdit->text(), QString("2"));
    QVERIFY(!form->TagDataSizeEdit->isEnabled());
    form->TagDataTypeBox->setCurrentText("String");
    QVERIFY(form->TagDataSizeEdit->isEnabled());
  }

  // The size of a string takes the loader's range, 1 to 65535: 0 and 65536 are refused with the
  // range, the tag keeps the last size taken, and OK keeps the editor open until the size is mended.
  void StringSizeRange() {
    TGuiRuntime runtime;
    auto made = TConfiguration::CreateDevice(dtOmni);
    auto& device = static_cast<TOmniDevice&>(*made);
    TOmniTag tag;
    tag.SetName("S");
    tag.SetAddr(100);
    tag.SetvType(varOleStr);
    tag.SetRegsCount(6);
    auto form = OpenTagEditor<TOmniTagForm>(device, &tag);
    // keyClicks types one character at a time, so "65536" passes through 6, 65, 655 and 6553, all
    // accepted, before the last key is refused. That is why the count is checked only to lie in
    // range and not to equal a fixed value.
    for (const char* text : {"0", "65536"}) {
      form->TagDataSizeEdit->selectAll();
      QTest::keyClicks(form->TagDataSizeEdit, text);
      QCOMPARE(EditError(form->TagDataSizeEdit), QString::fromUtf8("Допустимы значения от 1 до 65535"));
      const int regs = form->OmniTag().GetRegsCount();
      QVERIFY2(regs >= 1 && regs <= 65535, text);
      QVERIFY(!Ok(*form));
    }
    // Every prefix of "65435" is in range, so the last keystroke is taken and the count equals the
    // full text.
    for (const char* text : {"1", "65435"}) {
      form->TagDataSizeEdit->selectAll();
      QTest::keyClicks(form->TagDataSizeEdit, text);
      QCOMPARE(EditError(form->TagDataSizeEdit), QString());
      QCOMPARE(form->OmniTag().GetRegsCount(), QString(text).toInt());
    }
    // OK now closes, because the last text typed was accepted.
    QVERIFY(Ok(*form));
  }

  // "Modbus ID": up to 254 taken while typing and on OK; above it marked with the range and kept
  // out, and OK waits for a number it takes.
  void DeviceID_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("red");
    // The ID starts at 1: 300, 255 and -4 are marked and leave it there, while 0 is accepted as
    // the lower bound.
    QTest::newRow("300") << "300" << 1 << true;
    QTest::newRow("255") << "255" << 1 << true;
    QTest::newRow("254") << "254" << 254 << false;
    QTest::newRow("0") << "0" << 0 << false;
    QTest::newRow("-4") << "-4" << 1 << true;
  }
  // Each row also ticks Modicon and presses OK; in these rows the device gets Modicon only when OK
  // closes the form, so a marked ID leaves it false.
  void DeviceID() {
    QFETCH(QString, text);
    QFETCH(int, id);
    QFETCH(bool, red);
    TGuiRuntime runtime;
    auto form = OpenDeviceEditor<TOmniDeviceForm>(dtOmni);
    QVERIFY(form);
    QCOMPARE(form->windowTitle(), QString("Настройка вычислителя OmniCom"));
    QCOMPARE(form->IDEdit->text(), QString("1"));
    form->IDEdit->setText(text);
    QCOMPARE(Marked(*form->IDEdit), red);
    // Unlike the tag address, this edit's tooltip carries the range text when it is marked.
    if (red) QCOMPARE(form->IDEdit->toolTip(), QString("Допустимы значения от 0 до 254"));
    QCOMPARE(int(form->OmniDevice().ID()), id);
    form->ModiconCheckBox->setChecked(true);
    QCOMPARE(Ok(*form), !red);
    QCOMPARE(int(form->OmniDevice().ID()), id);
    QCOMPARE(form->OmniDevice().Modicon(), !red);
  }

  // The boxes of a device on a serial main channel are hidden; picking a TCP channel shows the
  // main one; read-only keeps the group box enabled and its children greyed.
  void RTUOverTCPBoxes() {
    TGuiRuntime runtime;
    runtime.Load(DeviceEditorsConfig());
    TDevice* omni = FindDevice(runtime.Config(), "Omni");
    QVERIFY(omni);
    auto form = OpenDeviceEditor<TOmniDeviceForm>(dtOmni, omni);
    // As loaded, the device's main channel is "Omni TCP", so the main box is shown, and the
    // reserve box is hidden.
    QVERIFY(!form->RTUOverIPCheckBox->isHidden());
    QVERIFY(form->ResRTUOverIPCheckBox->isHidden());
    auto* picker = form->findChild<TSelectChannelForm*>();
    QVERIFY(picker);
    // The picker fills its lists when its page shows.
    form->PageControl->setCurrentWidget(form->TabSheet2);
    QComboBox* main = picker->ChannelsBox;
    QCOMPARE(main->currentText(), QString("Omni TCP"));
    // Choosing the serial line hides the main box and going back to the TCP channel shows it
    // again, so its visibility follows the channel currently chosen.
    main->setCurrentIndex(main->findText(QString::fromUtf8("Линия RS-485")));
    QVERIFY(form->RTUOverIPCheckBox->isHidden());
    main->setCurrentIndex(main->findText("Omni TCP"));
    QVERIFY(!form->RTUOverIPCheckBox->isHidden());
    // The read-only editor keeps the channels group enabled while its boxes and edits are
    // disabled.
    auto locked = OpenDeviceEditor<TOmniDeviceForm>(dtOmni, omni, true);
    QVERIFY(locked->ChannelsGroupBox->isEnabled());
    QVERIFY(!locked->RTUOverIPCheckBox->isEnabled());
    QVERIFY(!locked->IDEdit->isEnabled());
    QVERIFY(!locked->TryCountEdit->isEnabled());
  }
};

ZORVU_GUI_TEST(TOmniEditorsTest)
#include "OmniEditorsTest.moc"
