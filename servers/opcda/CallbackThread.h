#pragma once
// One callback thread per client: the loop queues each data change (and, later, each
// read completion) here, and this thread calls the client's IOPCDataCallback in queue
// order, so a slow client delays only its own callbacks. The sink is found in the Global
// Interface Table by the group's cookie; a cookie of 0xFFFFFFFF drops the call.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "servers/opc/OpcItemServer.h"
#include "servers/opcda/OpcDaIdl.h"

namespace zorvu {

constexpr uint32_t NO_CALLBACK_COOKIE = 0xFFFFFFFFu;

// A failed client call: its HRESULT.
class EOleError : public std::runtime_error {
 public:
  EOleError(HRESULT ACode, const std::string& AText) : std::runtime_error(AText), FCode(ACode) {}
  HRESULT ErrorCode() const { return FCode; }

 private:
  HRESULT FCode;
};

class TAsyncCallbackOperation {
 public:
  explicit TAsyncCallbackOperation(uint32_t ACookie) : InterfaceCookie(ACookie) {}
  virtual ~TAsyncCallbackOperation() = default;
  virtual void Perform() = 0;
  uint32_t InterfaceCookie;
};

// OnDataChange (AKind 0) or OnReadComplete (AKind 1) of one group.
class TAsyncCallbackOnDataChange : public TAsyncCallbackOperation {
 public:
  TAsyncCallbackOnDataChange(uint32_t ACookie, TOpcGroupRef AGroup, int AKind, uint32_t ACount);
  ~TAsyncCallbackOnDataChange() override;
  void Perform() override;

  uint32_t TransactionID = 0;
  OPCHANDLE hClientGroup = 0;
  HRESULT MasterQuality = S_OK;
  HRESULT MasterError = S_OK;
  uint32_t Count;
  std::vector<OPCHANDLE> ClientHandles;
  std::vector<VARIANT> Values;
  std::vector<uint16_t> Qualities;
  std::vector<FILETIME> Timestamps;
  std::vector<HRESULT> Errors;

 private:
  TOpcGroupRef FGroup;
  int FKind;
};

// OnCancelComplete of a queued read or refresh that the client cancelled.
class TAsyncCallbackOnCancelComplete : public TAsyncCallbackOperation {
 public:
  TAsyncCallbackOnCancelComplete(uint32_t ACookie, uint32_t ATransactionID, OPCHANDLE AhClientGroup)
      : TAsyncCallbackOperation(ACookie), FTransactionID(ATransactionID), FhClientGroup(AhClientGroup) {}
  void Perform() override;

 private:
  uint32_t FTransactionID;
  OPCHANDLE FhClientGroup;
};

class TAsyncCallbackThread {
 public:
  TAsyncCallbackThread();
  ~TAsyncCallbackThread();  // asks the thread to end and joins it; queued calls are dropped
  void Invoke(std::unique_ptr<TAsyncCallbackOperation> AOperation);
  // Drops queued calls of a sink that was unadvised.
  void ClearOperationsOnInterface(uint32_t ACookie);
  void Terminate();
  size_t Queued();

 private:
  void Execute(std::stop_token AStop);

  std::mutex FLock;
  std::condition_variable_any FTrigger;
  std::deque<std::unique_ptr<TAsyncCallbackOperation>> FOperationList;
  std::jthread FThread;
};

}  // namespace zorvu
