#include "OutsidePeers.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/integration/channels/SnmpAgent.h"
#include "tests/integration/channels/TcpPeer.h"
#include "tests/integration/platform/UaServerPeer.h"
#include "tests/unit/platform/TempFolder.h"
#include "tests/integration/equipment/ServiceBus.h"

namespace zorvu::conformance {
namespace {

// snmpd with a relay in front: the device talks to the relay, which passes each datagram on
// and the agent's answer back, counting the requests. Silent swallows them, as a dead line
// or a hung agent would (UDP has no connection to drop).
class TSnmpPeer : public TPeer {
 public:
  TSnmpPeer() {
    sockaddr_in agent{};
    agent.sin_family = AF_INET;
    agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    agent.sin_port = htons(FAgent.Port());
    if (FAgent.Running() && FFront.Valid() && FBack.Valid() &&
        connect(FBack.Fd(), reinterpret_cast<sockaddr*>(&agent), sizeof agent) == 0)
      FRelay = std::thread([this] { Relay(); });
  }
  ~TSnmpPeer() override {
    FStop = true;
    if (FRelay.joinable()) FRelay.join();
  }

  std::string ChannelXml(const std::string& AName, uint32_t ATimeoutMs) const override {
    return "<channel type=\"snmp\" name=\"" + AName + "\" host=\"127.0.0.1\" port=\"" + std::to_string(FFront.Port()) +
           "\" readcomm=\"" + test::SNMP_READ_COMMUNITY + "\" writecomm=\"" + test::SNMP_WRITE_COMMUNITY +
           "\" snmpversion=\"1\" timeout=\"" + std::to_string(ATimeoutMs) + "\"/>";
  }
  void SetFault(sim::TFault AFault) override { FSilent = AFault != sim::TFault::None; }
  void Drop() override { FSilent = true; }
  size_t RequestCount() const override { return FRequests; }

 private:
  void Relay() {
    sockaddr_in client{};
    socklen_t clientLength = 0;
    std::vector<uint8_t> buffer(65536);
    while (!FStop) {
      pollfd p[2] = {{FFront.Fd(), POLLIN, 0}, {FBack.Fd(), POLLIN, 0}};
      if (poll(p, 2, 50) <= 0) continue;
      if (p[0].revents & POLLIN) {
        clientLength = sizeof client;
        const ssize_t got =
            recvfrom(FFront.Fd(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&client), &clientLength);
        if (got > 0) {
          ++FRequests;
          if (!FSilent) send(FBack.Fd(), buffer.data(), static_cast<size_t>(got), 0);
        }
      }
      if (p[1].revents & POLLIN) {
        const ssize_t got = recv(FBack.Fd(), buffer.data(), buffer.size(), 0);
        if (got > 0 && clientLength != 0 && !FSilent)
          sendto(FFront.Fd(), buffer.data(), static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&client),
                 clientLength);
      }
    }
  }

  test::TSnmpAgent FAgent;
  test::TUdpSocket FFront, FBack;
  std::atomic<bool> FSilent{false}, FStop{false};
  std::atomic<size_t> FRequests{0};
  std::thread FRelay;
};

// zorvu-systemd-mock on a private bus, which the device finds through the system bus
// address (each case runs in a process of its own). Silent and Drop take the manager away.
class TServicePeer : public TPeer {
 public:
  TServicePeer() { setenv("DBUS_SYSTEM_BUS_ADDRESS", FBus.Address().c_str(), 1); }
  ~TServicePeer() override { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

  std::string ChannelXml(const std::string&, uint32_t) const override { return {}; }
  void SetFault(sim::TFault AFault) override {
    if (AFault == sim::TFault::None) {
      if (!FBus.Ready()) FBus.StartMock();
    } else {
      FBus.KillMock();
    }
  }
  void Drop() override { FBus.KillMock(); }
  // Every call the manager answered.
  size_t RequestCount() const override {
    const std::string journal = FBus.Journal();
    return static_cast<size_t>(std::count(journal.begin(), journal.end(), '\n'));
  }

 private:
  test::TServiceBus FBus;
};


// The bare node-opcua server behind a TCP relay on the port the connection names: the relay
// counts what the client sends, Silent swallows both ways (a hung server or a dead route),
// Drop closes every connection and the port. Both ports are the kernel's choice, bound at
// once: a port that stayed free only by chance could be another test's server, reached past
// the relay and never silent.
class TOpcUaServerPeer : public TPeer {
 public:
  TOpcUaServerPeer() : FServer(FFolder.Path() + "/pki"), FFront("127.0.0.1") {
    if (FServer.Ready() && FFront.Valid()) FRelay = std::thread([this] { Relay(); });
  }
  ~TOpcUaServerPeer() override {
    FStop = true;
    if (FRelay.joinable()) FRelay.join();
  }

