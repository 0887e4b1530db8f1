#pragma once
// build/zorvu started as the service on a configuration file the window saved, and a node-opcua
// client that reads what its OPC UA server offers: the far half of the window's end-to-end paths.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "integration/ZorvuProcess.h"
#include "integration/platform/OpcUaClientPeer.h"

namespace zorvu::guitest {

class TServiceRun {
 public:
  // The data folder is AProfile; the instance locks go to a "run" folder beside it.
  TServiceRun(const std::string& AProfile, const std::string& AConfigFile)
      : FProfile(AProfile),
        FServer(AProfile, MakeRunFolder(AProfile), {"-CONFIG:" + AConfigFile}, {{"INVOCATION_ID", "1"}}) {}

  // True once the process runs and its OPC UA thread says it started.
  bool WaitOpcUa(std::chrono::seconds ALimit = std::chrono::seconds(120)) {
    return FServer.Started() && zorvu::testing::WaitFor([this] { return HasLogged("Поток OPC UA успешно запущен"); },
                                                        ALimit);
  }
  bool HasLogged(const std::string& AText) const { return Logs().find(AText) != std::string::npos; }
  std::string Logs() const { return zorvu::testing::ServerLogs(FProfile); }
  // The last part of the logs, for a failure's message.
  std::string LogsTail(size_t ASize = 4000) const {
    const std::string logs = Logs();
    return logs.substr(logs.size() > ASize ? logs.size() - ASize : 0);
  }

  // The client, connected to the server's port on the first call.
  zorvu::test::TOpcUaClientPeer& Client(uint16_t APort) {
    if (!FConnected) FConnected = FClient.Ready() && FClient.ConnectTo(APort);
    return FClient;
  }
  bool Connected() const { return FConnected; }

  // Reads the variable AName of the folder (path from the root) until its status is Good or the
  // limit passes; the last answer (Ok false when the variable is not there).
  zorvu::test::TUaReadAnswer ReadGood(uint16_t APort, const std::string& AFolder, const std::string& AName,
                                      std::chrono::seconds ALimit = std::chrono::seconds(30)) {
    zorvu::test::TOpcUaClientPeer& client = Client(APort);
    const std::map<std::string, std::string> nodes = client.Children(AFolder);
    const auto node = nodes.find(AName);
    if (!FConnected || node == nodes.end()) return {};
    zorvu::test::TUaReadAnswer read;
    zorvu::testing::WaitFor(
        [&] { return (read = zorvu::test::ParseUaRead(client.Command("read " + node->second))).Status == "Good"; },
        ALimit);
    return read;
  }

  // SIGTERM and the exit code.
  int Stop() { return FServer.Stop(SIGTERM); }
  zorvu::testing::TZorvuProcess& Process() { return FServer; }

 private:
  static std::string MakeRunFolder(const std::string& AProfile) {
    const std::string run = AProfile + "-run";
    std::filesystem::create_directories(run);
    return run;
  }

  std::string FProfile;
  zorvu::testing::TZorvuProcess FServer;
  zorvu::test::TOpcUaClientPeer FClient;
  bool FConnected = false;
};

}  // namespace zorvu::guitest
