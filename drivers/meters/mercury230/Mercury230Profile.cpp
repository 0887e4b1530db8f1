// TMercury230: the power profile served as history. A pass reads the service values the
// records need, plans where in the meter's ring the interval starts, then reads records
// one by one and files them into the request's value sets.
#include <cmath>
#include <string>

#include "drivers/meters/mercury230/Mercury230Device.h"
#include "model/DeviceRequestLock.h"
#include "model/TagsList.h"

namespace zorvu {

namespace {

constexpr const char* kServiceFailed = "Не удалось прочитать параметры профиля мощности";

// Multiplies the day-based TDateTime by 1440, so the result is whole minutes with the seconds
// dropped, whatever the name says. The added 1e-7 keeps a product such as 749.9999999 from
// flooring to 749 instead of 750.
int64_t DropSeconds(TDateTime ADate) { return static_cast<int64_t>(std::floor(ADate * 1440.0 + 1e-7)); }

}  // namespace

// Acts only on service blocks during the choAux stage. A failed block, or a null value left in any
// tag that another owner holds, sets FEnergyMistake, and the next choAux turn of ProcessHistory
// turns that into a failed operation. A failed power-loss block only sets FPowerLossTag to false.
void TMercury230::HistoryBlockDone(TMercuryBlock* ABlock, bool AGood) {
  if (FHistOperation != choAux || !IsServiceBlock(ABlock)) return;
  if (ABlock == FPowerLossBlock) {
    // A meter without loss accounting does not stop the pass.
    if (!AGood) FPowerLossTag->SetValue(Value(false));
    return;
  }
  if (!AGood) {
    FEnergyMistake = true;
    return;
  }
  // A value the answer could not give (an unknown meter constant, say) never comes.
  for (int i = 0; i < ABlock->Tags().Count(); ++i) {
    TTag* tag = ABlock->Tags().GetItem(i);
    if (tag->Owner() != this && tag->GetRawValue().IsNull()) FEnergyMistake = true;
  }
}

// Advances the history state machine one step per call, under the write lock. choNone gathers the
// tags, choAux waits for the service blocks, choQueue plans the pass and choData arms the next
// record read. DecodeMemory files the records between these calls.
void TMercury230::ProcessHistory() {
  TWriteLockGuard lock;
  if (!CheckHistoryOperations()) return;
  switch (FHistOperation) {
    case choNone: {
      if (!TakeHistoryTags()) return;
      // Only the leading tags that share the first tag's advise time join FOperTags, and the rest
      // stay queued. Advise times 600, 600, 660 take the first two.
      const int64_t advise = static_cast<THistoryTag*>(FReadHistoryTags->GetItem(0))->AdwiseTime();
      while (FReadHistoryTags->Count() > 0) {
        auto* tag = static_cast<TMercuryHistoryTag*>(FReadHistoryTags->GetItem(0));
        if (tag->AdwiseTime() != advise) break;
        FOperTags.push_back(tag);
        FReadHistoryTags->Delete(0);
      }
      // Service blocks are switched on here and switched off on both choAux exits, so they are
      // polled only while the pass waits for them.
      EnableServiceBlocks(true, 255);
      FHistOperation = choAux;
      // Cleared before the service answers arrive, because HistoryBlockDone only ever sets it.
      FEnergyMistake = false;
      return;
    }
    case choAux:
      if (FEnergyMistake) {
        MessageString(kServiceFailed);
        EndHistoryOperation(false);
        EnableServiceBlocks(false, 255);
      } else if (AreServiceTagsRead()) {
        EnableServiceBlocks(false, 255);
        // With FEnableArchiveTag off, the operation ends successfully after the service reads
        // alone.
        if (!TagBool(FEnableArchiveTag)) EndHistoryOperation(true);
        else FHistOperation = choQueue;
      }
      return;
    case choQueue: PlanPass(); return;
    case choData: PlanRead(); return;
  }
}

bool TMercury230::PlanPass() {
  const double T = TagNumber(FTiTag);
  const double A = TagNumber(FATag);
  // The negated tests also reject a NaN from an unread tag. t is the number of minutes each record
  // advances the expected time, and A divides the pulse counts in DecodeMemory.
  if (!(T >= 1) || !(A > 0)) {
    // Neither can divide: the meter's profile cannot be read.
    MessageString("Профиль мощности не читается: период интегрирования или постоянная счетчика равны 0");
    EndHistoryOperation(false);
    return false;
  }
  const int64_t t = static_cast<int64_t>(T);
  const std::optional<TDateTime> lastTime = TagDate(FEnergyTime);
  if (!lastTime) {
    // A later read of the profile state brought no valid time of the last record.
    MessageString(kServiceFailed);
    EndHistoryOperation(false);
    return false;
  }
  const int64_t last = DropSeconds(*lastTime);
  int64_t start = 0;
  if (!PlanInterval(t, last, start)) return false;
  FCurrTime = FromMinutes(last);
  const int64_t lastAddr = static_cast<int64_t>(TagNumber(FEnergyOffsetTag));
  FMaxRowsCount = TagNumber(FMemory3Tag) == 1048 && !FPowerLoss ? 8192 : 4096;
  // The record count between start and last is capped at the ring size. With last 1000, start 700
  // and t 30 it is 10 rows, so the read begins 10 strides before lastAddr.
  int64_t rows = std::min<int64_t>(std::llabs(last - start) / t, FMaxRowsCount);
  int64_t addr = lastAddr - rows * MERC230_RECORD_STRIDE;
  // A negative address means the interval starts before address 0. With an overflowed ring the
  // start wraps toward the ring's end by FMaxRowsCount strides. Otherwise only the records that
  // exist are read from 0: a lastAddr of 3 strides gives rows 3.
  if (addr < 0) {
    if (TagBool(FEnergyOverflowTag)) {
      addr += int64_t(FMaxRowsCount) * MERC230_RECORD_STRIDE;
    } else {
      addr = 0;
      rows = lastAddr / MERC230_RECORD_STRIDE;
    }
  }
  FCurrentAddr = static_cast<int32_t>(addr);
  FReadCounter = 0;
  FReadenBytes = 0;
  FCorrectArchiveDT = false;
  FProcessedRows = 0;
  // The time the first record read should carry. DecodeMemory advances it by t for every slot.
  FMustBeTime = FromMinutes(last - rows * t);
  FTimesList.clear();
  // At most one trip round the ring.
  FPassBudget = FMaxRowsCount + 1u;
  FHistOperation = choData;
  return true;
}

void TMercury230::PlanRead() {
  THistoryOperation* op = FHistOperations.GetOperation(0);
  // Ends the pass once the request's record count is met (a count of 0 sets no limit) or the next
  // expected time lies past FEndTime.
  if ((op->Count() != 0 && FReadCounter >= op->Count()) || Minutes(FMustBeTime) > Minutes(FEndTime)) {
    CompleteHistoryTags();
    return;
  }
  // When less than one whole record is left before the end of a ring of FMaxRowsCount strides,
  // reading continues from address 0.
  const int64_t left = int64_t(FMaxRowsCount) * MERC230_RECORD_STRIDE - FCurrentAddr;
  if (left < MERC230_RECORD_STRIDE) FCurrentAddr = 0;
  // The records of one answer lie 15 bytes apart while the memory keeps them 16 apart:
  // until that is settled every exchange reads one record.
  FArchiveReadBlock->SetBytes(static_cast<uint8_t>(MERC230_RECORD_SIZE));
  FArchiveReadBlock->SetEnable(true);
  FArchiveReadBlock->SetLastPollTime(0);
}

// Decodes the answer armed by PlanRead record by record. Each value is filed into the first
// operation's value sets until the pass ends or the answer is used up.
uint16_t TMercury230::DecodeMemory(const uint8_t* AData, size_t ALength) {
  if (FHistOperation != choData) return QualityCommFailure;
  if (ALength < MERC230_RECORD_SIZE) {
    IncCounter(FBadTag);
    return QualityCommFailure;
  }
  // The serving threads append and cancel requests under this lock.
  TWriteLockGuard lock;
  if (FHistOperations.Count() == 0) {
    FArchiveReadBlock->SetEnable(false);
    return QualityGood;
  }
  const THistoryOperationPtr op = FHistOperations.Shared(0);
  const int64_t t = static_cast<int64_t>(TagNumber(FTiTag));
  const double A = TagNumber(FATag);
  const std::optional<TDateTime> lastTime = TagDate(FEnergyTime);
  if (!lastTime) {
    MessageString(kServiceFailed);
    EndHistoryOperation(false);
    return QualityGood;
  }
  const int64_t energyTime = DropSeconds(*lastTime);
  const int64_t end = Minutes(FEndTime);
  // The factor applied to every value: the meter's Ku·Ki tags, the configured FKu·FKi, or 1 when
  // neither is selected.
  double ratio = 1.0;
  if (FUseKoef == ktDevice) ratio = TagNumber(FKuTag) * TagNumber(FKiTag);
  else if (FUseKoef == ktManual) ratio = FKu * FKi;
  size_t pos = 0;
  // Moves past one record and one expected slot together. The duplicate-time branch below moves
  // only the position, so a repeated time uses up no slot.
  auto advance = [&] {
    pos += MERC230_RECORD_SIZE;
    FReadenBytes += MERC230_RECORD_SIZE;
    FCurrentAddr += MERC230_RECORD_STRIDE;
    ++FProcessedRows;
    FMustBeTime = FromMinutes(Minutes(FMustBeTime) + t);
    FCurrTime = FMustBeTime;
  };
  // Files a value at the slot time and sets the set's advise time one period later, so a follow-up
  // request starts after the last slot delivered.
  auto add = [&](TMercuryHistoryTag* ATag, const Value& AValue, int64_t AAt, uint32_t AQuality) {
    if (THistoryValuesSet* set = op->GetValuesSetByTag(ATag)) {
      set->Add(AValue, FromMinutes(AAt), AQuality);
      set->SetAdwiseTime(FromMinutes(AAt + t));
    }
  };
  while (ALength - pos >= MERC230_RECORD_SIZE) {
    if (FPassBudget == 0) {
      MessageString("Профиль мощности: пройден весь массив без результата");
      EndHistoryOperation(false);
      return QualityGood;
    }
    --FPassBudget;
    TMerc230Record record;
    Merc230DecodeRecord(AData + pos, ALength - pos, record);
    FCorrectArchiveDT = record.TimeValid;
    const int64_t must = Minutes(FMustBeTime);
    // A record with an invalid time uses up its slot with nothing filed. The pass ends once that
    // slot passes the meter's last record or FEndTime.
    if (!record.TimeValid) {
      advance();
      if (Minutes(FMustBeTime) > energyTime || Minutes(FMustBeTime) > end) {
        CompleteHistoryTags();
        return QualityGood;
      }
      continue;
    }
    if (FProcessedRows >= FMaxRowsCount) {
      CompleteHistoryTags();
      return QualityGood;
    }
    const int64_t at = Minutes(record.Time);
    const std::string text = std::to_string(at);
    if (std::find(FTimesList.begin(), FTimesList.end(), text) != FTimesList.end()) {
      // The clock was set back: the time was delivered already.
      pos += MERC230_RECORD_SIZE;
      FCurrentAddr += MERC230_RECORD_STRIDE;
      ++FProcessedRows;
      continue;
    }
    if (must > energyTime || must > end) {
      CompleteHistoryTags();
      return QualityGood;
    }
    // A record belongs to slot must when it falls in (must - t, must]; with t 30 and must 600 that
    // is 571..600. Otherwise the slot gets null uncertain values. A later record such as 630 is
    // kept and retried against the moved slot, while an earlier one is used up together with the
    // slot.
    if (!(at > must - t && at <= must)) {
      for (TMercuryHistoryTag* tag : FOperTags) add(tag, Value::Null(), must, QualityUncertain);
      if (at > must) {
        // A period the meter did not record: the record that follows keeps its own slot.
        FMustBeTime = FromMinutes(must + t);
        FCurrTime = FMustBeTime;
        continue;
      }
      FTimesList.push_back(text);
      advance();
      continue;
    }
    FCurrTime = FMustBeTime;
    if (op->Count() != 0 && FReadCounter >= op->Count()) {
      CompleteHistoryTags();
      return QualityGood;
    }
    // Slots before FStartTime are used up without filing values.
    if (must < Minutes(FStartTime)) {
      advance();
      continue;
    }
    FTimesList.push_back(text);
    for (TMercuryHistoryTag* tag : FOperTags) {
      if (tag->Name() == "Valid") {
        add(tag, Value((record.Status & 0x02) == 0), must, QualityGood);
      } else if (tag->Name() == "Duration") {
        add(tag, Value(record.Period), must, QualityGood);
      } else {
        // Tag indexes 7 and 8 take pulse word 0, 9 and 10 word 1, up to 13 and 14 for word 3.
        // Other indexes, and the word 0xFFFF, give a null uncertain value, and the continue moves
        // only to the next tag.
        const int k = (tag->Index() - 7) / 2;
        const uint16_t w = k >= 0 && k < 4 ? record.Pulses[k] : 0xFFFF;
        if (w == 0xFFFF) {
          add(tag, Value::Null(), must, QualityUncertain);
          continue;
        }
        // Energy is w / (2A) and power is w·60 / (2A·t). With w 300, A 1000 and t 30 these give
        // 0.15 and 0.3 before the ratio is applied.
        const double value = tag->Energy() ? w / (2.0 * A) : w * 60.0 / (2.0 * A * double(t));
        add(tag, Value(value * ratio), must, QualityGood);
      }
    }
    advance();
    ++FReadCounter;
  }
  // With the answer used up, the block stays off until the next choData turn of ProcessHistory
  // re-arms it through PlanRead.
  FArchiveReadBlock->SetEnable(false);
  return QualityGood;
}

}  // namespace zorvu
