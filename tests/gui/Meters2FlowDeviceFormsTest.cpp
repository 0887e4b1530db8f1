// The CE303, Gran, VKT-7, RT-2010, SuperFlo-21B and host-information device editors' own
// rules: the CE303's cut texts and its mode box, the Gran's captions, password and correction,
// the VKT-7's address kinds, the RT-2010's numbers taken on OK, the SuperFlo's tolerances kept
// by the device, and the host device without a channel.
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QPushButton>

#include "CatalogueFormsKit.h"
#include "GuiTestRegistry.h"
#include "TestEditors.h"
#include "drivers/flow/superflo/SuperFloDevice.h"
#include "drivers/flow/vkt7/VKT7Device.h"
#include "drivers/flow/wake/Rt2010Device.h"
#include "drivers/meters2/ce303/Ce303Device.h"
#include "drivers/meters2/gran/GranDevice.h"
#include "gui/editors/CE303DeviceForm.h"
#include "gui/editors/GranElectroDeviceForm.h"
#include "gui/editors/RT2010DeviceForm.h"
#include "gui/editors/SelectChannelForm.h"
#include "gui/editors/SuperFlo21DeviceForm.h"
#include "gui/editors/SysInfoDeviceForm.h"
#include "gui/editors/VKT7DeviceForm.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

