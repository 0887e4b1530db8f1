// The Mercury 200 series end to end: build/zorvu polls a Mercury 203 over a pseudo-terminal
// whose answers come after 0xFF wake-up bytes and a Mercury 206 over TCP on loopback, both
// played by the kit's simulator. A node-opcua client reads the values, writes the hour and a
// tariff zone; broken answers are logged, a silent meter is failed and comes back by itself.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "Mercury200Sim.h"
#include "SimPeer.h"
#include "tests/integration/ZorvuProcess.h"
#include "tests/integration/channels/TcpPeer.h"
#include "tests/integration/platform/OpcUaClientPeer.h"

namespace {

using namespace zorvu::testing;
using Meter = zorvu::sim::TMercury200Meter;
using zorvu::sim::TSimPeer;

// Tag builds one tag element in group "G" with period and rperiod fixed at 500. The intname is the
// meter's row, written as "section.row", and the type and access numbers go in as they are given.
std::string Tag(const std::string& AName, int AType, int AAccess, const std::string& ARow) {
  return "<tag name=\"" + AName + "\" type=\"" + std::to_string(AType) + "\" group=\"G\" access=\"" +
         std::to_string(AAccess) + "\" period=\"500\" rperiod=\"500\" intname=\"" + ARow + "\"/>";
}

// Device wraps the tags in a device element with its one group "G". Its trycount of 1 gives a
// silent meter the request and one repeat before its block fails, which the stopped-meter section
// below relies on.
std::string Device(const std::string& AType, const std::string& AName, const std::string& AChannel, int AId,
                   const std::string& ATags) {
  return "<device type=\"" + AType + "\" name=\"" + AName + "\" channel=\"" + AChannel + "\" id=\"" +
         std::to_string(AId) + "\" trycount=\"1\" trydelay=\"300\"><groups><group name=\"G\"/></groups><tags>" + ATags +
         "</tags></device>";
}

// CommandsAsked counts the peer's recorded requests whose byte at index 4 equals ACmd. Requests of
// five bytes or fewer are skipped, so the index always stays inside the request. For example, a
// six-byte request with 0x31 at index 4 counts for ACmd 0x31.
int CommandsAsked(const TSimPeer& APeer, uint8_t ACmd) {
  int count = 0;
  for (const std::string& r : APeer.Requests())
    if (r.size() > 5 && uint8_t(r[4]) == ACmd) ++count;
  return count;
}

// Writes keeps only the meter's recorded writes of one command, in the order they came. Callers
// can then check the first such write with [0].
std::vector<Meter::TWrite> Writes(const Meter& AMeter, uint8_t ACmd) {
  std::vector<Meter::TWrite> list;
  for (const Meter::TWrite& w : AMeter.Writes())
    if (w.Cmd == ACmd) list.push_back(w);
  return list;
}

TEST(Mercury200Line, PolledAndWrittenOverAPtyWithWakeUpBytesAndOverTcp) {
  TTempFolder temp;
  const std::string profile = ServerProfile(temp.Path()), run = RunFolder(temp.Path());
  const uint16_t uaPort = zorvu::test::FreePort("127.0.0.1");
  // The flat meter is id 7 and is served on the pty with a preamble of 3. The house meter is id 12
  // and is served on TCP, so the two channel kinds are covered in one run.
  auto flat = std::make_shared<Meter>(7);
  flat->SetPreamble(3);
  auto house = std::make_shared<Meter>(12);
  auto pty = TSimPeer::OnPty(flat);
  auto tcp = TSimPeer::OnTcp(house);
  // Both zone tags share this row prefix, so they sit in one block of zones. That is why writing
  // Zone2 must leave Zone2Hour reading 10 afterwards.
  const std::string zoneRow = "Тарифные зоны на март месяц.";
  const std::string flatTags = Tag("Power", 5, 1, "Общие параметры.Текущая мощность") +
                               Tag("Time", 7, 1, "Календарь.Дата и время") + Tag("Hour", 17, 0, "Календарь.Часы") +
                               Tag("T2", 5, 1, "Тарифные аккумуляторы.Энергия тарифа 2") +
                               Tag("Zone2", 17, 0, zoneRow + "Номер тарифа пятница-2") +
                               Tag("Zone2Hour", 17, 1, zoneRow + "Час смены тарифа зоны пятница-2");
  const std::string houseTags =
      Tag("Power", 5, 1, "Общие параметры.Текущая мощность") + Tag("Q", 5, 1, "Общие параметры.Рективная мощность");
  const std::string config = temp.Path() + "/meters.cfx";
  // The config needs the pty path and the TCP port, so both peers must be created before it is
  // written.
  std::ofstream(config) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><opcua idents=\"false\"><server port=\""
                        << uaPort << "\" root=\"Plant\"/></opcua><channels>"
                        << "<channel type=\"serial\" name=\"RS485\" port=\"" << pty->Path()
                        << "\" baud=\"9600\" timeout=\"300\" interval=\"20\"/>"
                        << "<channel type=\"ethernet\" name=\"Converter\" host=\"127.0.0.1\" port=\"" << tcp->Port()
                        << "\" timeout=\"300\" recperiod=\"200\"/></channels><groups/><devices>"
                        << Device("mercury203", "Flat meter", "RS485", 7, flatTags)
                        << Device("mercury206", "House meter", "Converter", 12, houseTags) << "</devices></root>\n";
  TZorvuProcess server(profile, run, {"-CONFIG:" + config}, {{"INVOCATION_ID", "1"}});
  ASSERT_TRUE(server.Started());
  auto logHas = [&](const std::string& AText, size_t AFrom = 0) { return ServerLogHas(profile, AText, AFrom); };
  // Both devices must log that they are online before the client connects. Otherwise the first
  // reads could race the first poll.
  for (const char* name : {"Flat meter", "House meter"})
    ASSERT_TRUE(logHas(DeviceOnlineLine(name))) << ServerLogs(profile);

  zorvu::test::TOpcUaClientPeer client;
  ASSERT_TRUE(client.Ready());
  ASSERT_TRUE(client.ConnectTo(uaPort));
  auto flatNodes = client.Children("Plant/Flat meter/G");
  auto houseNodes = client.Children("Plant/House meter/G");
  auto houseSystem = client.Children("Plant/House meter/System");
  // The flat meter has six tags and the house meter two. On failure the raw browse answer is
  // printed.
  ASSERT_EQ(flatNodes.size(), 6u) << client.Command("browse Plant/Flat meter/G");
  ASSERT_EQ(houseNodes.size(), 2u);
  // reads retries until the read answer starts with AHead. Only that head is compared, so anything
  // the answer carries after it is ignored.
  auto reads = [&](const std::string& ANode, const std::string& AHead) {
    return WaitFor([&] { return client.Command("read " + ANode).rfind(AHead, 0) == 0; });
  };
  // Values, energies, calendar and zones with good quality.
  EXPECT_TRUE(reads(flatNodes["Power"], "ok Double Good 1.5")) << client.Command("read " + flatNodes["Power"]);
  EXPECT_TRUE(reads(flatNodes["T2"], "ok Double Good 990"));
  EXPECT_TRUE(reads(flatNodes["Time"], "ok DateTime Good"));
  EXPECT_TRUE(reads(flatNodes["Hour"], "ok Byte Good 14"));
  EXPECT_TRUE(reads(flatNodes["Zone2"], "ok Byte Good 2"));
  EXPECT_TRUE(reads(flatNodes["Zone2Hour"], "ok Byte Good 10"));
  EXPECT_TRUE(reads(houseNodes["Power"], "ok Double Good 1.5"));
  EXPECT_TRUE(reads(houseNodes["Q"], "ok Double Good 1234"));

  // The hour alone: the rest of the calendar as the meter answered it, the weekday computed.
  ASSERT_EQ(client.Command("write " + flatNodes["Hour"] + " Byte 7"), "ok Good");
  // The hour write shows up as a 0x02 write in the simulator. Its whole 7-byte data is compared,
  // so the untouched calendar fields must match what the meter answered.
  ASSERT_TRUE(WaitFor([&] { return !Writes(*flat, 0x02).empty(); }));
  EXPECT_EQ(Writes(*flat, 0x02)[0].Data, std::string("\x02\x07\x35\x20\x05\x03\x24", 7));
  EXPECT_TRUE(reads(flatNodes["Hour"], "ok Byte Good 7"));
  // A zone's tariff: the block's other zones stay as they were.
  const std::string zones = flat->Data(0x31, 0x35);
  ASSERT_EQ(client.Command("write " + flatNodes["Zone2"] + " Byte 3"), "ok Good");
  ASSERT_TRUE(WaitFor([&] { return !Writes(*flat, 0x11).empty(); }));
  const std::string written = Writes(*flat, 0x11)[0].Data;
  // The zone write is 33 bytes. Only its first 16 bytes are compared with the snapshot, and index
  // 2, the changed byte, is checked on its own below.
  ASSERT_EQ(written.size(), 33u);
  for (int i = 0; i < 16; ++i) {
    if (i != 2) {
      EXPECT_EQ(written[i], zones[i]) << "zone byte " << i;
    }
  }
  EXPECT_EQ(uint8_t(written[2]), 0x90);
  EXPECT_TRUE(reads(flatNodes["Zone2"], "ok Byte Good 3"));
  EXPECT_TRUE(reads(flatNodes["Zone2Hour"], "ok Byte Good 10"));

  // Broken answers are said in the log with the channel and the device; a wrong length is a
  // device failure, not a broken frame; nothing stops.
  tcp->SetFault(zorvu::sim::TFault::Foreign, 0, 2);
  EXPECT_TRUE(logHas("Канал: Converter; Устройство: House meter, Пришел ответ от устройства с другим номером!"));
  house->SetFault(Meter::TFault::WrongEcho, 2);
  EXPECT_TRUE(logHas("Канал: Converter; Устройство: House meter, Несовпадение команды в ответе с клмандой в запросе!"));
  EXPECT_TRUE(reads(houseNodes["Power"], "ok Double Good"));
  // A wrong length turns Power Bad, and clearing the fault brings it back to Good without a
  // restart.
  house->SetFault(Meter::TFault::WrongLength);
  EXPECT_TRUE(reads(houseNodes["Power"], "ok Double Bad"));
  house->SetFault(Meter::TFault::None);
  EXPECT_TRUE(reads(houseNodes["Power"], "ok Double Good"));

  // A stopped meter: the request and its one repeat, then the block fails and the device is
  // not connected; started again, its values come back without restarting Zorvu.
  const size_t mark = ServerLogs(profile).size();
  tcp->SetFault(zorvu::sim::TFault::Silent);
  ASSERT_TRUE(logHas("Устройство \"House meter\": Не отвечает.", mark));
  EXPECT_TRUE(reads(houseNodes["Power"], "ok Double Bad"));
  // Connected is read from the device's System folder. It must turn false while the meter is
  // silent and true again once it answers.
  EXPECT_TRUE(reads(houseSystem["Connected"], "ok Boolean Good false"));
  tcp->SetFault(zorvu::sim::TFault::None);
  EXPECT_TRUE(logHas("Устройство \"House meter\": Есть связь.", mark));
  EXPECT_TRUE(reads(houseNodes["Power"], "ok Double Good 1.5"));
  EXPECT_TRUE(reads(houseSystem["Connected"], "ok Boolean Good true"));
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// The example configuration with its two simulators on free ports: both meters are polled.
TEST(Mercury200Line, ExampleConfigurationPollsBothMeters) {
  TTempFolder temp;
  const std::string profile = temp.Path() + "/p", run = temp.Path() + "/r";
  fs::create_directories(run);
  fs::create_directories(profile + "/Zorvu");
  // The profile gets its own settings.xml with an empty updateurl, written before the server
  // starts.
  std::ofstream(profile + "/Zorvu/settings.xml") << "<?xml version=\"1.0\"?>\n<root><updateurl></updateurl></root>\n";
  // The example is read from the source tree through ZORVU_SOURCE_DIR. It is then changed only in
  // the copy written below.
  std::ifstream file(std::string(ZORVU_SOURCE_DIR) + "/examples/mercury200.cfx");
  std::stringstream text;
  text << file.rdbuf();
  std::string example = text.str();
  auto flat = std::make_shared<Meter>(7);
  auto house = std::make_shared<Meter>(12);
  // Here the house meter gets the preamble, on TCP, the reverse of the first test's setup.
  house->SetPreamble(2);
  auto flatPeer = TSimPeer::OnTcp(flat);
  auto housePeer = TSimPeer::OnTcp(house);
  // Only the first occurrence of each fixed port is replaced with the simulator's port. The test
  // stops if either port text is missing from the example.
  for (const auto& [from, to] : {std::pair<std::string, uint16_t>{"port=\"1508\"", flatPeer->Port()},
                                 std::pair<std::string, uint16_t>{"port=\"1509\"", housePeer->Port()}}) {
    const size_t at = example.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    example.replace(at, from.size(), "port=\"" + std::to_string(to) + "\"");
  }
  const std::string config = temp.Path() + "/example.cfx";
  std::ofstream(config) << example;
  TZorvuProcess server(profile, run, {"-CONFIG:" + config}, {{"INVOCATION_ID", "1"}});
  ASSERT_TRUE(server.Started());
  for (const char* name : {"Flat meter", "House meter"})
    EXPECT_TRUE(WaitFor([&] {
      return ServerLogs(profile).find(std::string("Устройство \"") + name + "\": Есть связь.") != std::string::npos;
    })) << ServerLogs(profile);
  // Being online is not enough here. Each meter must also have been asked its own command at index
  // 4 of a request: 0x31 for the flat meter and 0x86 for the house meter.
  EXPECT_TRUE(WaitFor([&] { return CommandsAsked(*flatPeer, 0x31) > 0 && CommandsAsked(*housePeer, 0x86) > 0; }));
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
