#pragma once
// A real SNMP agent for channel tests: snmpd on 127.0.0.1 on a free UDP port, with its own
// configuration and persistent folder in a temporary folder (nothing under /var/lib),
// started by the test and killed afterwards. And a silent UDP socket: an agent that never
// answers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "channels/SNMPSend.h"
#include "tests/support/FreePorts.h"
#include "tests/unit/platform/TempFolder.h"

namespace zorvu::test {

// The agent's communities and SNMPv3 users.
struct TSnmpUser {
  const char* Name;
  TV3Flags Level;
  TV3Auth Auth;
  TV3Priv Priv;
  const char* Password;
  const char* PrivPassword;
};
constexpr const char* SNMP_READ_COMMUNITY = "readpub77";
constexpr const char* SNMP_WRITE_COMMUNITY = "writepriv88";
constexpr TSnmpUser SNMP_USER_NOAUTH{"plainuser", NoAuthNoPriv, AuthMD5, PrivDES, "", ""};
constexpr TSnmpUser SNMP_USER_MD5DES{"md5desuser", AuthPriv, AuthMD5, PrivDES, "authsecret123", "privsecret123"};
constexpr TSnmpUser SNMP_USER_SHAAES{"shaaesuser", AuthPriv, AuthSHA1, PrivAES, "authsecret456", "privsecret456"};
// Writable objects (not fixed by the configuration).
constexpr const char* OID_SYS_CONTACT = "1.3.6.1.2.1.1.4.0";
constexpr const char* OID_SYS_NAME = "1.3.6.1.2.1.1.5.0";
constexpr const char* OID_SYS_DESCR = "1.3.6.1.2.1.1.1.0";

// A UDP socket bound to 127.0.0.1 on a free port.
class TUdpSocket {
 public:
  TUdpSocket() {
    FFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (FFd < 0 || bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      Close();
      return;
    }
    FPort = ntohs(a.sin_port);
  }
  ~TUdpSocket() { Close(); }
  TUdpSocket(const TUdpSocket&) = delete;
  TUdpSocket& operator=(const TUdpSocket&) = delete;
  bool Valid() const { return FFd >= 0; }
  int Fd() const { return FFd; }
  uint16_t Port() const { return FPort; }
  void Close() {
    if (FFd >= 0) close(FFd);
    FFd = -1;
  }
  // The next datagram that arrives within the time limit; empty when none.
  std::vector<uint8_t> Receive(int timeoutMs = 5000) {
    pollfd p{FFd, POLLIN, 0};
    int n;
    do n = poll(&p, 1, timeoutMs);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return {};
    std::vector<uint8_t> data(65536);
    ssize_t got = recv(FFd, data.data(), data.size(), 0);
    data.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return data;
  }

 private:
  int FFd = -1;
  uint16_t FPort = 0;
};

// The subtree a pass_persist helper serves (tests/integration/channels/snmp-pass-persist.py):
// .1.0 text, .2.0 hex octets, .3.0 DateAndTime, .4.0 INTEGER, .5.0 Gauge, .6.0 Counter,
// .7.0 TimeTicks, .8.0 IpAddress, .9.0 OBJECT IDENTIFIER, .10.0 Counter64, .20.0 to .31.0
// writable integers; every one writable, .99.0 missing.
constexpr const char* OID_PASS_BASE = "1.3.6.1.4.1.55555";

class TSnmpAgent {
 public:
  // APassPersist: the helper program serving OID_PASS_BASE, or none.
  explicit TSnmpAgent(std::string APassPersist = {}) : FPassPersist(std::move(APassPersist)) {
    for (int attempt = 0; attempt < 5 && FPid <= 0; ++attempt) StartOn(FreePort());
  }
  // Starts the agent again on its port (after Stop); false when it did not come up.
  bool Restart() {
    Stop();
    const uint16_t port = FPort;
    for (int attempt = 0; attempt < 3 && FPid <= 0; ++attempt) StartOn(port);
    return Running();
  }
  ~TSnmpAgent() { Stop(); }
  TSnmpAgent(const TSnmpAgent&) = delete;
  TSnmpAgent& operator=(const TSnmpAgent&) = delete;

