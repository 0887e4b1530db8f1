// The SPbus, SNMP and Omni editors opened from the window on the devices and tags of a loaded
// file: Cancel changes nothing, OK writes the edits; the edits survive a save and a load.
#include <QtTest/QtTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <functional>

#include "DeviceEditorsKit.h"
#include "GuiTestRegistry.h"
#include "TestEditors.h"
#include "WindowEditKit.h"
#include "drivers/equipment/snmp/SnmpDevice.h"
#include "drivers/logika/SpBusDevice.h"
#include "drivers/omni/OmniDevice.h"
#include "gui/main/MainForm.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// One device of the file, its tag, and one field of each editor beside the description and name.
struct TEditRow {
  const char* Device;
  const char* Tag;       // "group.tag"
  const char* DeviceField;
  const char* DeviceText;  // typed, or the item chosen in a drop-down list ("#N": line N)
  std::function<bool(TDevice&)> DeviceTook;
  const char* TagField;
  const char* TagText;
  std::function<bool(TTag&)> TagTook;
};

const std::vector<TEditRow>& EditRows() {
  static const std::vector<TEditRow> rows = {
      {"Учёт.Тепло", "Труба.T", "SelfAddressBox", "128 + 7",
       [](TDevice& D) { return static_cast<TSpBusDevice&>(D).SelfID() == 135; }, "PeriodEdit", "700",
       [](TTag& T) { return T.GetPeriod(0) == 700; }},
      {"Учёт.Тепло М", "Система.K", "IDEdit", "12",
       [](TDevice& D) { return static_cast<TSpBusDevice&>(D).ID() == 12; }, "IndexBox", "#5",
       [](TTag& T) { return static_cast<TSpBusParamTag&>(T).ParamIndex() == 6; }},
      {"Агент", "System.Uptime", "ParamsCountEdit", "4",
       [](TDevice& D) { return static_cast<TSNMPDevice&>(D).MaxBlockSize() == 4; }, "OIDEdit", ".1.3.6.1.2.1.1.3.0",
       [](TTag& T) { return static_cast<TSNMPTag&>(T).OID() == "1.3.6.1.2.1.1.3.0"; }},
      {"Omni", "G.P150", "IDEdit", "9", [](TDevice& D) { return static_cast<TOmniDevice&>(D).ID() == 9; },
       "TagAddressEdit", "3001", [](TTag& T) { return static_cast<TOmniTag&>(T).Addr() == 3001 && T.GetvType() == varWord; }},
  };
  return rows;
}

void Set(QDialog& ADialog, const char* AName, const char* AText) {
  QObject* control = ADialog.findChild<QObject*>(QString::fromUtf8(AName));
  if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->setText(QString::fromUtf8(AText));
  // "#N": the list's line N.
  if (auto* box = qobject_cast<QComboBox*>(control)) {
    if (AText[0] == '#')
      box->setCurrentIndex(std::atoi(AText + 1));
    else
      box->setCurrentText(QString::fromUtf8(AText));
  }
}

class TDeviceEditorsWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void OpenOkCancel_data() {
    QTest::addColumn<int>("row");
    for (int i = 0; i < static_cast<int>(EditRows().size()); ++i) QTest::newRow(EditRows()[i].Device) << i;
  }
  void OpenOkCancel() {
    QFETCH(int, row);
    const TEditRow& edit = EditRows()[row];
    TWindowEditFixture f(DeviceEditorsConfig());
    TConfiguration& config = f.Config();
    TDevice* device = FindDevice(config, edit.Device);
    QVERIFY(device);
    auto deviceStep = [&edit](QDialog& ADialog) {
      QVERIFY(dynamic_cast<TDeviceForm*>(&ADialog));
      Set(ADialog, "DescrEdit", "Изменено");
      Set(ADialog, edit.DeviceField, edit.DeviceText);
    };
    auto tagStep = [&edit](QDialog& ADialog) {
      QVERIFY(dynamic_cast<TTagForm*>(&ADialog));
      Set(ADialog, "TagNameEdit", "Новое");
      Set(ADialog, edit.TagField, edit.TagText);
    };
    // Cancel on both editors: the file saved again is byte for byte the same.
    QCOMPARE(f.Cancelled(device, deviceStep), QString());
    QCOMPARE(f.Cancelled(FindTag(config, edit.Device, edit.Tag), tagStep), QString());

    // OK: the model holds the edits.
    QCOMPARE(f.Accepted(device, deviceStep), QString());
    QCOMPARE(device->Description(), std::string("Изменено"));
    QVERIFY(edit.DeviceTook(*device));
    // The device's OK takes its tags from the editor's copy: the tag is found again.
    QCOMPARE(f.Accepted(FindTag(config, edit.Device, edit.Tag), tagStep), QString());
    const std::string group = std::string(edit.Tag).substr(0, std::string(edit.Tag).find('.'));
    TTag* renamed = FindTag(config, edit.Device, group + ".Новое");
    QVERIFY(renamed);
    QVERIFY(edit.TagTook(*renamed));

    // Saved and loaded again (channels bound by the published configuration): the same
    // settings and bindings.
    const std::string saved = TestFolder() + "/device-editors-saved.cfx";
    config.SaveConfig(saved);
    f.form.DoneMainWindow();
    const std::string renamedType = std::to_string(renamed->GetvType());
    TConfiguration& reloaded = config;
    reloaded.LoadConfig(saved);
    TDevice* again = FindDevice(reloaded, edit.Device);
    QVERIFY(again);
    QCOMPARE(again->Description(), std::string("Изменено"));
    QVERIFY(edit.DeviceTook(*again));
    TTag* againTag = FindTag(reloaded, edit.Device, group + ".Новое");
    QVERIFY(againTag);
    QVERIFY(edit.TagTook(*againTag));
    QCOMPARE(std::to_string(againTag->GetvType()), renamedType);
    const std::string resaved = TestFolder() + "/device-editors-resaved.cfx";
    reloaded.SaveConfig(resaved);
    QCOMPARE(SavedDevices(resaved), SavedDevices(saved));
  }
};

}  // namespace

ZORVU_GUI_TEST(TDeviceEditorsWindowTest)
#include "DeviceEditorsWindowTest.moc"
