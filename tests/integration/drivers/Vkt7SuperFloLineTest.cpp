// The VKT-7 heat computer and the SuperFlo-21B gas flow computer end to end: build/zorvu
// polls a VKT-7 over a pseudo-terminal and a SuperFlo over TCP on loopback, both played by
// their simulators, and a node-opcua client reads and writes. The VKT-7's status bytes become
// the qualities, its tags refuse writes at once; the SuperFlo's gas composition write carries
// the values as read, its clock is corrected on command, and its hour archive is read through
// tags, a second time from the cache. Stopped simulators fail the tags and come back by
// themselves; broken, foreign and error answers are logged and fail the values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <tuple>

#include "SimPeer.h"
#include "SuperFloSim.h"
#include "Vkt7Sim.h"
#include "tests/integration/ZorvuProcess.h"
#include "tests/integration/channels/TcpPeer.h"
#include "tests/integration/platform/OpcUaClientPeer.h"

namespace {

using namespace zorvu::testing;
using zorvu::sim::TFault;
using zorvu::sim::TSimPeer;
using zorvu::sim::TSuperFloSim;
using zorvu::sim::TVkt7Meter;

std::string FlowTag(const std::string& AName, const std::string& AParam, const std::string& AType = {},
                    const std::string& AAccess = {}, int APeriod = 300) {
  std::string tag = "<tag name=\"" + AName + "\" group=\"G\" intname=\"" + AParam + "\"";
  if (!AType.empty()) tag += " type=\"" + AType + "\"";
  if (!AAccess.empty()) tag += " access=\"" + AAccess + "\"";
  if (APeriod) tag += " period=\"" + std::to_string(APeriod) + "\" rperiod=\"" + std::to_string(APeriod) + "\"";
  return tag + "/>";
}

// A local time of the simulator's archive records, as Unix time.
uint32_t LocalUnix(int AYear, int AMonth, int ADay, int AHour) {
  std::tm t{};
  t.tm_year = AYear - 1900;
  t.tm_mon = AMonth - 1;
  t.tm_mday = ADay;
  t.tm_hour = AHour;
  t.tm_isdst = -1;
  return static_cast<uint32_t>(std::mktime(&t));
}

TEST(Vkt7SuperFloLine, PolledOverAPtyAndOverTcp) {
  TTempFolder temp;
  const std::string profile = ServerProfile(temp.Path()), run = RunFolder(temp.Path());
  const uint16_t uaPort = zorvu::test::FreePort("127.0.0.1");

  auto vkt = std::make_shared<TVkt7Meter>(1);
  vkt->SetStatus(1, 0x40, 0x00);   // t2_1: uncertain
  vkt->SetStatus(19, 0x18, 0x00);  // G1_1: bad, communication failure
  vkt->SetStatus(9, 0x80, 0x00);   // P1_1: no OPC quality at all
  auto flo = std::make_shared<TSuperFloSim>(1);
  flo->SetFlow(0, 3, 12.5);
  flo->SetGas(0, 0.7f, 34e6f, 0.01f, 0.02f);
  flo->SetClockOffset(-40);  // 40 s behind
  const uint32_t k10 = LocalUnix(2026, 1, 1, 10), k11 = LocalUnix(2026, 1, 1, 11), k12 = LocalUnix(2026, 1, 1, 12);
  for (uint32_t t : {k10, k11, k12})
    flo->AddFlowRecord(1, 0, t, 3600, 101325.0f, static_cast<float>(t - k10) / 360.0f, 1.5f, t / 1000.0, 9.0e7);
  auto vktPeer = TSimPeer::OnPty(vkt);
  auto floPeer = TSimPeer::OnTcp(flo);

  const std::string vktTags = FlowTag("t1_1", "Текущие значения.t1_1") + FlowTag("t2_1", "Текущие значения.t2_1") +
                              FlowTag("P1_1", "Текущие значения.P1_1") + FlowTag("G1_1", "Текущие значения.G1_1") +
                              FlowTag("NS_1", "Текущие значения.NS_1") +
                              FlowTag("V1_1", "Интегральные текущие значения.V1_1");
  const std::string floTags =
      FlowTag("Qv", "Параметры потока 1.Qv", "5", "1") + FlowTag("N2", "Свойства газа 1.N2", "5", "0", 1000) +
      FlowTag("CurrRTCError", "Системное время.CurrRTCError", "2", "1", 1000) +
      FlowTag("Command", "Часовой архив 1.Command", "11", "0", 0) + FlowTag("Year", "Часовой архив 1.Year", "18", "0", 0) +
      FlowTag("Month", "Часовой архив 1.Month", "17", "0", 0) + FlowTag("Day", "Часовой архив 1.Day", "17", "0", 0) +
      FlowTag("Hour", "Часовой архив 1.Hour", "17", "0", 0) + FlowTag("Status", "Часовой архив 1.Status", "8", "1", 0) +
      FlowTag("Temp", "Часовой архив 1.Temp", "4", "1", 0);
  const std::string config = temp.Path() + "/flow.cfx";
  std::ofstream(config) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><opcua idents=\"false\"><server port=\""
                        << uaPort << "\" root=\"Plant\"/></opcua><channels>"
                        << "<channel type=\"serial\" name=\"Heat line\" port=\"" << vktPeer->Path()
                        << "\" baud=\"9600\" timeout=\"1000\" interval=\"20\"/>"
                        << "<channel type=\"ethernet\" name=\"Gas line\" host=\"127.0.0.1\" port=\"" << floPeer->Port()
                        << "\" timeout=\"1000\" recperiod=\"200\"/></channels><groups/><devices>"
                        << "<device type=\"vkt7\" name=\"VKT7\" channel=\"Heat line\" id=\"1\" trycount=\"1\" "
                           "trydelay=\"500\"><groups><group name=\"G\"/></groups><tags>"
                        << vktTags << "</tags></device>"
                        << "<device type=\"superflo21b\" name=\"SuperFlo\" channel=\"Gas line\" id=\"1\" trycount=\"1\" "
                           "trydelay=\"300\" maxcorr=\"300\" mincorr=\"5\"><groups><group name=\"G\"/></groups><tags>"
                        << floTags << "</tags></device></devices></root>\n";
  TZorvuProcess server(profile, run, {"-CONFIG:" + config}, {{"INVOCATION_ID", "1"}});
  ASSERT_TRUE(server.Started());
  auto logHas = [&](const std::string& AText, size_t AFrom = 0) { return ServerLogHas(profile, AText, AFrom); };
  for (const char* name : {"VKT7", "SuperFlo"})
    ASSERT_TRUE(logHas(DeviceOnlineLine(name))) << ServerLogs(profile);

  zorvu::test::TOpcUaClientPeer client;
  ASSERT_TRUE(client.Ready());
  ASSERT_TRUE(client.ConnectTo(uaPort));
  auto reads = [&](const std::string& ANode, const std::string& AHead) {
    return WaitFor([&] { return client.Command("read " + ANode).rfind(AHead, 0) == 0; });
  };
  auto heat = client.Children("Plant/VKT7/G");
  auto heatSystem = client.Children("Plant/VKT7/System");
  auto gas = client.Children("Plant/SuperFlo/G");
  auto gasSystem = client.Children("Plant/SuperFlo/System");
  auto gasCorrection = client.Children("Plant/SuperFlo/System/Time Correction");
  ASSERT_EQ(heat.size(), 6u) << client.Command("browse Plant/VKT7/G");
  ASSERT_EQ(gas.size(), 10u) << client.Command("browse Plant/SuperFlo/G");
  ASSERT_EQ(gasCorrection.count("CorrectCmd"), 1u) << client.Command("browse Plant/SuperFlo/System");

  // Values with the VKT-7's status bytes as qualities: C0 good, 40 uncertain, 18 bad (a
  // one-byte flag is good whatever its s1), and a byte that is no OPC quality bad with one log
  // line.
  EXPECT_TRUE(reads(heat["t1_1"], "ok Double Good 65.43")) << client.Command("read " + heat["t1_1"]);
  EXPECT_TRUE(reads(heat["V1_1"], "ok Double Good 1234.567")) << client.Command("read " + heat["V1_1"]);
  EXPECT_TRUE(reads(heat["t2_1"], "ok Double Uncertain")) << client.Command("read " + heat["t2_1"]);
  EXPECT_TRUE(reads(heat["G1_1"], "ok Double Bad")) << client.Command("read " + heat["G1_1"]);
  EXPECT_TRUE(reads(heat["NS_1"], "ok Boolean Good true")) << client.Command("read " + heat["NS_1"]);
  EXPECT_TRUE(reads(heat["P1_1"], "ok Double Bad")) << client.Command("read " + heat["P1_1"]);
  EXPECT_TRUE(logHas("Устройство \"VKT7\": Параметр \"Текущие значения.P1_1\": байт состояния 80 не является "
                     "качеством OPC, качество 0."));
  EXPECT_TRUE(reads(gas["Qv"], "ok Double Good 12.5")) << client.Command("read " + gas["Qv"]);

  // A write to a VKT-7 tag is refused at once.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Command("write " + heat["t1_1"] + " Double 1").rfind("ok Bad", 0), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));

  // N2 written: the device reads the composition first and sends the others as read.
  flo->SetGas(0, 0.71f, 35e6f, 0.015f, 0.03f);
  ASSERT_EQ(client.Command("write " + gas["N2"] + " Double 0.05"), "ok Good");
  const auto writes = flo->GasWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].Run, 0);
  EXPECT_FLOAT_EQ(writes[0].Density, 0.71f);
  EXPECT_FLOAT_EQ(writes[0].Caloricity, 35e6f);
  EXPECT_FLOAT_EQ(writes[0].N2, 0.05f);
  EXPECT_FLOAT_EQ(writes[0].CO2, 0.03f);

  // The clock corrected on command: the device 40 s behind takes -40 (or -41 when a second
  // turns between the clock read and the command), compensates it, and the clock settles.
  ASSERT_EQ(client.Command("write " + gasCorrection["CorrectCmd"] + " Boolean true"), "ok Good");
  ASSERT_TRUE(WaitFor([&] { return !flo->Corrections().empty(); })) << ServerLogs(profile);
  const int correction = flo->Corrections().front();
  EXPECT_TRUE(correction == -40 || correction == -41) << correction;
  EXPECT_TRUE(logHas("Устройство \"SuperFlo\": Коррекция времени на " + std::to_string(correction) + " секунд"));
  EXPECT_TRUE(WaitFor([&] { return flo->CurrRTCError() == 0 && std::llabs(flo->ClockOffset()) <= 1; }));
  EXPECT_TRUE(reads(gas["CurrRTCError"], "ok Int16 Good 0")) << client.Command("read " + gas["CurrRTCError"]);
  EXPECT_EQ(flo->Corrections().size(), 1u);

  // The hour archive through its tags: 10:00 from the device, then 11:00 from the cache.
  for (const auto& [name, value] : std::map<std::string, std::string>{
           {"Year", "UInt16 2026"}, {"Month", "Byte 1"}, {"Day", "Byte 1"}, {"Hour", "Byte 10"}})
    ASSERT_EQ(client.Command("write " + gas[name] + " " + value), "ok Good") << name;
  ASSERT_EQ(client.Command("write " + gas["Command"] + " Boolean true"), "ok Good");
  EXPECT_TRUE(reads(gas["Status"], "ok String Good \"Чтение архива успешно завершено\""))
      << client.Command("read " + gas["Status"]);
  EXPECT_TRUE(reads(gas["Temp"], "ok Float Good 0"));
  ASSERT_EQ(flo->ArchiveRequests().size(), 1u);
  EXPECT_EQ(flo->ArchiveRequests()[0], std::make_tuple(uint16_t{1}, uint16_t{0}, k10));
  size_t mark = ServerLogs(profile).size();
  ASSERT_EQ(client.Command("write " + gas["Hour"] + " Byte 11"), "ok Good");
  ASSERT_EQ(client.Command("write " + gas["Command"] + " Boolean true"), "ok Good");
  EXPECT_TRUE(logHas("Устройство \"SuperFlo\": Чтение архива за \"01.01.2026 11:00:00\" успешно завершено (кэш).", mark));
  EXPECT_TRUE(reads(gas["Status"],
                    "ok String Good \"Чтение архива за \\\"01.01.2026 11:00:00\\\" успешно завершено (кэш)\""))
      << client.Command("read " + gas["Status"]);
  EXPECT_TRUE(reads(gas["Temp"], "ok Float Good 10"));
  EXPECT_EQ(flo->ArchiveRequests().size(), 1u);
  // A time the device holds nothing for: the values Null, uncertain.
  ASSERT_EQ(client.Command("write " + gas["Year"] + " UInt16 2027"), "ok Good");
  ASSERT_EQ(client.Command("write " + gas["Command"] + " Boolean true"), "ok Good");
  EXPECT_TRUE(reads(gas["Status"],
                    "ok String Good \"Не удалось прочитать архивные данные, возможно отсутствуют в приборе\""))
      << client.Command("read " + gas["Status"]);
  EXPECT_TRUE(reads(gas["Temp"], "ok Float Uncertain")) << client.Command("read " + gas["Temp"]);
  EXPECT_EQ(flo->ArchiveRequests().size(), 2u);

  // Stopped simulators: the tags fail and "Connected" is false; started again, both come back
  // without restarting Zorvu (the VKT-7 after its pause).
  mark = ServerLogs(profile).size();
  vktPeer->Drop();
  floPeer->Drop();
  EXPECT_TRUE(reads(heatSystem["Connected"], "ok Boolean Good false"));
  EXPECT_TRUE(reads(gasSystem["Connected"], "ok Boolean Good false"));
  EXPECT_TRUE(reads(heat["t1_1"], "ok Double Bad"));
  EXPECT_TRUE(reads(gas["Qv"], "ok Double Bad"));
  vktPeer->Restore();
  floPeer->Restore();
  for (const char* name : {"VKT7", "SuperFlo"})
    EXPECT_TRUE(logHas(std::string("Устройство \"") + name + "\": Есть связь.", mark)) << name;
  EXPECT_TRUE(reads(heat["t1_1"], "ok Double Good 65.43"));
  EXPECT_TRUE(reads(gas["Qv"], "ok Double Good 12.5"));
  EXPECT_TRUE(reads(heatSystem["Connected"], "ok Boolean Good true"));
  EXPECT_TRUE(reads(gasSystem["Connected"], "ok Boolean Good true"));

  // A broken CRC and another address on both lines, a device error on each: a log line, the
  // values fail, and they come back.
  struct TFlowHostile {
    TFault Fault;
    TVkt7Meter::TMode VktMode;
    TSuperFloSim::TMode FloMode;
    const char* VktText;  // empty: the VKT-7 says nothing, it counts a bad packet
    const char* FloText;
  } hostile[] = {
      {TFault::BadCheck, TVkt7Meter::TMode::Normal, TSuperFloSim::TMode::Normal, "Несовпадение контрольной суммы!",
       "Несовпадение контрольной суммы"},
      {TFault::Foreign, TVkt7Meter::TMode::Normal, TSuperFloSim::TMode::Normal,
       "Пришел ответ от устройства с другим номером!", "Пришел ответ от устройства с другим номером!"},
      {TFault::None, TVkt7Meter::TMode::Exception, TSuperFloSim::TMode::ErrorStatus, "",
       "Устройство ответило кодом ошибки \"5\"!"},
  };
  for (const TFlowHostile& h : hostile) {
    SCOPED_TRACE(h.FloText);
    mark = ServerLogs(profile).size();
    const std::string badBefore = client.Command("read " + heatSystem["BadPackets"]);
    vkt->SetMode(h.VktMode);
    flo->SetMode(h.FloMode);
    vktPeer->SetFault(h.Fault);
    floPeer->SetFault(h.Fault);
    if (*h.VktText) {
      EXPECT_TRUE(logHas(std::string("Устройство \"VKT7\": ") + h.VktText, mark));
    }
    EXPECT_TRUE(logHas(std::string("Устройство \"SuperFlo\": ") + h.FloText, mark));
    EXPECT_TRUE(reads(heat["t1_1"], "ok Double Bad"));
    EXPECT_TRUE(reads(gas["Qv"], "ok Double Bad"));
    EXPECT_NE(client.Command("read " + heatSystem["BadPackets"]), badBefore);
    vkt->SetMode(TVkt7Meter::TMode::Normal);
    flo->SetMode(TSuperFloSim::TMode::Normal);
    vktPeer->SetFault(TFault::None);
    floPeer->SetFault(TFault::None);
    EXPECT_TRUE(reads(heat["t1_1"], "ok Double Good 65.43"));
    EXPECT_TRUE(reads(gas["Qv"], "ok Double Good 12.5"));
  }

  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
