// TAbakDevice: the archives as history. One record per command/answer exchange: the command
// block writes the record's time, archive number and period with the read flag 1; the answer
// block reads the flag, the valid flag and the 22 values back until the device has cleared
// the flag.
#include "drivers/abak/AbakArchive.h"

#include <fmt/format.h>

#include <cmath>

#include "drivers/abak/AbakDevice.h"
#include "foundation/Clock.h"
#include "foundation/FormatSettings.h"
#include "model/Blocks.h"
#include "model/DeviceRequestLock.h"
#include "model/GroupUnit.h"
#include "model/Quality.h"

namespace zorvu {

namespace {

// Indexed by the period's numeric value; GetArchivePeriodCaption returns an empty string for any
// index outside the six.
constexpr const char* kPeriodCaptions[] = {"Почасовые архивы", "Двухчасовые архивы", "Посуточные архивы",
                                           "Архивы по партиям", "Посменные архивы",   "Архивы по месяцам"};

struct TArchiveTagRow {
  const char* Name;
  const char* Description;
};

// A row's index becomes its tag's offset through Setup, and ArchiveAnswer reads that offset's
// value at ABAK_ARCH_PARAMS + 4 * offset, so reordering rows changes which value each tag gets.
constexpr TArchiveTagRow kLineTags[] = {
    {"Vru", "Объем в рабочих условиях"},
    {"Vsu", "Объем в стандартных условиях"},
    {"Energy", "Энергия"},
    {"Mbrutto", "Масса брутто"},
    {"Mnetto", "Масса нетто"},
    {"Pressure", "Давление"},
    {"Temperature", "Температура"},
    {"PressDiff", "Перепад"},
    {"Quality", "Качество"},
    {"Density", "Плотность"},
    {"VruSumm", "Объем в рабочих условиях, несбрасываемый накопитель"},
    {"VsuSumm", "Объем в стандартных условиях, несбрасываемый накопитель"},
    {"MbruttoSumm", "Масса брутто, несбрасываемый накопитель"},
    {"MnettoSumm", "Масса нетто, несбрасываемый накопитель"},
};
// Twenty-two rows: ArchiveAnswer reads only offsets below 22, so this table fills the answer
// exactly.
constexpr TArchiveTagRow kSostavTags[] = {
    {"CH4", "Метан или Массовая доля воды в нефти, %"},
    {"C2H6", "Этан или Массовая доля свободного газа в нефти, %"},
    {"C3H8", "Пропан или Массовая доля растворенного газа в нефти, %"},
    {"nC4H10", "н-Бутан или Массовая доля мехпримесей в нефти, %"},
    {"iC4H10", "и-Бутан или Среднее значение содержания хлористых солей в нефти, %"},
    {"nC5H12", "н-Пентан или Среднее значение влажности нефти, %"},
    {"iC5H12", "и-Пентан, % или Номер паспорта качества нефти"},
    {"C6H14", "Гексан или Содержание серы в нефти, %"},
    {"CO2", "Углекислый газ, % или Давление насыщенных паров, кПа"},
    {"N2", "Азот, %"},
    {"O2", "Кислород, %"},
    {"He", "Гелий, %"},
    {"H2O", "Водяные пары, %"},
    {"H2", "Водород, %"},
    {"H2S", "Сероводород, %"},
    {"neoC5H12", "нео-Пентан, %"},
    {"C7H16", "Гентан, %"},
    {"C8H18", "Октан, %"},
    {"Ar", "Аргон, %"},
    {"CO", "Монооксид углерода, %"},
    {"C2H4", "Этилен, %"},
    {"Density", "Плотность, кг/м3"},
};
constexpr TArchiveTagRow kDensityTags[] = {
    {"DensWC", "Плотность в рабочих условиях, кг/м3"},
    {"DensStC", "Плотность в стандартных условиях приведеная к 15 ил 20 °С, кг/м3"},
    {"Pressure", "Давление"},
    {"Temperature", "Температура"},
    {"DensStC2", "Плотность в стандартных условиях приведеная к 15 °С, кг/м3"},
};
constexpr TArchiveTagRow kGygroTags[] = {
    {"WaterDP", "Точка росы по воде в рабочих условиях, °С"},
    {"HydrocarbonDP", "Точка росы по углеводородам в рабочих условиях, °С"},
    {"Pressure", "Давление"},
    {"WaterDPContract", "Точка росы по воде приведеная к контрактным условиях, °С"},
};
constexpr TArchiveTagRow kViscoTags[] = {
    {"ViscDin", "Динамическая вязкость, сПз"},
    {"Temperature", "Температура"},
    {"ViskKin", "Кинематическая вязкость, сСт"},
    {"ViskKin15", "Кинематическая вязкость приведеная к 15 °С, сСт"},
    {"ViskKin20", "Кинематическая вязкость приведеная к 20 °С, сСт"},
};

// Numbers holds each object's archive number in object order; only the first Objects entries are
// used, and the rest stay zero.
struct TArchiveFamily {
  const char* Group;
  const char* Object;
  TAbakArchiveType Type;
  uint16_t Numbers[12];
  int Objects;
  const TArchiveTagRow* Tags;
  int TagCount;
};

// The hygrometers, for example, are objects 1 to 3 with archive numbers 32, 33 and 40.
const TArchiveFamily kFamilies[] = {
    {"Линии", "Линия №", atLine, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 12, kLineTags, std::size(kLineTags)},
    {"Компонентные составы", "Компонентный состав №", atSostav, {14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}, 12,
     kSostavTags, std::size(kSostavTags)},
    {"Плотномеры", "Плотномер №", atDensity, {26, 27, 28, 29, 30, 31}, 6, kDensityTags, std::size(kDensityTags)},
    {"Гигрометры", "Гигрометр №", atGygro, {32, 33, 40}, 3, kGygroTags, std::size(kGygroTags)},
    {"Вискозиметры", "Вискозиметр №", atVisco, {37, 38, 39}, 3, kViscoTags, std::size(kViscoTags)},
};

// Equal to the millisecond.
bool SameTime(TDateTime A, TDateTime B) { return DateTimeToMs(A) == DateTimeToMs(B); }

}  // namespace

// ---------------------------------------------------------------- tags and times

std::unique_ptr<TTag> TAbakHistoryTag::CloneSelf() const {
  // Assign carries the archive fields along, so the clone asks for the same archive record.
  auto copy = std::make_unique<TAbakHistoryTag>();
  copy->Assign(*this);
  return copy;
}

void TAbakHistoryTag::Assign(const TTag& ASource) {
  THistoryTag::Assign(ASource);
  // From any other tag type only the base fields are copied, and the archive fields keep their
  // values.
  if (const auto* source = dynamic_cast<const TAbakHistoryTag*>(&ASource)) {
    FArchivePeriod = source->FArchivePeriod;
    FArchiveType = source->FArchiveType;
    FArchiveNum = source->FArchiveNum;
    FAddrOffset = source->FAddrOffset;
  }
}

std::string GetArchivePeriodCaption(int APeriod) {
  return APeriod >= 0 && APeriod < static_cast<int>(std::size(kPeriodCaptions)) ? kPeriodCaptions[APeriod] : "";
}

TDateTime GetArchiveRecordTime(TAbakPeriod APeriod, TDateTime ATime, int AContractHour) {
  // The nudge keeps a time meant to be exactly midnight, but stored a hair below it, from falling
  // on the previous day.
  const TDateTime day = std::floor(ATime + 1e-9);
  int year = 0, month = 0, dayOfMonth = 0, hour = 0, minute = 0, second = 0, ms = 0;
  DecodeDateTime(ATime, year, month, dayOfMonth, hour, minute, second, ms);
  switch (APeriod) {
    case ap2Hour:
      // A record starts on an hour whose parity matches the contract hour. With contract hour 10,
      // a time at 15:xx starts at 14:00. With contract hour 1, a time at 00:30 starts at 23:00 of
      // the day before.
      if ((hour % 2) != (AContractHour % 2)) return hour == 0 ? day - 1 + 23.0 / 24 : day + (hour - 1) / 24.0;
      return day + hour / 24.0;
    // With contract hour 10, a time at 07:00 belongs to the previous day's 10:00 record, and a
    // time at 12:00 to the same day's 10:00 record.
    case apDay:
      // A daily record closes at the contract hour: before it, the record is the day before's.
      return (hour < AContractHour ? day - 1 : day) + AContractHour / 24.0;
    // The hourly period and every other period start at the top of the hour.
    default: return day + hour / 24.0;
  }
}

// AN may be negative (FTimeShift is -1 when reading backward). The fixed periods are added in
// milliseconds: 2 hours, 24 hours, 12 hours per shift, and 1 hour by default.
TDateTime StepArchiveTime(TDateTime ATime, int AN, TAbakPeriod APeriod) {
  switch (APeriod) {
    case ap2Hour: return MsToDateTime(DateTimeToMs(ATime) + int64_t{AN} * 120 * 60000);
    case apDay: return MsToDateTime(DateTimeToMs(ATime) + int64_t{AN} * 24 * 3600000);
    case apShift: return MsToDateTime(DateTimeToMs(ATime) + int64_t{AN} * 720 * 60000);
    case apMonth: {
      int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
      DecodeDateTime(ATime, year, month, day, hour, minute, second, ms);
      // Months are counted as one index, so a year boundary needs no special case: January stepped
      // by -1 gives December of the year before. Day 31 stepped into February is clipped to that
      // month's last day.
      int index = year * 12 + (month - 1) + AN;
      year = index / 12;
      month = index % 12 + 1;
      day = std::min(day, DaysInMonth(year, month));
      return EncodeDateTime(year, month, day, hour, minute, second, ms);
    }
    default: return MsToDateTime(DateTimeToMs(ATime) + int64_t{AN} * 3600000);
  }
}

// ---------------------------------------------------------------- the tree and the blocks

void TAbakDevice::CreateHistoryTags() {
  // Only the tags are cleared here, so calling again rebuilds the tags instead of adding to them.
  FHistoryTags->Clear();
  TGroup* root = AddHistoryGroup("Архивы");
  AddHistoryGroup("Протокол событий", root);
  AddHistoryGroup("Журнал изменений", root);
  for (const TArchiveFamily& family : kFamilies) {
    TGroup* familyGroup = AddHistoryGroup(family.Group, root);
    for (int object = 0; object < family.Objects; ++object) {
      TGroup* objectGroup = AddHistoryGroup(family.Object + std::to_string(object + 1), familyGroup);
      // Tags exist only for the hourly, 2-hour and daily periods; the shift, month and batch
      // captions get no tree here.
      for (TAbakPeriod period : {apHour, ap2Hour, apDay}) {
        TGroup* periodGroup = AddHistoryGroup(GetArchivePeriodCaption(period), objectGroup);
        for (int i = 0; i < family.TagCount; ++i) {
          auto tag = std::make_unique<TAbakHistoryTag>();
          tag->SetName(family.Tags[i].Name);
          tag->SetDescription(family.Tags[i].Description);
          tag->SetGroup(periodGroup);
          tag->SetvType(varDouble);
          tag->SetAccessType(atRead);
          tag->SetOwner(this);
          // The lines alone give 12 objects × 3 periods × 14 tags = 504 tags; all five families
          // give 1467.
          tag->Setup(period, family.Type, family.Numbers[object], static_cast<uint16_t>(i));
          FHistoryTags->Add(std::move(tag));
        }
      }
    }
  }
}

void TAbakDevice::CreateArchiveBlocks() {
  bool held = false;
  // A command block still held in the write list is reused, so a second call never adds a second
  // one.
  for (int i = 0; i < FWriteBlocks->Count(); ++i) held = held || FWriteBlocks->GetItem(i) == FArchiveCmdBlock;
  if (!held) {
    auto block = std::make_unique<TModbusBlock>();
    block->SetName("ArchiveCmdBlock");
    block->SetWriteable(true);
    block->SetCmd(16);
    block->Range().SetRaw(ABAK_ARCH_CMD_START, ABAK_ARCH_READFLAG, 10);
    FArchiveCmdBlock = block.get();
    FWriteBlocks->Add(std::move(block));
  }
  // Hidden from configuration and OPC and left disabled; SendArchiveCommand enables it only when a
  // command is due. The retry settings are copied on every call, so changed settings reach the
  // block.
  FArchiveCmdBlock->SetEnableConfig(false);
  FArchiveCmdBlock->SetEnable(false);
  FArchiveCmdBlock->SetEnableOPC(false);
  FArchiveCmdBlock->SetTryCount(FTryCount);
  FArchiveCmdBlock->SetTryDelay(FTryDelay);

  auto answer = std::make_unique<TModbusBlock>();
  answer->SetName("ArchiveReadBlock");
  answer->SetWriteable(false);
  answer->SetEnableOPC(false);
  answer->SetFixed(true);
  answer->SetEnableDublicate(true);
  answer->SetCmd(3);
  // The block reads with function 3 from the read flag through ABAK_ARCH_ANSWER_END, both
  // included, which is end − start + 1 registers.
  answer->Range().SetRaw(ABAK_ARCH_READFLAG, ABAK_ARCH_ANSWER_END, ABAK_ARCH_ANSWER_END - ABAK_ARCH_READFLAG + 1);
  answer->SetTryCount(FTryCount);
  answer->SetTryDelay(FTryDelay);
  answer->SetPeriod(0, 0);
  answer->SetPeriod(1, 0);
  answer->SetEnableConfig(false);
  // It starts disabled; only ProcessHistory enables it, in the ahoData state.
  answer->SetEnable(false);
  FArchiveReadBlock = answer.get();
  FReadBlocks->Add(std::move(answer));
}

// ---------------------------------------------------------------- the state machine

void TAbakDevice::DropHistory() {
  // The operation list is left alone; callers decide what becomes of the queued operations.
  // Disabling both blocks stops any exchange for the dropped batch.
  FHistOperation = ahoNone;
  if (FArchiveCmdBlock) FArchiveCmdBlock->SetEnable(false);
  if (FArchiveReadBlock) FArchiveReadBlock->SetEnable(false);
  FReadHistoryTags->Clear();
  FOperTags.clear();
}

void TAbakDevice::ProcessHistory() {
  // The lock is held for the whole pass, because the operation list, the batch and the blocks all
  // change below.
  TWriteLockGuard lock;
  THistoryOperation* head = FHistOperations.GetOperation(0);
  // In ahoCmd, a command is sent once the command block is not enabled.
  if (FHistOperation == ahoCmd) {
    if (!head || head->Canceled()) {
      FinishHistOperation(true);
    } else if (FArchiveCmdBlock && !FArchiveCmdBlock->GetEnable()) {
      SendArchiveCommand();
    }
    return;
  }
  // In ahoData, the read block is re-armed whenever ArchiveAnswer has disabled it, so the answer
  // is read again on each pass until the flag clears or the wait runs out.
  if (FHistOperation == ahoData) {
    if (!head || head->Canceled()) {
      FinishHistOperation(true);
    } else if (FArchiveReadBlock && !FArchiveReadBlock->GetEnable()) {
      FArchiveReadBlock->SetLastPollTime(0);
      FArchiveReadBlock->SetFail(false);
      FArchiveReadBlock->SetTryCounter(0);
      FArchiveReadBlock->SetEnable(true);
    }
    return;
  }
  // Without a connection, every queued operation ends unsuccessful, ready and with no results, and
  // then the queue is emptied.
  if (!GetConnected()) {
    for (int i = 0; i < FHistOperations.Count(); ++i) {
      THistoryOperation* operation = FHistOperations.GetOperation(i);
      operation->ClearResults();
      operation->SetSuccess(false);
      operation->SetReady(true);
    }
    FHistOperations.Clear();
    DropHistory();
    return;
  }
  // The loop walks backward so that Delete(i) does not shift indices it has yet to visit.
  // Shared(i) keeps the operation alive past Delete for the calls that follow. A cancelled head
  // drops the current batch first, since that batch belongs to the head.
  for (int i = FHistOperations.Count() - 1; i >= 0; --i) {
    THistoryOperation* operation = FHistOperations.GetOperation(i);
    if (!operation->Canceled()) continue;
    if (i == 0) DropHistory();
    THistoryOperationPtr keep = FHistOperations.Shared(i);
    FHistOperations.Delete(i);
    keep->ClearResults();
    keep->SetReady(true);
  }
  head = FHistOperations.GetOperation(0);
  if (!head) return;

  // One archive record serves every tag of the same archive, period and advise time.
  for (int i = 0; i < head->ItemsCount(); ++i) {
    THistoryValuesSet* set = head->GetItems(i);
    // Each tag takes its set's advise time in milliseconds, which is what the batching below
    // compares.
    if (set->Tag()) set->Tag()->SetAdwiseTime(DateTimeToMs(set->AdwiseTime()));
  }
  // The list holds the head's tags not yet read; it is filled only when empty, and each pass takes
  // one batch from it.
  if (FReadHistoryTags->IsEmpty())
    for (int i = 0; i < head->ItemsCount(); ++i)
      if (head->GetItems(i)->Tag()) FReadHistoryTags->Add(head->GetItems(i)->Tag());
  FOperTags.clear();
  auto* first = dynamic_cast<TAbakHistoryTag*>(FReadHistoryTags->IsEmpty() ? nullptr : FReadHistoryTags->GetItem(0));
  // If no tags remain, or the first tag is not an archive tag, the head is readied with nothing
  // read.
  if (!first) {
    FReadHistoryTags->Clear();
    FHistOperations.ReadyFirst();
    return;
  }
  // Walking backward with insertion at the front keeps FOperTags in the list's order. Tags that
  // are not archive tags are removed without being read.
  for (int i = FReadHistoryTags->Count() - 1; i >= 0; --i) {
    auto* tag = dynamic_cast<TAbakHistoryTag*>(FReadHistoryTags->GetItem(i));
    if (!tag || (tag->ArchiveType() == first->ArchiveType() && tag->ArchivePeriod() == first->ArchivePeriod() &&
                 tag->ArchiveNum() == first->ArchiveNum() && tag->AdwiseTime() == first->AdwiseTime())) {
      if (tag) FOperTags.insert(FOperTags.begin(), tag);
      FReadHistoryTags->Delete(i);
    }
  }
  if (head->StartTime() == 0 && head->EndTime() == 0 && head->Count() == 0)
    head->SetStartTime(MsToDateTime(FOperTags.front()->AdwiseTime()));

  const TDateTime start = head->StartTime(), end = head->EndTime();
  // The direction: if start < end, reading goes forward, except from a zero start, which goes
  // backward from the end. If start > end, reading goes backward, except to a zero end, which is
  // open-ended forward. If the two are equal, reading goes forward.
  if (start < end)
    FTimeShift = start == 0 ? -1 : 1;
  else if (start > end)
    FTimeShift = end == 0 ? 1 : -1;
  else
    FTimeShift = 1;
  const TAbakPeriod period = first->ArchivePeriod();
  // A record time is the start of its record: reading forward, a time inside a record begins
  // at the next one; reading backward that record is already inside the range.
  auto recordTime = [&](TDateTime ATime) {
    if (ATime == 0) return TDateTime(0);
    TDateTime record = GetArchiveRecordTime(period, ATime, FContractHour);
    if (!SameTime(record, ATime) && FTimeShift > 0) record = StepArchiveTime(record, 1, period);
    return record;
  };
  TDateTime firstTime = recordTime(start);
  const TDateTime endTime = recordTime(end);
  // With only an end given, reading starts there, runs backward (FTimeShift is -1), and has no
  // end.
  if (firstTime == 0 && endTime > 0) {
    head->SetStartTime(endTime);
    head->SetEndTime(0);
    firstTime = endTime;
  } else {
    head->SetStartTime(firstTime);
    head->SetEndTime(endTime);
  }
  FCurrTime = firstTime;
  // An open-ended forward read whose first record lies after FAbakDateTime has nothing to read, so
  // the batch is dropped. The head is readied only if no other batch waits; otherwise the next
  // pass takes the next batch.
  if (head->EndTime() == 0 && head->Count() == 0 && FAbakDateTime < FCurrTime) {
    FOperTags.clear();
    if (FReadHistoryTags->IsEmpty()) {
      FHistOperations.ReadyFirst();
    }
    return;
  }
  FReadCounter = 0;
  // The next pass sends the first command.
  FHistOperation = ahoCmd;
}

void TAbakDevice::SendArchiveCommand() {
  // An empty batch or a missing block ends the head as failed.
  if (FOperTags.empty() || !FArchiveCmdBlock) {
    FinishHistOperation(false);
    return;
  }
  // This is where the wait starts that ArchiveAnswer measures against FArchiveTime.
  FCurrentArchiveTime = static_cast<int64_t>(GetTickCountMs());
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  DecodeDateTime(FCurrTime, year, month, day, hour, minute, second, ms);
  TModbusSpace& image = Space();
  // The six words go to consecutive registers from ABAK_ARCH_CMD_START: day, month, year, hour,
  // archive number, period. Minutes are dropped, since record times are whole hours.
  const uint16_t values[] = {static_cast<uint16_t>(day),  static_cast<uint16_t>(month), static_cast<uint16_t>(year),
                             static_cast<uint16_t>(hour), FOperTags.front()->ArchiveNum(),
                             static_cast<uint16_t>(FOperTags.front()->ArchivePeriod())};
  for (size_t i = 0; i < std::size(values); ++i)
    image.WordToSpace(values[i], static_cast<uint16_t>(ABAK_ARCH_CMD_START + i), msRHR, mf_10);
  image.WordToSpace(1, ABAK_ARCH_READFLAG, msRHR, mf_10);
  uint8_t buffer[20] = {};
  // The ten registers are sent as the image now holds them: 20 bytes, matching the block's range.
  image.SpaceToBuff(ABAK_ARCH_CMD_START, 10, buffer, msRHR);
  FArchiveCmdBlock->SetWriteBuff(buffer, sizeof buffer);
  // The poll time, fail flag and retry counter are reset so the write goes out at once with its
  // full retries.
  FArchiveCmdBlock->SetLastPollTime(0);
  FArchiveCmdBlock->SetFail(false);
  FArchiveCmdBlock->SetTryCounter(0);
  FArchiveCmdBlock->SetEnable(true);
}

void TAbakDevice::ArchiveAnswer() {
  // The block is disabled first, so it is not polled again until ProcessHistory re-arms it.
  FArchiveReadBlock->SetEnable(false);
  TWriteLockGuard lock;
  THistoryOperation* head = FHistOperations.GetOperation(0);
  if (!head || FOperTags.empty()) {
    FinishHistOperation(true);
    return;
  }
  const TModbusSpace& image = Space();
  const uint16_t flag = image.WordFromSpace(ABAK_ARCH_READFLAG, msRHR, mf_10);
  const int64_t waited = static_cast<int64_t>(GetTickCountMs()) - FCurrentArchiveTime;
  // With FArchiveTime of 3000 ms, a flag still set after 1200 ms means read again, while after
  // 3500 ms the record is skipped.
  if (flag != 0 && waited < static_cast<int64_t>(FArchiveTime)) {
    FHistOperation = ahoData;
    return;
  }
  if (flag != 0) {
    // Still busy: what the answer holds belongs to an earlier record.
    MessageString(fmt::format("архивная запись за {} не готова через {} мс, пропущена",
                              FormatDateTime("dd.mm.yyyy hh:nn", FCurrTime), FArchiveTime));
  } else if (image.WordFromSpace(ABAK_ARCH_VALID, msRHR, mf_10) > 0) {
    for (TAbakHistoryTag* tag : FOperTags) {
      THistoryValuesSet* set = head->GetValuesSetByTag(tag);
      if (!set || tag->Offset() >= 22) continue;
      const double value =
          image.DoubleFromSpace(static_cast<uint16_t>(ABAK_ARCH_PARAMS + 4 * tag->Offset()), msRHR, mf_10325476);
      set->Add(Value(value), FCurrTime, QualityGood);
    }
  }
  // The time steps on whether the record had data or not, so a missing or skipped record never
  // stalls the read.
  FCurrTime = StepArchiveTime(FCurrTime, FTimeShift, FOperTags.front()->ArchivePeriod());
  ++FReadCounter;
  FHistOperation = ahoCmd;
  if (RecordSetComplete()) CompleteOperTags();
}

bool TAbakDevice::RecordSetComplete() const {
  const THistoryOperation* head = FHistOperations.GetOperation(0);
  if (!head) return true;
  // A count acts as a record limit: with Count 5, the batch ends after five answers.
  if (head->Count() != 0 && FReadCounter >= head->Count()) return true;
  const TDateTime end = head->EndTime();
  if (end != 0) {
    // Landing exactly on the end finishes the batch unless the operation is Bound, in which case
    // the end's own record is read too.
    if (SameTime(FCurrTime, end)) return !head->Bound();
    return FTimeShift > 0 ? FCurrTime > end : FCurrTime < end;
  }
  // With no end and no count, the read stops once the record time is no longer before
  // FAbakDateTime. With a count and no end, only the counter stops it.
  return head->Count() == 0 && !(FCurrTime < FAbakDateTime);
}

void TAbakDevice::CompleteOperTags() {
  TWriteLockGuard lock;
  FHistOperation = ahoNone;
  THistoryOperation* head = FHistOperations.GetOperation(0);
  for (TAbakHistoryTag* tag : FOperTags)
    if (THistoryValuesSet* set = head ? head->GetValuesSetByTag(tag) : nullptr) set->SetAdwiseTime(FCurrTime);
  FOperTags.clear();
  // While other batches remain, the head stays open, and the state ahoNone lets ProcessHistory
  // take the next batch.
  if (!head || !FReadHistoryTags->IsEmpty()) return;
  for (int i = 0; i < head->ItemsCount(); ++i) head->GetItems(i)->Sort(true);
  FHistOperations.ReadyFirst();
}

void TAbakDevice::FinishHistOperation(bool ASuccess) {
  TWriteLockGuard lock;
  FReadHistoryTags->Clear();
  FOperTags.clear();
  // EndFirst ends the head with the given result, and all batch state is cleared with it.
  FHistOperations.EndFirst(ASuccess);
  FHistOperation = ahoNone;
}

}  // namespace zorvu
