// The SEM-3 editors: the device editor through the window (OK writes, Cancel changes nothing,
// a save and load keeps settings and the summator's structure), its number and password
// rules; the tag-type question before a new tag (Cancel and a start of polling add nothing);
// the two tag editors' parameter, index and number rules; OK makes every tag a read-only Float.
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include "DeviceEditorsKit.h"
#include "EditingFixture.h"
#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "TestEditors.h"
#include "drivers/meters2/upi/UpiDevice.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/editors/UPICounterTagForm.h"
#include "gui/editors/UPIDeviceForm.h"
#include "gui/editors/UPISelectTagTypeForm.h"
#include "gui/editors/UPITagForm.h"
#include "model/AppStateUnit.h"
#include "model/TagsUnit.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

bool MarkedRefused(const QLineEdit& AEdit) {
  return AEdit.styleSheet().contains("red") && AEdit.styleSheet().contains("yellow");
}
QString Hint(const QLineEdit& AEdit) { return AEdit.property(CHECK_ERROR_PROPERTY).toString(); }

TUPIDevice* Sem3(TEditingFixture& F, const std::string& AName = "Подстанция.СЭМ-3") {
  return dynamic_cast<TUPIDevice*>(F.Device(AName));
}

TUPITag* TagNamed(TDevice& ADevice, const std::string& AName) {
  for (int i = 0; i < ADevice.Tags().Count(); ++i)
    if (ADevice.Tags().GetItem(i)->Name() == AName) return dynamic_cast<TUPITag*>(ADevice.Tags().GetItem(i));
  return nullptr;
}

// A tag editor of the kind, shown on a copy of the tag (null: a new tag).
template <class TForm>
std::unique_ptr<TForm> ShownTagForm(TDevice& ADevice, TTag* ATag, bool AReadOnly = false) {
  auto form = std::make_unique<TForm>(nullptr);
  form->Init(&ADevice, ATag == nullptr, AReadOnly);
  if (ATag) form->Tag().Assign(*ATag);
  form->show();
  return form;
}

std::unique_ptr<TUPIDeviceForm> ShownDeviceForm(TDevice* ASource, bool AReadOnly = false) {
  auto form = std::make_unique<TUPIDeviceForm>(nullptr);
  form->Init(dtSEM3, AReadOnly);
  if (ASource) form->Device().Assign(*ASource);
  form->show();
  return form;
}

}  // namespace

