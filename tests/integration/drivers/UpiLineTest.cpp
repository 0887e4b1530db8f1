// SEM-3 summators (UPI concentrators) end to end: build/zorvu polls one over TCP on loopback
// and one over a pseudo-terminal, both played by the concentrator simulator, which asks for
// the password before it gives values. A node-opcua client reads the values and is refused
// a write; a log viewer on the log pipe never sees the password; a short reply gives Null
// values, status 4 sends the device back to the password, a stopped concentrator fails the
// tags and comes back by itself, and broken, foreign and late replies are logged (after each
// the password waits its 30 s).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "SimPeer.h"
#include "UpiSim.h"
#include "foundation/Crypter.h"
#include "tests/integration/ZorvuProcess.h"
#include "tests/integration/channels/TcpPeer.h"
#include "tests/integration/platform/OpcUaClientPeer.h"

namespace {

using namespace zorvu::testing;
using zorvu::sim::TFault;
using zorvu::sim::TSimPeer;
using zorvu::sim::TUpiConcentrator;

constexpr const char* kUpiPassword = "Q7w9z";

std::string UpiTag(const std::string& AName, const std::string& AAddress) {
  return "<tag name=\"" + AName + "\" type=\"4\" group=\"G\" access=\"1\" period=\"300\" rperiod=\"300\" " +
         AAddress + "/>";
}

// Everything a log viewer receives on the log pipe, with the zero bytes of its UTF-16 texts
// left out, so ASCII text (the traffic's hex) can be searched.
class TUpiPipeListener {
 public:
  explicit TUpiPipeListener(const std::string& APath) {
    FThread = std::thread([this, APath] { Run(APath); });
  }
  ~TUpiPipeListener() {
    FStop = true;
    FThread.join();
  }
  std::string Text() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FText;
  }

 private:
  void Run(const std::string& APath) {
    int fd = -1;
    while (!FStop) {
      if (fd < 0) {
        fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, APath.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
          ::close(fd);
          fd = -1;
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          continue;
        }
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      char buffer[70000];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      std::lock_guard<std::mutex> guard(FLock);
      for (ssize_t i = 0; i < n; ++i)
        if (buffer[i] != 0) FText += buffer[i];
    }
    if (fd >= 0) ::close(fd);
  }

