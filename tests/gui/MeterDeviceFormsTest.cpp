// The Mercury 230, SET/PSCh and Mercury 200 device editors' own rules: the rules left running
// while the dialog fills (test period in whole seconds, a long stored password, the ratio
// source written by its button), the ratio edits, the extended number by model, the owner
// password that is never shown, the masked passwords and read-only; through the window, the
// values the fill rules wrote are kept on OK only.
#include <QtTest/QtTest>
#include <QtGui/QAction>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>

#include "CatalogueFormsKit.h"
#include "GuiTestRegistry.h"
#include "TestEditors.h"
#include "drivers/meters/mercury200/Mercury200Device.h"
#include "drivers/meters/mercury230/Mercury230Device.h"
#include "drivers/meters/set/SetDevice.h"
#include "gui/editors/Mercury200DeviceForm.h"
#include "gui/editors/Mercury230DeviceForm.h"
#include "gui/editors/PSchDeviceForm.h"
#include "gui/main/MainForm.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

class TMeterDeviceFormsTest : public QObject {
  Q_OBJECT
 private slots:
  // Filling runs the test period's rule: 20500 ms shows 20 and is 20000 once shown.
  void TestPeriodInWholeSeconds_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("Mercury 230") << int(dtMercury230);
    QTest::newRow("SET-4TM.03M") << int(dtSet4TM03M);
  }
  void TestPeriodInWholeSeconds() {
    QFETCH(int, kind);
    TGuiRuntime runtime;
    std::unique_ptr<TDevice> source = TConfiguration::CreateDevice(static_cast<TDeviceType>(kind));
    static_cast<TElectricCounter&>(*source).SetTestPeriod(20500);
    auto form = ShowDeviceEditor<TMeterDeviceForm>(static_cast<TDeviceType>(kind), source.get());
    auto& counter = static_cast<TElectricCounter&>(form->Device());
    QCOMPARE(form->Link.TestPeriodEdit->text(), QString("20"));
    QCOMPARE(counter.TestPeriod(), 20000u);
    form->Link.TestPeriodEdit->setText("7");
    QCOMPARE(counter.TestPeriod(), 7000u);
  }

  // Six characters are stored, seven refused with the previous kept; a long stored password
  // shows red at once; the edits show "*".
  void Passwords() {
    TGuiRuntime runtime;
    auto meter = ShowDeviceEditor<TMercury230DeviceForm>(dtMercury230);
    QCOMPARE(meter->UserPasswordEdit->echoMode(), QLineEdit::Password);
    QCOMPARE(PasswordCharacter(*meter->UserPasswordEdit), int('*'));
    meter->UserPasswordEdit->setText("123456");
    QCOMPARE(meter->Meter().UserPassword(), std::string("123456"));
    meter->UserPasswordEdit->setText("1234567");
    QCOMPARE(EditError(meter->UserPasswordEdit), QString::fromUtf8("Пароль не может иметь более 6 символов!"));
    QCOMPARE(PasswordCharacter(*meter->UserPasswordEdit), int('*'));
    QCOMPARE(meter->Meter().UserPassword(), std::string("123456"));
    std::unique_ptr<TDevice> longOne = TConfiguration::CreateDevice(dtMercury230);
    static_cast<TMercury230&>(*longOne).SetUserPassword("12345678");
    auto shown = ShowDeviceEditor<TMercury230DeviceForm>(dtMercury230, longOne.get());
    QVERIFY(IsRed(shown->UserPasswordEdit));
    QCOMPARE(shown->Meter().UserPassword(), std::string("12345678"));

    auto set = ShowDeviceEditor<TPSchDeviceForm>(dtPSCh405);
    QCOMPARE(set->UserPasswordEdit->echoMode(), QLineEdit::Password);
    QCOMPARE(PasswordCharacter(*set->UserPasswordEdit), int('*'));
    set->UserPasswordEdit->setText("7654321");
    QVERIFY(IsRed(set->UserPasswordEdit));
    QCOMPARE(set->Meter().UserPassword(), static_cast<TSetCounter&>(*CreateSetCounter(dtPSCh405)).UserPassword());
  }

  // The owner password is never shown and keeps the enciphered text the device came with.
  void OwnerPasswordNeverShown() {
    TGuiRuntime runtime;
    std::unique_ptr<TDevice> source = CreateSetCounter(dtSet4TM03M);
    const std::string cipher = static_cast<TSetCounter&>(*source).AdminPasswordCipher();
    QVERIFY(!cipher.empty());
    auto form = ShowDeviceEditor<TPSchDeviceForm>(dtSet4TM03M, source.get());
    QVERIFY(!form->AdminPasswordEdit->isVisibleTo(form.get()));
    QVERIFY(form->AdminPasswordEdit->text().isEmpty());
    QCOMPARE(form->AdminPasswordEdit->echoMode(), QLineEdit::Password);
    form->UserPasswordEdit->setText("111111");
    QCOMPARE(form->Meter().AdminPasswordCipher(), cipher);
  }

  // The network-number rule, by the extended box.
  void SetNetworkNumber_data() {
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("taken");
    QTest::newRow("short 255") << false << "255" << true;
    QTest::newRow("short 256") << false << "256" << false;
    QTest::newRow("short 0") << false << "0" << true;
    QTest::newRow("short negative") << false << "-1" << false;
    QTest::newRow("extended 256") << true << "256" << true;
    QTest::newRow("extended 65536") << true << "65536" << true;
    QTest::newRow("extended top") << true << "4294967295" << true;
    QTest::newRow("extended past 32 bits") << true << "4294967296" << false;
    QTest::newRow("extended 0") << true << "0" << false;
    QTest::newRow("extended negative") << true << "-1" << false;
  }
  void SetNetworkNumber() {
    QFETCH(bool, extended);
    QFETCH(QString, text);
    QFETCH(bool, taken);
    TGuiRuntime runtime;
    auto form = ShowDeviceEditor<TPSchDeviceForm>(dtPSCh405MK);
    form->ExtCheckBox->setChecked(extended);
    QCOMPARE(form->Meter().ExtendedID(), extended);
    form->IDEdit->setText("7");
    form->IDEdit->setText(text);
    QCOMPARE(form->Meter().ID(), taken ? text.toUInt() : 7u);
    QCOMPARE(EditError(form->IDEdit), taken ? QString() : QString::fromUtf8("Недопустимый сетевой адрес!"));
  }

  // The extended box by model: hidden (and unchecked) for the three short-number models, the
  // device's flag otherwise; the caption names the model.
  void ExtendedBoxByModel() {
    TGuiRuntime runtime;
    runtime.Load(ReadWholeFile(CatalogueConfigPath()));
    for (int i = 0; i < 16; ++i) {
      const auto kind = static_cast<TDeviceType>(dtPSCh405 + i);
      std::unique_ptr<TDevice> source = CreateSetCounter(kind);
      static_cast<TSetCounter&>(*source).SetExtendedID(true);
      auto form = ShowDeviceEditor<TPSchDeviceForm>(kind, source.get());
      const bool shortOnly = kind == dtSet4TM01 || kind == dtSet4TM02 || kind == dtSet4TM03;
      QCOMPARE(PSchModelRow(kind)->ShowExtendedID, !shortOnly);
      QCOMPARE(form->ExtCheckBox->isVisibleTo(form.get()), !shortOnly);
      QCOMPARE(form->ExtCheckBox->isChecked(), !shortOnly);
      // The device's own flag is left as loaded.
      QVERIFY(form->Meter().ExtendedID());
      QCOMPARE(form->windowTitle(), QString::fromUtf8("Настройка ") + QString::fromStdString(source->DeviceTypeString()));
    }
  }

  // The ratio source: the buttons write it, Ki and Ku are edited for manual ratios only and
  // never read-only; a source the editor does not know shows the first button.
  void RatioSource_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("checked");
    QTest::addColumn<int>("afterShow");
    QTest::newRow("M230 none") << int(dtMercury230) << 0 << "NotUseDeviceKoefRadioBox" << 0;
    QTest::newRow("M230 device") << int(dtMercury230) << 1 << "UseDeviceKoefRadioBox" << 1;
    QTest::newRow("M230 manual") << int(dtMercury230) << 2 << "ManualDeviceKoefRadioBox" << 2;
    QTest::newRow("M230 unknown") << int(dtMercury230) << 7 << "NotUseDeviceKoefRadioBox" << 7;
    QTest::newRow("SET device") << int(dtSet4TM03M) << 1 << "UseDeviceKoefRadioBox" << 1;
    QTest::newRow("SET manual") << int(dtSet4TM03M) << 2 << "ManualDeviceKoefRadioBox" << 2;
    // The SET's buttons write while the dialog fills: an unknown source becomes 1.
    QTest::newRow("SET unknown") << int(dtSet4TM03M) << 0 << "UseDeviceKoefRadioBox" << 1;
  }
  void RatioSource() {
    QFETCH(int, kind);
    QFETCH(int, stored);
    QFETCH(QString, checked);
    QFETCH(int, afterShow);
    TGuiRuntime runtime;
    std::unique_ptr<TDevice> source = TConfiguration::CreateDevice(static_cast<TDeviceType>(kind));
    if (auto* m230 = dynamic_cast<TMercury230*>(source.get())) m230->SetUseKoef(static_cast<TMerc230KoeffType>(stored));
    if (auto* set = dynamic_cast<TSetCounter*>(source.get())) set->SetUseKoef(static_cast<uint8_t>(stored));
    auto form = ShowDeviceEditor<TMeterDeviceForm>(static_cast<TDeviceType>(kind), source.get());
    const auto useKoef = [&] {
      if (auto* m230 = dynamic_cast<TMercury230*>(&form->Device())) return int(m230->UseKoef());
      return int(static_cast<TSetCounter&>(form->Device()).UseKoef());
    };
    QVERIFY(Child<QRadioButton>(*form, checked.toUtf8().constData())->isChecked());
    QCOMPARE(useKoef(), afterShow);
    QCOMPARE(form->KiEdit->isEnabled(), stored == 2);
    Child<QRadioButton>(*form, "ManualDeviceKoefRadioBox")->click();
    QCOMPARE(useKoef(), 2);
    QVERIFY(form->KiEdit->isEnabled() && form->KuEdit->isEnabled());
    Child<QRadioButton>(*form, "UseDeviceKoefRadioBox")->click();
    QCOMPARE(useKoef(), 1);
    QVERIFY(!form->KiEdit->isEnabled() && !form->KuEdit->isEnabled());
    // Read-only: manual ratios shown, the edits stay disabled.
    std::unique_ptr<TDevice> manual = form->Device().CloneSelf();
    if (auto* m230 = dynamic_cast<TMercury230*>(manual.get())) m230->SetUseKoef(ktManual);
    if (auto* set = dynamic_cast<TSetCounter*>(manual.get())) set->SetUseKoef(2);
    auto readOnly = ShowDeviceEditor<TMeterDeviceForm>(static_cast<TDeviceType>(kind), manual.get(), true);
    QVERIFY(readOnly->ManualDeviceKoefRadioBox->isChecked());
    QVERIFY(!readOnly->KiEdit->isEnabled() && !readOnly->KuEdit->isEnabled());
  }

  // A new meter of each kind: its caption, its own class and the driver's defaults shown.
  void NewMercury20x_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("caption");
    QTest::newRow("200") << int(dtMercury200) << QString::fromUtf8("Настройка Меркурий 200");
    QTest::newRow("203") << int(dtMercury203) << QString::fromUtf8("Настройка Меркурий 203");
    QTest::newRow("206") << int(dtMercury206) << QString::fromUtf8("Настройка Меркурий 206");
  }
  void NewMercury20x() {
    QFETCH(int, kind);
    QFETCH(QString, caption);
    TGuiRuntime runtime;
    auto form = ShowDeviceEditor<TMercury200DeviceForm>(static_cast<TDeviceType>(kind));
    QCOMPARE(form->windowTitle(), caption);
    QCOMPARE(form->Device().DeviceType(), static_cast<TDeviceType>(kind));
    std::unique_ptr<TDevice> fresh = TConfiguration::CreateDevice(static_cast<TDeviceType>(kind));
    const auto& meter = static_cast<TMercury20x&>(*fresh);
    QCOMPARE(form->IDEdit->text(), QString::number(meter.ID()));
    QCOMPARE(form->Link.TryCountEdit->text(), QString::number(meter.TryCount()));
    QCOMPARE(form->Link.TryDelayEdit->text(), QString::number(meter.TryDelay()));
    QVERIFY(form->EnablePollCheckBox->isChecked());
  }

  // Read-only: OK and every control off but the group boxes, whose controls follow.
  void ReadOnly_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("Mercury 230") << int(dtMercury230);
    QTest::newRow("PSCh-4TM.05") << int(dtPSCh405);
    QTest::newRow("Mercury 206") << int(dtMercury206);
  }
  void ReadOnly() {
    QFETCH(int, kind);
    TGuiRuntime runtime;
    auto form = ShowDeviceEditor<TCatalogueDeviceForm>(static_cast<TDeviceType>(kind), nullptr, true);
    QVERIFY(!form->OkButton->isEnabled());
    // The MQTT page, the last, keeps its frame's own rules.
    QWidget* mqtt = form->PageControl->widget(form->PageControl->count() - 1);
    for (QLineEdit* edit : form->findChildren<QLineEdit*>())
      if (!mqtt->isAncestorOf(edit)) QVERIFY2(!edit->isEnabled(), qPrintable(edit->objectName()));
    for (QGroupBox* box : form->findChildren<QGroupBox*>())
      if (!mqtt->isAncestorOf(box)) QVERIFY2(box->isEnabled(), qPrintable(box->objectName()));
  }
  // The rules that run while the dialog fills change only the dialog's copy: through the
  // window, Cancel leaves the stored 20500 ms and ratio source 0, OK confirms what was shown.
  void FillRulesConfirmedOnOk_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("button");
    QTest::addColumn<uint>("period");
    QTest::addColumn<int>("ratios");
    QTest::newRow("SET cancel") << "Счётчики.SET 11" << "CancelButton" << 20500u << 0;
    QTest::newRow("SET OK") << "Счётчики.SET 11" << "OkButton" << 20000u << 1;
    QTest::newRow("Mercury 230 cancel") << "Счётчики.Merc230" << "CancelButton" << 20500u << 0;
    QTest::newRow("Mercury 230 OK") << "Счётчики.Merc230" << "OkButton" << 20000u << 0;
  }
  void FillRulesConfirmedOnOk() {
    QFETCH(QString, device);
    QFETCH(QString, button);
    QFETCH(uint, period);
    QFETCH(int, ratios);
    TGuiRuntime runtime;
    runtime.Load(ReadWholeFile(CatalogueConfigPath()));
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    TMainForm window;
    window.Initialize();
    const std::string name = device.toStdString();
    auto* counter = dynamic_cast<TElectricCounter*>(FindDevice(runtime.Config(), name));
    QVERIFY(counter);
    counter->SetTestPeriod(20500);
    if (auto* set = dynamic_cast<TSetCounter*>(counter)) set->SetUseKoef(0);
    if (auto* m230 = dynamic_cast<TMercury230*>(counter)) m230->SetUseKoef(ktNone);
    window.GoToObject(counter);
    runner->Steps = {[button](QDialog& ADialog) { Child<QPushButton>(ADialog, button.toUtf8().constData())->click(); }};
    window.Action("EditDeviceMenuItem")->trigger();
    QCOMPARE(runner->Runs, 1);
    counter = dynamic_cast<TElectricCounter*>(FindDevice(runtime.Config(), name));
    QCOMPARE(counter->TestPeriod(), period);
    if (auto* set = dynamic_cast<TSetCounter*>(counter)) QCOMPARE(int(set->UseKoef()), ratios);
    if (auto* m230 = dynamic_cast<TMercury230*>(counter)) QCOMPARE(int(m230->UseKoef()), ratios);
  }
};

ZORVU_GUI_TEST(TMeterDeviceFormsTest)
#include "MeterDeviceFormsTest.moc"
