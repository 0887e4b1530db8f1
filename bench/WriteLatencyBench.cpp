// Write latency: OPC UA writes (node-opcua client) and MQTT writes (a publish to a tag's
// subscribe topic) of a probe device's tags, while build/zorvu polls the load of the poll
// benchmark; the time from the write leaving the client until the slave receives the
// register write (both on CLOCK_MONOTONIC).
//
//   build/bench/WriteLatencyBench [--devices D] [--tags T] [--probes P] [--seconds S] [--smoke]
//   (default 100 x 1000 load, 8 probes, 120 s; --smoke: 4 x 100, 5 s)
#include <cstdio>

#include "bench/LatencyRig.h"

namespace {

using namespace zorvu::bench;

// (address, value) -> when the write left the client.
struct TIssued {
  std::mutex Lock;
  std::map<std::pair<int, int32_t>, int64_t> Times;
  std::vector<std::string> Refused;
  void Note(int address, int32_t value, int64_t ns) {
    std::lock_guard lock(Lock);
    Times[{address, value}] = ns;
  }
};

void Report(const char* who, TIssued& issued, const std::map<std::pair<int, int32_t>, int64_t>& arrived,
            int& missing) {
  std::vector<double> latency;
  std::lock_guard lock(issued.Lock);
  for (const auto& [key, ns] : issued.Times) {
    auto it = arrived.find(key);
    if (it == arrived.end()) {
      ++missing;
      continue;
    }
    latency.push_back(double(it->second - ns) / 1e6);
  }
  std::printf("%-7s %zu writes reached the slave: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", who, latency.size(),
              Percentile(latency, 0.5), Percentile(latency, 0.99), MaxOf(latency));
  for (size_t i = 0; i < issued.Refused.size() && i < 3; ++i)
    std::printf("        refused: %s\n", issued.Refused[i].c_str());
}

}  // namespace

int main(int argc, char** argv) {
  TLatencyOptions options;
  if (!options.Parse(argc, argv)) {
    std::fprintf(stderr, "usage: WriteLatencyBench [--devices D] [--tags T] [--probes P] [--seconds S] [--smoke] [--contend]\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  TLatencyRig rig(options);
  if (!rig.Start()) return 1;
  TIssued uaIssued, mqttIssued;
  TMqttStampedClient publisher(rig.BrokerPort(), {});
  if (!publisher.Connected()) {
    std::fprintf(stderr, "cannot connect to mosquitto\n");
    return 1;
  }
  TNodePeer ua([&](const std::string& line) {
    int ident = 0;
    long long value = 0, ns = 0;
    char status[64] = "";
    if (std::sscanf(line.c_str(), "wrote ns=1;i=%d %lld %lld %63s", &ident, &value, &ns, status) == 4) {
      uaIssued.Note(kOpcUaWriteBase + 2 * (ident - kOpcUaWriteIdent), int32_t(value), ns);
      if (std::string(status) != "Good") {
        std::lock_guard lock(uaIssued.Lock);
        uaIssued.Refused.push_back(line);
      }
    }
  });
  if (!ua.Ready() || !rig.ConnectOpcUa(ua)) return 1;
  // Zorvu takes writes once the probe device is polled and its broker subscribed: one write
  // of each kind must arrive before the clock starts.
  const auto ready = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool warm = false;
  for (int32_t value = -1; !warm && std::chrono::steady_clock::now() < ready; --value) {
    ua.Send("write " + UaNode(kOpcUaWriteIdent) + " " + std::to_string(value));
    publisher.Publish("bench/w0", Le32(value));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    bool ua0 = false, mqtt0 = false;
    for (const TWriteArrival& w : rig.Slave().TakeWrites()) {
      ua0 |= w.Address == kOpcUaWriteBase;
      mqtt0 |= w.Address == kMqttWriteBase;
    }
    warm = ua0 && mqtt0;
  }
  if (!warm) {
    std::fprintf(stderr, "the warm-up writes did not reach the slave\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  rig.Slave().TakeWrites();
  {
    std::lock_guard lock(uaIssued.Lock);
    uaIssued.Times.clear();
    uaIssued.Refused.clear();
  }
  const double cpu0 = CpuSeconds(rig.Zorvu().PidText());
  const double load0 = LoadAverage();

  // One write every 100..200 ms, OPC UA and MQTT in turn, the probes in turn.
  TJitter jitter;
  const auto start = std::chrono::steady_clock::now();
  int count = 0;
  for (int k = 0; SecondsSince(start) < options.Seconds; ++k, ++count) {
    const int probe = (k / 2) % options.Probes;
    const int32_t value = 1000 + k;
    if (k % 2 == 0)
      ua.Send("write " + UaNode(kOpcUaWriteIdent + probe) + " " + std::to_string(value));
    else
      mqttIssued.Note(kMqttWriteBase + 2 * probe, value,
                      publisher.Publish("bench/w" + std::to_string(probe), Le32(value)));
    jitter.Sleep(100, 200);
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double cpu = (CpuSeconds(rig.Zorvu().PidText()) - cpu0) / SecondsSince(start);
  std::map<std::pair<int, int32_t>, int64_t> arrived;
  for (const TWriteArrival& w : rig.Slave().TakeWrites()) arrived.emplace(std::make_pair(w.Address, w.Value), w.Ns);

  std::printf("write latency: load %d devices x %d float tags (all served over OPC UA), %d probes, %d writes in "
              "%.0f s; zorvu CPU %.3f cores, RSS %.1f MB; load average %.1f..%.1f\n",
              options.Devices, options.Tags, options.Probes, count, options.Seconds, cpu,
              Megabytes(ResidentBytes(rig.Zorvu().PidText())), load0, LoadAverage());
  int uaMissing = 0, mqttMissing = 0;
  Report("OPC UA", uaIssued, arrived, uaMissing);
  Report("MQTT", mqttIssued, arrived, mqttMissing);
  if (uaMissing || mqttMissing) std::printf("never arrived: OPC UA %d, MQTT %d\n", uaMissing, mqttMissing);
  const bool fine = count > 0 && (uaMissing + mqttMissing) * 10 < count;
  if (!fine) std::fprintf(stderr, "too many writes never reached the slave\n");
  return fine ? 0 : 1;
}
