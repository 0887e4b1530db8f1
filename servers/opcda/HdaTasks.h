#pragma once
// The OPC HDA side of a client: its item handles, the conversion of OPC HDA times, the
// history browser over the address space, and the asynchronous requests (raw read,
// attribute read, raw advise, cancel), which run on one HDA thread per client. The thread
// exists while the client has an IOPCHDA_DataCallback sink advised; it waits inside the
// item server's history calls, so the loop stays free.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/TimeUtils.h"
#include "servers/opc/OpcItemServer.h"
#include "platform/com/ComObject.h"
#include "servers/opcda/OpcHdaIdl.h"

namespace zorvu {

class TItemIdList;

// The fixed "dd.MM.yyyy h:mm:ss" text as local time (ftTime then set to the same instant
// in UTC), or ftTime (UTC) as local time. Anything else, a zero FILETIME or no time: 0.
TDateTime HDATimeToDateTime(OPCHDA_TIME* ATime);
// The text form alone: false for anything but day.month.year hours:minutes:seconds.
bool ParseHdaTimeText(const std::string& AText, TDateTime& AResult);

// Frees the arrays inside the records (not the records themselves).
void FreeHdaItemArrays(uint32_t ACount, OPCHDA_ITEM* AItems);
void FreeHdaAttributeArrays(uint32_t ACount, OPCHDA_ATTRIBUTE* AAttributes);

struct THDAItemInfo {
  OPCHANDLE hClient = 0;
  OPCHANDLE hServer = 0;
};

class THDAItemsList {
 public:
  void Add(THDAItemInfo AItem) { FList.push_back(AItem); }
  void Delete(int AIndex) { FList.erase(FList.begin() + AIndex); }
  int FindItemByServerHandle(OPCHANDLE AHandle) const;
  int Count() const { return static_cast<int>(FList.size()); }
  const THDAItemInfo& GetItem(int AIndex) const { return FList.at(static_cast<size_t>(AIndex)); }

 private:
  std::vector<THDAItemInfo> FList;
};

class THDAAsynchTask {
 public:
  THDAAsynchTask(uint32_t ATransactionID, TDateTime AStart, TDateTime AEnd);
  virtual ~THDAAsynchTask() = default;
  THDAAsynchTask(const THDAAsynchTask&) = delete;
  THDAAsynchTask& operator=(const THDAAsynchTask&) = delete;

  // Done or cancelled: the thread removes the task; a device still reading stops.
  bool Deleted() const { return IsCanceled(FDeleted); }
  void MarkDeleted() { FDeleted->store(true, std::memory_order_release); }
  uint32_t TransactionID() const { return FTransactionID; }
  uint32_t CancelID() const { return FCancelID; }
  void DoProcess(IOPCHDA_DataCallback* ASink) {
    if (!Deleted()) Process(ASink);
  }

 protected:
  virtual void Process(IOPCHDA_DataCallback* ASink) = 0;

  TCancelFlag FDeleted = std::make_shared<std::atomic<bool>>(false);
  uint32_t FTransactionID;
  uint32_t FCancelID;
  TDateTime FStartTime;
  TDateTime FEndTime;
};

class THDAReadRawTask : public THDAAsynchTask {
 public:
  THDAReadRawTask(uint32_t ATransactionID, TDateTime AStart, TDateTime AEnd, uint32_t ANumValues, bool ABounds)
      : THDAAsynchTask(ATransactionID, AStart, AEnd), FNumValues(ANumValues), FBounds(ABounds) {}
  void AddItem(OPCHANDLE AServerHandle, OPCHANDLE AClientHandle) {
    FItems.push_back(AServerHandle);
    FClientsItems.push_back(AClientHandle);
  }
  uint32_t NumItems() const { return static_cast<uint32_t>(FItems.size()); }

 protected:
  void Process(IOPCHDA_DataCallback* ASink) override;

