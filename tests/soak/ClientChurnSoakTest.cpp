// The server's clients come and go while it polls a Modbus slave: the MQTT broker is
// restarted, OPC UA clients connect and drop (some killed without closing their sessions).
// Afterwards the server has reconnected by itself, a fresh client reads every tag good with the
// slave's values, and neither the server nor its OPC UA process holds more descriptors or
// memory than before (within the margins below). ZORVU_SOAK_SECONDS sets how long the churn
// lasts (short by default, for CI).
#include <gtest/gtest.h>

#include <future>

#include "SoakRig.h"

namespace zorvu::soak {
namespace client_churn {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// The slave's image and what an OPC UA client reads of it.
struct TTagCase {
  const char* Name;
  const char* Xml;
  const char* Read;  // the start of the read answer
};
const TTagCase TagCases[] = {
    {"H0", "type=\"18\" addr=\"0\" space=\"2\"", "ok UInt16 Good 11 "},
    {"H1", "type=\"2\" addr=\"1\" space=\"2\"", "ok Int16 Good -2 "},
    {"H2", "type=\"18\" addr=\"2\" space=\"2\"", "ok UInt16 Good 33 "},
    {"I0", "type=\"18\" addr=\"0\" space=\"3\"", "ok UInt16 Good 44 "},
    {"C0", "type=\"11\" addr=\"0\" space=\"0\"", "ok Boolean Good true "},
    {"C1", "type=\"11\" addr=\"1\" space=\"0\"", "ok Boolean Good false "},
};
const std::vector<std::string> SlaveImage{"--holding", "0=11,65534,33", "--input", "0=44", "--coil", "0=1,0",
                                          "--print-writes"};

// A device "PLC" with the tags above in group "G" (plus AExtraTags), an OPC UA server, and a
// broker "B" when ABrokerPort is not 0.
std::string ConfigXml(uint16_t ASlavePort, uint16_t AUaPort, uint16_t ABrokerPort, const std::string& AExtraTags = "") {
  std::ostringstream xml;
  xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>"
      << "<opcua><server port=\"" << AUaPort << "\"/></opcua>";
  if (ABrokerPort)
    // The server's own reconnect cycle waits longer than the library's reconnect after a loss
    // (1 s): a broker that comes back quickly is reconnected by the library alone.
    xml << "<mqttbrokers><broker name=\"B\" host=\"127.0.0.1\" port=\"" << ABrokerPort
        << "\" reconect_period=\"5000\" publishperiod=\"500\" prefix=\"soak\" pubsuff=\"out\" subsuff=\"in\"/>"
        << "</mqttbrokers>";
  xml << "<channels><channel type=\"ethernet\" name=\"Line\" host=\"127.0.0.1\" port=\"" << ASlavePort
      << "\" timeout=\"500\" recperiod=\"300\"/></channels><groups/><devices>"
      << "<device type=\"modbus\" name=\"PLC\" channel=\"Line\" id=\"1\"><groups><group name=\"G\"/></groups><tags>";
  for (const TTagCase& tag : TagCases)
    xml << "<tag name=\"" << tag.Name << "\" group=\"G\" access=\"0\" " << tag.Xml << "/>";
  xml << AExtraTags << "</tags></device></devices></root>\n";
  return xml.str();
}

// Every tag read good with the slave's value; the answers that differ.
std::string ReadAllBadly(TOpcUaClientPeer& AClient, const std::map<std::string, std::string>& ANodes) {
  std::string wrong;
  for (const TTagCase& tag : TagCases) {
    const auto node = ANodes.find(tag.Name);
    const std::string answer = node == ANodes.end() ? "not browsed" : AClient.Command("read " + node->second);
    if (answer.rfind(tag.Read, 0) != 0) wrong += std::string(tag.Name) + ": " + answer + "\n";
  }
  return wrong;
}

// An OPC UA client process with its process id.
struct TUaPeer {
  std::unique_ptr<TOpcUaClientPeer> Client;
  pid_t Pid = -1;
};

// Client processes made one at a time on a thread of their own, always one ahead: node takes
// seconds to load, which the test need not wait for. One at a time, so each new process of
// the client script among the test's children is the one just made.
class TUaPeerSupply {
 public:
  TUaPeer Take() {
    TUaPeer peer = FNext.get();
    FNext = std::async(std::launch::async, Make);
    return peer;
  }