class TUPIEditorsTest : public QObject {
  Q_OBJECT
 private slots:
  // From the window: the fields show the file's values; Cancel leaves the saved bytes as they
  // were; OK writes the edits; the saved file loads into a fresh configuration with equal
  // settings, tags and structure.
  void DeviceOpenOkCancelRoundTrip() {
    TEditingFixture f(DeviceEditorsConfig());
    TUPIDevice* sem = Sem3(f);
    QVERIFY(sem);
    f.form.GoToObject(sem);
    const std::string before = f.Config().SaveData(cstXml);
    QStringList shown;
    f.runner->Steps = {[&shown](QDialog& ADialog) {
      auto& form = dynamic_cast<TUPIDeviceForm&>(ADialog);
      shown << form.windowTitle() << form.DeviceNameEdit->text() << form.IDEdit->text()
            << form.DescrEdit->text() << form.DateTimePeriodEdit->text() << form.TryCountEdit->text()
            << form.TryDelayEdit->text() << QString::number(form.PasswordCheckBox->isChecked())
            << QString::number(form.PasswordEdit->isEnabled());
      form.IDEdit->setText("42");
      form.DescrEdit->setText("Изменено");
      Child<QPushButton>(ADialog, "CancelButton")->click();
    }};
    f.form.Action("EditDeviceMenuItem")->trigger();
    QCOMPARE(shown, (QStringList{"Настройки сумматора СЭМ-3", "СЭМ-3", "7", "Сумматор", "20000", "1", "50", "0",
                                 "0"}));
    QCOMPARE(WithoutCiphers(f.Config().SaveData(cstXml)), WithoutCiphers(before));
    QVERIFY(!f.form.ConfigChanged());

    f.runner->Steps = {[](QDialog& ADialog) {
      auto& form = dynamic_cast<TUPIDeviceForm&>(ADialog);
      form.IDEdit->setText("42");
      form.DescrEdit->setText("Изменено");
      form.DateTimePeriodEdit->setText("15000");
      form.TryCountEdit->setText("4");
      form.TryDelayEdit->setText("700");
      form.EnablePollCheckBox->setChecked(false);
      form.PasswordCheckBox->setChecked(true);
      form.PasswordEdit->setText("secret");
      Child<QPushButton>(ADialog, "OkButton")->click();
    }};
    f.form.Action("EditDeviceMenuItem")->trigger();
    QVERIFY(f.form.ConfigChanged());
    QCOMPARE(int(sem->ID()), 42);
    QCOMPARE(sem->Description(), std::string("Изменено"));
    QCOMPARE(sem->DateTimePeriod(), 15000u);
    QCOMPARE(sem->TryCount(), 4u);
    QCOMPARE(sem->TryDelay(), 700u);
    QVERIFY(!sem->EnablePoll());
    QCOMPARE(sem->Password(), std::string("secret"));
    QVERIFY(sem->Uspd());
    QCOMPARE(sem->Uspd()->Counters().size(), size_t(1));
    QCOMPARE(sem->GetChannel(0)->Name(), std::string("СЭМ-3 линия"));

    // Saved and loaded into a fresh configuration: the same bytes again, the password stored
    // enciphered, the structure whole.
    const std::string saved = f.Config().SaveData(cstXml);
    QVERIFY(saved.find("secret") == std::string::npos);
    // Devices find their channels in the published configuration: the fresh one is published
    // while it loads and saves.
    TConfiguration fresh;
    SetConfiguration(&fresh);
    fresh.LoadConfigData(saved, "fresh.cfx");
    const std::string again = fresh.Loaded() ? fresh.SaveData(cstXml) : std::string();
    SetConfiguration(&f.Config());
    QVERIFY2(fresh.Loaded(), fresh.ErrorMessage().c_str());
    QCOMPARE(WithoutCiphers(again), WithoutCiphers(saved));
    auto* loaded = dynamic_cast<TUPIDevice*>(
        fresh.DevicesList().GetDevice(fresh.DevicesList().FindDeviceByFullName("Подстанция.СЭМ-3")));
    QVERIFY(loaded);
    QCOMPARE(loaded->Password(), std::string("secret"));
    QCOMPARE(loaded->Uspd()->Serial, 123456u);
    const TUpiCounterUnit& meter = *loaded->Uspd()->Counters().at(1);
    QCOMPARE(meter.Groups().size(), size_t(2));
    QCOMPARE(meter.Groups()[0]->Channels().size(), size_t(2));
    QCOMPARE(TagNamed(*loaded, "Сутки 20")->ParamIndex, 20);
  }

