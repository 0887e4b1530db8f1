#pragma once
// The scripted node-opcua client (tests/peers/opcua/ua-client.js) as a test sees it: one
// command line in, one answer line out ("ok ..." / "error ..."), with a time limit.
#include <poll.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>

#include "integration/platform/NodeScriptProcess.h"

namespace zorvu::test {

// One read answer: "ok <DataType> <Status> <JSON value> access=N".
struct TUaReadAnswer {
  bool Ok = false;
  std::string Type, Status, Json;
};

inline TUaReadAnswer ParseUaRead(const std::string& AAnswer) {
  TUaReadAnswer read;
  if (AAnswer.rfind("ok ", 0) != 0) return read;
  std::string rest = AAnswer.substr(3);
  const size_t access = rest.rfind(" access=");
  if (access != std::string::npos) rest.erase(access);
  const size_t first = rest.find(' '), second = rest.find(' ', first + 1);
  if (first == std::string::npos || second == std::string::npos) return read;
  read.Ok = true;
  read.Type = rest.substr(0, first);
  read.Status = rest.substr(first + 1, second - first - 1);
  read.Json = rest.substr(second + 1);
  return read;
}

class TOpcUaClientPeer {
 public:
  TOpcUaClientPeer() : FScript("tests/peers/opcua/ua-client.js", {}) {
    FReady = FScript.Answer(kNodeStartMs) == "ready";
  }
  TOpcUaClientPeer(const TOpcUaClientPeer&) = delete;
  TOpcUaClientPeer& operator=(const TOpcUaClientPeer&) = delete;

  bool Ready() const { return FReady; }

  // Node identifiers of a folder's children by name (names may hold "/"); empty when the
  // folder cannot be browsed.
  std::map<std::string, std::string> Children(const std::string& AFolder) {
    std::map<std::string, std::string> nodes;
    const std::string answer = Command("browse " + AFolder);
    if (answer.rfind("ok ", 0) != 0) return nodes;
    std::stringstream list(answer.substr(3));
    for (std::string item; std::getline(list, item, ',');) {
      const size_t eq = item.find('=');
      if (eq != std::string::npos) nodes[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return nodes;
  }

  // Connects to a server on 127.0.0.1 (node-opcua loads slowly on a busy machine, and the
  // server may still be starting): retried until "ok" or the limit.
  bool ConnectTo(uint16_t APort, std::chrono::seconds ALimit = std::chrono::seconds(120)) {
    const std::string line = "connect {\"url\":\"opc.tcp://127.0.0.1:" + std::to_string(APort) + "\"}";
    const auto deadline = std::chrono::steady_clock::now() + ALimit;
    for (;;) {
      if (Command(line) == "ok") return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      poll(nullptr, 0, 50);
    }
  }

  // Ends the client at once, as a crash would: its connections drop, its sessions stay open.
  void Kill() { FScript.Kill(); }

  // Sends one command; its answer, or "timeout".
  std::string Command(const std::string& ALine, int ATimeoutMs = 60000) { return FScript.Command(ALine, ATimeoutMs); }

 private:
  TNodeScriptProcess FScript;
  bool FReady = false;
};

}  // namespace zorvu::test
