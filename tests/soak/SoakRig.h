#pragma once
// Shared pieces of the soak tests that run build/zorvu against a Modbus slave, mosquitto and
// node-opcua clients: the server with a data folder and settings of its own, a slave that is
// killed and started again on the same port while every line it printed is kept, the process
// figures read from /proc, and the OPC UA client's connect and browse.
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MosquittoBroker.h"
#include "SoakKit.h"
#include "ZorvuProcess.h"
#include "integration/platform/OpcUaClientPeer.h"
#include "tests/support/ModbusSlaveProcess.h"

namespace zorvu::soak {

using namespace zorvu::testing;
using test::TModbusSlaveProcess;
using test::TOpcUaClientPeer;

// ---------------------------------------------------------------- /proc (more in SoakKit.h)

// The command line of a process, arguments separated by blanks.
inline std::string Cmdline(pid_t APid) {
  std::string text = ReadTextFile("/proc/" + std::to_string(APid) + "/cmdline");
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

// The living children of a process (of every one of its threads).
inline std::set<pid_t> ChildPids(pid_t APid) {
  std::set<pid_t> children;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(APid) + "/task", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::istringstream list(ReadTextFile((it->path() / "children").string()));
    for (pid_t child; list >> child;) children.insert(child);
  }
  return children;
}

// The first child of APid whose command line holds APart; -1 when none.
inline pid_t ChildWith(pid_t APid, const std::string& APart) {
  for (pid_t child : ChildPids(APid))
    if (Cmdline(child).find(APart) != std::string::npos) return child;
  return -1;
}

// Descriptors and memory of one process at one moment.
struct TProcFigures {
  int Fds = -1;
  long RssKb = -1;
};
inline TProcFigures FiguresOf(pid_t APid) { return {OpenFds(APid), RssKb(APid)}; }

// Threads that run until told to stop; stopped and joined at the latest when it goes, so an
// assertion that leaves the test early never leaves a thread running.
class TWorkers {
 public:
  ~TWorkers() { Join(); }
  template <class F>
  void Run(F AFunction) {
    FThreads.emplace_back(std::move(AFunction));
  }
  bool Stopping() const { return FStop.load(); }
  void Join() {
    FStop.store(true);
    for (auto& thread : FThreads)
      if (thread.joinable()) thread.join();
    FThreads.clear();
  }

 private:
  std::atomic<bool> FStop{false};
  std::vector<std::thread> FThreads;
};

// ---------------------------------------------------------------- Modbus slave

// The test slave on a fixed loopback port, killed (SIGKILL, its connections drop at once) and
// started again with the same arguments; what every run printed is kept.
class TFlappingSlave {
 public:
  explicit TFlappingSlave(std::vector<std::string> AArgs) : FArgs(std::move(AArgs)) {
    auto args = FArgs;
    args.insert(args.begin(), {"--tcp", "0"});
    FSlave = std::make_unique<TModbusSlaveProcess>(args);
    FPort = FSlave->Port();
  }

  uint16_t Port() const { return FPort; }
  bool Running() const { return FSlave != nullptr; }

  void Kill() {
    if (!FSlave) return;
    FSlave->Stop();
    auto lines = FSlave->Lines();
    FSlave.reset();  // joins the reader: every printed line is in
    std::lock_guard<std::mutex> lock(FLock);
    FEarlier.insert(FEarlier.end(), lines.begin(), lines.end());
  }
  // Starts again on the same port; false when it could not listen there.
  bool Start() {
    if (FSlave) return true;
    auto args = FArgs;
    args.insert(args.begin(), {"--tcp", std::to_string(FPort)});
    try {
      auto slave = std::make_unique<TModbusSlaveProcess>(args);
      if (slave->Port() != FPort) return false;
      FSlave = std::move(slave);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  // Every line of every run so far.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    {
      std::lock_guard<std::mutex> lock(FLock);
      lines = FEarlier;
    }
    if (FSlave) {
      auto now = FSlave->Lines();
      lines.insert(lines.end(), now.begin(), now.end());
    }
    return lines;
  }
  // The values the slave received for one holding register, over all runs.
  std::multiset<long> HoldingWrites(int AAddress) const {
    std::multiset<long> values;
    const std::string prefix = "write holding " + std::to_string(AAddress) + " ";
    for (const auto& line : Lines())
      if (line.rfind(prefix, 0) == 0) values.insert(std::atol(line.c_str() + prefix.size()));
    return values;
  }

 private:
  std::vector<std::string> FArgs;
  uint16_t FPort = 0;
  std::unique_ptr<TModbusSlaveProcess> FSlave;
  mutable std::mutex FLock;
  std::vector<std::string> FEarlier;
};

// ---------------------------------------------------------------- the server

// build/zorvu with a data folder, settings file and configuration of the test's own.
class TSoakServer {
 public:
  TSoakServer() : FProfile(FTemp.Path() + "/p"), FRun(FTemp.Path() + "/r"), FConfig(FTemp.Path() + "/plant.cfx") {
    fs::create_directories(FRun);
    fs::create_directories(FProfile + "/Zorvu");
  }
  ~TSoakServer() {
    if (FServer) FServer->Stop(SIGKILL);
  }

  // AExtraSettings: further elements of settings.xml (the update check is always off).
  bool Start(const std::string& AConfigXml, const std::string& AExtraSettings = "") {
    std::ofstream(FProfile + "/Zorvu/settings.xml")
        << "<?xml version=\"1.0\"?>\n<root><updateurl></updateurl>" << AExtraSettings << "</root>\n";
    std::ofstream(FConfig) << AConfigXml;
    FServer = std::make_unique<TZorvuProcess>(FProfile, FRun, std::vector<std::string>{"-CONFIG:" + FConfig},
                                              std::map<std::string, std::string>{{"INVOCATION_ID", "1"}});
    return FServer->Started();
  }
  // The OPC UA thread has started (the library's node process loads meanwhile).
  bool WaitOpcUaStarted() {
    return WaitFor([&] { return Logs().find("Поток OPC UA успешно запущен") != std::string::npos; },
                   std::chrono::seconds(120));
  }
  // SIGTERM and the exit code (-1 when it did not end in time).
  int Stop() {
    const int code = FServer ? FServer->Stop(SIGTERM) : -1;
    FServer.reset();
    return code;
  }

  pid_t Pid() const { return FServer ? FServer->Pid() : -1; }
  // The node process of the OPC UA library; -1 while there is none.
  pid_t BridgePid() const { return ChildWith(Pid(), "zorvu-opcua.js"); }
  std::string Logs() const { return ServerLogs(FProfile); }

 private:
  TTempFolder FTemp;
  std::string FProfile, FRun, FConfig;
  std::unique_ptr<TZorvuProcess> FServer;
};

// ---------------------------------------------------------------- OPC UA client

// Connects (anonymous, no security); the endpoint may still be coming up. "ok" or the last answer.
inline std::string ConnectUa(TOpcUaClientPeer& AClient, uint16_t APort) {
  const std::string line = "connect {\"url\":\"opc.tcp://127.0.0.1:" + std::to_string(APort) + "\"}";
  std::string answer;
  WaitFor([&] { return (answer = AClient.Command(line)) == "ok"; }, std::chrono::seconds(60));
  return answer;
}

// "name=nodeId,..." of a browse answer as a map.
inline std::map<std::string, std::string> BrowseUa(TOpcUaClientPeer& AClient, const std::string& APath) {
  return AClient.Children(APath);
}

}  // namespace zorvu::soak
