#pragma once
// TOPCDAServerClient: the OPC DA kind of the server connection. It owns one client
// component and, while started, one worker thread that makes every COM call of the running
// connection: connect (at most once per 60000 ms), the status (at most once per 1000 ms),
// the queued writes, the polled groups and the disconnect. Data changes, write completions
// and the server's shutdown request come on the server's threads.
//
// The device-processing thread never waits for a COM call: the connected flag is atomic,
// the status copy has a small lock of its own, and the operations lock is never held
// across a call to the server, so a hung server stalls only this worker.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "clients/OPCServerClient.h"
#include "clients/OpcSimpleClient.h"

namespace zorvu {

class TBrowseManager;
class TOPCDAClientGroup;
class TOPCDAClientTag;
class TTag;

struct TCaseLess {
  bool operator()(const std::string& A, const std::string& B) const;
};

class TOPCDAServerClient : public TOPCServerClient {
 public:
  static constexpr uint64_t CONNECT_INTERVAL_MS = 60000;
  static constexpr uint64_t STATUS_INTERVAL_MS = 1000;
  static constexpr uint32_t PASS_PAUSE_MS = 10;
  static constexpr uint32_t IDLE_PAUSE_MS = 1000;

  TOPCDAServerClient();
  ~TOPCDAServerClient() override;

  std::unique_ptr<TUniqueObject> CreateInstance() const override;
  void Assign(const TUniqueObject& ASource) override;
  ILogRecordPtr CreateLogRecord(const std::string& AText) const override;
  bool IsLogSaved() const override;
  std::string GetTypeString() const override { return "DA"; }
  std::string GetHost() const override { return FDAClient->HostName(); }
  void SetHost(const std::string& AHost) override { FDAClient->SetHostName(AHost); }
  bool GetConnected() const override { return FConnected.load(std::memory_order_acquire); }
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  bool BrowseOPCServer(TOPCItemsGroup* AParent, bool AForce, bool AFull, const std::string& APosition) override;
  bool BrowseOPCServerRecursive(TOPCItemsGroup* AParent, const std::string& APosition) override;
  void CancelBrowse() override;
  bool Start() override;
  void Stop() override;

  const std::string& ProgID() const { return FDAClient->ProgID(); }
  void SetProgID(const std::string& AValue) { FDAClient->SetProgID(AValue); }
  bool UseSyncOnly() const { return FUseSyncOnly; }
  void SetUseSyncOnly(bool AValue) { FUseSyncOnly = AValue; }
  TServerStatus Status() const;
  TOpcSimpleClient& DAClient() { return *FDAClient; }
  bool Running() const { return static_cast<bool>(FWorker); }
  // A queued asynchronous write not completed within this fails its tags (E_FAIL).
  uint64_t AsyncWriteLimitMs() const;

  // Before Start: binds the tags to an OPC group of the group's rate and deadband.
  void AddOPCGroup(TOPCDAClientGroup* AGroup, const std::vector<TTag*>& ATags);

  // The component's handlers (server threads).
  void GroupDataChange(TOpcGroup* ASender, int AItemIndex, const Value& ANewValue, uint16_t ANewQuality,
                       int64_t ANewTimestamp);
  void GroupWriteComplete(TOpcGroup* ASender, uint32_t ATransid, uint32_t ACount, const OPCHANDLE* AClientItems,
                          const HRESULT* AErrors);
  size_t WaitEntries() const;

  // The browse handlers (the caller's thread).
  void* BrowseNode(void* AParent, const std::string& ABrowseId, const std::string& AItemId, bool ALeaf);
  void BrowseError(const std::string& AText);

 protected:
  void OperationRemoved(TWriteOperation* AOperation) override;

 private:
  using TTagsByItem = std::map<std::string, std::vector<TOPCDAClientTag*>, TCaseLess>;
  using TGroupTags = std::vector<std::pair<TOpcGroup*, std::vector<TOPCDAClientTag*>>>;

  void Execute(std::stop_token AStop);
  bool Pause(std::stop_token& AStop, uint32_t AMs);
  bool TryConnect();
  void AfterConnect();
  bool UpdateStatus();
  void SetClientActive(bool AValue);
  void CloseConnection();
  void ProcessWriteOperations();
  // False when the head operation still waits for completions.
  bool RunOperation(const TWriteOperationPtr& AOperation);
  void WriteSyncGroups(const TGroupTags& AGroups, std::vector<std::pair<TTag*, HRESULT>>& AResults);
  void WriteAsyncGroups(const TGroupTags& AGroups, const TWriteOperationPtr& AOperation,
                        std::vector<std::pair<TTag*, HRESULT>>& AResults);
  void ExpireOperation(TWriteOperation* AOperation);
  void ReadSyncGroups();
  TOpcGroup* FindOpcGroup(uint32_t AUpdateRate, double ADeadband) const;
  void LogShutdown();

  std::unique_ptr<TOpcSimpleClient> FDAClient;
  TServerStatus FStatus;
  mutable std::mutex FStatusLock;
  TTagsByItem FItemsMap;
  mutable std::mutex FWaitLock;  // the wait map and the wait lists of the operations
  std::map<std::pair<TOpcGroup*, uint32_t>, TWriteOperationItem*> FWaitList;
  std::vector<TOpcGroup*> FSynchGroups;
  uint64_t FLastConnectTime = 0;
  uint64_t FStatusTime = 0;
  bool FStatusRead = false;
  std::atomic<bool> FConnected{false};
  bool FUseSyncOnly = false;
  std::mutex FPauseLock;
  std::condition_variable_any FPauseWake;
  std::unique_ptr<std::jthread> FWorker;
  std::unique_ptr<TBrowseManager> FBrowseManager;
  std::mutex FBrowseLock;  // one browse at a time
  TOpcSimpleClient* FBrowseClient = nullptr;  // the running browse's component
  // Runs ABody with a client component of the browse's own, connected for it.
  void WithBrowseClient(const std::function<void(TOpcSimpleClient&)>& ABody);
  TBrowseManager& BrowseManager();
};

}  // namespace zorvu
