// Several Modbus TCP devices behind one connection, through the whole engine (channel, task pool,
// devices), against a scripted peer that answers late, out of order, in pieces, glued, truncated
// or with an identifier nobody sent. Whatever the peer does, a device's tags only ever show
// values that answer that device's own requests.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ModbusEngine.h"
#include "ScriptedModbusPeer.h"
#include "model/TagSubscribers.h"
#include "servers/opcua/OpcUaTagUpdates.h"

namespace zorvu {
namespace {

using test::Eventually;
using test::TBytes;
using test::TModbusEngine;
using test::TPeerRequest;
using test::TScriptedModbusPeer;

// Every good value each watched tag has shown, as a client of the server would have seen it.
class TValueRecorder : public IOpcUaServerHooks {
 public:
  int GetSessionCount() const override { return 1; }
  void UpdateTagValue(const TOpcUaTagValue& AValue) override {
    if (AValue.HasValue() && AValue.Status() == TOpcUaTagValue::StatusGood) {
      std::lock_guard<std::mutex> lock(FMutex);
      FSeen[AValue.Handle].insert(static_cast<uint16_t>(AValue.Data.AsUInt64()));
    }
  }
  void Start() override {}
  void Stop() override {}

  std::set<uint16_t> Seen(uint64_t AHandle) {
    std::lock_guard<std::mutex> lock(FMutex);
    return FSeen[AHandle];
  }

 private:
  std::mutex FMutex;
  std::map<uint64_t, std::set<uint16_t>> FSeen;
};

std::string Channel(const std::string& AName, uint16_t APort, int ATimeout, int AInterval) {
  return "<channel type=\"ethernet\" name=\"" + AName + "\" host=\"127.0.0.1\" port=\"" + std::to_string(APort) +
         "\" timeout=\"" + std::to_string(ATimeout) + "\" interval=\"" + std::to_string(AInterval) +
         "\" recperiod=\"300\"/>";
}

// A device reading one holding register at AAddr in a block of its own, polled every 50 ms.
std::string Device(const std::string& AName, const std::string& AChannel, int AUnit, int AAddr) {
  const std::string addr = std::to_string(AAddr);
  return "<device type=\"modbus\" name=\"" + AName + "\" channel=\"" + AChannel + "\" id=\"" +
         std::to_string(AUnit) + "\"><groups><group name=\"G\"/></groups><blocks><block name=\"B\" period=\"50\" " +
         "trycount=\"3\" trydelay=\"50\" startreg=\"" + addr + "\" count=\"1\" cmd=\"3\" fixed=\"true\"/></blocks>" +
         "<tags><tag name=\"R\" group=\"G\" type=\"18\" access=\"0\" addr=\"" + addr + "\" space=\"2\"/></tags></device>";
}

std::string Config(const std::string& AChannels, const std::string& ADevices) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>" + AChannels + "</channels><groups/><devices>" +
         ADevices + "</devices></root>\n";
}

// The engine with the recorder watching the tag "R" of each device.
struct TRig {
  explicit TRig(const std::string& AConfig, const std::vector<std::string>& ADevices) : Engine(AConfig) {
    Recorder = std::make_shared<TValueRecorder>();
    TagChangeSubscribers().Add(OPCUA_SUBSCRIBER, std::make_shared<TOpcUaTagUpdates>(Recorder));
    for (const std::string& device : ADevices) {
      Tags.push_back(Engine.Tag(device, "R"));
      EXPECT_NE(Tags.back(), nullptr) << device;
    }
  }
  // Tags forget their handles when they start, so the handles are given after the start
  // (the first exchange takes longer than that).
  void Start() {
    Engine.Start();
    for (size_t i = 0; i < Tags.size(); ++i)
      if (Tags[i]) Tags[i]->SetOPCUAHandle(i);
  }
  bool Shows(size_t ADevice, uint16_t AValue) {
    TTag* tag = Tags[ADevice];
    return tag && tag->GetQuality() == QualityGood && tag->GetValue().AsInt64() == AValue;
  }