  // The device's number fields: a value outside the setting's range is refused with the range
  // hint and the setting keeps its value; the password holds at most 8 characters.
  void DeviceNumberAndPasswordRules_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("hint");
    QTest::newRow("address 255") << "IDEdit" << "255" << false << "";
    QTest::newRow("address 300 refused, not kept in 8 bits") << "IDEdit" << "300" << true
                                                              << "Допустимы значения от 0 до 255";
    QTest::newRow("address negative") << "IDEdit" << "-1" << true << "Допустимо только положительное число";
    QTest::newRow("clock period negative") << "DateTimePeriodEdit" << "-5" << true
                                           << "Допустимо только положительное число";
    QTest::newRow("try count not a number") << "TryCountEdit" << "abc" << true << "";
    QTest::newRow("try delay") << "TryDelayEdit" << "2500" << false << "";
    QTest::newRow("password of 8") << "PasswordEdit" << "12345678" << false << "";
    QTest::newRow("password of 9") << "PasswordEdit" << "123456789" << true
                                   << "Пароль не может содержать более 8 символов";
  }
  void DeviceNumberAndPasswordRules() {
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(bool, refused);
    QFETCH(QString, hint);
    TGuiRuntime runtime;
    auto form = ShownDeviceForm(nullptr);
    form->PasswordCheckBox->setChecked(true);
    auto* field = Child<QLineEdit>(*form, edit.toUtf8().constData());
    QVERIFY(field);
    TUPIDevice& device = form->UPIDevice();
    auto settings = [&device] {
      return QStringList{QString::number(device.ID()), QString::number(device.DateTimePeriod()),
                         QString::number(device.TryCount()), QString::number(device.TryDelay()),
                         QString::fromStdString(device.Password())};
    };
    const QStringList old = settings();
    field->setText(text);
    QCOMPARE(MarkedRefused(*field), refused);
    if (refused) {
      QCOMPARE(settings(), old);
      if (!hint.isEmpty()) QCOMPARE(Hint(*field), hint);
    } else {
      QVERIFY(settings().contains(text));
    }
  }

  // A new device's defaults; a stored password checks the box and enables the masked edit;
  // unchecking clears the password; read-only greys every field and keeps the edit off.
  void DevicePasswordBox() {
    TGuiRuntime runtime;
    auto fresh = ShownDeviceForm(nullptr);
    QCOMPARE(fresh->DeviceNameEdit->text(), QString("Устройство"));
    QCOMPARE(fresh->IDEdit->text(), QString("1"));
    QCOMPARE(fresh->DateTimePeriodEdit->text(), QString("10000"));
    QCOMPARE(fresh->TryCountEdit->text(), QString("3"));
    QCOMPARE(fresh->TryDelayEdit->text(), QString("10000"));
    QVERIFY(!fresh->PasswordCheckBox->isChecked());
    QVERIFY(!fresh->PasswordEdit->isEnabled());

    std::unique_ptr<TDevice> source = TConfiguration::CreateDevice(dtSEM3);
    static_cast<TUPIDevice&>(*source).SetPassword("12345");
    auto form = ShownDeviceForm(source.get());
    QVERIFY(form->PasswordCheckBox->isChecked());
    QVERIFY(form->PasswordEdit->isEnabled());
    QCOMPARE(form->PasswordEdit->displayText(), QString("*****"));
    form->PasswordCheckBox->setChecked(false);
    QVERIFY(!form->PasswordEdit->isEnabled());
    QVERIFY(form->PasswordEdit->text().isEmpty());
    QCOMPARE(form->UPIDevice().Password(), std::string());
    // A refused (too long) password marks the edit; the mask stays "*".
    form->PasswordCheckBox->setChecked(true);
    form->PasswordEdit->setText("123456789");
    QCOMPARE(form->PasswordEdit->displayText(), QString("*********"));

    auto readOnly = ShownDeviceForm(source.get(), true);
    QVERIFY(!readOnly->OkButton->isEnabled());
    for (QWidget* control : {static_cast<QWidget*>(readOnly->IDEdit), static_cast<QWidget*>(readOnly->PasswordEdit),
                             static_cast<QWidget*>(readOnly->PasswordCheckBox),
                             static_cast<QWidget*>(readOnly->TryCountEdit),
                             static_cast<QWidget*>(readOnly->DateTimeGroupBox)})
      QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
  }

  // Adding a tag asks for its kind first: Cancel adds nothing and says nothing; a start of
  // polling while the question is open closes it and adds nothing; each answer opens its
  // editor, and OK adds a read-only Float tag of that kind.
  void AddTagAsksForTheKind() {
    TEditingFixture f(DeviceEditorsConfig());
    TUPIDevice* sem = Sem3(f);
    f.form.GoToObject(sem->Groups().GetItem(0));
    const int count = sem->Tags().Count();
    QString caption;
    f.runner->Steps = {[&caption](QDialog& ADialog) {
      auto& selector = dynamic_cast<TUPISelectTagTypeForm&>(ADialog);
      caption = selector.windowTitle() + "|" + selector.TagTypeComboBox->currentText() + "|" +
                QString::number(selector.TagTypeComboBox->count());
      selector.CancelButton->click();
    }};
    f.form.Action("AddTagMenuItem")->trigger();
    QCOMPARE(caption, QString("Настройки тега|Мгновенное значение|2"));
    QCOMPARE(f.runner->Runs, 1);
    QCOMPARE(sem->Tags().Count(), count);
    QVERIFY(f.runtime.Prompts->Texts.empty());

    f.runner->Steps = {[](QDialog&) {
      AppState().SetRunning(true);
      DialogsControl().CloseAllWindows();
    }};
    f.form.Action("AddTagMenuItem")->trigger();
    AppState().SetRunning(false);
    QCOMPARE(f.runner->Runs, 2);
    QCOMPARE(sem->Tags().Count(), count);

    for (int kind : {0, 1}) {
      f.runner->Steps = {[kind](QDialog& ADialog) {
                           dynamic_cast<TUPISelectTagTypeForm&>(ADialog).TagTypeComboBox->setCurrentIndex(kind);
                           Child<QPushButton>(ADialog, "OkButton")->click();
                         },
                         [kind](QDialog& ADialog) {
                           if (kind == 0) QVERIFY(dynamic_cast<TUpiTagForm*>(&ADialog));
                           else QVERIFY(dynamic_cast<TUPICounterTagForm*>(&ADialog));
                           Child<QLineEdit>(ADialog, "TagNameEdit")->setText(kind == 0 ? "Новый1" : "Новый2");
                           Child<QPushButton>(ADialog, "OkButton")->click();
                         }};
      f.form.Action("AddTagMenuItem")->trigger();
    }
    QCOMPARE(sem->Tags().Count(), count + 2);
    for (const char* name : {"Новый1", "Новый2"}) {
      TUPITag* tag = TagNamed(*sem, name);
      QVERIFY2(tag, name);
      QCOMPARE(int(tag->GetvType()), 4);
      QCOMPARE(tag->AccessType(), atRead);
    }
    QCOMPARE(TagNamed(*sem, "Новый1")->VauleType, TUPITag::vtCurrent);
    QCOMPARE(TagNamed(*sem, "Новый1")->Description(), std::string("Активная мощность (фаза 1)"));
    QCOMPARE(TagNamed(*sem, "Новый2")->VauleType, TUPITag::vtCounter);
    QCOMPARE(int(TagNamed(*sem, "Новый2")->Command), 133);
  }

  // An existing tag opens the editor of its kind with no question; OK writes through the
  // window, Cancel leaves the tag as it was.
  void EditTagOpensItsKind() {
    TEditingFixture f(DeviceEditorsConfig());
    TUPIDevice* sem = Sem3(f);
    f.form.GoToObject(sem->Groups().GetItem(1));  // "Энергия": "Сутки 20", "От сброса"
    f.SelectRows({0});
    QString shown;
    f.runner->Steps = {[&shown](QDialog& ADialog) {
      auto* form = dynamic_cast<TUPICounterTagForm*>(&ADialog);
      QVERIFY(form);
      shown = form->ParamsBox->currentText() + "|" + form->IndexBox->currentText() + "|" +
              form->TariffBox->currentText() + "|" + form->ChannelNumEdit->text();
      form->TariffBox->setCurrentIndex(5);
      form->CancelButton->click();
    }};
    f.form.Action("EditTagMenuItem")->trigger();
    QCOMPARE(f.runner->Runs, 1);
    QCOMPARE(shown, QString("Приращение энергии за сутки|20|2|1"));
    QCOMPARE(int(TagNamed(*sem, "Сутки 20")->Tariff), 2);
    f.runner->Steps = {[](QDialog& ADialog) {
      auto& form = dynamic_cast<TUPICounterTagForm&>(ADialog);
      form.TariffBox->setCurrentIndex(5);
      form.ChannelNumEdit->setText("300");
      form.OkButton->click();
    }};
    f.form.Action("EditTagMenuItem")->trigger();
    TUPITag* tag = TagNamed(*sem, "Сутки 20");
    QCOMPARE(int(tag->Tariff), 5);
    QCOMPARE(int(tag->ChannelNumber), 300);
    QCOMPARE(int(tag->Command), 64);
    QCOMPARE(tag->ParamIndex, 20);
    QVERIFY(f.form.ConfigChanged());

    f.form.GoToObject(sem->Groups().GetItem(0));  // "Мгновенные": "P сумма", "Доп 30"
    f.SelectRows({1});
    f.runner->Steps = {[&shown](QDialog& ADialog) {
      auto* form = dynamic_cast<TUpiTagForm*>(&ADialog);
      QVERIFY(form);
      shown = form->ParamsBox->currentText() + "|" + form->ParamNumEdit->text() + "|" +
              QString::number(form->ParamNumEdit->isEnabled()) + "|" + form->DeviceNumEdit->text();
      form->CancelButton->click();
    }};
    f.form.Action("EditTagMenuItem")->trigger();
    QCOMPARE(shown, QString("Дополнительный параметр|30|1|2"));
  }

  // The instantaneous editor: a new tag's first parameter; the typed parameter number and the
  // device number with their limits rendered into the hints.
  void InstantaneousRules() {
    TGuiRuntime runtime;
    std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(dtSEM3);
    auto form = ShownTagForm<TUpiTagForm>(*device, nullptr);
    TUPITag& tag = form->UPITag();
    QCOMPARE(form->ParamsBox->currentText(), QString("Активная мощность (фаза 1)"));
    QVERIFY(!form->ParamNumEdit->isEnabled());
    QCOMPARE(form->ParamNumEdit->text(), QString("1"));
    QCOMPARE(form->DeviceNumEdit->text(), QString("1"));
    QCOMPARE(form->DescrMemo->toPlainText(), QString("Активная мощность (фаза 1)"));
    QCOMPARE(tag.Description(), std::string("Активная мощность (фаза 1)"));
    form->ParamsBox->setCurrentIndex(22);
    QCOMPARE(int(tag.ChannelNumber), 23);
    QCOMPARE(form->ParamNumEdit->text(), QString("23"));
    QCOMPARE(tag.Description(), std::string("Частота сети"));
    // "Дополнительный параметр" keeps the number until one is typed.
    form->ParamsBox->setCurrentIndex(UPI_OTHER_PARAM_INDEX);
    QVERIFY(form->ParamNumEdit->isEnabled());
    QCOMPARE(int(tag.ChannelNumber), 23);
    struct TCase {
      QLineEdit* Edit;
      const char* Text;
      int Stored;  // -1: refused
      const char* Hint;
    };
    const TCase cases[] = {
        {form->ParamNumEdit, "64", 64, ""},
        {form->ParamNumEdit, "65", -1, "Номер параметра не может быть менее 1 или более 64"},
        {form->ParamNumEdit, "0", -1, "Номер параметра не может быть менее 1 или более 64"},
        {form->ParamNumEdit, "x", -1, "Номер параметра не может быть менее 1 или более 64"},
        {form->DeviceNumEdit, "65535", 65535, ""},
        {form->DeviceNumEdit, "65536", -1, "Номер устройства не может быть более 65535"},
        {form->DeviceNumEdit, "-1", -1, "Номер устройства не может быть более 65535"},
        {form->DeviceNumEdit, "0", 0, ""},
    };
    for (const TCase& c : cases) {
      const bool param = c.Edit == form->ParamNumEdit;
      const int before = param ? tag.ChannelNumber : tag.DeviceNumber;
      c.Edit->setText(QString::fromUtf8(c.Text));
      const int after = param ? tag.ChannelNumber : tag.DeviceNumber;
      QCOMPARE(after, c.Stored < 0 ? before : c.Stored);
      QCOMPARE(MarkedRefused(*c.Edit), c.Stored < 0);
      QCOMPARE(Hint(*c.Edit), QString::fromUtf8(c.Hint));
    }
    // An opened tag keeps its description when its parameter changes.
    TUPITag existing;
    existing.SetName("P");
    existing.SetDescription("своё");
    existing.ChannelNumber = 4;
    auto opened = ShownTagForm<TUpiTagForm>(*device, &existing);
    QCOMPARE(opened->ParamsBox->currentText(), QString("Активная мощность (сумма)"));
    opened->ParamsBox->setCurrentIndex(0);
    QCOMPARE(opened->UPITag().Description(), std::string("своё"));
    QCOMPARE(int(opened->UPITag().ChannelNumber), 1);
    auto readOnly = ShownTagForm<TUpiTagForm>(*device, &existing, true);
    QVERIFY(!readOnly->OkButton->isEnabled());
    QVERIFY(!readOnly->ParamsBox->isEnabled());
    QVERIFY(!readOnly->DeviceNumEdit->isEnabled());
  }

  // The accumulated editor: the index rule by command, the kept or reset index, the channel
  // number's two limits.
  void AccumulatedRules() {
    TGuiRuntime runtime;
    std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(dtSEM3);
    auto form = ShownTagForm<TUPICounterTagForm>(*device, nullptr);
    TUPITag& tag = form->UPITag();
    QCOMPARE(form->ParamsBox->currentText(), QString("Энергия от сброса"));
    QVERIFY(form->IndexBox->isHidden());
    QVERIFY(form->IndexLabel->isHidden());
    QCOMPARE(form->TariffBox->currentText(), QString("0"));
    QCOMPARE(form->TariffBox->count(), 9);
    struct TStep {
      int Item;       // the value chosen
      int Index;      // then the index chosen (-1: none)
      int Command;    // what the tag holds afterwards
      int Offered;    // the indexes offered (0: hidden)
      int Stored;     // the tag's index
    };
    const TStep steps[] = {
        {0, -1, 64, 32, 0},
        {0, 20, 64, 32, 20},
        {1, -1, 66, 13, 0},   // index 20 is not offered by the month: 0 is taken
        {1, 12, 66, 13, 12},
        {2, -1, 128, 13, 12},  // 12 is offered again: kept
        {3, -1, 133, 0, 12},
    };
    for (const TStep& step : steps) {
      form->ParamsBox->setCurrentIndex(step.Item);
      if (step.Index >= 0) form->IndexBox->setCurrentIndex(step.Index);
      QCOMPARE(int(tag.Command), step.Command);
      QCOMPARE(form->IndexBox->isHidden(), step.Offered == 0);
      if (step.Offered) {
        QCOMPARE(form->IndexBox->count(), step.Offered);
        QCOMPARE(form->IndexBox->itemText(step.Offered - 1), QString::number(step.Offered - 1));
      }
      QCOMPARE(tag.ParamIndex, step.Stored);
    }
    struct TCase {
      const char* Text;
      int Stored;
      const char* Hint;
    };
    const TCase cases[] = {
        {"65535", 65535, ""},
        {"65536", -1, "Номер параметра не может быть более 65535"},
        {"0", -1, "Номер параметра не может быть менее 1"},
        {"abc", -1, "Номер параметра не может быть менее 1"},
        {"7", 7, ""},
    };
    for (const TCase& c : cases) {
      const int before = tag.ChannelNumber;
      form->ChannelNumEdit->setText(QString::fromUtf8(c.Text));
      QCOMPARE(int(tag.ChannelNumber), c.Stored < 0 ? before : c.Stored);
      QCOMPARE(Hint(*form->ChannelNumEdit), QString::fromUtf8(c.Hint));
    }
    // A command the editor does not offer opens as "Энергия от сброса".
    TUPITag odd;
    odd.SetName("odd");
    odd.VauleType = TUPITag::vtCounter;
    odd.Command = 99;
    auto opened = ShownTagForm<TUPICounterTagForm>(*device, &odd);
    QCOMPARE(opened->ParamsBox->currentIndex(), 3);
    QCOMPARE(int(opened->UPITag().Command), 133);
  }
};

ZORVU_GUI_TEST(TUPIEditorsTest)
#include "UPIEditorsTest.moc"
