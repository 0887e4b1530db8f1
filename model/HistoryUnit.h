#pragma once
// History read requests: one request (THistoryOperation) per device for an OPC HDA raw
// read, one set of values (THistoryValuesSet) per requested history tag. The serving
// thread makes and queues them; the device's history step fills them and marks them
// ready; the serving thread reads them after it saw `Ready`, or gives up after its wait
// limit (the request is then cancelled and its items fail).
//
// Requests are shared: the device's queue keeps its reference until it has answered,
// so a client that gave up never frees a request the device is still working on.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/TimeUtils.h"
#include "foundation/Value.h"
#include "model/ClientWait.h"
#include "platform/HResult.h"

namespace zorvu {

class THistoryTag;
class THistoryOperation;

struct THistoryValue {
  zorvu::Value Value;
  TDateTime TimeStamp = 0;  // local time
  uint32_t Quality = 0;
};

class THistoryValuesSet {
 public:
  explicit THistoryValuesSet(THistoryTag* ATag = nullptr, uint32_t AhServer = 0) : FTag(ATag), FhServer(AhServer) {}

  THistoryTag* Tag() const { return FTag; }
  TDateTime AdwiseTime() const { return FAdwiseTime; }
  void SetAdwiseTime(TDateTime AValue) { FAdwiseTime = AValue; }
  uint32_t hClient() const { return FhClient; }
  void SethClient(uint32_t AValue) { FhClient = AValue; }
  uint32_t hServer() const { return FhServer; }
  HRESULT Quality() const { return FQuality; }
  void SetQuality(HRESULT AValue) { FQuality = AValue; }

  int Add(const Value& AValue, TDateTime ATimeStamp, uint32_t AQuality);
  // nullptr at or beyond ValuesCount.
  const THistoryValue* GetValue(int AIndex) const;
  int ValuesCount() const { return static_cast<int>(FValues.size()); }
  void ClearResults() { FValues.clear(); }

  // Orders the values by time stamp.
  void Sort(bool AAscending);
  // Keeps the values the request's start, end, count and bound flags ask for.
  void ProcessBounds(const THistoryOperation& AOperation);

  // The item's result for the client: the set's quality when it has values, else
  // "no data" when the device was read, E_FAIL when it was not.
  HRESULT ItemResult(bool ASuccess) const;

 private:
  THistoryTag* FTag;
  TDateTime FAdwiseTime = 0;
  uint32_t FhClient = 0;
  uint32_t FhServer;
  std::vector<THistoryValue> FValues;
  HRESULT FQuality = S_OK;
};

class THistoryOperation {
 public:
  THistoryOperation() = default;
  THistoryOperation(const THistoryOperation&) = delete;
  THistoryOperation& operator=(const THistoryOperation&) = delete;

  int AddValuesSet(uint32_t AhServer, THistoryTag* ATag);
  // nullptr at or beyond ItemsCount.
  THistoryValuesSet* GetItems(int AIndex) const;
  THistoryValuesSet* GetValuesSetByTag(const THistoryTag* ATag) const;
  int ItemsCount() const { return static_cast<int>(FTagsSets.size()); }
  void ClearResults();

  bool Success() const { return FSuccess; }
  void SetSuccess(bool AValue) { FSuccess = AValue; }
  TDateTime StartTime() const { return FStartTime; }
  void SetStartTime(TDateTime AValue) { FStartTime = AValue; }
  TDateTime EndTime() const { return FEndTime; }
  void SetEndTime(TDateTime AValue) { FEndTime = AValue; }
  uint32_t Count() const { return FCount; }
  void SetCount(uint32_t AValue) { FCount = AValue; }
  bool Bound() const { return FBound; }
  void SetBound(bool AValue) { FBound = AValue; }
  bool DataPresent() const { return FDataPresent; }
  void SetDataPresent(bool AValue) { FDataPresent = AValue; }

  // Set by the device last, after every value and flag.
  bool Ready() const { return FReady.Get(); }
  void SetReady(bool AValue) { FReady.Set(AValue); }
  bool WaitReady(uint64_t ADeadlineTick) const { return FReady.WaitUntil(ADeadlineTick); }

  // The result of item AIndex for the client. A request that is not ready (the client
  // gave up waiting) fails every item without looking at its set, which the device
  // may still be writing.
  HRESULT ItemResult(int AIndex) const;

  // The client gave up (or went away): the device answers at once with no values.
  bool Canceled() const { return FCanceled.load(std::memory_order_acquire); }
  void Cancel() { FCanceled.store(true, std::memory_order_release); }

 private:
  std::vector<std::unique_ptr<THistoryValuesSet>> FTagsSets;
  bool FSuccess = true;
  TDateTime FStartTime = 0;
  TDateTime FEndTime = 0;
  uint32_t FCount = 0;
  bool FBound = false;
  bool FDataPresent = false;
  TReadyFlag FReady;
  std::atomic<bool> FCanceled{false};
};

using THistoryOperationPtr = std::shared_ptr<THistoryOperation>;

class THistoryOperationsList {
 public:
  int Add(THistoryOperationPtr AOperation);
  void Delete(int AIndex);
  void Remove(const THistoryOperation* AOperation);
  // Takes the first request out, then marks it ready (out first: the serving thread that
  // Ready wakes sees the list without it). Nothing when the list is empty.
  void ReadyFirst();
  // The same for a first request that failed or was given up: its results dropped, ASuccess set.
  void EndFirst(bool ASuccess);
  void Clear() { FOpersList.clear(); }
  // nullptr at or beyond Count.
  THistoryOperation* GetOperation(int AIndex) const;
  const THistoryOperationPtr& Shared(int AIndex) const { return FOpersList.at(AIndex); }
  int Count() const { return static_cast<int>(FOpersList.size()); }

  // The serving thread's wait: until every request is ready or ALimitMs has passed.
  // Requests still not ready then are cancelled. True when all were ready.
  bool WaitAll(uint64_t ALimitMs) const;
  bool WaitAllUntil(uint64_t ADeadlineTick) const;

 private:
  std::vector<THistoryOperationPtr> FOpersList;
};

}  // namespace zorvu
