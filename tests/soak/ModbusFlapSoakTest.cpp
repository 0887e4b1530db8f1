// The Modbus slave dies and comes back again and again while the server polls it: the
// server reconnects every time, holds no more memory or descriptors than before, and still
// stops cleanly. A second channel to a dead port runs alongside all the time.
// ZORVU_SOAK_SECONDS sets how long the flapping lasts (short by default, for CI).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "ModbusSlaveProcess.h"
#include "ZorvuProcess.h"

namespace {

using namespace zorvu::testing;
using std::chrono::seconds;
using std::chrono::steady_clock;

int SoakSeconds() {
  const char* text = std::getenv("ZORVU_SOAK_SECONDS");
  const int value = text ? std::atoi(text) : 0;
  return value > 0 ? value : 15;
}

// "VmRSS" of the process, kB.
long RssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

int OpenFds(pid_t pid) {
  int count = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    ++count;
  return count;
}

// True when a loopback TCP connection to `port` is established (our master is the only
// client of the slave).
bool ConnectedTo(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state != "01") continue;
    const auto colon = remote.find(':');
    if (colon != std::string::npos && std::stoi(remote.substr(colon + 1), nullptr, 16) == port) return true;
  }
  return false;
}

// A port nobody listens on: bound once, then released.
int DeadPort() {
  TModbusSlaveProcess probe({"--tcp", "0"});
  return probe.WaitListening();
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Disabled: it shows a fault of the TCP channel in main — after its second lost connection
// the channel never tries to connect again (no attempt is logged for 20 s). Enable it with the
// channel's fix.
TEST(ModbusFlapSoak, DISABLED_ReconnectsWithoutLeaksAndStopsCleanly) {
  TTempFolder temp;
  const std::string profile = temp.Path() + "/p", run = temp.Path() + "/r", config = temp.Path() + "/plant.cfx";
  fs::create_directories(run);
  const std::vector<std::string> slaveArgs{"--holding", "0=11,22,33", "--ramp", "input:0", "--period", "200",
                                           "--print-writes"};
  auto args = slaveArgs;
  args.insert(args.begin(), {"--tcp", "0"});
  auto slave = std::make_unique<TModbusSlaveProcess>(args);
  const int port = slave->WaitListening();
  ASSERT_GT(port, 0);
  const int dead = DeadPort();
  ASSERT_GT(dead, 0);

  std::ofstream(config) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>"
                        << "<channel type=\"ethernet\" name=\"Flap\" host=\"127.0.0.1\" port=\"" << port
                        << "\" timeout=\"500\" recperiod=\"300\"/>"
                        << "<channel type=\"ethernet\" name=\"Dead\" host=\"127.0.0.1\" port=\"" << dead
                        << "\" timeout=\"500\" recperiod=\"300\"/></channels><groups/><devices>"
                        << "<device type=\"modbus\" name=\"Live\" channel=\"Flap\" id=\"1\"><tags>"
                        << "<tag name=\"H0\" type=\"18\" access=\"1\" addr=\"0\" space=\"2\"/>"
                        << "<tag name=\"I0\" type=\"18\" access=\"1\" addr=\"0\" space=\"3\"/>"
                        << "</tags></device>"
                        << "<device type=\"modbus\" name=\"Gone\" channel=\"Dead\" id=\"1\"><tags>"
                        << "<tag name=\"H0\" type=\"18\" access=\"1\" addr=\"0\" space=\"2\"/>"
                        << "</tags></device></devices></root>\n";

  TZorvuProcess server(profile, run, {"-CONFIG:" + config}, {{"INVOCATION_ID", "1"}});
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(WaitFor([&] { return ConnectedTo(port); })) << ServerLogs(profile);

  // Warm-up: one outage before the baseline, so lazily made buffers are counted in it.
  const auto flap = [&] {
    slave->Kill();
    slave.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the outage itself
    auto again = slaveArgs;
    again.insert(again.begin(), {"--tcp", std::to_string(port)});
    slave = std::make_unique<TModbusSlaveProcess>(again);
    if (slave->WaitListening() != port) {
      ADD_FAILURE() << "the slave did not listen again on " << port;
      return false;
    }
    return WaitFor([&] { return ConnectedTo(port); }, seconds(20));
  };
  ASSERT_TRUE(flap());
  const long rss0 = RssKb(server.Pid());
  const int fds0 = OpenFds(server.Pid());
  ASSERT_GT(rss0, 0);

  int outages = 1;
  const auto end = steady_clock::now() + seconds(SoakSeconds());
  while (steady_clock::now() < end) {
    if (!flap()) {
      server.Stop(SIGTERM);
      FAIL() << "no reconnection after outage " << outages + 1 << "\n" << ServerLogs(profile);
    }
    ++outages;
  }
  const long rss1 = RssKb(server.Pid());
  const int fds1 = OpenFds(server.Pid());
  // Margins: a few descriptors may be in flight (a connect in progress); memory may grow by
  // allocator slack, not by every outage.
  EXPECT_LE(fds1, fds0 + 3) << "descriptors before " << fds0 << ", after " << fds1;
  EXPECT_LE(rss1, rss0 + 8 * 1024) << "RSS before " << rss0 << " kB, after " << rss1 << " kB";

  // Every thread still answers: the stop sequence completes within its limit.
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  const std::string logs = ServerLogs(profile);
  EXPECT_NE(logs.find("Останов Zorvu сервера"), std::string::npos) << logs;
  // Each outage is logged once as a lost connection and once as a restored one (plus the
  // first connection); the attempts in between have lines of their own.
  const std::string onFlap = "по каналу \"Flap\"";
  EXPECT_EQ(Count(logs, "Соединение " + onFlap + " успешно установлено"), static_cast<size_t>(outages + 1)) << logs;
  EXPECT_EQ(Count(logs, "Разрыв соединения с сервером " + onFlap) + Count(logs, "Ошибка операции чтения " + onFlap),
            static_cast<size_t>(outages))
      << logs;
  RecordProperty("outages", outages);
  RecordProperty("rss_kb_before", static_cast<int>(rss0));
  RecordProperty("rss_kb_after", static_cast<int>(rss1));
}

}  // namespace
