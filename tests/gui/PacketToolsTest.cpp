// The packet tools: each tool's buttons on real frames (expected checksums worked out apart
// from the drivers' code), the texts they refuse, the cases the tools settle themselves, and
// the "Утилиты" menu that opens them.
#include <QtTest/QtTest>
#include <QtGui/QAction>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <fmt/format.h>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "drivers/common/PacketTools.h"
#include "gui/dialogs/PacketToolForms.h"
#include "gui/main/MainForm.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

// Declaring the enum as a metatype lets it be a QTest column and be read back with QFETCH.
Q_DECLARE_METATYPE(zorvu::gui::TPacketTool)

namespace {

// A missing edit aborts the whole run through qFatal rather than failing one row.
QLineEdit* ToolEdit(QWidget& AForm, const QString& AName) {
  auto* edit = AForm.findChild<QLineEdit*>(AName);
  if (!edit) qFatal("no edit %s", qPrintable(AName));
  return edit;
}

// An ASCII OWEN packet of a frame of ACount data bytes, written as hex.
std::string OwenPacketHex(size_t ACount) {
  // Builds "23", then " 47 47" for each data byte, then " 0D"; for a count of 2 that is "23 47 47
  // 47 47 0D". The rows for 500 and 501 use it to bracket the decoder's limit.
  std::string hex = "23";
  for (size_t i = 0; i < ACount; ++i) hex += " 47 47";
  return hex + " 0D";
}

}  // namespace