  uint32_t FNumValues;
  bool FBounds;
  std::vector<OPCHANDLE> FItems;
  std::vector<OPCHANDLE> FClientsItems;
};

// Runs every AUpdateIntervalMs on the runtime's clock until cancelled; each run delivers
// the values that came since the previous one.
class THDAAdviseRawTask : public THDAReadRawTask {
 public:
  THDAAdviseRawTask(uint32_t ATransactionID, TDateTime AStart, uint32_t AUpdateIntervalMs)
      : THDAReadRawTask(ATransactionID, AStart, 0, 0, false), FUpdateInterval(AUpdateIntervalMs) {}

 protected:
  void Process(IOPCHDA_DataCallback* ASink) override;

 private:
  bool FRan = false;
  uint64_t FLastExecuteTime = 0;
  uint32_t FUpdateInterval;
  std::vector<TDateTime> FLastTime;
};

class THDAReadAttibutesTask : public THDAAsynchTask {
 public:
  explicit THDAReadAttibutesTask(uint32_t ATransactionID) : THDAAsynchTask(ATransactionID, 0, 0) {}
  void AddAttributeID(uint32_t AID) { FAttributes.push_back(AID); }
  void SetItem(OPCHANDLE AServerHandle, OPCHANDLE AClientHandle) {
    FhServer = AServerHandle;
    FhClient = AClientHandle;
  }
  uint32_t NumItems() const { return static_cast<uint32_t>(FAttributes.size()); }

 protected:
  void Process(IOPCHDA_DataCallback* ASink) override;

 private:
  OPCHANDLE FhServer = 0;
  OPCHANDLE FhClient = 0;
  std::vector<uint32_t> FAttributes;
};

// Reports the cancellation of another request.
class THDACancelAsynchReadTask : public THDAAsynchTask {
 public:
  explicit THDACancelAsynchReadTask(uint32_t ACancelledID) : THDAAsynchTask(0, 0, 0), FCancelledID(ACancelledID) {}

 protected:
  void Process(IOPCHDA_DataCallback* ASink) override;

 private:
  uint32_t FCancelledID;
};

class THDAAsynchThread {
 public:
  // Takes the stream's reference; the thread takes the sink out of it when it starts.
  explicit THDAAsynchThread(IStream* AEventStream);
  // Cancels what runs, stops the thread and joins it; the tasks go with it.
  ~THDAAsynchThread();
  THDAAsynchThread(const THDAAsynchThread&) = delete;
  THDAAsynchThread& operator=(const THDAAsynchThread&) = delete;

  void AddTask(std::shared_ptr<THDAAsynchTask> ATask);
  // Marks the first live task of the cancel identifier deleted; whether there was one.
  bool CancelTask(uint32_t ACancelID);
  size_t TaskCount();

 private:
  void Execute(std::stop_token AStop);

  std::mutex FLock;
  std::condition_variable_any FWake;
  std::vector<std::shared_ptr<THDAAsynchTask>> FTasks;
  IStream* FEventStream;
  std::jthread FThread;
};

// IOPCHDA_Browser over the item server's address space. The position is kept as a path,
// so a rebuilt (or freed) tree leaves no dangling position behind.
class THDABrowserImpl : public TComImpl<IOPCHDA_Browser> {
 public:
  // Each filter attribute 1, 2 or 13 gets S_OK, any other OPC_E_UNKNOWNATTRID (AErrors
  // may be null); the filters themselves are not applied.
  THDABrowserImpl(uint32_t ACount, const uint32_t* AAttrIDs, HRESULT* AErrors);

  HRESULT GetEnum(OPCHDA_BROWSETYPE dwBrowseType, IEnumString** ppIEnumString) override;
  HRESULT ChangeBrowsePosition(OPCHDA_BROWSEDIRECTION dwBrowseDirection, LPCWSTR szString) override;
  HRESULT GetItemID(LPCWSTR szNode, LPWSTR* pszItemID) override;
  HRESULT GetBranchPosition(LPWSTR* pszBranchPos) override;

 protected:
  const std::vector<TInterfaceEntry>& InterfaceTable() const override;

 private:
  // The branch of the position (the root when it vanished); under the server-list lock.
  TItemIdList* Position();
  std::string FBrowsePos;
};

// The history items below a branch for an OPC HDA browse type (1 to 4).
std::vector<std::string> HistoryItemNames(TItemIdList& ABranch, OPCHDA_BROWSETYPE AType);

}  // namespace zorvu
