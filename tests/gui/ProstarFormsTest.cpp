// The Prostar PR6100 editors and control dialog: a new tag bound to the first parameter, an
// opened tag left as it is, the access list and the periods, the device editor's number
// fields; the control dialog's write values, and its writes reaching the libmodbus slave.
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "TestEditors.h"
#include "drivers/prostar/ProstarDevice.h"
#include "gui/dialogs/PR6100ControlForm.h"
#include "gui/editors/PR100DeviceForm.h"
#include "gui/editors/ProstarTagForm.h"
#include "gui/main/MainForm.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/ConfigChannels.h"
#include "model/DevicesList.h"
#include "model/MainWindowHooks.h"
#include "support/ModbusSlaveProcess.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

std::unique_ptr<TProstarPR6100> NewPR6100() {
  std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(dtProstarPR6100);
  return std::unique_ptr<TProstarPR6100>(static_cast<TProstarPR6100*>(device.release()));
}

std::unique_ptr<TProstarTagForm> TagForm(TDevice& ADevice, TTag* ATag, bool AReadOnly = false) {
  std::string error;
  std::unique_ptr<TTagForm> form = TTagForm::CreateTagForm(nullptr, &ADevice, ATag, AReadOnly, error);
  auto* prostar = dynamic_cast<TProstarTagForm*>(form.get());
  if (!prostar) return nullptr;
  form.release();
  if (ATag) prostar->Tag().Assign(*ATag);
  prostar->show();
  return std::unique_ptr<TProstarTagForm>(prostar);
}

std::string ProstarConfig(uint16_t APort) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><channels><channel type=\"ethernet\" name=\"Line\" "
         "host=\"127.0.0.1\" port=\"" + std::to_string(APort) +
         "\" timeout=\"300\" recperiod=\"300\"/></channels><groups/><devices><device type=\"pr6100\" name=\"Pump\" "
         "channel=\"Line\" id=\"1\" trycount=\"0\" trydelay=\"0\"><groups><group name=\"G\"/></groups><tags>"
         "<tag name=\"d-00\" type=\"18\" group=\"G\" access=\"1\" addr=\"3328\" space=\"2\" period=\"100\" "
         "rperiod=\"100\"/></tags></device></devices></root>";
}

}  // namespace

class TProstarFormsTest : public QObject {
  Q_OBJECT
 private slots:
  // A new tag shows "Диагностика" and its first parameter, and is bound to it: register, type,
  // description; the parameter is read-only, so is the tag, and the access list is locked.
  void NewTagTakesTheFirstParameter() {
    TGuiRuntime runtime;
    auto device = NewPR6100();
    auto form = TagForm(*device, nullptr);
    QVERIFY(form);
    QCOMPARE(form->GroupsBox->currentText(), QString("Диагностика"));
    QCOMPARE(form->GroupsBox->currentIndex(), 0);
    QCOMPARE(form->ParamsBox->currentIndex(), 0);
    QCOMPARE(form->ParamsBox->currentText(), QString("D-00 (Выходная частота, Гц)"));
    QCOMPARE(form->ParamsBox->toolTip(), form->ParamsBox->currentText());
    TProstarTag& tag = form->ProstarTag();
    QCOMPARE(int(tag.Addr()), 0x0D00);
    QCOMPARE(int(tag.GetvType()), 18);
    QCOMPARE(tag.Description(), std::string("Выходная частота, Гц"));
    QCOMPARE(form->DescrMemo->toPlainText(), QString("Выходная частота, Гц"));
    QCOMPARE(form->AccessBox->currentText(), QString("Только чтение"));
    QVERIFY(!form->AccessBox->isEnabled());
    QCOMPARE(tag.AccessType(), atRead);
    QCOMPARE(form->PeriodEdit->text(), QString("1000"));
    QCOMPARE(form->ResPeriodEdit->text(), QString("1000"));
  }

