// The simulation editors: the device editor without a channel page or picker; the tag editor's
// thirteen value types (a choice sets the type and refills the MQTT frame; showing a tag chooses
// its line without either; a type outside the list shows "UInt8" and is kept).
#include <QtTest/QtTest>
#include <QtCore/QSignalBlocker>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>

#include "DeviceEditorsKit.h"
#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "gui/editors/MQTTTagSettingsForm.h"
#include "gui/editors/SelectChannelForm.h"
#include "gui/editors/SimulationDeviceForm.h"
#include "gui/editors/SimulationTagEditForm.h"
#include "model/TagsUnit.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

std::unique_ptr<TSimulationTagEditForm> OpenTag(TDevice& ADevice, TTag* ATag, bool AReadOnly = false) {
  std::string error;
  auto form = TTagForm::CreateTagForm(nullptr, &ADevice, ATag, AReadOnly, error);
  auto* typed = dynamic_cast<TSimulationTagEditForm*>(form.get());
  if (!typed) qFatal("no simulation tag editor: %s", error.c_str());
  form.release();
  std::unique_ptr<TSimulationTagEditForm> editor(typed);
  if (ATag) editor->Tag().Assign(*ATag);
  editor->show();
  return editor;
}

}  // namespace

class TSimulationFormsTest : public QObject {
  Q_OBJECT
 private slots:
  void DeviceEditorHasNoChannel() {
    TGuiRuntime runtime;
    auto form = OpenDeviceEditor<TSimulationDeviceForm>(dtSimulation);
    QVERIFY(form);
    QCOMPARE(form->windowTitle(), QString("Симуляция"));
    QCOMPARE(form->PageControl->count(), 2);
    QCOMPARE(form->PageControl->tabText(0), QString("Устройство"));
    QCOMPARE(form->PageControl->tabText(1), QString("MQTT"));
    QVERIFY(form->findChildren<TSelectChannelForm*>().isEmpty());
    QCOMPARE(form->DeviceNameEdit->text(), QString("Устройство"));
    form->DeviceNameEdit->setText("A.B");
    QCOMPARE(EditError(form->DeviceNameEdit), QString("Некорректное имя!"));
    form->OkButtonClick();
    QVERIFY(!form->EnableClose());
    auto shown = OpenDeviceEditor<TSimulationDeviceForm>(dtSimulation, nullptr, true);
    QVERIFY(!shown->DeviceNameEdit->isEnabled() && !shown->DescrEdit->isEnabled() && !shown->OkButton->isEnabled());
  }

  void ChosenTypes_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("type");
    QTest::newRow("Double") << "Double" << 5;
    QTest::newRow("String") << "String" << 8;
    QTest::newRow("Bool") << "Bool" << 11;
    QTest::newRow("UInt64") << "UInt64" << 21;
    QTest::newRow("DateTime") << "DateTime" << 7;
  }
  // A new tag is "Тег" of type UInt16; a chosen line sets its type and refills the MQTT frame.
  void ChosenTypes() {
    QFETCH(QString, line);
    QFETCH(int, type);
    TGuiRuntime runtime;
    std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(dtSimulation);
    auto form = OpenTag(*device, nullptr);
    QCOMPARE(form->TagNameEdit->text(), QString("Тег"));
    QCOMPARE(form->TagDataTypeBox->currentText(), QString("UInt16"));
    QCOMPARE(int(form->Tag().GetvType()), 18);
    QCOMPARE(form->TagDataTypeBox->count(), 13);
    auto* frame = qobject_cast<TMQTTTagSettingsForm*>(form->MQTTSettingsForm());
    QVERIFY(frame);
    {
      const QSignalBlocker blocker(frame->PointsEdit);
      frame->PointsEdit->setText("stale");
    }
    form->TagDataTypeBox->setCurrentText(line);
    QCOMPARE(int(form->Tag().GetvType()), type);
    QVERIFY(frame->PointsEdit->text() != "stale");
  }

  void ShownTypes_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Double") << 5 << "Double";
    QTest::newRow("Int8") << 16 << "Int8";
    QTest::newRow("UnixTime, not listed") << 272 << "UInt8";
    QTest::newRow("Currency, not listed") << 6 << "UInt8";
  }
  // Showing a tag chooses its line without running the choice: the type stays, also one the
  // list lacks, and the MQTT frame is not refilled.
  void ShownTypes() {
    QFETCH(int, type);
    QFETCH(QString, shown);
    TGuiRuntime runtime;
    std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(dtSimulation);
    std::unique_ptr<TTag> tag = device->CreateTag();
    tag->SetName("T");
    tag->SetvType(static_cast<uint16_t>(type));
    auto form = OpenTag(*device, tag.get());
    QCOMPARE(form->TagDataTypeBox->currentText(), shown);
    QCOMPARE(int(form->Tag().GetvType()), type);
    form->OkButtonClick();
    QVERIFY(form->EnableClose());
    QCOMPARE(int(form->Tag().GetvType()), type);
  }

  // The name rule ("Некорректное имя тега!") and read-only.
  void NameRuleAndReadOnly() {
    TGuiRuntime runtime;
    std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(dtSimulation);
    auto form = OpenTag(*device, nullptr);
    form->TagNameEdit->setText("a.b");
    QCOMPARE(EditError(form->TagNameEdit), QString("Некорректное имя тега!"));
    form->OkButtonClick();
    QVERIFY(!form->EnableClose());
    form->OPCUpdateCheckBox->setChecked(true);
    QVERIFY(form->Tag().UpdateWithoutChanges());
    auto shown = OpenTag(*device, nullptr, true);
    QVERIFY(!shown->TagDataTypeBox->isEnabled() && !shown->TagNameEdit->isEnabled() && !shown->OkButton->isEnabled());
  }
};

ZORVU_GUI_TEST(TSimulationFormsTest)
#include "SimulationFormsTest.moc"