class TPacketToolsTest : public QObject {
  Q_OBJECT
 private slots:
  // One text typed into one field, one button pressed; the fields' texts afterwards (every
  // other field held "old"; an empty out edit is not looked at), or the error box titled with
  // the tool's caption.
  void Tools_data() {
    // tool picks the form; edit and input are the field typed into and its text; button is
    // pressed; a non-empty error is the expected prompt text; outEdit and out name one field to
    // check; packetCRC and calcCRC are the two CRC fields.
    QTest::addColumn<TPacketTool>("tool");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("outEdit");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("packetCRC");
    QTest::addColumn<QString>("calcCRC");
    // Shared by every row whose text is not whole hex bytes: an odd digit count, a non-hex
    // character or a single character.
    const QString noBytes = QString::fromUtf8(packettools::NO_BYTES_ERROR);
    using P = TPacketTool;
    QTest::newRow("owen encode 01 02") << P::ptOwen << "DataPacketEdit" << "01 02" << "EncodeDataButton" << ""
                                       << "OwenPacketEdit" << "23 47 48 47 49 4A 4D 54 47 0D" << "old" << "old";
    QTest::newRow("owen decode") << P::ptOwen << "OwenPacketEdit" << "23 47 48 47 49 4A 4D 54 47 0D"
                                 << "DecodeOwenPacketButton" << "" << "DataPacketEdit" << "01 02 36 D0" << "36 D0"
                                 << "36 D0";
    // The same bytes as the previous row, written in lower case with blanks in odd places, decode
    // the same way and are shown in upper case with single blanks.
    QTest::newRow("owen lower case, odd blanks") << P::ptOwen << "OwenPacketEdit" << "234748474 94a4d54470d"
                                                << "DecodeOwenPacketButton" << "" << "DataPacketEdit"
                                                << "01 02 36 D0" << "36 D0" << "36 D0";
    // One changed character makes the packet's CRC 36 D1 while the computed one stays 36 D0; the
    // tool shows both values and does not refuse the packet.
    QTest::newRow("owen bad crc") << P::ptOwen << "OwenPacketEdit" << "23 47 48 47 49 4A 4D 54 48 0D"
                                  << "DecodeOwenPacketButton" << "" << "DataPacketEdit" << "01 02 36 D1" << "36 D1"
                                  << "36 D0";
    // Frames with no byte before their CRC: shown, but no CRC is computed over nothing.
    QTest::newRow("owen one-byte frame") << P::ptOwen << "OwenPacketEdit" << "23 47 48 0D" << "DecodeOwenPacketButton"
                                         << "" << "DataPacketEdit" << "01" << "01"
                                         << QString::fromUtf8(packettools::NO_CRC_DATA_TEXT);
    // With two bytes the packet CRC field holds the frame's last bytes, "01 02", just as the
    // one-byte row holds "01", while the computed field holds the no-data text.
    QTest::newRow("owen two-byte frame") << P::ptOwen << "OwenPacketEdit" << "23 47 48 47 49 0D"
                                         << "DecodeOwenPacketButton" << "" << "DataPacketEdit" << "01 02" << "01 02"
                                         << QString::fromUtf8(packettools::NO_CRC_DATA_TEXT);
    // Well-formed hex that is not a packet gets the decode error, not the no-bytes error.
    QTest::newRow("owen not a packet") << P::ptOwen << "OwenPacketEdit" << "41 42 43 44" << "DecodeOwenPacketButton"
                                       << QString::fromUtf8(packettools::OWEN_DECODE_ERROR) << "" << "" << "" << "";
    QTest::newRow("owen odd digits") << P::ptOwen << "OwenPacketEdit" << "23 4" << "DecodeOwenPacketButton" << noBytes
                                     << "" << "" << "" << "";
    QTest::newRow("owen not hex") << P::ptOwen << "DataPacketEdit" << "01 0x" << "EncodeDataButton" << noBytes << ""
                                  << "" << "" << "";
    QTest::newRow("owen one character") << P::ptOwen << "DataPacketEdit" << "1" << "EncodeDataButton" << noBytes
                                        << "" << "" << "" << "";
    // The encoder takes what the decoder takes back: a frame of at most 500 bytes with its CRC.
    const QString limit = QString::fromStdString(fmt::format(packettools::OWEN_TOO_LONG_FORMAT, 498));
    // repeated(499) gives 998 hex digits with no blanks, which is 499 bytes.
    QTest::newRow("owen encode 499 bytes") << P::ptOwen << "DataPacketEdit" << QString("00").repeated(499)
                                           << "EncodeDataButton" << limit << "" << "" << "" << "";
    // The helper gives a 500-byte frame; it decodes, and both CRC fields read "00 00", so the
    // packet checks.
    QTest::newRow("owen longest packet decodes")
        << P::ptOwen << "OwenPacketEdit" << QString::fromStdString(OwenPacketHex(500)) << "DecodeOwenPacketButton"
        << "" << "PacketCRCEdit" << "00 00" << "00 00" << "00 00";
    // One byte over, the decoder gives its general decode error, not the encoder's too-long
    // message.
    QTest::newRow("owen packet too long")
        << P::ptOwen << "OwenPacketEdit" << QString::fromStdString(OwenPacketHex(501)) << "DecodeOwenPacketButton"
        << QString::fromUtf8(packettools::OWEN_DECODE_ERROR) << "" << "" << "" << "";
    // Control bytes are shown by their names, and the last byte, 1A, is both the packet CRC and
    // the computed one.
    QTest::newRow("iec frame") << P::ptIEC61107 << "IEC61107PacketEdit" << "01 52 31 02 41 28 29 03 1A"
                               << "DecodeOwenPacketButton" << "" << "DataPacketEdit"
                               << "SOH 52 31 STX 41 28 29 ETX 1A" << "1A" << "1A";
    QTest::newRow("iec lower case") << P::ptIEC61107 << "IEC61107PacketEdit" << "01523102412829031a"
                                    << "DecodeOwenPacketButton" << "" << "DataPacketEdit"
                                    << "SOH 52 31 STX 41 28 29 ETX 1A" << "1A" << "1A";
    // Unlike a one-byte Owen frame, a single IEC byte is shown as ACK, its packet CRC field holds
    // 06 and the computed field holds 00.
    QTest::newRow("iec one byte") << P::ptIEC61107 << "IEC61107PacketEdit" << "06" << "DecodeOwenPacketButton" << ""
                                  << "DataPacketEdit" << "ACK" << "06" << "00";
    QTest::newRow("iec not hex") << P::ptIEC61107 << "IEC61107PacketEdit" << "01 52 3" << "DecodeOwenPacketButton"
                                 << noBytes << "" << "" << "" << "";
    // The typed text is shown as bytes, "A1" becoming 41 31; the packet CRC field holds the last
    // byte, and the computed one is shown in hex followed by its character.
    QTest::newRow("cryo checksum") << P::ptCryo << "PacketEdit" << "A1" << "CalcButton" << "" << "HexPacketEdit"
                                   << "41 31" << "31" << "63 (c)";
    // Over the whole text, in Windows-1251.
    QTest::newRow("cryo cyrillic") << P::ptCryo << "PacketEdit" << QString::fromUtf8("Привет") << "CalcButton" << ""
                                   << "HexPacketEdit" << "CF F0 E8 E2 E5 F2" << "F2" << "51 (Q)";
    // An empty text raises no prompt and clears the CRC fields that held "old".
    QTest::newRow("cryo empty") << P::ptCryo << "PacketEdit" << "" << "CalcButton" << "" << "" << "" << "" << "";
    QTest::newRow("betar request") << P::ptBetar << "HexPacketEdit" << "CD 00 00 12 34 71 B7" << "CalcButton" << ""
                                   << "" << "" << "B7" << "B7";
    // Two bytes, like one byte below, give a computed value of 00, while the packet field shows
    // the last byte.
    QTest::newRow("betar two bytes") << P::ptBetar << "HexPacketEdit" << "5A 11" << "CalcButton" << "" << "" << ""
                                     << "11" << "00";
    QTest::newRow("betar one byte") << P::ptBetar << "HexPacketEdit" << "5a" << "CalcButton" << "" << "" << ""
                                    << "5A" << "00";
    QTest::newRow("betar not hex") << P::ptBetar << "HexPacketEdit" << "CD ZZ" << "CalcButton" << noBytes << "" << ""
                                   << "" << "";
  }
  // Every field except the one typed into first holds "old". A refused row must then raise exactly
  // one error prompt, titled with the tool's caption, and leave those fields untouched; a
  // successful row must raise no prompt and overwrite both CRC fields.
  void Tools() {
    QFETCH(TPacketTool, tool);
    QFETCH(QString, edit);
    QFETCH(QString, input);
    QFETCH(QString, button);
    QFETCH(QString, error);
    QFETCH(QString, outEdit);
    QFETCH(QString, out);
    QFETCH(QString, packetCRC);
    QFETCH(QString, calcCRC);
    TGuiRuntime runtime;
    TPacketToolForm form(tool);
    // What the fields held before: a refused text leaves them alone.
    const QList<QLineEdit*> edits = form.findChildren<QLineEdit*>();
    for (QLineEdit* other : edits)
      if (other->objectName() != edit) other->setText("old");
    ToolEdit(form, edit)->setText(input);
    auto* pressed = form.findChild<QPushButton*>(button);
    QVERIFY(pressed);
    pressed->click();
    if (!error.isEmpty()) {
      QCOMPARE(runtime.Prompts->Texts.size(), size_t(1));
      QCOMPARE(QString::fromStdString(runtime.Prompts->Texts[0]), error);
      QCOMPARE(runtime.Prompts->Titles.back(), std::string(PacketToolCaption(tool)));
      QCOMPARE(runtime.Prompts->Kinds[0], TPromptKind::pkError);
      for (QLineEdit* other : edits)
        if (other->objectName() != edit) QCOMPARE(other->text(), QString("old"));
      return;
    }
    QVERIFY(runtime.Prompts->Texts.empty());
    // Rows with no field named skip this check.
    if (!outEdit.isEmpty()) QCOMPARE(ToolEdit(form, outEdit)->text(), out);
    QCOMPARE(ToolEdit(form, "PacketCRCEdit")->text(), packetCRC);
    QCOMPARE(ToolEdit(form, "CalcCRCEdit")->text(), calcCRC);
  }