  // Opening a tag writes nothing into it, whatever its register: a read-only parameter, a
  // writable one, one the catalogue does not know.
  void OpenedTagIsLeftAsItIs_data() {
    QTest::addColumn<int>("addr");
    QTest::addColumn<int>("access");
    QTest::addColumn<QString>("shown");
    QTest::newRow("read-only parameter, full access") << 0x0D00 << int(atFull) << "D-00 (Выходная частота, Гц)";
    QTest::newRow("writable parameter, write only") << 0x0001 << int(atWrite) << "P0.01 (Источник задания частоты)";
    QTest::newRow("unknown register") << 0x1234 << int(atFull) << "";
  }
  void OpenedTagIsLeftAsItIs() {
    QFETCH(int, addr);
    QFETCH(int, access);
    QFETCH(QString, shown);
    TGuiRuntime runtime;
    auto device = NewPR6100();
    TProstarTag tag;
    tag.SetName("Mine");
    tag.SetAddr(static_cast<uint16_t>(addr));
    tag.SetvType(varInteger);
    tag.SetDescription("своё");
    tag.SetAccessType(static_cast<TTagAccessType>(access));
    auto form = TagForm(*device, &tag);
    QCOMPARE(form->ParamsBox->currentText(), shown);
    TProstarTag& edited = form->ProstarTag();
    QCOMPARE(int(edited.Addr()), addr);
    QCOMPARE(int(edited.GetvType()), int(varInteger));
    QCOMPARE(edited.Description(), std::string("своё"));
    QCOMPARE(int(edited.AccessType()), access);
    QCOMPARE(form->TagNameEdit->text(), QString("Mine"));
  }

  // Choosing a writable parameter unlocks the access list, which keeps the tag's access; the
  // tag takes the parameter's register, type and description, not its name.
  void WritableParameterKeepsTheAccess() {
    TGuiRuntime runtime;
    auto device = NewPR6100();
    TProstarTag tag;
    tag.SetName("Mine");
    tag.SetAddr(0x0D01);
    tag.SetAccessType(atWrite);
    auto form = TagForm(*device, &tag);
    QCOMPARE(form->AccessBox->currentText(), QString("Только чтение"));
    QVERIFY(!form->AccessBox->isEnabled());
    form->GroupsBox->setCurrentText("Основные функции");
    QCOMPARE(form->GroupsBox->toolTip(), QString("Основные функции"));
    QCOMPARE(form->ParamsBox->currentIndex(), 0);
    QVERIFY(form->AccessBox->isEnabled());
    QCOMPARE(form->AccessBox->currentText(), QString("Только запись"));
    TProstarTag& edited = form->ProstarTag();
    QCOMPARE(edited.AccessType(), atWrite);
    QCOMPARE(int(edited.Addr()), 0x0000);
    QCOMPARE(edited.Description(), std::string("Режим управления"));
    QCOMPARE(edited.Name(), std::string("Mine"));
    form->ParamsBox->setCurrentIndex(2);
    QCOMPARE(int(edited.Addr()), 0x0002);
    // Back to a read-only parameter: the tag becomes read-only.
    form->GroupsBox->setCurrentText("Диагностика");
    QCOMPARE(edited.AccessType(), atRead);
    QVERIFY(!form->AccessBox->isEnabled());
  }

  // "Однократный опрос" locks both period edits; unticked they unlock unless read-only. A bad
  // period is refused with its hint and the old one kept.
  void PollOnceAndPeriods_data() {
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("editable") << false;
    QTest::newRow("read-only") << true;
  }
  void PollOnceAndPeriods() {
    QFETCH(bool, readOnly);
    TGuiRuntime runtime;
    auto device = NewPR6100();
    auto form = TagForm(*device, nullptr, readOnly);
    QVERIFY(form->PeriodEdit->isEnabled() == !readOnly);
    form->PollOnceCheckBox->setChecked(true);
    QVERIFY(!form->PeriodEdit->isEnabled() && !form->ResPeriodEdit->isEnabled());
    form->PollOnceCheckBox->setChecked(false);
    QCOMPARE(form->PeriodEdit->isEnabled(), !readOnly);
    QCOMPARE(form->ResPeriodEdit->isEnabled(), !readOnly);
    QCOMPARE(form->OkButton->isEnabled(), !readOnly);
    QCOMPARE(form->TagNameEdit->isEnabled(), !readOnly);
    if (readOnly) return;
    QVERIFY(form->ProstarTag().PollOnce() == false);
    form->PeriodEdit->setText("5000000000");
    QVERIFY(!form->PeriodEdit->property(CHECK_ERROR_PROPERTY).toString().isEmpty());
    QCOMPARE(form->ProstarTag().GetPeriod(0), uint32_t{1000});
    form->ResPeriodEdit->setText("250");
    QCOMPARE(form->ProstarTag().GetPeriod(1), uint32_t{250});
  }

