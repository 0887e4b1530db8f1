#pragma once
// OPC server connections: one outside OPC server whose items the OPC client devices read
// and write. TOPCServerClient is the base of the DA and UA kinds: identity (a GUID),
// settings, the rate-limited connection log, and the queue of write operations that carry
// device write tasks to the server. TOPCServersList is the configuration's list of them;
// TOPCItemsGroup and TOPCItem make the browse tree of a server's address space.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "clients/OPCWriteTask.h"
#include "foundation/AuxilClasses.h"
#include "foundation/LogsClasses.h"
#include "model/TagsUnit.h"

namespace zorvu {

class INode;
class TOPCClientTag;

enum TOPCServerType : int { opctDA = 0, opctUA = 1 };

// A log record of a connection: source name is the connection's name.
class TOPCLogRecord : public TLogRecord {
 public:
  TOPCLogRecord(std::string ASourceName, std::string AText, uint32_t ASourceCode)
      : TLogRecord(std::move(ASourceName), std::move(AText), 0, ASourceCode) {}
};

class TOPCItem {
 public:
  TOPCItem(std::string ABrowseID, std::string AItemID, std::string ADescription, uint16_t ADataType,
           TTagAccessType AAccessType)
      : FBrowseID(std::move(ABrowseID)),
        FItemID(std::move(AItemID)),
        FDescription(std::move(ADescription)),
        FDataType(ADataType),
        FAccessType(AAccessType) {}
  virtual ~TOPCItem() = default;
  const std::string& BrowseID() const { return FBrowseID; }
  const std::string& ItemID() const { return FItemID; }
  const std::string& Description() const { return FDescription; }
  uint16_t DataType() const { return FDataType; }
  TTagAccessType AccessType() const { return FAccessType; }

 private:
  std::string FBrowseID, FItemID, FDescription;
  uint16_t FDataType;
  TTagAccessType FAccessType;
};

class TOPCItemsGroup {
 public:
  TOPCItemsGroup(std::string ABrowseID, std::string ADelimiter, TOPCItemsGroup* AParentGroup)
      : FDelimiter(std::move(ADelimiter)), FBrowseID(std::move(ABrowseID)), FParentGroup(AParentGroup) {}
  virtual ~TOPCItemsGroup();
  TOPCItemsGroup(const TOPCItemsGroup&) = delete;
  TOPCItemsGroup& operator=(const TOPCItemsGroup&) = delete;

  TOPCItemsGroup* AddGroup(std::unique_ptr<TOPCItemsGroup> AGroup);
  TOPCItem* AddItem(std::unique_ptr<TOPCItem> AItem);
  // The first direct child of that name (case counts); nullptr when none.
  TOPCItemsGroup* GetGroupByBrowseId(const std::string& ABrowseID) const;
  virtual std::string GetFullPath() const;
  std::string FullPath() const { return GetFullPath(); }

  const std::string& BrowseID() const { return FBrowseID; }
  const std::string& Delimiter() const { return FDelimiter; }
  const std::vector<std::unique_ptr<TOPCItem>>& Items() const { return FItems; }
  const std::vector<std::unique_ptr<TOPCItemsGroup>>& Groups() const { return FGroups; }
  TOPCItemsGroup* ParentGroup() const { return FParentGroup; }
  void SetParentGroup(TOPCItemsGroup* AParent) { FParentGroup = AParent; }
  bool Readen() const { return FReaden; }
  void SetReaden(bool AValue) { FReaden = AValue; }

 private:
  std::string FDelimiter;
  std::string FBrowseID;
  std::vector<std::unique_ptr<TOPCItem>> FItems;
  std::vector<std::unique_ptr<TOPCItemsGroup>> FGroups;
  TOPCItemsGroup* FParentGroup;
  bool FReaden = false;
};

using TOPCItemsGroups = std::vector<std::unique_ptr<TOPCItemsGroup>>;

class TOPCServerClient : public TUniqueObject {
 public:
  enum TOperationType : int { otRead = 0, otWrite = 1 };

  class TOperation;
  // One request sent to the server for an operation and still waited for.
  class TOperationItem {
   public:
    explicit TOperationItem(TOperation* AParent) : FParent(AParent) {}
    virtual ~TOperationItem() = default;
    uint64_t TransactionID() const { return FTransactionID; }
    void SetTransactionID(uint64_t AValue) { FTransactionID = AValue; }
    uint64_t CancelID() const { return FCancelID; }
    void SetCancelID(uint64_t AValue) { FCancelID = AValue; }
    std::map<uint64_t, TOPCClientTag*>& Tags() { return FTags; }
    TOperation* Parent() const { return FParent; }

   private:
    uint64_t FTransactionID = 0;
    uint64_t FCancelID = 0;
    std::map<uint64_t, TOPCClientTag*> FTags;  // not owned
    TOperation* FParent;
  };

  class TOperation {
   public:
    explicit TOperation(TOperationType AType) : FType(AType) {}
    virtual ~TOperation() = default;
    TOperationType OperationType() const { return FType; }
    std::vector<std::unique_ptr<TOperationItem>>& WaitList() { return FWaitList; }
    bool Ready() const { return FWaitList.empty(); }

   private:
    TOperationType FType;
    std::vector<std::unique_ptr<TOperationItem>> FWaitList;
  };

  // A write operation holds its task by a shared reference: a task cancelled by its device
  // stays alive while the connection still looks at it.
  class TWriteOperation : public TOperation {
   public:
    explicit TWriteOperation(TOPCWriteTaskPtr ATask) : TOperation(otWrite), FWriteTask(std::move(ATask)) {}
    TOPCWriteTask* WriteTask() const { return FWriteTask.get(); }
    const TOPCWriteTaskPtr& WriteTaskPtr() const { return FWriteTask; }
    // Set when the worker began it; the time the limit of its completions counts from.
    uint64_t StartTick = 0;

