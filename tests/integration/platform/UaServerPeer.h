#pragma once
// The bare node-opcua server (tests/peers/opcua/ua-server.js) as a child: "ready" once it
// listens, then one command line in, one answer out. It listens on a port the kernel finds
// free, bound at once: a port chosen first and bound seconds later, once node-opcua has
// loaded, could meanwhile be taken by a test running alongside.
#include <cstdlib>
#include <string>

#include "integration/platform/NodeScriptProcess.h"

namespace zorvu::test {

class TUaServerPeer {
 public:
  explicit TUaServerPeer(const std::string& APki) : FScript("tests/peers/opcua/ua-server.js", {"0", APki}) {
    // It keeps no state worth a clean end: killed at once.
    FScript.SetGraceful(false);
    const std::string answer = FScript.Answer(kNodeStartMs);
    if (answer.rfind("ready ", 0) == 0) FPort = static_cast<uint16_t>(std::strtoul(answer.c_str() + 6, nullptr, 10));
  }
  bool Ready() const { return FPort != 0; }
  uint16_t Port() const { return FPort; }
  pid_t Pid() const { return FScript.Pid(); }
  std::string Command(const std::string& ALine) { return FScript.Command(ALine, 30000); }

 private:
  TNodeScriptProcess FScript;
  uint16_t FPort = 0;
};

}  // namespace zorvu::test
