// OPC UA fan-out: build/zorvu polls N float tags that change every second (Modbus TCP,
// 1000 tags a device, against the recording slave) and serves them over OPC UA; one
// node-opcua client subscribes to all of them and counts the notifications it receives.
// Then, in the same run, a bare node-opcua server with N Float variables all changed once a
// second, and the same client. Notifications/s of the two are compared.
//
//   build/bench/OpcUaFanoutBench [--tags N] [--watch W] [--seconds S] [--smoke] [--contend]
//   (--watch W: the client subscribes to the first W tags only, all N still changing)
//   (default 50 000 tags, 30 s counted; --smoke: 1 000 tags, 3 s; --contend: each server on the first
//   CPU the program may use, with a busy loop, the slave and the client on the other CPUs)
#include <dirent.h>

#include <condition_variable>
#include <cstdio>
#include <optional>

#include "bench/BenchSlave.h"
#include "bench/NodePeer.h"
#include "tests/integration/MosquittoBroker.h"

namespace {

using namespace zorvu::bench;

constexpr int kPublishingMs = 250;

// The "count" answers of a client.
class TCounts {
 public:
  void Take(const std::string& line) {
    long long count = 0, ns = 0;
    if (std::sscanf(line.c_str(), "count %lld %lld", &count, &ns) != 2) return;
    std::lock_guard lock(FLock);
    FLast = {count, ns};
    FChanged.notify_all();
  }
  // Asks for the count; (notifications so far, when in ns).
  std::optional<std::pair<long long, long long>> Ask(TNodePeer& client) {
    std::unique_lock lock(FLock);
    FLast.reset();
    lock.unlock();
    client.Send("count");
    lock.lock();
    if (!FChanged.wait_for(lock, std::chrono::seconds(60), [&] { return FLast.has_value(); })) return {};
    return FLast;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::optional<std::pair<long long, long long>> FLast;
};

// The processes a process started (its node child, for the bridge), from /proc.
std::vector<std::string> Children(const std::string& pid) {
  std::vector<std::string> children;
  if (DIR* tasks = ::opendir(("/proc/" + pid + "/task").c_str())) {
    while (dirent* task = ::readdir(tasks)) {
      if (task->d_name[0] == '.') continue;
      std::ifstream in("/proc/" + pid + "/task/" + task->d_name + "/children");
      for (std::string child; in >> child;) children.push_back(child);
    }
    ::closedir(tasks);
  }
  return children;
}

double CpuOf(const std::vector<std::string>& pids) {
  double total = 0;
  for (const auto& pid : pids) total += CpuSeconds(pid);
  return total;
}

struct TRate {
  double PerSecond = 0;
  double ServerCpu = 0;  // cores
  double ChildCpu = 0;   // of that, zorvu's bridge
  double ClientCpu = 0;
  double ServerRss = 0;  // MB
};

// Subscribes the client to ns=1;i=1..tags, lets it settle, counts for the given time.
std::optional<TRate> Measure(TNodePeer& client, TCounts& counts, int tags, double seconds,
                             const std::vector<std::string>& server, const std::vector<std::string>& children = {}) {
  if (!client.Command("fanout " + std::to_string(kPublishingMs) + " 1 " + std::to_string(tags))) {
    std::fprintf(stderr, "subscribing: %s\n", client.Error().c_str());
    return {};
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const std::string clientPid = std::to_string(client.Pid());
  const double serverCpu0 = CpuOf(server), childCpu0 = CpuOf(children), clientCpu0 = CpuSeconds(clientPid);
  auto first = counts.Ask(client);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  auto last = counts.Ask(client);
  if (!first || !last || last->second <= first->second) return {};
  TRate rate;
  const double elapsed = double(last->second - first->second) / 1e9;
  rate.PerSecond = double(last->first - first->first) / elapsed;
  rate.ServerCpu = (CpuOf(server) - serverCpu0) / elapsed;
  rate.ChildCpu = (CpuOf(children) - childCpu0) / elapsed;
  rate.ClientCpu = (CpuSeconds(clientPid) - clientCpu0) / elapsed;
  for (const auto& pid : server) rate.ServerRss += Megabytes(ResidentBytes(pid));
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  int tags = 50000;
  int watch = 0;
  double seconds = 30;
  bool contend = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--smoke") {
      tags = 1000, seconds = 3;
    } else if (a == "--tags" && i + 1 < argc) {
      tags = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--watch" && i + 1 < argc) {
      watch = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--contend") {
      contend = true;
    } else {
      std::fprintf(stderr, "usage: OpcUaFanoutBench [--tags N] [--watch W] [--seconds S] [--smoke] [--contend]\n");
      return 2;
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  TContention contention;
  if (contend && !contention.Begin()) {
    std::fprintf(stderr, "cannot set up the contention mode\n");
    return 1;
  }
  const double load0 = LoadAverage();
  const int watched = watch > 0 ? std::min(watch, tags) : tags;
  const int perDevice = std::min(tags, 1000);
  std::optional<TRate> zorvuRate, bareRate;
  {
    TSlave slave;
    TZorvuRun zorvu("fanout");
    const uint16_t port = zorvu::test::FreeServerPort();
    TPlant plant;
    plant.Devices = (tags + perDevice - 1) / perDevice, plant.Tags = perDevice, plant.Port = slave.Port();
    plant.FirstOpcUaIdent = 1;
    plant.OpcUa = "<opcua idents=\"true\"><server port=\"" + std::to_string(port) + "\" root=\"Bench\"/></opcua>";
    WriteConfiguration(zorvu.ConfigPath(), plant);
    {
      TContention::TOnFirstCpu pinned(contend);
      if (!zorvu.Start({{"ZORVU_OPCUA_LISTEN_HOST", "127.0.0.1"}})) return 1;
    }
    TCounts counts;
    TNodePeer client([&](const std::string& line) { counts.Take(line); });
    if (!client.Ready() || !ConnectWithRetries(client, "opc.tcp://127.0.0.1:" + std::to_string(port), zorvu.Pid()))
      return 1;
    const std::vector<std::string> children = Children(zorvu.PidText());
    std::vector<std::string> server = children;
    server.push_back(zorvu.PidText());
    zorvuRate = Measure(client, counts, watched, seconds, server, children);
  }
  {
    std::optional<TContention::TOnFirstCpu> pinned(std::in_place, contend);
    TNodePeer bare;
    pinned.reset();
    const uint16_t port = zorvu::test::FreeServerPort();
    if (!bare.Ready() ||
        !bare.Command("serve " + std::to_string(port) + " 1 " + std::to_string(tags) + " 1000")) {
      std::fprintf(stderr, "bare server: %s\n", bare.Error().c_str());
      return 1;
    }
    TCounts counts;
    TNodePeer client([&](const std::string& line) { counts.Take(line); });
    if (!client.Ready() || !ConnectWithRetries(client, "opc.tcp://127.0.0.1:" + std::to_string(port), bare.Pid()))
      return 1;
    bareRate = Measure(client, counts, watched, seconds, {std::to_string(bare.Pid())});
  }
  if (!zorvuRate || !bareRate) {
    std::fprintf(stderr, "no notifications counted\n");
    return 1;
  }
  std::printf("OPC UA fan-out: %d tags changing every second, one client subscribed to %d (publishing %d ms), "
              "%.0f s counted%s; load average %.1f..%.1f\n",
              tags, watched, kPublishingMs, seconds, contend ? ", each server on one CPU with a busy loop" : "", load0,
              LoadAverage());
  auto line = [](const char* who, const TRate& r) {
    std::printf("%-26s %8.0f notifications/s; server CPU %.2f cores, RSS %.0f MB; client CPU %.2f cores\n", who,
                r.PerSecond, r.ServerCpu, r.ServerRss, r.ClientCpu);
  };
  line("zorvu (with its bridge):", *zorvuRate);
  std::printf("%-26s %.2f cores of that\n", "zorvu's bridge process:", zorvuRate->ChildCpu);
  line("bare node-opcua server:", *bareRate);
  std::printf("ratio zorvu/bare = %.2f (of the %d changes/s watched: %.2f and %.2f)\n",
              bareRate->PerSecond > 0 ? zorvuRate->PerSecond / bareRate->PerSecond : 0.0, watched,
              zorvuRate->PerSecond / watched, bareRate->PerSecond / watched);
  return zorvuRate->PerSecond > 0 && bareRate->PerSecond > 0 ? 0 : 1;
}
