// Tags made from device catalogues, polled for real (the GuiEndToEndCatalogueImport entry of
// ctest): in the window, "Добавить группу с параметрами" on a Mercury 230 (twice, the second a
// "Копия ") and on an RT-2010, "Добавить всю конфигурацию" on a VKT-7; then Start, and the new
// tags read quality 192 from the simulators on loopback ports (the VKT-7's of the elements the
// simulated device has); a save and a load into a fresh configuration keep every binding.
#include <QtGui/QAction>
#include <QtTest/QtTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QPushButton>
#include <algorithm>
#include <fstream>
#include <sstream>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "TestEditors.h"
#include "gui/main/MainForm.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/GroupUnit.h"
#include "model/TagsUnit.h"
#include "support/ModbusSlaveProcess.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

constexpr const char* METER_GROUP = "Накопленная энергия от сброса";
constexpr const char* REGULATOR_GROUP = "Состояние регулятора №1";

// The meter's stored user password (the simulator's), as the example configuration keeps it.
std::string StoredMeterPassword() {
  std::ifstream example(std::string(ZORVU_SOURCE_DIR) + "/examples/mercury230.cfx");
  std::stringstream text;
  text << example.rdbuf();
  const std::string all = text.str();
  const size_t at = all.find("userpassw=\"") + 11;
  return all.substr(at, all.find('"', at) - at);
}

std::string Channel(const std::string& AName, uint16_t APort) {
  return "<channel type=\"ethernet\" name=\"" + AName + "\" host=\"127.0.0.1\" port=\"" + std::to_string(APort) +
         "\" timeout=\"1000\" recperiod=\"200\"/>";
}

std::string PlantXml(uint16_t AMeter, uint16_t ARegulator, uint16_t AHeat) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><channels>" + Channel("Meter line", AMeter) +
         Channel("Regulator line", ARegulator) + Channel("Heat line", AHeat) +
         "</channels><mqttbrokers/><opcdaservers/><opcuaservers/><groups/><devices>"
         "<device type=\"mercury230\" name=\"Meter\" channel=\"Meter line\" id=\"1\" userlevel=\"0\" hexpassw=\"true\" "
         "userpassw=\"" +
         StoredMeterPassword() +
         "\" trycount=\"2\" trydelay=\"300\" testperiod=\"3000\"><groups/><tags/></device>"
         "<device type=\"rt2010\" name=\"Regulator\" channel=\"Regulator line\" id=\"7\" trycount=\"2\" "
         "trydelay=\"300\"><groups/><tags/></device>"
         "<device type=\"vkt7\" name=\"Heat\" channel=\"Heat line\" id=\"1\" trycount=\"2\" trydelay=\"500\">"
         "<groups/><tags/></device></devices></root>";
}

// The readable tags of the device (of those named, when given) that do not read Good yet.
QStringList NotGood(const TDevice& ADevice, const std::vector<std::string>& AOnly = {}) {
  QStringList names;
  for (int i = 0; i < ADevice.Tags().Count(); ++i) {
    const TTag* tag = ADevice.Tags().GetItem(i);
    if (!AOnly.empty() && std::find(AOnly.begin(), AOnly.end(), tag->FullName()) == AOnly.end()) continue;
    if (tag->AccessType() != atWrite && tag->GetQuality() != 192) names << QString::fromStdString(tag->FullName());
  }
  return names;
}

// The "groups" and "tags" elements of every device, in order.
std::string TagSections(const std::string& AXml) {
  std::string sections;
  for (const char* name : {"groups", "tags"})
    for (size_t at = AXml.find(std::string("<") + name + ">"); at != std::string::npos;
         at = AXml.find(std::string("<") + name + ">", at + 1)) {
      const size_t end = AXml.find(std::string("</") + name + ">", at);
      if (end == std::string::npos) break;
      sections += AXml.substr(at, end - at) + "\n";
    }
  return sections;
}

// The first line where two texts differ, both ways.
std::string FirstDifference(const std::string& A, const std::string& B) {
  std::istringstream a(A), b(B);
  std::string la, lb;
  while (true) {
    const bool ga = static_cast<bool>(std::getline(a, la)), gb = static_cast<bool>(std::getline(b, lb));
    if (!ga && !gb) return {};
    if (la != lb || ga != gb) return "saved: " + la.substr(0, 400) + "\nreloaded: " + lb.substr(0, 400);
  }
}

// Polling stops before the window and the configuration go, also when a check fails.
struct TPathStopGuard {
  TMainForm& Form;
  ~TPathStopGuard() {
    if (AppState().Running()) Form.Modes().StopCommand();
  }
};

}  // namespace

