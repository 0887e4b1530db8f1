#pragma once
// The Node.js process behind the OPC UA library: where node and the bridge script are, and
// one running child with its socket (fd 3 in the child) and its merged stdout/stderr.
#include <sys/types.h>

#include <string>

namespace zorvu {

struct TBridgeLocation {
  std::string Node;    // the node program (ZORVU_NODE, else "node" found on PATH)
  std::string Script;  // the bridge's entry script
  std::string Error;   // why the bridge cannot run; empty when it can
};

// ZORVU_OPCUA_BRIDGE names the entry script when set; otherwise bridge/zorvu-opcua.js in the
// source tree the program was built from, or beside the executable's tree. The script's
// folder or one above it must hold node_modules/node-opcua.
TBridgeLocation LocateBridge();

class TBridgeProcess {
 public:
  TBridgeProcess() = default;
  TBridgeProcess(const TBridgeProcess&) = delete;
  TBridgeProcess& operator=(const TBridgeProcess&) = delete;
  ~TBridgeProcess();

  // Starts node with the script; false with AError when it could not be started.
  bool Spawn(const TBridgeLocation& ALocation, std::string& AError);
  bool Running() const { return FPid > 0; }
  pid_t Pid() const { return FPid; }
  int Channel() const { return FChannel; }  // our end of the socket pair
  int Output() const { return FOutput; }    // the child's stdout and stderr

  // Closes our ends, gives the child AWaitMs to exit and kills it after that; returns how
  // it ended ("exit code 0", "signal 9").
  std::string Finish(int AWaitMs);

 private:
  pid_t FPid = -1;
  int FChannel = -1;
  int FOutput = -1;
};

}  // namespace zorvu
