// Poll efficiency: build/zorvu polls D Modbus TCP devices of T float tags each (one
// connection per device) at a 1000 ms period against a slave in this program, which
// records when each request arrives. Then a bare libmodbus master (a child process)
// issues exactly the requests Zorvu issued, on the same schedule, so the CPU per request
// of the two can be compared.
//
//   build/bench/PollBench [--devices D] [--tags T] [--seconds S] [--gaps] [--smoke]
//   (default 100 x 1000 for 30 s; --gaps leaves a one-register hole after every tag;
//   --smoke: 4 x 100 for 4 s)
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/BenchSupport.h"

extern char** environ;

namespace {

using namespace zorvu::bench;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kPeriodMs = 1000;
constexpr int kRegisters = 65535;

struct TRequest {
  int Connection;
  int Function;
  int Address;
  int Count;
  double Time;  // seconds since the start
};

// A slave on 127.0.0.1: one thread per connection, float registers that change every
// 100 ms, and a record of every request.
class TSlave {
 public:
  TSlave() {
    FMapping = modbus_mapping_new(0, 0, kRegisters, kRegisters);
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    ::listen(FListener, 256);
    FAccept = std::thread([this] { Accept(); });
    FChanger = std::thread([this] { Change(); });
  }
  ~TSlave() {
    FStop = true;
    ::shutdown(FListener, SHUT_RDWR);
    FAccept.join();
    FChanger.join();
    {
      std::lock_guard<std::mutex> lock(FLock);
      for (int fd : FClients) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : FServers) t.join();
    ::close(FListener);
    modbus_mapping_free(FMapping);
  }
  int Port() const { return FPort; }
  void SetStart(Clock::time_point start) {
    std::lock_guard<std::mutex> lock(FLock);
    FStart = start;
  }
  std::vector<TRequest> TakeRequests() {
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<TRequest> taken;
    taken.swap(FRequests);
    return taken;
  }