  TModbusEngine Engine;
  std::shared_ptr<TValueRecorder> Recorder;
  std::vector<TTag*> Tags;
};

// Three devices on two connections: each gets its own slave's values over one connection per
// channel, and the transaction identifiers come from one counter for the whole process.
TEST(ModbusSharedConnection, DevicesShareAConnectionAndOneIdentifierCounter) {
  TScriptedModbusPeer gateway;
  TScriptedModbusPeer other;
  TRig rig(Config(Channel("Gw", gateway.Port(), 1000, 4) + Channel("Other", other.Port(), 1000, 4),
                  Device("D1", "Gw", 1, 0) + Device("D2", "Gw", 2, 5) + Device("D3", "Other", 3, 7)),
           {"D1", "D2", "D3"});
  rig.Start();
  ASSERT_TRUE(Eventually([&] { return rig.Shows(0, 1000) && rig.Shows(1, 2005) && rig.Shows(2, 3007); }));
  // Some rounds more, so that the devices' requests interleave on the shared line.
  ASSERT_TRUE(gateway.WaitFor([](const auto& ARequests) { return ARequests.size() >= 20; }));
  ASSERT_TRUE(other.WaitFor([](const auto& ARequests) { return ARequests.size() >= 10; }));
  rig.Engine.Stop();

  EXPECT_EQ(gateway.Connections(), 1);
  EXPECT_EQ(other.Connections(), 1);
  std::set<uint8_t> units;
  std::map<uint16_t, uint8_t> unitOfId;
  std::vector<uint16_t> ids;
  for (auto* peer : {&gateway, &other}) {
    for (const TPeerRequest& request : peer->Requests()) {
      units.insert(request.Unit);
      ids.push_back(request.Id());
      // A repeated identifier is a retry of the same device, never another device's request.
      auto [at, fresh] = unitOfId.emplace(request.Id(), request.Unit);
      EXPECT_TRUE(fresh || at->second == request.Unit) << "identifier " << request.Id();
    }
  }
  EXPECT_EQ(units, (std::set<uint8_t>{1, 2, 3}));
  // One counter: the identifiers of both lines together are 0, 1, 2, ... The stop may cut off
  // each device's last request after its frame took an identifier: at most one gap per device.
  std::set<uint16_t> distinct(ids.begin(), ids.end());
  EXPECT_EQ(*distinct.begin(), 0);
  EXPECT_LE(size_t{*distinct.rbegin()} + 1 - distinct.size(), rig.Tags.size());
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(rig.Recorder->Seen(i).size(), 1u) << "device " << i + 1;
}

// Misbehaviour of the peer towards one request of the second device ("the victim"): two devices
// of the same unit read one register each (1000 and 1010), so only the transaction identifier
// tells their replies apart.
struct TCase {
  const char* Name;
  // Makes the script; the victim is the second device's first request.
  std::function<TScriptedModbusPeer::TScript()> Script;
  // Identifier whose sends are counted (the victim's, or the request that came after it) and
  // how often it goes out: once when its reply got through, twice when the device had to retry.
  bool CountFollower;
  int TimesSent;
};

void PrintTo(const TCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

bool IsVictim(const TPeerRequest& ARequest) { return ARequest.Start == 10; }

// Answers everything normally except the victim, which AOnVictim handles.
TScriptedModbusPeer::TScript OnVictim(std::function<void(TScriptedModbusPeer&, const TPeerRequest&)> AOnVictim) {
  auto done = std::make_shared<bool>(false);
  return [=](TScriptedModbusPeer& APeer, const TPeerRequest& ARequest) {
    if (!*done && IsVictim(ARequest)) {
      *done = true;
      AOnVictim(APeer, ARequest);
    } else {
      APeer.Send(TScriptedModbusPeer::Answer(ARequest));
    }
  };
}

// Holds the victim unanswered until the channel gave up on it; on the first request of another
// identifier (the other device's) AThen gets both.
TScriptedModbusPeer::TScript HoldVictim(
    std::function<void(TScriptedModbusPeer&, const TPeerRequest& AVictim, const TPeerRequest& ANext)> AThen) {
  auto victim = std::make_shared<std::optional<TPeerRequest>>();
  auto done = std::make_shared<bool>(false);
  return [=](TScriptedModbusPeer& APeer, const TPeerRequest& ARequest) {
    if (*done) {
      APeer.Send(TScriptedModbusPeer::Answer(ARequest));
    } else if (!*victim) {
      if (IsVictim(ARequest))
        *victim = ARequest;
      else
        APeer.Send(TScriptedModbusPeer::Answer(ARequest));
    } else if (ARequest.Id() != (*victim)->Id()) {
      *done = true;
      AThen(APeer, **victim, ARequest);
    }
    // The victim's own retries stay unanswered until then.
  };
}

const TCase kCases[] = {
    {"reply late but within the time-out",
     [] {
       return OnVictim([](TScriptedModbusPeer& APeer, const TPeerRequest& ARequest) {
         std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a slow slave
         APeer.Send(TScriptedModbusPeer::Answer(ARequest));
       });
     },
     false, 1},
    {"reply split over two segments",
     [] {
       return OnVictim([](TScriptedModbusPeer& APeer, const TPeerRequest& ARequest) {
         APeer.SendSplit(TScriptedModbusPeer::Answer(ARequest), 5, std::chrono::milliseconds(30));
       });
     },
     false, 1},
    {"two outstanding requests answered in reverse order",
     [] {
       return HoldVictim([](TScriptedModbusPeer& APeer, const TPeerRequest& AVictim, const TPeerRequest& ANext) {
         APeer.Send(TScriptedModbusPeer::Answer(ANext));
         APeer.Send(TScriptedModbusPeer::Answer(AVictim));
       });
     },
     true, 1},
    {"late reply glued in front of the next one",
     [] {
       return HoldVictim([](TScriptedModbusPeer& APeer, const TPeerRequest& AVictim, const TPeerRequest& ANext) {
         APeer.Send(TScriptedModbusPeer::Glue(TScriptedModbusPeer::Answer(AVictim), TScriptedModbusPeer::Answer(ANext)));
       });
     },
     true, 1},
    {"late reply alone in the next exchange",
     [] {
       return HoldVictim([](TScriptedModbusPeer& APeer, const TPeerRequest& AVictim, const TPeerRequest&) {
         APeer.Send(TScriptedModbusPeer::Answer(AVictim));  // the next request itself gets no answer
       });
     },
     true, 2},
    {"reply with an identifier nobody sent",
     [] {
       return OnVictim([](TScriptedModbusPeer& APeer, const TPeerRequest& ARequest) {
         TBytes reply = TScriptedModbusPeer::Answer(ARequest);
         reply[1] ^= 0x40;
         APeer.Send(reply);
       });
     },
     false, 2},
    {"truncated reply",
     [] {
       return OnVictim([](TScriptedModbusPeer& APeer, const TPeerRequest& ARequest) {
         TBytes reply = TScriptedModbusPeer::Answer(ARequest);
         reply.pop_back();
         APeer.Send(reply);
       });
     },
     false, 2},
    {"corrupt header",
     [] {
       return OnVictim([](TScriptedModbusPeer& APeer, const TPeerRequest& ARequest) {
         TBytes reply = TScriptedModbusPeer::Answer(ARequest);
         reply[4] = 0xFF;  // MBAP length far beyond what came
         reply[5] = 0xF0;
         APeer.Send(reply);
       });
     },
     false, 2},
};

class ModbusPeerMisbehaves : public ::testing::TestWithParam<TCase> {};

TEST_P(ModbusPeerMisbehaves, EachDeviceOnlyEverShowsItsOwnValues) {
  const TCase& c = GetParam();
  TScriptedModbusPeer peer(c.Script());
  TRig rig(Config(Channel("Gw", peer.Port(), 1000, 150), Device("D1", "Gw", 1, 0) + Device("D2", "Gw", 1, 10)),
           {"D1", "D2"});
  rig.Start();
  ASSERT_TRUE(peer.WaitFor([](const auto& ARequests) {
    for (const TPeerRequest& r : ARequests)
      if (IsVictim(r)) return true;
    return false;
  }));
  ASSERT_TRUE(Eventually([&] { return rig.Shows(0, 1000) && rig.Shows(1, 1010); }));
  // Let both devices go some rounds past the trouble.
  const size_t seen = peer.Requests().size();
  ASSERT_TRUE(peer.WaitFor([&](const auto& ARequests) { return ARequests.size() >= seen + 10; }));
  ASSERT_TRUE(Eventually([&] { return rig.Shows(0, 1000) && rig.Shows(1, 1010); }));
  rig.Engine.Stop();

  EXPECT_EQ(rig.Recorder->Seen(0), (std::set<uint16_t>{1000}));
  EXPECT_EQ(rig.Recorder->Seen(1), (std::set<uint16_t>{1010}));
  EXPECT_EQ(peer.Connections(), 1);

  const std::vector<TPeerRequest> requests = peer.Requests();
  size_t victim = 0;
  while (!IsVictim(requests[victim])) ++victim;
  uint16_t counted = requests[victim].Id();
  if (c.CountFollower) {
    size_t next = victim + 1;
    while (next < requests.size() && requests[next].Id() == counted) ++next;
    ASSERT_LT(next, requests.size());
    counted = requests[next].Id();
  }
  EXPECT_EQ(peer.TimesSent(counted), c.TimesSent) << "identifier " << counted;
}

INSTANTIATE_TEST_SUITE_P(Cases, ModbusPeerMisbehaves, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TCase>& AInfo) {
                           std::string name;
                           for (const char* p = AInfo.param.Name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

}  // namespace
}  // namespace zorvu