   private:
    TOPCWriteTaskPtr FWriteTask;
  };
  using TWriteOperationPtr = std::shared_ptr<TWriteOperation>;

  class TWriteOperationItem : public TOperationItem {
   public:
    using TOperationItem::TOperationItem;
    TWriteOperation* Parent() const { return static_cast<TWriteOperation*>(TOperationItem::Parent()); }
  };

  TOPCServerClient();
  ~TOPCServerClient() override;
  TOPCServerClient(const TOPCServerClient&) = delete;
  TOPCServerClient& operator=(const TOPCServerClient&) = delete;

  void Assign(const TUniqueObject& ASource) override;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& AName) { FName = AName; }
  const std::string& Description() const { return FDescription; }
  void SetDescription(const std::string& AText) { FDescription = AText; }
  std::string Host() const { return GetHost(); }
  void SetHostValue(const std::string& AHost) { SetHost(AHost); }
  const std::string& Delimiter() const { return FDelimiter; }
  void SetDelimiter(const std::string& AValue) { FDelimiter = AValue; }
  TOPCServerType ServerType() const { return FType; }
  std::string TypeString() const { return GetTypeString(); }
  TOPCItemsGroups* OPCSpace() const { return FOPCSpace.get(); }
  bool Connected() const { return GetConnected(); }
  bool WasFull() const { return FWasFull; }
  std::string GuidText() const;

  virtual ILogRecordPtr CreateLogRecord(const std::string& AText) const = 0;
  virtual bool IsLogSaved() const = 0;
  virtual std::string GetTypeString() const = 0;
  virtual std::string GetHost() const = 0;
  virtual void SetHost(const std::string& AHost) = 0;
  virtual bool GetConnected() const = 0;
  virtual TWriteOperationPtr CreateWriteOperation(const TOPCWriteTaskPtr& ATask);
  // The operation to queue (the task becomes otsActive), or nullptr when the write cannot start.
  virtual TWriteOperationPtr StartWriteOperation(const TOPCWriteTaskPtr& ATask);
  virtual void SaveSettings(INode& ANode) const;
  virtual void LoadSettings(const pugi::xml_node& ANode);
  virtual bool BrowseOPCServer(TOPCItemsGroup* AParent, bool AForce, bool AFull, const std::string& APosition) = 0;
  virtual bool BrowseOPCServerRecursive(TOPCItemsGroup* AParent, const std::string& APosition) = 0;
  virtual void CancelBrowse() = 0;
  virtual void FinishAllOperations(bool ANeedLock);
  virtual bool Start();
  virtual void Stop();

  // Device side (device-processing thread, under the global device-request lock).
  void AddWriteOperation(const TOPCWriteTaskPtr& ATask);
  void FinishWriteTask(TOPCWriteTask* ATask, bool AFailed);

  void ClearSpace();
  // The connection log: an exact repeat of the last text within 300000 ms is dropped
  // unless forced.
  void AddLog(const std::string& AText, bool AForce = false);
  [[nodiscard]] TCritSection LockOperations();
  // False (and no guard) when another thread holds the section.
  bool TryLockOperations(TCritSection& AGuard);
  void SetOperationTagFailed(TWriteOperation* AOperation, TTag* ATag);
  // Queued operations (under the operations lock); none while stopped.
  std::vector<TWriteOperationPtr> OperationsSnapshot();
  size_t OperationsCount();

  static constexpr uint64_t LOG_REPEAT_MS = 300000;

 protected:
  // Called under the operations lock for every operation that leaves the queue; the kinds
  // drop what they keep of it.
  virtual void OperationRemoved(TWriteOperation*) {}
  // Removes (under the lock) the operation if it is still queued; false when it was not.
  bool RemoveOperation(const TWriteOperation* AOperation);
  bool IsQueued(const TWriteOperation* AOperation);
  TOPCItemsGroups& EnsureSpace();
  // A start opens a new run of the connection log: its first line is never a repeat.
  void ResetLogRepeat();

  TOPCServerType FType = opctDA;
  TCriticalSection FOperarionsSection;  // re-entrant
  std::unique_ptr<std::vector<TWriteOperationPtr>> FWriteOperations;
  bool FWasFull = false;

 private:
  std::shared_ptr<TLogsSource> FBuffLogSource;
  std::mutex FLogLock;  // the last text and its time, logged from several threads
  uint64_t FLogTime = 0;
  std::string FLastLog;
  std::string FName;
  std::string FDescription;
  std::string FDelimiter = ".";
  std::unique_ptr<TOPCItemsGroups> FOPCSpace;
};

class TOPCServersList {
 public:
  TOPCServersList() = default;
  TOPCServersList(const TOPCServersList&) = delete;
  TOPCServersList& operator=(const TOPCServersList&) = delete;

  int Count() const { return static_cast<int>(FServers.size()); }
  int Add(std::unique_ptr<TOPCServerClient> AServer);
  void Remove(TOPCServerClient* AServer);
  void Clear();
  int IndexOf(const std::string& AGuid) const;
  TOPCServerClient* Find(const std::string& AGuid) const;
  TOPCServerClient* FindByName(const std::string& AName) const;
  TOPCServerClient* GetServer(int AIndex) const;
  std::unique_ptr<TOPCServersList> CloneSelf() const;
  void ExtractTo(TOPCServersList& ATarget);
  void Start();
  void Stop();

 private:
  std::vector<std::string> FGuids;
  std::vector<std::unique_ptr<TOPCServerClient>> FServers;
};

}  // namespace zorvu