 private:
  static TUaPeer Make() {
    const std::set<pid_t> before = ChildPids(::getpid());
    TUaPeer peer{std::make_unique<TOpcUaClientPeer>()};
    for (pid_t child : ChildPids(::getpid()))
      if (!before.count(child) && Cmdline(child).find("ua-client.js") != std::string::npos) peer.Pid = child;
    return peer;
  }
  std::future<TUaPeer> FNext = std::async(std::launch::async, Make);
};

TEST(ClientChurnSoak, BrokerRestartsAreLoggedOnceAndTheServerReconnectsByItself) {
  TMosquittoBroker mosquitto;
  ASSERT_TRUE(mosquitto.Start());
  TFlappingSlave slave(SlaveImage);
  TSoakServer server;
  // H0 is published; W (holding 5) takes writes from the broker.
  const std::string writeTag =
      "<tag name=\"W\" group=\"G\" type=\"18\" access=\"0\" addr=\"5\" space=\"2\" broker=\"B\" topic=\"w\" "
      "subscribe=\"true\" mqtt_type=\"8\" mqtt_string_type=\"2\" mqttautoconf=\"true\"/>";
  std::string config = ConfigXml(slave.Port(), test::FreeServerPort(), mosquitto.Port(), writeTag);
  const std::string h0 = "name=\"H0\" group=\"G\" access=\"0\" ";
  config.replace(config.find(h0), h0.size(),
                 h0 + "broker=\"B\" topic=\"h0\" publish=\"true\" mqtt_type=\"8\" mqtt_string_type=\"2\" "
                      "mqttautoconf=\"true\" ");
  // "savemqtt": the broker's lines reach the log file (under the broker's name, and again as
  // application lines).
  ASSERT_TRUE(server.Start(config, "<savemqtt>-1</savemqtt>"));
  const std::string brokerLine = ";B;B (127.0.0.1) - ";

  int restarts = 0, nextWrite = 4000;
  const auto end = steady_clock::now() + seconds(SoakSeconds(1));
  do {
    // Publications arrive, and a write from the broker reaches the slave.
    TMqttTestClient observer(mosquitto.Port());
    ASSERT_TRUE(observer.Connected());
    ASSERT_TRUE(observer.Subscribe("soak/h0/out"));
    const auto published = observer.WaitMessage("soak/h0/out", seconds(60));
    ASSERT_TRUE(published) << "no publication after " << restarts << " restarts\n" << server.Logs();
    EXPECT_EQ(published->Payload, "11");
    const int value = nextWrite++;
    EXPECT_TRUE(WaitFor([&] {
      observer.Publish("soak/w/in", std::to_string(value));
      return WaitFor([&] { return slave.HoldingWrites(5).count(value) > 0; }, seconds(2));
    }, seconds(30))) << "the write of " << value << " did not reach the slave\n" << server.Logs();
    if (steady_clock::now() >= end && restarts > 0) break;

    // The broker goes away and comes back before the server's reconnect cycle (> 10 s) ends.
    const size_t lost = CountOf(server.Logs(), brokerLine + "Потеря связи с брокером");
    mosquitto.Stop();
    ASSERT_TRUE(WaitFor([&] { return CountOf(server.Logs(), brokerLine + "Потеря связи с брокером") > lost; }))
        << server.Logs();
    ASSERT_TRUE(mosquitto.Start());
    ++restarts;
  } while (true);

  EXPECT_EQ(server.Stop(), 0);
  // Each outage is one lost connection and one new connection (plus the first one); the
  // attempts in between and the server's own disconnections (reconnect cycle, stop) leave no
  // further loss lines.
  const std::string logs = server.Logs();
  EXPECT_EQ(CountOf(logs, brokerLine + "Потеря связи с брокером"), static_cast<size_t>(restarts)) << logs;
  EXPECT_EQ(CountOf(logs, brokerLine + "Успешное подключение к брокеру"), static_cast<size_t>(restarts) + 1) << logs;
  RecordProperty("broker_restarts", restarts);
}

TEST(ClientChurnSoak, OpcUaClientsComeAndGoWithoutLeaks) {
  TUaPeerSupply peers;  // loading while the server starts
  TFlappingSlave slave(SlaveImage);
  const uint16_t uaPort = test::FreeServerPort();
  TSoakServer server;
  ASSERT_TRUE(server.Start(ConfigXml(slave.Port(), uaPort, 0)));
  ASSERT_TRUE(server.WaitOpcUaStarted()) << server.Logs();

  TUaPeer churn = peers.Take();  // connects and disconnects cleanly, again and again
  ASSERT_TRUE(churn.Client->Ready());
  ASSERT_EQ(ConnectUa(*churn.Client, uaPort), "ok") << server.Logs();
  const auto nodes = BrowseUa(*churn.Client, "Configuration/PLC/G");
  ASSERT_EQ(ReadAllBadly(*churn.Client, nodes), "");
  const std::string connectLine = "connect {\"url\":\"opc.tcp://127.0.0.1:" + std::to_string(uaPort) + "\"}";
  int sessions = 1, kills = 0;

  // One client that subscribes and is killed (SIGKILL): its session stays open on the server
  // until the session time-out.
  const auto killedClient = [&] {
    TUaPeer doomed = peers.Take();
    ASSERT_TRUE(doomed.Client->Ready());
    ASSERT_GT(doomed.Pid, 0);
    ASSERT_EQ(doomed.Client->Command(connectLine), "ok");
    ++sessions;
    ASSERT_EQ(doomed.Client->Command("subscribe " + nodes.at("H0")), "ok");
    ASSERT_EQ(doomed.Client->Command("changes " + nodes.at("H0") + " 1 10000").rfind("ok [11]", 0), 0u);
    ::kill(doomed.Pid, SIGKILL);
    ++kills;
  };
  const auto cleanRound = [&] {
    TOpcUaClientPeer& client = *churn.Client;
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(client.Command(connectLine), "ok");
      ++sessions;
      ASSERT_EQ(client.Command("read " + nodes.at("I0")).rfind("ok UInt16 Good 44 ", 0), 0u);
      ASSERT_EQ(client.Command("subscribe " + nodes.at("C0")), "ok");
      ASSERT_EQ(client.Command("disconnect"), "ok");
    }
  };

