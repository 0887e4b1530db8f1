// The conformance rows: one per device kind that exists.
#include <cmath>

#include "CryoSim.h"
#include "DconSim.h"
#include "IvtmSim.h"
#include "Mercury200Sim.h"
#include "Mercury230Sim.h"
#include "SetSim.h"
#include "ConformanceRig.h"
#include "KindRow.h"
#include "Meters2Sim.h"
#include "foundation/Crypter.h"
#include "ModbusSim.h"
#include "OmniSim.h"
#include "Spt940Sim.h"
#include "SpbusSim.h"
#include "SuperFloSim.h"
#include "OwenSim.h"
#include "TelevacSim.h"
#include "Vkt7Sim.h"
#include "VseSim.h"
#include "BetarSim.h"
#include "Rt2010Sim.h"
#include "OutsidePeers.h"
#include "tests/integration/platform/NodeScriptProcess.h"
#include "PulsarSim.h"
#include "UpiSim.h"
#include "clients/OPCServersConfig.h"
#include "drivers/meters2/upi/UpiDevice.h"
#include "model/AppRunner.h"
#include "platform/Registry.h"
#include "servers/opcda/OpcServerFactory.h"
#include "tests/unit/platform/TempFolder.h"

#include <cstdlib>

namespace zorvu::conformance {

namespace {

using sim::TFault;

// The kinds with no switch-off step of their own: Enable off stops the requests and the
// values keep their last quality (and "Connected" its value).
constexpr const char* kNoSwitchOffStep = "the kind has no switch-off step: polling stops, the last quality stays";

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
  row.Hostile = {TFault::Truncate, TFault::BadCheck, TFault::Foreign};
  // On Modbus TCP junk names no exchange: the connection's pool drops it as a stray reply, so
  // the device meets silence, not a reply it could refuse.
  if (AFraming != sim::TModbusFraming::Tcp) row.Hostile.push_back(TFault::Junk);
  row.Cases = kPeerCases;
  return row;
}

// ---------------------------------------------------------------- ABAK+ (Modbus)

// Every tag polled without OPC DA clients: the value tag is bound to a line's switch (wire
// 100), the written one to its substitute pressure (a float at 101..102). The device writes its
// register map into the data folder, a temporary one for the whole run.
std::string AbakDataFolder() {
  static testing::TTempFolder folder;
  return folder.Path();
}

TKindRow AbakRow(const std::string& AName, sim::TModbusFraming AFraming) {
  TKindRow row = ModbusRow(AName, AFraming);
  row.SwitchOffNeedsConnection = true;
  row.DeviceXml = [](const TDeviceArgs& AArgs) {
    const std::string period = Num(AArgs.Period);
    return "<device type=\"abakplus\" name=\"" + AArgs.Name + "\"" + ChannelAttrs(AArgs) + " id=\"1\" period1=\"" +
           period + "\" period2=\"" + period + "\" trycount=\"" + Num(AArgs.TryCount) +
           "\" trydelay=\"0\" enablepollwithoutopc=\"true\"><groups><group name=\"G\"/></groups><tags>"
           "<tag name=\"V\" group=\"G\" access=\"1\" abaktagname=\"ENABLE_LINE_1\"/>"
           "<tag name=\"W\" group=\"G\" access=\"0\" abaktagname=\"P_SUBST_LINE_1\"/></tags></device>";
  };
  row.Simulator = [AFraming](int AVariant) {
    auto slave = std::make_shared<sim::TModbusSim>(AFraming, 1);
    slave->SetHolding(100, AVariant == 0 ? 111 : 222);
    return slave;
  };
  row.WriteValue = Value(2.5f);
  row.Register = [] { ::setenv("ALLUSERSPROFILE", AbakDataFolder().c_str(), 1); };
  return row;
}

// ---------------------------------------------------------------- Pulsar Modbus counter

// The value tag is channel 1's current value (a float at 0x20..0x21, high word first), the
// written one channel 1's pulse weight (0x40..0x41). The block only carries the period and
// tries: the counter plans its own blocks from the tags at start.
TKindRow PulsarModbusRow(const std::string& AName, sim::TModbusFraming AFraming) {
  TKindRow row = ModbusRow(AName, AFraming);
  row.DeviceXml = [](const TDeviceArgs& AArgs) {
    const std::string period = Num(AArgs.Period);
    return "<device type=\"pulsarpulsemodbuscounter\" name=\"" + AArgs.Name + "\"" + ChannelAttrs(AArgs) +
           " id=\"1\" trycount=\"" + Num(AArgs.TryCount) + "\" trydelay=\"0\"><groups><group name=\"G\"/></groups>"
           "<blocks><block name=\"B\" period=\"" + period + "\" rperiod=\"" + period + "\" trycount=\"" +
           Num(AArgs.TryCount) + "\" trydelay=\"0\" startreg=\"32\" endreg=\"33\" count=\"2\" cmd=\"3\"/></blocks><tags>"
           "<tag name=\"V\" type=\"4\" group=\"G\" access=\"1\" intname=\"Текущие значения.Канал №1\"/>"
           "<tag name=\"W\" type=\"4\" group=\"G\" access=\"0\" intname=\"Веса импульсов.Канал №1\"/></tags></device>";
  };
  row.Simulator = [AFraming](int AVariant) {
    auto slave = std::make_shared<sim::TModbusSim>(AFraming, 1);
    slave->SetHolding(0x20, AVariant == 0 ? 0x3FC0 : 0x4020);  // 1.5 / 2.5
    slave->SetHolding(0x21, 0);
    return slave;
  };
  row.IsExpected = [](const Value& AValue, int AVariant) { return Near(AValue, AVariant == 0 ? 1.5 : 2.5); };
  row.WriteValue = Value(2.5f);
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
  // The modules share one line: a silent one fails its own block "not connected" and the
  // line is kept for the others.
  row.SilentQuality = 8;
  row.SilenceKeepsTheLine = "a silent module is its own failure on a shared line, not the line's";
  row.EnableOff = TEnableOff::KeepsQuality;
  row.EnableOffReason = "the module base has no switch-off step (a block's own Enable tag marks its tags 64)";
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
  row.EnableOff = TEnableOff::KeepsQuality;
  row.EnableOffReason = kNoSwitchOffStep;
  return row;
}

// ---------------------------------------------------------------- VKT-7

TKindRow Vkt7Row() {
  TKindRow row;
  row.SwitchOffNeedsConnection = true;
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

// ---------------------------------------------------------------- SuperFlo-21B

TKindRow SuperFloRow() {
  TKindRow row;
  row.Name = "SuperFlo21B";
  row.Line = TLine::Tcp;
  row.DeviceXml = [](const TDeviceArgs& AArgs) {
    const std::string periods = "\" period=\"" + Num(AArgs.Period) + "\" rperiod=\"" + Num(AArgs.Period) + "\"";
    return "<device type=\"superflo21b\" name=\"" + AArgs.Name + "\"" + ChannelAttrs(AArgs) + " id=\"1\" trycount=\"" +
           Num(AArgs.TryCount) + "\" trydelay=\"0\"><groups><group name=\"G\"/></groups><tags>"
           "<tag name=\"Qv\" type=\"5\" group=\"G\" access=\"1\" intname=\"Параметры потока 1.Qv" + periods + "/>"
           "<tag name=\"N2\" type=\"5\" group=\"G\" access=\"0\" intname=\"Свойства газа 1.N2" + periods +
           "/></tags></device>";
  };
  row.Simulator = [](int AVariant) {
    auto device = std::make_shared<sim::TSuperFloSim>(1);
    device->SetFlow(0, 3, AVariant == 0 ? 12.5 : 13.5);
    return device;
  };
  row.ValueTag = "Qv";
  row.IsExpected = [](const Value& AValue, int AVariant) { return Near(AValue, AVariant == 0 ? 12.5 : 13.5); };
  row.WriteTag = "N2";
  row.WriteValue = Value(0.02);
  row.Hostile = {TFault::Truncate, TFault::BadCheck, TFault::Foreign, TFault::Junk};
  row.Cases = kPeerCases;
  row.EnableOff = TEnableOff::KeepsQuality;
  row.EnableOffReason = kNoSwitchOffStep;
  return row;
}

// ---------------------------------------------------------------- CE303 (IEC 61107)

TKindRow Ce303Row() {
  TKindRow row;
  row.SwitchOffNeedsConnection = true;
  row.Name = "Ce303";
  row.Line = TLine::Pty;
  row.DeviceXml = [](const TDeviceArgs& AArgs) {
    return "<device type=\"ce303\" name=\"" + AArgs.Name + "\"" + ChannelAttrs(AArgs) +
           " address=\"1\" password=\"" + EncryptPassword("518204") + "\" trycount=\"" + Num(AArgs.TryCount) +
           "\" trydelay=\"0\" silenttime=\"5000\"><groups><group name=\"G\"/></groups><tags>"
           "<tag name=\"V\" type=\"5\" group=\"G\" access=\"1\" period=\"" + Num(AArgs.Period) +
           "\" rperiod=\"" + Num(AArgs.Period) + "\" param=\"Параметры сети.Напряжение фаза A\"/></tags></device>";
  };
  row.Simulator = [](int AVariant) {
    auto meter = std::make_shared<sim::TIecMeter>("1", "518204");
    meter->SetValues("VOLTA", {AVariant == 0 ? "230.1" : "231.5", "229.8", "231.0"});
    return meter;
  };
  row.ValueTag = "V";
  row.IsExpected = [](const Value& AValue, int AVariant) { return Near(AValue, AVariant == 0 ? 230.1 : 231.5); };
  // Its answers carry no address; its values are only read.
  row.Hostile = {TFault::Truncate, TFault::BadCheck, TFault::Junk};
  row.Cases = kPeerCases & ~caseWriteDisconnected;
  // A session that fails on the line marks the channel lost.
  row.SilentQuality = 8;
  return row;
}

// ---------------------------------------------------------------- Gran СС-101, СС-301

TKindRow GranRow(const std::string& AName, const char* AKind, bool AThree, const char* AParam) {
  TKindRow row;
  row.Name = AName;
  row.Line = TLine::Tcp;
  row.DeviceXml = [AKind, AParam](const TDeviceArgs& AArgs) {
    return std::string("<device type=\"") + AKind + "\" name=\"" + AArgs.Name + "\"" + ChannelAttrs(AArgs) +
           " id=\"1\" psw=\"" + EncryptPassword("73915286") + "\" trycount=\"" + Num(AArgs.TryCount) +
           "\" trydelay=\"0\"><groups><group name=\"G\"/></groups><tags>"
           "<tag name=\"V\" type=\"4\" group=\"G\" access=\"1\" period=\"" + Num(AArgs.Period) +
           "\" rperiod=\"" + Num(AArgs.Period) + "\" intname=\"" + AParam + "\"/></tags></device>";
  };
  row.Simulator = [AThree](int AVariant) {
    auto meter = std::make_shared<sim::TGranMeter>(AThree);
    meter->SetInstant(10, {AVariant == 0 ? 230.5f : 231.5f, 229.5f, 231.0f});
    return meter;
  };
  row.ValueTag = "V";
  row.IsExpected = [](const Value& AValue, int AVariant) { return Near(AValue, AVariant == 0 ? 230.5 : 231.5); };
  row.Hostile = {TFault::Truncate, TFault::BadCheck, TFault::Foreign, TFault::Junk};
  // Its values are only read.
  row.Cases = kPeerCases & ~caseWriteDisconnected;
  row.EnableOff = TEnableOff::KeepsQuality;
  row.EnableOffReason = kNoSwitchOffStep;
  return row;
}

// ---------------------------------------------------------------- UPI concentrator (SEM-3)

TKindRow UpiRow(const std::string& AName, TLine ALine) {
  TKindRow row;
  row.Name = AName;
  row.Line = ALine;
  row.DeviceXml = [](const TDeviceArgs& AArgs) {
    return "<device type=\"sem3\" name=\"" + AArgs.Name + "\"" + ChannelAttrs(AArgs) + " id=\"1\" psw=\"" +
           EncryptPassword("12345") + "\" dtperiod=\"" + Num(AArgs.Period) + "\" trycount=\"" + Num(AArgs.TryCount) +
           "\" trydelay=\"0\"><groups><group name=\"G\"/></groups><tags>"
           "<tag name=\"V\" type=\"4\" group=\"G\" access=\"1\" period=\"" + Num(AArgs.Period) + "\" rperiod=\"" +
           Num(AArgs.Period) + "\" chnum=\"4\" devnum=\"1\" valtype=\"0\"/></tags></device>";
  };
  row.Simulator = [](int AVariant) {
    auto concentrator = std::make_shared<sim::TUpiConcentrator>(1, "12345");
    concentrator->SetAccessRequired(true);
    concentrator->SetValueOffset(AVariant == 0 ? 0.0f : 1000.0f);
    return concentrator;
  };
  row.ValueTag = "V";
  row.IsExpected = [](const Value& AValue, int AVariant) { return Near(AValue, AVariant == 0 ? 104.5 : 1104.5); };
  row.Hostile = {TFault::Truncate, TFault::BadCheck, TFault::Foreign, TFault::Junk};
  // Its values are only read.
  row.Cases = kPeerCases & ~caseWriteDisconnected;
  row.EnableOff = TEnableOff::KeepsQuality;
  row.EnableOffReason = kNoSwitchOffStep;
  // After a lost link or on the other line the password waits its 30 s.
  row.PassWait = [](TEngine& AEngine, TDevice& ADevice) {
    if (static_cast<TUPIDevice&>(ADevice).Step() == TUPIDevice::stPsw) AEngine.JumpClock(TUPIDevice::PasswordInterval);
  };
  return row;
}

// ---------------------------------------------------------------- OWEN TRM138

TKindRow Trm138Row() {
  TKindRow row;
  row.SwitchOffNeedsConnection = true;
  row.Name = "Trm138";
  row.Line = TLine::Pty;
  row.DeviceXml = [](const TDeviceArgs& AArgs) {
    const std::string periods = "\" period=\"" + Num(AArgs.Period) + "\" rperiod=\"" + Num(AArgs.Period) + "\"";
    return "<device type=\"trm138\" name=\"" + AArgs.Name + "\"" + ChannelAttrs(AArgs) + " id=\"16\" trycount=\"" +
           Num(AArgs.TryCount) + "\" trydelay=\"0\"><groups><group name=\"G\"/></groups><tags>"
           "<tag name=\"In1\" type=\"4\" group=\"G\" access=\"1\" intname=\"Состояния входов.Вход 1" + periods + "/>"
           "<tag name=\"Out1\" type=\"11\" group=\"G\" access=\"0\" intname=\"Состояния выходов.Выход 1" + periods +
           "/></tags></device>";
  };
  row.Simulator = [](int AVariant) {
    auto meter = std::make_shared<sim::TOwenTrm138>(16);
    meter->SetInput(0, AVariant == 0 ? 21.5f : 42.25f);
    return meter;
  };
  row.ValueTag = "In1";
  row.IsExpected = [](const Value& AValue, int AVariant) { return Near(AValue, AVariant == 0 ? 21.5 : 42.25); };
  row.WriteTag = "Out1";
  row.WriteValue = Value(true);
  row.Hostile = {TFault::Truncate, TFault::BadCheck, TFault::Foreign, TFault::Junk};
  row.Cases = kPeerCases;
  return row;
}

// ---------------------------------------------------------------- VSE flow meter

TKindRow VseRow() {
  TKindRow row;
  row.Name = "Vse";
  row.Line = TLine::Pty;
  row.DeviceXml = [](const TDeviceArgs& AArgs) {
    return "<device type=\"vse\" name=\"" + AArgs.Name + "\"" + ChannelAttrs(AArgs) +
           " id=\"1\"><blocks><block period=\"" + Num(AArgs.Period) + "\" trycount=\"" + Num(AArgs.TryCount) +
           "\" trydelay=\"0\"/></blocks><tags/></device>";
  };
  row.Simulator = [](int AVariant) {
    auto meter = std::make_shared<sim::TVseMeter>(1);
    meter->SetValues(AVariant == 0 ? 12.5f : 3.25f, 1000, 10.0f);
    return meter;
  };
  row.ValueTag = "Expense";
  row.IsExpected = [](const Value& AValue, int AVariant) { return Near(AValue, AVariant == 0 ? 12.5 : 3.25); };
  // The answer's head is not examined, so another meter's answer is no fault.
  row.Hostile = {TFault::Truncate, TFault::BadCheck, TFault::Junk};
  // Its tags are only read: a write is refused, line or no line.
  row.WriteTag = "Expense";
  row.WriteValue = Value(1.0f);
  row.Cases = kPeerCases;
  row.EnableOff = TEnableOff::KeepsQuality;
  row.EnableOffReason = kNoSwitchOffStep;
  return row;
}

// ---------------------------------------------------------------- RT-2010 regulator

TKindRow Rt2010Row() {
  TKindRow row;
  row.SwitchOffNeedsConnection = true;
  row.Name = "RT2010";
  row.Line = TLine::Pty;
  row.DeviceXml = [](const TDeviceArgs& AArgs) {
    return "<device type=\"rt2010\" name=\"" + AArgs.Name + "\"" + ChannelAttrs(AArgs) + " id=\"7\" trycount=\"" +
           Num(AArgs.TryCount) + "\" trydelay=\"0\"><groups><group name=\"G\"/></groups><tags>"
           "<tag name=\"T\" type=\"3\" group=\"G\" access=\"1\" "
           "intname=\"Состояние регулятора №1.Температура прямой воды\" period=\"" +
           Num(AArgs.Period) + "\" rperiod=\"" + Num(AArgs.Period) + "\"/>"
           "<tag name=\"S\" type=\"3\" group=\"G\" access=\"0\" intname=\"Уставки на среда регулятора №1.Значение №2\" "
           "period=\"" + Num(AArgs.Period) + "\" rperiod=\"" + Num(AArgs.Period) + "\"/></tags></device>";
  };
  row.Simulator = [](int AVariant) {
    auto regulator = std::make_shared<sim::TRt2010Regulator>(7);
    regulator->SetDirectTemperature(AVariant == 0 ? 230 : -45);
    return regulator;
  };
  row.ValueTag = "T";
  row.IsExpected = [](const Value& AValue, int AVariant) { return Near(AValue, AVariant == 0 ? 230 : -45); };
  row.Hostile = {TFault::Truncate, TFault::BadCheck, TFault::Foreign, TFault::Junk};
  // A setpoint written shows at once (read back: "writepoll" is on when not given).
  row.WriteTag = "S";
  row.WriteValue = Value(int32_t{500});
  row.Cases = kPeerCases | caseWriteReadBack;
  return row;
}

// ---------------------------------------------------------------- Betar water meter

TKindRow BetarRow() {
  TKindRow row;
  row.Name = "BetarWater";
  row.Line = TLine::Pty;
  row.DeviceXml = [](const TDeviceArgs& AArgs) {
    return "<device type=\"betwater\" name=\"" + AArgs.Name + "\"" + ChannelAttrs(AArgs) + " id=\"305419896\" trycount=\"" +
           Num(AArgs.TryCount) + "\" trydelay=\"0\"><groups><group name=\"G\"/></groups><tags>"
           "<tag name=\"F\" type=\"19\" group=\"G\" access=\"1\" intname=\"Состояние.Прямой поток\" period=\"" +
           Num(AArgs.Period) + "\" rperiod=\"" + Num(AArgs.Period) + "\"/></tags></device>";
  };
  row.Simulator = [](int AVariant) {
    auto meter = std::make_shared<sim::TBetarMeter>(305419896);
    meter->SetValues(AVariant == 0 ? 12345678 : 777, 42, 7);
    meter->SetNoise(AVariant == 0 ? 0 : 2);
    return meter;
  };
  row.ValueTag = "F";
  row.IsExpected = [](const Value& AValue, int AVariant) { return Near(AValue, AVariant == 0 ? 12345678 : 777); };
  row.Hostile = {TFault::Truncate, TFault::BadCheck, TFault::Foreign, TFault::Junk};
  // Read-only: a client write is refused at once, line or no line.
  row.Cases = kPeerCases & ~caseWriteDisconnected;
  row.EnableOff = TEnableOff::KeepsQuality;
  row.EnableOffReason = kNoSwitchOffStep;
  return row;
}

// ---------------------------------------------------------------- Pulsar meters

// AKind's device with a value tag on AParam and the clock's hour as the writable tag.
TKindRow PulsarRow(const std::string& AName, const std::string& AKind, TLine ALine, const std::string& AParam,
                   uint16_t AType, bool AWide) {
  TKindRow row;
  row.SwitchOffNeedsConnection = true;
  row.Name = AName;
  row.Line = ALine;
  row.DeviceXml = [AKind, AParam, AType](const TDeviceArgs& AArgs) {
    const std::string period = Num(AArgs.Period);
    return "<device type=\"" + AKind + "\" name=\"" + AArgs.Name + "\"" + ChannelAttrs(AArgs) +
           " id=\"12345678\" trycount=\"" + Num(AArgs.TryCount) + "\" trydelay=\"0\"><groups><group name=\"G\"/>"
           "</groups><tags><tag name=\"V\" type=\"" + Num(AType) + "\" group=\"G\" access=\"1\" intname=\"" + AParam +
           "\" period=\"" + period + "\" rperiod=\"" + period + "\"/><tag name=\"H\" type=\"17\" group=\"G\" "
           "access=\"0\" intname=\"Системное время.Час\" period=\"" + period + "\" rperiod=\"" + period +
           "\"/></tags></device>";
  };
  row.Simulator = [AWide](int AVariant) {
    auto meter = std::make_shared<sim::TPulsarMeter>(12345678, AWide);
    for (int c = 1; c <= 32; ++c) meter->SetValue(c, AVariant == 0 ? 21.5 : 42.25);
    return meter;
  };
  row.ValueTag = "V";
  row.IsExpected = [](const Value& AValue, int AVariant) { return Near(AValue, AVariant == 0 ? 21.5 : 42.25); };
  row.WriteTag = "H";
  row.WriteValue = Value(uint8_t{14});
  row.Hostile = {TFault::Truncate, TFault::BadCheck, TFault::Foreign, TFault::Junk};
  row.Cases = kPeerCases;
  return row;
}

// ---------------------------------------------------------------- Televac gauges

TKindRow TelevacRow(const std::string& AName, const std::string& AKind, char AStart) {
  TKindRow row;
  row.SwitchOffNeedsConnection = true;
  row.Name = AName;
  row.Line = TLine::Pty;
  row.DeviceXml = [AKind](const TDeviceArgs& AArgs) {
    return "<device type=\"" + AKind + "\" name=\"" + AArgs.Name + "\"" + ChannelAttrs(AArgs) + " id=\"1\" trycount=\"" +
           Num(AArgs.TryCount) + "\" trydelay=\"0\"><groups><group name=\"G\"/></groups><tags>"
           "<tag name=\"P\" type=\"5\" group=\"G\" access=\"1\" intname=\"Состояние.Давление\" period=\"" +
           Num(AArgs.Period) + "\" rperiod=\"" + Num(AArgs.Period) + "\"/></tags></device>";
  };
  row.Simulator = [AStart](int AVariant) {
    auto gauge = std::make_shared<sim::TTelevacGauge>(AStart, 1);
    gauge->SetPressure(AVariant == 0 ? "5304" : "2503");
    return gauge;
  };
  row.ValueTag = "P";
  row.IsExpected = [](const Value& AValue, int AVariant) { return Near(AValue, AVariant == 0 ? 5.3e-4 : 2.5e-3); };
  row.Hostile = {TFault::Truncate, TFault::BadCheck, TFault::Foreign, TFault::Junk};
  // Read-only: a client write is refused at once, line or no line.
  row.Cases = kPeerCases & ~caseWriteDisconnected;
  return row;
}

// ---------------------------------------------------------------- KDCP cryopump

TKindRow CryoRow() {
  TKindRow row;
  row.Name = "KdcpPump";
  row.Line = TLine::Pty;
  row.DeviceXml = [](const TDeviceArgs& AArgs) {
    const std::string periods = "\" period=\"" + Num(AArgs.Period) + "\" rperiod=\"" + Num(AArgs.Period) + "\"";
    return "<device type=\"kdcppump\" name=\"" + AArgs.Name + "\"" + ChannelAttrs(AArgs) + " id=\"1\" trycount=\"" +
           Num(AArgs.TryCount) + "\" trydelay=\"0\"><groups><group name=\"G\"/></groups><tags>"
           "<tag name=\"T1\" type=\"5\" group=\"G\" access=\"1\" intname=\"Общие параметры.T1" + periods + "/>"
           "<tag name=\"Motor\" type=\"11\" group=\"G\" access=\"0\" intname=\"Статусы и управление.CryopumpMotor" +
           periods + "/></tags></device>";
  };
  row.Simulator = [](int AVariant) {
    auto pump = std::make_shared<sim::TCryoPumpSim>(1);
    pump->SetT1(AVariant == 0 ? "015.50" : "042.25");
    return pump;
  };
  row.ValueTag = "T1";
  row.IsExpected = [](const Value& AValue, int AVariant) { return Near(AValue, AVariant == 0 ? 15.5 : 42.25); };
  row.WriteTag = "Motor";
  row.WriteValue = Value(true);
  // Its answers carry no address: another pump's answer cannot be told apart.
  row.Hostile = {TFault::Truncate, TFault::BadCheck, TFault::Junk};
  row.Cases = kPeerCases;
  row.EnableOff = TEnableOff::KeepsQuality;
  row.EnableOffReason = kNoSwitchOffStep;
  return row;
}

// ---------------------------------------------------------------- Omni

// An Omni flow computer: a float at point 7001 (two registers) read, a 32-bit number at 5001
// written; the blocks are the device's own, polled with the tags' periods.
TKindRow OmniRow(const std::string& AName, sim::TModbusFraming AFraming) {
  TKindRow row;
  row.Name = AName;
  row.Line = AFraming == sim::TModbusFraming::Tcp ? TLine::Tcp : TLine::Pty;
  row.DeviceXml = [](const TDeviceArgs& AArgs) {
    const std::string periods = " period=\"" + Num(AArgs.Period) + "\" rperiod=\"" + Num(AArgs.Period) + "\"";
    return "<device type=\"omni\" name=\"" + AArgs.Name + "\"" + ChannelAttrs(AArgs) + " id=\"1\" trycount=\"" +
           Num(AArgs.TryCount) + "\" trydelay=\"0\"><groups><group name=\"G\"/></groups><tags>"
           "<tag name=\"Flow\" type=\"4\" group=\"G\" access=\"1\" addr=\"7001\" space=\"2\"" + periods + "/>"
           "<tag name=\"Batch\" type=\"19\" group=\"G\" access=\"0\" addr=\"5001\" space=\"2\"" + periods + "/>"
           "</tags></device>";
  };
  row.Simulator = [AFraming](int AVariant) {
    auto omni = sim::MakeOmniSim(AFraming, 1);
    omni->SetPoint(7001, AVariant == 0 ? 0x42C80000u : 0x43480000u);  // 100.0, 200.0
    return omni;
  };
  row.ValueTag = "Flow";
  row.IsExpected = [](const Value& AValue, int AVariant) { return Near(AValue, AVariant == 0 ? 100.0 : 200.0); };
  row.WriteTag = "Batch";
  row.WriteValue = Value(uint32_t{5});
  // The Enron reading of Modbus TCP takes an MBAP length short of the frame as it comes, so a
  // spoiled length is no fault there; RTU has its CRC.
  // Junk on TCP is silence, as for the Modbus device.
  if (AFraming == sim::TModbusFraming::Tcp)
    row.Hostile = {TFault::Truncate, TFault::Foreign};
  else
    row.Hostile = {TFault::Truncate, TFault::BadCheck, TFault::Foreign, TFault::Junk};
  row.Cases = kPeerCases;
  return row;
}

// ---------------------------------------------------------------- Prostar PR6100

// The inverter: diagnostic D-00 (register 0x0D00) read, parameter P0.03 written; one block
// per tag, polled with the tags' periods.
TKindRow ProstarRow(const std::string& AName, sim::TModbusFraming AFraming) {
  TKindRow row;
  row.Name = AName;
  row.Line = AFraming == sim::TModbusFraming::Tcp ? TLine::Tcp : TLine::Pty;
  row.DeviceXml = [](const TDeviceArgs& AArgs) {
    const std::string periods = " period=\"" + Num(AArgs.Period) + "\" rperiod=\"" + Num(AArgs.Period) + "\"";
    return "<device type=\"pr6100\" name=\"" + AArgs.Name + "\"" + ChannelAttrs(AArgs) + " id=\"1\" trycount=\"" +
           Num(AArgs.TryCount) + "\" trydelay=\"0\"><groups><group name=\"G\"/></groups><tags>"
           "<tag name=\"D00\" type=\"18\" group=\"G\" access=\"1\" addr=\"3328\" space=\"2\"" + periods + "/>"
           "<tag name=\"P003\" type=\"18\" group=\"G\" access=\"0\" addr=\"3\" waddr=\"3\" space=\"2\"" + periods +
           "/></tags></device>";
  };
  row.Simulator = [AFraming](int AVariant) {
    auto inverter = std::make_shared<sim::TModbusSim>(AFraming, 1);
    inverter->SetHolding(0x0D00, AVariant == 0 ? 5000 : 4950);
    return inverter;
  };
  row.ValueTag = "D00";
  row.IsExpected = [](const Value& AValue, int AVariant) { return Near(AValue, AVariant == 0 ? 5000 : 4950); };
  row.WriteTag = "P003";
  row.WriteValue = Value(uint16_t{7});
  row.Hostile = {TFault::Truncate, TFault::BadCheck, TFault::Foreign, TFault::Junk};
  row.Cases = kPeerCases;
  // A silent inverter fails its block "not connected"; the line, shared or not, is kept.
  row.SilentQuality = 8;
  row.SilenceKeepsTheLine = "a silent inverter is its own failure (\"not connected\"), not the line's";
  return row;
}

// ---------------------------------------------------------------- SPT940 (Modbus)

// The heat meter: switched into Modbus mode first, then a plain Modbus device (one block of two
// holding registers, the second written).
TKindRow Spt940Row(const std::string& AName, sim::TModbusFraming AFraming) {
  TKindRow row = ModbusRow(AName, AFraming);
  row.DeviceXml = [](const TDeviceArgs& AArgs) {
    std::string xml = ModbusXml(AArgs);
    xml.replace(xml.find("type=\"modbus\""), 13, "type=\"spt940modbus\"");
    return xml;
  };
  row.Simulator = [AFraming](int AVariant) {
    auto meter = std::make_shared<sim::TSpt940Sim>(AFraming, 1);
    meter->SetHolding(0, AVariant == 0 ? 111 : 222);
    // The reserve line reaches a meter the main line has switched already: the reserve test
    // is a plain Modbus read, and the device switches only the line it polls.
    if (AVariant == 1) meter->Switch();
    return meter;
  };
  return row;
}

// ---------------------------------------------------------------- SPbus flow computers

// A whole parameter (a plain block) as the value tag and an element of an array parameter
// (an index block) as the written one, on the kind's pipeline channel 1.
TKindRow SpbusRow(const std::string& AName, const std::string& AKind, TLine ALine, int AValueParam,
                  int AWriteParam, int AWriteIndex) {
  TKindRow row;
  row.SwitchOffNeedsConnection = true;
  row.Name = AName;
  row.Line = ALine;
  row.DeviceXml = [=](const TDeviceArgs& AArgs) {
    const std::string period = " period=\"" + Num(AArgs.Period) + "\" rperiod=\"" + Num(AArgs.Period) + "\"";
    return "<device type=\"" + AKind + "\" name=\"" + AArgs.Name + "\"" + ChannelAttrs(AArgs) +
           " id=\"7\" selfid=\"0\" trycount=\"" + Num(AArgs.TryCount) +
           "\" trydelay=\"0\"><groups><group name=\"G\"/></groups><tags>"
           "<tag name=\"V\" type=\"5\" group=\"G\" channel=\"1\" param=\"" + Num(AValueParam) + "\" pindex=\"-1\"" +
           period + "/><tag name=\"W\" type=\"5\" group=\"G\" channel=\"1\" param=\"" + Num(AWriteParam) +
           "\" pindex=\"" + Num(AWriteIndex) + "\"" + period + "/></tags></device>";
  };
  row.Simulator = [=](int AVariant) {
    auto device = std::make_shared<sim::TSpbusSim>(7);
    device->Set(1, AValueParam, -1, AVariant == 0 ? "55.5" : "66.5");
    device->Set(1, AWriteParam, AWriteIndex, "1");
    return device;
  };
  row.ValueTag = "V";
  row.IsExpected = [](const Value& AValue, int AVariant) { return Near(AValue, AVariant == 0 ? 55.5 : 66.5); };
  row.WriteTag = "W";
  row.WriteValue = Value(2.5);
  row.Hostile = {TFault::Truncate, TFault::BadCheck, TFault::Foreign, TFault::Junk};
  row.SilentQuality = 8;  // a device that does not answer is "not connected"
  row.Cases = kPeerCases;
  row.EnableOff = TEnableOff::UncertainConnected;
  row.EnableOffReason = "the SPbus device's switch-off step marks its data 64 and leaves \"Connected\" as it was";
  return row;
}

// ---------------------------------------------------------------- Mercury 230

// "583920" as the configuration stores it (enciphered).
constexpr const char* kMercuryPassword =
    "33 FF B5 A1 37 A2 71 C4 A2 64 98 68 33 08 2C E6 F4 50 41 C7 15 68 C9 A8 CE 4D 12 98 52 60 39 F6 6B 34 3B 71 06 8E 86 18 68 30 3B C7 7D 47 DF 1C 8C 34 17 BE 88 04 F0 5A 9C 99 20 75 8E 2C EE 1A A7 F8 E7 62 9F 11 17 EC F3 84 03 32 41 A9 BF 64 4C A5 0C 4B 93 40 E5 13 B6 C1 BF A5 DF C4 A4 38 B0 71 79 24 A1 4D CC CB 8C A6 72 DF D2 A3 5E 7D 29 A5 64 9D EE 3B 06 16 69 1D FA 66 A1 8F 10 C1 4E 97 78 29 27 4B 40 FE A0 4E 41 89 DD E0 C4 B3 EE D6 07 C1 6E 5D DE 33 22 D5 EF 66 B2 50 D1 74 71 3D 9F 9C DE B2 5D 08 AC 37 72 B6 72 F3 55 15 95 C7 6B 5E B1 D3 94 3C FF DE BE 4C 01 09 C2 B4 0B 23 D1 D4 28 63 0C 17 CD 34 D9 7E 17 CB 3A 82 45 FE A2 29 D3 32 F6 3D 70 95 15 A9 ED 8F EA 03 2F 3E";

TKindRow Mercury230Row(const std::string& AName, TLine ALine) {
  TKindRow row;
  row.SwitchOffNeedsConnection = true;
  row.Name = AName;
  row.Line = ALine;
  row.DeviceXml = [](const TDeviceArgs& AArgs) {
    const std::string period = Num(AArgs.Period);
    return "<device type=\"mercury230\" name=\"" + AArgs.Name + "\"" + ChannelAttrs(AArgs) +
           " id=\"1\" trycount=\"" + Num(AArgs.TryCount) + "\" trydelay=\"0\" testperiod=\"5000\" userpassw=\"" +
           kMercuryPassword + "\"><groups><group name=\"G\"/></groups><tags><tag name=\"U1\" type=\"5\" group=\"G\" "
           "access=\"1\" period=\"" + period + "\" rperiod=\"" + period +
           "\" intname=\"Текущие значения.Напряжение по фазе 1\"/></tags></device>";
  };
  row.Simulator = [](int AVariant) {
    auto meter = std::make_shared<sim::TMercury230Meter>(1);
    meter->SetCurrent(0x11, AVariant == 0 ? 23015 : 23100);
    return meter;
  };
  row.ValueTag = "U1";
  row.IsExpected = [](const Value& AValue, int AVariant) { return Near(AValue, AVariant == 0 ? 230.15 : 231.0); };
  row.Hostile = {TFault::Truncate, TFault::BadCheck, TFault::Foreign, TFault::Junk};
  // Its catalogue rows are only read; commands are system tags.
  row.Cases = kPeerCases & ~caseWriteDisconnected;
  return row;
}

// ---------------------------------------------------------------- SET-4TM, PSCh-4TM, SEB-1TM

// "647315", the meter's user password, as the configuration stores it (enciphered).
constexpr const char* kSetPassword =
    "50 08 DB 2E 5D B8 34 2E 29 27 76 B0 3F 30 AE 55 C9 35 A9 98 0C 5C 30 DC 39 56 B8 6D 60 76 D2 D8 4A A0 65 87 8D 4C 8B 1C 4C FD EA 41 B3 7C E9 CF 83 64 A2 52 F6 39 A4 E2 E6 8C 83 19 D7 D9 63 F1 C0 A4 18 3A 62 2E 90 62 B9 B4 F3 DB E8 A9 9E 6D 86 DA 68 EA 5E 0B 7F A7 21 1F 9F 19 0C 80 B3 BB 8D B2 95 6B 5A 5B 1D EE 50 C6 CE 7D 7B F9 6F 30 F1 2E 58 71 76 3C 76 40 9E B9 DD C2 CB A6 79 72 4E 72 4C 15 DD D1 21 FC B1 62 F8 D2 BA 05 49 40 99 13 5D 58 3A D2 11 E0 DB 19 7C 34 50 25 7C 53 91 E5 0F 73 F7 FC 4E 4D EB 8F 36 9D 81 B2 B4 E6 65 CE 2F 6D 42 60 B8 13 6C 3F 87 5A 14 73 37 86 79 B7 BA EF 53 7C A8 91 C4 DC 67 18 1E DB 98 ED ED B8 50 45 16 B7 26 69 B4 17 11 E1 43 61 B0 6D 2F 3E";

// One row per kind: the energy from reset read (command 5 or 10 by kind), scaled by the meter
// constant (5000) the driver reads first.
TKindRow SetRow(const std::string& AName, const char* AKeyword, int AKind, TLine ALine, bool AExtended) {
  TKindRow row;
  row.SwitchOffNeedsConnection = true;
  row.Name = AName;
  row.Line = ALine;
  const std::string energy = AKind == 37 ? "Энергия от сброса.Энергия по сумме тарифов без учёта лимита A+"
                                         : "Энергия от сброса.Энергия по сумме тарифов A+";
  const uint32_t id = AExtended ? 74565 : 1;
  row.DeviceXml = [=](const TDeviceArgs& AArgs) {
    const std::string period = Num(AArgs.Period);
    return std::string("<device type=\"") + AKeyword + "\" name=\"" + AArgs.Name + "\"" + ChannelAttrs(AArgs) +
           " id=\"" + Num(id) + "\" extid=\"" + (AExtended ? "true" : "false") + "\" trycount=\"" +
           Num(AArgs.TryCount) + "\" trydelay=\"0\" testperiod=\"5000\" userpassw=\"" + kSetPassword +
           "\"><groups><group name=\"G\"/></groups><tags>"
           "<tag name=\"E\" type=\"5\" group=\"G\" access=\"1\" period=\"" + period + "\" rperiod=\"" + period +
           "\" intname=\"" + energy + "\"/></tags></device>";
  };
  row.Simulator = [=](int AVariant) {
    auto meter = std::make_shared<sim::TSetMeter>(AKind, id, AExtended);
    const uint32_t count = AVariant == 0 ? 20000 : 30000;
    meter->SetEnergy(0x05, 0, 0, {count});
    meter->SetEnergy(0x0A, 0, 0, {count});
    return meter;
  };
  row.ValueTag = "E";
  row.IsExpected = [](const Value& AValue, int AVariant) { return Near(AValue, AVariant == 0 ? 2.0 : 3.0); };
  row.Hostile = {TFault::Truncate, TFault::BadCheck, TFault::Foreign, TFault::Junk};
  // Its catalogue rows are only read; commands are system tags.
  row.Cases = kPeerCases & ~caseWriteDisconnected;
  return row;
}

// ---------------------------------------------------------------- Mercury 200, 203, 206

// The current power (0x26) read, the calendar's hour written. APreamble: the main line's
// meter puts 0xFF wake-up bytes before its answers.
TKindRow Mercury20xRow(const std::string& AName, const char* AKind, TLine ALine, size_t APreamble) {
  TKindRow row;
  row.SwitchOffNeedsConnection = true;
  row.Name = AName;
  row.Line = ALine;
  row.DeviceXml = [AKind](const TDeviceArgs& AArgs) {
    const std::string period = Num(AArgs.Period);
    return std::string("<device type=\"") + AKind + "\" name=\"" + AArgs.Name + "\"" + ChannelAttrs(AArgs) +
           " id=\"7\" trycount=\"" + Num(AArgs.TryCount) + "\" trydelay=\"0\"><groups><group name=\"G\"/></groups>"
           "<tags><tag name=\"P\" type=\"5\" group=\"G\" access=\"1\" period=\"" + period + "\" rperiod=\"" + period +
           "\" intname=\"Общие параметры.Текущая мощность\"/><tag name=\"H\" type=\"17\" group=\"G\" access=\"0\" "
           "period=\"" + period + "\" rperiod=\"" + period + "\" intname=\"Календарь.Часы\"/></tags></device>";
  };
  row.Simulator = [APreamble](int AVariant) {
    auto meter = std::make_shared<sim::TMercury200Meter>(7);
    meter->SetData(0x26, 0, AVariant == 0 ? std::string("\x01\x50", 2) : std::string("\x02\x75", 2));
    if (AVariant == 0) meter->SetPreamble(APreamble);
    return meter;
  };
  row.ValueTag = "P";
  row.IsExpected = [](const Value& AValue, int AVariant) { return Near(AValue, AVariant == 0 ? 1.5 : 2.75); };
  row.WriteTag = "H";
  row.WriteValue = Value(uint8_t{7});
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
  row.Cases = caseValues | caseEnableOff;
  row.EnableOff = TEnableOff::NoEnableTag;
  row.EnableOffReason = "nothing to switch off: its values are what clients write";
  return row;
}

// The host information device reads this computer: no line, no peer, nothing writable.
TKindRow SysInfoRow() {
  TKindRow row;
  row.Name = "SysInfo";
  row.DeviceXml = [](const TDeviceArgs& AArgs) {
    return "<device type=\"sysinfo\" name=\"" + AArgs.Name + "\" trydelay=\"0\" trycount=\"" +
           Num(AArgs.TryCount) + "\"><groups><group name=\"G\"/></groups><tags>"
           "<tag name=\"Cores\" type=\"19\" group=\"G\" access=\"1\" intname=\"Процессор.CPUCount\" period=\"" +
           Num(AArgs.Period) + "\"/>"
           "<tag name=\"Free\" type=\"21\" group=\"G\" access=\"1\" intname=\"ОЗУ.AvailableMemory\" unit=\"2\" period=\"" +
           Num(AArgs.Period) + "\"/></tags></device>";
  };
  row.ValueTag = "Cores";
  row.IsExpected = [](const Value& AValue, int) { return !AValue.IsNull() && AValue.AsInt64() >= 1; };
  row.Cases = caseValues | caseEnableOff;
  row.EnableOff = TEnableOff::NoEnableTag;
  row.EnableOffReason = "the host information device has no Enable tag: it reads this computer, no line";
  return row;
}

TKindRow SystemInfoRow() {
  TKindRow row;
  row.Name = "SystemInfo";
  row.BuiltInName = "_System";
  row.ValueTag = "Year";
  row.IsExpected = [](const Value& AValue, int) { return !AValue.IsNull() && AValue.AsInt64() >= 2024; };
  row.Cases = caseValues | caseEnableOff;
  row.EnableOff = TEnableOff::NoEnableTag;
  row.EnableOffReason = "the built-in device has no Enable tag";
  return row;
}

// ---------------------------------------------------------------- OPC DA client

// The client device reads a Modbus device ("DS", on the suite's line) back through Zorvu's
// own OPC DA server in the same process, registered as "REGSERVER" does. The peer is the
// Modbus simulator: what the served device sees, the client sees as the server reports it.
TKindRow OpcDaClientRow() {
  TKindRow row = ModbusRow("OpcDaClient", sim::TModbusFraming::Tcp);
  row.DeviceXml = [](const TDeviceArgs& AArgs) {
    TDeviceArgs served = AArgs;
    served.Name = "DS";
    const std::string rate = Num(AArgs.Period);
    return ModbusXml(served) + "<device type=\"opcdaserver\" name=\"" + AArgs.Name +
           "\" opcname=\"Own\"><groups><group name=\"G\" updaterate=\"" + rate +
           "\" deadband=\"0\" active=\"true\"/></groups><tags>"
           "<tag name=\"V\" type=\"18\" group=\"G\" access=\"1\" itemid=\"DS.G.V\"/>"
           "<tag name=\"W\" type=\"18\" group=\"G\" access=\"0\" itemid=\"DS.G.W\"/></tags></device>";
  };
  row.SectionsXml = [](uint16_t) {
    return "<opcdaservers><server name=\"Own\" progid=\"Zorvu.ZorvuServer.1\"/></opcdaservers>";
  };
  row.Register = [] {
    static testing::TTempFolder folder;
    SetRegistryFolders(folder.Path() + "/machine", folder.Path() + "/user");
    RegisterOPCClients();
    RegisterOpcDaServer();
    StartupHooks().RegisterComServer(false);
    StartupHooks().RunComLoop(true);
  };
  // The server's loop thread ends while the runtime still holds its threads.
  row.Unregister = [] { StartupHooks().RunComLoop(false); };
  // Silence reaches the served device; the client gets the quality the server reports (24).
  // Hostile answers are the served device's to log, under its own name: the client's own
  // hostile peers are the scripted fake servers of the unit tests.
  row.Cases = caseValues | caseSilent | caseRevive | caseWriteDisconnected | caseEnableOff;
  row.EnableOff = TEnableOff::NoEnableTag;
  row.EnableOffReason = "an OPC client device has no Enable tag: its values come from the server's subscription";
  return row;
}

// ---------------------------------------------------------------- OPC UA client

// The client device reads the bare node-opcua server (every type code, its values fixed) through
// a relay that counts what the client sends. Silence there is a lost connection to the
// library: the tags show "not connected" (8). The kind has no Enable tag (its values come
// from the server's subscription, not a poll of its own), so Enable off does not apply.
TKindRow OpcUaClientRow() {
  TKindRow row;
  row.Name = "OpcUaClient";
  row.DeviceXml = [](const TDeviceArgs& AArgs) {
    const std::string rate = Num(AArgs.Period);
    return "<device type=\"opcuaserver\" name=\"" + AArgs.Name + "\" opcname=\"Peer\"><groups><group name=\"G\" "
           "updaterate=\"" + rate + "\"/></groups><tags>"
           "<tag name=\"V\" type=\"18\" group=\"G\" access=\"1\" identtype=\"1\" ident=\"Types/UInt16\" "
           "namespace=\"1\" sampinterval=\"" + rate + "\"/>"
           "<tag name=\"W\" type=\"2\" group=\"G\" access=\"0\" identtype=\"1\" ident=\"Types/Int16\" "
           "namespace=\"1\" sampinterval=\"" + rate + "\"/></tags></device>";
  };
  row.SectionsXml = [](uint16_t APort) {
    return "<opcuaservers><server name=\"Peer\" host=\"opc.tcp://127.0.0.1:" + Num(APort) +
           "\" timeout=\"1000\" sesstimeout=\"60000\" checkperiod=\"300\" initperiod=\"500\" "
           "maxmonitems=\"100\" maxreaditems=\"100\" session=\"Conformance\" secpol=\"0\" secmode=\"0\" "
           "utoken=\"0\"/></opcuaservers>";
  };
  row.Register = [] { RegisterOPCClients(); };
  row.OutsidePeer = [] { return MakeOpcUaServerPeer(); };
  row.ValueTag = "V";
  row.IsExpected = [](const Value& AValue, int) { return Near(AValue, 54321); };
  row.WriteTag = "W";
  row.WriteValue = Value(int16_t{-7});
  row.SilentQuality = 8;
  // The engine's start launches the bridge's node process: on a busy machine loading
  // node-opcua alone takes seconds before the first connection. A reconnect takes ~2 s.
  row.FirstValueLimit = std::chrono::milliseconds(test::kNodeStartMs);
  row.Cases = caseValues | caseSilent | caseRevive | caseWriteDisconnected | caseEnableOff;
  row.EnableOff = TEnableOff::NoEnableTag;
  row.EnableOffReason = "an OPC client device has no Enable tag: its values come from the server's subscription";
  return row;
}

// ---------------------------------------------------------------- SNMP agent

// snmpd itself, behind a relay: its sysName read, its sysContact written. It cannot be made
// to answer wrongly, so no hostile case; UDP has no line to lose, so a dead line is a silent one.
TKindRow SnmpRow() {
  TKindRow row;
  row.Name = "Snmp";
  row.DeviceXml = [](const TDeviceArgs& AArgs) {
    const std::string period = "\" period=\"" + Num(AArgs.Period) + "\"";
    return "<device type=\"snmp\" name=\"" + AArgs.Name + "\"" + ChannelAttrs(AArgs) + " trycount=\"" +
           Num(AArgs.TryCount) + "\" trydelay=\"0\"><groups><group name=\"G\"/></groups><tags>"
           "<tag name=\"Name\" type=\"8\" group=\"G\" access=\"1\" oid=\"1.3.6.1.2.1.1.5.0\" asntype=\"4\" "
           "decodeindex=\"0" + period + "/>"
           "<tag name=\"Contact\" type=\"8\" group=\"G\" access=\"0\" oid=\"1.3.6.1.2.1.1.4.0\" asntype=\"4\" "
           "decodeindex=\"0" + period + "/></tags></device>";
  };
  row.OutsidePeer = [] { return MakeSnmpPeer(); };
  row.ValueTag = "Name";
  row.IsExpected = [](const Value& AValue, int) { return !AValue.IsNull() && !AValue.AsString().empty(); };
  row.WriteTag = "Contact";
  row.WriteValue = Value(std::string("conformance"));
  row.Cases = caseValues | caseSilent | caseRevive | caseEnableOff | caseWriteDisconnected;
  return row;
}

// ---------------------------------------------------------------- service control

// The service manager's mock on a private bus. A manager gone is not silent (the bus says
// so at once, "not connected"), so the silent case is the revive case's first half. The kind
// has no Enable tag.
TKindRow ServiceRow() {
  TKindRow row;
  row.Name = "Service";
  row.DeviceXml = [](const TDeviceArgs& AArgs) {
    return "<device type=\"service\" name=\"" + AArgs.Name + "\" servicename=\"slow\" period=\"" + Num(AArgs.Period) +
           "\"/>";
  };
  row.OutsidePeer = [] { return MakeServicePeer(); };
  row.ValueTag = "State";
  row.IsExpected = [](const Value& AValue, int) { return !AValue.IsNull(); };
  row.WriteTag = "Run";
  row.WriteValue = Value(true);
  row.SilentQuality = 8;
  row.Cases = caseValues | caseRevive | caseWriteDisconnected | caseEnableOff;
  row.EnableOff = TEnableOff::NoEnableTag;
  row.EnableOffReason = "the service-control device has no Enable tag";
  return row;
}

}  // namespace

const std::vector<TKindRow>& KindRows() {
  static const std::vector<TKindRow> rows = [] {
    std::vector<TKindRow> list;
    // A written register shows at once: read back, "writepoll" being on when not given.
    for (auto [name, framing] : {std::pair{"ModbusTcp", sim::TModbusFraming::Tcp}, {"ModbusRtu", sim::TModbusFraming::Rtu}}) {
      list.push_back(ModbusRow(name, framing));
      list.back().Cases |= caseWriteReadBack;
    }
    for (const TDconModel& model : {TDconModel{"i7012", 3, "AI", true, "DO01"},
                                    TDconModel{"i7017", 1, "AI01", true, ""},
                                    TDconModel{"i7041", 15, "DI01", false, "COUNTER01"},
                                    TDconModel{"i7043", 1, "DO01", false, "DO01"},
                                    TDconModel{"i7050", 8, "DO01", false, "DO01"}})
      list.push_back(DconRow(model));
    list.push_back(IvtmRow());
    list.push_back(OmniRow("OmniRtu", sim::TModbusFraming::Rtu));
    list.push_back(OmniRow("OmniTcp", sim::TModbusFraming::Tcp));
    list.push_back(ProstarRow("ProstarRtu", sim::TModbusFraming::Rtu));
    list.push_back(ProstarRow("ProstarTcp", sim::TModbusFraming::Tcp));
    list.push_back(Spt940Row("Spt940Rtu", sim::TModbusFraming::Rtu));
    list.push_back(Spt940Row("Spt940Tcp", sim::TModbusFraming::Tcp));
    list.push_back(AbakRow("AbakTcp", sim::TModbusFraming::Tcp));
    list.push_back(AbakRow("AbakRtu", sim::TModbusFraming::Rtu));
    list.push_back(PulsarModbusRow("PulsarModbusTcp", sim::TModbusFraming::Tcp));
    list.push_back(PulsarModbusRow("PulsarModbusRtu", sim::TModbusFraming::Rtu));
    list.push_back(SpbusRow("Spt961Mod12", "spt961_1", TLine::Pty, 156, 115, 3));
    list.push_back(SpbusRow("Spg761", "spg761", TLine::Tcp, 154, 113, 3));
    list.push_back(Trm138Row());
    list.push_back(TelevacRow("CC10", "cc10", '\x02'));
    list.push_back(TelevacRow("MX4A", "mx4a", '*'));
    list.push_back(CryoRow());
    list.push_back(VseRow());
    list.push_back(BetarRow());
    list.push_back(Rt2010Row());
    list.push_back(PulsarRow("PulsarPulse", "pulsarpulsecounter", TLine::Pty, "Текущие значения.Канал №1", 5, true));
    list.push_back(PulsarRow("PulsarV4", "pulsarv4", TLine::Tcp, "Текущие значения.Температура под", 4, false));
    list.push_back(PulsarRow("Sanext", "sanext", TLine::Pty, "Текущие значения.Расход", 4, false));
    list.push_back(PulsarRow("PulsarWater", "pulsarwc", TLine::Tcp, "Текущие значения.Объем", 4, false));
    list.push_back(Mercury230Row("Mercury230Pty", TLine::Pty));
    list.push_back(Mercury230Row("Mercury230Tcp", TLine::Tcp));
    struct TSetKind {
      const char* Name;
      const char* Keyword;
      int Kind;
    };
    static constexpr TSetKind kSetKinds[] = {
        {"PSCh405", "psch4tm05", 25},     {"PSCh405M", "psch4tm05m", 26},   {"PSCh405D", "psch4tm05d", 27},
        {"PSCh405MD", "psch4tm05md", 28}, {"PSCh405MK", "psch4tm05mk", 29}, {"PSCh405MN", "psch4tm05mn", 30},
        {"Set4TM01", "set4tm01", 31},     {"Set4TM02", "set4tm02", 32},     {"Set4TM03", "set4tm03", 33},
        {"Set4TM02M", "set4tm02m", 34},   {"Set4TM03M", "set4tm03m", 35},   {"Seb1TM01", "seb1tm01", 36},
        {"Seb1TM02", "seb1tm02", 37},     {"Seb1TM02D", "seb1tm02d", 38},   {"Seb1TM02M", "seb1tm02m", 39},
        {"Seb1TM03", "seb1tm03", 40},
    };
    // Lines and address forms alternate; the first SET-4TM models have the short form only.
    for (const TSetKind& k : kSetKinds) {
      const bool tcp = k.Kind % 2 == 1;
      const bool extended = tcp && (k.Kind < 31 || k.Kind > 33);
      list.push_back(SetRow(std::string(k.Name) + (tcp ? "Tcp" : "Pty"), k.Keyword, k.Kind,
                            tcp ? TLine::Tcp : TLine::Pty, extended));
    }
    list.push_back(Mercury20xRow("Mercury200Pty", "mercury200", TLine::Pty, 0));
    list.push_back(Mercury20xRow("Mercury203Pty", "mercury203", TLine::Pty, 3));
    list.push_back(Mercury20xRow("Mercury206Tcp", "mercury206", TLine::Tcp, 0));
    list.push_back(Ce303Row());
    list.push_back(GranRow("Gran101", "gran101", false, "Мгновенные значения.Напряжение"));
    list.push_back(GranRow("Gran301", "gran301", true, "Мгновенные значения.Напряжение фаза A"));
    list.push_back(UpiRow("Sem3Tcp", TLine::Tcp));
    list.push_back(UpiRow("Sem3Pty", TLine::Pty));
    list.push_back(Vkt7Row());
    list.push_back(SuperFloRow());
    // A regulator element written, a pipeline value read: the channel kind only the SPT961M has.
    list.push_back(SpbusRow("Spt961M", "spt961m", TLine::Tcp, 157, 515, 1));
    list.push_back(SimulationRow());
    list.push_back(SystemInfoRow());
    list.push_back(SysInfoRow());
    list.push_back(SnmpRow());
    list.push_back(ServiceRow());
    list.push_back(OpcDaClientRow());
    list.push_back(OpcUaClientRow());
    return list;
  }();
  return rows;
}

}  // namespace zorvu::conformance