class TMeters2FlowDeviceFormsTest : public QObject {
  Q_OBJECT
 private slots:
  // The length rule cuts, never refuses: the caret stands at the end of the cut text.
  void CE303CutTexts_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<int>("limit");
    QTest::newRow("address") << "IDEdit" << 32;
    QTest::newRow("password") << "PasswordEdit" << 6;
  }
  void CE303CutTexts() {
    QFETCH(QString, edit);
    QFETCH(int, limit);
    TGuiRuntime runtime;
    auto form = ShowDeviceEditor<TCE303DeviceForm>(dtCE303);
    QLineEdit* field = Child<QLineEdit>(*form, edit.toUtf8().constData());
    const QString text = QString("1234567890").repeated(4).left(limit + 1);
    field->setText(text);
    QCOMPARE(field->text(), text.left(limit));
    QCOMPARE(field->cursorPosition(), limit);
    const std::string stored = edit == "IDEdit" ? form->Meter().Address() : form->Meter().Password();
    QCOMPARE(QString::fromStdString(stored), text.left(limit));
    QVERIFY(!IsRed(field));
  }

  // A meter stored in read mode shows the password disabled, and the mode box, shown, takes
  // it back to programming, which enables the password.
  void CE303Mode() {
    TGuiRuntime runtime;
    runtime.Load(ReadWholeFile(CatalogueConfigPath()));
    auto* source = dynamic_cast<TCE303Device*>(FindDevice(runtime.Config(), "Счётчики.CE303"));
    QVERIFY(source);
    QCOMPARE(source->Mode(), iecRead);
    auto form = ShowDeviceEditor<TCE303DeviceForm>(dtCE303, source);
    QVERIFY(form->ProgModeCheckBox->isVisibleTo(form.get()));
    QVERIFY(!form->ProgModeCheckBox->isChecked());
    QVERIFY(!form->PasswordEdit->isEnabled());
    QCOMPARE(form->PasswordEdit->echoMode(), QLineEdit::Password);
    QCOMPARE(PasswordCharacter(*form->PasswordEdit), int('*'));
    form->ProgModeCheckBox->setChecked(true);
    QCOMPARE(form->Meter().Mode(), iecProg);
    QVERIFY(form->PasswordEdit->isEnabled());
    auto readOnly = ShowDeviceEditor<TCE303DeviceForm>(dtCE303, &form->Device(), true);
    QVERIFY(readOnly->ProgModeCheckBox->isChecked());
    QVERIFY(!readOnly->PasswordEdit->isEnabled() && !readOnly->ProgModeCheckBox->isEnabled());
  }

  // Captions with Latin C; a new CC-301's settings; a password of nine characters refused.
  void Gran() {
    TGuiRuntime runtime;
    auto cc101 = ShowDeviceEditor<TGranElectroDeviceForm>(dtGran101);
    QCOMPARE(cc101->windowTitle(), QString("Настройки CC-101"));
    auto form = ShowDeviceEditor<TGranElectroDeviceForm>(dtGran301);
    QCOMPARE(form->windowTitle(), QString("Настройки CC-301"));
    QCOMPARE(form->Device().DeviceType(), dtGran301);
    QCOMPARE(form->IDEdit->text(), QString("1"));
    QVERIFY(form->EnablePollCheckBox->isChecked());
    QCOMPARE(form->Link.TryCountEdit->text(), QString("3"));
    QCOMPARE(form->Link.TryDelayEdit->text(), QString("10000"));
    QCOMPARE(form->CorrModeComboBox->currentText(), QString::fromUtf8("Нет"));
    QCOMPARE(form->CorrectTime.HourEdit->text() + form->CorrectTime.MinuteEdit->text() +
                 form->CorrectTime.SecondEdit->text(),
             QString("000"));
    QCOMPARE(form->PasswordEdit->echoMode(), QLineEdit::Password);
    QCOMPARE(PasswordCharacter(*form->PasswordEdit), int('*'));
    form->PasswordEdit->setText("12345678");
    QCOMPARE(form->GranDevice().Password(), std::string("12345678"));
    form->PasswordEdit->setText("123456789");
    QCOMPARE(EditError(form->PasswordEdit), QString::fromUtf8("Пароль не может содержать более 8 символов"));
    QCOMPARE(form->PasswordEdit->text(), QString("123456789"));
    QCOMPARE(form->GranDevice().Password(), std::string("12345678"));
    form->CorrModeComboBox->setCurrentIndex(2);
    QCOMPARE(form->GranDevice().AutoCorrectTimeMode(), uint8_t(2));
  }

  // "Расш. ID" follows the address kind and keeps its value when hidden; a device stored with
  // the FFFF prefix opens with it selected.
  void VKT7AddressKind() {
    TGuiRuntime runtime;
    runtime.Load(ReadWholeFile(CatalogueConfigPath()));
    auto* source = dynamic_cast<TVKT7Device*>(FindDevice(runtime.Config(), "Тепло.VKT7"));
    QVERIFY(source);
    auto form = ShowDeviceEditor<TVKT7DeviceForm>(dtVKT7, source);
    QCOMPARE(form->AddrTypeBox->currentText(), QString::fromUtf8("FFFF перед пакетом"));
    QVERIFY(!form->ExtIDEdit->isVisibleTo(form.get()));
    form->AddrTypeBox->setCurrentIndex(2);
    QCOMPARE(form->VKT7().AddrType(), vatExt);
    QVERIFY(form->ExtIDEdit->isVisibleTo(form.get()));
    QCOMPARE(form->ExtIDEdit->text(), QString("3"));
    form->ExtIDEdit->setText("9");
    form->AddrTypeBox->setCurrentIndex(0);
    QCOMPARE(form->VKT7().AddrType(), vatSimple);
    QVERIFY(!form->ExtIDEdit->isVisibleTo(form.get()));
    QCOMPARE(form->VKT7().ExtID(), uint8_t(9));
    QCOMPARE(form->windowTitle(), QString::fromUtf8("Настройка теплосчётчика ВКТ-7"));
  }

  // The RT-2010 takes its settings on OK: typing changes nothing, a refused number shows
  // while typed and keeps the device's value on OK, the others are taken.
  void RT2010TakesOnOk() {
    TGuiRuntime runtime;
    runtime.Load(ReadWholeFile(CatalogueConfigPath()));
    auto* source = dynamic_cast<TRT2010Device*>(FindDevice(runtime.Config(), "Тепло.RT2010"));
    QVERIFY(source);
    auto form = ShowDeviceEditor<TRT2010DeviceForm>(dtRT2010, source);
    QVERIFY(form->ReadTagsAfterWriteBox->isChecked());
    form->IDEdit->setText("-5");
    QVERIFY(IsRed(form->IDEdit));
    form->Link.TryCountEdit->setText("6");
    form->DescrEdit->setText(QString::fromUtf8("Котельная"));
    form->ReadTagsAfterWriteBox->setChecked(false);
    QCOMPARE(form->Regulator().TryCount(), 2u);
    QCOMPARE(form->Regulator().Description(), source->Description());
    form->OkButton->click();
    QVERIFY(form->EnableClose());
    QCOMPARE(form->Regulator().ID(), uint8_t(7));
    QCOMPARE(form->Regulator().TryCount(), 6u);
    QCOMPARE(form->Regulator().Description(), std::string("Котельная"));
    QVERIFY(!form->Regulator().PollAfterWrite());
    QVERIFY(IsRed(form->IDEdit));
    // A name with "." refuses OK and takes nothing else.
    auto named = ShowDeviceEditor<TRT2010DeviceForm>(dtRT2010, source);
    named->DeviceNameEdit->setText("a.b");
    named->Link.TryDelayEdit->setText("1");
    named->OkButton->click();
    QVERIFY(!named->EnableClose());
    QCOMPARE(named->Regulator().TryDelay(), 5000u);
  }

  // The SuperFlo's tolerances: a new device's settings; the device keeps the minimum at most
  // half the maximum and the edit shows what it kept.
  void SuperFloTolerances() {
    TGuiRuntime runtime;
    auto form = ShowDeviceEditor<TSuperFlo21DeviceForm>(dtSuperFlo21B);
    QCOMPARE(form->windowTitle(), QString("Настройка SuperFlo21B"));
    QCOMPARE(form->IDEdit->text(), QString("1"));
    QVERIFY(!form->CorrectTime.AutoCorrectTimeBox->isChecked());
    QCOMPARE(form->CorrectTime.HourEdit->text() + ":" + form->CorrectTime.MinuteEdit->text() + ":" +
                 form->CorrectTime.SecondEdit->text(),
             QString("3:0:0"));
    QCOMPARE(form->MinTimeEdit->text(), QString("0"));
    QCOMPARE(form->MaxTimeEdit->text(), QString("300"));
    form->MinTimeEdit->setText("200");
    QCOMPARE(form->MinTimeEdit->text(), QString("150"));
    QCOMPARE(form->SuperFlo().MinCorrectionTime(), uint16_t(150));
    form->MaxTimeEdit->setText("100");
    QCOMPARE(form->SuperFlo().MaxCorrectionTime(), uint16_t(100));
    // Lowering the maximum leaves the stored minimum; a minimum typed afterwards is kept at 50.
    QCOMPARE(form->SuperFlo().MinCorrectionTime(), uint16_t(150));
    form->MinTimeEdit->setText("80");
    QCOMPARE(form->MinTimeEdit->text(), QString("50"));
  }

  // Read-only: "Разное" follows the other pages; nothing there looks editable.
  void SuperFloReadOnly() {
    TGuiRuntime runtime;
    auto form = ShowDeviceEditor<TSuperFlo21DeviceForm>(dtSuperFlo21B, nullptr, true);
    QVERIFY(!form->OkButton->isEnabled());
    for (QWidget* control : std::initializer_list<QWidget*>{
             form->IDEdit, form->Link.TryCountEdit, form->CorrectTime.AutoCorrectTimeBox, form->CorrectTime.HourEdit,
             form->MinTimeEdit, form->MaxTimeEdit})
      QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    QVERIFY(form->CorrectTime.Box->isEnabled());
  }

  // The host device has no channel; its shown name is stored.
  void HostInformation() {
    TGuiRuntime runtime;
    auto form = ShowDeviceEditor<TSysInfoDeviceForm>(dtSysInfo);
    QCOMPARE(form->windowTitle(), QString::fromUtf8("Системная информация"));
    QVERIFY(!form->findChild<TSelectChannelForm*>());
    QVERIFY(!form->findChild<QGroupBox*>("ChannelsGroupBox"));
    QCOMPARE(form->DeviceNameEdit->text(), QString::fromUtf8("Устройство"));
    QCOMPARE(form->Device().Name(), std::string("Устройство"));
    auto readOnly = ShowDeviceEditor<TSysInfoDeviceForm>(dtSysInfo, nullptr, true);
    QVERIFY(!readOnly->DeviceNameEdit->isEnabled() && !readOnly->DescrEdit->isEnabled());
  }
};

ZORVU_GUI_TEST(TMeters2FlowDeviceFormsTest)
#include "Meters2FlowDeviceFormsTest.moc"
