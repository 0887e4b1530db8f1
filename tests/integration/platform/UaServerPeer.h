#pragma once
// The bare node-opcua server (tests/peers/opcua/ua-server.js) as a child: "ready" once it
// listens on its port, then one command line in, one answer out.
#include <string>

#include "integration/platform/NodeScriptProcess.h"

namespace zorvu::test {

class TUaServerPeer {
 public:
  TUaServerPeer(uint16_t APort, const std::string& APki)
      : FScript("tests/peers/opcua/ua-server.js", {std::to_string(APort), APki}) {
    // It keeps no state worth a clean end: killed at once.
    FScript.SetGraceful(false);
    FReady = FScript.Answer(kNodeStartMs).rfind("ready", 0) == 0;
  }
  bool Ready() const { return FReady; }
  pid_t Pid() const { return FScript.Pid(); }
  std::string Command(const std::string& ALine) { return FScript.Command(ALine, 30000); }

 private:
  TNodeScriptProcess FScript;
  bool FReady = false;
};

}  // namespace zorvu::test
