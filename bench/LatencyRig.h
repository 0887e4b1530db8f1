#pragma once
// The rig of the latency benchmarks: build/zorvu polling the load of the poll benchmark
// (D devices x T float tags, all of them served over OPC UA) plus a probe device on a
// connection of its own, a mosquitto broker on a free loopback port, and the probe device's
// tags published to / written from MQTT and OPC UA:
//   C<i>  changed by the slave (holding registers 2i), published on bench/c<i>
//   OW<i> written over OPC UA (holding registers 1000 + 2i)
//   MW<i> written over MQTT from bench/w<i> (holding registers 2000 + 2i)
// All Int32, two registers high word first; OPC UA identifiers ns=1;i=900000+i, 910000+i,
// 920000+i (the load's are 1, 2, 3...).
#include <mosquitto.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <random>

#include "bench/BenchSlave.h"
#include "bench/NodePeer.h"
#include "tests/integration/MosquittoBroker.h"

namespace zorvu::bench {

constexpr int kChangeIdent = 900000, kOpcUaWriteIdent = 910000, kMqttWriteIdent = 920000;
constexpr int kOpcUaWriteBase = 1000, kMqttWriteBase = 2000;

inline std::string Le32(int32_t value) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

inline std::string UaNode(int ident) { return "ns=1;i=" + std::to_string(ident); }

// A libmosquitto client that time-stamps each message in the library's callback.
class TMqttStampedClient {
 public:
  using THandler = std::function<void(const std::string& topic, const std::string& payload, int64_t ns)>;

  TMqttStampedClient(uint16_t port, THandler handler) : FHandler(std::move(handler)) {
    static const int init = mosquitto_lib_init();
    (void)init;
    FHandle = mosquitto_new(nullptr, true, this);
    mosquitto_connect_callback_set(FHandle, [](mosquitto*, void* self, int code) {
      auto* me = static_cast<TMqttStampedClient*>(self);
      std::lock_guard lock(me->FLock);
      me->FConnectCode = code;
      me->FChanged.notify_all();
    });
    mosquitto_message_callback_set(FHandle, [](mosquitto*, void* self, const mosquitto_message* m) {
      const int64_t now = MonotonicNs();
      auto* me = static_cast<TMqttStampedClient*>(self);
      me->FHandler(m->topic ? m->topic : "",
                   m->payload ? std::string(static_cast<const char*>(m->payload), size_t(m->payloadlen)) : "", now);
    });
    if (mosquitto_connect(FHandle, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return;
    mosquitto_loop_start(FHandle);
    std::unique_lock lock(FLock);
    FChanged.wait_for(lock, std::chrono::seconds(10), [&] { return FConnectCode >= 0; });
  }
  ~TMqttStampedClient() {
    mosquitto_disconnect(FHandle);
    // Forced: a disconnect that meets the loop's reconnect attempt is lost (the attempt resets the
    // state), and the loop would then run on for ever.
    mosquitto_loop_stop(FHandle, true);
    mosquitto_destroy(FHandle);
  }
  TMqttStampedClient(const TMqttStampedClient&) = delete;
  TMqttStampedClient& operator=(const TMqttStampedClient&) = delete;

  bool Connected() const { return FConnectCode == 0; }
  bool Subscribe(const std::string& topic) {
    return mosquitto_subscribe(FHandle, nullptr, topic.c_str(), 0) == MOSQ_ERR_SUCCESS;
  }
  // The time it was handed to the library (QoS 0, sent by the library's thread at once).
  int64_t Publish(const std::string& topic, const std::string& payload) {
    const int64_t now = MonotonicNs();
    mosquitto_publish(FHandle, nullptr, topic.c_str(), int(payload.size()), payload.data(), 0, false);
    return now;
  }

 private:
  THandler FHandler;
  mosquitto* FHandle = nullptr;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::atomic<int> FConnectCode{-1};
};

struct TLatencyOptions {
  int Devices = 100;
  int Tags = 1000;
  int Probes = 8;
  double Seconds = 120;
  bool Smoke = false;
  bool Contend = false;  // zorvu and its bridge on one CPU with a busy neighbour

  // --smoke, --devices D, --tags T, --probes P, --seconds S; false on a wrong argument.
  bool Parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--smoke") {
        Devices = 4, Tags = 100, Probes = 8, Seconds = 5, Smoke = true;
      } else if (a == "--devices" && i + 1 < argc) {
        Devices = std::atoi(argv[++i]);
      } else if (a == "--tags" && i + 1 < argc) {
        Tags = std::atoi(argv[++i]);
      } else if (a == "--probes" && i + 1 < argc) {
        Probes = std::max(1, std::atoi(argv[++i]));
      } else if (a == "--seconds" && i + 1 < argc) {
        Seconds = std::atof(argv[++i]);
      } else if (a == "--contend") {
        Contend = true;
      } else {
        return false;
      }
    }
    return true;
  }
};

