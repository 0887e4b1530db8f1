// The conformance rows: one per device kind that exists.
#include <cmath>

#include "DconSim.h"
#include "IvtmSim.h"
#include "KindRow.h"
#include "ModbusSim.h"
#include "Vkt7Sim.h"
#include "model/DeviceFactory.h"
#include "tests/unit/drivers/enron/EnronTestDevice.h"

namespace zorvu::conformance {

namespace {

using sim::TFault;

// Only the Modbus kinds mark their tags 64 when Enable goes off (their own enable step);
// the others stop polling and keep the last quality, as their kinds are made.
constexpr const char* kEnableOffGap = "Enable off leaves the tags' quality as it was (64 only in the Modbus kinds)";

std::string Num(uint32_t AValue) { return std::to_string(AValue); }

// The channel attributes of a device on the suite's lines: automatic switching when it
// has a reserve line.
std::string ChannelAttrs(const TDeviceArgs& AArgs) {
  std::string attrs = " channel=\"" + AArgs.Main + "\"";
  if (!AArgs.Reserve.empty()) attrs += " rchannel=\"" + AArgs.Reserve + "\" chswitch=\"1\"";
  return attrs;
}

bool Near(const Value& AValue, double AExpected) {
  return !AValue.IsNull() && !AValue.IsEmpty() && std::fabs(AValue.AsDouble() - AExpected) < 1e-4;
}

bool Flag(const Value& AValue, bool AExpected) {
  return !AValue.IsNull() && !AValue.IsEmpty() && AValue.AsBoolean() == AExpected;
}

// ---------------------------------------------------------------- Modbus

std::string ModbusXml(const TDeviceArgs& AArgs) {
  const std::string period = Num(AArgs.Period);
  return "<device type=\"modbus\" name=\"" + AArgs.Name + "\"" + ChannelAttrs(AArgs) +
         " id=\"1\"><groups><group name=\"G\"/></groups><blocks><block name=\"B\" period=\"" + period +
         "\" rperiod=\"" + period + "\" trycount=\"" + Num(AArgs.TryCount) +
         "\" trydelay=\"0\" startreg=\"0\" endreg=\"1\" count=\"2\" cmd=\"3\" fixed=\"true\"/></blocks>"
         "<tags><tag name=\"V\" type=\"18\" group=\"G\" access=\"1\" addr=\"0\" space=\"2\"/>"
         "<tag name=\"W\" type=\"18\" group=\"G\" access=\"0\" addr=\"1\" space=\"2\"/></tags></device>";
}

TKindRow ModbusRow(const std::string& AName, sim::TModbusFraming AFraming) {
  TKindRow row;
  row.Name = AName;
  row.Line = AFraming == sim::TModbusFraming::Tcp ? TLine::Tcp : TLine::Pty;
  row.DeviceXml = ModbusXml;
  row.Simulator = [AFraming](int AVariant) {
    auto slave = std::make_shared<sim::TModbusSim>(AFraming, 1);
    slave->SetHolding(0, AVariant == 0 ? 111 : 222);
    return slave;
  };
  row.ValueTag = "V";
  row.IsExpected = [](const Value& AValue, int AVariant) { return Near(AValue, AVariant == 0 ? 111 : 222); };
  row.WriteTag = "W";
  row.WriteValue = Value(uint16_t{7});
  row.Hostile = {TFault::Truncate, TFault::BadCheck, TFault::Foreign, TFault::Junk};
  row.Cases = kPeerCases;
  return row;
}

// ---------------------------------------------------------------- DCON modules

struct TDconModel {
  const char* Kind;
  int Blocks;              // the module's read blocks; all but the first stay disabled
  const char* ValueTag;
  bool Analog;             // the value tag is 1.25 / 2.25, else on / off
  const char* WriteTag;    // empty: the module has no tag a client may write
};

TKindRow DconRow(const TDconModel& AModel) {
  TKindRow row;
  row.Name = AModel.Kind;
  row.Name[0] = 'I';
  row.Line = TLine::Pty;
  row.DeviceXml = [AModel](const TDeviceArgs& AArgs) {
    std::string blocks = "<block period=\"" + Num(AArgs.Period) + "\" trycount=\"" + Num(AArgs.TryCount) +
                         "\" trydelay=\"0\"/>";
    for (int i = 1; i < AModel.Blocks; ++i) blocks += "<block enable=\"false\"/>";
    return std::string("<device type=\"") + AModel.Kind + "\" name=\"" + AArgs.Name + "\"" + ChannelAttrs(AArgs) +
           " id=\"1\"><blocks>" + blocks + "</blocks><tags/></device>";
  };
  row.Simulator = [AModel](int AVariant) -> std::shared_ptr<sim::TProtocol> {
    return sim::TDconModule::OfModel(AModel.Kind, 1, AVariant);
  };
  row.ValueTag = AModel.ValueTag;
  if (AModel.Analog)
    row.IsExpected = [](const Value& AValue, int AVariant) { return Near(AValue, AVariant == 0 ? 1.25 : 2.25); };
  else
    row.IsExpected = [](const Value& AValue, int AVariant) { return Flag(AValue, AVariant == 0); };
  row.Hostile = {TFault::Truncate, TFault::BadCheck, TFault::Junk};
  row.Cases = kPeerCases;
  row.Gaps[caseEnableOff] = kEnableOffGap;
  if (*AModel.WriteTag) {
    row.WriteTag = AModel.WriteTag;
    row.WriteValue = std::string(AModel.WriteTag).rfind("COUNTER", 0) == 0 ? Value(uint16_t{0}) : Value(true);
  } else {
    row.Cases &= ~caseWriteDisconnected;
  }
  return row;
}

// ---------------------------------------------------------------- IVTM-7M

TKindRow IvtmRow() {
  TKindRow row;
  row.Name = "Ivtm7m";
  row.Line = TLine::Pty;
  row.DeviceXml = [](const TDeviceArgs& AArgs) {
    return "<device type=\"ivtm7m\" name=\"" + AArgs.Name + "\"" + ChannelAttrs(AArgs) +
           " id=\"1\"><blocks><block period=\"" + Num(AArgs.Period) + "\" trycount=\"" + Num(AArgs.TryCount) +
           "\" trydelay=\"0\"/></blocks><tags/></device>";
  };
  row.Simulator = [](int AVariant) {
    auto meter = std::make_shared<sim::TIvtmMeter>(1);
    meter->SetValues(AVariant == 0 ? 25.0f : 30.5f, 90.0f, 12.8f, 758);
    return meter;
  };
  row.ValueTag = "Temperature";
  row.IsExpected = [](const Value& AValue, int AVariant) { return Near(AValue, AVariant == 0 ? 25.0 : 30.5); };
  // The address in its answer is not examined, so another meter's answer is no fault.
  row.Hostile = {TFault::Truncate, TFault::BadCheck, TFault::Junk};
  // Its four values are only read.
  row.Cases = kPeerCases & ~caseWriteDisconnected;
  row.Gaps[caseEnableOff] = kEnableOffGap;
  return row;
}

// ---------------------------------------------------------------- VKT-7

TKindRow Vkt7Row() {
  TKindRow row;
  row.Name = "Vkt7";
  row.Line = TLine::Pty;
  row.DeviceXml = [](const TDeviceArgs& AArgs) {
    const std::string period = Num(AArgs.Period);
    return "<device type=\"vkt7\" name=\"" + AArgs.Name + "\"" + ChannelAttrs(AArgs) + " id=\"1\" trycount=\"" +
           Num(AArgs.TryCount) + "\" trydelay=\"0\"><groups><group name=\"G\"/></groups><tags>"
           "<tag name=\"t1_1\" group=\"G\" intname=\"Текущие значения.t1_1\" period=\"" + period +
           "\" rperiod=\"" + period + "\"/></tags></device>";
  };
  row.Simulator = [](int AVariant) {
    auto meter = std::make_shared<sim::TVkt7Meter>(1);
    meter->SetValue(0, 57, AVariant == 0 ? 65.43 : 70.5);
    return meter;
  };
  row.ValueTag = "t1_1";
  row.IsExpected = [](const Value& AValue, int AVariant) { return Near(AValue, AVariant == 0 ? 65.43 : 70.5); };
  row.Hostile = {TFault::Truncate, TFault::BadCheck, TFault::Foreign, TFault::Junk};
  // Its values are only read.
  row.Cases = kPeerCases & ~caseWriteDisconnected;
  return row;
}

// ---------------------------------------------------------------- Enron (test kind)

// The Enron base as a loadable kind: under the keyword of the one Enron driver still to
// come, points 5001.. two registers wide, one block over the points its tags name, polled
// with the "period" of the device element.
class TConformEnronDevice : public testkit::TEnronTestDevice {
 public:
  void LoadSettings(const pugi::xml_node& ANode) override {
    TEnronTestDevice::LoadSettings(ANode);
    Period = ANode.attribute("period").as_uint(1000);
    Specs = {{3, 5001, 2}};
  }
  std::unique_ptr<TDevice> CloneSelf() const override {
    auto device = MakeDevice<TConformEnronDevice>();
    device->Assign(*this);
    device->Period = Period;
    device->Specs = Specs;
    return device;
  }
};

TKindRow EnronRow() {
  TKindRow row;
  row.Name = "EnronTestKind";
  row.Line = TLine::Pty;
  row.Register = [] {
    RegisterDeviceKind(dtOmni, [](TDeviceType) -> std::unique_ptr<TDevice> {
      return MakeDevice<TConformEnronDevice>();
    });
  };
  row.DeviceXml = [](const TDeviceArgs& AArgs) {
    return "<device type=\"omni\" name=\"" + AArgs.Name + "\"" + ChannelAttrs(AArgs) + " id=\"1\" period=\"" +
           Num(AArgs.Period) + "\" trycount=\"" + Num(AArgs.TryCount) +
           "\" trydelay=\"0\"><groups><group name=\"G\"/></groups><tags>"
           "<tag name=\"P5001\" type=\"3\" group=\"G\" access=\"1\" addr=\"5001\" format=\"6\" space=\"2\"/>"
           "<tag name=\"P5002\" type=\"3\" group=\"G\" access=\"0\" addr=\"5002\" format=\"6\" space=\"2\"/>"
           "</tags></device>";
  };
  row.Simulator = [](int AVariant) {
    auto unit = std::make_shared<sim::TModbusSim>(sim::TModbusFraming::Rtu, 1);
    unit->SetPoints(5001, 6000, 2);
    unit->SetPoint(5001, AVariant == 0 ? 100000 : 200000);
    return unit;
  };
  row.ValueTag = "P5001";
  row.IsExpected = [](const Value& AValue, int AVariant) { return Near(AValue, AVariant == 0 ? 100000 : 200000); };
  row.WriteTag = "P5002";
  row.WriteValue = Value(int32_t{5});
  row.Hostile = {TFault::Truncate, TFault::BadCheck, TFault::Foreign, TFault::Junk};
  row.Cases = kPeerCases;
  return row;
}

// ---------------------------------------------------------------- no peer

TKindRow SimulationRow() {
  TKindRow row;
  row.Name = "Simulation";
  row.DeviceXml = [](const TDeviceArgs& AArgs) {
    return "<device type=\"simulation\" name=\"" + AArgs.Name +
           "\"><groups><group name=\"G\"/></groups><tags><tag name=\"V\" type=\"3\" group=\"G\" access=\"0\"/>"
           "</tags></device>";
  };
  row.ValueTag = "V";
  row.ValueByWrite = true;
  row.WriteTag = "V";
  row.WriteValue = Value(int32_t{42});
  row.IsExpected = [](const Value& AValue, int) { return Near(AValue, 42); };
  // No line, no polling, no Enable switch: its values are what clients write.
  row.Cases = caseValues;
  return row;
}

TKindRow SystemInfoRow() {
  TKindRow row;
  row.Name = "SystemInfo";
  row.BuiltInName = "_System";
  row.ValueTag = "Year";
  row.IsExpected = [](const Value& AValue, int) { return !AValue.IsNull() && AValue.AsInt64() >= 2024; };
  row.Cases = caseValues;
  return row;
}

}  // namespace

const std::vector<TKindRow>& KindRows() {
  static const std::vector<TKindRow> rows = [] {
    std::vector<TKindRow> list;
    list.push_back(ModbusRow("ModbusTcp", sim::TModbusFraming::Tcp));
    list.push_back(ModbusRow("ModbusRtu", sim::TModbusFraming::Rtu));
    for (const TDconModel& model : {TDconModel{"i7012", 3, "AI", true, "DO01"},
                                    TDconModel{"i7017", 1, "AI01", true, ""},
                                    TDconModel{"i7041", 15, "DI01", false, "COUNTER01"},
                                    TDconModel{"i7043", 1, "DO01", false, "DO01"},
                                    TDconModel{"i7050", 8, "DO01", false, "DO01"}})
      list.push_back(DconRow(model));
    list.push_back(IvtmRow());
    list.push_back(Vkt7Row());
    list.push_back(EnronRow());
    list.push_back(SimulationRow());
    list.push_back(SystemInfoRow());
    return list;
  }();
  return rows;
}

}  // namespace zorvu::conformance