  mutable std::mutex FLock;
  std::string FText;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

struct TUpiLine {
  const char* Name;
  std::shared_ptr<TUpiConcentrator> Sim;
  std::unique_ptr<TSimPeer> Peer;
  std::map<std::string, std::string> Nodes, System;
};

size_t CountOf(const std::vector<uint16_t>& AFunctions, uint16_t AFunction) {
  return static_cast<size_t>(std::count(AFunctions.begin(), AFunctions.end(), AFunction));
}

TEST(UpiLine, PolledOverTcpAndOverAPty) {
  TTempFolder temp;
  const std::string profile = temp.Path() + "/p", run = temp.Path() + "/r";
  fs::create_directories(run);
  fs::create_directories(profile + "/Zorvu");
  std::ofstream(profile + "/Zorvu/settings.xml")
      << "<?xml version=\"1.0\"?>\n<root><updateurl></updateurl><waitopcuawrite>-1</waitopcuawrite>"
         "<savepoll>true</savepoll></root>\n";  // the traffic goes to the log files too
  const uint16_t uaPort = zorvu::test::FreePort("127.0.0.1");
  TUpiLine lines[2] = {{"SemTcp", std::make_shared<TUpiConcentrator>(1, kUpiPassword), nullptr, {}, {}},
                       {"SemPty", std::make_shared<TUpiConcentrator>(1, kUpiPassword), nullptr, {}, {}}};
  for (TUpiLine& line : lines) line.Sim->SetAccessRequired(true);
  lines[0].Peer = TSimPeer::OnTcp(lines[0].Sim);
  lines[1].Peer = TSimPeer::OnPty(lines[1].Sim);
  // Current values of meter 1 (parameters 4 and 5), the day counter of channel 1 and the
  // since-reset record of channel 2.
  const std::string tags = UpiTag("P4", "chnum=\"4\" devnum=\"1\" valtype=\"0\"") +
                           UpiTag("P5", "chnum=\"5\" devnum=\"1\" valtype=\"0\"") +
                           UpiTag("Day", "chnum=\"1\" devnum=\"1\" valtype=\"1\" cmd=\"64\"") +
                           UpiTag("Reset", "chnum=\"2\" devnum=\"1\" valtype=\"1\" cmd=\"133\"");
  auto device = [&](const std::string& AName, const std::string& AChannel) {
    return "<device type=\"sem3\" name=\"" + AName + "\" channel=\"" + AChannel + "\" id=\"1\" psw=\"" +
           zorvu::EncryptPassword(kUpiPassword) +
           "\" trycount=\"1\" trydelay=\"300\" dtperiod=\"1000\"><groups><group name=\"G\"/></groups><tags>" + tags +
           "</tags></device>";
  };
  const std::string config = temp.Path() + "/upi.cfx";
  std::ofstream(config) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><opcua idents=\"false\"><server port=\""
                        << uaPort << "\" root=\"Plant\"/></opcua><channels>"
                        << "<channel type=\"ethernet\" name=\"Converter\" host=\"127.0.0.1\" port=\""
                        << lines[0].Peer->Port() << "\" timeout=\"300\" recperiod=\"200\"/>"
                        << "<channel type=\"serial\" name=\"RS485\" port=\"" << lines[1].Peer->Path()
                        << "\" baud=\"9600\" timeout=\"300\" interval=\"20\"/></channels><groups/><devices>"
                        << device("SemTcp", "Converter") << device("SemPty", "RS485") << "</devices></root>\n";
  TZorvuProcess server(profile, run, {"-CONFIG:" + config}, {{"INVOCATION_ID", "1"}});
  ASSERT_TRUE(server.Started());
  TUpiPipeListener pipe(run + "/zorvupipe");
  auto logHas = [&](const std::string& AText, size_t AFrom = 0) { return ServerLogHas(profile, AText, AFrom); };
  for (const TUpiLine& line : lines)
    ASSERT_TRUE(logHas(std::string("Устройство \"") + line.Name + "\": Есть связь.")) << ServerLogs(profile);

  zorvu::test::TOpcUaClientPeer client;
  ASSERT_TRUE(client.Ready());
  ASSERT_TRUE(client.ConnectTo(uaPort));
  auto reads = [&](const std::string& ANode, const std::string& AHead,
                   std::chrono::seconds ALimit = std::chrono::seconds(30)) {
    return WaitFor([&] { return client.Command("read " + ANode).rfind(AHead, 0) == 0; }, ALimit);
  };
  auto good = [&](TUpiLine& ALine, std::chrono::seconds ALimit = std::chrono::seconds(30)) {
    return reads(ALine.Nodes["P4"], "ok Float Good 104.5", ALimit) && reads(ALine.Nodes["P5"], "ok Float Good 105.5") &&
           reads(ALine.Nodes["Day"], "ok Float Good 1064") && reads(ALine.Nodes["Reset"], "ok Float Good 2133") &&
           reads(ALine.System["Connected"], "ok Boolean Good true");
  };
  for (TUpiLine& line : lines) {
    SCOPED_TRACE(line.Name);
    line.Nodes = client.Children(std::string("Plant/") + line.Name + "/G");
    line.System = client.Children(std::string("Plant/") + line.Name + "/System");
    ASSERT_EQ(line.Nodes.size(), 4u) << client.Command(std::string("browse Plant/") + line.Name + "/G");
    ASSERT_EQ(line.System.count("Connected"), 1u);
    EXPECT_TRUE(good(line)) << client.Command("read " + line.Nodes["P4"]);
    // The first cycle: information, password, information again, then values.
    const auto functions = line.Sim->Functions();
    ASSERT_GE(functions.size(), 4u);
    EXPECT_EQ(std::vector<uint16_t>(functions.begin(), functions.begin() + 4),
              (std::vector<uint16_t>{0xD0, 0xE0, 0xD0, 0xF1}));
    EXPECT_EQ(line.Sim->PasswordSeen(), kUpiPassword);
    // The client's write is refused at once: the tags are only read.
    EXPECT_EQ(client.Command("write " + line.Nodes["P4"] + " Float 1", 10000), "ok BadNotWritable");
  }

  // Replies of status 1 carry half of the values: the rest are Null, uncertain.
  for (TUpiLine& line : lines) line.Sim->SetMode(TUpiConcentrator::TMode::ShortStatus1);
  for (TUpiLine& line : lines) {
    SCOPED_TRACE(line.Name);
    EXPECT_TRUE(reads(line.Nodes["P5"], "ok Float Uncertain")) << client.Command("read " + line.Nodes["P5"]);
    EXPECT_TRUE(reads(line.Nodes["P4"], "ok Float Good 104.5"));
  }
  for (TUpiLine& line : lines) line.Sim->SetMode(TUpiConcentrator::TMode::Normal);
  for (TUpiLine& line : lines) EXPECT_TRUE(reads(line.Nodes["P5"], "ok Float Good 105.5")) << line.Name;

  // Access closed: status 4 to the values sends the device back to the password (at most
  // every 30 s), then values again.
  std::vector<size_t> passwords;
  size_t mark = ServerLogs(profile).size();
  for (TUpiLine& line : lines) {
    passwords.push_back(CountOf(line.Sim->Functions(), 0xE0));
    line.Sim->CloseAccess();
  }
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(lines[i].Name);
    EXPECT_TRUE(logHas(std::string("Устройство \"") + lines[i].Name +
                           "\": Устройство ответило кодом ошибки \"Для выполнения функции необходимо открытие "
                           "доступа к УСПД\"!",
                       mark));
    EXPECT_TRUE(WaitFor([&] { return CountOf(lines[i].Sim->Functions(), 0xE0) > passwords[i]; },
                        std::chrono::seconds(45)));
    EXPECT_TRUE(good(lines[i]));
  }