 private:
  void Accept() {
    int connection = 0;
    while (!FStop) {
      int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        break;
      }
      std::lock_guard<std::mutex> lock(FLock);
      FClients.push_back(fd);
      FServers.emplace_back([this, fd, id = connection++] { Serve(fd, id); });
    }
  }
  void Serve(int fd, int id) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", FPort);
    modbus_set_socket(ctx, fd);
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    while (!FStop) {
      const int length = modbus_receive(ctx, query);
      if (length < 0) break;
      if (length == 0) continue;
      if (length >= 12) {
        std::lock_guard<std::mutex> lock(FLock);
        const double time = std::chrono::duration<double>(Clock::now() - FStart).count();
        FRequests.push_back({id, query[7], (query[8] << 8) | query[9], (query[10] << 8) | query[11], time});
      }
      {
        std::lock_guard<std::mutex> lock(FMapLock);
        modbus_reply(ctx, query, length, FMapping);
      }
    }
    ::close(fd);
    modbus_free(ctx);
  }
  void Change() {
    uint32_t step = 0;
    while (!FStop) {
      {
        std::lock_guard<std::mutex> lock(FMapLock);
        const float value = float(step) * 0.5f;
        for (int r = 0; r + 1 < kRegisters; r += 2) {
          uint32_t bits;
          std::memcpy(&bits, &value, 4);
          FMapping->tab_registers[r] = uint16_t(bits >> 16);
          FMapping->tab_registers[r + 1] = uint16_t(bits);
        }
      }
      ++step;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  modbus_mapping_t* FMapping;
  std::mutex FMapLock;
  int FListener = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  Clock::time_point FStart = Clock::now();
  std::thread FAccept, FChanger;
  std::mutex FLock;
  std::vector<int> FClients;
  std::vector<std::thread> FServers;
  std::vector<TRequest> FRequests;
};

void WriteConfiguration(const std::string& path, int devices, int tags, int port, bool gaps) {
  std::ofstream out(path);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n<channels>\n";
  for (int d = 0; d < devices; ++d)
    out << "<channel type=\"ethernet\" name=\"Line" << d << "\" host=\"127.0.0.1\" port=\"" << port
        << "\" timeout=\"1000\"/>\n";
  out << "</channels>\n<mqttbrokers/>\n<opcua idents=\"false\"/>\n<opcdaservers/>\n<opcuaservers/>\n<groups/>\n"
         "<devices>\n";
  const int stride = gaps ? 3 : 2;
  for (int d = 0; d < devices; ++d) {
    out << "<device type=\"modbus\" name=\"Meter" << d << "\" channel=\"Line" << d << "\" id=\"1\">\n"
        << "<groups><group name=\"Values\"/></groups>\n<tags>\n";
    for (int t = 0; t < tags; ++t)
      out << "<tag name=\"T" << t << "\" type=\"4\" group=\"Values\" access=\"1\" addr=\"" << stride * t
          << "\" size=\"2\" format=\"6\" space=\"3\"/>\n";
    out << "</tags>\n</device>\n";
  }
  out << "</devices>\n</root>\n";
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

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
  double seconds = 30;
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
    } else {
      std::fprintf(stderr, "usage: PollBench [--devices D] [--tags T] [--seconds S] [--gaps] [--smoke]\n");
      return 2;
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  const fs::path folder = fs::temp_directory_path() / ("zorvu-bench-poll-" + std::to_string(::getpid()));
  fs::create_directories(folder / "run");
  const std::string config = (folder / "plant.cfx").string();
  fs::create_directories(folder / "Zorvu");
  std::ofstream(folder / "Zorvu" / "settings.xml")
      << "<?xml version=\"1.0\"?>\n<root><enablelogs>0</enablelogs><updateurl></updateurl></root>\n";

  int result = 0;
  std::vector<TRequest> zorvuRequests;
  double zorvuCpu = 0, measured = 0;
  uint64_t zorvuRss = 0;
  {
    TSlave slave;
    WriteConfiguration(config, devices, tags, slave.Port(), gaps);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string var = *e;
      if (var.rfind("ALLUSERSPROFILE=", 0) && var.rfind("RUNTIME_DIRECTORY=", 0) && var.rfind("DISPLAY=", 0))
        env.push_back(var);
    }
    env.push_back("ALLUSERSPROFILE=" + folder.string());
    env.push_back("RUNTIME_DIRECTORY=" + (folder / "run").string());
    env.push_back("INVOCATION_ID=bench");
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = ZORVU_BINARY, configArg = "-CONFIG:" + config;
    char* args[] = {program.data(), configArg.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, args, envp.data()) != 0) {
      std::fprintf(stderr, "cannot start %s\n", program.c_str());
      return 1;
    }
    // Warm-up: the configuration loads and the connections open; then measure.
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(5.0, 1 + seconds / 5)));
    const auto start = Clock::now();
    slave.SetStart(start);
    slave.TakeRequests();
    const std::string pidText = std::to_string(pid);
    const double cpu0 = CpuSeconds(pidText);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    zorvuCpu = CpuSeconds(pidText) - cpu0;
    zorvuRss = ResidentBytes(pidText);
    measured = SecondsSince(start);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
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
  std::printf("poll: %d devices x %d float tags (%s addresses), period %d ms, %.0f s measured\n", devices, tags,
              gaps ? "scattered" : "contiguous", kPeriodMs, measured);
  std::printf("zorvu: %.0f requests/s (schedule %.0f/s), %.0f tags/s, CPU %.3f cores, RSS %.1f MB\n", zorvuRate,
              expectedRate, zorvuRate * tags * devices / std::max<double>(1, double(perPeriod)),
              zorvuCpu / measured, Megabytes(zorvuRss));
  std::printf("lateness against the period: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", Percentile(late, 0.5),
              Percentile(late, 0.99), late.empty() ? 0.0 : *std::max_element(late.begin(), late.end()));
  std::printf("bare libmodbus master: %zu requests, CPU %.3f cores; CPU per request zorvu/bare = %.2f\n",
              bareRequests, bareCpu / seconds, barePerRequest > 0 ? zorvuPerRequest / barePerRequest : 0.0);
  if (inWindow.empty() || zorvuRate < 0.5 * expectedRate) {
    std::fprintf(stderr, "zorvu polled too little\n");
    result = 1;
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  return result;
}
