// The I/O module editors: the six kinds with their layouts and defaults, the model buttons
// (acting at the click or on OK, rebuilding tags and blocks), the block list kept per block,
// the refused numbers (IDs beyond the address width, negative periods and tries), read-only,
// and OK and Cancel on the modules of the editors' file through the window.
#include <QtTest/QtTest>
#include <QtGui/QAction>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTabWidget>

#include "DeviceEditorsKit.h"
#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "TestEditors.h"
#include "WindowEditKit.h"
#include "drivers/dcon/I7017Device.h"
#include "drivers/dcon/I7041Device.h"
#include "drivers/dcon/I7043Device.h"
#include "drivers/dcon/I7050Device.h"
#include "drivers/ivtm/IVTM7Device.h"
#include "gui/editors/BlocksPanel.h"
#include "gui/editors/DconDeviceForms.h"
#include "gui/main/MainForm.h"
#include "model/Blocks.h"
#include "model/TagsUnit.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

std::unique_ptr<TModuleDeviceForm> OpenModule(TDeviceType AType, const TDevice* ASource = nullptr,
                                              bool AReadOnly = false) {
  return ShowDeviceEditor<TModuleDeviceForm>(AType, ASource, AReadOnly);
}

QStringList ListLines(QListWidget& AList) {
  QStringList lines;
  for (int i = 0; i < AList.count(); ++i) lines << AList.item(i)->text();
  return lines;
}

QStringList CounterBlocks(const char* AFirst, int ACount) {
  QStringList lines{AFirst};
  for (int i = 1; i <= ACount; ++i) lines << QString("COUNTER%1").arg(i);
  return lines;
}

QString CheckedModel(TModuleDeviceForm& AForm) {
  for (QRadioButton* button : AForm.ModelButtons)
    if (button->isChecked()) return button->objectName();
  return {};
}

TBlockListModuleForm& Blocks(TModuleDeviceForm& AForm) { return dynamic_cast<TBlockListModuleForm&>(AForm); }
TOneBlockModuleForm& OneBlock(TModuleDeviceForm& AForm) { return dynamic_cast<TOneBlockModuleForm&>(AForm); }

}  // namespace