  // Warm-up, then the baseline.
  ASSERT_NO_FATAL_FAILURE(cleanRound());
  ASSERT_NO_FATAL_FAILURE(killedClient());
  const pid_t bridge = server.BridgePid();
  ASSERT_GT(bridge, 0);
  const TProcFigures server0 = FiguresOf(server.Pid()), bridge0 = FiguresOf(bridge);

  // A client killed every 10 s at most: the server keeps the default ten sessions, and a
  // killed client's session lasts its 60 s time-out.
  auto nextKill = steady_clock::now() + seconds(10);
  const auto end = steady_clock::now() + seconds(SoakSeconds(12));
  while (steady_clock::now() < end) {
    ASSERT_NO_FATAL_FAILURE(cleanRound());
    if (steady_clock::now() >= nextKill) {
      ASSERT_NO_FATAL_FAILURE(killedClient());
      nextKill = steady_clock::now() + seconds(10);
    }
  }

  // A fresh client sees every tag good with the slave's values.
  {
    TUaPeer fresh = peers.Take();
    ASSERT_TRUE(fresh.Client->Ready());
    ASSERT_EQ(fresh.Client->Command(connectLine), "ok");
    ++sessions;
    EXPECT_EQ(ReadAllBadly(*fresh.Client, BrowseUa(*fresh.Client, "Configuration/PLC/G")), "");
  }
  const TProcFigures server1 = FiguresOf(server.Pid()), bridge1 = FiguresOf(bridge);
  EXPECT_EQ(server.BridgePid(), bridge) << "the OPC UA process was restarted";
  // Margins: the server itself does not see the clients at all (a few descriptors may be in
  // flight, memory may grow by allocator slack); the node process holds the killed clients'
  // sessions until their time-out and collects garbage when it likes.
  EXPECT_LE(server1.Fds, server0.Fds + 3) << "server descriptors before " << server0.Fds << ", after " << server1.Fds;
  EXPECT_LE(server1.RssKb, server0.RssKb + 8 * 1024) << "server RSS before " << server0.RssKb << " kB, after "
                                                     << server1.RssKb;
  EXPECT_LE(bridge1.Fds, bridge0.Fds + 5) << "OPC UA process descriptors before " << bridge0.Fds << ", after "
                                          << bridge1.Fds;
  // node grows its heap before it collects (57 MB seen in a short run on a loaded machine); a leak
  // of the sessions shows as growth with every round, far past this in a long run.
  EXPECT_LE(bridge1.RssKb, bridge0.RssKb + 128 * 1024) << "OPC UA process RSS before " << bridge0.RssKb
                                                      << " kB, after " << bridge1.RssKb;

  EXPECT_EQ(server.Stop(), 0);
  const std::string logs = server.Logs();
  EXPECT_EQ(CountOf(logs, "OPC UA client connected"), static_cast<size_t>(sessions)) << logs;
  RecordProperty("sessions", sessions);
  RecordProperty("killed_clients", kills);
  RecordProperty("server_fds", std::to_string(server0.Fds) + " -> " + std::to_string(server1.Fds));
  RecordProperty("server_rss_kb", std::to_string(server0.RssKb) + " -> " + std::to_string(server1.RssKb));
  RecordProperty("opcua_fds", std::to_string(bridge0.Fds) + " -> " + std::to_string(bridge1.Fds));
  RecordProperty("opcua_rss_kb", std::to_string(bridge0.RssKb) + " -> " + std::to_string(bridge1.RssKb));
}

}  // namespace client_churn
}  // namespace zorvu::soak