class TLatencyRig {
 public:
  // BENCH_LOGS=1 in the environment turns zorvu's logs on and prints them at the end.
  explicit TLatencyRig(const TLatencyOptions& options)
      : FOptions(options),
        FZorvu("latency", std::getenv("BENCH_LOGS") ? "<enablelogs>1</enablelogs>" : "<enablelogs>0</enablelogs>") {}
  ~TLatencyRig() {
    if (std::getenv("BENCH_LOGS")) {
      FZorvu.Stop();
      std::fprintf(stderr, "%s\n", FZorvu.Logs().c_str());
      std::fprintf(stderr, "mosquitto:\n%s\n", FBroker.Log().c_str());
      std::ifstream config(FZorvu.ConfigPath());
      std::string line;
      while (std::getline(config, line))
        if (line.find("Probe") != std::string::npos || line.find("broker") != std::string::npos)
          std::fprintf(stderr, "%s\n", line.c_str());
    }
  }

  TSlave& Slave() { return FSlave; }
  TZorvuRun& Zorvu() { return FZorvu; }
  uint16_t BrokerPort() const { return FBroker.Port(); }
  std::string OpcUaUrl() const { return "opc.tcp://127.0.0.1:" + std::to_string(FUaPort); }

  // Starts the broker and zorvu on the plant; false (with the reason on stderr) when either
  // cannot start.
  bool Start() {
    if (!FBroker.Start()) {
      std::fprintf(stderr, "cannot start mosquitto\n");
      return false;
    }
    FUaPort = zorvu::test::FreeServerPort();
    TPlant plant;
    plant.Devices = FOptions.Devices, plant.Tags = FOptions.Tags, plant.Port = FSlave.Port();
    plant.FirstOpcUaIdent = 1;
    plant.OpcUa = "<opcua idents=\"true\"><server port=\"" + std::to_string(FUaPort) + "\" root=\"Bench\"/></opcua>";
    plant.MqttBrokers = "<mqttbrokers><broker name=\"B1\" host=\"127.0.0.1\" port=\"" +
                        std::to_string(FBroker.Port()) +
                        "\" reconect_period=\"1000\" publishperiod=\"0\"/></mqttbrokers>";
    plant.Channels = "<channel type=\"ethernet\" name=\"ProbeLine\" host=\"127.0.0.1\" port=\"" +
                     std::to_string(FSlave.Port()) + "\" timeout=\"1000\"/>\n";
    std::string tags;
    auto tag = [&](const std::string& name, int address, int ident, const std::string& mqtt) {
      tags += "<tag name=\"" + name + "\" type=\"3\" group=\"P\" addr=\"" + std::to_string(address) +
              "\" size=\"2\" format=\"6\" space=\"2\" opcuaident=\"" + std::to_string(ident) + "\"" + mqtt + "/>\n";
    };
    const std::string mqttType = " broker=\"B1\" mqtt_type=\"3\" mqtt_format=\"1\"";
    for (int i = 0; i < FOptions.Probes; ++i) {
      const std::string n = std::to_string(i);
      tag("C" + n, 2 * i, kChangeIdent + i,
          mqttType + " topic=\"bench/c" + n + "\" publish=\"true\" subscribe=\"false\" access=\"1\"");
      tag("OW" + n, kOpcUaWriteBase + 2 * i, kOpcUaWriteIdent + i, "");
      tag("MW" + n, kMqttWriteBase + 2 * i, kMqttWriteIdent + i,
          mqttType + " topic=\"bench/w" + n + "\" publish=\"false\" subscribe=\"true\"");
    }
    plant.MoreDevices = "<device type=\"modbus\" name=\"Probe\" channel=\"ProbeLine\" id=\"1\">\n"
                        "<groups><group name=\"P\"/></groups>\n<tags>\n" +
                        tags + "</tags>\n</device>\n";
    WriteConfiguration(FZorvu.ConfigPath(), plant);
    if (FOptions.Contend && !FContention.Begin()) {
      std::fprintf(stderr, "cannot set up the contention mode\n");
      return false;
    }
    if (FOptions.Contend) std::printf("contention mode: zorvu and its bridge share CPU %d with a busy loop\n", TContention::FirstCpu());
    TContention::TOnFirstCpu pinned(FOptions.Contend);
    return FZorvu.Start({{"ZORVU_OPCUA_LISTEN_HOST", "127.0.0.1"}});
  }

  bool ConnectOpcUa(TNodePeer& client) { return ConnectWithRetries(client, OpcUaUrl(), FZorvu.Pid()); }

 private:
  TLatencyOptions FOptions;
  TContention FContention;
  TSlave FSlave;
  zorvu::testing::TMosquittoBroker FBroker;
  TZorvuRun FZorvu;
  uint16_t FUaPort = 0;
};

// A random pause between min and max ms, so the events do not lock to the poll's phase.
class TJitter {
 public:
  void Sleep(int minMs, int maxMs) {
    std::uniform_int_distribution<int> pick(minMs, maxMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(pick(FRandom)));
  }

 private:
  std::mt19937 FRandom{12345};
};

}  // namespace zorvu::bench
