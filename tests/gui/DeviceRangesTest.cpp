// What a device editor takes, the file keeps: every number field of every registered device
// kind's editor (its check boxes ticked, its lists as they open and then at their last items)
// set to the lowest and then the highest value it takes, OK pressed, the file saved and loaded
// again, and the editor on the loaded device shows the same numbers; one value past each bound
// is refused with the field's message.
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "DeviceEditorsKit.h"
#include "FieldRangeKit.h"
#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "model/Config.h"
#include "model/DeviceFactory.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

constexpr const char* ROUND_TRIP_NAME = "Пределы";

// The editor of the kind on a copy of ASource (a new device when null), shown.
std::unique_ptr<TDeviceForm> ShownEditor(TDeviceType AKind, const TDevice* ASource = nullptr) {
  std::unique_ptr<TDeviceForm> editor = TDeviceForm::CreateDeviceForm(nullptr, AKind, false);
  if (!editor) return nullptr;
  if (ASource) editor->Device().Assign(*ASource);
  editor->show();
  if (!QTest::qWaitForWindowExposed(editor.get())) return nullptr;
  return editor;
}

// The number fields' texts of an editor on a copy of ADevice.
std::vector<QString> ShownNumbers(TDeviceType AKind, const TDevice& ADevice, const std::vector<TNumberField>& AFields) {
  std::unique_ptr<TDeviceForm> editor = ShownEditor(AKind, &ADevice);
  return editor ? FieldTexts(*editor, AFields) : std::vector<QString>();
}

// The saved device's own element line.
QString SavedDevice(const std::string& APath) {
  const QString saved = QString::fromStdString(SavedDevices(APath));
  const qsizetype at = saved.indexOf("<device ");
  return at < 0 ? saved.left(300) : saved.mid(at, saved.indexOf('>', at) + 1 - at);
}

}  // namespace

