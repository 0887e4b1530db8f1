// The SPbus, SNMP and Omni editors opened from the window on the devices and tags of a loaded
// file: Cancel changes nothing, OK writes the edits; the edits survive a save and a load.
#include <QtTest/QtTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <functional>

#include "DeviceEditorsKit.h"
#include "GuiTestRegistry.h"
#include "TestEditors.h"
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

}  // namespace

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
    TGuiRuntime runtime;
    runtime.Load(DeviceEditorsConfig());
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    TMainForm window;
    window.Initialize();
    TConfiguration& config = runtime.Config();
    TDevice* device = DeviceByName(config, edit.Device);
    QVERIFY(device);
    const std::string before = TestFolder() + "/device-editors-before.cfx";
    config.SaveConfig(before);
    auto deviceStep = [&edit](const char* AButton) {
      return [&edit, AButton](QDialog& ADialog) {
        QVERIFY(dynamic_cast<TDeviceForm*>(&ADialog));
        Set(ADialog, "DescrEdit", "Изменено");
        Set(ADialog, edit.DeviceField, edit.DeviceText);
        Child<QPushButton>(ADialog, AButton)->click();
      };
    };
    auto tagStep = [&edit](const char* AButton) {
      return [&edit, AButton](QDialog& ADialog) {
        QVERIFY(dynamic_cast<TTagForm*>(&ADialog));
        Set(ADialog, "TagNameEdit", "Новое");
        Set(ADialog, edit.TagField, edit.TagText);
        Child<QPushButton>(ADialog, AButton)->click();
      };
    };
    // Cancel on both editors: the file saved again is byte for byte the same.
    window.GoToObject(device);
    runner->Steps = {deviceStep("CancelButton")};
    window.Action("EditDeviceMenuItem")->trigger();
    TTag* tag = TagByName(config, edit.Device, edit.Tag);
    QVERIFY(tag);
    window.GoToTag(tag);
    runner->Steps = {tagStep("CancelButton")};
    window.Action("EditTagMenuItem")->trigger();
    QCOMPARE(runner->Runs, 2);
    const std::string after = TestFolder() + "/device-editors-after.cfx";
    config.SaveConfig(after);
    QCOMPARE(SavedDevices(after), SavedDevices(before));
    QVERIFY(!SavedDevices(before).empty());
    QVERIFY(!window.ConfigChanged());

    // OK: the model holds the edits.
    window.GoToObject(device);
    runner->Steps = {deviceStep("OkButton")};
    window.Action("EditDeviceMenuItem")->trigger();
    QVERIFY(window.ConfigChanged());
    QCOMPARE(device->Description(), std::string("Изменено"));
    QVERIFY(edit.DeviceTook(*device));
    // The device's OK takes its tags from the editor's copy: the tag is found again.
    tag = TagByName(config, edit.Device, edit.Tag);
    QVERIFY(tag);
    window.GoToTag(tag);
    runner->Steps = {tagStep("OkButton")};
    window.Action("EditTagMenuItem")->trigger();
    QCOMPARE(runner->Runs, 4);
    const std::string group = std::string(edit.Tag).substr(0, std::string(edit.Tag).find('.'));
    TTag* renamed = TagByName(config, edit.Device, group + ".Новое");
    QVERIFY(renamed);
    QVERIFY(edit.TagTook(*renamed));

    // Saved and loaded again (channels bound by the published configuration): the same
    // settings and bindings.
    const std::string saved = TestFolder() + "/device-editors-saved.cfx";
    config.SaveConfig(saved);
    window.DoneMainWindow();
    const std::string renamedType = std::to_string(renamed->GetvType());
    TConfiguration& reloaded = config;
    reloaded.LoadConfig(saved);
    TDevice* again = DeviceByName(reloaded, edit.Device);
    QVERIFY(again);
    QCOMPARE(again->Description(), std::string("Изменено"));
    QVERIFY(edit.DeviceTook(*again));
    TTag* againTag = TagByName(reloaded, edit.Device, group + ".Новое");
    QVERIFY(againTag);
    QVERIFY(edit.TagTook(*againTag));
    QCOMPARE(std::to_string(againTag->GetvType()), renamedType);
    const std::string resaved = TestFolder() + "/device-editors-resaved.cfx";
    reloaded.SaveConfig(resaved);
    QCOMPARE(SavedDevices(resaved), SavedDevices(saved));
  }
};

ZORVU_GUI_TEST(TDeviceEditorsWindowTest)
#include "DeviceEditorsWindowTest.moc"
