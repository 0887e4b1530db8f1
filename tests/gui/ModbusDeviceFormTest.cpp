// The Modbus device editor: a new device, the block list and its tied range edits, the
// refused values (IDs, sizes, addresses, counts, commands), several blocks at once, planning,
// "RTU через TCP" by channel, read-only, and OK and Cancel on a device of a loaded file.
#include <QtTest/QtTest>
#include <QtGui/QAction>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include "ConfigKit.h"
#include "DeviceEditorsKit.h"
#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "TestEditors.h"
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/spt940/Spt940Device.h"
#include "gui/editors/BlocksPanel.h"
#include "gui/editors/ModbusDeviceForm.h"
#include "gui/editors/SelectChannelForm.h"
#include "gui/main/MainForm.h"
#include "model/Config.h"
#include "model/DevicesList.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

std::string EditorsConfig() { return ReadWholeFile(std::string(ZORVU_SOURCE_DIR) + "/tests/unit/gui/configs/modbus-editors.cfx"); }

std::unique_ptr<TModbusDeviceForm> OpenEditor(TDeviceType AType = dtModbus, const TDevice* ASource = nullptr,
                                              bool AReadOnly = false) {
  return ShowDeviceEditor<TModbusDeviceForm>(AType, ASource, AReadOnly);
}

QString Error(QWidget* AEdit) { return AEdit->property(CHECK_ERROR_PROPERTY).toString(); }
bool Red(QWidget* AEdit) { return AEdit->styleSheet().contains("red"); }

TModbusBlock* Block(TModbusDeviceForm& AForm, int AIndex) {
  return dynamic_cast<TModbusBlock*>(AForm.ModbusDevice().Blocks().GetItem(AIndex));
}

// A fixed block added through the panel, reading with that command and count.
TModbusBlock* NewFixedBlock(TModbusDeviceForm& AForm, int ACmd, int ACount) {
  AForm.BlocksBox->AddBlockButtonClick();
  AForm.BlocksBox->CmdBox->setCurrentIndex(ACmd - 1);
  AForm.BlocksBox->CountEdit->setText(QString::number(ACount));
  return Block(AForm, AForm.ModbusDevice().Blocks().Count() - 1);
}

}  // namespace

