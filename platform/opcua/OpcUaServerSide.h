#pragma once
// The server half of the OPC UA library (a runtime service): the settings and tags it was
// given, the values it forwards in batches, the callbacks it calls, and the bridge process
// it runs them in.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/opcua/OpcUaBridge.h"
#include "platform/opcua/OpcUaLibrary.h"
#include "platform/opcua/OpcUaTagTable.h"

namespace zorvu {

struct TOpcUaServerSettings {
  std::string PKIFolder;
  std::string CertificatesPath;
  std::string RootNodeName;
  std::string FileVersion;
  uint32_t PolicyMask = 0;
  uint32_t AuthMask = 0;
  uint16_t Port = 0;
  bool AcceptAll = false;
  bool IdentsSaved = false;
  std::vector<std::pair<std::string, std::string>> Accounts;
};

class TOpcUaServerSide : public IBridgeListener {
 public:
  TOpcUaServerSide();
  ~TOpcUaServerSide() override;

  int64_t InitServer(const TOpcUaInitServerRecord* ARecord);
  int64_t AddOPCTag(const TOpcUaAddTagRecord* ARecord, uint32_t* AIdentifier);
  bool StartServers();
  void UpdateTagValue(const TOpcUaUpdateRecord* ARecord);
  void StopServers();
  void DeinitServers();
  bool CreateSertificate(const char16_t* APKIFolder, int32_t AForce, int32_t A2048);
  void SetOnTagWriteEvent(TOpcUaTagWriteEvent AEvent);
  void SetOnActivateSessionEvent(TOpcUaSessionEvent AEvent);
  void SetOnCloseSessionEvent(TOpcUaSessionEvent AEvent);
  void SetOnLogEvent(TOpcUaLogEvent AEvent);

  // The bridge's process id now (-1 when none): tests end it to see the restart.
  pid_t BridgePid() const { return FBridge ? FBridge->ChildPid() : -1; }
  // True while the endpoint listens.
  bool Listening() const { return FListening.load(); }
  // Waits until the endpoint listens (again); false after ATimeoutMs.
  bool WaitListening(int ATimeoutMs);

  // The library's own log lines ("SRVEVENTS" through the log callback).
  void Log(const std::string& AText);

 private:
  void OnBridgeReady() override;
  void OnBridgeFrame(const TBridgeFrame& AFrame) override;
  void OnBridgeLost(const std::string& AReason) override;
  void OnBridgeLog(const std::string& AText) override { Log(AText); }
  std::vector<uint8_t> TakeBatch() override;

  void HandleWrite(const TBridgeFrame& AFrame);
  void SessionEvent(bool AActivated, const std::string& AKey, const std::string& AName);
  void CloseAllSessions();
  bool EnterGate();
  void LeaveGate();
  std::vector<uint8_t> InitFrame() const;

  std::unique_ptr<TOpcUaBridge> FBridge;

  // Settings and tags: set before StartServers, read-only while serving.
  std::mutex FStateLock;  // also guards the values below
  bool FInitialized = false;
  TOpcUaServerSettings FSettings;
  TOpcUaTagTable FTags;
  std::vector<std::vector<uint8_t>> FLastValues;  // per handle: its last update entry
  TBridgeWriter FPending;
  uint32_t FPendingCount = 0;
  bool FResync = false;  // the queue overflowed: send every last value

  // Callbacks: a call holds FCallbackLock shared; a setter waits for the calls to end.
  std::shared_mutex FCallbackLock;
  TOpcUaTagWriteEvent FOnWrite = nullptr;
  TOpcUaSessionEvent FOnActivate = nullptr;
  TOpcUaSessionEvent FOnClose = nullptr;
  TOpcUaLogEvent FOnLog = nullptr;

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