class TCatalogueImportPathTest : public QObject {
  Q_OBJECT
 private slots:
  void ImportedTagsPollAndKeepTheirBindings() {
    if (qEnvironmentVariableIsEmpty("ZORVU_GUI_E2E")) QSKIP("end to end: the GuiEndToEndCatalogueImport entry runs it");
    test::TModbusSlaveProcess meter({"--tcp", "0"}, ZORVU_MERCURY230_SIM);
    test::TModbusSlaveProcess regulator({"--protocol", "rt2010", "--address", "7", "--tcp", "0"}, ZORVU_FLOW_SIM);
    test::TModbusSlaveProcess heat({"--tcp", "0"}, ZORVU_VKT7_SIM);
    QVERIFY(meter.Port() && regulator.Port() && heat.Port());
    TGuiRuntime runtime;
    runtime.Load(PlantXml(meter.Port(), regulator.Port(), heat.Port()));
    QVERIFY(runtime.Config().Loaded());
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    TMainForm form;
    form.Initialize();
    TDevicesList& devices = runtime.Config().DevicesList();
    auto device = [&](const char* AName) { return devices.GetDevice(devices.FindDeviceByFullName(AName)); };

    form.GoToObject(device("Meter"));
    runner->Steps = {PickGroup(METER_GROUP), PickGroup(METER_GROUP)};
    form.Action("AddAbakGroupPopupMenuItem")->trigger();
    form.Action("AddAbakGroupPopupMenuItem")->trigger();
    form.GoToObject(device("Regulator"));
    runner->Steps = {PickGroup(REGULATOR_GROUP)};
    form.Action("AddAbakGroupPopupMenuItem")->trigger();
    form.GoToObject(device("Heat"));
    form.Action("AddAbakFullConfigPopupMenuItem")->trigger();
    QCOMPARE(runner->Runs, 3);
    QVERIFY(form.ConfigChanged());

    TDevice* meterDevice = device("Meter");
    QVERIFY(meterDevice->Groups().FindGroupByFullName(METER_GROUP) >= 0);
    const int copy = meterDevice->Groups().FindGroupByFullName(std::string("Копия ") + METER_GROUP);
    QVERIFY(copy >= 0);
    std::vector<TTag*> copies;
    meterDevice->GetTagsByGroup(meterDevice->Groups().GetItem(copy), copies);
    QVERIFY(!copies.empty());
    QVERIFY(device("Regulator")->Tags().Count() > 0);
    QVERIFY(device("Heat")->Groups().Count() > 1);

    for (const char* name : {"Meter", "Regulator", "Heat"}) QVERIFY(!NotGood(*device(name)).isEmpty());
    TPathStopGuard guard{form};
    form.Modes().StartCommand();
    QVERIFY(AppState().Running());
    for (const char* name : {"Meter", "Regulator"}) {
      TDevice* polled = device(name);
      QTRY_VERIFY2_WITH_TIMEOUT(NotGood(*polled).isEmpty(), qPrintable(NotGood(*polled).join(", ")), 40000);
    }
    // The simulated VKT-7 has the elements of its first heat input; the others stay unread.
    const std::vector<std::string> served = {"Heat.Текущие значения.t1_1", "Heat.Текущие значения.t2_1",
                                             "Heat.Текущие значения.P1_1", "Heat.Текущие значения.G1_1",
                                             "Heat.Интегральные текущие значения.V1_1"};
    TDevice* heatDevice = device("Heat");
    QTRY_VERIFY2_WITH_TIMEOUT(NotGood(*heatDevice, served).isEmpty(), qPrintable(NotGood(*heatDevice, served).join(", ")),
                              40000);
    form.Modes().StopCommand();
    QVERIFY(!AppState().Running());

    // Saved and loaded into a fresh configuration, the plant saves to the same bytes.
    const std::string saved = runtime.Config().SaveData(cstXml);
    TConfiguration fresh;
    fresh.LoadConfigData(saved, "fresh.cfx");
    QVERIFY(fresh.Loaded());
    QCOMPARE(fresh.DevicesList().Count(), runtime.Config().DevicesList().Count());
    // The device elements differ in what is enciphered afresh and in the channels of another
    // configuration; the groups and tags, bindings with them, are saved again as they were.
    const std::string again = TagSections(fresh.SaveData(cstXml)), before = TagSections(saved);
    QVERIFY(before.find("intname=\"" + std::string(METER_GROUP)) != std::string::npos);
    QVERIFY2(again == before, FirstDifference(before, again).c_str());
  }
};

ZORVU_GUI_TEST(TCatalogueImportPathTest)
#include "CatalogueImportPathTest.moc"