class TModbusDeviceFormTest : public QObject {
  Q_OBJECT
 private slots:
  void NewDevice_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("caption");
    QTest::newRow("modbus") << int(dtModbus) << QString::fromUtf8(MODBUS_DEVICE_CAPTION);
    QTest::newRow("spt940") << int(dtSPT40Modbus) << QString::fromUtf8(SPT940_MODBUS_CAPTION);
  }
  // A new device: no blocks, the panel hidden, ID 1, sizes 125/2000/1/1, both single-write
  // commands on, "Все теги в BAD"; the SPT940 editor edits the meter's own class.
  void NewDevice() {
    QFETCH(int, type);
    QFETCH(QString, caption);
    TGuiRuntime runtime;
    auto form = OpenEditor(static_cast<TDeviceType>(type));
    QCOMPARE(form->windowTitle(), caption);
    QCOMPARE(dynamic_cast<TSPT940Modbus*>(&form->Device()) != nullptr, type == dtSPT40Modbus);
    QCOMPARE(form->BlocksBox->BlockListBox->count(), 0);
    QVERIFY(form->BlocksBox->BlockPanel->isHidden());
    QCOMPARE(form->IDEdit->text(), QString("1"));
    QCOMPARE(form->RegsCountEdit->text(), QString("125"));
    QCOMPARE(form->BitsCountEdit->text(), QString("2000"));
    QCOMPARE(form->RegsBreakEdit->text(), QString("1"));
    QCOMPARE(form->BitsBreakEdit->text(), QString("1"));
    QVERIFY(form->Use05CmdBox->isChecked() && form->Use06CmdBox->isChecked());
    QVERIFY(!form->WritePollBox->isChecked());
    QVERIFY(form->EnablePollBox->isChecked());
    QCOMPARE(form->AllTagsComboBox->currentText(), QString::fromUtf8("Все теги в BAD"));
    QCOMPARE(form->PageControl->count(), 4);
    // No channel: no "RTU через TCP".
    QVERIFY(!form->RTUOverIPCheckBox->isVisibleTo(form.get()));
  }

  // "Добавить": a fixed block 0..0 of holding registers with the device's defaults, its
  // range editable; the line reads "name (first - last)".
  void AddBlock() {
    TGuiRuntime runtime;
    auto form = OpenEditor();
    TBlocksPanel& panel = *form->BlocksBox;
    panel.AddBlockButtonClick();
    QCOMPARE(panel.BlockListBox->count(), 1);
    TModbusBlock* block = Block(*form, 0);
    QVERIFY(block->Fixed());
    QCOMPARE(panel.BlockListBox->item(0)->text(), QString::fromStdString(block->Name() + " (0 - 0)"));
    QVERIFY(panel.BlockListBox->item(0)->isSelected());
    QVERIFY(!panel.BlockPanel->isHidden());
    QCOMPARE(panel.StartRegEdit->text(), QString("0"));
    QCOMPARE(panel.EndRegEdit->text(), QString("0"));
    QCOMPARE(panel.CmdBox->currentText(), QString("READ HOLDING REGS (0x03)"));
    QCOMPARE(panel.PeriodEdit->text(), QString("1000"));
    QCOMPARE(panel.ResPeriodEdit->text(), QString("1000"));
    QCOMPARE(panel.TryCountEdit->text(), QString("3"));
    QCOMPARE(panel.TryDelayEdit->text(), QString("10000"));
    for (QWidget* edit : std::initializer_list<QWidget*>{panel.StartRegEdit, panel.EndRegEdit, panel.CountEdit,
                                                          panel.CmdBox})
      QVERIFY(edit->isEnabled());
    // An automatic block shows its range greyed; ticking "Фиксированный блок" enables it at once.
    panel.FixedBlockCheckBox->setChecked(false);
    QVERIFY(!block->Fixed());
    QVERIFY(!panel.StartRegEdit->isEnabled() && !panel.CmdBox->isEnabled());
    panel.FixedBlockCheckBox->setChecked(true);
    QVERIFY(panel.StartRegEdit->isEnabled() && panel.CountEdit->isEnabled());
    // The defaults follow the editor: the next block takes the period typed here.
    panel.PeriodEdit->setText("250");
    QCOMPARE(form->ModbusDevice().GetPeriod(0), 250u);
    panel.AddBlockButtonClick();
    QCOMPARE(Block(*form, 1)->GetPeriod(0), 250u);
  }

  // The count edit: the command's limit; a refused text paints it red and leaves count and
  // last address; numbers above 16 bits are refused with the range, never taken modulo.
  void Count_data() {
    QTest::addColumn<int>("cmd");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");  // the block's count afterwards (start is 10, count was 5)
    QTest::addColumn<QString>("hint");
    QTest::newRow("125 registers") << 3 << "125" << 125 << "";
    QTest::newRow("126 registers") << 3 << "126" << 5 << "";
    QTest::newRow("2000 coils") << 1 << "2000" << 2000 << "";
    QTest::newRow("2001 coils") << 1 << "2001" << 5 << "";
    QTest::newRow("zero") << 4 << "0" << 5 << "";
    QTest::newRow("no number") << 3 << "1x" << 5 << "";
    QTest::newRow("65537") << 1 << "65537" << 5 << QString::fromUtf8("Допустимы значения от 0 до 65535");
  }
  void Count() {
    QFETCH(int, cmd);
    QFETCH(QString, text);
    QFETCH(int, count);
    QFETCH(QString, hint);
    TGuiRuntime runtime;
    auto form = OpenEditor();
    TBlocksPanel& panel = *form->BlocksBox;
    TModbusBlock* block = NewFixedBlock(*form, cmd, 5);
    panel.StartRegEdit->setText("10");
    QCOMPARE(block->EndReg(), 14);
    panel.CountEdit->setText(text);
    QCOMPARE(int(block->Count()), count);
    QCOMPARE(int(block->EndReg()), 10 + count - 1);
    QCOMPARE(panel.EndRegEdit->text(), QString::number(10 + count - 1));
    QCOMPARE(Red(panel.CountEdit), count == 5);
    QCOMPARE(panel.CountEdit->toolTip(), hint);
    QCOMPARE(panel.BlockListBox->item(0)->text(),
             QString::fromStdString(block->Name() + " (10 - " + std::to_string(10 + count - 1) + ")"));
  }

  // The first and last address: the block's own checks, and 16 bits.
  void Addresses() {
    TGuiRuntime runtime;
    auto form = OpenEditor();
    TBlocksPanel& panel = *form->BlocksBox;
    TModbusBlock* block = NewFixedBlock(*form, 3, 100);
    panel.StartRegEdit->setText("65500");
    QVERIFY(Red(panel.StartRegEdit));
    QCOMPARE(Error(panel.StartRegEdit), QString("Invalid start address"));
    QCOMPARE(block->StartReg(), 0);
    panel.CountEdit->setText("36");
    panel.StartRegEdit->setText("0");
    panel.StartRegEdit->setText("65500");
    QVERIFY(!Red(panel.StartRegEdit));
    QCOMPARE(block->EndReg(), 65535);
    QCOMPARE(panel.EndRegEdit->text(), QString("65535"));
    // Above 16 bits: refused with its hint; 65536 + 5 is not address 5.
    panel.StartRegEdit->setText("65541");
    QCOMPARE(panel.StartRegEdit->toolTip(), QString::fromUtf8("Допустимы значения от 0 до 65535"));
    QCOMPARE(block->StartReg(), 65500);
    // The last address moves the count; below the first it is refused.
    panel.StartRegEdit->setText("100");
    panel.EndRegEdit->setText("109");
    QCOMPARE(block->Count(), 10);
    QCOMPARE(panel.CountEdit->text(), QString("10"));
    panel.EndRegEdit->setText("99");
    QCOMPARE(Error(panel.EndRegEdit), QString("Quantity of register < 1"));
    QCOMPARE(block->Count(), 10);
    // The font keeps its colour on the panel's own marks.
    QVERIFY(!panel.EndRegEdit->styleSheet().contains("yellow"));
  }

  // A read command whose limit the block's count exceeds is refused with the limit message;
  // one that can read it is taken.
  void Command() {
    TGuiRuntime runtime;
    auto form = OpenEditor();
    TBlocksPanel& panel = *form->BlocksBox;
    TModbusBlock* block = NewFixedBlock(*form, 1, 200);
    QCOMPARE(block->Count(), 200);
    panel.CmdBox->setCurrentIndex(2);
    QCOMPARE(block->Cmd(), 1);
    QCOMPARE(panel.CmdBox->currentIndex(), 0);
    QCOMPARE(panel.CmdBox->toolTip(), QString("Quantity of register > 125"));
    panel.CmdBox->setCurrentIndex(1);
    QCOMPARE(block->Cmd(), 2);
    QVERIFY(panel.CmdBox->toolTip().isEmpty());
    QCOMPARE(block->Count(), 200);
  }

  // Two blocks selected: name and range greyed; a period typed goes into both.
  void SeveralBlocks() {
    TGuiRuntime runtime;
    auto form = OpenEditor();
    TBlocksPanel& panel = *form->BlocksBox;
    NewFixedBlock(*form, 3, 2);
    NewFixedBlock(*form, 4, 2);
    panel.BlockListBox->item(0)->setSelected(true);
    panel.BlockListBox->item(1)->setSelected(true);
    QCOMPARE(panel.Selected().size(), size_t(2));
    QVERIFY(!panel.BlockNameEdit->isEnabled());
    QVERIFY(!panel.StartRegEdit->isEnabled() && !panel.EndRegEdit->isEnabled() && !panel.CountEdit->isEnabled());
    panel.PeriodEdit->setText("700");
    QCOMPARE(Block(*form, 0)->GetPeriod(0), 700u);
    QCOMPARE(Block(*form, 1)->GetPeriod(0), 700u);
    // The panel's own checks, and the block keeps its value.
    panel.TryCountEdit->setText("0");
    QCOMPARE(Error(panel.TryCountEdit), QString::fromUtf8(BLOCK_TRY_COUNT_ERROR));
    panel.ResPeriodEdit->setText("0");
    QCOMPARE(panel.ResPeriodEdit->toolTip(), QString::fromUtf8(BLOCK_PERIOD_ERROR));
    panel.TryDelayEdit->setText("-1");
    QCOMPARE(Error(panel.TryDelayEdit), QString::fromUtf8(BLOCK_TRY_DELAY_ERROR));
    panel.PeriodEdit->setText("4294967296");
    QVERIFY(Red(panel.PeriodEdit));
    QCOMPARE(Block(*form, 1)->GetPeriod(0), 700u);
    QCOMPARE(Block(*form, 1)->TryCount(), 3u);
    // Deleting asks first; No keeps them.
    runtime.Prompts->Answers = {TPromptAnswer::paNo, TPromptAnswer::paYes};
    panel.RemoveBlockButtonClick();
    QCOMPARE(form->ModbusDevice().Blocks().Count(), 2);
    QCOMPARE(runtime.Prompts->Texts.back(), std::string(DELETE_BLOCKS_QUESTION));
    QCOMPARE(runtime.Prompts->Titles.back(), std::string(MODBUS_DEVICE_CAPTION));
    panel.RemoveBlockButtonClick();
    QCOMPARE(form->ModbusDevice().Blocks().Count(), 0);
    QVERIFY(panel.BlockPanel->isHidden());
  }

  // Planning again drops automatic blocks; with no readable tags nothing is left.
  void Recalc() {
    TGuiRuntime runtime;
    auto form = OpenEditor();
    TBlocksPanel& panel = *form->BlocksBox;
    NewFixedBlock(*form, 3, 4);
    panel.FixedBlockCheckBox->setChecked(false);
    panel.RecalcBlocksButtonClick();
    QCOMPARE(panel.BlockListBox->count(), 0);
    QVERIFY(panel.BlockPanel->isHidden());
  }

  // The device's own fields: the edit-field rule for the ID, the form's own ranges for sizes.
  void Fields_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("kept");
    QTest::newRow("ID 256") << "IDEdit" << "256" << QString::fromUtf8("Допустимы значения от 0 до 255") << "1";
    QTest::newRow("ID 255") << "IDEdit" << "255" << "" << "255";
    QTest::newRow("regs 0") << "RegsCountEdit" << "0" << QString::fromUtf8(REGS_COUNT_ERROR) << "125";
    QTest::newRow("regs 126") << "RegsCountEdit" << "126" << QString::fromUtf8(REGS_COUNT_ERROR) << "125";
    QTest::newRow("regs 65661") << "RegsCountEdit" << "65661" << QString::fromUtf8(REGS_COUNT_ERROR) << "125";
    QTest::newRow("bits 2001") << "BitsCountEdit" << "2001" << QString::fromUtf8(BITS_COUNT_ERROR) << "2000";
    QTest::newRow("regs break 126") << "RegsBreakEdit" << "126" << QString::fromUtf8(REGS_BREAK_ERROR) << "1";
    QTest::newRow("bits break 0") << "BitsBreakEdit" << "0" << QString::fromUtf8(BITS_BREAK_ERROR) << "1";
    QTest::newRow("bits break 2000") << "BitsBreakEdit" << "2000" << "" << "2000";
  }
  void Fields() {
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(QString, kept);
    TGuiRuntime runtime;
    auto form = OpenEditor();
    auto* field = form->findChild<QLineEdit*>(edit);
    field->setText(text);
    QCOMPARE(field->toolTip(), message);
    QCOMPARE(Red(field), !message.isEmpty());
    TModbusDevice& device = form->ModbusDevice();
    const std::map<QString, int> stored = {{"IDEdit", device.ID()},
                                           {"RegsCountEdit", device.MaxRegsCount()},
                                           {"BitsCountEdit", device.MaxCoilsCount()},
                                           {"RegsBreakEdit", device.RegsBreak()},
                                           {"BitsBreakEdit", device.BitsBreak()}};
    QCOMPARE(QString::number(stored.at(edit)), kept);
    // The ID takes the edit-field rule's yellow text; the sizes keep their font.
    if (!message.isEmpty()) QCOMPARE(field->styleSheet().contains("yellow"), edit == "IDEdit");
  }

  // "RTU через TCP" is offered for a TCP channel only: shown as the file binds the device,
  // and following the picker's changes.
  void RTUOverIP() {
    TGuiRuntime runtime;
    runtime.Load(EditorsConfig());
    TConfiguration& config = runtime.Config();
    TDevice* pumps = FindDevice(config, "Цех.Насосная");
    TDevice* meter = FindDevice(config, "Счётчик");
    QVERIFY(pumps && meter);
    auto form = OpenEditor(dtModbus, pumps);
    QVERIFY(form->RTUOverIPCheckBox->isVisibleTo(form.get()));
    QVERIFY(form->RTUOverIPCheckBox->isChecked());
    QVERIFY(!form->ResRTUOverIPCheckBox->isVisibleTo(form.get()));
    auto serial = OpenEditor(dtModbus, meter);
    QVERIFY(!serial->RTUOverIPCheckBox->isVisibleTo(serial.get()));
    // Picking the TCP channel in the picker offers it; the serial line hides it again.
    auto* picker = serial->findChild<TSelectChannelForm*>();
    QVERIFY(picker);
    picker->ChannelsBox->setCurrentIndex(picker->ChannelsBox->findText(QString::fromUtf8("ПЛК")));
    QCOMPARE(serial->Device().GetChannel(0), pumps->GetChannel(0));
    QVERIFY(serial->RTUOverIPCheckBox->isVisibleTo(serial.get()));
    picker->ChannelsBox->setCurrentIndex(picker->ChannelsBox->findText(QString::fromUtf8("Линия 1")));
    QVERIFY(!serial->RTUOverIPCheckBox->isVisibleTo(serial.get()));
    // Read-only: the picker is not followed.
    auto readOnly = OpenEditor(dtModbus, meter, true);
    QVERIFY(!readOnly->RTUOverIPCheckBox->isVisibleTo(readOnly.get()));
  }

  // Read-only: OK off, every field off but the block list; Delete there still removes blocks
  // from the private copy, which OK never hands back.
  void ReadOnly() {
    TGuiRuntime runtime;
    runtime.Load(EditorsConfig());
    TDevice* pumps = FindDevice(runtime.Config(), "Цех.Насосная");
    auto form = OpenEditor(dtModbus, pumps, true);
    TBlocksPanel& panel = *form->BlocksBox;
    QVERIFY(!form->OkButton->isEnabled());
    for (QWidget* control : std::initializer_list<QWidget*>{
             form->IDEdit, form->DeviceNameEdit, form->RTUOverIPCheckBox, form->EnablePollBox, form->RegsCountEdit,
             form->AllTagsComboBox, panel.AddBlockButton, panel.RecalcBlocksButton, panel.PeriodEdit,
             panel.StartRegEdit, panel.FixedBlockCheckBox})
      QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    QVERIFY(form->GroupBox1->isEnabled());
    QVERIFY(panel.BlockListBox->isEnabled());
    const int blocks = pumps->Blocks().Count();
    QVERIFY(blocks >= 2);
    QCOMPARE(panel.BlockListBox->count(), blocks);
    panel.BlockListBox->setCurrentRow(0);
    QCOMPARE(panel.PeriodEdit->text(), QString("500"));
    runtime.Prompts->Answers = {TPromptAnswer::paYes};
    panel.BlockListBox->setFocus();
    QTest::keyClick(panel.BlockListBox, Qt::Key_Delete);
    QCOMPARE(form->ModbusDevice().Blocks().Count(), blocks - 1);
    QCOMPARE(pumps->Blocks().Count(), blocks);
  }

  // Opened from the window on a device of a loaded file: the fields show the file's values;
  // OK writes the edits into the model, Cancel leaves the saved file as it was.
  void OpenOkCancel() {
    TGuiRuntime runtime;
    runtime.Load(EditorsConfig());
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    TMainForm window;
    window.Initialize();
    TConfiguration& config = runtime.Config();
    auto* pumps = dynamic_cast<TModbusDevice*>(FindDevice(config, "Цех.Насосная"));
    QVERIFY(pumps);
    window.GoToObject(pumps);
    // The window plans the blocks again after every edit; begin from a planned device.
    pumps->PrepareBlocks();
    const std::string before = TestFolder() + "/modbus-before.cfx";
    config.SaveConfig(before);
    QStringList shown;
    runner->Steps = {[&shown](QDialog& ADialog) {
      auto& form = dynamic_cast<TModbusDeviceForm&>(ADialog);
      shown << form.IDEdit->text() << form.DeviceNameEdit->text() << form.RegsCountEdit->text()
            << form.AllTagsComboBox->currentText() << QString::number(form.BlocksBox->BlockListBox->count());
      form.IDEdit->setText("42");
      form.DescrEdit->setText("Изменено");
      form.Use06CmdBox->setChecked(false);
      form.BlocksBox->BlockListBox->setCurrentRow(0);
      form.BlocksBox->PeriodEdit->setText("4000");
      Child<QPushButton>(ADialog, "CancelButton")->click();
    }};
    window.Action("EditDeviceMenuItem")->trigger();
    QCOMPARE(shown.mid(0, 4), (QStringList{"17", QString::fromUtf8("Насосная"), "100",
                                           QString::fromUtf8("Любой из тегов в BAD")}));
    const std::string after = TestFolder() + "/modbus-after.cfx";
    config.SaveConfig(after);
    QCOMPARE(ReadWholeFile(after), ReadWholeFile(before));
    QVERIFY(!window.ConfigChanged());
    runner->Steps = {[](QDialog& ADialog) {
      auto& form = dynamic_cast<TModbusDeviceForm&>(ADialog);
      form.IDEdit->setText("42");
      form.DescrEdit->setText("Изменено");
      form.Use06CmdBox->setChecked(false);
      form.BlocksBox->BlockListBox->setCurrentRow(0);
      form.BlocksBox->PeriodEdit->setText("4000");
      Child<QPushButton>(ADialog, "OkButton")->click();
    }};
    window.Action("EditDeviceMenuItem")->trigger();
    QVERIFY(window.ConfigChanged());
    QCOMPARE(pumps->ID(), 42);
    QCOMPARE(pumps->Description(), std::string("Изменено"));
    QVERIFY(!pumps->Use06Cmd());
    QCOMPARE(pumps->Blocks().GetItem(0)->GetPeriod(0), 4000u);
    QCOMPARE(pumps->GetChannel(0)->Name(), std::string("ПЛК"));
    window.DoneMainWindow();
  }
};

ZORVU_GUI_TEST(TModbusDeviceFormTest)
#include "ModbusDeviceFormTest.moc"