class TDconFormsTest : public QObject {
  Q_OBJECT
 private slots:
  void NewDevice_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("model");  // the checked button; empty: none
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<QStringList>("blocks");  // layout B's list; empty for layout A
    const QStringList a{"Устройство", "Связь", "MQTT"}, b{"Устройство", "Блоки опроса", "MQTT"};
    QTest::newRow("I-7017") << int(dtI7017) << "Настройки модуля I-7017" << "I7017RCF" << a << QStringList{};
    QTest::newRow("I-7043") << int(dtI7043) << "Настройки модуля I-7042/I-7043/I-7045" << "I7043" << a << QStringList{};
    QTest::newRow("IVTM-7M") << int(dtIVTM7M) << "Настройки модуля ИВТМ-7М" << "" << a << QStringList{};
    QTest::newRow("I-7041") << int(dtI7041) << "Настройки модуля I-7041/I-7051/I-7053" << "I7041" << b
                            << CounterBlocks("DI", 14);
    QTest::newRow("I-7050") << int(dtI7050) << "Настройки модуля I-7044/I-7050/I-7055" << "I7044" << b
                            << CounterBlocks("DI/DO", 4);
    QTest::newRow("I-7012") << int(dtI7012) << "Настройки модуля I-7012" << "" << b
                            << QStringList{"AI", "DI/DO", "COUNTER"};
  }
  // A new module of each kind: caption, pages, the name shown, ID 1, the model of a new
  // module checked, and the poll settings of a new block.
  void NewDevice() {
    QFETCH(int, kind);
    QFETCH(QString, caption);
    QFETCH(QString, model);
    QFETCH(QStringList, pages);
    QFETCH(QStringList, blocks);
    TGuiRuntime runtime;
    auto form = OpenModule(static_cast<TDeviceType>(kind));
    QCOMPARE(form->windowTitle(), caption);
    QStringList tabs;
    for (int i = 0; i < form->PageControl->count(); ++i) tabs << form->PageControl->tabText(i);
    QCOMPARE(tabs, pages);
    QCOMPARE(form->DeviceNameEdit->text(), QString("Устройство"));
    QCOMPARE(form->IDEdit->text(), QString("1"));
    QCOMPARE(CheckedModel(*form), model);
    QCOMPARE(form->ChannelsGroupBox->title(), QString(" Каналы связи "));
    QLineEdit *period, *resPeriod, *tries, *wait;
    QCheckBox *enable, *opc;
    if (blocks.isEmpty()) {
      TFirstBlockFields& fields = OneBlock(*form).Block0;
      period = fields.PeriodEdit, resPeriod = fields.ResPeriodEdit, tries = fields.TryCountEdit;
      wait = fields.TryDelayEdit, enable = fields.EnableBlockCheckBox, opc = fields.EnableOPCCheckBox;
    } else {
      TBlocksPanel& panel = *Blocks(*form).BlocksGroupBox;
      QCOMPARE(ListLines(*panel.BlockListBox), blocks);
      QCOMPARE(panel.BlockListBox->currentRow(), 0);
      period = panel.PeriodEdit, resPeriod = panel.ResPeriodEdit, tries = panel.TryCountEdit;
      wait = panel.TryDelayEdit, enable = panel.EnableBlockCheckBox, opc = panel.EnableOPCCheckBox;
    }
    QCOMPARE((QStringList{period->text(), resPeriod->text(), tries->text(), wait->text()}),
             (QStringList{"1000", "1000", "3", "0"}));
    QVERIFY(enable->isChecked() && !opc->isChecked());
  }

  // Layout B: a model click rebuilds the blocks at their defaults, so typed values are gone;
  // the module's own model again keeps blocks and tags and selects the first line.
  void ModelClickRebuildsBlocks() {
    TGuiRuntime runtime;
    auto form = OpenModule(dtI7041);
    TBlocksPanel& panel = *Blocks(*form).BlocksGroupBox;
    auto& module = static_cast<TI7041Device&>(form->Device());
    panel.BlockListBox->setCurrentRow(2);
    panel.PeriodEdit->setText("5000");
    QCOMPARE(module.Blocks().GetItem(2)->GetPeriod(0), 5000u);
    const TBlock* first = module.Blocks().GetItem(0);
    const int tags = module.Tags().Count();
    Child<QRadioButton>(*form, "I7041")->click();  // the model it has
    QCOMPARE(module.Blocks().GetItem(0), first);
    QCOMPARE(module.Tags().Count(), tags);
    QCOMPARE(panel.BlockListBox->currentRow(), 0);
    Child<QRadioButton>(*form, "I7053")->click();
    QCOMPARE(module.I7041(), tI7053);
    QCOMPARE(ListLines(*panel.BlockListBox), CounterBlocks("DI", 16));
    QVERIFY(module.Tags().Count() > tags);
    for (int i = 0; i < module.Blocks().Count(); ++i) QCOMPARE(module.Blocks().GetItem(i)->GetPeriod(0), 1000u);
    Child<QRadioButton>(*form, "I7052")->click();
    QCOMPARE(panel.BlockListBox->count(), 9);
    // The I-7050 form likewise.
    auto dio = OpenModule(dtI7050);
    Child<QRadioButton>(*dio, "I7055")->click();
    QCOMPARE(static_cast<TI7050Device&>(dio->Device()).I7050(), tI7055);
    QCOMPARE(ListLines(*Blocks(*dio).BlocksGroupBox->BlockListBox), CounterBlocks("DI/DO", 8));
  }

  // Layout B keeps each block's settings: 5000 typed for the third counter; the fourth shows
  // 1000; back on the third, 5000. One block is selected at a time; block names are shown only.
  void BlockSettingsPerBlock() {
    TGuiRuntime runtime;
    auto form = OpenModule(dtI7041);
    TBlocksPanel& panel = *Blocks(*form).BlocksGroupBox;
    QCOMPARE(panel.BlockListBox->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(panel.BlockNameEdit->isReadOnly());
    panel.BlockListBox->setCurrentRow(3);
    QCOMPARE(panel.BlockNameEdit->text(), QString("COUNTER3"));
    panel.PeriodEdit->setText("5000");
    panel.BlockListBox->setCurrentRow(4);
    QCOMPARE(panel.PeriodEdit->text(), QString("1000"));
    panel.BlockListBox->setCurrentRow(3);
    QCOMPARE(panel.PeriodEdit->text(), QString("5000"));
    QCOMPARE(form->Device().Blocks().GetItem(4)->GetPeriod(0), 1000u);
  }

  // Layout A: the I-7017 model waits for OK (Cancel leaves the module as it was), the I-7043
  // model is assigned at the click.
  void ModelTakesEffect() {
    TGuiRuntime runtime;
    auto ai = OpenModule(dtI7017);
    auto& i7017 = static_cast<TI7017Device&>(ai->Device());
    Child<QRadioButton>(*ai, "I7017Z_20")->click();
    QCOMPARE(i7017.I7017(), I7017CRF);
    ai->OkButtonClick();
    QVERIFY(ai->EnableClose());
    QCOMPARE(i7017.I7017(), I7017Z20);
    auto dout = OpenModule(dtI7043);
    Child<QRadioButton>(*dout, "I7042")->click();
    QCOMPARE(static_cast<TI7043Device&>(dout->Device()).I7043(), tI7042);
  }

  void RefusedNumbers_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<qlonglong>("stored");  // the setting after OK
    // Module addresses: 8 bits for DCON, 16 for the IVTM-7M; beyond them refused, never cut.
    QTest::newRow("DCON ID 255") << int(dtI7017) << "IDEdit" << "255" << false << 255ll;
    QTest::newRow("DCON ID 300") << int(dtI7017) << "IDEdit" << "300" << true << 1ll;
    QTest::newRow("DCON ID -1") << int(dtI7043) << "IDEdit" << "-1" << true << 1ll;
    QTest::newRow("IVTM ID 4660") << int(dtIVTM7M) << "IDEdit" << "4660" << false << 4660ll;
    QTest::newRow("IVTM ID 70000") << int(dtIVTM7M) << "IDEdit" << "70000" << true << 1ll;
    QTest::newRow("layout B ID 300") << int(dtI7041) << "IDEdit" << "300" << true << 1ll;
    // Layout A's block numbers: no integer or negative keeps the old value; a period or a try
    // count of 0 is refused as in the block list.
    QTest::newRow("period text") << int(dtI7017) << "PeriodEdit" << "abc" << true << 1000ll;
    QTest::newRow("period -5") << int(dtIVTM7M) << "PeriodEdit" << "-5" << true << 1000ll;
    QTest::newRow("period 0") << int(dtI7043) << "PeriodEdit" << "0" << true << 1000ll;
    QTest::newRow("period 1") << int(dtI7043) << "PeriodEdit" << "1" << false << 1ll;
    QTest::newRow("tries 0") << int(dtI7017) << "TryCountEdit" << "0" << true << 3ll;
    QTest::newRow("tries -1") << int(dtI7017) << "TryCountEdit" << "-1" << true << 3ll;
    QTest::newRow("wait 250") << int(dtI7043) << "TryDelayEdit" << "250" << false << 250ll;
    QTest::newRow("reserve -1") << int(dtIVTM7M) << "ResPeriodEdit" << "-1" << true << 1000ll;
  }
  // The refusal shows while typing; OK still closes and keeps the old value.
  void RefusedNumbers() {
    QFETCH(int, kind);
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(bool, refused);
    QFETCH(qlonglong, stored);
    TGuiRuntime runtime;
    auto form = OpenModule(static_cast<TDeviceType>(kind));
    auto* edit = form->findChild<QLineEdit*>(field);
    QVERIFY(edit);
    edit->setText(text);
    QCOMPARE(!EditError(edit).isEmpty(), refused);
    form->OkButtonClick();
    QVERIFY(form->EnableClose());
    const TBlock& block = *form->Device().Blocks().GetItem(0);
    qlonglong value = 0;
    if (field == "IDEdit") value = std::stoll(form->Device().GetIDString());
    if (field == "PeriodEdit") value = block.GetPeriod(0);
    if (field == "ResPeriodEdit") value = block.GetPeriod(1);
    if (field == "TryCountEdit") value = block.TryCount();
    if (field == "TryDelayEdit") value = block.TryDelay();
    QCOMPARE(value, stored);
  }

  // Layout B's block numbers go in at once; a negative one is refused and keeps the value.
  void BlockListRefusals() {
    TGuiRuntime runtime;
    auto form = OpenModule(dtI7012);
    TBlocksPanel& panel = *Blocks(*form).BlocksGroupBox;
    const TBlock& block = *form->Device().Blocks().GetItem(0);
    panel.TryCountEdit->setText("-2");
    QVERIFY(!EditError(panel.TryCountEdit).isEmpty());
    QCOMPARE(block.TryCount(), 3u);
    panel.ResPeriodEdit->setText("-1");
    QCOMPARE(block.GetPeriod(1), 1000u);
    panel.ResPeriodEdit->setText("2500");
    QCOMPARE(block.GetPeriod(1), 2500u);
    QVERIFY(EditError(panel.ResPeriodEdit).isEmpty());
  }

  // Read-only: layout B still lists and selects blocks, every setting greyed; layout A greys the
  // channel group box only on the IVTM-7M form; OK is off.
  void ReadOnly() {
    TGuiRuntime runtime;
    auto dio = OpenModule(dtI7050, nullptr, true);
    TBlocksPanel& panel = *Blocks(*dio).BlocksGroupBox;
    QVERIFY(panel.BlockListBox->isEnabled());
    panel.BlockListBox->setCurrentRow(2);
    QCOMPARE(panel.BlockNameEdit->text(), QString("COUNTER2"));
    QVERIFY(!panel.PeriodEdit->isEnabled() && !panel.EnableOPCCheckBox->isEnabled());
    QVERIFY(!dio->IDEdit->isEnabled() && !dio->ModelGroupBox->isEnabled() && !dio->ChannelsGroupBox->isEnabled());
    QVERIFY(!dio->OkButton->isEnabled());
    for (TDeviceType kind : {dtI7017, dtI7043, dtIVTM7M}) {
      auto form = OpenModule(kind, nullptr, true);
      QVERIFY(!OneBlock(*form).Block0.PeriodEdit->isEnabled());
      QVERIFY(!form->DeviceNameEdit->isEnabled());
      QCOMPARE(form->ChannelsGroupBox->isEnabled(), kind != dtIVTM7M);
    }
  }

  void WindowOkCancel_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("id");     // shown
    QTest::addColumn<QString>("model");  // checked button
    QTest::addColumn<QString>("period");  // the first block's period shown
    QTest::addColumn<int>("chosen");      // the module's model after its last button and OK
    QTest::newRow("I-7017") << "Модули.AI" << "3" << "I7017Z_10" << "1500" << int(I7017Z20);
    QTest::newRow("I-7043") << "Модули.DO" << "4" << "I7042" << "800" << int(tI7043);
    QTest::newRow("IVTM-7M") << "Климат" << "4660" << "" << "5000" << -1;
    QTest::newRow("I-7041") << "Модули.DI" << "5" << "I7053" << "500" << int(tI7052);
    QTest::newRow("I-7050") << "Модули.DIO" << "6" << "I7050" << "700" << int(tI7055);
    QTest::newRow("I-7012") << "Модули.AIO" << "7" << "" << "900" << -1;
  }
  // Each module of the file through the window's edit command: the file's settings shown;
  // Cancel after edits (the last model chosen too) leaves the saved file as it was; OK writes
  // model, ID, description and the first block's period.
  void WindowOkCancel() {
    QFETCH(QString, device);
    QFETCH(QString, id);
    QFETCH(QString, model);
    QFETCH(QString, period);
    QFETCH(int, chosen);
    TWindowEditFixture f(DeviceEditorsConfig());
    TDevice* module = FindDevice(f.Config(), device.toStdString());
    QVERIFY(module);
    auto firstPeriod = [](TModuleDeviceForm& AForm) {
      if (auto* a = dynamic_cast<TOneBlockModuleForm*>(&AForm)) return a->Block0.PeriodEdit;
      return Blocks(AForm).BlocksGroupBox->PeriodEdit;
    };
    QStringList shown;
    auto edit = [&](QDialog& ADialog) {
      auto& form = dynamic_cast<TModuleDeviceForm&>(ADialog);
      shown = {form.IDEdit->text(), CheckedModel(form), firstPeriod(form)->text()};
      if (!form.ModelButtons.empty()) form.ModelButtons.back()->click();
      form.IDEdit->setText("42");
      form.DescrEdit->setText("Изменено");
      firstPeriod(form)->setText("4321");
    };
    QCOMPARE(f.Cancelled(module, edit), QString());
    QCOMPARE(shown, (QStringList{id, model, period}));
    QCOMPARE(f.Accepted(module, edit), QString());
    QCOMPARE(module->GetIDString(), std::string("42"));
    QCOMPARE(module->Description(), std::string("Изменено"));
    QCOMPARE(module->Blocks().GetItem(0)->GetPeriod(0), 4321u);
    QVERIFY(module->GetChannel(0));
    int actual = -1;
    if (auto* m = dynamic_cast<TI7017Device*>(module)) actual = m->I7017();
    if (auto* m = dynamic_cast<TI7043Device*>(module)) actual = m->I7043();
    if (auto* m = dynamic_cast<TI7041Device*>(module)) actual = m->I7041();
    if (auto* m = dynamic_cast<TI7050Device*>(module)) actual = m->I7050();
    QCOMPARE(actual, chosen);
  }
};

ZORVU_GUI_TEST(TDconFormsTest)
#include "DconFormsTest.moc"
