// Poll efficiency: build/zorvu polls D Modbus TCP devices of T float tags each (one
// connection per device) at a 1000 ms period against a slave in this program, which
// records when each request arrives. Then a bare libmodbus master (a child process)
// issues exactly the requests Zorvu issued, on the same schedule, so the CPU per request
// of the two can be compared.
//
//   build/bench/PollBench [--devices D] [--tags T] [--seconds S] [--warmup W] [--gaps] [--smoke]
//   (default 100 x 1000 for 30 s; --gaps leaves a one-register hole after every tag;
//   --warmup: seconds before measuring, at least the default of up to 5 s, for a large
//   configuration or a loaded machine whose load takes longer; --smoke: 4 x 100 for 4 s)
#include <cstdio>
#include <set>
#include <tuple>

#include "bench/BenchSlave.h"

namespace {

using namespace zorvu::bench;
using Clock = std::chrono::steady_clock;
constexpr int kPeriodMs = 1000;

// Per block (connection, function, address, count): the intervals between its polls
// minus the period, in ms.
std::vector<double> Lateness(const std::vector<TRequest>& requests) {
  std::map<std::tuple<int, int, int, int>, std::vector<double>> times;
  for (const TRequest& r : requests) times[{r.Connection, r.Function, r.Address, r.Count}].push_back(r.Time);
  std::vector<double> late;
  for (auto& [key, list] : times) {
    std::sort(list.begin(), list.end());
    for (size_t i = 1; i < list.size(); ++i) late.push_back((list[i] - list[i - 1]) * 1000.0 - kPeriodMs);
  }
  return late;
}

// The bare master: one connection per device, each block read once per period.
void RunBareMaster(int port, const std::vector<std::vector<TRequest>>& blocks, double seconds) {
  std::vector<modbus_t*> contexts;
  for (size_t i = 0; i < blocks.size(); ++i) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    modbus_set_slave(ctx, 1);
    modbus_connect(ctx);
    contexts.push_back(ctx);
  }
  uint16_t registers[256];
  const auto start = Clock::now();
  for (int cycle = 0; SecondsSince(start) < seconds; ++cycle) {
    for (size_t c = 0; c < blocks.size(); ++c)
      for (const TRequest& r : blocks[c]) {
        if (r.Function == 3)
          modbus_read_registers(contexts[c], r.Address, r.Count, registers);
        else
          modbus_read_input_registers(contexts[c], r.Address, r.Count, registers);
      }
    std::this_thread::sleep_until(start + std::chrono::milliseconds(kPeriodMs * (cycle + 1)));
  }
  for (modbus_t* ctx : contexts) {
    modbus_close(ctx);
    modbus_free(ctx);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int devices = 100, tags = 1000;
  double seconds = 30, warmup = 0;
  bool gaps = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--smoke") {
      devices = 4, tags = 100, seconds = 4;
    } else if (a == "--gaps") {
      gaps = true;
    } else if (a == "--devices" && i + 1 < argc) {
      devices = std::atoi(argv[++i]);
    } else if (a == "--tags" && i + 1 < argc) {
      tags = std::atoi(argv[++i]);
    } else if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--warmup" && i + 1 < argc) {
      warmup = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: PollBench [--devices D] [--tags T] [--seconds S] [--warmup W] [--gaps] [--smoke]\n");
      return 2;
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  int result = 0;
  std::vector<TRequest> zorvuRequests;
  double zorvuCpu = 0, measured = 0;
  uint64_t zorvuRss = 0;
  {
    TSlave slave;
    TZorvuRun zorvu("poll");
    TPlant plant;
    plant.Devices = devices, plant.Tags = tags, plant.Port = slave.Port(), plant.Gaps = gaps;
    WriteConfiguration(zorvu.ConfigPath(), plant);
    if (!zorvu.Start()) return 1;
    // Warm-up: the configuration loads and the connections open; then measure.
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(warmup, std::min(5.0, 1 + seconds / 5))));
    const auto start = Clock::now();
    slave.SetStart(start);
    slave.TakeRequests();
    const double cpu0 = CpuSeconds(zorvu.PidText());
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    zorvuCpu = CpuSeconds(zorvu.PidText()) - cpu0;
    zorvuRss = ResidentBytes(zorvu.PidText());
    measured = SecondsSince(start);
    zorvu.Stop();
    zorvuRequests = slave.TakeRequests();
  }
  // Requests that arrived while measuring (the slave keeps those of connections that
  // ended at the stop, too).
  std::vector<TRequest> inWindow;
  for (const TRequest& r : zorvuRequests)
    if (r.Time >= 0 && r.Time <= measured) inWindow.push_back(r);

  // The blocks Zorvu polls, per connection, for the bare master.
  std::map<int, std::set<std::tuple<int, int, int>>> blockSet;
  for (const TRequest& r : inWindow) blockSet[r.Connection].insert({r.Function, r.Address, r.Count});
  std::vector<std::vector<TRequest>> blocks;
  size_t perPeriod = 0;
  for (auto& [connection, set] : blockSet) {
    blocks.emplace_back();
    for (auto [function, address, count] : set) blocks.back().push_back({connection, function, address, count, 0});
    perPeriod += set.size();
  }

  double bareCpu = 0;
  size_t bareRequests = 0;
  {
    TSlave slave;
    const auto start = Clock::now();
    slave.SetStart(start);
    pid_t child = ::fork();
    if (child == 0) {
      RunBareMaster(slave.Port(), blocks, seconds);
      ::_exit(0);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    bareCpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    for (const TRequest& r : slave.TakeRequests()) bareRequests += r.Time >= 0;
  }

  const std::vector<double> late = Lateness(inWindow);
  if (std::getenv("POLLBENCH_DUMP"))
    for (const TRequest& r : inWindow)
      std::printf("%d f%d a%d n%d %.3f\n", r.Connection, r.Function, r.Address, r.Count, r.Time);
  const double zorvuRate = double(inWindow.size()) / measured;
  const double expectedRate = double(perPeriod) * 1000.0 / kPeriodMs;
  const double zorvuPerRequest = inWindow.empty() ? 0 : zorvuCpu / double(inWindow.size());
  const double barePerRequest = bareRequests ? bareCpu / double(bareRequests) : 0;
  std::printf("poll: %d devices x %d float tags (%s addresses), period %d ms, %.0f s measured, load average %.1f\n",
              devices, tags, gaps ? "scattered" : "contiguous", kPeriodMs, measured, LoadAverage());
  std::printf("zorvu: %.0f requests/s (schedule %.0f/s), %.0f tags/s, CPU %.3f cores, RSS %.1f MB\n", zorvuRate,
              expectedRate, zorvuRate * tags * devices / std::max<double>(1, double(perPeriod)),
              zorvuCpu / measured, Megabytes(zorvuRss));
  std::printf("lateness against the period: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", Percentile(late, 0.5),
              Percentile(late, 0.99), MaxOf(late));
  std::printf("bare libmodbus master: %zu requests, CPU %.3f cores; CPU per request zorvu/bare = %.2f\n",
              bareRequests, bareCpu / seconds, barePerRequest > 0 ? zorvuPerRequest / barePerRequest : 0.0);
  if (inWindow.empty() || zorvuRate < 0.5 * expectedRate) {
    std::fprintf(stderr, "zorvu polled too little\n");
    result = 1;
  }
  return result;
}
