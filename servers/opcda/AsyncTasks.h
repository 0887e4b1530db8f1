#pragma once
// The group's asynchronous calls. Reads and refreshes are small tasks posted to the loop,
// kept in the group's queue until they run or are cancelled; they keep server handles, not
// item pointers, so an item removed meanwhile is looked up again and reported. Their
// results go to the client through its callback thread. Each asynchronous write runs on
// a thread of its own, because it waits for the devices, and calls the client's sink
// itself (the sink handed over through an inter-thread stream).
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/Value.h"
#include "servers/opc/OpcItemServer.h"
#include "servers/opcda/OpcDaIdl.h"

namespace zorvu {

class TGroupImpl;

class TAsyncTask {
 public:
  TAsyncTask(TGroupImpl& AGroup, uint32_t ATransactionID);
  virtual ~TAsyncTask() = default;
  TAsyncTask(const TAsyncTask&) = delete;
  TAsyncTask& operator=(const TAsyncTask&) = delete;

  // On the loop: nothing when deleted; else out of the queue and Process (unless blocked).
  void DoProcess();

  bool Deleted = false;   // out of the group's queue (done, cancelled, or the group went)
  bool Canceled = false;  // taken out by Cancel2
  bool BlockProcess = false;
  uint32_t TransactionID;
  uint32_t CancelID;

 protected:
  virtual void Process() = 0;
  TGroupImpl* FGroup;
};

// One requested item as the task keeps it.
struct TAsyncItemRef {
  OPCHANDLE hServer = 0;
  OPCHANDLE hClient = 0;
  uint32_t MaxAge = 0;
};

// Read (AMaxAges null: from device) or ReadMaxAge of listed items.
class TAsyncReadTask : public TAsyncTask {
 public:
  // Unknown handles get OPC_E_INVALIDHANDLE in AErrors and make AResult S_FALSE; with no
  // known item the task is blocked.
  TAsyncReadTask(TGroupImpl& AGroup, uint32_t ATransactionID, uint32_t ACount, const OPCHANDLE* AHandles,
                 const uint32_t* AMaxAges, HRESULT* AErrors, HRESULT& AResult);

 protected:
  void Process() override;

 private:
  std::vector<TAsyncItemRef> FItems;
  bool FMaxAge;
  FILETIME FActualTimestamp{};
};

// Refresh2 (from cache or device) or RefreshMaxAge of the group's active items.
class TRefreshTask : public TAsyncTask {
 public:
  // Raises EOpcError E_FAIL when the group has no active item.
  TRefreshTask(TGroupImpl& AGroup, uint32_t ATransactionID, OPCDATASOURCE ASource, bool AMaxAge, uint32_t AAge);

 protected:
  void Process() override;

 private:
  std::vector<OPCHANDLE> FActiveList;
  OPCDATASOURCE FSource;
  bool FMaxAge;
  uint32_t FAge;
  FILETIME FActualTimestamp{};
};

// One asynchronous write on its own thread.
class TDAWriteAsynchTask {
 public:
  TDAWriteAsynchTask(OPCHANDLE AhGroup, uint32_t ATransactionID);
  ~TDAWriteAsynchTask();  // joins the thread; a stream not taken is released
  TDAWriteAsynchTask(const TDAWriteAsynchTask&) = delete;
  TDAWriteAsynchTask& operator=(const TDAWriteAsynchTask&) = delete;

  void AddValue(uint32_t AServerHandle, OPCHANDLE AClientHandle, Value AValue);
  uint32_t Count() const { return static_cast<uint32_t>(FServerHandles.size()); }
  // Takes the stream's reference and starts the thread.
  void Start(IStream* AEventStream);
  // The client cancelled: a device write not yet sent is dropped, one already sent ends as
  // it is; the completion becomes OnCancelComplete.
  void Cancel();
  // The group goes: no callback at all.
  void Finish();
  void Join();
  bool Done() const { return FDone.load(std::memory_order_acquire); }
  uint32_t CancelID() const { return FCancelID; }

 private:
  void DoWork();

  OPCHANDLE FhGroup;
  uint32_t FTransactionID;
  uint32_t FCancelID;
  TCancelFlag FCanceled = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> FSilenced{false};
  std::atomic<bool> FDone{false};
  IStream* FEventStream = nullptr;
  std::vector<uint32_t> FServerHandles;
  std::vector<OPCHANDLE> FClientHandles;
  std::vector<Value> FValues;
  std::vector<HRESULT> FErrors;
  std::jthread FThread;
};

}  // namespace zorvu