  std::string ChannelXml(const std::string&, uint32_t) const override { return {}; }
  void SetFault(sim::TFault AFault) override { FSilent = AFault != sim::TFault::None; }
  void Drop() override { FDrop = true; }
  size_t RequestCount() const override { return FRequests; }
  uint16_t Port() const override { return FFront.Port(); }

 private:
  struct TPair {
    test::TSocketHolder Client, Server;
  };

  void Relay() {
    std::vector<TPair> pairs;
    std::vector<char> buffer(65536);
    while (!FStop) {
      if (FDrop && FFront.Valid()) {
        pairs.clear();
        FFront.Close();
      }
      std::vector<pollfd> fds;
      if (FFront.Valid()) fds.push_back({FFront.Fd(), POLLIN, 0});
      for (const TPair& pair : pairs) {
        fds.push_back({pair.Client.Get(), POLLIN, 0});
        fds.push_back({pair.Server.Get(), POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      const size_t first = FFront.Valid() ? 1 : 0;
      std::vector<size_t> closed;
      for (size_t i = 0; i < pairs.size(); ++i) {
        for (int side = 0; side < 2; ++side) {
          const pollfd& p = fds[first + 2 * i + static_cast<size_t>(side)];
          if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
          const ssize_t got = recv(p.fd, buffer.data(), buffer.size(), 0);
          if (got <= 0) {
            closed.push_back(i);
            break;
          }
          if (side == 0) ++FRequests;
          if (FSilent) continue;
          const int to = side == 0 ? pairs[i].Server.Get() : pairs[i].Client.Get();
          if (send(to, buffer.data(), static_cast<size_t>(got), MSG_NOSIGNAL) != got) {
            closed.push_back(i);
            break;
          }
        }
      }
      for (auto it = closed.rbegin(); it != closed.rend(); ++it) pairs.erase(pairs.begin() + static_cast<long>(*it));
      if (first && (fds[0].revents & POLLIN)) {
        test::TSocketHolder client = FFront.Accept(0);
        if (client.Valid()) {
          test::TSocketHolder server = test::ConnectTo("127.0.0.1", FServer.Port());
          if (server.Valid()) pairs.push_back({std::move(client), std::move(server)});
        }
      }
    }
  }

  testing::TTempFolder FFolder;
  test::TUaServerPeer FServer;
  test::TPeerListener FFront;
  std::atomic<bool> FSilent{false}, FDrop{false}, FStop{false};
  std::atomic<size_t> FRequests{0};
  std::thread FRelay;
};

}  // namespace

std::unique_ptr<TPeer> MakeSnmpPeer() { return std::make_unique<TSnmpPeer>(); }
std::unique_ptr<TPeer> MakeServicePeer() { return std::make_unique<TServicePeer>(); }
std::unique_ptr<TPeer> MakeOpcUaServerPeer() { return std::make_unique<TOpcUaServerPeer>(); }

}  // namespace zorvu::conformance
