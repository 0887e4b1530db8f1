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
#include "WindowEditKit.h"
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

// The window on the editors' file; the service editor asks no bus.
struct TWindowOnFile : TBusAddressScope, TWindowEditFixture {
  TWindowOnFile() : TBusAddressScope("unix:path=/nonexistent/bus"), TWindowEditFixture(DeviceEditorsConfig()) {}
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
    TDevice* target = FindDevice(f.Config(), device.toStdString());
    QVERIFY(target);
    QString opened, shownName;
    auto edit = [&](QDialog& ADialog) {
      opened = ADialog.objectName();
      shownName = Child<QLineEdit>(ADialog, "DeviceNameEdit")->text();
      Child<QLineEdit>(ADialog, "DescrEdit")->setText("Изменено");
    };
    QCOMPARE(f.Cancelled(target, edit), QString());
    QCOMPARE(opened, form);
    QCOMPARE(shownName, device);
    QCOMPARE(f.Accepted(target, edit), QString());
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
    TDevice* target = FindDevice(f.Config(), device.toStdString());
    QVERIFY(target && target->Tags().Count() > 0);
    TTag* tag = target->Tags().GetItem(0);
    QString opened;
    auto describe = [&](QDialog& ADialog) {
      opened = ADialog.objectName();
      Child<QLineEdit>(ADialog, "TagDescriptionEdit")->setText("Описано");
    };
    QCOMPARE(f.Accepted(tag, describe), QString());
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
    for (const QString& name : DEVICES) QVERIFY2(FindDevice(config, name.toStdString()), name.toUtf8().constData());
    auto& ai = static_cast<TI7017Device&>(*FindDevice(config, "Модули.AI"));
    QCOMPARE(ai.I7017(), I7017Z10);
    QCOMPARE(ai.DataFormat(), dconHex);
    QCOMPARE(ai.Blocks().GetItem(0)->TryCount(), 4u);
    QVERIFY(ai.GetChannel(1));
    QCOMPARE(static_cast<TIVTM7Device&>(*FindDevice(config, "Климат")).ID(), 4660);
    auto& vse = static_cast<TVSEDevice&>(*FindDevice(config, "ВСЭ"));
    QCOMPARE(vse.ID(), 1234);
    QCOMPARE(vse.Blocks().GetItem(0)->GetPeriod(1), 4000u);
    auto& service = static_cast<TServiceDevice&>(*FindDevice(config, "Насосная"));
    QCOMPARE(service.ServiceName(), std::string("slow.service"));
    QCOMPARE(service.Period(), 1000u);
    TDevice& sim = *FindDevice(config, "Стенд");
    QCOMPARE(int(sim.Tags().FindTagByFullName("Стенд.Входы.Уровень")->GetvType()), 5);
    QCOMPARE(int(sim.Tags().FindTagByFullName("Стенд.Служебные.Время")->GetvType()), 272);
  }
};

ZORVU_GUI_TEST(TDeviceEditorsFileTest)
#include "DeviceEditorsFileTest.moc"
