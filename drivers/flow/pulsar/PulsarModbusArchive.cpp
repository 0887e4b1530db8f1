// TPulsarModbusCounter: the archives as history. A pass serves the pending tags of one period,
// channel and advise time: the device clock is read, then chunk by chunk an archive command
// names a range of records and the values block reads them back.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "drivers/flow/pulsar/PulsarModbusCounter.h"
#include "foundation/Clock.h"
#include "model/DeviceRequestLock.h"
#include "model/GroupUnit.h"
#include "model/Quality.h"

namespace zorvu {

namespace {

// ProcessHistory enables the values block only after at least this many milliseconds have passed
// since FCommandTime, so the read follows the archive command by that much.
constexpr uint64_t kCommandSettleMs = 100;  // the counter fills the values after the command

struct TPeriodRow {
  TPulsarPeriod Period;
  const char* Group;
};
// The order of these rows is the order of the period groups under the archive root; each row gets
// one history tag per channel.
constexpr TPeriodRow kPeriodGroups[] = {
    {ppHour, "Часовые архивы"}, {ppDay, "Суточные архивы"}, {ppMonth, "Архивы по месяцам"}};

// The archive type number of the command.
uint8_t ArchiveType(TPulsarPeriod APeriod) { return static_cast<uint8_t>(APeriod + 1); }

}  // namespace

// Drops the fields below the period. For 14:37 on the 15th: an hour gives 14:00, a day gives 00:00
// on the 15th, and any other period gives 00:00 on the 1st of that month.
TDateTime TruncatePulsarTime(TDateTime ATime, TPulsarPeriod APeriod) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  DecodeDateTime(ATime, year, month, day, hour, minute, second, ms);
  switch (APeriod) {
    case ppHour: return EncodeDateTime(year, month, day, hour, 0, 0, 0);
    case ppDay: return EncodeDateTime(year, month, day, 0, 0, 0, 0);
    default: return EncodeDateTime(year, month, 1, 0, 0, 0, 0);
  }
}

// Hours and days step by a fixed count of milliseconds. Any other period steps through a month
// index and clamps the day to the target month's length, so 31 January plus one month lands on the
// last day of February.
TDateTime StepPulsarTime(TDateTime ATime, int AN, TPulsarPeriod APeriod) {
  switch (APeriod) {
    case ppHour: return MsToDateTime(DateTimeToMs(ATime) + int64_t{AN} * 3600000);
    case ppDay: return MsToDateTime(DateTimeToMs(ATime) + int64_t{AN} * 24 * 3600000);
    default: {
      int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
      DecodeDateTime(ATime, year, month, day, hour, minute, second, ms);
      // For example, March 2024 minus 5: 2024*12+2-5 = 24285, which gives year 2023 and month
      // 24285%12+1 = 10, so October 2023.
      const int index = year * 12 + (month - 1) + AN;
      year = index / 12;
      month = index % 12 + 1;
      return EncodeDateTime(year, month, std::min(day, DaysInMonth(year, month)), hour, minute, second, ms);
    }
  }
}

// The number of records the counter keeps per archive. StartPass uses it to pull a range start
// back to the deepest record still held. For example, 696 hourly records reach 29 days back.
int PulsarArchiveDepth(TPulsarPeriod APeriod, TPulsarModbusType AType) {
  switch (APeriod) {
    case ppHour: return AType == pmtCH10 ? 1080 : 696;
    case ppDay: return 180;
    default: return 60;
  }
}

// Fourteen bytes. The start and the end each take six: year minus 2000, month, day, hour and two
// zero bytes. Then come the period's value plus one and the channel.
std::vector<uint8_t> PulsarArchiveCommand(TDateTime AStart, TDateTime AEnd, TPulsarPeriod APeriod, uint8_t AChannel) {
  std::vector<uint8_t> bytes;
  for (TDateTime time : {AStart, AEnd}) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    DecodeDateTime(time, year, month, day, hour, minute, second, ms);
    const uint8_t fields[] = {static_cast<uint8_t>(year - 2000), static_cast<uint8_t>(month),
                              static_cast<uint8_t>(day), static_cast<uint8_t>(hour), 0, 0};
    bytes.insert(bytes.end(), std::begin(fields), std::end(fields));
  }
  bytes.push_back(ArchiveType(APeriod));
  bytes.push_back(AChannel);
  return bytes;
}

// ---------------------------------------------------------------- the history tags