  // The device editor: defaults of a new device, the ID refused above 255 (never stored modulo),
  // the try settings, the connection-loss item, read-only.
  void DeviceEditor() {
    TGuiRuntime runtime;
    auto form = TDeviceForm::CreateDeviceForm(nullptr, dtProstarPR6100, false);
    auto* editor = dynamic_cast<TPR100DeviceForm*>(form.get());
    QVERIFY(editor);
    QCOMPARE(editor->windowTitle(), QString("Настройка Prostar PR6100"));
    editor->show();
    QCOMPARE(editor->IDEdit->text(), QString("1"));
    QVERIFY(editor->EnableBlockCheckBox->isChecked());
    QCOMPARE(editor->AllTagsComboBox->currentIndex(), 0);
    QCOMPARE(editor->TryCountEdit->text(), QString("3"));
    QCOMPARE(editor->TryDelayEdit->text(), QString("1000"));
    // No channel: neither "RTU через TCP" box.
    QVERIFY(editor->RTUOverIPCheckBox->isHidden() && editor->ResRTUOverIPCheckBox->isHidden());
    // A TCP main channel offers it, a serial reserve channel does not.
    runtime.Load(TConfigFixture()
                     .Channel("<channel type=\"ethernet\" name=\"Net\" host=\"127.0.0.1\" port=\"502\"/>")
                     .Channel("<channel type=\"serial\" name=\"Line\" port=\"/dev/ttyS0\" baud=\"9600\"/>")
                     .Xml());
    editor->Device().SetChannel(0, runtime.Config().Channels().GetChannel(0));
    editor->Device().SetChannel(1, runtime.Config().Channels().GetChannel(1));
    editor->UpdateRTUBoxes();
    QVERIFY(!editor->RTUOverIPCheckBox->isHidden() && editor->ResRTUOverIPCheckBox->isHidden());
    editor->IDEdit->setText("300");
    QCOMPARE(editor->IDEdit->property(CHECK_ERROR_PROPERTY).toString(), QString("Допустимы значения от 0 до 255"));
    QCOMPARE(editor->IDEdit->toolTip(), QString("Допустимы значения от 0 до 255"));
    QCOMPARE(int(editor->PR6100().ID()), 1);
    editor->IDEdit->setText("17");
    QCOMPARE(int(editor->PR6100().ID()), 17);
    QVERIFY(editor->IDEdit->toolTip().isEmpty());
    editor->TryCountEdit->setText("-1");
    QCOMPARE(editor->PR6100().TryCount(), uint32_t{3});
    editor->TryDelayEdit->setText("2500");
    QCOMPARE(editor->PR6100().TryDelay(), uint32_t{2500});
    editor->AllTagsComboBox->setCurrentIndex(1);
    QVERIFY(!editor->PR6100().AllTagsBad());
    editor->DescrEdit->setText("Насос 1");
    QCOMPARE(editor->PR6100().Description(), std::string("Насос 1"));
    auto readOnly = TDeviceForm::CreateDeviceForm(nullptr, dtProstarPR6100, true);
    auto* locked = static_cast<TPR100DeviceForm*>(readOnly.get());
    QVERIFY(!locked->OkButton->isEnabled());
    for (QWidget* control : std::initializer_list<QWidget*>{locked->DeviceNameEdit, locked->IDEdit, locked->TryCountEdit,
                                                            locked->AllTagsComboBox, locked->RTUOverIPCheckBox})
      QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    QVERIFY(locked->ChannelsGroupBox->isEnabled());
  }

