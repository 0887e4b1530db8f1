/*
 * Serves SuperFlo archive records through tags: a client writes the date and time tags and sets
 * the command tag, and MakeRequest then builds an archive request for that time or answers from
 * FBase, the records cached from the last answer. Respond splits the answer into fixed-size
 * records, caches them, shows the first and sets the status tag. Answers without data and
 * exhausted tries reset the command and report in the status tag. The flow, gas and events blocks
 * differ only in record size, base index, the indexes cleared on failure and how ShowValues maps a
 * record to tags.
 */
#include "drivers/flow/superflo/SuperFloArchive.h"

#include <fmt/format.h>

#include <limits>

#include "drivers/flow/superflo/SuperFloCatalogue.h"
#include "drivers/flow/superflo/SuperFloDevice.h"
#include "foundation/TimeUtils.h"
#include "model/TagsList.h"

namespace zorvu {

using namespace superflo;

namespace {

// "dd.mm.yyyy hh:nn:ss" of a Unix time as local time.
std::string LocalText(uint32_t ATime) {
  int year, month, day, hour, minute, second, ms;
  // Unix seconds become a TDateTime, are shifted to local time and are then split for the
  // day-first format.
  DecodeDateTime(UtcToLocal(UnixToDateTime(ATime)), year, month, day, hour, minute, second, ms);
  return fmt::format("{:02}.{:02}.{:04} {:02}:{:02}:{:02}", day, month, year, hour, minute, second);
}

// The record time is a little-endian 32-bit value at RecTimeAt within the record.
uint32_t RecTimeOf(const TBytes& ARecord) { return LeU32(ARecord.data() + TArchiveHeader::RecTimeAt); }

}  // namespace

TArchiveBlock::TArchiveBlock(uint16_t ARun, uint16_t ABaseIndex, TSuperFloDevice& ADevice, size_t ARecordSize,
                             size_t AMinAnswer, std::set<int> AInfoSet)
    : TBlockWithRun(cmdArchive, ARun,
                    [](TSuperFlo21BBlock& B, const TResponse& R) { return static_cast<TArchiveBlock&>(B).Respond(R); }),
      FDevice(&ADevice),
      FInfoSet(std::move(AInfoSet)),
      FBaseIndex(ABaseIndex),
      FRecordSize(ARecordSize),
      FMinAnswer(AMinAnswer) {
  // Both callbacks cast back to TArchiveBlock; failures are handled in Fail.
  SetFailFunction([](TSuperFlo21BBlock& B, const TResponse&) { static_cast<TArchiveBlock&>(B).Fail(); });
  SetWriteable(true);
}

TTag* TArchiveBlock::TagOf(int AIndex) const {
  for (int i = 0; i < Tags().Count(); ++i) {
    const TParam* param = ParamOf(Tags().GetItem(i));
    // The first tag whose parameter has this index wins; nullptr when none has.
    if (param && param->Index() == AIndex) return Tags().GetItem(i);
  }
  return nullptr;
}

// The date tags start at the present local time; the cache survives.
void TArchiveBlock::Start() {
  int year, month, day, hour, minute, second, ms;
  DecodeDateTime(Now(), year, month, day, hour, minute, second, ms);
  // The status and command tags are found again on every start.
  FStatusTag = FCmdTag = nullptr;
  for (int i = 0; i < Tags().Count(); ++i) {
    TTag* tag = Tags().GetItem(i);
    if (!tag) continue;
    const TParam* param = ParamOf(tag);
    tag->SetQuality(QualityGood);
    switch (param ? param->Index() : 0) {
      case aiStatus:
        tag->SetValue(Value(std::string()));
        FStatusTag = tag;
        break;
      case aiSecond: tag->SetValue(Value(second)); break;
      case aiMinute: tag->SetValue(Value(minute)); break;
      case aiHour: tag->SetValue(Value(hour)); break;
      case aiDay: tag->SetValue(Value(day)); break;
      case aiMonth: tag->SetValue(Value(month)); break;
      case aiYear: tag->SetValue(Value(year)); break;
      case aiCommand:
        tag->SetValue(Value(false));
        FCmdTag = tag;
        break;
      default:
        tag->SetValue(Value::Null());
        tag->SetQuality(QualityUncertain);
        break;
    }
  }
  // Write values mirror the seeded values, so the first MakeRequest copies them back unchanged and
  // the command still reads false.
  for (int i = 0; i < Tags().Count(); ++i) Tags().GetItem(i)->SetWriteValue(Tags().GetItem(i)->GetRawValue());
}

void TArchiveBlock::SetStatus(const std::string& AText) {
  // Only a non-empty status is logged; the empty one clears the tag.
  if (!AText.empty()) FDevice->MessageString(AText);
  if (FStatusTag) {
    FStatusTag->SetValue(Value(AText));
    FStatusTag->SetQuality(QualityGood);
  }
}

void TArchiveBlock::SetInfoQuality(uint16_t AQuality) {
  for (int i = 0; i < Tags().Count(); ++i) {
    TTag* tag = Tags().GetItem(i);
    const TParam* param = ParamOf(tag);
    // Only indexes in FInfoSet lose their value and pending write; date, status and command tags
    // are kept.
    if (!param || !FInfoSet.count(param->Index())) continue;
    tag->SetValue(Value::Null());
    tag->ClearWriteValue();
    tag->SetQuality(AQuality);
  }
}

uint32_t TArchiveBlock::GetArchiveTime() const {
  // Year, month, day, hour, minute, second by their indexes -2 .. -7.
  int parts[6] = {0, 0, 0, 0, 0, 0};
  try {
    for (int i = 0; i < Tags().Count(); ++i) {
      TTag* tag = Tags().GetItem(i);
      const TParam* param = ParamOf(tag);
      if (!param || param->Index() > aiYear || param->Index() < aiSecond) continue;
      const Value value = tag->GetRawValue();
      if (value.IsNull() || value.IsEmpty()) continue;
      // Indexes run from aiYear (-2) down to aiSecond (-7), so aiYear - index puts the year in
      // parts[0] and the second in parts[5], e.g. day (-4) in parts[2].
      parts[aiYear - param->Index()] = static_cast<uint16_t>(value.AsInt64());
    }
  } catch (const std::exception&) {
    // A value that cannot be read as a number yields 0, the same result as an invalid time.
    return 0;
  }
  TDateTime date = 0, time = 0;
  // A missing part stays 0, and a month of 0 or a date such as 31 April fails encoding and yields
  // 0.
  if (!TryEncodeDate(parts[0], parts[1], parts[2], date) || !TryEncodeTime(parts[3], parts[4], parts[5], 0, time))
    return 0;
  // The tags hold local time; a UTC result that is not positive or does not fit 32 bits yields 0.
  const int64_t unix = DateTimeToUnix(LocalToUtc(date + time));
  if (unix <= 0 || unix > std::numeric_limits<uint32_t>::max()) return 0;
  return static_cast<uint32_t>(unix);
}

void TArchiveBlock::ResetCommand() {
  if (!FCmdTag) return;
  FCmdTag->SetValue(Value(false));
  FCmdTag->SetWriteValue(Value(false));
}

bool TArchiveBlock::CheckArchiveAnswer(const TResponse& AResponse) {
  // An answer counts only with status 0 and a non-empty payload.
  if (AResponse.Status == 0 && AResponse.Len() != 0) return true;
  ResetCommand();
  SetStatus("Не удалось прочитать архивные данные, возможно отсутствуют в приборе");
  // Respond returns good after this, so a missing record shows in the status and the info tags,
  // not as a failed exchange.
  SetInfoQuality(QualityUncertain);
  return false;
}

const TBytes* TArchiveBlock::Cached(uint32_t ATime) const {
  for (size_t i = 0; i < FBase.size(); ++i) {
    const uint32_t time = RecTimeOf(FBase[i]);
    if (time == ATime) return &FBase[i];
    // With NearestLater, a time between two cached records gives the later one, e.g. records at
    // 10:00 and 11:00 answer 10:30 with 11:00; a time before the first record never matches this
    // way.
    if (NearestLater() && i > 0 && RecTimeOf(FBase[i - 1]) < ATime && time > ATime) return &FBase[i];
  }
  return nullptr;
}

TBytes TArchiveBlock::MakeRequest(TSuperFloDevice& ADevice) {
  SetStatus("");
  // Every early exit returns an empty request.
  if (!FCmdTag) return {};
  bool command = false;
  try {
    // What the client wrote shows in the command and date tags.
    for (int i = 0; i < Tags().Count(); ++i) {
      TTag* tag = Tags().GetItem(i);
      const TParam* param = ParamOf(tag);
      // Only writable parameters take written values, so read-only tags keep what was shown.
      if (!param || param->ReadOnly()) continue;
      const Value written = tag->GetWriteValue();
      if (written.IsEmpty()) continue;
      tag->SetValue(written);
      tag->SetQuality(QualityGood);
    }
    const Value value = FCmdTag->GetRawValue();
    // Only a present, non-empty true value counts as a command.
    command = !value.IsNull() && !value.IsEmpty() && value.AsBoolean();
  } catch (const std::exception& e) {
    ResetCommand();
    SetStatus(e.what());
    return {};
  }
  if (!command) return {};
  const uint32_t time = GetArchiveTime();
  if (time == 0) {
    ResetCommand();
    SetStatus("Задано некорректное время архива");
    return {};
  }
  if (const TBytes* record = Cached(time)) {
    ShowRecord(*record);
    // The status first: the report below is the only one its tag gets (no exchange ends here).
    if (!NearestLater()) SetStatus(fmt::format("Чтение архива за \"{}\" успешно завершено (кэш)", LocalText(time)));
    for (int i = 0; i < Tags().Count(); ++i) {
      TTag* tag = Tags().GetItem(i);
      // Each tag is reported here, uncertain when the record left it null.
      tag->SetQuality(tag->GetRawValue().IsNull() ? QualityUncertain : QualityGood);
      tag->UpdateOnChange();
    }
    return {};
  }
  // The cache holds only the records of the latest answer.
  FBase.clear();
  SetStatus(ReadingText() + LocalText(time));
  return MakeArchiveRequest(ADevice.ID(), FBaseIndex, Run(), time);
}

void TArchiveBlock::ShowRecord(const TBytes& ARecord) {
  ResetCommand();
  ShowValues(ARecord);
}

uint16_t TArchiveBlock::Respond(const TResponse& AResponse) {
  // An answer without data was already reported by CheckArchiveAnswer.
  if (!CheckArchiveAnswer(AResponse)) return QualityGood;
  const uint16_t quality = FDevice->CheckResponseLength(*this, AResponse, FMinAnswer);
  if (quality != QualityGood) return quality;
  // Len() counts whole records and a remainder is dropped, e.g. 100 bytes of 40-byte records give
  // 2; a record running past the payload ends the loop.
  const size_t count = AResponse.Len() / FRecordSize;
  const size_t first = FBase.size();
  for (size_t i = 0; i < count; ++i) {
    const size_t at = TSuperFlo21BHeader::Size + i * FRecordSize;
    if (at + FRecordSize > AResponse.Payload.size()) break;
    FBase.emplace_back(AResponse.Payload.begin() + static_cast<std::ptrdiff_t>(at),
                       AResponse.Payload.begin() + static_cast<std::ptrdiff_t>(at + FRecordSize));
  }
  // Not one whole record was present.
  if (FBase.size() == first) return QualityDeviceFailure;
  ShowRecord(FBase[first]);
  SetStatus("Чтение архива успешно завершено");
  return QualityGood;
}

void TArchiveBlock::Fail() {
  // Retries stay silent; the command is reset and reported only once the tries are used up.
  if (TryCounter() < TryCount()) return;
  ResetCommand();
  SetStatus("Не удалось выполнить чтение архивов");
}

// ---------------------------------------------------------------- the three archives

TFlowArchiveBlock::TFlowArchiveBlock(uint16_t ARun, uint16_t ABaseIndex, TSuperFloDevice& ADevice)
    : TArchiveBlock(ARun, ABaseIndex, ADevice, TFlowArchiveRow::Size, TSuperFlo21BHeader::Size + TFlowArchiveRow::Size,
                    {2, 3, 4, 5, 6, 7, 8}) {}

// A record that cannot be read as a row leaves every tag as it was.
void TFlowArchiveBlock::ShowValues(const TBytes& ARecord) {
  const auto row = TFlowArchiveRow::ReadAt<TFlowArchiveRow>(ARecord, 0);
  if (!row) return;
  for (int i = 0; i < Tags().Count(); ++i) {
    TTag* tag = Tags().GetItem(i);
    const TParam* param = ParamOf(tag);
    switch (param ? param->Index() : 0) {
      // Index 3 upward map to the row's flow time, pressure, temperature, two volumes and energy.
      case aiDate: tag->SetValue(LocalTimeOf(row->RecTime())); break;
      case 3: tag->SetValue(Value(row->FlowTime())); break;
      case 4: tag->SetValue(Value(row->AbsPress())); break;
      case 5: tag->SetValue(Value(row->Temp())); break;
      case 6: tag->SetValue(Value(row->VolumeWC())); break;
      case 7: tag->SetValue(Value(row->Volume())); break;
      case 8: tag->SetValue(Value(row->Energy())); break;
      default: break;
    }
  }
}

// The gas archive uses base index 3; on failure only indexes 2..6 are cleared.
TGasArchiveBlock::TGasArchiveBlock(uint16_t ARun, TSuperFloDevice& ADevice)
    : TArchiveBlock(ARun, 3, ADevice, TGasArchiveRow::Size, TSuperFlo21BHeader::Size + TGasArchiveRow::Size,
                    {2, 3, 4, 5, 6}) {}

void TGasArchiveBlock::ShowValues(const TBytes& ARecord) {
  const auto row = TGasArchiveRow::ReadAt<TGasArchiveRow>(ARecord, 0);
  if (!row) return;
  for (int i = 0; i < Tags().Count(); ++i) {
    TTag* tag = Tags().GetItem(i);
    const TParam* param = ParamOf(tag);
    switch (param ? param->Index() : 0) {
      case aiDate: tag->SetValue(LocalTimeOf(row->RecTime())); break;
      case 3: tag->SetValue(Value(row->Density())); break;
      case 4: tag->SetValue(Value(row->Caloricity())); break;
      case 5: tag->SetValue(Value(row->N2())); break;
      case 6: tag->SetValue(Value(row->CO2())); break;
      default: break;
    }
  }
}

// The events archive uses base index 5; on failure only indexes 2 and 4 are cleared.
TEventsArchiveBlock::TEventsArchiveBlock(uint16_t ARun, TSuperFloDevice& ADevice)
    : TArchiveBlock(ARun, 5, ADevice, TEventsArchiveRow::Size, TSuperFlo21BHeader::Size + TEventsArchiveRow::Size,
                    {2, 4}) {}

void TEventsArchiveBlock::ShowValues(const TBytes& ARecord) {
  const auto row = TEventsArchiveRow::ReadAt<TEventsArchiveRow>(ARecord, 0);
  if (!row) return;
  for (int i = 0; i < Tags().Count(); ++i) {
    TTag* tag = Tags().GetItem(i);
    const TParam* param = ParamOf(tag);
    switch (param ? param->Index() : 0) {
      case aiDate: tag->SetValue(LocalTimeOf(row->RecTime())); break;
      case 4: tag->SetValue(Value(row->Events())); break;
      default: break;
    }
  }
}

}  // namespace zorvu
