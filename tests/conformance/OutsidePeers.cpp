#include "OutsidePeers.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "tests/integration/channels/SnmpAgent.h"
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

}  // namespace

std::unique_ptr<TPeer> MakeSnmpPeer() { return std::make_unique<TSnmpPeer>(); }
std::unique_ptr<TPeer> MakeServicePeer() { return std::make_unique<TServicePeer>(); }

}  // namespace zorvu::conformance