void TPulsarModbusCounter::CreateHistoryTags() {
  // The old top-level history groups are removed walking backwards, so removals do not shift
  // indices still to be visited.
  FHistoryTags->Clear();
  for (int i = FGroups->Count() - 1; i >= 0; --i) {
    TGroup* group = FGroups->GetItem(i);
    if (dynamic_cast<THistoryGroup*>(group) && !group->Parent()) FGroups->Remove(group, true);
  }
  TGroup* root = AddHistoryGroup("Архивы");
  // The archive root is moved to index 0, so it comes first in the group list.
  FGroups->Move(FGroups->IndexOf(root), 0);
  for (const TPeriodRow& row : kPeriodGroups) {
    TGroup* periodGroup = AddHistoryGroup(row.Group, root);
    for (int c = 1; c <= Channels(); ++c) {
      auto tag = std::make_unique<TPulsarModbusHistTag>();
      const std::string name = fmt::format("Канал №{}", c);
      tag->SetName(name);
      tag->SetDescription(name);
      tag->SetGroup(periodGroup);
      tag->SetvType(varSingle);
      tag->SetAccessType(atRead);
      tag->SetOwner(this);
      // Setup gives the tag the period and channel that StartPass uses to group tags into one
      // pass.
      tag->Setup(row.Period, static_cast<uint8_t>(c));
      FHistoryTags->Add(std::move(tag));
    }
  }
}

// ---------------------------------------------------------------- the state machine

TDateTime TPulsarModbusCounter::ReadDeviceTime(TPulsarPeriod APeriod) const {
  // Three registers give six bytes: year minus 2000, month, day, hour, minute, second. Any invalid
  // field makes the result 0, which StartPass treats as a failed clock read.
  uint8_t clock[6] = {};
  Space().SpaceToBuff(pulsar::kPmClockReg, 3, clock, msRHR);
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(clock[0] + 2000, clock[1], clock[2], date) || !TryEncodeTime(clock[3], clock[4], clock[5], 0, time))
    return 0;
  return TruncatePulsarTime(date + time, APeriod);
}

// Every queued operation ends unsuccessful and ready with its results cleared, then the queue and
// both tag lists are emptied.
void TPulsarModbusCounter::FailAllHistory() {
  for (int i = 0; i < FHistOperations.Count(); ++i) {
    THistoryOperation* operation = FHistOperations.GetOperation(i);
    operation->ClearResults();
    operation->SetSuccess(false);
    operation->SetReady(true);
  }
  FHistOperations.Clear();
  FReadHistoryTags->Clear();
  FOperTags.clear();
}

// A state machine on FHistOperation. pmoDate starts a pass, pmoCmd sends the command once the
// command block is idle, and pmoData enables the values block once the settle time has passed.
// Only pmoNone reaches the housekeeping below.
void TPulsarModbusCounter::ProcessHistory() {
  TWriteLockGuard lock;
  THistoryOperation* head = FHistOperations.GetOperation(0);
  switch (FHistOperation) {
    case pmoDate: StartPass(); return;
    case pmoCmd:
      if (!head || head->Canceled())
        FinishHistOperation(true);
      else if (FArchiveCmdBlock && !FArchiveCmdBlock->GetEnable())
        SendArchiveCommand();
      return;
    case pmoData:
      if (!head || head->Canceled()) {
        FinishHistOperation(true);
      } else if (FArchiveReadBlock && !FArchiveReadBlock->GetEnable() &&
                 GetTickCountMs() - FCommandTime >= kCommandSettleMs) {
        FArchiveReadBlock->SetLastPollTime(0);
        FArchiveReadBlock->SetFail(false);
        FArchiveReadBlock->SetTryCounter(0);
        FArchiveReadBlock->SetEnable(true);
      }
      return;
    case pmoNone: break;
  }
  if (!GetConnected()) {
    DisableArchiveBlocks();
    FailAllHistory();
    return;
  }
  // Walking backwards keeps indices valid across Delete. A canceled head also drops the tags still
  // waiting for its passes.
  for (int i = FHistOperations.Count() - 1; i >= 0; --i) {
    THistoryOperation* operation = FHistOperations.GetOperation(i);
    if (!operation->Canceled()) continue;
    if (i == 0) {
      FReadHistoryTags->Clear();
      FOperTags.clear();
    }
    // The shared owner keeps the operation alive after Delete, so it can still be cleared and
    // marked ready.
    THistoryOperationPtr keep = FHistOperations.Shared(i);
    FHistOperations.Delete(i);
    keep->ClearResults();
    keep->SetReady(true);
  }
  // While operations wait, the clock block is re-enabled with its poll time, failure flag and try
  // counter reset.
  if (FHistOperations.Count() > 0 && FDateTimeBlock && !FDateTimeBlock->GetEnable()) {
    FDateTimeBlock->SetLastPollTime(0);
    FDateTimeBlock->SetFail(false);
    FDateTimeBlock->SetTryCounter(0);
    FDateTimeBlock->SetEnable(true);
  }
}

