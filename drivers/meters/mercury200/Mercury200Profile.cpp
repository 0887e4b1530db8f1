// TMercury20x: the half-hour power profile served as history. The archive block reads four
// hours (eight values) per answer, from midnight of the window's first day until the cursor
// passes its end; the values are then ordered and cut to the request.
#include <algorithm>
#include <cmath>
#include <vector>

#include "drivers/meters/mercury200/Mercury200Codec.h"
#include "drivers/meters/mercury200/Mercury200Device.h"
#include "model/DeviceRequestLock.h"
#include "model/TagsList.h"

namespace zorvu {

namespace {

constexpr int64_t kHalfHour = 30;      // minutes
constexpr int64_t kSlice = 240;        // minutes per answer

// Times of the profile count in whole minutes; a stamp is built as a date and a time of day,
// so it compares equal to the same moment a client encoded.
int64_t Minutes(TDateTime ADate) { return ADate <= 0 ? 0 : std::llround(ADate * 1440.0); }
TDateTime Stamp(int64_t AMinutes) {
  if (AMinutes <= 0) return 0;
  const int64_t day = AMinutes / 1440, rest = AMinutes % 1440;
  return static_cast<double>(day) + EncodeTime(static_cast<int>(rest / 60), static_cast<int>(rest % 60), 0, 0);
}

}  // namespace

void TMercury20x::FailHistoryOperations() {
  FArchiveReadBlock->SetEnable(false);
  FArchiveReadBlock->Tags().Clear();
  for (int i = 0; i < FHistOperations.Count(); ++i) {
    THistoryOperation* op = FHistOperations.GetOperation(i);
    op->ClearResults();
    op->SetSuccess(false);
    op->SetReady(true);
  }
  FHistOperations.Clear();
  FReadHistoryTags->Clear();
  FHistOperation = TMerc200HistOperation::choNone;
}

bool TMercury20x::CheckHistoryOperations() {
  TWriteLockGuard lock;
  // Connected is set by a read that succeeded: a device that reads nothing but its profile
  // is not failed for the lack of one (its own slices' failures end the request).
  bool polls = false;
  for (int i = 0; i < FReadBlocks->Count() && !polls; ++i)
    polls = FReadBlocks->GetItem(i) != FArchiveReadBlock.get() && FReadBlocks->GetItem(i)->GetEnable();
  if (!TagBool(FConnectedTag) && polls) {
    FailHistoryOperations();
    return false;
  }
  for (int i = FHistOperations.Count() - 1; i >= 0; --i) {
    THistoryOperation* op = FHistOperations.GetOperation(i);
    if (!op->Canceled()) continue;
    if (i == 0) {
      // A slice still on its way adds nothing: the block forgets the request's tags.
      FReadHistoryTags->Clear();
      FArchiveReadBlock->SetEnable(false);
      FArchiveReadBlock->Tags().Clear();
      FHistOperation = TMerc200HistOperation::choNone;
    }
    op->ClearResults();
    op->SetReady(true);
    FHistOperations.Delete(i);
  }
  if (FHistOperations.Count() > 0) return true;
  FHistOperation = TMerc200HistOperation::choNone;
  return false;
}

void TMercury20x::EndHistoryOperation(bool ASuccess) {
  TWriteLockGuard lock;
  FArchiveReadBlock->SetEnable(false);
  FArchiveReadBlock->Tags().Clear();
  FReadHistoryTags->Clear();
  FHistOperations.EndFirst(ASuccess);
  FHistOperation = TMerc200HistOperation::choNone;
}

void TMercury20x::CompleteHistoryTags() {
  TWriteLockGuard lock;
  FArchiveReadBlock->SetEnable(false);
  FHistOperation = TMerc200HistOperation::choNone;
  if (FHistOperations.Count() == 0) return;
  const THistoryOperationPtr op = FHistOperations.Shared(0);
  for (int i = 0; i < FArchiveReadBlock->Tags().Count(); ++i) {
    const auto* tag = static_cast<THistoryTag*>(FArchiveReadBlock->Tags().GetItem(i));
    if (THistoryValuesSet* set = op->GetValuesSetByTag(tag)) {
      // Slices start at midnight: what lies outside the window goes first, so the bounds
      // routine (which keeps the first value of a one-moment request) sees only the window.
      std::vector<THistoryValue> inside;
      for (int k = 0; k < set->ValuesCount(); ++k) {
        const THistoryValue& v = *set->GetValue(k);
        const int64_t at = Minutes(v.TimeStamp);
        if (at >= Minutes(FStartTime) && at <= Minutes(FEndTime)) inside.push_back(v);
      }
      set->ClearResults();
      for (const THistoryValue& v : inside) set->Add(v.Value, v.TimeStamp, v.Quality);
      set->Sort(FSortAsc);
      set->ProcessBounds(*op);
    }
  }
  FArchiveReadBlock->Tags().Clear();
  if (FReadHistoryTags->Count() == 0) {
    FHistOperations.ReadyFirst();
  }
}

void TMercury20x::ProcessHistory() {
  TWriteLockGuard lock;
  if (!CheckHistoryOperations()) return;
  THistoryOperation* op = FHistOperations.GetOperation(0);
  switch (FHistOperation) {
    case TMerc200HistOperation::choNone: {
      if (FReadHistoryTags->Count() == 0)
        for (int i = 0; i < op->ItemsCount(); ++i) {
          THistoryValuesSet* set = op->GetItems(i);
          auto* tag = dynamic_cast<TMerc200HistoryTag*>(set->Tag());
          if (!tag) continue;
          tag->SetAdwiseTime(DateTimeToUnixMs(set->AdwiseTime()));
          FReadHistoryTags->Add(tag);
        }
      FArchiveReadBlock->Tags().Clear();
      // A request with none of this device's archive tags has nothing to wait for.
      const auto* first = static_cast<TMerc200HistoryTag*>(FReadHistoryTags->GetItem(0));  // null when empty
      if (!first) {
        EndHistoryOperation(true);
        return;
      }
      const int64_t advise = first->AdwiseTime();
      const TMerc200Period period = first->HistPeriod();
      while (FReadHistoryTags->Count() > 0) {
        auto* tag = static_cast<TMerc200HistoryTag*>(FReadHistoryTags->GetItem(0));
        if (tag->AdwiseTime() != advise || tag->HistPeriod() != period) break;
        FArchiveReadBlock->AddTag(tag);
        FReadHistoryTags->Delete(0);
      }
      FEnergyTime = Stamp(Minutes(Now()) / kHalfHour * kHalfHour);
      FHistOperation = TMerc200HistOperation::choQueue;
      return;
    }
    case TMerc200HistOperation::choQueue: {
      const int64_t S = Minutes(op->StartTime()), E = Minutes(op->EndTime()), N = op->Count();
      const int64_t now = Minutes(FEnergyTime);
      int64_t start = 0, end = 0;
      FSortAsc = true;
      if (S == 0 && E == 0 && N == 0) {
        const auto* first = static_cast<THistoryTag*>(FArchiveReadBlock->Tags().GetItem(0));
        start = first ? Minutes(UnixMsToDateTime(first->AdwiseTime())) : 0;
        end = now;
      } else if (S == 0) {
        // The latest values up to the end; without an end, up to the current half hour.
        end = E != 0 ? E : now;
        start = end - N * kHalfHour;
        FSortAsc = false;
      } else if (E == 0) {
        start = S, end = S + N * kHalfHour;
      } else if (S < E) {
        start = S, end = E;
      } else if (S > E) {
        start = E, end = S, FSortAsc = false;
      } else {
        start = S, end = S + kHalfHour;
      }
      FStartTime = Stamp(start);
      FEndTime = Stamp(end);
      if (start > now) {
        // Nothing recorded there yet.
        FHistOperation = TMerc200HistOperation::choNone;
        FArchiveReadBlock->Tags().Clear();
        if (FReadHistoryTags->Count() == 0) {
          FHistOperations.ReadyFirst();
        }
        return;
      }
      FCurrTime = Stamp(std::max<int64_t>(start, 0) / 1440 * 1440);
      FReadCounter = 0;
      FHistOperation = TMerc200HistOperation::choData;
      return;
    }
    case TMerc200HistOperation::choData:
      if ((op->Count() > 0 && FReadCounter >= op->Count()) || Minutes(FCurrTime) > Minutes(FEndTime)) {
        CompleteHistoryTags();
        return;
      }
      if (!FArchiveReadBlock->GetEnable()) {
        FArchiveReadBlock->SetEnable(true);
        FArchiveReadBlock->SetFail(false);
        FArchiveReadBlock->SetLastPollTime(0);
      }
      return;
  }
}

uint16_t TMercury20x::DecodeProfileAnswer(const std::vector<uint8_t>& AAnswer) {
  Value values[MERC200_PROFILE_RECORDS];
  if (!Merc200DecodeProfile(AAnswer.data(), AAnswer.size(), values)) return QualityDeviceFailure;
  TWriteLockGuard lock;
  THistoryOperation* op = FHistOperations.Count() > 0 ? FHistOperations.GetOperation(0) : nullptr;
  // A request cancelled meanwhile takes nothing from a late slice.
  if (op && !op->Canceled() && FHistOperation == TMerc200HistOperation::choData) {
    const int64_t cursor = Minutes(FCurrTime);
    for (int i = 0; i < FArchiveReadBlock->Tags().Count(); ++i) {
      const auto* tag = static_cast<THistoryTag*>(FArchiveReadBlock->Tags().GetItem(i));
      THistoryValuesSet* set = op->GetValuesSetByTag(tag);
      if (!set) continue;
      for (size_t r = 0; r < MERC200_PROFILE_RECORDS; ++r) {
        const int64_t at = cursor + static_cast<int64_t>(r) * kHalfHour;
        set->Add(values[r], Stamp(at), values[r].IsNull() ? QualityUncertain : QualityGood);
        set->SetAdwiseTime(Stamp(at + kHalfHour));
        ++FReadCounter;
      }
    }
  }
  FCurrTime = Stamp(Minutes(FCurrTime) + kSlice);
  FArchiveReadBlock->SetEnable(false);
  return QualityGood;
}

}  // namespace zorvu