  // Stopped concentrators: the tags fail and the devices are not connected; started again,
  // they come back without restarting Zorvu.
  mark = ServerLogs(profile).size();
  for (TUpiLine& line : lines) line.Peer->Drop();
  for (TUpiLine& line : lines) {
    SCOPED_TRACE(line.Name);
    EXPECT_TRUE(reads(line.System["Connected"], "ok Boolean Good false"));
    EXPECT_TRUE(reads(line.Nodes["P4"], "ok Float Bad"));
  }
  for (TUpiLine& line : lines) line.Peer->Restore();
  for (TUpiLine& line : lines) {
    SCOPED_TRACE(line.Name);
    EXPECT_TRUE(logHas(std::string("Устройство \"") + line.Name + "\": Есть связь.", mark));
    EXPECT_TRUE(good(line));
  }

  // A broken CRC, another address, a foreign control code and a late reply: each said in the
  // log and the values fail, nothing crashes, and the values come back.
  struct TUpiHostile {
    TFault Fault;
    TUpiConcentrator::TMode Mode;
    const char* Text;
  } hostile[] = {
      {TFault::BadCheck, TUpiConcentrator::TMode::Normal, "Несовпадение контрольной суммы"},
      {TFault::Foreign, TUpiConcentrator::TMode::Normal, "Пришел ответ от устройства с другим номером!"},
      {TFault::None, TUpiConcentrator::TMode::ForeignCode, "Несовпадение контрольного кода пакета!"},
      {TFault::Late, TUpiConcentrator::TMode::Normal, "Устройство не отвечает"},
  };
  for (const TUpiHostile& h : hostile) {
    mark = ServerLogs(profile).size();
    for (TUpiLine& line : lines) {
      line.Sim->SetMode(h.Mode);
      // A late reply comes after the whole check: one due within it lands in a later request's
      // wait and may pass as that request's answer, so the values would flicker rather than fail.
      line.Peer->SetFault(h.Fault, h.Fault == TFault::Late ? 40000 : 1000);
    }
    for (TUpiLine& line : lines) {
      SCOPED_TRACE(std::string(line.Name) + ": " + h.Text);
      EXPECT_TRUE(logHas(std::string("Устройство \"") + line.Name + "\": " + h.Text, mark));
      EXPECT_TRUE(reads(line.Nodes["P4"], "ok Float Bad"));
    }
    for (TUpiLine& line : lines) {
      line.Sim->SetMode(TUpiConcentrator::TMode::Normal);
      line.Peer->SetFault(TFault::None);
    }
    // The link was lost: the password waits its 30 s from the last failure.
    for (TUpiLine& line : lines) EXPECT_TRUE(good(line, std::chrono::seconds(60))) << line.Name << ": " << h.Text;
  }

  // The log files and a log viewer saw the password requests, the password itself masked.
  std::string password;
  for (const char c : std::string(kUpiPassword)) password += fmt::format("{:02X} ", static_cast<uint8_t>(c));
  password.pop_back();
  for (const std::string& seen : {ServerLogs(profile), pipe.Text()}) {
    EXPECT_NE(seen.find(";SEND;"), std::string::npos);
    EXPECT_NE(seen.find("00 E0 ** ** ** ** ** ** ** **"), std::string::npos);
    EXPECT_EQ(seen.find(password), std::string::npos);
    EXPECT_EQ(seen.find(kUpiPassword), std::string::npos);
  }

  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
