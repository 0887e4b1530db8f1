// The Modbus slave dies and comes back again and again while build/zorvu polls it: the server
// reconnects every time, shows the slave's values again, holds no more memory or descriptors
// than before, and still stops cleanly. Channels to a port that refuses and to a peer that
// never answers run alongside all the time and must not slow the live one.
// ZORVU_SOAK_SECONDS sets how long the flapping lasts (short by default, for CI).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SoakKit.h"
#include "ZorvuProcess.h"
#include "integration/platform/OpcUaClientPeer.h"
#include "tests/support/ModbusSlaveProcess.h"

namespace {

using namespace zorvu::testing;
using zorvu::test::TModbusSlaveProcess;
using zorvu::test::TOpcUaClientPeer;

constexpr int PollPeriodMs = 200;

// A port nobody listens on: bound once, then released.
int RefusingPort() { return TModbusSlaveProcess({"--tcp", "0"}).Port(); }

std::string ChannelXml(const std::string& AName, int APort, int ATimeoutMs) {
  return "<channel type=\"ethernet\" name=\"" + AName + "\" host=\"127.0.0.1\" port=\"" + std::to_string(APort) +
         "\" timeout=\"" + std::to_string(ATimeoutMs) + "\" recperiod=\"300\"/>";
}

// A Modbus device polling holding register 0 and input register 0, each its own block, every
// PollPeriodMs.
std::string DeviceXml(const std::string& AName, const std::string& AChannel) {
  const std::string period = " period=\"" + std::to_string(PollPeriodMs) + "\" rperiod=\"" +
                             std::to_string(PollPeriodMs) + "\" startreg=\"0\" endreg=\"0\" count=\"1\"";
  return "<device type=\"modbus\" name=\"" + AName + "\" channel=\"" + AChannel +
         "\" id=\"1\"><groups><group name=\"G\"/></groups><blocks>"
         "<block cmd=\"3\"" + period + "/><block cmd=\"4\"" + period + "/></blocks><tags>"
         "<tag group=\"G\" name=\"H0\" type=\"18\" access=\"1\" addr=\"0\" space=\"2\"/>"
         "<tag group=\"G\" name=\"I0\" type=\"18\" access=\"1\" addr=\"0\" space=\"3\"/>"
         "</tags></device>";
}

// "name=nodeId,..." of a browse answer of the OPC UA client peer, as a map.
std::map<std::string, std::string> Names(const std::string& AAnswer) {
  std::map<std::string, std::string> names;
  if (AAnswer.rfind("ok ", 0) != 0) return names;
  std::stringstream list(AAnswer.substr(3));
  for (std::string item; std::getline(list, item, ',');)
    if (const size_t eq = item.find('='); eq != std::string::npos) names[item.substr(0, eq)] = item.substr(eq + 1);
  return names;
}

class ModbusFlapSoak : public ::testing::Test {
 protected:
  void SetUp() override {
    Profile = Temp.Path() + "/p";
    fs::create_directories(Temp.Path() + "/r");
  }
  void TearDown() override {
    if (Server) Server->Stop(SIGKILL);
  }
  // Starts build/zorvu on the channels and devices given; with an OPC UA port, waits until its
  // OPC UA server runs.
  void StartServer(const std::string& AChannels, const std::string& ADevices, int AOpcUaPort = 0) {
    const std::string config = Temp.Path() + "/plant.cfx";
    std::ofstream(config) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>"
                          << (AOpcUaPort ? "<opcua idents=\"false\"><server port=\"" + std::to_string(AOpcUaPort) +
                                               "\" root=\"Завод\"/></opcua>"
                                         : "")
                          << "<channels>" << AChannels << "</channels><groups/><devices>" << ADevices
                          << "</devices></root>\n";
    Server = std::make_unique<TZorvuProcess>(Profile, Temp.Path() + "/r", std::vector<std::string>{"-CONFIG:" + config},
                                             std::map<std::string, std::string>{{"INVOCATION_ID", "1"}});
    ASSERT_TRUE(Server->Started());
    if (AOpcUaPort) {
      ASSERT_TRUE(WaitFor([&] { return ServerLogs(Profile).find("Поток OPC UA успешно запущен") != std::string::npos; },
                          std::chrono::seconds(120)))
          << ServerLogs(Profile);
    }
  }
  // Stops the server: every thread still answers, so the stop sequence ends within its limit.
  void StopServer() {
    EXPECT_EQ(Server->Stop(SIGTERM), 0);
    Server.reset();
    EXPECT_NE(ServerLogs(Profile).find("Останов Zorvu сервера"), std::string::npos);
  }

