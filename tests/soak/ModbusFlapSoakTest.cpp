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

#include "SoakKit.h"
#include "ZorvuProcess.h"
#include "tests/support/ModbusSlaveProcess.h"

namespace {

using namespace zorvu::testing;
using zorvu::test::TModbusSlaveProcess;
using std::chrono::seconds;
using std::chrono::steady_clock;

// A port nobody listens on: bound once, then released.
int DeadPort() { return TModbusSlaveProcess({"--tcp", "0"}).Port(); }

TEST(ModbusFlapSoak, ReconnectsWithoutLeaksAndStopsCleanly) {
  TTempFolder temp;
  const std::string profile = temp.Path() + "/p", run = temp.Path() + "/r", config = temp.Path() + "/plant.cfx";
  fs::create_directories(run);
  const std::vector<std::string> slaveArgs{"--holding", "0=11,22,33", "--ramp", "input:0", "--period", "200",
                                           "--print-writes"};
  auto args = slaveArgs;
  args.insert(args.begin(), {"--tcp", "0"});
  auto slave = std::make_unique<TModbusSlaveProcess>(args);
  const int port = slave->Port();
  ASSERT_GT(port, 0);
  const int dead = DeadPort();
  ASSERT_GT(dead, 0);

  std::ofstream(config) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>"
                        << "<channel type=\"ethernet\" name=\"Flap\" host=\"127.0.0.1\" port=\"" << port
                        << "\" timeout=\"500\" recperiod=\"300\"/>"
                        << "<channel type=\"ethernet\" name=\"Dead\" host=\"127.0.0.1\" port=\"" << dead
                        << "\" timeout=\"500\" recperiod=\"300\"/></channels><groups/><devices>"
                        << "<device type=\"modbus\" name=\"Live\" channel=\"Flap\" id=\"1\"><groups><group name=\"G\"/></groups><tags>"
                        << "<tag group=\"G\" name=\"H0\" type=\"18\" access=\"1\" addr=\"0\" space=\"2\"/>"
                        << "<tag group=\"G\" name=\"I0\" type=\"18\" access=\"1\" addr=\"0\" space=\"3\"/>"
                        << "</tags></device>"
                        << "<device type=\"modbus\" name=\"Gone\" channel=\"Dead\" id=\"1\"><groups><group name=\"G\"/></groups><tags>"
                        << "<tag group=\"G\" name=\"H0\" type=\"18\" access=\"1\" addr=\"0\" space=\"2\"/>"
                        << "</tags></device></devices></root>\n";

  TZorvuProcess server(profile, run, {"-CONFIG:" + config}, {{"INVOCATION_ID", "1"}});
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(WaitFor([&] { return ConnectedTo(port); })) << ServerLogs(profile);

  // Warm-up: one outage before the baseline, so lazily made buffers are counted in it.
  const auto flap = [&] {
    slave->Stop();
    slave.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the outage itself
    auto again = slaveArgs;
    again.insert(again.begin(), {"--tcp", std::to_string(port)});
    slave = std::make_unique<TModbusSlaveProcess>(again);
    if (slave->Port() != port) {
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
  const std::string onFlap = "по каналу \"Flap (127.0.0.1:" + std::to_string(port) + ")\"";
  EXPECT_EQ(CountOf(logs, "Соединение " + onFlap + " успешно установлено"), static_cast<size_t>(outages + 1)) << logs;
  EXPECT_EQ(CountOf(logs, "Разрыв соединения с сервером " + onFlap) + CountOf(logs, "Ошибка операции чтения " + onFlap),
            static_cast<size_t>(outages))
      << logs;
  RecordProperty("outages", outages);
  RecordProperty("rss_kb_before", static_cast<int>(rss0));
  RecordProperty("rss_kb_after", static_cast<int>(rss1));
}

}  // namespace