  // Encoding and decoding again gives the data back with a CRC that checks.
  void OwenRoundTrip() {
    // The click handlers are called directly: encoding fills the packet edit, and decoding reads
    // it back into the data edit, so the data is followed by the CRC bytes and the two CRC fields
    // must agree.
    TGuiRuntime runtime;
    TPacketToolForm form(TPacketTool::ptOwen);
    ToolEdit(form, "DataPacketEdit")->setText("01 02");
    form.EncodeDataButtonClick();
    form.DecodeOwenPacketButtonClick();
    QVERIFY(ToolEdit(form, "DataPacketEdit")->text().startsWith("01 02 "));
    QCOMPARE(ToolEdit(form, "PacketCRCEdit")->text(), ToolEdit(form, "CalcCRCEdit")->text());
    QVERIFY(ToolEdit(form, "PacketCRCEdit")->isReadOnly());
  }

  // The "Утилиты" menu is shown and each item opens its tool modally.
  void UtilsMenu() {
    // The menu must be visible; each dialog opened is recorded as its name and title and then
    // rejected, so the list follows the order in which the items are triggered.
    TGuiRuntime runtime;
    TMainForm form;
    form.Initialize();
    QVERIFY(form.Action("UtilsMenuItem")->isVisible());
    QStringList opened;
    runtime.Dialogs->Script = [&opened](QDialog& ADialog) {
      opened << ADialog.objectName() + "|" + ADialog.windowTitle();
      return int(QDialog::Rejected);
    };
    for (const char* item : {"OwenMenuItem", "IEC61107MenuItem", "CryosystemsMenuItem", "BetarUtlisMenuItem"})
      form.Action(item)->trigger();
    // The names and titles are compared exactly, in the same order as the items triggered above.
    QCOMPARE(opened, QStringList({QString::fromUtf8("OwenUtilsForm|Протокол Овен"),
                                  QString::fromUtf8("IEC61107UtilsForm|Протокол МЭК 61170"),
                                  QString::fromUtf8("CryoUtilsForm|Cryopump Systems"),
                                  QString::fromUtf8("BetarUtilsForm|Счетчики Бетар")}));
  }
};

ZORVU_GUI_TEST(TPacketToolsTest)
#include "PacketToolsTest.moc"
