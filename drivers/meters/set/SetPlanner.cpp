// TSetCounter: the power profiles served as history. A pass reads the service values of one
// array, plans where in the meter's ring of hour blocks the interval starts, then reads the
// memory and files the slices into the request's value sets. Each pass is bounded by one
// trip round the ring.
#include <cmath>

#include "drivers/meters/set/SetDevice.h"
#include "foundation/TimeUtils.h"
#include "model/DeviceRequestLock.h"
#include "model/TagsList.h"

namespace zorvu {

namespace {

constexpr const char* kServiceFailed = "Не удалось прочитать параметры профиля мощности";

// Gives a tag's raw value as a double. A missing tag, a Null or empty value, or a conversion that
// throws all give nullopt, so callers treat them as "not read".
std::optional<double> Number(const TTag* ATag) {
  if (!ATag) return std::nullopt;
  try {
    const Value value = ATag->GetRawValue();
    if (value.IsNull() || value.IsEmpty()) return std::nullopt;
    return value.AsDouble();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// Logs the reason, ends the current history operation as failed and disables the service blocks,
// with 255 passed as the array number. It returns false so callers can return its result directly.
bool TSetCounter::FailPass(const char* AWhy) {
  MessageString(AWhy);
  EndHistoryOperation(false);
  EnableServiceBlocks(false, 255);
  return false;
}

// Advances at most one step per call under the write lock. choNone picks tags and starts the
// service reads, choAux waits for them, choQueue plans the pass, and choData plans each memory
// read.
void TSetCounter::ProcessHistory() {
  TWriteLockGuard lock;
  if (!CheckHistoryOperations()) return;
  switch (FHistOperation) {
    case choNone: {
      if (!TakeHistoryTags()) return;
      auto* first = static_cast<TMercuryHistoryTag*>(FReadHistoryTags->GetItem(0));
      // The array number is taken modulo 3 from the first queued tag, and its advise time keys the
      // batch.
      FArrNum = first->ArrNum() % 3;
      const int64_t advise = first->AdwiseTime();
      // Leading tags with the same advise time and array join this pass. The first mismatch stops
      // the loop, so later tags wait for another pass.
      while (FReadHistoryTags->Count() > 0) {
        auto* tag = static_cast<TMercuryHistoryTag*>(FReadHistoryTags->GetItem(0));
        if (tag->AdwiseTime() != advise || tag->ArrNum() != FArrNum) break;
        FOperTags.push_back(tag);
        FReadHistoryTags->Delete(0);
      }
      // The error flag is cleared before the service blocks are enabled, so choAux sees only
      // errors from this read.
      FEnergyMistake[FArrNum] = false;
      EnableServiceBlocks(true, FArrNum);
      FHistOperation = choAux;
      return;
    }
    case choAux:
      // choAux stays put while the service tags are still unread and no error has been flagged.
      if (FEnergyMistake[FArrNum]) {
        FailPass(kServiceFailed);
      } else if (AreServiceTagsRead()) {
        EnableServiceBlocks(false, 255);
        FHistOperation = choQueue;
      }
      return;
    case choQueue: PlanPass(); return;
    case choData: PlanRead(); return;
  }
}

void TSetCounter::PlanPass() {
  const int a = FArrNum;
  // ti is the integration time in minutes, which must be 1..60. A must be positive, and pointer is
  // the array's current write offset.
  const std::optional<double> ti = Number(FTiTag[a]), A = Number(FATag), pointer = Number(FEnergyOffsetTag[a]);
  // An integration time or a constant of 0 cannot divide.
  if (!ti || *ti < 1 || *ti > 60 || !A || *A <= 0 || !pointer) {
    FailPass("Профиль мощности не читается: период интегрирования или постоянная счетчика равны 0");
    return;
  }
  const int64_t t = static_cast<int64_t>(*ti);
  const int64_t hb = SetHourBlockSize(static_cast<uint32_t>(t));
  // o is the number of hour blocks in the ring. FMaxRowsCount × 8 gives the ring size in bytes,
  // which is divided by the hour-block size.
  const int64_t o = int64_t(FMaxRowsCount) * 8 / hb;
  // A later read of the array's state may have brought no valid time of the last slice.
  const std::optional<TDateTime> lastTime = TagDate(FEnergyTime[a]);
  if (!lastTime) {
    FailPass(kServiceFailed);
    return;
  }
  const int64_t last = Minutes(*lastTime);
  int64_t start = 0;
  if (!PlanInterval(t, last, start)) return;
  // Minutes % 1440 % 60 is the minute within the hour. With t = 30 and last at 10:37: lastHour =
  // 10:00, k = 37 / 30 = 1, and header = pointer − 16, which is two 8-byte records back.
  const int64_t lastHour = last - ((last % 1440) % 60);
  const int64_t k = ((last % 1440) % 60) / t;
  const int64_t header = static_cast<int64_t>(*pointer) - (k + 1) * 8;
  FCurrTime = FromMinutes(lastHour);
  const int64_t startHour = start - ((start % 1440) % 60);
  const int64_t minutes = std::llabs(lastHour - startHour);
  // Whole hours from the start hour to the last hour, rounded up and capped at the ring size. From
  // 07:00 to 10:00 this gives 3, and addr = header − 3 × hb.
  const int64_t hours = std::min<int64_t>(minutes / 60 + (minutes % 60 ? 1 : 0), o);
  int64_t addr = header - hours * hb;
  // After a wrap the ring's o blocks lie behind: the first hour asked for is o blocks back.
  if (addr < 0) addr = FEnergyOverflow[a] ? addr + o * hb : 0;
  if (addr < 0) addr = 0;
  FReadCounter = 0;
  FFirstTime = 0;
  // Only the low 16 bits of the address are kept.
  FCurrentAddr = static_cast<int32_t>(addr & 0xFFFF);
  FReadenBytes = 0;
  FCorrectArchiveDT = false;
  // The budget is one full trip round the ring in bytes. Each consumed record takes 8 from it.
  FPassBudget = static_cast<uint32_t>(o * hb);
  FHistOperation = choData;
}

void TSetCounter::PlanRead() {
  THistoryOperation* op = FHistOperations.GetOperation(0);
  // The pass ends once the operation's count is reached, or once a header has been read and the
  // current time has passed the end. A count of 0 means no limit.
  if ((op->Count() != 0 && FReadCounter >= op->Count()) ||
      (FFirstTime != 0 && Minutes(FCurrTime) > Minutes(FEndTime))) {
    CompleteHistoryTags();
    return;
  }
  if (FPassBudget < 8) {
    FailPass("Профиль мощности: пройден весь массив без результата");
    return;
  }
  const std::optional<double> ti = Number(FTiTag[FArrNum]);
  const int64_t hb = SetHourBlockSize(ti ? static_cast<uint32_t>(*ti) : 0);
  if (hb == 0) {
    FailPass("Профиль мощности не читается: период интегрирования или постоянная счетчика равны 0");
    return;
  }
  const int64_t o = int64_t(FMaxRowsCount) * 8 / hb;
  // rest is the number of bytes left before the ring's end. Less than one record wraps the address
  // to 0 and asks for a full answer.
  const int64_t rest = hb * o - FCurrentAddr;
  int64_t records = 0;
  if (rest < 8) {
    FCurrentAddr = 0;
    records = GetMaxInSize() / 8;
  } else {
    records = rest / 8;
  }
  // One byte carries the count: whole records, at least one.
  int64_t bytes = std::min<int64_t>(records * 8, std::min<uint32_t>(GetMaxInSize(), 248) & ~7u);
  if (bytes < 8) bytes = 8;
  FArchiveReadBlock->SetBytes(static_cast<uint8_t>(bytes));
  FArchiveReadBlock->SetEnable(true);
  FArchiveReadBlock->SetLastPollTime(0);
  // The block is added to the read list only once, and later reads just re-enable it.
  if (FReadBlocks->IndexOf(FArchiveReadBlock) < 0) FReadBlocks->Add(FArchiveReadBlock);
}

uint16_t TSetCounter::DecodeArchiveAnswer(const uint8_t* AData, size_t ALength) {
  // Answers that come outside choData, or with a length other than the one requested, count as
  // communication failures.
  if (FHistOperation != choData) return QualityCommFailure;
  if (ALength != FArchiveReadBlock->Bytes()) {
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
  const int a = FArrNum;
  const std::optional<double> ti = Number(FTiTag[a]);
  const uint32_t t = ti ? static_cast<uint32_t>(*ti) : 0;
  const uint32_t hb = SetHourBlockSize(t);
  if (hb == 0) {
    FailPass("Профиль мощности не читается: период интегрирования или постоянная счетчика равны 0");
    return QualityGood;
  }
  FTempBuff.assign(AData, AData + ALength);
  const std::optional<TDateTime> lastTime = TagDate(FEnergyTime[a]);
  if (!lastTime) {
    FailPass(kServiceFailed);
    return QualityGood;
  }
  const int64_t last = Minutes(*lastTime);
  const int64_t start = Minutes(FStartTime), end = Minutes(FEndTime);
  const TSetScale scale = Scale();
  size_t pos = 0;
  auto consume = [&] {
    pos += 8;
    FReadenBytes += 8;
    FCurrentAddr += 8;
    // The budget saturates at 0 rather than wrapping the unsigned value.
    FPassBudget = FPassBudget >= 8 ? FPassBudget - 8 : 0;
  };
  while (ALength - pos >= 8) {
    if (FPassBudget < 8) {
      FailPass("Профиль мощности: пройден весь массив без результата");
      return QualityGood;
    }
    const uint8_t* unit = FTempBuff.data() + pos;
    // A record at an hour-block boundary is that hour's header. A bad header skips records up to
    // the next boundary or the end of the data.
    if (FReadenBytes % hb == 0) {
      FCorrectArchiveDT = false;
      TDateTime hour = 0;
      const TSetHeader header = SetDecodeHeader(unit, hour);
      if (header != TSetHeader::Valid) {
        if (header == TSetHeader::BadSum) MessageString("Несовпала контрольная сумма в заголовке архивной записи");
        do consume();
        while (FReadenBytes % hb != 0 && ALength - pos >= 8);
        continue;
      }
      if (FFirstTime == 0) FFirstTime = hour;
      FCurrTime = hour;
      consume();
      FCorrectArchiveDT = true;
      continue;
    }
    if (!FCorrectArchiveDT) {
      consume();
      continue;
    }
    const int64_t now = Minutes(FCurrTime);
    // The pass completes when the time is out of range or the record limit is reached.
    if (now < Minutes(FFirstTime) || now > end || now > last || (op->Count() != 0 && FReadCounter >= op->Count())) {
      CompleteHistoryTags();
      return QualityGood;
    }
    // Slices before the requested start are stepped over by advancing the time one period.
    if (now < start) {
      FCurrTime = FromMinutes(now + t);
      consume();
      continue;
    }
    for (TMercuryHistoryTag* tag : FOperTags) {
      THistoryValuesSet* set = op->GetValuesSetByTag(tag);
      if (!set) continue;
      // Index & 6 selects one of the four 16-bit words of the record. A boolean tag is true when
      // the top bit is clear, and a nullopt from SetRecordValue skips that tag.
      const uint16_t w = SetWord(unit + (tag->Index() & 6));
      Value value;
      if (tag->GetvType() == varBoolean) {
        value = Value((w & 0x8000) == 0);
      } else {
        const std::optional<double> v = SetRecordValue(FDeviceType, tag->Index(), tag->Energy(), w, t, scale);
        if (!v) continue;
        value = tag->GetvType() == varSmallint ? Value(static_cast<int16_t>(*v)) : Value(*v);
      }
      set->Add(value, FCurrTime, QualityGood);
      // The advise time moves to the next slice, so a later request resumes after this one.
      set->SetAdwiseTime(FromMinutes(now + t));
    }
    FCurrTime = FromMinutes(now + t);
    consume();
    ++FReadCounter;
  }
  FArchiveReadBlock->SetEnable(false);
  return QualityGood;
}

}  // namespace zorvu
