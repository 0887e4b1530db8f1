// The catalogue kinds' device editors as a whole: each opens through the window's edit command
// on its device of catalogue-editors.cfx, a scripted edit with OK reaches the model and the
// saved file (which loads back the same), Cancel leaves both; and every number field refuses
// a text that is no number, a negative number and one past each bound, keeping the setting.
#include <QtTest/QtTest>
#include <QtGui/QAction>
#include <QtWidgets/QPushButton>

#include "CatalogueFormsKit.h"
#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "TestEditors.h"
#include "WindowEditKit.h"
#include "gui/main/MainForm.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// Any conversion message: the text is no number.
const QString NOT_A_NUMBER = "*";
// Exact messages for fields whose range is the full unsigned 32-, 16- and 8-bit range, and for the
// Gran id, whose range starts at 1.
const QString FULL_32 = QString::fromUtf8("Допустимы значения от 0 до 4294967295");
const QString FULL_16 = QString::fromUtf8("Допустимы значения от 0 до 65535");
const QString FULL_8 = QString::fromUtf8("Допустимы значения от 0 до 255");
const QString GRAN_ID = QString::fromUtf8("Допустимы значения от 1 до 255");

// Adds one RefusedNumbers row. The kind goes in as int because the column is declared int. This
// overload takes the QString constants unchanged.
void Row(const char* AName, TDeviceType AKind, const char* AEdit, const char* AText, const QString& AMark) {
  QTest::newRow(AName) << int(AKind) << QString(AEdit) << QString(AText) << AMark;
}
// Turns a UTF-8 literal into a QString so Cyrillic messages compare equal to what the field
// reports. An empty literal gives an empty mark, meaning the text is taken.
void Row(const char* AName, TDeviceType AKind, const char* AEdit, const char* AText, const char* AMark) {
  Row(AName, AKind, AEdit, AText, QString::fromUtf8(AMark));
}

// The try count and the wait of an editor: 32 bits each.
void TriesRows(const std::string& AEditor, TDeviceType AKind) {
  // Adds four rows for each of the two fields, named after the editor, e.g. "M230 TryCountEdit
  // negative". 4294967296 is 2^32, one past the top. 4294967295 is the top and must be taken.
  for (const char* edit : {"TryCountEdit", "TryDelayEdit"}) {
    const std::string name = AEditor + " " + edit;
    Row((name + " text").c_str(), AKind, edit, "3x", NOT_A_NUMBER);
    Row((name + " negative").c_str(), AKind, edit, "-1", FULL_32);
    Row((name + " past 32 bits").c_str(), AKind, edit, "4294967296", FULL_32);
    Row((name + " top").c_str(), AKind, edit, "4294967295", "");
  }
}

}  // namespace

