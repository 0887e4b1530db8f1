/*
 * Implements the value sets, requests and request queue of history reads. A device step adds
 * values to each set, then Sort and ProcessBounds trim them to the request's time range and count.
 * The request goes back to the client through ReadyFirst or EndFirst, which take it off the queue
 * before flagging it ready. The serving thread waits on the queue against one deadline and turns
 * each set into an item result.
 */
#include "model/HistoryUnit.h"

#include <algorithm>

#include "foundation/Clock.h"

namespace zorvu {

int THistoryValuesSet::Add(const Value& AValue, TDateTime ATimeStamp, uint32_t AQuality) {
  FValues.push_back(THistoryValue{AValue, ATimeStamp, AQuality});
  return ValuesCount() - 1;
}

const THistoryValue* THistoryValuesSet::GetValue(int AIndex) const {
  return AIndex >= 0 && AIndex < ValuesCount() ? &FValues[AIndex] : nullptr;
}

void THistoryValuesSet::Sort(bool AAscending) {
  if (FValues.size() < 2) return;
  // stable_sort keeps values with equal time stamps in the order they were added.
  std::stable_sort(FValues.begin(), FValues.end(), [AAscending](const THistoryValue& a, const THistoryValue& b) {
    return AAscending ? a.TimeStamp < b.TimeStamp : a.TimeStamp > b.TimeStamp;
  });
}

void THistoryValuesSet::ProcessBounds(const THistoryOperation& AOperation) {
  const TDateTime start = AOperation.StartTime();
  const TDateTime end = AOperation.EndTime();
  const uint32_t count = AOperation.Count();
  // Zero means "not given" for start, end and count, so with all three zero nothing is trimmed.
  if (FValues.size() < 2 || (start == 0 && end == 0 && count == 0)) return;

  // Equal start and end keep only the first value, before any time filtering.
  if (start != 0 && start == end) {
    FValues.resize(1);
    return;
  }
  // A start later than the end is a backwards read: with start 10 and end 5, the values kept are
  // those stamped from 5 to 10.
  const bool descending = start != 0 && end != 0 && start > end;
  auto outside = [&](const THistoryValue& v) {
    if (start != 0 && (descending ? v.TimeStamp > start : v.TimeStamp < start)) return true;
    if (end != 0 && (descending ? v.TimeStamp < end : v.TimeStamp > end)) return true;
    return false;
  };
  FValues.erase(std::remove_if(FValues.begin(), FValues.end(), outside), FValues.end());

  // "More data" only when values were really cut off: the client then reads on.
  if (count != 0 && FValues.size() > count) {
    // With count 3 and five values left, the first three in their current order stay.
    FValues.resize(count);
    FQuality = OPC_S_MOREDATA;
  }
  // Without Bound, a value stamped exactly at the end time is dropped; this runs after the count
  // cut, so fewer than count values can remain.
  if (end != 0 && !AOperation.Bound()) {
    FValues.erase(std::remove_if(FValues.begin(), FValues.end(),
                                 [end](const THistoryValue& v) { return v.TimeStamp == end; }),
                  FValues.end());
  }
}

HRESULT THistoryValuesSet::ItemResult(bool ASuccess) const {
  // FQuality is OPC_S_MOREDATA after a count cut and S_OK otherwise, unless it was set from
  // outside.
  if (!FValues.empty()) return FQuality;
  return ASuccess ? OPC_S_NODATA : E_FAIL;
}

int THistoryOperation::AddValuesSet(uint32_t AhServer, THistoryTag* ATag) {
  FTagsSets.push_back(std::make_unique<THistoryValuesSet>(ATag, AhServer));
  return ItemsCount() - 1;
}

THistoryValuesSet* THistoryOperation::GetItems(int AIndex) const {
  return AIndex >= 0 && AIndex < ItemsCount() ? FTagsSets[AIndex].get() : nullptr;
}

THistoryValuesSet* THistoryOperation::GetValuesSetByTag(const THistoryTag* ATag) const {
  for (const auto& set : FTagsSets)
    if (set->Tag() == ATag) return set.get();
  return nullptr;
}

void THistoryOperation::ClearResults() {
  for (const auto& set : FTagsSets) set->ClearResults();
}

HRESULT THistoryOperation::ItemResult(int AIndex) const {
  const THistoryValuesSet* set = GetItems(AIndex);
  if (!set || !Ready()) return E_FAIL;
  return set->ItemResult(FSuccess);
}

int THistoryOperationsList::Add(THistoryOperationPtr AOperation) {
  FOpersList.push_back(std::move(AOperation));
  return Count() - 1;
}

void THistoryOperationsList::Delete(int AIndex) {
  if (AIndex >= 0 && AIndex < Count()) FOpersList.erase(FOpersList.begin() + AIndex);
}

void THistoryOperationsList::ReadyFirst() {
  if (FOpersList.empty()) return;
  // The copied pointer keeps the request alive after the erase drops the list's reference, so
  // SetReady acts on a live object.
  const THistoryOperationPtr first = FOpersList.front();
  FOpersList.erase(FOpersList.begin());
  first->SetReady(true);
}

void THistoryOperationsList::EndFirst(bool ASuccess) {
  if (FOpersList.empty()) return;
  // Results are dropped before the flag is set, so a waiter never sees a half-filled set.
  FOpersList.front()->ClearResults();
  FOpersList.front()->SetSuccess(ASuccess);
  ReadyFirst();
}

void THistoryOperationsList::Remove(const THistoryOperation* AOperation) {
  auto it = std::find_if(FOpersList.begin(), FOpersList.end(),
                         [AOperation](const THistoryOperationPtr& p) { return p.get() == AOperation; });
  if (it != FOpersList.end()) FOpersList.erase(it);
}

THistoryOperation* THistoryOperationsList::GetOperation(int AIndex) const {
  return AIndex >= 0 && AIndex < Count() ? FOpersList[AIndex].get() : nullptr;
}

bool THistoryOperationsList::WaitAll(uint64_t ALimitMs) const {
  return WaitAllUntil(GetTickCountMs() + ALimitMs);
}

bool THistoryOperationsList::WaitAllUntil(uint64_t ADeadlineTick) const {
  const uint64_t deadline = ADeadlineTick;
  bool all = true;
  for (const auto& operation : FOpersList) {
    // Every request is measured against the same deadline, not a limit of its own; one not ready
    // by then is cancelled and the loop goes on to the rest.
    if (operation->WaitReady(deadline)) continue;
    operation->Cancel();
    all = false;
  }
  return all;
}

}  // namespace zorvu
