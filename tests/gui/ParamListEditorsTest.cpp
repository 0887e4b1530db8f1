// The parameter-list kinds' editors (Pulsar, OWEN, Televac, cryopump, Betar): a new device's
// settings by kind, the numbers refused outside their width (never cut to low bits), the
// Pulsar Modbus block size and "RTU через TCP", the tag editors' binding and controls, and
// every kind's device and tag opened from the window on the loaded file: Cancel changes
// nothing, OK writes.
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>

#include "DeviceEditorsKit.h"
#include "GuiTestRegistry.h"
#include "TestEditors.h"
#include "WindowEditKit.h"
#include "drivers/equipment/owen/OwenDevice.h"
#include "drivers/flow/pulsar/PulsarDevice.h"
#include "drivers/flow/pulsar/PulsarModbusCounter.h"
#include "gui/editors/ParamListDeviceForm.h"
#include "gui/editors/ParamListTagForms.h"
#include "gui/main/MainForm.h"
#include "model/ParamsDevice.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// Passes straight to ShowDeviceEditor, typed as the parameter-list form. NewDevice and Numbers
// open it with no source, OwnControls with a device found in the loaded file, and ReadOnlyDevice
// with AReadOnly set.
std::unique_ptr<TParamListDeviceForm> OpenDevice(TDeviceType AKind, const TDevice* ASource = nullptr,
                                                 bool AReadOnly = false) {
  return ShowDeviceEditor<TParamListDeviceForm>(AKind, ASource, AReadOnly);
}

// Reads the ID through the form's Member() accessor on the edited Device(). Numbers therefore
// checks what the form stored in the device, not the text left in IDEdit.
int64_t ShownID(TParamListDeviceForm& AForm) { return AForm.Member().GetID(AForm.Device()); }

// The file's device of each kind and its tag.
struct TFileDevice {
  // The device's name in DeviceEditorsConfig, used by FindDevice and FindTag and as the data row's
  // name.
  const char* Name;
  // The key NewTagBinding matches on; no two rows share a kind, so each lookup finds one device.
  TDeviceType Kind;
  // Passed to FindTag with Name. FromTheWindow renames it to "Новое" and then finds it as
  // "Г.Новое", so the part before the dot stays.
  const char* Tag;
};
// Nine rows, one per kind listed in NewDevice_data. FromTheWindow_data uses a row's position as
// its index, so the order matters only there.
constexpr TFileDevice FILE_DEVICES[] = {
    {"ТРМ", dtTRM138, "Г.Т"},           {"CC-10", dtCC10, "Г.Т"},        {"MX4A", dtMX4A, "Г.Т"},
    {"Крионасос", dtCryoPump, "Г.Т"},  {"Пульсар V4", dtPulsarV4, "Г.Т"}, {"SANEXT", dtSANEXT, "Г.Т"},
    {"Пульсар вода", dtPulsarWC, "Г.Т"}, {"Бетар", dtBetarWater, "Г.Т"}, {"Пульсар M", dtPulsarModbusCounter, "Г.Т"},
};

}  // namespace

