// The VSE editor: a new meter's settings, block 0 taken again at each change, the serial
// number's and the numbers' refusals (never cut to 16 bits), the poll switch of block 0 (not the
// device's), read-only, and the meter's tags in the simple tag editor.
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>

#include "DeviceEditorsKit.h"
#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "drivers/flow/vse/VseDevice.h"
#include "gui/editors/SimpleTagForm.h"
#include "gui/editors/VSEDeviceForm.h"
#include "model/Blocks.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

std::unique_ptr<TVSEDeviceForm> OpenVSE(const TDevice* ASource = nullptr, bool AReadOnly = false) {
  return ShowDeviceEditor<TVSEDeviceForm>(dtVSE, ASource, AReadOnly);
}

}  // namespace

class TVSEDeviceFormTest : public QObject {
  Q_OBJECT
 private slots:
  void NewDevice() {
    TGuiRuntime runtime;
    auto form = OpenVSE();
    QCOMPARE(form->windowTitle(), QString("Настройка ВСЭ И(БИ)-485"));
    QCOMPARE(form->IDEdit->text(), QString("1"));
    QVERIFY(form->Block0.EnableBlockCheckBox->isChecked() && !form->Block0.EnableOPCCheckBox->isChecked());
    QCOMPARE((QStringList{form->Block0.TryCountEdit->text(), form->Block0.TryDelayEdit->text(),
                          form->Block0.PeriodEdit->text(), form->Block0.ResPeriodEdit->text()}),
             (QStringList{"3", "0", "1000", "1000"}));
    QCOMPARE(form->PageControl->tabText(1), QString("Связь"));
    QVERIFY(form->ChannelsGroupBox->findChildren<QWidget*>().size() > 1);  // the picker is docked
  }

  void Numbers_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<qlonglong>("stored");
    QTest::newRow("serial 4660") << "IDEdit" << "4660" << false << 4660ll;
    QTest::newRow("serial 65535") << "IDEdit" << "65535" << false << 65535ll;
    QTest::newRow("serial 70000") << "IDEdit" << "70000" << true << 1ll;  // never 4464
    QTest::newRow("serial -1") << "IDEdit" << "-1" << true << 1ll;
    QTest::newRow("period 0") << "PeriodEdit" << "0" << true << 1000ll;
    QTest::newRow("period 1") << "PeriodEdit" << "1" << false << 1ll;
    QTest::newRow("period -1") << "PeriodEdit" << "-1" << true << 1000ll;
    QTest::newRow("reserve text") << "ResPeriodEdit" << "1e3" << true << 1000ll;
    QTest::newRow("tries -2") << "TryCountEdit" << "-2" << true << 3ll;
    QTest::newRow("wait 500") << "TryDelayEdit" << "500" << false << 500ll;
  }
  // Each change goes in at once; a refusal paints the edit (no tool tip on this form), keeps
  // the value and blocks OK, which would keep a value nobody typed (typed key by key, "70000"
  // leaves 7000).
  void Numbers() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(bool, refused);
    QFETCH(qlonglong, stored);
    TGuiRuntime runtime;
    auto form = OpenVSE();
    auto* edit = form->findChild<QLineEdit*>(field);
    QVERIFY(edit);
    edit->setText(text);
    QCOMPARE(!EditError(edit).isEmpty(), refused);
    QCOMPARE(edit->toolTip(), QString());
    auto& vse = static_cast<TVSEDevice&>(form->Device());
    const TBlock& block = *vse.Blocks().GetItem(0);
    const qlonglong values[] = {vse.ID(), block.GetPeriod(0), block.GetPeriod(1), block.TryCount(), block.TryDelay()};
    const QStringList fields{"IDEdit", "PeriodEdit", "ResPeriodEdit", "TryCountEdit", "TryDelayEdit"};
    QCOMPARE(values[fields.indexOf(field)], stored);
    form->OkButtonClick();
    QCOMPARE(form->EnableClose(), !refused);
  }

  // "Разрешить опрос" is block 0's EnableConfig; the block is the device's block 0 at the moment
  // of the change, also after the device's blocks were replaced.
  void BlockZeroAtEachChange() {
    TGuiRuntime runtime;
    auto form = OpenVSE();
    TDevice& device = form->Device();
    const bool poll = device.EnablePoll();
    form->Block0.EnableBlockCheckBox->setChecked(false);
    QVERIFY(!device.Blocks().GetItem(0)->EnableConfig());
    QCOMPARE(device.EnablePoll(), poll);
    std::unique_ptr<TDevice> other = TConfiguration::CreateDevice(dtVSE);
    device.Assign(*other);
    form->Block0.PeriodEdit->setText("2500");
    QCOMPARE(device.Blocks().GetItem(0)->GetPeriod(0), 2500u);
  }

  // Read-only: both pages off, the channel picker with them, OK off.
  void ReadOnly() {
    TGuiRuntime runtime;
    auto form = OpenVSE(nullptr, true);
    for (QWidget* control : std::initializer_list<QWidget*>{form->DeviceNameEdit, form->IDEdit, form->DescrEdit,
                                                             form->Block0.EnableBlockCheckBox, form->ChannelsGroupBox,
                                                             form->Block0.PeriodEdit})
      QVERIFY(!control->isEnabled());
    QVERIFY(!form->OkButton->isEnabled());
  }

  // The meter's tags open in the simple tag editor.
  void TagsInTheSimpleTagEditor() {
    TGuiRuntime runtime;
    runtime.Load(DeviceEditorsConfig());
    TDevice* vse = FindDevice(runtime.Config(), "ВСЭ");
    QVERIFY(vse && vse->Tags().Count() > 0);
    std::string error;
    auto form = TTagForm::CreateTagForm(nullptr, vse, vse->Tags().GetItem(0), false, error);
    QVERIFY2(dynamic_cast<TSimpleTagForm*>(form.get()), error.c_str());
  }
};

ZORVU_GUI_TEST(TVSEDeviceFormTest)
#include "VSEDeviceFormTest.moc"
