#pragma once
// What the benchmark programs share: wall time, a process's CPU time and memory read from
// the kernel rather than estimated; the plant configuration generator; build/zorvu started on
// a configuration of its own. The recording Modbus slave is in BenchSlave.h (libmodbus's
// macros clash with the driver's names, so programs that include the driver cannot have it).
#include <sched.h>
#include <sys/prctl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace zorvu::bench {

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Resident set of a process in bytes (from /proc/<pid>/status; "self" for this one).
inline uint64_t ResidentBytes(const std::string& pid = "self") {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// CPU seconds (user + system) a process has used so far (from /proc/<pid>/stat).
inline double CpuSeconds(const std::string& pid = "self") {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream fields(text.substr(paren + 2));
  std::string field;
  uint64_t utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {  // field 3 is the state
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

inline double Megabytes(uint64_t bytes) { return double(bytes) / (1024.0 * 1024.0); }

// CLOCK_MONOTONIC in ns: steady_clock here, process.hrtime.bigint() in node, one timeline
// for every process of the machine.
inline int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

inline double MaxOf(const std::vector<double>& values) {
  return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

// The one-minute load average, to state with the results.
inline double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

// The plant of the benchmarks: D Modbus TCP devices of T float tags (input registers, one
// connection each) polled at the default 1000 ms period, plus whatever a benchmark adds.
struct TPlant {
  int Devices = 100;
  int Tags = 1000;
  int Port = 0;
  bool Gaps = false;         // a one-register hole after every tag
  int FirstOpcUaIdent = 0;   // not 0: the tags carry saved OPC UA identifiers from this one on
  std::string OpcUa = "<opcua idents=\"false\"/>";
  std::string MqttBrokers = "<mqttbrokers/>";
  std::string Channels;      // more <channel> elements
  std::string MoreDevices;   // more <device> elements
};

inline void WriteConfiguration(const std::string& path, const TPlant& plant) {
  std::ofstream out(path);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n<channels>\n";
  for (int d = 0; d < plant.Devices; ++d)
    out << "<channel type=\"ethernet\" name=\"Line" << d << "\" host=\"127.0.0.1\" port=\"" << plant.Port
        << "\" timeout=\"1000\"/>\n";
  out << plant.Channels << "</channels>\n" << plant.MqttBrokers << "\n" << plant.OpcUa
      << "\n<opcdaservers/>\n<opcuaservers/>\n<groups/>\n<devices>\n";
  const int stride = plant.Gaps ? 3 : 2;
  for (int d = 0; d < plant.Devices; ++d) {
    out << "<device type=\"modbus\" name=\"Meter" << d << "\" channel=\"Line" << d << "\" id=\"1\">\n"
        << "<groups><group name=\"Values\"/></groups>\n<tags>\n";
    for (int t = 0; t < plant.Tags; ++t) {
      out << "<tag name=\"T" << t << "\" type=\"4\" group=\"Values\" access=\"1\" addr=\"" << stride * t
          << "\" size=\"2\" format=\"6\" space=\"3\"";
      if (plant.FirstOpcUaIdent) out << " opcuaident=\"" << plant.FirstOpcUaIdent + d * plant.Tags + t << "\"";
      out << "/>\n";
    }
    out << "</tags>\n</device>\n";
  }
  out << plant.MoreDevices << "</devices>\n</root>\n";
}

// build/zorvu in a data folder of its own (removed afterwards), on a given configuration.
class TZorvuRun {
 public:
  // settings: more elements of settings.xml (logs are off unless they turn them on).
  explicit TZorvuRun(const std::string& name, const std::string& settings = "<enablelogs>0</enablelogs>") {
    FFolder = std::filesystem::temp_directory_path() / ("zorvu-bench-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(FFolder / "run");
    std::filesystem::create_directories(FFolder / "Zorvu");
    std::ofstream(FFolder / "Zorvu" / "settings.xml")
        << "<?xml version=\"1.0\"?>\n<root>" << settings << "<updateurl></updateurl></root>\n";
  }
  ~TZorvuRun() {
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(FFolder, ec);
  }
  TZorvuRun(const TZorvuRun&) = delete;
  TZorvuRun& operator=(const TZorvuRun&) = delete;

  std::string ConfigPath() const { return (FFolder / "plant.cfx").string(); }
  const std::filesystem::path& Folder() const { return FFolder; }
  pid_t Pid() const { return FPid; }
  std::string PidText() const { return std::to_string(FPid); }

  // Starts build/zorvu (or $ZORVU_BENCH_BINARY, an older build to compare with) on
  // ConfigPath(); extra: more environment variables.
  bool Start(const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string var = *e;
      if (var.rfind("ALLUSERSPROFILE=", 0) && var.rfind("RUNTIME_DIRECTORY=", 0) && var.rfind("DISPLAY=", 0))
        env.push_back(var);
    }
    env.push_back("ALLUSERSPROFILE=" + FFolder.string());
    env.push_back("RUNTIME_DIRECTORY=" + (FFolder / "run").string());
    env.push_back("INVOCATION_ID=bench");
    for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    const char* other = std::getenv("ZORVU_BENCH_BINARY");
    std::string program = other && *other ? other : ZORVU_BINARY, configArg = "-CONFIG:" + ConfigPath();
    char* args[] = {program.data(), configArg.data(), nullptr};
    if (::posix_spawn(&FPid, program.c_str(), nullptr, nullptr, args, envp.data()) != 0) {
      std::fprintf(stderr, "cannot start %s\n", program.c_str());
      FPid = -1;
      return false;
    }
    return true;
  }
  // SIGTERM and wait; the exit status (-1 when not running).
  int Stop() {
    if (FPid <= 0) return -1;
    ::kill(FPid, SIGTERM);
    int status = 0;
    while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
    FPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The text of the program's log files (when logs are on).
  std::string Logs() const {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(FFolder / "Zorvu" / "logs", ec))
      files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::string text;
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      text += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return text;
  }

 private:
  std::filesystem::path FFolder;
  pid_t FPid = -1;
};

// Contention mode (--contend): the server under test (zorvu with its bridge, or the bare
// node-opcua server) shares one CPU, the first this program may use (CPU 0 unless it was started
// under taskset), with a CPU-bound neighbour; this program, its slave and its clients run on the
// other CPUs it may use. Children inherit the affinity of the thread that spawns them.
class TContention {
 public:
  TContention() = default;
  TContention(const TContention&) = delete;
  TContention& operator=(const TContention&) = delete;
  ~TContention() {
    if (FBusy > 0) {
      ::kill(FBusy, SIGKILL);
      ::waitpid(FBusy, nullptr, 0);
    }
  }
  // Moves this thread (and what it starts later) off the first CPU and starts the neighbour there.
  bool Begin() {
    cpu_set_t others = Allowed();
    if (CPU_COUNT(&others) < 2) return false;
    CPU_CLR(FirstCpu(), &others);
    // Every thread of this program, the slave's included.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
      if (::sched_setaffinity(std::atoi(task.path().filename().c_str()), sizeof others, &others) != 0) return false;
    FBusy = ::fork();
    if (FBusy == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a benchmark that was killed
      const cpu_set_t first = First();
      ::sched_setaffinity(0, sizeof first, &first);
      // Spins for ever; the empty asm keeps the compiler from dropping the loop.
      for (;;) asm volatile("");
    }
    return FBusy > 0;
  }
  // While alive, what this thread spawns runs on the first CPU only.
  class TOnFirstCpu {
   public:
    explicit TOnFirstCpu(bool AOn) : FOn(AOn) {
      if (!FOn) return;
      ::sched_getaffinity(0, sizeof FSaved, &FSaved);
      const cpu_set_t first = First();
      ::sched_setaffinity(0, sizeof first, &first);
    }
    ~TOnFirstCpu() {
      if (FOn) ::sched_setaffinity(0, sizeof FSaved, &FSaved);
    }

   private:
    bool FOn;
    cpu_set_t FSaved{};
  };

 private:
  static cpu_set_t Allowed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    ::sched_getaffinity(0, sizeof set, &set);
    return set;
  }
 public:
  // The CPU the server under test shares with the neighbour.
  static int FirstCpu() {
    static const int first = [] {
      const cpu_set_t set = Allowed();
      for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) return c;
      return 0;
    }();
    return first;
  }

 private:
  static cpu_set_t First() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(FirstCpu(), &set);
    return set;
  }
  pid_t FBusy = -1;
};

}  // namespace zorvu::bench
