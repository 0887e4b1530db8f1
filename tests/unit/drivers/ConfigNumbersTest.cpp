// Numbers in a configuration that cannot be what the file says: the tag, block or device
// that holds one is refused with a line naming the element, the attribute and the value,
// and the rest of the file loads. Before, such numbers were quietly replaced by defaults
// (a register address of 70000 polled register 0 and served the value as Good).
#include <gtest/gtest.h>

#include <fstream>

#include "drivers/dcon/DconDevices.h"
#include "drivers/equipment/EquipmentDevices.h"
#include "drivers/ivtm/IVTM7Device.h"
#include "drivers/modbus/ModbusDevice.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "servers/mqtt/MQTTDevice.h"
#include "tests/unit/model/TagTestSupport.h"
#include "tests/unit/platform/TempFolder.h"

namespace zorvu {
namespace {

class ConfigNumbers : public ::testing::Test {
 protected:
  ConfigNumbers() {
    RegisterEquipmentDevices();
    RegisterModbusDeviceKind();
    RegisterDconDeviceKinds();
    RegisterIvtmDeviceKind();
    RegisterMQTTDeviceKind();
    FConfig = std::make_unique<TConfiguration>();
    SetConfiguration(FConfig.get());
  }
  ~ConfigNumbers() override { SetConfiguration(nullptr); }