  TTempFolder Temp;
  std::string Profile;
  std::unique_ptr<TZorvuProcess> Server;
};

TEST_F(ModbusFlapSoak, ReconnectsRestoresValuesWithoutLeaksAndStopsCleanly) {
  // The slave comes back after each outage with a new value in holding register 0, so a value
  // read at the end was read after the last outage.
  int generation = 1000;
  const auto slaveArgs = [&](int APort) {
    return std::vector<std::string>{"--tcp", std::to_string(APort), "--holding", "0=" + std::to_string(generation),
                                    "--ramp", "input:0", "--period", "200"};
  };
  auto slave = std::make_unique<TModbusSlaveProcess>(slaveArgs(0));
  const int port = slave->Port();
  const int refusing = RefusingPort();
  TSilentPeer silent;
  ASSERT_GT(silent.Port(), 0);
  const int opcUaPort = RefusingPort();
  StartServer(ChannelXml("Flap", port, 500) + ChannelXml("Dead", refusing, 500) +
                  ChannelXml("Mute", silent.Port(), 500),
              DeviceXml("Live", "Flap") + DeviceXml("Gone", "Dead") + DeviceXml("Hush", "Mute"), opcUaPort);
  ASSERT_TRUE(WaitFor([&] { return ConnectedTo(port) && ConnectedTo(silent.Port()); })) << ServerLogs(Profile);

  const auto flap = [&] {
    slave->Stop();
    slave.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the outage itself
    ++generation;
    slave = std::make_unique<TModbusSlaveProcess>(slaveArgs(port));
    if (slave->Port() != port) {
      ADD_FAILURE() << "the slave did not listen again on " << port;
      return false;
    }
    return WaitFor([&] { return ConnectedTo(port); }, std::chrono::seconds(20));
  };
  // Warm-up: one outage before the baseline, so lazily made buffers are counted in it.
  ASSERT_TRUE(flap());
  const long rss0 = RssKb(Server->Pid());
  const int fds0 = OpenFds(Server->Pid());
  ASSERT_GT(rss0, 0);

  int outages = 1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(SoakSeconds());
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_TRUE(flap()) << "no reconnection after outage " << outages + 1 << "\n" << ServerLogs(Profile);
    ++outages;
  }
  const long rss1 = RssKb(Server->Pid());
  const int fds1 = OpenFds(Server->Pid());
  // Margins: a descriptor or two may be in flight (a connect in progress); memory may grow by
  // allocator slack, not by every outage.
  EXPECT_LE(fds1, fds0 + 3) << "descriptors before " << fds0 << ", after " << fds1;
  EXPECT_LE(rss1, rss0 + 8 * 1024) << "RSS before " << rss0 << " kB, after " << rss1 << " kB";

  // A client sees every tag of the live device good again, with the slave's latest value; the
  // devices behind the dead channels are not good.
  TOpcUaClientPeer client;
  ASSERT_TRUE(client.Ready());
  const std::string connect = "connect {\"url\":\"opc.tcp://127.0.0.1:" + std::to_string(opcUaPort) + "\"}";
  ASSERT_TRUE(WaitFor([&] { return client.Command(connect) == "ok"; }));
  const auto live = Names(client.Command("browse Завод/Live/G"));
  ASSERT_EQ(live.size(), 2u);
  std::string answer;
  EXPECT_TRUE(WaitFor([&] {
    return (answer = client.Command("read " + live.at("H0"))).rfind("ok UInt16 Good " + std::to_string(generation) + " ", 0) == 0;
  }, std::chrono::seconds(10))) << answer << ", expected " << generation;
  EXPECT_TRUE(WaitFor([&] { return (answer = client.Command("read " + live.at("I0"))).rfind("ok UInt16 Good ", 0) == 0; },
                      std::chrono::seconds(10)))
      << answer;
  for (const char* device : {"Gone", "Hush"}) {
    const auto tags = Names(client.Command("browse Завод/" + std::string(device) + "/G"));
    ASSERT_EQ(tags.count("H0"), 1u) << device;
    EXPECT_EQ(client.Command("read " + tags.at("H0")).find(" Good "), std::string::npos) << device;
  }
  ASSERT_EQ(client.Command("disconnect"), "ok");

