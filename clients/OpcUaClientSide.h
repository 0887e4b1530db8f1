#pragma once
// The client half of the OPC UA library (a runtime service, IOpcUaClient) over a bridge
// process of its own: the registered clients and items (sent again to a restarted bridge),
// the connected states kept here as atomics, and the callbacks behind a gate that
// StopOPCUAClients closes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "clients/OpcUaClientLibrary.h"
#include "platform/opcua/OpcUaBridge.h"

namespace zorvu {

// Frame bodies from the bridge, read apart from the side so they can be tested (and fuzzed)
// alone. Each raises EBridgeFrame on a short or inconsistent body.
struct TUaUpdateEntry {
  TItemValue Item;
  uint16_t Milliseconds = 0;
};
std::vector<TUaUpdateEntry> ReadUaClientUpdates(TBridgeReader& AReader);
struct TUaWriteDone {
  uint64_t Client = 0;
  uint64_t Operation = 0;
  std::vector<uint32_t> Statuses;
};
TUaWriteDone ReadUaWriteComplete(TBridgeReader& AReader);
// The client parameters as the bridge reads them (AddClient and Browse).
void WriteUaClientParams(const TUaClientParams& AParams, TBridgeWriter& AWriter);
// The PKI setup that StartClients and Browse carry.
void WriteUaClientSetup(const std::string& APKIFolder, TBridgeWriter& AWriter);

// Reply statuses of a Browse request.
constexpr uint32_t UA_BROWSE_CANCELLED = 3;
constexpr uint32_t UA_BROWSE_UNTRUSTED = 4;

class TOpcUaClientSide : public IOpcUaClient, public IBridgeListener {
 public:
  TOpcUaClientSide();
  ~TOpcUaClientSide() override;

  uint64_t AddOPCUAClient(const TUaClientParams& AParams) override;
  uint64_t AddOPCUAClientItem(uint64_t AClient, const TUaItemParams& AParams) override;
  bool GetConnectedState(uint64_t AClient) override;
  void StartOPCUAClients() override;
  void StopOPCUAClients() override;
  uint64_t WriteValuesToServer(uint64_t AClient, const TUaWriteRequest& ARequest) override;
  bool BrowseOPCUAClient(const TUaClientParams& AParams, const TUaNodeId* AStart, uint64_t ABrowseHandle,
                         int AOneLevel, char*& AXml) override;
  void CancelBrowseOPCUAClient(uint64_t ABrowseHandle) override;
  void SetOnClientTagUpdateEvent(TTagUpdateEvent AEvent) override;
  void SetOnClientWriteComplete(TWriteCompleteEvent AEvent) override;
  void SetOnClientWriteResults(TWriteResultsEvent AEvent) override;
  void SetOnBrowseEvent(TBrowseEvent AEvent) override;
  void SetOnUntrustedCertificateEvent(TUntrustedCertificateEvent AEvent) override;

  // Where the application certificate and the stores are (the data folder's "PKI/opcua"
  // unless a test says otherwise).
  void SetPKIFolder(const std::string& AFolder);
  // The bridge's process id now (-1 when none): tests end it to see the restart.
  pid_t BridgePid() const;
  // Lines the library logs under "CLEVENTS"; a listener hears them too (tests).
  void Log(const std::string& AText);
  void SetOnLogEvent(std::function<void(const std::string&)> AEvent);

 private:
  struct TClient {
    TUaClientParams Params;
    std::vector<std::pair<uint64_t, TUaItemParams>> Items;
  };

  void OnBridgeReady() override;
  void OnBridgeFrame(const TBridgeFrame& AFrame) override;
  void OnBridgeLost(const std::string& AReason) override;
  void OnBridgeLog(const std::string& AText) override { Log(AText); }
  std::vector<uint8_t> TakeBatch() override { return {}; }

  bool EnsureBridge();
  // The clients, their items and the start to the bridge (FLock held).
  void SendState();
  std::string PKIFolder() const;
  void SetConnected(uint64_t AClient, bool AValue);
  void AllDisconnected();
  bool EnterGate();
  void LeaveGate();

  mutable std::mutex FLock;  // clients, settings, the bridge pointer
  std::map<uint64_t, TClient> FClients;
  std::string FPKIFolder;
  bool FStarted = false;
  std::unique_ptr<TOpcUaBridge> FBridge;
  std::atomic<uint64_t> FNextClient{1};
  std::atomic<uint64_t> FNextItem{1};
  std::atomic<uint64_t> FNextOperation{1};

  // Connected states: read by every poll step, so a shared lock over stable atomics.
  mutable std::shared_mutex FStateLock;
  std::map<uint64_t, std::unique_ptr<std::atomic<bool>>> FConnected;

  std::shared_mutex FCallbackLock;
  TTagUpdateEvent FOnUpdate;
  TWriteCompleteEvent FOnWriteComplete;
  TWriteResultsEvent FOnWriteResults;
  TBrowseEvent FOnBrowse;
  TUntrustedCertificateEvent FOnUntrusted;
  std::function<void(const std::string&)> FOnLog;

  std::mutex FGateLock;
  std::condition_variable FGateChanged;
  bool FGateOpen = false;
  int FInFlight = 0;
};

}  // namespace zorvu