void TPulsarModbusCounter::StartPass() {
  THistoryOperation* head = FHistOperations.GetOperation(0);
  if (!head || head->Canceled()) {
    FinishHistOperation(true);
    return;
  }
  for (int i = 0; i < head->ItemsCount(); ++i) {
    THistoryValuesSet* set = head->GetItems(i);
    // Each set's advise time is copied onto its tag in milliseconds, so the tags can be compared
    // with the first tag's advise time below.
    if (set->Tag()) set->Tag()->SetAdwiseTime(DateTimeToMs(set->AdwiseTime()));
  }
  // The pending list is refilled from the head only once it is empty. Tags left by an earlier pass
  // of the same head are served before it refills.
  if (FReadHistoryTags->IsEmpty())
    for (int i = 0; i < head->ItemsCount(); ++i)
      if (dynamic_cast<TPulsarModbusHistTag*>(head->GetItems(i)->Tag())) FReadHistoryTags->Add(head->GetItems(i)->Tag());
  FOperTags.clear();
  auto* first = FReadHistoryTags->IsEmpty() ? nullptr : dynamic_cast<TPulsarModbusHistTag*>(FReadHistoryTags->GetItem(0));
  if (!first) {
    FinishHistOperation(true);
    return;
  }
  FCurrTime.Period = first->ArchivePeriod();
  FCurrTime.Channel = first->ChannelNum();
  const int64_t advise = first->AdwiseTime();
  // Tags that match the first tag's period, channel and advise time move into the pass. The index
  // advances only past tags that stay, so pending [hour ch1, day ch1, hour ch1] takes the first
  // and third.
  for (int i = 0; i < FReadHistoryTags->Count();) {
    auto* tag = dynamic_cast<TPulsarModbusHistTag*>(FReadHistoryTags->GetItem(i));
    if (tag && tag->ArchivePeriod() == FCurrTime.Period && tag->ChannelNum() == FCurrTime.Channel &&
        tag->AdwiseTime() == advise) {
      FOperTags.push_back(tag);
      FReadHistoryTags->Delete(i);
    } else {
      ++i;
    }
  }
  // The device time in the records of this pass's period.
  FCurrTime.DeviceTime = ReadDeviceTime(FCurrTime.Period);
  if (FCurrTime.DeviceTime == 0) {
    MessageString("Ошибка при чтении текущего времени из прибора");
    FinishHistOperation(true);
    return;
  }
  const TPulsarPeriod period = FCurrTime.Period;
  const TDateTime start = head->StartTime(), end = head->EndTime();
  const int count = static_cast<int>(std::min<uint32_t>(head->Count(), 100000));
  TDateTime rangeStart = 0, rangeEnd = 0;
  // With no start, end or count, the range runs from the advise time to the device time. With no
  // start, it counts back from the end or the device time and sorts descending. With no end, it
  // counts forward. Equal bounds read one record. Otherwise the sort follows the given order.
  if (start == 0 && end == 0 && count == 0) {
    rangeStart = MsToDateTime(advise);
    rangeEnd = FCurrTime.DeviceTime;
    FSortAsc = true;
  } else if (start == 0) {
    rangeEnd = end == 0 ? FCurrTime.DeviceTime : end;
    rangeStart = StepPulsarTime(rangeEnd, -count, period);
    FSortAsc = false;
  } else if (end == 0) {
    rangeStart = start;
    rangeEnd = StepPulsarTime(start, count, period);
    FSortAsc = true;
  } else if (start == end) {
    rangeStart = start;
    rangeEnd = StepPulsarTime(start, 1, period);
    FSortAsc = true;
  } else {
    rangeStart = std::min(start, end);
    rangeEnd = std::max(start, end);
    FSortAsc = start < end;
  }
  // The range is clamped to the device time and to the archive depth, so a request is never made
  // for records the counter does not hold.
  if (rangeEnd > FCurrTime.DeviceTime) rangeEnd = FCurrTime.DeviceTime;
  const TDateTime deepest = StepPulsarTime(rangeEnd, -PulsarArchiveDepth(period, FCounterType), period);
  if (rangeStart < deepest) rangeStart = deepest;
  FCurrTime.Start = rangeStart;
  FCurrTime.End = TruncatePulsarTime(rangeEnd, period);
  // A start after the device time has nothing to read. The pass ends without a command, and the
  // head becomes ready only when no other tags wait.
  if (rangeStart <= FCurrTime.DeviceTime) {
    FCurrTime.Cursor = TruncatePulsarTime(rangeStart, period);
    // A start inside a record reads from the next one: that record began before the range.
    if (FCurrTime.Cursor < rangeStart) FCurrTime.Cursor = StepPulsarTime(FCurrTime.Cursor, 1, period);
    FHistOperation = pmoCmd;
    return;
  }
  FOperTags.clear();
  FHistOperation = pmoNone;
  if (FReadHistoryTags->IsEmpty()) {
    FHistOperations.ReadyFirst();
  }
}

