// The editors' file through the window: the VSE, service and simulation devices open their
// editors from the edit command (Cancel leaves the saved file as it was, OK writes); the first
// tag of every device of the file opens its kind's tag editor and OK writes it; the file saved
// and loaded again gives the same settings.
#include <QtTest/QtTest>
#include <QtGui/QAction>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "DeviceEditorsKit.h"
#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "TestEditors.h"
#include "drivers/dcon/I7017Device.h"
#include "drivers/equipment/service/ServiceDevice.h"
#include "drivers/flow/vse/VseDevice.h"
#include "drivers/ivtm/IVTM7Device.h"
#include "gui/main/MainForm.h"
#include "model/Blocks.h"
#include "model/TagsUnit.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// The window on the editors' file, with dialogs run by a scripted loop.
struct TWindowOnFile {
  TWindowOnFile() {
    runtime.Load(DeviceEditorsConfig());
    UiServices().Dialogs = runner;
    window.Initialize();
  }
  ~TWindowOnFile() { window.DoneMainWindow(); }
  TBusAddressScope bus{"unix:path=/nonexistent/bus"};
  TGuiRuntime runtime;
  std::shared_ptr<TLoopDialogRunner> runner = std::make_shared<TLoopDialogRunner>();
  TMainForm window;
};

const QStringList DEVICES{"Модули.AI", "Модули.DO", "Климат", "Модули.DI", "Модули.DIO",
                          "Модули.AIO", "ВСЭ",       "Насосная", "Стенд"};

}  // namespace

class TDeviceEditorsFileTest : public QObject {
  Q_OBJECT
 private slots:
  void DeviceEditors_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("form");
    QTest::newRow("VSE") << "ВСЭ" << "VSEDeviceForm";
    QTest::newRow("service") << "Насосная" << "ServiceDeviceForm";
    QTest::newRow("simulation") << "Стенд" << "SimulationDeviceForm";
  }
  void DeviceEditors() {
    QFETCH(QString, device);
    QFETCH(QString, form);
    TWindowOnFile f;
    TConfiguration& config = f.runtime.Config();
    TDevice* target = DeviceByName(config, device.toStdString());
    QVERIFY(target);
    f.window.GoToObject(target);
    const std::string before = TestFolder() + "/editors-before.cfx", after = TestFolder() + "/editors-after.cfx";
    config.SaveConfig(before);
    QString opened, shownName;
    auto edit = [&](const char* AButton) {
      return [&, AButton](QDialog& ADialog) {
        opened = ADialog.objectName();
        shownName = Child<QLineEdit>(ADialog, "DeviceNameEdit")->text();
        Child<QLineEdit>(ADialog, "DescrEdit")->setText("Изменено");
        Child<QPushButton>(ADialog, AButton)->click();
      };
    };
    f.runner->Steps = {edit("CancelButton")};
    f.window.Action("EditDeviceMenuItem")->trigger();
    QCOMPARE(opened, form);
    QCOMPARE(shownName, device);
    config.SaveConfig(after);
    QCOMPARE(SavedDevices(after), SavedDevices(before));
    f.runner->Steps = {edit("OkButton")};
    f.window.Action("EditDeviceMenuItem")->trigger();
    QVERIFY(f.window.ConfigChanged());
    QCOMPARE(target->Description(), std::string("Изменено"));
    QCOMPARE(target->Name(), device.split('.').last().toStdString());
  }

  void TagEditors_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("form");
    for (const QString& device : DEVICES)
      QTest::newRow(device.toUtf8().constData())
          << device << (device == "Стенд" ? "SimulationTagEditForm" : "SimpleTagForm");
  }
  // The first tag of each device: the edit command opens its kind's editor; OK writes.
  void TagEditors() {
    QFETCH(QString, device);
    QFETCH(QString, form);
    TWindowOnFile f;
    TDevice* target = DeviceByName(f.runtime.Config(), device.toStdString());
    QVERIFY(target && target->Tags().Count() > 0);
    TTag* tag = target->Tags().GetItem(0);
    f.window.GoToTag(tag);
    QString opened;
    f.runner->Steps = {[&](QDialog& ADialog) {
      opened = ADialog.objectName();
      Child<QLineEdit>(ADialog, "TagDescriptionEdit")->setText("Описано");
      Child<QPushButton>(ADialog, "OkButton")->click();
    }};
    f.window.Action("EditTagMenuItem")->trigger();
    QCOMPARE(opened, form);
    QCOMPARE(tag->Description(), std::string("Описано"));
  }

  // Saved and loaded into a fresh configuration: the same file again, and the settings the
  // editors show.
  void SaveLoadRoundTrip() {
    std::string first, second;
    {
      TGuiRuntime runtime;
      runtime.Load(DeviceEditorsConfig());
      runtime.Config().SaveConfig(TestFolder() + "/editors-first.cfx");
      first = SavedDevices(TestFolder() + "/editors-first.cfx");
    }
    TGuiRuntime runtime;
    TConfiguration& config = runtime.Config();
    config.LoadConfig(TestFolder() + "/editors-first.cfx");
    config.SaveConfig(TestFolder() + "/editors-second.cfx");
    second = SavedDevices(TestFolder() + "/editors-second.cfx");
    QCOMPARE(QString::fromStdString(second), QString::fromStdString(first));
    for (const QString& name : DEVICES) QVERIFY2(DeviceByName(config, name.toStdString()), name.toUtf8().constData());
    auto& ai = static_cast<TI7017Device&>(*DeviceByName(config, "Модули.AI"));
    QCOMPARE(ai.I7017(), I7017Z10);
    QCOMPARE(ai.DataFormat(), dconHex);
    QCOMPARE(ai.Blocks().GetItem(0)->TryCount(), 4u);
    QVERIFY(ai.GetChannel(1));
    QCOMPARE(static_cast<TIVTM7Device&>(*DeviceByName(config, "Климат")).ID(), 4660);
    auto& vse = static_cast<TVSEDevice&>(*DeviceByName(config, "ВСЭ"));
    QCOMPARE(vse.ID(), 1234);
    QCOMPARE(vse.Blocks().GetItem(0)->GetPeriod(1), 4000u);
    auto& service = static_cast<TServiceDevice&>(*DeviceByName(config, "Насосная"));
    QCOMPARE(service.ServiceName(), std::string("slow.service"));
    QCOMPARE(service.Period(), 1000u);
    TDevice& sim = *DeviceByName(config, "Стенд");
    QCOMPARE(int(sim.Tags().FindTagByFullName("Стенд.Входы.Уровень")->GetvType()), 5);
    QCOMPARE(int(sim.Tags().FindTagByFullName("Стенд.Служебные.Время")->GetvType()), 272);
  }
};

ZORVU_GUI_TEST(TDeviceEditorsFileTest)
#include "DeviceEditorsFileTest.moc"