// Each private slot is a Qt Test function, and a slot ending in _data supplies rows to the slot of
// the same name without it.
class TParamListEditorsTest : public QObject {
  Q_OBJECT
 private slots:
  // Kinds keyed by a serial number start their ID at 0 with a 1000 wait. Kinds keyed by an address
  // start at 1 with 10000. Pulsar Modbus mixes the two: ID 1, wait 1000.
  void NewDevice_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("idLabel");
    QTest::addColumn<QStringList>("shown");  // ID, tries, wait
    QTest::newRow("OWEN") << int(dtTRM138) << "Настройки ТРМ138" << "Сетевой адрес" << QStringList{"1", "3", "10000"};
    QTest::newRow("CC-10") << int(dtCC10) << "Настройка CC-10" << "Сетевой адрес" << QStringList{"1", "3", "10000"};
    QTest::newRow("MX4A") << int(dtMX4A) << "Настройка MX4A" << "Сетевой адрес" << QStringList{"1", "3", "10000"};
    QTest::newRow("cryopump") << int(dtCryoPump) << "Настройка крионасоса KDCP-IC" << "Сетевой номер"
                              << QStringList{"1", "3", "10000"};
    QTest::newRow("Pulsar V4") << int(dtPulsarV4) << "Настройка теплосчётчика Пульсар V4" << "Серийный номер"
                               << QStringList{"0", "3", "1000"};
    QTest::newRow("SANEXT") << int(dtSANEXT) << "Настройка теплосчётчика SANEXT mono RM" << "Серийный номер"
                            << QStringList{"0", "3", "1000"};
    QTest::newRow("Pulsar water") << int(dtPulsarWC) << "Настройка счётчика воды Пульсар" << "Серийный номер"
                                  << QStringList{"0", "3", "1000"};
    QTest::newRow("Betar") << int(dtBetarWater) << "Настройка Бетар СХВЭ/СГВЭ" << "Сетевой адрес"
                           << QStringList{"1", "3", "10000"};
    QTest::newRow("Pulsar Modbus") << int(dtPulsarModbusCounter) << "Настройка счётчика импульсов Пульсар (Modbus)"
                                   << "Modbus ID" << QStringList{"1", "3", "1000"};
  }
  // Each kind opens as a new device with no source, so every value compared here is that kind's
  // default.
  void NewDevice() {
    QFETCH(int, kind);
    QFETCH(QString, caption);
    QFETCH(QString, idLabel);
    QFETCH(QStringList, shown);
    // The runtime is declared before the form, so the form is destroyed first, since locals go in
    // reverse order.
    TGuiRuntime runtime;
    auto form = OpenDevice(static_cast<TDeviceType>(kind));
    QCOMPARE(form->windowTitle(), caption);
    // The loop assigns rather than ORs, so the result comes from the last label whose buddy is
    // IDEdit.
    bool labelled = false;
    for (QLabel* any : form->TabSheet1->findChildren<QLabel*>())
      if (any->buddy() == form->IDEdit) labelled = any->text() == idLabel;
    QVERIFY(labelled);
    QCOMPARE(form->DeviceNameEdit->text(), QString("Устройство"));
    QVERIFY(form->EnablePollCheckBox->isChecked());
    QCOMPARE((QStringList{form->IDEdit->text(), form->Link.TryCountEdit->text(), form->Link.TryDelayEdit->text()}),
             shown);
    // Only the kind's own controls exist.
    QCOMPARE(form->Adress11BitsButton != nullptr, kind == dtTRM138);
    // The null check for kinds without a block-size edit comes before any dereference, and the
    // dereferences below are guarded by kind.
    QCOMPARE(form->RegsCountEdit != nullptr, kind == dtPulsarModbusCounter);
    // A new OWEN device starts with 11-bit addressing, and only that radio button is checked.
    if (kind == dtTRM138) QVERIFY(form->Adress11BitsButton->isChecked() && !form->Adress8BitsButton->isChecked());
    // A new Pulsar Modbus counter starts on 16 channels with a block of 20 registers.
    if (kind == dtPulsarModbusCounter) {
      QVERIFY(form->Channel16RadioButton->isChecked());
      QCOMPARE(form->RegsCountEdit->text(), QString("20"));
    }
  }

  // Numbers outside the setting's width are refused with the range, never kept in low bits.
  void Numbers_data() {
    // These are the kind to open, the text typed into IDEdit, and whether an error is expected.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("refused");
    // This is the ID the device must hold afterwards: the typed value when accepted, the new
    // device's default when refused.
    QTest::addColumn<qlonglong>("stored");
    // 300 exceeds the 8-bit range 0..255. Keeping only its low byte would give 300 − 256 = 44, so
    // the row expects the default 1 unchanged.
    QTest::newRow("Televac 300") << int(dtCC10) << "300" << true << 1ll;  // never 44
    QTest::newRow("Televac 255") << int(dtMX4A) << "255" << false << 255ll;
    QTest::newRow("cryopump 300") << int(dtCryoPump) << "300" << true << 1ll;
    // For a 16-bit address, 70000 − 65536 = 4464 is what a cut would keep; 65535 below is the
    // largest accepted value.
    QTest::newRow("OWEN 70000") << int(dtTRM138) << "70000" << true << 1ll;  // never 4464
    QTest::newRow("OWEN 65535") << int(dtTRM138) << "65535" << false << 65535ll;
    QTest::newRow("OWEN -1") << int(dtTRM138) << "-1" << true << 1ll;
    QTest::newRow("Pulsar 99999999") << int(dtPulsarV4) << "99999999" << false << 99999999ll;
    // The letter makes the text no number. The stored value stays 0 because serial-number kinds
    // start at 0.
    QTest::newRow("Pulsar text") << int(dtPulsarWC) << "12a" << true << 0ll;
    // This is the 32-bit top, 2^32 − 1. The next row, one more, must be refused rather than wrap
    // to 0.
    QTest::newRow("Betar 4294967295") << int(dtBetarWater) << "4294967295" << false << 4294967295ll;
    QTest::newRow("Betar 4294967296") << int(dtBetarWater) << "4294967296" << true << 1ll;
    // The Modbus ID has the same 8-bit limit as the Televac address.
    QTest::newRow("Modbus ID 256") << int(dtPulsarModbusCounter) << "256" << true << 1ll;
  }
  void Numbers() {
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(bool, refused);
    QFETCH(qlonglong, stored);
    TGuiRuntime runtime;
    auto form = OpenDevice(static_cast<TDeviceType>(kind));
    // Setting the text alone runs the check and, when the text passes, stores the value; no OK
    // click is involved.
    form->IDEdit->setText(text);
    QCOMPARE(!EditError(form->IDEdit).isEmpty(), refused);
    QCOMPARE(ShownID(*form), stored);
  }

  void BlockSize_data() {
    // The error text is "" for an accepted value and "*" for any non-empty error.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    // The block size the counter must hold; every refused row keeps the default 20.
    QTest::addColumn<int>("stored");
    QTest::newRow("0") << "0" << "Параметр не может быть меньше 0!" << 20;
    QTest::newRow("126") << "126" << "Параметр не может быть больше 125!" << 20;
    // 1 register holds no archive value: the loader would raise it to 2.
    QTest::newRow("1") << "1" << "Параметр не может быть меньше 0!" << 20;
    QTest::newRow("2") << "2" << "" << 2;
    QTest::newRow("125") << "125" << "" << 125;
    // "1O" ends in the letter O, not zero, so no specific message is pinned, only that there is
    // one.
    QTest::newRow("text") << "1O" << "*" << 20;
  }
  // The block size is read back through MaxRegsCount on the form's device, cast to the Modbus
  // counter type.
  void BlockSize() {
    QFETCH(QString, text);
    QFETCH(QString, error);
    QFETCH(int, stored);
    TGuiRuntime runtime;
    auto form = OpenDevice(dtPulsarModbusCounter);
    form->RegsCountEdit->setText(text);
    // "*" switches from matching the exact message to only checking that some error is shown.
    if (error == "*")
      QVERIFY(!EditError(form->RegsCountEdit).isEmpty());
    else
      QCOMPARE(EditError(form->RegsCountEdit), error);
    QCOMPARE(static_cast<TPulsarModbusCounter&>(form->Device()).MaxRegsCount(), uint16_t(stored));
  }

  // The own radio buttons act when clicked; "RTU через TCP" follows the channels.
  void OwnControls() {
    TGuiRuntime runtime;
    // Loading the shared file gives devices whose values differ from a new device's defaults.
    runtime.Load(DeviceEditorsConfig());
    TDevice* owen = FindDevice(runtime.Config(), "ТРМ");
    QVERIFY(owen);
    auto form = OpenDevice(dtTRM138, owen);
    // The file's OWEN device uses 8-bit addressing, unlike the 11-bit default of a new one.
    QVERIFY(form->Adress8BitsButton->isChecked());
    // click() fires the button's signal, so the device changes at once, before any OK.
    form->Adress11BitsButton->click();
    QCOMPARE(static_cast<TOwenDevice&>(form->Device()).AddressSize(), uint8_t(11));

    TDevice* counter = FindDevice(runtime.Config(), "Пульсар M");
    QVERIFY(counter);
    auto modbus = OpenDevice(dtPulsarModbusCounter, counter);
    // TCP main channel: offered; serial reserve: hidden.
    QVERIFY(!modbus->RTUOverIPCheckBox->isHidden());
    QVERIFY(modbus->ResRTUOverIPCheckBox->isHidden());
    // The main-channel box stores RTU-over-IP for channel index 0.
    modbus->RTUOverIPCheckBox->setChecked(true);
    QVERIFY(static_cast<TPulsarModbusCounter&>(modbus->Device()).GetRTUOverIP(0));
    // The 10-channel button switches the counter type to pmtCH10 immediately.
    modbus->Channel10RadioButton->click();
    QCOMPARE(static_cast<TPulsarModbusCounter&>(modbus->Device()).CounterType(), pmtCH10);
    // The try count is read back only after OkButtonClick.
    modbus->Link.TryCountEdit->setText("7");
    modbus->OkButtonClick();
    QCOMPARE(static_cast<TPulsarModbusCounter&>(modbus->Device()).TryCount(), 7u);
  }

  void ReadOnlyDevice() {
    TGuiRuntime runtime;
    // This is a new Modbus counter opened read-only. Every listed control, including the
    // block-size edit only this kind has, must be disabled, and so must OK.
    auto form = OpenDevice(dtPulsarModbusCounter, nullptr, true);
    for (QWidget* control : std::initializer_list<QWidget*>{form->DeviceNameEdit, form->IDEdit, form->Channel10RadioButton,
                                                             form->RegsCountEdit, form->Link.TryCountEdit,
                                                             form->RTUOverIPCheckBox})
      QVERIFY(!control->isEnabled());
    QVERIFY(!form->OkButton->isEnabled());
  }

  // A new tag is bound to the parameter shown; a group's change binds to its first parameter.
  void NewTagBinding_data() {
    QTest::addColumn<int>("kind");
    // Each row carries only the kind; NewTagBinding finds the matching device by name.
    for (const TFileDevice& device : FILE_DEVICES) QTest::newRow(device.Name) << int(device.Kind);
  }
  void NewTagBinding() {
    QFETCH(int, kind);
    TGuiRuntime runtime;
    runtime.Load(DeviceEditorsConfig());
    TDevice* device = nullptr;
    // The last row with the kind wins; kinds are unique, so there is one match.
    for (const TFileDevice& row : FILE_DEVICES)
      if (row.Kind == kind) device = FindDevice(runtime.Config(), row.Name);
    QVERIFY(device);
    // A null tag opens a new tag. The base editor type is used because each kind has its own tag
    // form.
    auto form = OpenTagEditor<TParamTagEditorBase>(*device, nullptr);
    QVERIFY(form);
    // ShownParam is optional; a new tag must show some parameter, or the test stops here.
    const std::optional<TParamInfo> first = form->ShownParam();
    QVERIFY(first);
    QCOMPARE(form->TagNameEdit->text().toStdString(), first->Name);
    QCOMPARE(form->Tag().Description(), first->Description);
    // Only Betar hides the group list.
    QCOMPARE(form->GroupsBox->isHidden(), kind == dtBetarWater);
    // For the cryopump, the form's GroupsBox member is a widget named "GroupsComboBox"; for the
    // other kinds it is named "GroupsBox".
    QCOMPARE(QString(form->GroupsBox->objectName()),
             QString(kind == dtCryoPump ? "GroupsComboBox" : "GroupsBox"));
    // This runs only with a second group to switch to, and never for Betar, whose list is hidden.
    if (form->GroupsBox->count() > 1 && kind != dtBetarWater) {
      // Switching to the second group must rebind the tag: a parameter from a different group, and
      // the tag name following it.
      form->GroupsBox->setCurrentIndex(1);
      const std::optional<TParamInfo> other = form->ShownParam();
      QVERIFY(other && other->Group != first->Group);
      QCOMPARE(form->TagNameEdit->text().toStdString(), other->Name);
    }
  }

  // An existing tag whose parameter is gone opens unchanged, the parameter list marked.
  void MissingParameterChangesNothing() {
    TGuiRuntime runtime;
    runtime.Load(DeviceEditorsConfig());
    TDevice* cryo = FindDevice(runtime.Config(), "Крионасос");
    TTag* tag = FindTag(runtime.Config(), "Крионасос", "Г.Т");
    QVERIFY(cryo && tag);
    // The tag found in the file is a parameter-list tag, so its internal name can be set to one
    // the cryopump does not have.
    auto& bound = static_cast<TParamTag&>(*tag);
    bound.SetInternalName("Нет.Такого");
    bound.SetDescription("Своё");
    auto form = OpenTagEditor<TCryoPumpTagForm>(*cryo, tag);
    QVERIFY(form);
    // The editor must keep the unknown internal name, the tag's own name and its description
    // instead of rebinding them.
    QCOMPARE(static_cast<TParamTag&>(form->Tag()).InternalName(), std::string("Нет.Такого"));
    // FindTag took "Г.Т", and the tag's own name is the part after the dot.
    QCOMPARE(form->Tag().Name(), std::string("Т"));
    QCOMPARE(form->Tag().Description(), std::string("Своё"));
    // The missing parameter is marked on the parameter list itself.
    QVERIFY(!EditError(form->ParamsBox).isEmpty());
  }

  // Access follows the parameter; "Однократный опрос" closes the periods; read-only closes all.
  void AccessPollOnceReadOnly() {
    TGuiRuntime runtime;
    runtime.Load(DeviceEditorsConfig());
    TDevice* owen = FindDevice(runtime.Config(), "ТРМ");
    auto form = OpenTagEditor<TOwenTagForm>(*owen, nullptr);
    // AccessBox is checked before use because the loop dereferences it on every line.
    QVERIFY(form && form->AccessBox);
    bool sawReadOnly = false, sawWritable = false;
    // Every parameter of every group is shown in turn, and the access list must match each one.
    for (int group = 0; group < form->GroupsBox->count(); ++group) {
      form->GroupsBox->setCurrentIndex(group);
      for (int line = 0; line < form->ParamsBox->count(); ++line) {
        form->ParamsBox->setCurrentIndex(line);
        const std::optional<TParamInfo> param = form->ShownParam();
        QVERIFY(param);
        QCOMPARE(form->AccessBox->currentText(), QString(param->ReadOnly ? "Только чтение" : "Чтение и запись"));
        QCOMPARE(form->AccessBox->isEnabled(), !param->ReadOnly);
        (param->ReadOnly ? sawReadOnly : sawWritable) = true;
      }
    }
    // The loop must have met both read-only and writable parameters; otherwise one branch of the
    // check went untested.
    QVERIFY(sawReadOnly && sawWritable);
    // Ticking the box disables both period edits, and unticking enables them again.
    form->PollOnceCheckBox->setChecked(true);
    QVERIFY(!form->PeriodEdit->isEnabled() && !form->ResPeriodEdit->isEnabled());
    form->PollOnceCheckBox->setChecked(false);
    QVERIFY(form->PeriodEdit->isEnabled() && form->ResPeriodEdit->isEnabled());

    TTag* tag = FindTag(runtime.Config(), "ТРМ", "Г.Т");
    // This opens an existing tag read-only, so every listed control and OK must be disabled.
    auto readOnly = OpenTagEditor<TOwenTagForm>(*owen, tag, true);
    for (QWidget* control : std::initializer_list<QWidget*>{readOnly->GroupsBox, readOnly->ParamsBox,
                                                             readOnly->AccessBox, readOnly->TagNameEdit,
                                                             readOnly->PeriodEdit, readOnly->PollOnceCheckBox})
      QVERIFY(!control->isEnabled());
    QVERIFY(!readOnly->OkButton->isEnabled());
  }

  // The correction edit shows only for a parameter that takes one, a float in 15 digits.
  void PulsarCorrection() {
    QCOMPARE(CorrectionText(Value(0.1)), QString("0.1"));
    // 1/3 shows in 15 significant digits, as fifteen threes after "0.".
    QCOMPARE(CorrectionText(Value(1.0 / 3.0)), QString("0.333333333333333"));
    // An integer shows with no decimal point.
    QCOMPARE(CorrectionText(Value(int32_t{5})), QString("5"));
    TGuiRuntime runtime;
    runtime.Load(DeviceEditorsConfig());
    // The cast to TParamsDevice gives FindParam, used below to reach each shown parameter's own
    // record.
    auto* device = static_cast<TParamsDevice*>(FindDevice(runtime.Config(), "Пульсар V4"));
    auto form = OpenTagEditor<TPulsarTagForm>(*device, nullptr);
    QVERIFY(form);
    bool sawWith = false, sawWithout = false;
    for (int group = 0; group < form->GroupsBox->count(); ++group) {
      form->GroupsBox->setCurrentIndex(group);
      for (int line = 0; line < form->ParamsBox->count(); ++line) {
        form->ParamsBox->setCurrentIndex(line);
        // The shown parameter is looked up by its full name and must be a Pulsar parameter, or the
        // test stops.
        const auto* param = dynamic_cast<const TPulsarParam*>(device->FindParam(form->ShownParam()->FullName));
        QVERIFY(param);
        QCOMPARE(!form->CorrectValueEdit->isHidden(), param->EnableCorrection());
        (param->EnableCorrection() ? sawWith : sawWithout) = true;
        // Text is typed only where the edit is visible and the tag is a float.
        if (param->EnableCorrection() && form->Tag().GetvType() == varSingle) {
          form->CorrectValueEdit->setText("2.5");
          QCOMPARE(static_cast<TPulsarTag&>(form->Tag()).CorrectValue().AsDouble(), 2.5);
          // A text that is not a number is refused, and the last accepted 2.5 stays in the tag.
          form->CorrectValueEdit->setText("abc");
          QVERIFY(!EditError(form->CorrectValueEdit).isEmpty());
          QCOMPARE(static_cast<TPulsarTag&>(form->Tag()).CorrectValue().AsDouble(), 2.5);
        }
      }
    }
    // Both kinds of parameter must have been met, so visible and hidden states were each checked.
    QVERIFY(sawWith && sawWithout);
  }

  // Each kind's device and tag from the window: Cancel leaves the file as it was, OK writes.
  void FromTheWindow_data() {
    QTest::addColumn<int>("row");
    // The row index, named after the device, selects one FILE_DEVICES entry.
    for (int i = 0; i < static_cast<int>(std::size(FILE_DEVICES)); ++i) QTest::newRow(FILE_DEVICES[i].Name) << i;
  }
  void FromTheWindow() {
    QFETCH(int, row);
    const TFileDevice& file = FILE_DEVICES[row];
    TWindowEditFixture f(DeviceEditorsConfig());
    TConfiguration& config = f.Config();
    TDevice* device = FindDevice(config, file.Name);
    QVERIFY(device);
    // The step finds its edits by object name. It fails if the dialog the window opens is not the
    // parameter-list device form.
    auto deviceStep = [](QDialog& ADialog) {
      QVERIFY(dynamic_cast<TParamListDeviceForm*>(&ADialog));
      Child<QLineEdit>(ADialog, "DescrEdit")->setText("Изменено");
      Child<QLineEdit>(ADialog, "TryCountEdit")->setText("9");
    };
    auto tagStep = [](QDialog& ADialog) {
      QVERIFY(dynamic_cast<TParamTagEditorBase*>(&ADialog));
      Child<QLineEdit>(ADialog, "TagNameEdit")->setText("Новое");
      Child<QLineEdit>(ADialog, "PeriodEdit")->setText("700");
    };
    // Cancelled and Accepted are each expected to return an empty QString.
    QCOMPARE(f.Cancelled(device, deviceStep), QString());
    // After the cancel the tag is still found under its old name.
    QCOMPARE(f.Cancelled(FindTag(config, file.Name, file.Tag), tagStep), QString());

    QCOMPARE(f.Accepted(device, deviceStep), QString());
    QCOMPARE(device->Description(), std::string("Изменено"));
    // After OK the tag answers to its new name, with the group part kept.
    QCOMPARE(f.Accepted(FindTag(config, file.Name, file.Tag), tagStep), QString());
    TTag* renamed = FindTag(config, file.Name, "Г.Новое");
    QVERIFY(renamed);
    // Period index 0 is the one PeriodEdit sets, so it reads back 700.
    QCOMPARE(renamed->GetPeriod(0), 700u);
    const std::string saved = TestFolder() + "/param-list-saved.cfx";
    // Saving writes the accepted try count of 9 into the file as its trycount attribute.
    config.SaveConfig(saved);
    QVERIFY(ReadWholeFile(saved).find("trycount=\"9\"") != std::string::npos);
  }
};

// ZORVU_GUI_TEST registers the class with the GUI test suite. The .moc include after it brings in
// the code moc generates for this file's Q_OBJECT class.
ZORVU_GUI_TEST(TParamListEditorsTest)
#include "ParamListEditorsTest.moc"