  bool Running() const { return FPid > 0; }
  uint16_t Port() const { return FPort; }
  void Stop() {
    if (FPid <= 0) return;
    kill(FPid, SIGKILL);
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
  }

 private:
  static uint16_t FreePort() { return test::FreeServerPort("127.0.0.1", SOCK_DGRAM); }

  void StartOn(uint16_t port) {
    if (port == 0) return;
    FPort = port;
    const std::string persist = FFolder / "persist";
    mkdir(persist.c_str(), 0700);
    const std::string conf = FFolder / "snmpd.conf";
    {
      std::ofstream out(conf);
      out << "agentAddress udp:127.0.0.1:" << port << "\n"
          << "rocommunity " << SNMP_READ_COMMUNITY << " 127.0.0.1\n"
          << "rwcommunity " << SNMP_WRITE_COMMUNITY << " 127.0.0.1\n"
          << "createUser " << SNMP_USER_NOAUTH.Name << "\n"
          << "createUser " << SNMP_USER_MD5DES.Name << " MD5 " << SNMP_USER_MD5DES.Password << " DES "
          << SNMP_USER_MD5DES.PrivPassword << "\n"
          << "createUser " << SNMP_USER_SHAAES.Name << " SHA " << SNMP_USER_SHAAES.Password << " AES "
          << SNMP_USER_SHAAES.PrivPassword << "\n"
          << "rwuser " << SNMP_USER_NOAUTH.Name << " noauth\n"
          << "rwuser " << SNMP_USER_MD5DES.Name << " auth\n"
          << "rwuser " << SNMP_USER_SHAAES.Name << " auth\n";
      if (!FPassPersist.empty()) out << "pass_persist ." << OID_PASS_BASE << " " << FPassPersist << "\n";
    }
    const std::string pidFile = FFolder / "snmpd.pid";
    const std::string logFile = FFolder / "snmpd.log";
    pid_t pid = fork();
    if (pid == 0) {
      // The agent's own chatter (MIB warnings) goes to its log file, not the test output.
      int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (log >= 0) {
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
      }
      setenv("SNMP_PERSISTENT_DIR", persist.c_str(), 1);
      setenv("SNMPCONFPATH", FFolder.Path().c_str(), 1);
      execl("/usr/sbin/snmpd", "snmpd", "-f", "-Lf", logFile.c_str(), "-C", "-c", conf.c_str(), "-p",
            pidFile.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid < 0) return;
    FPid = pid;
    if (!WaitReady()) Stop();
  }

  // Asks for sysDescr until the agent answers (or gives up after a while).
  bool WaitReady() {
    TSNMPSend client;
    TSNMPTarget target;
    target.Host = "127.0.0.1";
    target.Port = FPort;
    target.TimeoutMs = 200;
    target.Version = SNMP_V2C;
    std::string error;
    if (!client.Open(target, error)) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
      int status = 0;
      if (waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = -1;
        return false;
      }
      TSNMPRec query, reply;
      query.Version = SNMP_V2C;
      query.Community = SNMP_READ_COMMUNITY;
      query.PDUType = PDUGetRequest;
      query.ID = 1000 + i;
      query.MIBAdd(OID_SYS_DESCR, "", ASN1_NULL);
      const int result = client.SendRequest(query, reply);
      if (result == SNMP_ERROR_NONE) return true;
      // Refused at once (the port not bound yet): the agent gets a moment.
      if (result == SNMP_ERROR_FAILED) poll(nullptr, 0, 20);
    }
    return false;
  }

  testing::TTempFolder FFolder;
  std::string FPassPersist;
  pid_t FPid = -1;
  uint16_t FPort = 0;
};

}  // namespace zorvu::test
