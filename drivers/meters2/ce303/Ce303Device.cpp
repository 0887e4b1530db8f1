/*
 * Builds the CE303 meter on top of the IEC 61107 device. FillParamsList turns the catalogue into
 * read blocks and parameters, and the Date, Time and TRSUM decoders fill tags from the single
 * answer of each block. Time correction is a two-step block: it reads TIME_, works out the
 * difference from the computer's time of day, then writes a CTIME frame. Correction is triggered
 * by the Correct system tag or once a day at the configured hour and minute when Auto is on.
 * CheckTimeCorrection runs before each block choice, and it only switches the state to psCorrTime
 * while the device is in psPoll.
 */
#include "drivers/meters2/ce303/Ce303Device.h"

#include <fmt/format.h>

#include <cstdlib>

#include "foundation/Clock.h"
#include "foundation/TextUtils.h"
#include "foundation/TimeUtils.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"
#include "model/TagsList.h"

namespace zorvu {

namespace {

using namespace iec61107;


// Monday comes first; the date decoder maps the meter's day number 1..7 to entry day-1.
constexpr const char* WeekDays[] = {"Понедельник", "Вторник", "Среда",      "Четверг",
                                    "Пятница",     "Суббота", "Воскресенье"};

// Always returns at least one part. Empty text gives one empty part, and adjacent or trailing
// separators give empty parts: "a.b." yields "a", "b", "".
std::vector<std::string> SplitAt(const std::string& AText, char ASeparator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = AText.find(ASeparator, start);
    parts.push_back(AText.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// A whole number, or an exception (the decoders make the tag Null then).
int ToInt(const std::string& AText) {
  // std::stoi throws when there are no digits or the number is out of range. The check on used
  // also rejects trailing characters such as "12x".
  size_t used = 0;
  const int value = std::stoi(AText, &used);
  if (used != AText.size()) throw std::invalid_argument(AText);
  return value;
}

// A Null value with uncertain quality marks a tag whose field could not be decoded.
void SetNull(TTag* ATag) {
  ATag->SetValue(Value::Null());
  ATag->SetQuality(QualityUncertain);
}

// Tags that are not TIEC61107Tag give nullptr and are skipped by DecodeParamTags.
const TIEC61107Param* ParamOf(TTag* ATag) {
  auto* tag = dynamic_cast<TIEC61107Tag*>(ATag);
  return tag ? tag->Param() : nullptr;
}

// Each tag of the block with a catalogue row: ASet sets its value from the row's index and
// answers true (the tag is then good), or answers false or raises (the tag is then Null).
template <class F>
void DecodeParamTags(TIEC61107Block& ABlock, F ASet) {
  TTagsList& tags = ABlock.Tags();
  for (int i = 0; i < tags.Count(); ++i) {
    TTag* tag = tags.GetItem(i);
    const TIEC61107Param* param = ParamOf(tag);
    if (!param) continue;
    try {
      if (!ASet(tag, param->ParamIndex)) {
        SetNull(tag);
        continue;
      }
      tag->SetQuality(QualityGood);
    } catch (const std::exception&) {
      SetNull(tag);
    }
  }
}

// Milliseconds since local midnight of "h:mm:ss"; nullopt when it is no time of day.
std::optional<int64_t> TimeOfDayMs(const std::string& AText) {
  // Example: "7:05:09" gives (25200 + 300 + 9) × 1000 = 25509000.
  const std::vector<std::string> parts = SplitAt(AText, ':');
  if (parts.size() != 3) return std::nullopt;
  try {
    const int h = ToInt(parts[0]), m = ToInt(parts[1]), s = ToInt(parts[2]);
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return std::nullopt;
    return (h * 3600 + m * 60 + s) * int64_t{1000};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The remainder is shifted up by one day when negative, so the result always lies in
// 0..MSecsPerDay-1.
int64_t LocalMsOfDay() {
  const int64_t local = UtcToLocalMs(UnixTimeMsNow());
  const int64_t ms = local % MSecsPerDay;
  return ms < 0 ? ms + MSecsPerDay : ms;
}

}  // namespace

// ---------------------------------------------------------------- archive blocks

void TReadMonthDataBlock::BuildMonthRequest(unsigned AMonth, unsigned AYear) {
  // {:2} pads with a space, not a zero, so month 3 is written as " 3". The year is sent as its
  // offset from 2000.
  SetRequest(MakeRead(Command(), fmt::format("{:2}.{:2}", AMonth, AYear - 2000)));
}

void TReadPrevMonthBlock::BuildRequest() {
  int year = 0, month = 0, day = 0;
  DecodeDate(Now(), year, month, day);
  // In January the month rolls back to December of the previous year.
  if (--month < 1) {
    month = 12;
    --year;
  }
  BuildMonthRequest(static_cast<unsigned>(month), static_cast<unsigned>(year));
}

void TReadDayDataBlock::BuildDayRequest(unsigned ADay, unsigned AMonth, unsigned AYear) {
  SetRequest(MakeRead(Command(), fmt::format("{:2}.{:2}.{:2}", ADay, AMonth, AYear - 2000)));
}

void TReadPrevDayBlock::BuildRequest() {
  int year = 0, month = 0, day = 0;
  // TDateTime counts in days, so subtracting 1.0 gives yesterday. DecodeDate carries the month and
  // year boundaries.
  DecodeDate(Now() - 1.0, year, month, day);
  BuildDayRequest(static_cast<unsigned>(day), static_cast<unsigned>(month), static_cast<unsigned>(year));
}

// ---------------------------------------------------------------- correction block

TCorrectTimeBlock::TCorrectTimeBlock(TCE303Device& ADevice) : TReadWriteBlock(ADevice), FOwner(ADevice) {
  SetCommand("TIME_");
  SetName("Коррекция времени");
  // The meter's time against the computer's, as times of day.
  SetDataProcess([this](TIEC61107Block& ABlock, const std::vector<std::string>& ALines) {
    // Resetting to NoDiff first means any failed parse leaves the value that ProcessIncomingData
    // rejects.
    FDiffTime = NoDiff;
    std::string name, value;
    if (!TIEC61107Device::CheckAndExtractSingleParam(ALines, ABlock, name, value)) return;
    const std::optional<int64_t> meter = TimeOfDayMs(value);
    if (!meter) return;
    // The difference is in seconds, computer minus meter. A positive value means the meter is
    // behind.
    int64_t diff = (LocalMsOfDay() - *meter) / 1000;
    // Near midnight the two times of day lie on different days.
    diff %= SecsPerDay;
    // Example: computer 00:00:10, meter 23:59:50. Then diff = 10 − 86390 = −86380, which is below
    // −43200, so it becomes −86380 + 86400 = 20.
    if (diff > SecsPerDay / 2) diff -= SecsPerDay;
    if (diff < -SecsPerDay / 2) diff += SecsPerDay;
    FDiffTime = diff;
  });
}

uint32_t TCorrectTimeBlock::GetWriteBuffSize() const {
  // While in stepCorrect, the write-buffer methods serve the CTIME frame instead of the base
  // block's buffer.
  return FCurrentStep == stepCorrect ? static_cast<uint32_t>(FCorrectBuff.size()) : TBlock::GetWriteBuffSize();
}

void TCorrectTimeBlock::GetWriteBuff(uint8_t* ADest, uint32_t ASize) const {
  if (FCurrentStep != stepCorrect) return TBlock::GetWriteBuff(ADest, ASize);
  std::copy_n(FCorrectBuff.begin(), std::min<size_t>(ASize, FCorrectBuff.size()), ADest);
}

const uint8_t* TCorrectTimeBlock::GetWriteBuffPointer() const {
  return FCurrentStep == stepCorrect ? FCorrectBuff.data() : TBlock::GetWriteBuffPointer();
}

void TCorrectTimeBlock::SetStatus(const std::string& AText) {
  // The status goes to the Status tag when it exists and always to the device's message log.
  if (TSystemTag* status = FOwner.CorrStatus()) {
    status->SetValue(Value(AText));
    status->UpdateOnChange();
  }
  FOwner.MessageString(AText);
}

void TCorrectTimeBlock::BuildCorrectRequest() {
  const auto frame = MakeWrite(fmt::format("CTIME({})", FDiffTime));
  // If MakeWrite gives no frame, the buffer is left empty.
  FCorrectBuff = frame ? *frame : TBytes{};
}

TIEC61107Result TCorrectTimeBlock::ProcessIncomingData(const uint8_t* AData, size_t ASize, uint16_t& AQuality) {
  // In stepCorrect the answer must be exactly one byte. ACK returns the block to stepRead, NAK
  // resets it, and anything else fails with device-failure quality.
  if (FCurrentStep == stepCorrect) {
    AQuality = QualityDeviceFailure;
    if (ASize != 1) return iecResFailed;
    if (AData[0] == ACK) {
      SetStatus("Время прибора успешно скорректировано.");
      AQuality = QualityGood;
      FCurrentStep = stepRead;
      return iecResGood;
    }
    if (AData[0] == NAK) {
      SetStatus("Не удалось выполнить корректировку времени, отказ прибора.");
      Reset();
      return iecResRefused;
    }
    return iecResFailed;
  }
  // The read step runs the base handling, which invokes the TIME_ data process that sets
  // FDiffTime, before the checks below.
  const TIEC61107Result result = TReadWriteBlock::ProcessIncomingData(AData, ASize, AQuality);
  if (result != iecResGood) return result;
  const int64_t d = std::llabs(FDiffTime);
  const int64_t max = FOwner.MaxCorrection();
  if (d >= NoDiff) {
    SetStatus("Не удалось расчитать разницу между временем ЭВМ и временем счётчика.");
    FCorrectBuff.clear();
    AQuality = QualityDeviceFailure;
    return iecResFailed;
  }
  // A difference is refused only when it exceeds both the maximum and one hour. With a maximum of
  // 29, a difference of 40 is clipped to ±29 and written, while 4000 is refused.
  if (d > max && d > 3600) {
    SetStatus("Расхождение между временем ЭВМ и временем прибора, больше часа. Синхронизация отклонена");
    FCorrectBuff.clear();
    AQuality = QualityDeviceFailure;
    return iecResFailed;
  }
  if (d > max) {
    SetStatus(fmt::format("Расхождение времени превышает заданную величину: {}", max));
    // The sign is kept, so the meter is moved up to the maximum in the right direction.
    FDiffTime = FDiffTime > 0 ? max : -max;
  }
  BuildCorrectRequest();
  // Switching to stepCorrect makes the write-buffer methods return the CTIME frame for the
  // following exchange.
  FCurrentStep = stepCorrect;
  return iecResNext;
}

// ---------------------------------------------------------------- creation

void TCE303Device::InitDefaults() {
  TIEC61107Device::InitDefaults();
  FDeviceType = dtCE303;
  // The same default and upper bound as LoadSettings applies to maxcorrect.
  FMaxCorrection = 29;
  FWasCorrection = false;
  FPermissions = ENABLE_EDIT_DEVICE | ENABLE_ADD_TAGSGROUP | ENABLE_POLL_SWITCH | CHANGE_TAGS_GROUP_SETTINGS;
}

void TCE303Device::CreateInternalBlocks() {
  TIEC61107Device::CreateInternalBlocks();
  auto block = std::make_unique<TCorrectTimeBlock>(*this);
  // A raw pointer is kept before ownership moves to the internal block list. Start relies on it
  // and calls Reset through it.
  FCorrectTimeBlock = block.get();
  AddInternalBlock(std::move(block));
}

void TCE303Device::CreateCommandTags() {
  // A system group named "Time Correction" under the device's system group holds the Correct,
  // Status and Auto tags.
  auto group = std::make_unique<TGroup>(true);
  group->SetName("Time Correction");
  group->SetParent(FSystemGroup);
  TGroup* raw = group.get();
  FSystemGroups->Add(std::move(group));
  FCorrCmd = CreateSystemTag("Correct", "Команда коррекции времени счетчика", varBoolean, Value(false), atFull, raw);
  FCorrStatus = CreateSystemTag("Status", "Команда коррекции времени счетчика", varOleStr, Value(""), atRead, raw);
  FAutoCorrectTimeTag =
      CreateSystemTag("Auto", "Автоматическая коррекция времени", varBoolean, Value(false), atFull, raw);
}

void TCE303Device::AddTariffParams(const std::string& AGroup, const std::string& AKind, TIEC61107Block* ABlock) {
  // Adds one total parameter with index 0 and tariffs 1..5 with index n, all on the same block.
  // For example, "Активная потребленная (Тариф 3)" takes field 3 of the array answer.
  const std::string total = fmt::format("{} (Сумма)", AKind);
  AddParam(total, AGroup, total, varDouble, true, 0)->Block = ABlock;
  for (int n = 1; n < static_cast<int>(Ce303TariffRows); ++n) {
    const std::string name = fmt::format("{} (Тариф {})", AKind, n);
    AddParam(name, AGroup, name, varDouble, true, n)->Block = ABlock;
  }
}

void TCE303Device::FillParamsList() {
  // One read block per command, in the order of the table.
  std::vector<std::pair<std::string, TIEC61107Block*>> blocks;
  for (unsigned i = 0; i < Ce303RowCount; ++i) {
    const TCe303Row& row = Ce303Rows[i];
    TIEC61107Block* block = nullptr;
    for (const auto& [command, known] : blocks)
      if (command == row.Command) block = known;
    if (!block) {
      block = AddReadBlock(row.Command);
      switch (row.Decoder) {
        case TCe303Decoder::SimpleString: block->SetDataProcess(ProcessSimpleStringMethod()); break;
        case TCe303Decoder::Array: block->SetDataProcess(ProcessArrayMethod()); break;
        case TCe303Decoder::Date: block->SetDataProcess(ProcessDateMethod()); break;
        case TCe303Decoder::Time: block->SetDataProcess(ProcessTimeMethod()); break;
        case TCe303Decoder::TRSUM: block->SetDataProcess(ProcessTRSUMMethod()); break;
      }
      blocks.emplace_back(row.Command, block);
    }
    // An empty description falls back to the row name.
    AddParam(row.Name, row.Group, *row.Description ? row.Description : row.Name, row.Type, true, row.Index)->Block =
        block;
  }
  for (const TCe303EnergyGroup& group : Ce303EnergyGroups) {
    for (const TCe303EnergyKind& kind : Ce303EnergyKinds) {
      // Each group-kind pair gets its own block with the array decoder. The block class comes from
      // the group period, which decides how its request is built.
      const std::string command = std::string(group.Prefix) + kind.Suffix;
      std::unique_ptr<TIEC61107Block> block;
      switch (group.Period) {
        case TCe303Period::Current: block = std::make_unique<TReadWriteBlock>(*this); break;
        case TCe303Period::PrevMonth: block = std::make_unique<TReadPrevMonthBlock>(*this); break;
        case TCe303Period::PrevDay: block = std::make_unique<TReadPrevDayBlock>(*this); break;
      }
      TIEC61107Block* raw = AddReadBlock(std::move(block), command);
      raw->SetDataProcess(ProcessArrayMethod());
      AddTariffParams(group.Group, kind.Name, raw);
    }
  }
}

void TCE303Device::Assign(const TDevice& ASource) {
  TIEC61107Device::Assign(ASource);
  // The base part is always copied. CE303 settings are copied only when the source is itself a
  // TCE303Device.
  const auto* source = dynamic_cast<const TCE303Device*>(&ASource);
  if (!source) return;
  FAutoCorrectTime = source->FAutoCorrectTime;
  FHourCorr = source->FHourCorr;
  FMinCorr = source->FMinCorr;
  FMaxCorrection = source->FMaxCorrection;
}

std::unique_ptr<TDevice> TCE303Device::CloneSelf() const {
  auto device = MakeDevice<TCE303Device>();
  device->Assign(*this);
  return device;
}

void TCE303Device::InitSystemTags() {
  TIEC61107Device::InitSystemTags();
  if (FAutoCorrectTimeTag) FAutoCorrectTimeTag->InitValues(Value(FAutoCorrectTime));
}

void TCE303Device::LoadSettings(const pugi::xml_node& ANode) {
  TIEC61107Device::LoadSettings(ANode);
  FAutoCorrectTime = GetXmlSettingAttribute<bool>(ANode, "autocorrectime", false);
  FHourCorr = GetXmlAttribute<uint8_t>(ANode, "correcthour", 0);
  FMinCorr = GetXmlAttribute<uint8_t>(ANode, "correctminute", 0);
  const uint32_t max = GetXmlAttribute<uint32_t>(ANode, "maxcorrect", 29);
  // A value of 0 or above 29 becomes 29. For example, 45 becomes 29 and 10 stays 10.
  FMaxCorrection = static_cast<uint8_t>(max == 0 || max > 29 ? 29 : max);
}

void TCE303Device::SaveSettings(INode& ANode) const {
  TIEC61107Device::SaveSettings(ANode);
  ANode.AppendBool("autocorrectime", FAutoCorrectTime);
  ANode.AppendNumber("correcthour", Value(FHourCorr));
  ANode.AppendNumber("correctminute", Value(FMinCorr));
  ANode.AppendNumber("maxcorrect", Value(FMaxCorrection));
}

void TCE303Device::Start(bool AManual) {
  TIEC61107Device::Start(AManual);
  // Clears any correction request left pending and restarts the 30000-tick check interval and the
  // correction block's steps.
  FCorrCmdFlag = false;
  FLastCorrCheckTime = TickNow();
  FCorrectTimeBlock->Reset();
}

// ---------------------------------------------------------------- correction

void TCE303Device::ProcessSystemTag(TSystemTag* ATag) {
  // Auto keeps the written value. Correct stores the written value but passes false to
  // UpdateEventProc, and only a true write raises FCorrCmdFlag.
  if (ATag && ATag == FAutoCorrectTimeTag) {
    const Value written = ATag->GetWriteValue();
    ATag->SetValue(written);
    ATag->UpdateEventProc(written);
  } else if (ATag && ATag == FCorrCmd) {
    ATag->SetValue(ATag->GetWriteValue());
    ATag->UpdateEventProc(Value(false));
    if (TagBool(ATag)) {
      MessageString("По OPC интерфейсу поступила команда коррекции времени");
      FCorrCmdFlag = true;
    }
  } else {
    TIEC61107Device::ProcessSystemTag(ATag);
  }
}

void TCE303Device::CheckTimeCorrection() {
  const int64_t now = TickNow();
  // The clock is checked at most once per 30000 ticks and only while Auto is true.
  if (TagBool(FAutoCorrectTimeTag) && now - FLastCorrCheckTime >= 30000) {
    FLastCorrCheckTime = now;
    int hour = 0, minute = 0, second = 0, ms = 0;
    DecodeTime(Now(), hour, minute, second, ms);
    // FWasCorrection allows a single trigger while the clock shows the set hour and minute. It is
    // cleared once the clock moves on, so the next day can trigger again.
    if (hour != FHourCorr || minute != FMinCorr) {
      FWasCorrection = false;
    } else if (!FWasCorrection) {
      MessageString("Автоматическая коррекция времени");
      FCorrCmdFlag = true;
      FWasCorrection = true;
    }
  }
  // The request stays pending until the device is in psPoll, and it is cleared only when the state
  // is actually switched.
  if (FCorrCmdFlag && State() == psPoll) {
    SetState(psCorrTime);
    FCorrCmdFlag = false;
  }
}

TBlock* TCE303Device::GetNextBlock() {
  // Correction is checked before each block choice so that a pending request can change the state
  // first.
  CheckTimeCorrection();
  return TIEC61107Device::GetNextBlock();
}

// A pending correction counts as due work even when no block is due, so GetNextBlock still gets
// called.
bool TCE303Device::HasDueBlock() { return FCorrCmdFlag || TIEC61107Device::HasDueBlock(); }

// ---------------------------------------------------------------- decoders

TDataProcessMethod TCE303Device::ProcessDateMethod() {
  return [](TIEC61107Block& ABlock, const std::vector<std::string>& ALines) {
    std::string name, value;
    if (!CheckAndExtractSingleParam(ALines, ABlock, name, value)) return;
    // The answer is split on '.' into day of week, day, month and the year offset from 2000.
    const std::vector<std::string> parts = SplitAt(value, '.');
    DecodeParamTags(ABlock, [&](TTag* tag, int index) {
      // Index -1 needs all four parts to build a date value. Index 0 becomes a weekday name, index
      // 3 becomes the full year, and indexes 1 and 2 stay as text.
      if (index == -1) {
        if (parts.size() != 4) return false;
        tag->SetValue(Value::FromDate(EncodeDate(ToInt(parts[3]) + 2000, ToInt(parts[2]), ToInt(parts[1]))));
      } else if (index >= 0 && static_cast<size_t>(index) < parts.size()) {
        if (index == 0) {
          const int day = ToInt(parts[0]);
          if (day >= 1 && day <= 7) tag->SetValue(Value(WeekDays[day - 1]));
        } else if (index == 3) {
          tag->SetValue(Value(int32_t{ToInt(parts[3]) + 2000}));
        } else {
          tag->SetValue(Value(parts[static_cast<size_t>(index)]));
        }
      } else {
        return false;
      }
      return true;
    });
  };
}

TDataProcessMethod TCE303Device::ProcessTimeMethod() {
  return [](TIEC61107Block& ABlock, const std::vector<std::string>& ALines) {
    std::string name, value;
    if (!CheckAndExtractSingleParam(ALines, ABlock, name, value)) return;
    const std::vector<std::string> parts = SplitAt(value, ':');
    DecodeParamTags(ABlock, [&](TTag* tag, int index) {
      if (index == -1) {
        // The whole time becomes a fraction of a day. For example, 12:00:00 gives 0.5. A bad time
        // throws, and the tag is made Null.
        const std::optional<int64_t> ms = TimeOfDayMs(value);
        if (!ms) throw std::invalid_argument(value);
        tag->SetValue(Value::FromDate(static_cast<double>(*ms) / MSecsPerDay));
      } else if (index >= 0 && static_cast<size_t>(index) < parts.size()) {
        // Hour, minute and second parts are stored as text as they arrive.
        tag->SetValue(Value(parts[static_cast<size_t>(index)]));
      } else {
        return false;
      }
      return true;
    });
  };
}

TDataProcessMethod TCE303Device::ProcessTRSUMMethod() {
  return [](TIEC61107Block& ABlock, const std::vector<std::string>& ALines) {
    std::string name, value;
    if (!CheckAndExtractSingleParam(ALines, ABlock, name, value)) return;
    TTagsList& tags = ABlock.Tags();
    for (int i = 0; i < tags.Count(); ++i) {
      TTag* tag = tags.GetItem(i);
      try {
        // Any answer other than "0" counts as true. Every tag of the block gets this value
        // regardless of its parameter index.
        tag->SetValue(Value(value != "0"));
        tag->SetQuality(QualityGood);
      } catch (const std::exception&) {
        SetNull(tag);
      }
    }
  };
}

}  // namespace zorvu