  // Loads `devices` (the children of "devices"); the configuration must load.
  void Load(const std::string& devices) {
    const std::string path = FFolder / "plant.cfx";
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><groups/><devices>" << devices
                        << "</devices></root>";
    FConfig->LoadConfig(path);
    ASSERT_TRUE(FConfig->Loaded()) << FConfig->ErrorMessage();
  }
  bool Logged(const std::string& part) const {
    for (const std::string& line : FFixture.Log->Lines())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  std::string LogText() const {
    std::string text;
    for (const std::string& line : FFixture.Log->Lines()) text += line + "\n";
    return text;
  }
  TDevice* Device(const std::string& name) const {
    const int index = FConfig->DevicesList().FindDeviceByFullName(name);
    return index < 0 ? nullptr : FConfig->DevicesList()[index];
  }

  test::TTagFixture FFixture;
  testing::TTempFolder FFolder;
  std::unique_ptr<TConfiguration> FConfig;
};

std::string Refusal(const std::string& value, const std::string& attribute, const std::string& element) {
  return "Неверное значение \"" + value + "\" атрибута \"" + attribute + "\" элемента \"" + element + "\"";
}

// One bad attribute of a tag refuses that tag only; its neighbour loads.
TEST_F(ConfigNumbers, TagAttributesOutOfRangeRefuseTheTag) {
  struct Case {
    const char* device;  // device keyword
    const char* attrs;   // the bad tag's attributes besides name and group
    const char* attribute;
    const char* value;
  };
  const Case cases[] = {
      // Modbus register tags
      {"modbus", R"(type="18" addr="70000")", "addr", "70000"},
      {"modbus", R"(type="18" addr="-1")", "addr", "-1"},
      {"modbus", R"(type="18" addr="12x")", "addr", "12x"},
      {"modbus", R"(type="19" addr="65535")", "addr", "65535"},  // a UInt32 needs two registers
      {"modbus", R"(type="5" addr="65533")", "addr", "65533"},   // a Double needs four
      {"modbus", R"(type="19" addr="1" splitaddr="true" waddr="65535")", "waddr", "65535"},
      {"modbus", R"(type="8" addr="0" size="65536")", "size", "65536"},
      {"modbus", R"(type="8" addr="65400" size="200")", "addr", "65400"},
      {"modbus", R"(type="8" addr="0" size="0")", "size", "0"},
      {"modbus", R"(type="11" addr="1" baddr="16")", "baddr", "16"},
      {"modbus", R"(type="18" addr="1" format="15")", "format", "15"},
      {"modbus", R"(type="18" addr="1" space="4")", "space", "4"},
      {"modbus", R"(type="18" addr="1" stype="2")", "stype", "2"},
      {"modbus", R"(type="18" addr="1" firstbit="16")", "firstbit", "16"},
      // the tag base, through a Modbus tag and the tags of other kinds
      {"modbus", R"(type="70000" addr="1")", "type", "70000"},
      {"modbus", R"(type="18" addr="1" period="-1")", "period", "-1"},
      {"modbus", R"(type="18" addr="1" rperiod="4294967296")", "rperiod", "4294967296"},
      {"modbus", R"(type="18" addr="1" access="3")", "access", "3"},
      {"simulation", R"(type="18" bounds="true" limtype="2")", "limtype", "2"},
      {"simulation", R"(type="18" bounds="true" boundstime="-5")", "boundstime", "-5"},
      {"simulation", R"(type="18" mqtt_subqos="3")", "mqtt_subqos", "3"},
      {"simulation", R"(type="18" mqtt_points="256")", "mqtt_points", "256"},
      {"simulation", R"(type="18" opcuaident="4294967296")", "opcuaident", "4294967296"},
      {"mqtt", R"(type="18" mqtt_type="65536")", "mqtt_type", "65536"},
      {"mqtt", R"(type="18" mqtt_format="3")", "mqtt_format", "3"},
      {"mqtt", R"(type="18" mqttnaming="-1")", "mqttnaming", "-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device) + ": " + c.attrs);
    FConfig->Clear();
    Load(std::string("<device type=\"") + c.device + "\" name=\"D\"><groups><group name=\"G\"/></groups><tags>" +
         "<tag name=\"Bad\" group=\"G\" " + c.attrs + "/><tag name=\"Good\" group=\"G\" type=\"18\" addr=\"2\"/>" +
         "</tags></device>");
    TDevice* device = Device("D");
    ASSERT_NE(device, nullptr) << LogText();
    EXPECT_EQ(device->Tags().FindTagByFullName("D.G.Bad"), nullptr);
    EXPECT_NE(device->Tags().FindTagByFullName("D.G.Good"), nullptr);
    EXPECT_TRUE(Logged("Тег \"Bad\" не загружен: " + Refusal(c.value, c.attribute, "tag"))) << LogText();
  }
}

// The edges of the ranges still load: nothing that was valid is refused (a string larger
// than one request loads, to be left out of polling with its own message at the start).
TEST_F(ConfigNumbers, NumbersAtTheEdgesLoad) {
  Load(R"(<device type="modbus" name="D" id="255" maxregs="125"><groups><group name="G"/></groups><tags>
<tag name="A" group="G" type="18" addr="65535"/><tag name="B" group="G" type="19" addr="65534"/>
<tag name="C" group="G" type="8" addr="65406" size="130"/><tag name="E" group="G" type="11" addr="65535" baddr="15"/>
<tag name="F" group="G" type="18" addr="0" period="4294967295" access="2" format="14" space="3"/>
<tag name="H" group="G" type="11" addr="65535" space="0"/></tags></device>
<device type="ivtm7m" name="I" id="65535"/><device type="i7017" name="M" id="0" moduletype="2" format="1"><tags/><blocks/></device>)");
  TDevice* device = Device("D");
  ASSERT_NE(device, nullptr) << LogText();
  EXPECT_EQ(device->Tags().Count(), 6) << LogText();
  EXPECT_NE(Device("I"), nullptr) << LogText();
  EXPECT_NE(Device("M"), nullptr) << LogText();
  EXPECT_FALSE(Logged("Неверное значение")) << LogText();
}

// A bad number among a device's own settings refuses the device; the next one loads.
TEST_F(ConfigNumbers, DeviceAttributesOutOfRangeRefuseTheDevice) {
  struct Case {
    const char* device;  // the whole element but its end
    const char* element;
    const char* attribute;
    const char* value;
  };
  const Case cases[] = {
      {R"(<device type="modbus" name="Bad" id="300">)", "device", "id", "300"},
      {R"(<device type="modbus" name="Bad" id="-1">)", "device", "id", "-1"},
      {R"(<device type="modbus" name="Bad" maxregs="126">)", "device", "maxregs", "126"},
      {R"(<device type="modbus" name="Bad" maxbits="0">)", "device", "maxbits", "0"},
      {R"(<device type="modbus" name="Bad" regsbreak="65536">)", "device", "regsbreak", "65536"},
      {R"(<device type="modbus" name="Bad" chswitch="3">)", "device", "chswitch", "3"},
      {R"(<device type="simulation" name="Bad" mqttnaming="9">)", "device", "mqttnaming", "9"},
      {R"(<device type="ivtm7m" name="Bad" id="70000">)", "device", "id", "70000"},
      {R"(<device type="i7017" name="Bad" id="256"><tags/><blocks/>)", "device", "id", "256"},
      {R"(<device type="i7017" name="Bad" moduletype="3"><tags/><blocks/>)", "device", "moduletype", "3"},
      {R"(<device type="i7017" name="Bad" format="2"><tags/><blocks/>)", "device", "format", "2"},
      {R"(<device type="i7041" name="Bad" moduletype="-1"><tags/><blocks/>)", "device", "moduletype", "-1"},
      {R"(<device type="i7043" name="Bad" moduletype="9"><tags/><blocks/>)", "device", "moduletype", "9"},
      {R"(<device type="i7050" name="Bad" moduletype="99"><tags/><blocks/>)", "device", "moduletype", "99"},
      // the fixed tags of a module are part of the device
      {R"(<device type="ivtm7m" name="Bad"><tags><tag name="x" period="-1"/></tags>)", "tag", "period", "-1"},
      // system tags too
      {R"(<device type="modbus" name="Bad"><systemtags><tag name="Connected" mqtt_pubqos="7"/></systemtags>)", "tag",
       "mqtt_pubqos", "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    FConfig->Clear();
    Load(std::string(c.device) + "</device><device type=\"simulation\" name=\"Next\"/>");
    EXPECT_EQ(Device("Bad"), nullptr) << LogText();
    EXPECT_NE(Device("Next"), nullptr) << LogText();
    EXPECT_TRUE(Logged("Ошибка чтения настроек устройства Bad")) << LogText();
    EXPECT_TRUE(Logged(Refusal(c.value, c.attribute, c.element))) << LogText();
  }
}

// A read block with a function that is not a read, or a range outside the space, is
// refused alone with the line the CSV import gives; the device and its other blocks load.
TEST_F(ConfigNumbers, ModbusReadBlocksOutsideTheirRangeAreRefused) {
  struct Case {
    const char* attrs;
    std::string error;
  };
  const Case cases[] = {
      {R"(cmd="5")", "Недопустимая функция блока опроса: 5, допустимы 1, 2, 3, 4"},
      {R"(cmd="16")", "Недопустимая функция блока опроса: 16, допустимы 1, 2, 3, 4"},
      {R"(cmd="0")", "Недопустимая функция блока опроса: 0, допустимы 1, 2, 3, 4"},
      {R"(cmd="256")", Refusal("256", "cmd", "block")},
      {R"(cmd="3" startreg="70000")", Refusal("70000", "startreg", "block")},
      {R"(cmd="3" count="-1")", Refusal("-1", "count", "block")},
      {R"(cmd="3" period="-1")", Refusal("-1", "period", "block")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attrs);
    FConfig->Clear();
    Load(std::string("<device type=\"modbus\" name=\"D\"><blocks><block name=\"Bad\" fixed=\"true\" ") + c.attrs +
         "/><block name=\"Good\" fixed=\"true\" cmd=\"3\" startreg=\"0\" endreg=\"9\" count=\"10\"/></blocks></device>");
    TDevice* device = Device("D");
    ASSERT_NE(device, nullptr) << LogText();
    std::vector<std::string> names;
    for (int i = 0; i < device->Blocks().Count(); ++i) names.push_back(device->Blocks().GetItem(i)->Name());
    EXPECT_EQ(std::count(names.begin(), names.end(), "Bad"), 0) << LogText();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Good"), 1) << LogText();
    EXPECT_TRUE(Logged("Не удалось добавить блок опроса \"Bad\", ошибка: " + c.error)) << LogText();
  }
}

}  // namespace
}  // namespace zorvu
