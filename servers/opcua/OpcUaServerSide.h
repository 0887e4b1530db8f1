#pragma once
// The server half of the OPC UA library (a runtime service, IOpcUaServer): the settings and
// tags it was given, the values it forwards in batches, the callbacks it calls, and the
// bridge process (platform/opcua) it runs them in.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "foundation/Value.h"
#include "platform/opcua/OpcUaBridge.h"
#include "servers/opcua/OpcUaLibrary.h"
#include "servers/opcua/OpcUaTagTable.h"

namespace zorvu {

class TOpcUaServerSide : public IOpcUaServer, public IBridgeListener {
 public:
  TOpcUaServerSide();
  ~TOpcUaServerSide() override;

  int64_t InitServer(const TOpcUaServerSettings& ASettings) override;
  int64_t AddOPCTag(const TOpcUaTagInfo& ATag, uint32_t& AIdentifier) override;
  bool StartServers() override;
  void UpdateTagValue(int64_t AHandle, const Value& AValue, uint16_t AQuality, int64_t ATimeMs) override;
  void StopServers() override;
  void DeinitServers() override;
  bool CreateSertificate(const std::string& APKIFolder, int32_t AForce, int32_t A2048) override;
  void SetOnTagWriteEvent(TTagWriteEvent AEvent) override;
  void SetOnActivateSessionEvent(TSessionEvent AEvent) override;
  void SetOnCloseSessionEvent(TSessionEvent AEvent) override;
  void SetOnLogEvent(TLogEvent AEvent) override;

  // The bridge's process id now (-1 when none): tests end it to see the restart.
  pid_t BridgePid() const { return FBridge ? FBridge->ChildPid() : -1; }
  // True while the endpoint listens.
  bool Listening() const { return FListening.load(); }
  // Waits until the endpoint listens (again); false after ATimeoutMs.
  bool WaitListening(int ATimeoutMs);

  // The library's own log lines ("SRVEVENTS" through the log callback).
  void Log(const std::string& AText);

  // Tags whose latest value waits for the bridge: at most one entry per tag.
  size_t PendingUpdates() const;
  // Update frames sent and not yet applied by the bridge.
  int BatchesInFlight() const;

 private:
  void OnBridgeReady() override;
  void OnBridgeFrame(const TBridgeFrame& AFrame) override;
  void OnBridgeLost(const std::string& AReason) override;
  void OnBridgeLog(const std::string& AText) override { Log(AText); }
  std::vector<uint8_t> TakeBatch() override;

  void HandleWrite(const TBridgeFrame& AFrame);
  void OnUpdatesApplied();
  // Marks the tag's last value as waiting for the bridge (FStateLock held).
  void MarkPending(uint32_t AHandle, int64_t ANowMs);
  // The line to log once when values wait too long, and once when the bridge caught up;
  // empty otherwise (FStateLock held).
  std::string WatchBacklog(int64_t ANowMs);
  void SessionEvent(bool AActivated, const std::string& AKey, const std::string& AName);
  void CloseAllSessions();
  bool EnterGate();
  void LeaveGate();
  std::vector<uint8_t> InitFrame() const;

  std::unique_ptr<TOpcUaBridge> FBridge;

  // Settings and tags: set before StartServers, read-only while serving.
  mutable std::mutex FStateLock;  // also guards the values below
  bool FInitialized = false;
  TOpcUaServerSettings FSettings;
  TOpcUaTagTable FTags;
  std::vector<std::vector<uint8_t>> FLastValues;  // per handle: its last update entry
  // Coalescing: a tag waits at most once, with its last value; the list holds the waiting
  // handles, oldest first, with the time (steady ms) they began to wait.
  std::vector<uint8_t> FWaiting;  // per handle
  std::deque<std::pair<uint32_t, int64_t>> FWaitList;
  TBridgeWriter FEntry;  // scratch for one update entry
  int FBatchesOut = 0;   // sent, not yet applied by the bridge
  bool FBehindLogged = false;
  int64_t FBehindSince = 0;  // steady ms when the values logged as late began to wait

  // Callbacks: a call holds FCallbackLock shared; a setter waits for the calls to end.
  std::shared_mutex FCallbackLock;
  TTagWriteEvent FOnWrite;
  TSessionEvent FOnActivate;
  TSessionEvent FOnClose;
  TLogEvent FOnLog;

  // Server callbacks pass a gate that StopServers closes after the last one has left.
  std::mutex FGateLock;
  std::condition_variable FGateChanged;
  bool FGateOpen = false;
  int FInFlight = 0;

  std::mutex FSessionLock;
  std::map<std::string, std::string> FSessions;  // activated: key -> name

  std::atomic<bool> FListening{false};
  std::mutex FListenLock;
  std::condition_variable FListenChanged;
  bool FStartFailed = false;
};

}  // namespace zorvu
