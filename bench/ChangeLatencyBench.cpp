// Change latency: the slave changes a probe register at a known time (CLOCK_MONOTONIC);
// build/zorvu polls it once a second while it polls the load of the poll benchmark; a
// node-opcua subscriber and a mosquitto subscriber note when they see the new value. The
// latency less the poll period is what the target is about; the time from the slave's first
// answer carrying the value to the subscriber is the server's own share.
//
//   build/bench/ChangeLatencyBench [--devices D] [--tags T] [--probes P] [--seconds S] [--smoke]
//   (default 100 x 1000 load, 8 probes, 120 s; --smoke: 4 x 100, 5 s)
#include <cstdio>

#include "bench/LatencyRig.h"

namespace {

using namespace zorvu::bench;

constexpr double kPeriodMs = 1000;

struct TSeen {
  std::mutex Lock;
  std::map<std::pair<int, int32_t>, int64_t> Times;  // (probe, value) -> first seen
  void Note(int probe, int32_t value, int64_t ns) {
    std::lock_guard lock(Lock);
    Times.emplace(std::make_pair(probe, value), ns);
  }
};

void Report(const char* who, const std::vector<TProbeChange>& changes, TSeen& seen, int& missing) {
  std::vector<double> total, share;
  std::lock_guard lock(seen.Lock);
  for (const TProbeChange& c : changes) {
    auto it = seen.Times.find({c.Address / 2, c.Value});
    if (it == seen.Times.end()) {
      ++missing;
      continue;
    }
    total.push_back(double(it->second - c.ChangedNs) / 1e6);
    if (c.ServedNs) share.push_back(double(it->second - c.ServedNs) / 1e6);
  }
  std::printf("%-7s %zu changes seen: change->seen less the period p50 %.1f ms, p99 %.1f ms, max %.1f ms; "
              "slave's answer->seen p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
              who, total.size(), Percentile(total, 0.5) - kPeriodMs, Percentile(total, 0.99) - kPeriodMs,
              MaxOf(total) - kPeriodMs, Percentile(share, 0.5), Percentile(share, 0.99), MaxOf(share));
}

}  // namespace

int main(int argc, char** argv) {
  TLatencyOptions options;
  if (!options.Parse(argc, argv)) {
    std::fprintf(stderr, "usage: ChangeLatencyBench [--devices D] [--tags T] [--probes P] [--seconds S] [--smoke] [--contend]\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  TLatencyRig rig(options);
  TSeen mqttSeen, uaSeen;
  if (!rig.Start()) return 1;
  TMqttStampedClient subscriber(rig.BrokerPort(), [&](const std::string& topic, const std::string& payload,
                                                      int64_t ns) {
    int probe = -1;
    if (payload.size() == 4 && std::sscanf(topic.c_str(), "bench/c%d", &probe) == 1) {
      int32_t value;
      std::memcpy(&value, payload.data(), 4);
      mqttSeen.Note(probe, value, ns);
    }
  });
  if (!subscriber.Connected() || !subscriber.Subscribe("bench/#")) {
    std::fprintf(stderr, "cannot subscribe to mosquitto\n");
    return 1;
  }
  TNodePeer ua([&](const std::string& line) {
    int ident = 0;
    long long value = 0, ns = 0;
    if (std::sscanf(line.c_str(), "change ns=1;i=%d %lld %lld", &ident, &value, &ns) == 3)
      uaSeen.Note(ident - kChangeIdent, int32_t(value), ns);
  });
  if (!ua.Ready() || !rig.ConnectOpcUa(ua)) return 1;
  std::string watch = "watch 1";  // the fastest publishing the server allows (0 would ask for the default)
  for (int i = 0; i < options.Probes; ++i) watch += " " + UaNode(kChangeIdent + i);
  if (!ua.Command(watch)) {
    std::fprintf(stderr, "OPC UA watch: %s\n", ua.Error().c_str());
    return 1;
  }
  // Both subscribers see the probes' first value before the clock starts.
  const auto ready = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto sawFirst = [&](TSeen& seen) {
    std::lock_guard lock(seen.Lock);
    return seen.Times.size() >= size_t(options.Probes);
  };
  while (!(sawFirst(mqttSeen) && sawFirst(uaSeen)) && std::chrono::steady_clock::now() < ready)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double cpu0 = CpuSeconds(rig.Zorvu().PidText());
  const double load0 = LoadAverage();

  // One change every 200..300 ms, the probes in turn: each probe changes less often than
  // it is polled, so no value can be overwritten before it is read.
  TJitter jitter;
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; SecondsSince(start) < options.Seconds; ++k) {
    rig.Slave().ChangeProbe(2 * (k % options.Probes), 1000 + k);
    jitter.Sleep(200, 300);
  }
  // The last changes need a period and a little to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(int(kPeriodMs) * 3));
  const double cpu = (CpuSeconds(rig.Zorvu().PidText()) - cpu0) / SecondsSince(start);
  const std::vector<TProbeChange> changes = rig.Slave().TakeProbes();

  std::printf("change latency: load %d devices x %d float tags (all served over OPC UA), %d probes, period %.0f ms, "
              "%zu changes in %.0f s; zorvu CPU %.3f cores, RSS %.1f MB; load average %.1f..%.1f\n",
              options.Devices, options.Tags, options.Probes, kPeriodMs, changes.size(), options.Seconds, cpu,
              Megabytes(ResidentBytes(rig.Zorvu().PidText())), load0, LoadAverage());
  int mqttMissing = 0, uaMissing = 0;
  Report("MQTT", changes, mqttSeen, mqttMissing);
  Report("OPC UA", changes, uaSeen, uaMissing);
  if (mqttMissing || uaMissing)
    std::printf("never seen: MQTT %d, OPC UA %d of %zu\n", mqttMissing, uaMissing, changes.size());
  const bool fine = !changes.empty() && mqttMissing * 10 < int(changes.size()) && uaMissing * 10 < int(changes.size());
  if (!fine) std::fprintf(stderr, "too many changes were never seen\n");
  return fine ? 0 : 1;
}