  // The control dialog on write values: "Старт" with 25.5 sets Freq and then Start/Stop; "25,5"
  // only turns the edit red; "Стоп" leaves Freq as it was.
  void ControlDialogWriteValues() {
    TGuiRuntime runtime;
    auto device = NewPR6100();
    device->FreqTag()->SetValue(Value(12.25f));
    TPR6100ControlForm form(nullptr, *device);
    form.show();
    QCOMPARE(form.windowTitle(), QString("PR6100"));
    QCOMPARE(form.FreqEdit->text(), QString("12.25"));
    // A refused text writes nothing: both write values stay what the device's start gave them.
    const Value freqBefore = device->FreqTag()->GetWriteValue();
    const Value startBefore = device->StartTag()->GetWriteValue();
    form.FreqEdit->setText("25,5");
    QVERIFY(form.FreqEdit->styleSheet().contains("red"));
    form.StartButton->click();
    QVERIFY(device->FreqTag()->GetWriteValue() == freqBefore);
    QVERIFY(device->StartTag()->GetWriteValue() == startBefore);
    form.FreqEdit->setText("25.5");
    QVERIFY(!form.FreqEdit->styleSheet().contains("red"));
    form.StartButton->click();
    QCOMPARE(device->FreqTag()->GetWriteValue().AsDouble(), 25.5);
    QCOMPARE(int(device->FreqTag()->GetWriteValue().VarType()), int(varSingle));
    QCOMPARE(device->StartTag()->GetWriteValue().AsBoolean(), true);
    form.StopButton->click();
    QCOMPARE(device->StartTag()->GetWriteValue().AsBoolean(), false);
    QCOMPARE(device->FreqTag()->GetWriteValue().AsDouble(), 25.5);
    QTest::keyClick(&form, Qt::Key_Escape);
    QVERIFY(!form.isVisible());
  }

  // Through the window in run mode against the slave: the button shows for the running
  // inverter, "Старт" with 25.5 writes 18 and 2550 to 0x2000/0x2001, "25,5" sends nothing,
  // "Стоп" writes 1.
  void ControlDialogReachesTheSlave() {
    test::TModbusSlaveProcess slave({"--tcp", "0", "--size", "8194", "--holding", "3328=4950", "--print-writes"});
    QVERIFY(slave.Port() > 0);
    TGuiRuntime runtime;
    runtime.Load(ProstarConfig(slave.Port()));
    TMainForm form;
    form.Initialize();
    form.show();
    TDevicesList& devices = runtime.Config().DevicesList();
    TDevice* pump = devices.GetDevice(devices.FindDeviceByFullName("Pump"));
    form.GoToObject(pump);
    auto* control = form.ButtonsPanel().findChild<QPushButton*>("ControlButton1");
    QVERIFY(!control->isVisible());
    form.Modes().StartCommand();
    QVERIFY(AppState().Running());
    QTRY_VERIFY_WITH_TIMEOUT((pump->Tags().GetItem(0)->GetQuality() & 0xC0) == 0xC0, 10000);
    form.RefreshLists();
    QVERIFY(control->isVisible());
    bool shown = false;
    runtime.Dialogs->Script = [&](QDialog& ADialog) {
      auto& dialog = static_cast<TPR6100ControlForm&>(ADialog);
      shown = true;
      dialog.FreqEdit->setText("25,5");
      dialog.StartButton->click();
      dialog.FreqEdit->setText("25.5");
      dialog.StartButton->click();
      // The start is sent before the stop is asked for.
      slave.WaitLine("write holding 8193 ");
      dialog.StopButton->click();
      return int(QDialog::Rejected);
    };
    control->click();
    QVERIFY(shown);
    // "25,5" sent nothing: the writes are the start with its set point, then the stop.
    auto writes = [&] {
      std::vector<std::string> lines;
      for (const std::string& line : slave.Lines())
        if (line.rfind("write ", 0) == 0) lines.push_back(line);
      return lines;
    };
    QTRY_VERIFY_WITH_TIMEOUT(writes().size() >= 3, 10000);
    // The device writes its control block whole, so the stop may send the unchanged set point again.
    std::vector<std::string> sent = writes();
    sent.resize(3);
    QCOMPARE(sent, (std::vector<std::string>{"write holding 8192 18", "write holding 8193 2550",
                                            "write holding 8192 1"}));
    // With an OPC DA client connected the button is not offered.
    MainWindowLink().OPCClientsCount.store(1);
    form.RefreshLists();
    QVERIFY(!control->isVisible());
    MainWindowLink().OPCClientsCount.store(0);
    form.Modes().StopCommand();
  }
};

ZORVU_GUI_TEST(TProstarFormsTest)
#include "ProstarFormsTest.moc"