class TCatalogueDeviceFormsTest : public QObject {
  Q_OBJECT
 private slots:
  // Each row gives the device's full name in the catalogue file, the window title expected, the
  // field to edit, the text typed and the attribute expected in the saved settings.
  void OpenEditOkCancel_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");
    const auto row = [](const std::string& ADevice, const char* ACaption, const char* AEdit, const char* AText,
                        const char* AStored) {
      // Each row is named after the device's full name. The field name stays plain ASCII, while
      // captions, texts and attributes are read as UTF-8.
      QTest::newRow(ADevice.c_str()) << QString::fromStdString(ADevice) << QString::fromUtf8(ACaption) << AEdit
                                     << QString::fromUtf8(AText) << QString::fromUtf8(AStored);
    };
    row("Счётчики.Merc230", "Настройка Меркурий 230", "IDEdit", "42", R"(id="42")");
    // The sixteen captions go in order with the devices "Счётчики.SET 1" to "SET 16". Index i
    // pairs with device i + 1, so the loop bound must equal the array length.
    const char* setCaptions[] = {"ПСЧ-4ТМ.05",  "ПСЧ-4ТМ.05М", "ПСЧ-4ТМ.05Д", "ПСЧ-4ТМ.05МД", "ПСЧ-4ТМ.05МК", "ПСЧ-4ТМ.05МН",
                                 "СЭТ-4ТМ.01",  "СЭТ-4ТМ.02",  "СЭТ-4ТМ.03",  "СЭТ-4ТМ.02М",  "СЭТ-4ТМ.03М",  "СЭБ-1ТМ.01",
                                 "СЭБ-1ТМ.02",  "СЭБ-1ТМ.02Д", "СЭБ-1ТМ.02M", "СЭБ-1ТМ.03"};
    // Every SET/PSCh editor gets the same edit: buffer size 120, expected in the saved file as
    // maxinsize="120".
    for (int i = 0; i < 16; ++i)
      row("Счётчики.SET " + std::to_string(i + 1), (std::string("Настройка ") + setCaptions[i]).c_str(),
          "MaxBuffSizeEdit", "120", R"(maxinsize="120")");
    row("Счётчики.Merc200", "Настройка Меркурий 200", "IDEdit", "99", R"(id="99")");
    row("Счётчики.Merc203", "Настройка Меркурий 203", "TryDelayEdit", "2500", R"(trydelay="2500")");
    row("Счётчики.Merc206", "Настройка Меркурий 206", "TryCountEdit", "5", R"(trycount="5")");
    row("Счётчики.CE303", "Настройка CE303", "SilentTimeEdit", "2500", R"(silenttime="2500")");
    // The Gran editors save their minute and second corrections under mincorr and seccorr, not the
    // field names.
    row("Счётчики.Gran101", "Настройки CC-101", "MinuteEdit", "59", R"(mincorr="59")");
    row("Счётчики.Gran301", "Настройки CC-301", "SecondEdit", "7", R"(seccorr="7")");
    row("Тепло.VKT7", "Настройка теплосчётчика ВКТ-7", "ExtIDEdit", "200", R"(extid="200")");
    row("Тепло.RT2010", "Настройка терморегулятора РТ2010", "TryDelayEdit", "7000", R"(trydelay="7000")");
    row("Тепло.SuperFlo", "Настройка SuperFlo21B", "TryCountEdit", "9", R"(trycount="9")");
    row("Host", "Системная информация", "DescrEdit", "Сервер", R"(description="Сервер")");
  }
  // Each row runs Cancel first, then OK, on the same device. The Cancel pass also records the
  // window title. Because it must change nothing, the OK pass starts from the file's own settings.
  void OpenEditOkCancel() {
    QFETCH(QString, device);
    QFETCH(QString, caption);
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(QString, stored);
    const std::string fullName = device.toStdString();
    // A fresh fixture per row, loaded from the file, so no row sees another's edits.
    TWindowEditFixture f(ReadWholeFile(CatalogueConfigPath()));
    TConfiguration& config = f.Config();
    const std::string saved = TestFolder() + "/catalogue-saved.cfx";
    TDevice* target = FindDevice(config, fullName);
    QVERIFY(target);
    // The device's saved-settings text before any edit, used by the Cancel check.
    const std::string before = SettingsText(*target);
    QString shownCaption;
    // The lambda runs inside the dialog. A failed QVERIFY there returns only from the lambda, but
    // the test is still marked failed.
    const auto fill = [&](QDialog& ADialog) {
      shownCaption = ADialog.windowTitle();
      QLineEdit* field = Child<QLineEdit>(ADialog, edit.toUtf8().constData());
      QVERIFY2(field, qPrintable(edit));
      field->setText(text);
    };
    // The fixture's empty string means the dialog ran and closed as asked.
    QCOMPARE(f.Cancelled(target, fill), QString());
    QCOMPARE(shownCaption, caption);
    // The device is looked up by name again after each dialog, so the checks read what the
    // configuration holds now rather than an earlier pointer.
    target = FindDevice(config, fullName);
    QCOMPARE(SettingsText(*target), before);

    QCOMPARE(f.Accepted(target, fill), QString());
    target = FindDevice(config, fullName);
    QVERIFY(target);
    const std::string after = SettingsText(*target);
    // A substring match on the attribute. On failure the whole settings text is printed.
    QVERIFY2(after.find(stored.toStdString()) != std::string::npos, after.c_str());
    config.SaveConfig(saved);
    // The window is shut down before LoadConfig replaces the devices it shows.
    f.form.DoneMainWindow();
    // The saved file loads back with the same settings.
    const std::string edited = SettingsText(*FindDevice(config, fullName));
    config.LoadConfig(saved);
    TDevice* reloaded = FindDevice(config, fullName);
    QVERIFY(reloaded);
    QCOMPARE(SettingsText(*reloaded), edited);
  }

  void RefusedNumbers_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    // A mark of "*" accepts any message. Any other non-empty mark must match the field's message
    // exactly.
    QTest::addColumn<QString>("mark");  // empty: taken
    // Mercury 230.
    Row("M230 ID text", dtMercury230, "IDEdit", "1a", NOT_A_NUMBER);
    Row("M230 ID negative", dtMercury230, "IDEdit", "-1", "Допустимы значения от 0 до 240");
    // The Mercury 230 id has two checks: -1 gets the range message, while 241 and 256 get the
    // over-240 message.
    Row("M230 ID 241", dtMercury230, "IDEdit", "241", "Сетевой номер не может быть больше 240!");
    Row("M230 ID 240", dtMercury230, "IDEdit", "240", "");
    Row("M230 ID 256", dtMercury230, "IDEdit", "256", "Сетевой номер не может быть больше 240!");
    TriesRows("M230", dtMercury230);
    Row("M230 test period text", dtMercury230, "TestPeriodEdit", "20s", NOT_A_NUMBER);
    // The test period is typed in seconds and saved in milliseconds (7 is saved as 7000 below). So
    // 4294967 s, which is 4294967000 ms, still fits 32 bits, and 4294968 s, which is 4294968000
    // ms, would not.
    Row("M230 test period negative", dtMercury230, "TestPeriodEdit", "-1", "Допустимы значения от 0 до 4294967");
    Row("M230 test period past", dtMercury230, "TestPeriodEdit", "4294968", "Допустимы значения от 0 до 4294967");
    Row("M230 buffer text", dtMercury230, "BuffSizeEdit", "x", NOT_A_NUMBER);
    // A negative buffer gets the at-least-15 message, not a range message.
    Row("M230 buffer negative", dtMercury230, "BuffSizeEdit", "-1", "Размер буфера не может быть менее 15 байт!");
    Row("M230 buffer 14", dtMercury230, "BuffSizeEdit", "14", "Размер буфера не может быть менее 15 байт!");
    Row("M230 buffer 256", dtMercury230, "BuffSizeEdit", "256", "Размер буфера не может быть более 255 байт!");
    Row("M230 buffer 15", dtMercury230, "BuffSizeEdit", "15", "");
    Row("M230 buffer 255", dtMercury230, "BuffSizeEdit", "255", "");
    Row("M230 hour 24", dtMercury230, "HourEdit", "24", "Час должен быть в диапазоне от 0 до 23");
    Row("M230 hour negative", dtMercury230, "HourEdit", "-1", "Час должен быть в диапазоне от 0 до 23");
    Row("M230 hour text", dtMercury230, "HourEdit", "x", NOT_A_NUMBER);
    Row("M230 minute 60", dtMercury230, "MinuteEdit", "60", "Минута должна быть в диапазоне от 0 до 59");
    Row("M230 minute negative", dtMercury230, "MinuteEdit", "-1", "Минута должна быть в диапазоне от 0 до 59");
    Row("M230 second 60", dtMercury230, "SecondEdit", "60", "Секунда должна быть в диапазоне от 0 до 59");
    Row("M230 second negative", dtMercury230, "SecondEdit", "-1", "Секунда должна быть в диапазоне от 0 до 59");
    // A comma decimal is refused as text, and a negative coefficient also gets a conversion-style
    // mark.
    Row("M230 Ki text", dtMercury230, "KiEdit", "1,5", NOT_A_NUMBER);
    Row("M230 Ki negative", dtMercury230, "KiEdit", "-2", NOT_A_NUMBER);
    Row("M230 Ku text", dtMercury230, "KuEdit", "k", NOT_A_NUMBER);
    // SET/PSCh (a model with extended numbers, shown short).
    Row("SET ID text", dtSet4TM03M, "IDEdit", "1x", NOT_A_NUMBER);
    Row("SET ID negative", dtSet4TM03M, "IDEdit", "-1", "Недопустимый сетевой адрес!");
    Row("SET ID 256", dtSet4TM03M, "IDEdit", "256", "Недопустимый сетевой адрес!");
    Row("SET ID 255", dtSet4TM03M, "IDEdit", "255", "");
    TriesRows("SET", dtSet4TM03M);
    Row("SET test period negative", dtSet4TM03M, "TestPeriodEdit", "-1", "Допустимы значения от 0 до 4294967");
    Row("SET test period past", dtSet4TM03M, "TestPeriodEdit", "4294968", "Допустимы значения от 0 до 4294967");
    Row("SET buffer text", dtSet4TM03M, "MaxBuffSizeEdit", "9x", NOT_A_NUMBER);
    Row("SET buffer negative", dtSet4TM03M, "MaxBuffSizeEdit", "-1", FULL_16);
    Row("SET buffer past 16 bits", dtSet4TM03M, "MaxBuffSizeEdit", "65536", FULL_16);
    Row("SET buffer top", dtSet4TM03M, "MaxBuffSizeEdit", "65535", "");
    Row("SET hour 24", dtSet4TM03M, "HourEdit", "24", "Час должен быть в диапазоне от 0 до 23");
    Row("SET minute 60", dtSet4TM03M, "MinuteEdit", "60", "Минута должна быть в диапазоне от 0 до 59");
    Row("SET second 60", dtSet4TM03M, "SecondEdit", "60", "Секунда должна быть в диапазоне от 0 до 59");
    Row("SET Ki negative", dtSet4TM03M, "KiEdit", "-1", NOT_A_NUMBER);
    // Mercury 200/203/206.
    Row("M200 ID text", dtMercury200, "IDEdit", "x", NOT_A_NUMBER);
    Row("M200 ID negative", dtMercury200, "IDEdit", "-1", FULL_32);
    Row("M200 ID past 32 bits", dtMercury200, "IDEdit", "4294967296", FULL_32);
    TriesRows("M206", dtMercury206);
    // CE303.
    TriesRows("CE303", dtCE303);
    Row("CE303 silence text", dtCE303, "SilentTimeEdit", "x", NOT_A_NUMBER);
    Row("CE303 silence negative", dtCE303, "SilentTimeEdit", "-1", FULL_32);
    Row("CE303 silence past", dtCE303, "SilentTimeEdit", "4294967296", FULL_32);
    Row("CE303 hour 24", dtCE303, "HourEdit", "24", "Значение часа должно быть в диапазоне от 0 до 23");
    Row("CE303 hour negative", dtCE303, "HourEdit", "-1", "Значение часа должно быть в диапазоне от 0 до 23");
    Row("CE303 minute 60", dtCE303, "MinuteEdit", "60", "Значение минуты должно быть в диапазоне от 0 до 59");
    // The maximum correction is checked at both ends of 1..29: 0 and 30 are refused, 1 and 29 are
    // taken.
    Row("CE303 max correction 0", dtCE303, "MaxCorrectionEdit", "0",
        "Величина коррекции должна быть в диапазоне от 1 до 29 секунд");
    Row("CE303 max correction 30", dtCE303, "MaxCorrectionEdit", "30",
        "Величина коррекции должна быть в диапазоне от 1 до 29 секунд");
    Row("CE303 max correction 1", dtCE303, "MaxCorrectionEdit", "1", "");
    Row("CE303 max correction 29", dtCE303, "MaxCorrectionEdit", "29", "");
    // Gran.
    Row("Gran ID text", dtGran301, "IDEdit", "x", NOT_A_NUMBER);
    Row("Gran ID negative", dtGran301, "IDEdit", "-1", GRAN_ID);
    // Zero is refused here, since the Gran id range starts at 1.
    Row("Gran ID 0", dtGran301, "IDEdit", "0", GRAN_ID);
    Row("Gran ID 1", dtGran301, "IDEdit", "1", "");
    Row("Gran ID 256", dtGran301, "IDEdit", "256", GRAN_ID);
    TriesRows("Gran", dtGran101);
    // The Gran time fields split their messages as well: too large gets the "no more than"
    // message, and negative gets the range message.
    Row("Gran hour 24", dtGran301, "HourEdit", "24", "Значение часа не может быть больше 23");
    Row("Gran hour 256", dtGran301, "HourEdit", "256", "Значение часа не может быть больше 23");
    Row("Gran hour negative", dtGran301, "HourEdit", "-1", "Допустимы значения от 0 до 23");
    Row("Gran minute 60", dtGran301, "MinuteEdit", "60", "Значение минуты не может быть больше 59");
    Row("Gran minute 59", dtGran301, "MinuteEdit", "59", "");
    Row("Gran minute negative", dtGran301, "MinuteEdit", "-1", "Допустимы значения от 0 до 59");
    Row("Gran second 60", dtGran301, "SecondEdit", "60", "Значение секунды не может быть больше 59");
    Row("Gran second text", dtGran301, "SecondEdit", "s", NOT_A_NUMBER);
    // VKT-7.
    Row("VKT7 ID text", dtVKT7, "IDEdit", "x", NOT_A_NUMBER);
    Row("VKT7 ID negative", dtVKT7, "IDEdit", "-1", FULL_8);
    Row("VKT7 ID 256", dtVKT7, "IDEdit", "256", FULL_8);
    Row("VKT7 ext ID 256", dtVKT7, "ExtIDEdit", "256", FULL_8);
    Row("VKT7 ext ID negative", dtVKT7, "ExtIDEdit", "-1", FULL_8);
    Row("VKT7 ext ID 255", dtVKT7, "ExtIDEdit", "255", "");
    // The VKT-7 loader's own limits: 1000 tries, a wait within 31 bits.
    Row("VKT7 tries 1000", dtVKT7, "TryCountEdit", "1000", "");
    Row("VKT7 tries 1001", dtVKT7, "TryCountEdit", "1001", "Допустимы значения от 0 до 1000");
    Row("VKT7 tries 4294967295", dtVKT7, "TryCountEdit", "4294967295", "Допустимы значения от 0 до 1000");
    Row("VKT7 tries negative", dtVKT7, "TryCountEdit", "-1", "Допустимы значения от 0 до 1000");
    // 2147483647 is 2^31 − 1, the top of the VKT-7 wait. One more is refused.
    Row("VKT7 wait top", dtVKT7, "TryDelayEdit", "2147483647", "");
    Row("VKT7 wait 2147483648", dtVKT7, "TryDelayEdit", "2147483648", "Допустимы значения от 0 до 2147483647");
    Row("VKT7 wait text", dtVKT7, "TryDelayEdit", "3x", NOT_A_NUMBER);
    // RT-2010: marked while typed, taken only on OK.
    Row("RT2010 ID text", dtRT2010, "IDEdit", "x", NOT_A_NUMBER);
    Row("RT2010 ID negative", dtRT2010, "IDEdit", "-1", FULL_8);
    Row("RT2010 ID 256", dtRT2010, "IDEdit", "256", FULL_8);
    TriesRows("RT2010", dtRT2010);
    // SuperFlo-21B.
    Row("SuperFlo ID 256", dtSuperFlo21B, "IDEdit", "256", FULL_8);
    Row("SuperFlo ID negative", dtSuperFlo21B, "IDEdit", "-1", FULL_8);
    Row("SuperFlo ID text", dtSuperFlo21B, "IDEdit", "x", NOT_A_NUMBER);
    TriesRows("SuperFlo", dtSuperFlo21B);
    // SuperFlo time fields follow the Gran pattern: the "no more than" message for too large, the
    // range message for negative.
    Row("SuperFlo hour 24", dtSuperFlo21B, "HourEdit", "24", "Значение часа не может быть больше 23");
    Row("SuperFlo minute 60", dtSuperFlo21B, "MinuteEdit", "60", "Значение минуты не может быть больше 59");
    Row("SuperFlo second 60", dtSuperFlo21B, "SecondEdit", "60", "Значение секунды не может быть больше 59");
    Row("SuperFlo second negative", dtSuperFlo21B, "SecondEdit", "-1", "Допустимы значения от 0 до 59");
    Row("SuperFlo min text", dtSuperFlo21B, "MinTimeEdit", "x", NOT_A_NUMBER);
    Row("SuperFlo min negative", dtSuperFlo21B, "MinTimeEdit", "-1", FULL_16);
    Row("SuperFlo min past 16 bits", dtSuperFlo21B, "MinTimeEdit", "65536", FULL_16);
    Row("SuperFlo max 301", dtSuperFlo21B, "MaxTimeEdit", "301", "Велична коррекции не может быть более 300 секунд");
    Row("SuperFlo max negative", dtSuperFlo21B, "MaxTimeEdit", "-1", "Допустимы значения от 0 до 300");
    Row("SuperFlo max text", dtSuperFlo21B, "MaxTimeEdit", "x", NOT_A_NUMBER);
    Row("SuperFlo max 300", dtSuperFlo21B, "MaxTimeEdit", "300", "");
  }
  // A refused text marks the field (red, yellow text, the message as hint) and the device
  // keeps every setting; a taken one leaves the field unmarked.
  void RefusedNumbers() {
    // Each row opens a fresh editor on a new device of that kind and types into one field. The
    // check happens on the typed text alone, with no OK pressed.
    QFETCH(int, kind);
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(QString, mark);
    TGuiRuntime runtime;
    auto form = ShowDeviceEditor<TDeviceForm>(static_cast<TDeviceType>(kind));
    QLineEdit* field = Child<QLineEdit>(*form, edit.toUtf8().constData());
    QVERIFY(field);
    const std::string before = SettingsText(form->Device());
    field->setText(text);
    // A taken text must leave no message and no red, and the row ends there.
    if (mark.isEmpty()) {
      QCOMPARE(EditError(field), QString());
      QVERIFY(!IsRed(field));
      return;
    }
    QVERIFY(!EditError(field).isEmpty());
    // Conversion messages are not pinned down, so "*" rows only require that some message exists.
    if (mark != NOT_A_NUMBER) QCOMPARE(EditError(field), mark);
    // The message doubles as the tooltip, and the style sheet marks the field.
    QCOMPARE(field->toolTip(), EditError(field));
    QVERIFY(field->styleSheet().contains("yellow"));
    // The refused text must leave every saved setting as it was before typing.
    QCOMPARE(SettingsText(form->Device()), before);
  }
  // Each row types a taken text, then a refused one, and expects the taken value in the saved
  // settings.
  void KeepsLastTaken_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("taken");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("stored");
    const auto row = [](const char* AName, TDeviceType AKind, const char* AEdit, const char* ATaken, const char* ARefused,
                        const char* AStored) {
      QTest::newRow(AName) << int(AKind) << QString(AEdit) << QString(ATaken) << QString(ARefused)
                           << QString::fromUtf8(AStored);
    };
    row("M230 ID", dtMercury230, "IDEdit", "240", "241", R"(id="240")");
    row("M230 buffer low", dtMercury230, "BuffSizeEdit", "15", "14", R"(maxinsize="15")");
    row("M230 buffer high", dtMercury230, "BuffSizeEdit", "255", "256", R"(maxinsize="255")");
    // "7" seconds is saved as testperiod="7000".
    row("M230 test period", dtMercury230, "TestPeriodEdit", "7", "7x", R"(testperiod="7000")");
    row("M230 hour", dtMercury230, "HourEdit", "23", "24", R"(correcthour="23")");
    row("M230 minute", dtMercury230, "MinuteEdit", "59", "60", R"(correctminute="59")");
    row("M230 second", dtMercury230, "SecondEdit", "59", "60", R"(correctsecond="59")");
    row("M230 Ki", dtMercury230, "KiEdit", "2.5", "-1", R"(koefki="2.5")");
    row("SET ID", dtPSCh405MK, "IDEdit", "255", "256", R"(id="255")");
    row("SET buffer", dtSet4TM02, "MaxBuffSizeEdit", "65535", "65536", R"(maxinsize="65535")");
    row("SET test period zero", dtSeb1TM03, "TestPeriodEdit", "0", "-1", R"(testperiod="0")");
    row("SET Ku", dtSet4TM03M, "KuEdit", "110", "1,1", R"(koefku="110")");
    // 4294967296 is 2^32. Its low 32 bits are 0, so a truncating store would show id="0" instead
    // of the kept 4294967295.
    row("M203 ID", dtMercury203, "IDEdit", "4294967295", "4294967296", R"(id="4294967295")");
    row("M206 tries", dtMercury206, "TryCountEdit", "7", "-7", R"(trycount="7")");
    row("CE303 silence", dtCE303, "SilentTimeEdit", "4294967295", "4294967296", R"(silenttime="4294967295")");
    row("CE303 max correction", dtCE303, "MaxCorrectionEdit", "29", "30", R"(maxcorrect="29")");
    row("Gran ID", dtGran101, "IDEdit", "255", "256", R"(id="255")");
    row("Gran minute", dtGran301, "MinuteEdit", "59", "60", R"(mincorr="59")");
    row("Gran delay", dtGran301, "TryDelayEdit", "4294967295", "4294967296", R"(trydelay="4294967295")");
    row("VKT7 ID", dtVKT7, "IDEdit", "255", "256", R"(id="255")");
    row("VKT7 ext ID", dtVKT7, "ExtIDEdit", "0", "-1", R"(extid="0")");
    row("SuperFlo ID", dtSuperFlo21B, "IDEdit", "255", "256", R"(id="255")");
    row("SuperFlo max", dtSuperFlo21B, "MaxTimeEdit", "300", "301", R"(maxcorr="300")");
    // 65536's low 16 bits are 0. The saved mincorr must stay 100.
    row("SuperFlo min", dtSuperFlo21B, "MinTimeEdit", "100", "65536", R"(mincorr="100")");
    row("SuperFlo tries", dtSuperFlo21B, "TryCountEdit", "8", "x", R"(trycount="8")");
  }
  // A taken number is stored whole; a refused one after it leaves it (never its low bits).
  void KeepsLastTaken() {
    QFETCH(int, kind);
    QFETCH(QString, edit);
    QFETCH(QString, taken);
    QFETCH(QString, refused);
    QFETCH(QString, stored);
    TGuiRuntime runtime;
    auto form = ShowDeviceEditor<TDeviceForm>(static_cast<TDeviceType>(kind));
    QLineEdit* field = Child<QLineEdit>(*form, edit.toUtf8().constData());
    QVERIFY(field);
    field->setText(taken);
    // The taken text must raise no message. Otherwise the stored value would not prove that it was
    // the text taken.
    QVERIFY(EditError(field).isEmpty());
    field->setText(refused);
    QVERIFY(!EditError(field).isEmpty());
    const std::string settings = SettingsText(form->Device());
    QVERIFY2(settings.find(stored.toStdString()) != std::string::npos, settings.c_str());
  }
};

// Registers the class with the GUI test registry under its name.
ZORVU_GUI_TEST(TCatalogueDeviceFormsTest)
#include "CatalogueDeviceFormsTest.moc"