void TPulsarModbusCounter::SendArchiveCommand() {
  if (FOperTags.empty() || !FArchiveCmdBlock) {
    FinishHistOperation(false);
    return;
  }
  // Each value takes two registers. With MaxRegsCount 20 and a larger value count, a chunk holds
  // 10 records, so an hourly cursor at 00:00 gives a chunk end of 09:00.
  const int records = std::min<int>(MaxRegsCount() / 2, pulsar::kPmValueCount);
  TDateTime chunkEnd = StepPulsarTime(FCurrTime.Cursor, records - 1, FCurrTime.Period);
  if (chunkEnd > FCurrTime.End) chunkEnd = FCurrTime.End;
  FCurrTime.ChunkEnd = chunkEnd;
  const std::vector<uint8_t> bytes = PulsarArchiveCommand(FCurrTime.Cursor, chunkEnd, FCurrTime.Period, FCurrTime.Channel);
  // The command bytes go into the block's write buffer, and enabling the block sends them.
  FArchiveCmdBlock->SetWriteBuff(bytes.data(), static_cast<int>(bytes.size()));
  FArchiveCmdBlock->SetLastPollTime(0);
  FArchiveCmdBlock->SetFail(false);
  FArchiveCmdBlock->SetTryCounter(0);
  FArchiveCmdBlock->SetEnable(true);
}

// Each float from the values registers is stored for every tag of the pass at the cursor's time. A
// NaN becomes a null value of uncertain quality. Storing stops at the block's record count or past
// the chunk end.
void TPulsarModbusCounter::StoreArchiveValues() {
  TWriteLockGuard lock;
  THistoryOperation* head = FHistOperations.GetOperation(0);
  if (!head || FOperTags.empty()) {
    FinishHistOperation(true);
    return;
  }
  const int inBlock = FArchiveReadBlock ? FArchiveReadBlock->Count() / 2 : 0;
  for (int k = 0; k < inBlock && FCurrTime.Cursor <= FCurrTime.ChunkEnd; ++k) {
    const float value =
        Space().FloatFromSpace(static_cast<uint16_t>(pulsar::kPmValuesReg + 2 * k), msRHR, mf_3210);
    for (TPulsarModbusHistTag* tag : FOperTags) {
      THistoryValuesSet* set = head->GetValuesSetByTag(tag);
      if (!set) continue;
      if (std::isnan(value))
        set->Add(Value::Null(), FCurrTime.Cursor, QualityUncertain);
      else
        set->Add(Value(value), FCurrTime.Cursor, QualityGood);
    }
    FCurrTime.Cursor = StepPulsarTime(FCurrTime.Cursor, 1, FCurrTime.Period);
  }
  // The range end is a record of its own: the next chunk starts at the cursor while it is
  // not past the end.
  if (FCurrTime.Cursor <= FCurrTime.End) {
    // Returning to pmoCmd makes the next ProcessHistory send the command for the following chunk
    // from the cursor.
    FCurrTime.Start = FCurrTime.Cursor;
    FHistOperation = pmoCmd;
    return;
  }
  CompleteHistOperation();
}

// Each tag's set is sorted in the pass's direction and bounded against the head. The head is made
// ready only when no pending tags remain; otherwise later calls re-read the clock for the next
// pass of the same head.
void TPulsarModbusCounter::CompleteHistOperation() {
  if (FArchiveReadBlock) FArchiveReadBlock->SetEnable(false);
  FHistOperation = pmoNone;
  THistoryOperation* head = FHistOperations.GetOperation(0);
  if (head) {
    for (TPulsarModbusHistTag* tag : FOperTags) {
      THistoryValuesSet* set = head->GetValuesSetByTag(tag);
      if (!set) continue;
      set->Sort(FSortAsc);
      set->ProcessBounds(*head);
    }
  }
  FOperTags.clear();
  if (!head || !FReadHistoryTags->IsEmpty()) return;
  FHistOperations.ReadyFirst();
}

// Ends the head with the given success, drops the pending and pass tags, disables the archive
// blocks and returns to pmoNone.
void TPulsarModbusCounter::FinishHistOperation(bool ASuccess) {
  TWriteLockGuard lock;
  FReadHistoryTags->Clear();
  FOperTags.clear();
  FHistOperations.EndFirst(ASuccess);
  DisableArchiveBlocks();
  FHistOperation = pmoNone;
}

}  // namespace zorvu