class TDeviceRangesTest : public QObject {
  Q_OBJECT
 private slots:
  // Each kind twice: its drop-down lists as a new device has them, and each at its last item.
  // Every kind is walked, so the rows are spread over the window tests' shards.
  void RoundTripAtBounds_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("lastItems");
    int row = 0;
    for (TDeviceType kind : TDeviceForm::RegisteredTypes())
      for (const bool last : {false, true})
        if (InGuiShard(row++))
          QTest::newRow(qPrintable(QString("%1 %2%3")
                                       .arg(int(kind))
                                       .arg(QString::fromStdString(GetDeviceTypeString(kind)))
                                       .arg(last ? " lists at last item" : "")))
              << int(kind) << last;
  }

  void RoundTripAtBounds() {
    QFETCH(int, kind);
    QFETCH(bool, lastItems);
    const TDeviceType type = TDeviceType(kind);
    const std::string path = TestFolder() + "/ranges-" + std::to_string(kind) + ".cfx";
    for (const bool low : {true, false}) {
      const char* side = low ? "lowest" : "highest";
      std::vector<TNumberField> fields;
      std::vector<QString> kept;
      std::string name;
      {
        std::shared_ptr<void> runtime = EditorRuntime(type);
        std::unique_ptr<TDeviceForm> editor = ShownEditor(type);
        QVERIFY(editor);
        if (auto* nameEdit = editor->findChild<QLineEdit*>("DeviceNameEdit")) nameEdit->setText(ROUND_TRIP_NAME);
        TBoundsWalk walk;
        SetFieldsToBounds(*editor, low, lastItems, walk);
        if (QTest::currentTestFailed()) return;
        fields = walk.Fields;
        QVERIFY2(PressOk(*editor), side);
        name = editor->Device().FullName();
        kept = ShownNumbers(type, editor->Device(), fields);
        for (size_t i = 0; i < fields.size(); ++i)
          if (!fields[i].Float)
            QVERIFY2(kept[i] == walk.Shown[i],
                     qPrintable(fields[i].Name() + " keeps " + kept[i] + " for " + walk.Shown[i]));
        std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(type);
        device->Assign(editor->Device());
        GetConfiguration()->DevicesList().Add(std::move(device));
        GetConfiguration()->SaveConfig(path);
      }
      std::shared_ptr<void> runtime = EditorRuntime(type);
      GetConfiguration()->LoadConfig(path);
      TDevice* loaded = FindDevice(*GetConfiguration(), name);
      QVERIFY2(loaded, qPrintable(QString("the %1 values are lost on load: ").arg(side) + SavedDevice(path)));
      const std::vector<QString> shown = ShownNumbers(type, *loaded, fields);
      for (size_t i = 0; i < fields.size(); ++i)
        QVERIFY2(shown[i] == kept[i], qPrintable(fields[i].Name() + " " + kept[i] + " loaded as " + shown[i]));
    }
  }

  // The walk finds the fields whose editors once took more than their loaders, with the
  // loaders' bounds.
  void FoundBounds_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<qlonglong>("low");
    QTest::addColumn<qlonglong>("high");
    QTest::newRow("VKT-7 tries") << int(dtVKT7) << "TryCountEdit" << 0ll << 1000ll;
    QTest::newRow("VKT-7 wait") << int(dtVKT7) << "TryDelayEdit" << 0ll << 2147483647ll;
    QTest::newRow("Gran address") << int(dtGran101) << "IDEdit" << 1ll << 255ll;
    QTest::newRow("ABAK+ contract hour") << int(dtAbak) << "ContractHourEdit" << 0ll << 23ll;
    QTest::newRow("ABAK+ block size") << int(dtAbak) << "RegsCountEdit" << 1ll << 125ll;
    QTest::newRow("SNMP packet size") << int(dtSNMP) << "ParamsCountEdit" << 1ll << 65535ll;
    QTest::newRow("Pulsar Modbus block size") << int(dtPulsarModbusCounter) << "RegsCountEdit" << 2ll << 125ll;
  }
  void FoundBounds() {
    QFETCH(int, kind);
    QFETCH(QString, edit);
    QFETCH(qlonglong, low);
    QFETCH(qlonglong, high);
    std::shared_ptr<void> runtime = EditorRuntime(TDeviceType(kind));
    std::unique_ptr<TDeviceForm> editor = ShownEditor(TDeviceType(kind));
    QVERIFY(editor);
    const std::vector<TNumberField> fields = NumberFields(*editor);
    const auto found = std::find_if(fields.begin(), fields.end(),
                                    [&edit](const TNumberField& AField) { return AField.Edit->objectName() == edit; });
    QVERIFY(found != fields.end());
    QCOMPARE(found->Low, low);
    QCOMPARE(found->High, high);
  }

  // What a new device shows: Mercury 200/203/206 network number 0, ABAK+ without OPC access to
  // its settings.
  void NewDeviceDefaults_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("shown");
    for (TDeviceType kind : {dtMercury200, dtMercury203, dtMercury206})
      QTest::newRow(GetDeviceTypeString(kind).c_str()) << int(kind) << "IDEdit" << "0";
    QTest::newRow("ABAK+ OPC access") << int(dtAbak) << "EnableOPCCheckBox" << "off";
  }
  void NewDeviceDefaults() {
    QFETCH(int, kind);
    QFETCH(QString, control);
    QFETCH(QString, shown);
    std::shared_ptr<void> runtime = EditorRuntime(TDeviceType(kind));
    std::unique_ptr<TDeviceForm> editor = ShownEditor(TDeviceType(kind));
    QVERIFY(editor);
    QWidget* widget = editor->findChild<QWidget*>(control);
    QVERIFY(widget);
    if (auto* box = qobject_cast<QCheckBox*>(widget))
      QCOMPARE(box->isChecked() ? QString("on") : QString("off"), shown);
    else
      QCOMPARE(qobject_cast<QLineEdit*>(widget)->text(), shown);
  }

  // The one-block module layout takes a block's period and try count as the block list does:
  // from 1, never 0.
  void BlockLayoutsAgree_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("edit");
    for (TDeviceType kind : {dtI7017, dtI7043, dtIVTM7M, dtI7041, dtI7050, dtI7012})
      for (const char* edit : {"PeriodEdit", "ResPeriodEdit", "TryCountEdit"})
        QTest::newRow(qPrintable(QString("%1 %2").arg(QString::fromStdString(GetDeviceTypeString(kind))).arg(edit)))
            << int(kind) << QString(edit);
  }
  void BlockLayoutsAgree() {
    QFETCH(int, kind);
    QFETCH(QString, edit);
    std::shared_ptr<void> runtime = EditorRuntime(TDeviceType(kind));
    std::unique_ptr<TDeviceForm> editor = ShownEditor(TDeviceType(kind));
    QVERIFY(editor);
    auto* field = editor->findChild<QLineEdit*>(edit);
    QVERIFY(field);
    QVERIFY(FieldTakes(*field, "1"));
    QVERIFY(!FieldTakes(*field, "0"));
  }
};

ZORVU_GUI_TEST_SPREAD_ROWS(TDeviceRangesTest)
#include "DeviceRangesTest.moc"