  StopServer();
  // Each outage is logged once as a lost connection and once as a restored one (plus the first
  // connection); the attempts in between have lines of their own.
  const std::string logs = ServerLogs(Profile);
  const std::string onFlap = "по каналу \"Flap (127.0.0.1:" + std::to_string(port) + ")\"";
  EXPECT_EQ(CountOf(logs, "Соединение " + onFlap + " успешно установлено"), static_cast<size_t>(outages + 1)) << logs;
  EXPECT_EQ(CountOf(logs, "Разрыв соединения с сервером " + onFlap) + CountOf(logs, "Ошибка операции чтения " + onFlap),
            static_cast<size_t>(outages))
      << logs;
  RecordProperty("outages", outages);
  RecordProperty("rss_kb_before", static_cast<int>(rss0));
  RecordProperty("rss_kb_after", static_cast<int>(rss1));
  RecordProperty("fds_before", fds0);
  RecordProperty("fds_after", fds1);
}

// The time of every read the slave answered, by (function, address), from "read F A N T" lines.
std::map<std::string, std::vector<long>> ReadTimes(const std::vector<std::string>& ALines) {
  std::map<std::string, std::vector<long>> times;
  for (const std::string& line : ALines) {
    std::istringstream fields(line);
    std::string word, function, address, count;
    long at = 0;
    if (fields >> word >> function >> address >> count >> at && word == "read") times[function + " " + address].push_back(at);
  }
  return times;
}

// A slave that refuses connections on one channel and one that takes requests and never
// answers on another: the live channel's device keeps its own poll period all along.
TEST_F(ModbusFlapSoak, DeadChannelsDoNotSlowTheLiveOne) {
  // Beyond the period: the device thread's pass (10 ms), the exchange, and a loaded machine
  // (gaps of 600 ms were seen at a load average of 50 on 8 cores). The silent channel's time-out
  // is far larger, so a live poll that waited for it would show.
  constexpr long MarginMs = 1000;
  constexpr int SilentTimeoutMs = 3000;
  TModbusSlaveProcess slave({"--tcp", "0", "--holding", "0=7", "--print-reads"});
  const int refusing = RefusingPort();
  TSilentPeer silent;
  ASSERT_GT(silent.Port(), 0);
  StartServer(ChannelXml("Live", slave.Port(), 500) + ChannelXml("Dead", refusing, 500) +
                  ChannelXml("Mute", silent.Port(), SilentTimeoutMs),
              DeviceXml("Polled", "Live") + DeviceXml("Gone", "Dead") + DeviceXml("Hush", "Mute"));
  ASSERT_TRUE(WaitFor([&] { return ConnectedTo(slave.Port()) && ConnectedTo(silent.Port()); })) << ServerLogs(Profile);

  // Both live blocks polled for the whole window (the first reads, at start-up, are left out).
  const size_t skipped = slave.Lines().size();
  const size_t wanted = static_cast<size_t>(std::max(6, SoakSeconds() / 3)) * 1000 / PollPeriodMs;
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<std::string> lines = slave.Lines();
    const auto times = ReadTimes(std::vector<std::string>(lines.begin() + static_cast<long>(skipped), lines.end()));
    return times.size() == 2 && times.begin()->second.size() >= wanted && times.rbegin()->second.size() >= wanted;
  }, std::chrono::seconds(30 + 2 * wanted * PollPeriodMs / 1000)))
      << ServerLogs(Profile);
  EXPECT_TRUE(ConnectedTo(silent.Port())) << "the silent peer's line stays up";
  EXPECT_GT(UnreadBytesAt(silent.Port()), 12) << "the silent peer was sent requests (each times out)";

  const std::vector<std::string> lines = slave.Lines();
  for (const auto& [block, times] : ReadTimes(std::vector<std::string>(lines.begin() + static_cast<long>(skipped), lines.end()))) {
    long worst = 0;
    for (size_t i = 1; i < times.size(); ++i) worst = std::max(worst, times[i] - times[i - 1]);
    EXPECT_LE(worst, PollPeriodMs + MarginMs) << "block " << block << ": " << times.size() << " reads";
    RecordProperty("worst_interval_ms_" + block.substr(0, 1), static_cast<int>(worst));
  }
  StopServer();
}

}  // namespace
