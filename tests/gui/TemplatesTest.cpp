// Device templates: the file's layout, a Modbus device's settings with blocks and tags read
// back as written, adding a device from a template (names, channels, the group), unknown types
// and bad files, a failed write reported, passwords never in clear.
#include <QtTest/QtTest>
#include <QtCore/QTemporaryDir>
#include <QtGui/QAction>
#include <fstream>
#include <sstream>

#include "EditingFixture.h"
#include "GuiTestRegistry.h"
#include "channels/LogCapture.h"
#include "drivers/meters/mercury230/Mercury230Device.h"
#include "drivers/modbus/ModbusDevice.h"
#include "foundation/XmlUtils.h"
#include "gui/main/Templates.h"
#include "model/Blocks.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

std::string ReadBytes(const std::string& APath) {
  std::ifstream file(APath, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteBytes(const std::string& APath, const std::string& AText) {
  std::ofstream(APath, std::ios::binary) << AText;
}

const char* kChannel = "<channel type=\"ethernet\" name=\"Клиент\" host=\"127.0.0.1\" port=\"502\" timeout=\"1000\"/>";

// A Modbus device in device group P bound to the channel, with two groups, three tags and
// planned blocks.
TDevice* BuildModbus(TEditingFixture& AFixture) {
  TConfiguration& config = AFixture.Config();
  TDevice* m = AddDevice(config, dtModbus, "M", AFixture.DeviceGroup("P"));
  m->SetDescription("Насосная");
  m->SetChannel(0, config.FindChannelByName("Клиент"));
  TGroup* g = AddTagGroup(*m, "G");
  TGroup* s = AddTagGroup(*m, "S", g);
  AddRegister(*m, g, "Level", varSingle, 20);
  AddRegister(*m, g, "Run", varBoolean, 100, 3);
  AddRegister(*m, s, "Coil", varBoolean, 7, 0, msRC);
  static_cast<TModbusDevice*>(m)->PrepareBlocks();
  AFixture.form.BuildObjectTree(m);
  return m;
}

}  // namespace

class TTemplatesTest : public QObject {
  Q_OBJECT
 private slots:
  // The file: BOM, CR LF after every line, no declaration, "root" with one "device" and no
  // attributes, no owner, no channel; the device itself untouched. Read back and written again
  // it gives the same file: settings, blocks and tags round-trip.
  void FileAndRoundTrip() {
    TEditingFixture f(TConfigFixture().Channel(kChannel).DeviceGroup("P").Xml());
    TDevice* m = BuildModbus(f);
    QTemporaryDir dir;
    const std::string path = dir.filePath("m.tmpl").toStdString();
    WriteDeviceTemplate(*m, path);
    QVERIFY(m->GetChannel(0) && m->Owner());
    const std::string text = ReadBytes(path);
    QVERIFY(text.rfind("\xEF\xBB\xBF<root>\r\n<device ", 0) == 0);
    QVERIFY(text.find("<?xml") == std::string::npos);
    QVERIFY(text.size() > 2 && text.substr(text.size() - 2) == "\r\n");
    for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) QCOMPARE(text[i - 1], '\r');
    TXmlDocument document;
    QVERIFY(LoadXmlText(document, text));
    pugi::xml_node root = document.child("root");
    QVERIFY(!root.first_attribute());
    QCOMPARE(std::distance(root.children().begin(), root.children().end()), 1L);
    pugi::xml_node device = root.child("device");
    QCOMPARE(std::string(device.attribute("type").value()), std::string("modbus"));
    QVERIFY(!device.attribute("owner"));
    QVERIFY(std::string(device.attribute("channel").value()).empty());

    TTemplateRead read = ReadDeviceTemplate(path);
    QVERIFY(read.Device);
    QCOMPARE(read.Device->DeviceType(), dtModbus);
    QVERIFY(read.TagsElements >= 1);
    QCOMPARE(read.Device->Tags().Count(), 3);
    QCOMPARE(read.Device->Groups().Count(), 2);
    QCOMPARE(read.Device->Blocks().Count(), m->Blocks().Count());
    QCOMPARE(read.Device->Description(), std::string("Насосная"));
    QVERIFY(!read.Device->GetChannel(0));
    const std::string again = dir.filePath("again.tmpl").toStdString();
    WriteDeviceTemplate(*read.Device, again);
    QCOMPARE(ReadBytes(again), text);
  }

  // Added from its own template in the same group: the editor shows the saved name and OK
  // reports the existing device until the name changes; the new device has no channel and lands
  // in the group selected, without a default group. Cancel adds nothing.
  void AddFromTemplate() {
    TEditingFixture f(TConfigFixture().Channel(kChannel).DeviceGroup("P").DeviceGroup("K").Xml());
    TScopedTestEditors editors(dtModbus);
    TDevice* m = BuildModbus(f);
    QTemporaryDir dir;
    const std::string path = dir.filePath("m.tmpl").toStdString();
    f.runtime.Files->Paths = {path};
    f.form.SaveDeviceToTemplate();
    QCOMPARE(f.runtime.Files->Asked.back().Filter, std::string("Шаблон устройства (*.tmpl)"));
    QCOMPARE(f.runtime.Files->Asked.back().DefaultSuffix, std::string("tmpl"));
    QVERIFY(f.runtime.Files->Asked.back().Save);
    f.form.GoToObject(f.DeviceGroup("P"));
    QString shown;
    f.runtime.Files->Paths = {path};
    f.runner->Steps = {[&](QDialog& ADialog) {
                         shown = Child<QLineEdit>(ADialog, "DeviceNameEdit")->text();
                         Child<QPushButton>(ADialog, "OkButton")->click();
                       },
                       [](QDialog& ADialog) {
                         Child<QLineEdit>(ADialog, "DeviceNameEdit")->setText("M2");
                         Child<QPushButton>(ADialog, "OkButton")->click();
                       }};
    f.form.AddDeviceFromTemplate();
    QCOMPARE(shown, QString("M"));
    QCOMPARE(f.runtime.Prompts->Texts.size(), size_t(1));
    TDevice* added = f.Device("P.M2");
    QVERIFY(added);
    QVERIFY(!added->GetChannel(0));
    QCOMPARE(added->Groups().Count(), m->Groups().Count());
    QCOMPARE(added->Tags().Count(), 3);
    QCOMPARE(added->Tags().GetItem(0)->FullName(), std::string("P.M2.G.Level"));
    // Into another group under its own name; then Cancel adds nothing.
    f.form.GoToObject(f.DeviceGroup("K"));
    f.runtime.Files->Paths = {path};
    f.runner->Steps = {ClickButton("OkButton")};
    f.form.AddDeviceFromTemplate();
    QVERIFY(f.Device("K.M"));
    const int count = f.Config().DevicesList().Count();
    f.runtime.Files->Paths = {path};
    f.runner->Steps = {ClickButton("CancelButton")};
    f.form.AddDeviceFromTemplate();
    QCOMPARE(f.Config().DevicesList().Count(), count);
  }

  // A template without a type logs the empty keyword and adds nothing, without a box; a file
  // that is no template logs and shows the error; a template that cannot be written likewise.
  void Failures() {
    TEditingFixture f(TConfigFixture().Device("A").Xml());
    test::TLogCapture log;
    const int devices = f.Config().DevicesList().Count();
    QTemporaryDir dir;
    const std::string untyped = dir.filePath("untyped.tmpl").toStdString();
    const std::string broken = dir.filePath("broken.tmpl").toStdString();
    WriteBytes(untyped, "<root><device name=\"X\"/></root>");
    WriteBytes(broken, "<root><device type=\"modbus\">");
    f.runtime.Files->Paths = {untyped};
    f.form.AddDeviceFromTemplate();
    QVERIFY(log.WaitFor("неизвестный тип устройства:"));
    QCOMPARE(f.runner->Runs, 0);
    QVERIFY(f.runtime.Prompts->Texts.empty());
    QCOMPARE(f.Config().DevicesList().Count(), devices);
    f.runtime.Files->Paths = {broken};
    f.form.AddDeviceFromTemplate();
    QVERIFY(log.WaitFor("Не удалось открыть шаблон устройства"));
    QCOMPARE(f.runtime.Prompts->Texts, std::vector<std::string>{"Не удалось открыть шаблон устройства!"});
    f.form.GoToObject(f.Device("A"));
    f.runtime.Files->Paths = {dir.filePath("missing/a.tmpl").toStdString()};
    f.form.SaveDeviceToTemplate();
    QVERIFY(log.WaitFor("Не удалось сохранить шаблон устройства"));
    QCOMPARE(f.runtime.Prompts->Texts.back(), std::string("Не удалось сохранить шаблон устройства!"));
    QVERIFY(!QFile::exists(dir.filePath("missing/a.tmpl")));
  }

  // A device's password is in the template only as the configuration stores it.
  void PasswordNotInClear() {
    TEditingFixture f;
    TDevice* meter = AddDevice(f.Config(), dtMercury230, "Meter");
    static_cast<TMercury230*>(meter)->SetUserPassword("S3cretPw");
    QTemporaryDir dir;
    const std::string path = dir.filePath("meter.tmpl").toStdString();
    WriteDeviceTemplate(*meter, path);
    const std::string text = ReadBytes(path);
    QVERIFY(text.find("userpassw=") != std::string::npos);
    QVERIFY(text.find("S3cretPw") == std::string::npos);
    TTemplateRead read = ReadDeviceTemplate(path);
    QCOMPARE(static_cast<TMercury230*>(read.Device.get())->UserPassword(), std::string("S3cretPw"));
  }
};

ZORVU_GUI_TEST(TTemplatesTest)
#include "TemplatesTest.moc"
