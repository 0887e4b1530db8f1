/*
 * Drives the Gran electricity meters on top of TParamsDevice: builds the read catalogue, runs a
 * fixed start-up sequence and carries out clock corrections. GetNextBlock walks the version,
 * Kpr/Ke, KU and KI blocks in order, and each decoder advances FCurrentStep only on success, so
 * energy values are scaled with the factors read during start-up. After that, ordinary reads run,
 * and CheckTimeCorrection may first enable the write blocks. A set command sends the password
 * block before the clock block, while correct and synchronise send the clock block alone. TGran101
 * and TGran301 differ in their instant values; TGran301 also adapts KI/KU decoding and disables
 * blocks according to the firmware version.
 */
#include "drivers/meters2/gran/GranDevice.h"

#include <fmt/format.h>

#include "foundation/Crypter.h"
#include "foundation/Clock.h"
#include "foundation/Logs.h"
#include "foundation/SettingsUnit.h"
#include "foundation/TimeUtils.h"
#include "foundation/XmlUtils.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/TagsList.h"

namespace zorvu {

using namespace gran;

namespace {

// These are the value types compared against TParam::vType() in the decoders below to choose how
// each tag is read from the answer data.
constexpr uint16_t tU8 = 17, tU16 = 18, tU32 = 19, tFloat = 4, tDouble = 5, tDate = 7, tString = 8;

// Returns null for tags that are not parameter tags; decoders skip such tags or set them to null.
TParam* ParamOf(TTag* ATag) {
  auto* tag = dynamic_cast<TParamTag*>(ATag);
  return tag ? tag->Param() : nullptr;
}

void SetNull(TTag* ATag) { ATag->SetValue(Value::Null()); }

// The password and clock blocks: their requests come from the device.
class TGranWriteBlock : public TGranBlock {
 public:
  using TMaker = std::function<TBytes(uint8_t AId)>;
  // Write blocks start disabled and are enabled only by CheckTimeCorrection or by an accepted
  // password answer. Offset and tariff are 0 because their request comes from the maker.
  TGranWriteBlock(uint8_t ACommand, uint8_t ACode, TGranCommandFunction AFunction, TMaker AMaker)
      : TGranBlock(ACommand, ACode, 0, 0, std::move(AFunction)), FMaker(std::move(AMaker)) {
    SetWriteable(true);
    SetEnable(false);
  }
  // The frame is built at send time, so the clock value reflects the moment of sending. The maker
  // may return an empty frame, which SendWriteRequest treats as a cleared command.
  TBytes MakeRequest(uint8_t AId) const override { return FMaker(AId); }

 private:
  TMaker FMaker;
};

// Null, empty or unreadable values count as 0, so an unset command or mode tag reads as "off".
int64_t TagInt(TTag* ATag) {
  try {
    const Value value = ATag->GetRawValue();
    return value.IsNull() || value.IsEmpty() ? 0 : value.AsInt64();
  } catch (const std::exception&) {
    return 0;
  }
}

// AOk reports whether the pending write value could be read as an integer; callers reject the
// write when it is false.
int64_t WriteInt(TSystemTag* ATag, bool& AOk) {
  try {
    AOk = true;
    return ATag->GetWriteValue().AsInt64();
  } catch (const std::exception&) {
    AOk = false;
    return 0;
  }
}

}  // namespace

// ---------------------------------------------------------------- block

TGranBlock::TGranBlock(uint8_t ACommand, uint8_t ACode, uint8_t AOffset, uint8_t ATariff,
                       TGranCommandFunction AFunction, bool AMandatory)
    : FCommand(ACommand), FCode(ACode), FOffset(AOffset), FTariff(ATariff), FCmdFunction(std::move(AFunction)),
      FMandatory(AMandatory) {}

// Every read request is built from the block's own command, code, offset and tariff, with a
// correction byte of 0.
TBytes TGranBlock::MakeRequest(uint8_t AId) const { return MakeReadRequest(AId, FCommand, FCode, FOffset, FTariff); }

// A mandatory block with no tags is still polled once, so the start-up sequence that depends on it
// can advance.
void TGranBlock::CheckPollOnce() {
  TParamBlock::CheckPollOnce();
  if (FMandatory && Tags().IsEmpty()) SetPollOnce(true);
}

// ---------------------------------------------------------------- device

uint8_t TGranElectro::AnswerId() const {
  // This is the address expected in answers: the low byte of the ID tag when it holds a readable
  // value, otherwise the configured FID. Requests are always addressed with FID.
  if (!FIDTag) return FID;
  try {
    const Value value = FIDTag->GetRawValue();
    if (value.IsNull() || value.IsEmpty()) return FID;
    return static_cast<uint8_t>(value.AsInt64() & 0xFF);
  } catch (const std::exception&) {
    return FID;
  }
}

void TGranElectro::InitDefaults() {
  TParamsDevice::InitDefaults();
  FID = 1;
  FPermissions = ENABLE_EDIT_DEVICE | ENABLE_ADD_TAGSGROUP | ENABLE_POLL_SWITCH | CHANGE_TAGS_GROUP_SETTINGS;
  FFloatKiKu = false;
  // The default password is taken from the application settings, the same source LoadSettings uses
  // when no password is stored.
  FPassword = AppSettings().GranPassword.Get();
  FCorrCmdMode = cmNone;
  FAutoCorrectTimeMode = 0;
  FHourCorr = FMinCorr = FSecondCorr = 0;
  FLastAutoCheck = 0;
}

// Copies settings only, and only from another TGranElectro. Poll state, correction mode and KI/KU
// are not copied.
void TGranElectro::Assign(const TDevice& ASource) {
  TParamsDevice::Assign(ASource);
  const auto* source = dynamic_cast<const TGranElectro*>(&ASource);
  if (!source) return;
  FID = source->FID;
  FAutoCorrectTimeMode = source->FAutoCorrectTimeMode;
  FHourCorr = source->FHourCorr;
  FMinCorr = source->FMinCorr;
  FSecondCorr = source->FSecondCorr;
  FPassword = source->FPassword;
}

void TGranElectro::SaveSettings(INode& ANode) const {
  TParamsDevice::SaveSettings(ANode);
  ANode.AppendNumber("id", Value(FID));
  ANode.AppendNumber("autocorrmode", Value(FAutoCorrectTimeMode));
  ANode.AppendNumber("hourcorr", Value(FHourCorr));
  ANode.AppendNumber("mincorr", Value(FMinCorr));
  ANode.AppendNumber("seccorr", Value(FSecondCorr));
  // The password is stored only in encrypted form; LoadSettings decrypts it.
  ANode.AppendString("psw", EncryptPassword(FPassword));
}

void TGranElectro::LoadSettings(const pugi::xml_node& ANode) {
  TParamsDevice::LoadSettings(ANode);
  // Each attribute is read with a default and a range, so out-of-range stored values do not reach
  // the fields; the automatic mode is limited to 0 to 2.
  FID = static_cast<uint8_t>(GetXmlIntAttribute(ANode, "id", 1, GRAN_ID_RANGE));
  const int mode = GetXmlIntAttribute(ANode, "autocorrmode", 0, 0, 2);
  FAutoCorrectTimeMode = static_cast<uint8_t>(mode);
  FHourCorr = static_cast<uint8_t>(GetXmlIntAttribute(ANode, "hourcorr", 0, HOUR_OF_DAY_RANGE));
  FMinCorr = static_cast<uint8_t>(GetXmlIntAttribute(ANode, "mincorr", 0, MINUTE_RANGE));
  FSecondCorr = static_cast<uint8_t>(GetXmlIntAttribute(ANode, "seccorr", 0, SECOND_RANGE));
  const pugi::xml_attribute psw = ANode.attribute("psw");
  if (!psw) {
    // Without a stored password the meter gets the factory one, and the log says so.
    FPassword = AppSettings().GranPassword.Get();
    MessageString("Пароль не задан, используется заводской пароль счётчика");
  } else {
    const std::string hex = psw.as_string();
    // An attribute that is present but empty means no password, whereas a missing attribute falls
    // back to the factory password.
    FPassword = hex.empty() ? std::string() : DecryptPassword(hex);
  }
}

// A new connection restarts the start-up sequence, drops any pending correction command and its
// status, and disables both write blocks so no half-done correction continues.
void TGranElectro::ResetConnection() {
  TParamsDevice::ResetConnection();
  FCurrentStep = stVers;
  FFloatKiKu = false;
  ClearCorrectionCommand();
  SetCorrStatus("");
  FCorrectionStamp = 0;
  for (TGranBlock* block : {FWriteTimeBlock, FPasswordBlock})
    if (block) block->SetEnable(false);
}

// Clearing FLastAutoCheck makes the next AutoCorrectionDue call require an exact-second match
// instead of a window.
void TGranElectro::InitPollState() {
  TParamsDevice::InitPollState();
  FCurrentStep = stVers;
  FFloatKiKu = false;
  FCorrectionStamp = 0;
  FLastAutoCheck = 0;
}

// Writeable blocks are never chosen by the base scheduler. Mandatory read blocks are needed even
// when no tag uses them.
bool TGranElectro::IsBlockNeeded(TBlock* ABlock) {
  if (ABlock->Writeable()) return false;  // enabled by a correction only
  return TParamsDevice::IsBlockNeeded(ABlock) || static_cast<TGranBlock*>(ABlock)->Mandatory();
}

// Write blocks take the device's try delay and count, and they stay disabled until a correction
// enables them.
void TGranElectro::StartBlocks() {
  TParamsDevice::StartBlocks();
  for (int i = 0; i < FWriteBlocks->Count(); ++i) {
    TBlock* block = FWriteBlocks->GetItem(i);
    block->SetTryDelay(FTryDelay);
    block->SetTryCount(FTryCount);
    block->SetEnable(false);
  }
}

void TGranElectro::UpdateTagsState(TBlock* ABlock) {
  TParamsDevice::UpdateTagsState(ABlock);
  // A lost link starts over with the version; a good answer of a block read once (the
  // start-up blocks without tags) leaves "Connected" false but is no loss.
  if (FConnectedTag && !TagBool(FConnectedTag) && (!ABlock || IsLinkLost(ABlock->Quality()))) FCurrentStep = stVers;
}

// During start-up only the current step's block is offered. Once in stOther, the correction check
// runs first; on the pass where it enables a write block, no read block is returned.
TBlock* TGranElectro::GetNextBlock() {
  TGranBlock* startup = nullptr;
  switch (FCurrentStep) {
    case stVers: startup = FVersionBlock; break;
    case stKpr: startup = FKprBlock; break;
    case stKu: startup = FKuBlock; break;
    case stKi: startup = FKiBlock; break;
    case stOther: return CheckTimeCorrection() ? nullptr : TParamsDevice::GetNextBlock();
  }
  if (!startup) return nullptr;
  // A failed start-up block waits out its try delay. For example, last poll at 10000 ms, now 12500
  // ms and delay 3000 ms give 2500 < 3000, so nothing is sent yet.
  const int64_t elapsed = static_cast<int64_t>(GetTickCountMs()) - startup->LastPollTime();
  if (!startup->Fail() || elapsed >= static_cast<int64_t>(startup->TryDelay())) return startup;
  return nullptr;
}

// Only the password frame is masked in the traffic log, covering the 8 password bytes from offset
// 4.
std::vector<TChannelTask::TSecretBytes> TGranElectro::PasswordMask(const TBlock* ABlock) const {
  if (ABlock != FPasswordBlock) return {};
  return {{PasswordOffset, PasswordLength}};
}

void TGranElectro::SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool) {
  const TBytes frame = static_cast<TGranBlock*>(ABlock)->MakeRequest(FID);
  SendBuffer(ATask, ABlock, static_cast<uint16_t>(frame.size()), AChannelIndex, frame.data(), PasswordMask(ABlock));
}

// An empty frame means MakeClockRequest found no mode; the block is disabled instead of sending a
// CRC-less nothing.
void TGranElectro::SendWriteRequest(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex) {
  const TBytes frame = static_cast<TGranBlock*>(ABlock)->MakeRequest(FID);
  if (frame.empty()) {
    // The command was cleared (a reset, say) between the password and the clock request.
    ABlock->SetEnable(false);
    return;
  }
  SendBuffer(ATask, ABlock, static_cast<uint16_t>(frame.size()), AChannelIndex, frame.data(), PasswordMask(ABlock));
}

// The test reply is judged as an answer to the version request, and it passes only when
// CheckAnswer reaches QualityGood.
bool TGranElectro::CheckTestAnswer(int) {
  if (!FCheckTask || !FVersionBlock) return false;
  const std::vector<uint8_t> reply = FCheckTask->GetRecBuff();
  return CheckAnswer(reply.data(), reply.size(), AnswerId(), FVersionBlock->Command(), FVersionBlock->Code())
             .Quality == QualityGood;
}

// Error texts are logged first. A device error sets the try counter to the try count, so the block
// is not repeated.
uint16_t TGranElectro::ParseAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) {
  auto* block = static_cast<TGranBlock*>(ABlock);
  const TResponse response = CheckAnswer(AAnswer.data(), AAnswer.size(), AnswerId(), block->Command(), block->Code());
  if (!response.Text.empty()) MessageString(response.Text);
  if (response.DeviceError) block->SetTryCounter(block->TryCount());
  if (response.Failed) {
    // A correction given up after its last try ends the command.
    if (block->Writeable() && block->TryCounter() >= block->TryCount()) ClearCorrectionCommand();
    return response.Quality;
  }
  // If a decoder throws, the block's tags are set to null and the link still counts as good. For
  // example, an unparsable version leaves FCurrentStep at stVers, so the version is read again.
  try {
    return block->CmdFunction() ? block->CmdFunction()(*block, response) : response.Quality;
  } catch (const std::exception&) {
    block->SetNullToAllTags();
    return QualityGood;
  }
}

// A nonzero status returns the response's own quality. Otherwise the data length must match
// exactly; for example, a 5-byte version answer where 4 are expected is logged and reported as a
// device failure.
uint16_t TGranElectro::CheckResponse(TGranBlock& ABlock, const TResponse& AResponse, size_t ALength) {
  if (AResponse.Status != 0) return AResponse.Quality;
  if (AResponse.Data.size() == ALength) return QualityGood;
  ErrorString(fmt::format("{}: некорректный пакет c информацией", ABlock.Name()));
  return QualityDeviceFailure;
}

// The 4-byte version text must parse as a number; otherwise it throws to ParseAnswer. FVersion is
// set before the tags and is used by the model-specific override.
uint16_t TGranElectro::ProcessVersion(TGranBlock& ABlock, const TResponse& AResponse) {
  const uint16_t quality = CheckResponse(ABlock, AResponse, 4);
  if (quality != QualityGood) return quality;
  const std::string text = TextOf(AResponse.Data);
  const auto version = VersionOf(text);
  if (!version) throw std::invalid_argument(text);
  FVersion = *version;
  for (int i = 0; i < ABlock.Tags().Count(); ++i) ABlock.Tags().GetItem(i)->SetValue(Value(text));
  FCurrentStep = stKpr;
  return QualityGood;
}

// ---------------------------------------------------------------- clock correction

void TGranElectro::CreateSystemTags() {
  TParamsDevice::CreateSystemTags();
  auto group = std::make_unique<TGroup>(true);
  group->SetName("Time Correction");
  group->SetParent(FSystemGroup);
  TGroup* g = group.get();
  FSystemGroups->Add(std::move(group));
  const Value zero(uint8_t{0});
  FCorrSecond = CreateSystemTag("Second", "Секунда для коррекции времени счетчика", varByte, zero, atFull, g);
  FCorrMin = CreateSystemTag("Minute", "Минута для коррекции времени счетчика", varByte, zero, atFull, g);
  FCorrHour = CreateSystemTag("Hour", "Час для коррекции времени счетчика", varByte, zero, atFull, g);
  FCorrDay = CreateSystemTag("Day", "День для коррекции времени счетчика", varByte, zero, atFull, g);
  FCorrMonth = CreateSystemTag("Month", "Месяц для коррекции времени счетчика", varByte, zero, atFull, g);
  FCorrYear = CreateSystemTag("Year", "Год для коррекции времени счетчика", varWord, Value(uint16_t{0}), atFull, g);
  FCorrCmd = CreateSystemTag("CorrectCmd",
                             "Команда коррекции времени счетчика: 0 - выключено; 1 - корректировка времени; 2 - "
                             "синхронизация времени; 3 - установка времени",
                             varByte, zero, atFull, g);
  FCorrStatus = CreateSystemTag("Status", "Результат по крайней коррекции времени", varOleStr, Value(std::string()),
                                atRead, g);
  FAutoCorrectTimeModeTag = CreateSystemTag(
      "AutoCorrectMode",
      "Режим автоматическая коррекция времени: 0 - выключено; 1 - корректировка времени; 2 - синхронизация времени.",
      varByte, zero, atFull, g);
}

void TGranElectro::InitSystemTags() {
  TParamsDevice::InitSystemTags();
  // Seeds the automatic mode tag from the loaded setting.
  if (FAutoCorrectTimeModeTag) FAutoCorrectTimeModeTag->InitValues(Value(FAutoCorrectTimeMode));
}

// Each date or time part is accepted only within its range. For example, Hour = 24 is refused, and
// the write value reverts to the current value. The year is kept as a 16-bit value, the others as
// bytes.
void TGranElectro::ProcessSystemTag(TSystemTag* ATag) {
  struct TRange {
    TSystemTag* Tag;
    int64_t Min, Max;
  };
  const TRange ranges[] = {{FCorrSecond, 0, 59}, {FCorrMin, 0, 59}, {FCorrHour, 0, 23},
                           {FCorrDay, 1, 31},    {FCorrMonth, 1, 12}, {FCorrYear, 2000, 65535}};
  if (!ATag) return;
  for (const TRange& range : ranges) {
    if (ATag != range.Tag) continue;
    bool ok = false;
    const int64_t v = WriteInt(ATag, ok);
    if (ok && v >= range.Min && v <= range.Max) {
      const Value written = ATag == FCorrYear ? Value(static_cast<uint16_t>(v)) : Value(static_cast<uint8_t>(v));
      ATag->SetValue(written);
      ATag->UpdateEventProc(written);
    } else {
      ATag->SetWriteValue(ATag->GetValue());
    }
    return;
  }
  if (ATag == FAutoCorrectTimeModeTag) {
    bool ok = false;
    const int64_t v = WriteInt(ATag, ok);
    // Any automatic mode other than 1 or 2 is stored as 0, so set (3) cannot run automatically.
    const Value mode(static_cast<uint8_t>(ok && (v == 1 || v == 2) ? v : 0));
    ATag->SetValue(mode);
    ATag->SetWriteValue(mode);
    ATag->UpdateEventProc(mode);
  } else if (ATag == FCorrCmd) {
    ProcessCorrectionCommand();
  } else {
    TParamsDevice::ProcessSystemTag(ATag);
  }
}

// Values outside 1 to 3 become 0. A set command checks the date and time tags, and stamps its
// start, only when no command is pending. An impossible date such as day 31 of month 2 fails
// TryEncodeDate, writes the status and log text, and turns the command into 0.
void TGranElectro::ProcessCorrectionCommand() {
  bool ok = false;
  int64_t c = WriteInt(FCorrCmd, ok);
  if (!ok || c <= 0 || c > 3) c = 0;
  if (c == 3 && TagInt(FCorrCmd) == 0) {
    const int64_t day = TagInt(FCorrDay), month = TagInt(FCorrMonth), year = TagInt(FCorrYear);
    const int64_t hour = TagInt(FCorrHour), minute = TagInt(FCorrMin), second = TagInt(FCorrSecond);
    TDateTime date = 0, time = 0;
    if (year >= 1 && year <= 9999 && TryEncodeDate(static_cast<int>(year), static_cast<int>(month),
                                                   static_cast<int>(day), date) &&
        TryEncodeTime(static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second), 0, time)) {
      // This stamp lets MakeClockRequest advance the set time by the seconds spent before sending.
      FCorrectionCmdStamp = static_cast<int64_t>(GetTickCountMs());
    } else {
      const std::string text = fmt::format(
          "Ошибка установки времени прибора: Заданы некорректные дата и время {:02}.{:02}.{:04} {:02}:{:02}:{:02}", day,
          month, year, hour, minute, second);
      SetCorrStatus(text);
      MessageString(text);
      c = 0;
    }
  }
  const Value command(static_cast<uint8_t>(c));
  FCorrCmd->SetWriteValue(command);
  FCorrCmd->SetValue(command);
  FCorrCmd->UpdateEventProc(command);
}

// The mode is cleared even when the tag is missing, so MakeClockRequest then returns an empty
// frame.
void TGranElectro::ClearCorrectionCommand() {
  FCorrCmdMode = cmNone;
  if (!FCorrCmd) return;
  const Value zero(uint8_t{0});
  FCorrCmd->SetValue(zero);
  FCorrCmd->SetWriteValue(zero);
  FCorrCmd->UpdateEventProc(zero);
}

void TGranElectro::SetCorrStatus(const std::string& AText) {
  if (!FCorrStatus) return;
  FCorrStatus->SetValue(Value(AText));
  FCorrStatus->UpdateEventProc(Value(AText));
}

// Every call moves FLastAutoCheck forward. For example, with a target of 03:00:00, a previous
// check at 02:59:58 and this one at 03:00:01, 10798 < 10800 ≤ 10801 makes it due; the next call
// starts from 03:00:01 and is not. On the first call, or after the whole-day part changes, only an
// exact-second match counts.
bool TGranElectro::AutoCorrectionDue() {
  // Once a day: when the configured time of day lies after the previous check and no later
  // than this one, so that a pass need not fall into that very second.
  const TDateTime now = Now();
  const TDateTime previous = FLastAutoCheck;
  FLastAutoCheck = now;
  auto secondOfDay = [](TDateTime AT) {
    int h = 0, m = 0, s = 0, ms = 0;
    DecodeTime(AT, h, m, s, ms);
    return h * 3600 + m * 60 + s;
  };
  const int target = FHourCorr * 3600 + FMinCorr * 60 + FSecondCorr;
  const int current = secondOfDay(now);
  if (previous == 0 || static_cast<int64_t>(previous) != static_cast<int64_t>(now) || previous > now)
    return current == target;
  return secondOfDay(previous) < target && target <= current;
}

// Runs at most once every 1000 ms. The automatic check is evaluated even when a manual command is
// pending, so that command uses up the day's slot.
bool TGranElectro::CheckTimeCorrection() {
  const auto now = static_cast<int64_t>(GetTickCountMs());
  if (FCorrectionStamp != 0 && now - FCorrectionStamp < 1000) return false;
  FCorrectionStamp = now;
  // Only the low byte of the command tag is used; values above set count as none.
  FCorrCmdMode = static_cast<TCorrectionMode>(FCorrCmd ? TagInt(FCorrCmd) & 0xFF : 0);
  if (FCorrCmdMode > cmSet) FCorrCmdMode = cmNone;
  const bool due = AutoCorrectionDue();
  if (FCorrCmdMode == cmNone && FAutoCorrectTimeModeTag) {
    const int64_t mode = TagInt(FAutoCorrectTimeModeTag);
    if ((mode == 1 || mode == 2) && due) {
      FCorrCmdMode = static_cast<TCorrectionMode>(mode);
      MessageString("Автоматическая коррекция времени");
    }
  }
  if (FCorrCmdMode == cmNone || !FWriteTimeBlock || !FPasswordBlock) return false;
  // While either write block is enabled, a correction is already under way and no new one starts.
  if (FWriteTimeBlock->GetEnable() || FPasswordBlock->GetEnable()) return false;
  // A set command begins with the password, whose accepted answer enables the clock block; correct
  // and synchronise go straight to the clock block.
  TGranBlock* first = FCorrCmdMode == cmSet ? FPasswordBlock : FWriteTimeBlock;
  first->SetTryCounter(0);
  first->SetFail(false);
  first->SetEnable(true);
  return true;
}

// With no mode the frame is empty. Correct sends the computer's current time. Set sends the tag
// time plus the whole seconds since the command was accepted; for example, 12:00:00 sent 7.4 s
// later becomes 12:00:07.
TBytes TGranElectro::MakeClockRequest(uint8_t AId) const {
  gran::TClock time;
  TDateTime t = 0;
  switch (FCorrCmdMode) {
    case cmNone: return {};
    case cmSynch: return gran::MakeClockRequest(AId, cmSynch, time);
    case cmdCorrect: t = Now(); break;
    case cmSet: {
      const int64_t elapsed = (static_cast<int64_t>(GetTickCountMs()) - FCorrectionCmdStamp) / 1000;
      t = EncodeDateTime(static_cast<int>(TagInt(FCorrYear)), static_cast<int>(TagInt(FCorrMonth)),
                         static_cast<int>(TagInt(FCorrDay)), static_cast<int>(TagInt(FCorrHour)),
                         static_cast<int>(TagInt(FCorrMin)), static_cast<int>(TagInt(FCorrSecond)), 0) +
          static_cast<double>(elapsed) / 86400.0;
      break;
    }
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  // Rounded to the millisecond first so that a whole second does not come out as :59.999.
  DecodeDateTime(MsToDateTime(DateTimeToMs(t)), year, month, day, hour, minute, second, ms);
  time.Second = static_cast<uint8_t>(second);
  time.Minute = static_cast<uint8_t>(minute);
  time.Hour = static_cast<uint8_t>(hour);
  time.Day = static_cast<uint8_t>(day);
  time.Month = static_cast<uint8_t>(month);
  time.Year = static_cast<uint16_t>(year);
  return gran::MakeClockRequest(AId, FCorrCmdMode, time);
}

// A refused password ends the command with a status text. An accepted one enables the clock block
// with a fresh try counter. The password block is disabled either way.
uint16_t TGranElectro::ProcessPasswordAnswer(TGranBlock& ABlock, const TResponse& AResponse) {
  std::string text;
  uint16_t quality = QualityGood;
  if (AResponse.Status != 0) {
    text = fmt::format("Отказ при отключении защиты: {}", GranErrorToString(AResponse.Status));
    ClearCorrectionCommand();
    SetCorrStatus(text);
    quality = AResponse.Quality;
  } else {
    text = "Защита успешно отключена";
    FWriteTimeBlock->SetTryCounter(0);
    FWriteTimeBlock->SetFail(false);
    FWriteTimeBlock->SetEnable(true);
  }
  ABlock.SetEnable(false);
  MessageString(text);
  return quality;
}

// Success or refusal, the clock answer ends the correction: the status and log get the text of the
// mode, and the block and command are cleared.
uint16_t TGranElectro::ProcessClockAnswer(TGranBlock& ABlock, const TResponse& AResponse) {
  const char* what = FCorrCmdMode == cmdCorrect ? "коррекции" : FCorrCmdMode == cmSynch ? "cинхронизации" : "установки";
  const char* done = FCorrCmdMode == cmdCorrect ? "Коррекция" : FCorrCmdMode == cmSynch ? "Синхронизация" : "Установка";
  std::string text;
  uint16_t quality = QualityGood;
  if (AResponse.Status != 0) {
    text = fmt::format("Отказ при выполнении {} времени: {}", what, GranErrorToString(AResponse.Status));
    quality = AResponse.Quality;
  } else {
    text = fmt::format("{} времени выполнена успешно", done);
  }
  SetCorrStatus(text);
  MessageString(text);
  ABlock.SetEnable(false);
  ClearCorrectionCommand();
  return quality;
}

// The password block uses command 31 with code 0, and the clock block command 16 with code 32.
// These are what CheckAnswer compares against the answers of the frames the makers build.
void TGranElectro::CreateWriteBlocks() {
  // Unnamed, as the read blocks: the list numbers them.
  auto add = [this](std::unique_ptr<TGranBlock> ABlock) {
    TGranBlock* raw = ABlock.get();
    FWriteBlocks->Add(std::move(ABlock));
    return raw;
  };
  // The write step goes on after the block just answered: with the password first, the set
  // follows an accepted password at once, before any read.
  FPasswordBlock = add(std::make_unique<TGranWriteBlock>(
      31, 0, [this](TGranBlock& B, const TResponse& R) { return ProcessPasswordAnswer(B, R); },
      [this](uint8_t AId) {
        // Longer passwords are cut to the 8 bytes of the request.
        return MakePasswordRequest(AId, std::string_view(FPassword).substr(0, PasswordLength)).value_or(TBytes());
      }));
  FWriteTimeBlock = add(std::make_unique<TGranWriteBlock>(
      16, 32, [this](TGranBlock& B, const TResponse& R) { return ProcessClockAnswer(B, R); },
      [this](uint8_t AId) { return MakeClockRequest(AId); }));
}

// ---------------------------------------------------------------- catalogue

TGranBlock* TGranElectro::AddBlock(std::unique_ptr<TGranBlock> ABlock) {
  // The list names it "Блок №N" by the order of building, so the СС-301's line-voltage block,
  // whose request is the phase-voltage one, still has a name of its own in the log.
  TGranBlock* raw = ABlock.get();
  FReadBlocks->Add(std::move(ABlock));
  return raw;
}

// An empty description takes the name. AIndex is the byte offset of the value within the answer
// data.
TParam* TGranElectro::AddGranParam(const std::string& AName, const std::string& AGroup,
                                   const std::string& ADescription, uint16_t AType, int32_t AIndex,
                                   TGranBlock* ABlock, bool APollOnce) {
  TParam* param = AddParam(std::make_unique<TParam>(AName, AGroup, ADescription.empty() ? AName : ADescription, AType,
                                                    AIndex, true, APollOnce));
  param->SetReadBlock(ABlock);
  return param;
}

// One request per block. Each tag is decoded by its parameter's type at its Index offset; an
// offset past the data gives null, and types not listed leave the tag unchanged.
TGranBlock* TGranElectro::CreateReadMixedDataBlock(uint8_t ACommand, uint8_t ACode, size_t ASize) {
  return AddBlock(std::make_unique<TGranBlock>(ACommand, ACode, 0, 0, [this, ASize](TGranBlock& B, const TResponse& R) {
    const uint16_t q = CheckResponse(B, R, ASize);
    if (q != QualityGood) return q;
    for (int i = 0; i < B.Tags().Count(); ++i) {
      TTag* tag = B.Tags().GetItem(i);
      const TParam* param = ParamOf(tag);
      if (!param) continue;
      const auto at = static_cast<size_t>(param->Index());
      switch (param->vType()) {
        case tFloat: {
          const auto v = FloatAt(R.Data, at);
          v ? tag->SetValue(Value(*v)) : SetNull(tag);
          break;
        }
        case tU8: at < R.Data.size() ? tag->SetValue(Value(R.Data[at])) : SetNull(tag); break;
        case tU16: {
          const auto v = U16At(R.Data, at);
          v ? tag->SetValue(Value(*v)) : SetNull(tag);
          break;
        }
        case tU32: {
          const auto v = U32At(R.Data, at);
          v ? tag->SetValue(Value(*v)) : SetNull(tag);
          break;
        }
        default: break;
      }
    }
    return QualityGood;
  }));
}

void TGranElectro::AddConstantParams() {
  const std::string g = "Константы";
  AddGranParam("ID номер", g, "Идентификационный номер устройства", tU16, 0, CreateReadMixedDataBlock(3, 0, 2), true);
  // Every tag of a text block gets the same decoded text, and the answer must have exactly ASize
  // bytes.
  auto text = [this](uint8_t ACode, size_t ASize) {
    return AddBlock(std::make_unique<TGranBlock>(3, ACode, 0, 0, [this, ASize](TGranBlock& B, const TResponse& R) {
      const uint16_t q = CheckResponse(B, R, ASize);
      if (q != QualityGood) return q;
      for (int i = 0; i < B.Tags().Count(); ++i) B.Tags().GetItem(i)->SetValue(Value(TextOf(R.Data)));
      return QualityGood;
    }));
  };
  AddGranParam("Тип прибора", g, "", tString, 0, text(17, 16), true);
  AddGranParam("Заводской номер", g, "", tString, 0, text(18, 10), true);
  // The six bytes are second, minute, hour, day, month and year minus 2000, the same layout as the
  // clock request.
  TGranBlock* made = AddBlock(std::make_unique<TGranBlock>(3, 19, 0, 0, [this](TGranBlock& B, const TResponse& R) {
    const uint16_t q = CheckResponse(B, R, 6);
    if (q != QualityGood) return q;
    const TDateTime t = EncodeDateTime(R.Data[5] + 2000, R.Data[4], R.Data[3], R.Data[2], R.Data[1], R.Data[0], 0);
    for (int i = 0; i < B.Tags().Count(); ++i) B.Tags().GetItem(i)->SetValue(Value::FromDate(t));
    return QualityGood;
  }));
  AddGranParam("Дата выпуска", g, "", tDate, 0, made, true);
  FVersionBlock = AddBlock(std::make_unique<TGranBlock>(
      3, 20, 0, 0, [this](TGranBlock& B, const TResponse& R) { return ProcessVersion(B, R); }, true));
  AddGranParam("Версия ПО", g, "", tString, 0, FVersionBlock, true);
  AddGranParam("Сетевой адрес", g, "", tU8, 0, CreateReadMixedDataBlock(3, 21, 1), true);
  AddGranParam("Идентификатор пользователя", g, "", tString, 0, text(22, 8), true);
  // The port block is 6 bytes: speed as u16 at 0, then single bytes for port type, data bits,
  // parity and stop bits at 2 to 5.
  TGranBlock* port = CreateReadMixedDataBlock(3, 23, 6);
  AddGranParam("Скорость порта", g, "Cкорость обмена в бодах", tU16, 0, port, true);
  AddGranParam("Тип порта", g,
               "Определяет тип физического интерфейса: 0 – нет порта, 1 – MBUS, 2 – токовая петля, 3 – RS485", tU8,
               2, port, true);
  AddGranParam("N инфо", g, "Количество информационных бит порта", tU8, 3, port, true);
  AddGranParam("Паритет", g,
               "Определяет вид паритета: 0 – без паритета, 1 – контроль на нечетность, 2 – контроль на четность",
               tU8, 4, port, true);
  AddGranParam("N стоп", g, "Количество стоповых бит", tU8, 5, port, true);
  // The 8-byte answer holds Kpr as u32 at 0 and Ke as u16 at 4. FKe is kept for energy scaling,
  // and success moves the sequence to KU.
  FKprBlock = AddBlock(std::make_unique<TGranBlock>(
      3, 24, 0, 0,
      [this](TGranBlock& B, const TResponse& R) {
        const uint16_t q = CheckResponse(B, R, 8);
        if (q != QualityGood) return q;
        const uint32_t kpr = *U32At(R.Data, 0);
        const uint16_t ke = *U16At(R.Data, 4);
        FKe = ke;
        for (int i = 0; i < B.Tags().Count(); ++i) {
          TTag* tag = B.Tags().GetItem(i);
          const TParam* param = ParamOf(tag);
          if (param && param->vType() == tU16)
            tag->SetValue(Value(ke));
          else if (param && param->vType() == tU32)
            tag->SetValue(Value(kpr));
          else
            SetNull(tag);
        }
        FCurrentStep = stKu;
        return QualityGood;
      },
      true));
  AddGranParam("Кпр", g, "Количество импульсов телеметрии на 1 кВтч (кварч) энергии", tU32, 0, FKprBlock, true);
  AddGranParam("Ke", g, "Весовой коэффициент регистра энергии в мВтч (мварч).", tU16, 4, FKprBlock, true);
  // Reads KI or KU as a float or as u32, depending on FFloatKiKu. Success after KU moves to KI,
  // and success after KI moves to ordinary reads.
  auto ratio = [this](uint8_t ACode, bool AKi) {
    return AddBlock(std::make_unique<TGranBlock>(
        3, ACode, 0, 0,
        [this, AKi](TGranBlock& B, const TResponse& R) {
          const uint16_t q = CheckResponse(B, R, 4);
          if (q != QualityGood) return q;
          const double x = FFloatKiKu ? static_cast<double>(*FloatAt(R.Data, 0)) : static_cast<double>(*U32At(R.Data, 0));
          (AKi ? FKI : FKU) = x;
          for (int i = 0; i < B.Tags().Count(); ++i) B.Tags().GetItem(i)->SetValue(Value(x));
          FCurrentStep = AKi ? stOther : stKi;
          return QualityGood;
        },
        true));
  };
  FKiBlock = ratio(25, true);
  AddGranParam("KI", g, "Коэффициент KI", tDouble, 0, FKiBlock, true);
  FKuBlock = ratio(26, false);
  AddGranParam("KU", g, "Коэффициент KU", tDouble, 0, FKuBlock, true);
}

// Builds 13 period groups, each with one block per tariff from 0 to GetTariffCount().
// Previous-period groups send offset 255 and current ones 0. For example, a tariff count of 4
// gives 65 blocks and 260 parameters.
void TGranElectro::AddEnergyParams() {
  struct TGroupRow {
    const char* Name;
    uint8_t Code, Offset;
  };
  static constexpr TGroupRow groups[] = {
      {"Энергия от момента запуска", 1, 0},           {"Энергия за текущие сутки", 2, 0},
      {"Энергия за предыдущие сутки", 2, 255},         {"Энергия на начало текущих суток", 42, 0},
      {"Энергия на начало предыдущих суток", 42, 255}, {"Энергия за текущий месяц", 3, 0},
      {"Энергия за предыдущий месяц", 3, 255},         {"Энергия на начало текущего месяца", 43, 0},
      {"Энергия на начало предыдущего месяца", 43, 255}, {"Энергия за текущий год", 4, 0},
      {"Энергия за предыдущий год", 4, 255},           {"Энергия на начало текущего года", 44, 0},
      {"Энергия на начало предыдущего года", 44, 255},
  };
  struct TKind {
    const char* Name;
    const char* Description;
    int Index;
  };
  static constexpr TKind kinds[] = {{"E+_{}", "Активная энергия прямая, тариф {}", 0},
                                    {"E-_{}", "Активная энергия обратная, тариф {}", 4},
                                    {"R+_{}", "Реактивная энергия прямая, тариф {}", 8},
                                    {"R-_{}", "Реактивная энергия обратная, тариф {}", 12}};
  for (const TGroupRow& group : groups)
    for (unsigned t = 0; t <= GetTariffCount(); ++t) {
      TGranBlock* block = AddBlock(std::make_unique<TGranBlock>(
          3, group.Code, group.Offset, static_cast<uint8_t>(t), [this](TGranBlock& B, const TResponse& R) {
            // Each 16-byte answer holds four counters at offsets 0, 4, 8 and 12, scaled by the KU,
            // KI and Ke read during start-up.
            const uint16_t q = CheckResponse(B, R, 16);
            if (q != QualityGood) return q;
            for (int i = 0; i < B.Tags().Count(); ++i) {
              TTag* tag = B.Tags().GetItem(i);
              const TParam* param = ParamOf(tag);
              const auto v = param ? EnergyAt(R.Data, static_cast<size_t>(param->Index()), FKU, FKI, FKe)
                                   : std::optional<double>();
              v ? tag->SetValue(Value(*v)) : SetNull(tag);
            }
            return QualityGood;
          }));
      // Names and descriptions carry the tariff number, e.g. "E+_2" for tariff 2.
      for (const TKind& kind : kinds)
        AddGranParam(fmt::format(fmt::runtime(kind.Name), t), group.Name,
                     fmt::format(fmt::runtime(kind.Description), t), tDouble, kind.Index, block);
    }
}

// A single 6-byte block feeds both the whole date-time tag and the separate parts; indexes 0 to 4
// are raw bytes, and index 5 is the year plus 2000.
void TGranElectro::AddDateTimeParams() {
  const std::string g = "Дата и время";
  TGranBlock* block = AddBlock(std::make_unique<TGranBlock>(3, 32, 0, 0, [this](TGranBlock& B, const TResponse& R) {
    const uint16_t q = CheckResponse(B, R, 6);
    if (q != QualityGood) return q;
    const TDateTime t = EncodeDateTime(R.Data[5] + 2000, R.Data[4], R.Data[3], R.Data[2], R.Data[1], R.Data[0], 0);
    for (int i = 0; i < B.Tags().Count(); ++i) {
      TTag* tag = B.Tags().GetItem(i);
      const TParam* param = ParamOf(tag);
      if (!param) continue;
      if (param->vType() == tDate)
        tag->SetValue(Value::FromDate(t));
      else if (param->Index() < 5)
        tag->SetValue(Value(R.Data[static_cast<size_t>(param->Index())]));
      else if (param->Index() == 5)
        tag->SetValue(Value(static_cast<uint16_t>(R.Data[5] + 2000)));
      else
        SetNull(tag);
    }
    return QualityGood;
  }));
  AddGranParam("Дата и время", g, "", tDate, 0, block);
  AddGranParam("Секунда", g, "", tU8, 0, block);
  AddGranParam("Минута", g, "", tU8, 1, block);
  AddGranParam("Час", g, "", tU8, 2, block);
  AddGranParam("День", g, "", tU8, 3, block);
  AddGranParam("Месяц", g, "", tU8, 4, block);
  AddGranParam("Год", g, "", tU16, 5, block);
}

void TGranElectro::CreateParams() {
  TParamsDevice::CreateParams();
  // The lists are rebuilt from scratch. The order of the Add calls fixes the block numbers used in
  // the log, and the write blocks come after every read block.
  FReadBlocks->Clear();
  FWriteBlocks->Clear();
  AddConstantParams();
  AddInstantParams();
  AddEnergyParams();
  AddDateTimeParams();
  CreateWriteBlocks();
}

// ---------------------------------------------------------------- models

void TGran101::InitDefaults() {
  FDeviceType = dtGran101;
  TGranElectro::InitDefaults();
}

std::unique_ptr<TDevice> TGran101::CloneSelf() const {
  auto device = MakeDevice<TGran101>();
  device->Assign(*this);
  return device;
}

// Six single-value float blocks under command 4, each with a 4-byte answer.
void TGran101::AddInstantParams() {
  const std::string g = "Мгновенные значения";
  struct TRow {
    const char* Name;
    const char* Description;
    uint8_t Code;
  };
  static constexpr TRow rows[] = {
      {"Активная мощность", "Активная мощность,  усредненная на интервале в 1 секунду", 8},
      {"Реактивная мощность", "Реактивная мощностьь,  усредненная на интервале в 1 секунду", 9},
      {"Напряжение", "", 10},
      {"Ток", "", 11},
      {"Коэффициент мощности", "", 12},
      {"Частота", "Частота сети", 13},
  };
  for (const TRow& row : rows) AddGranParam(row.Name, g, row.Description, tFloat, 0, CreateReadMixedDataBlock(4, row.Code, 4));
}

void TGran301::InitDefaults() {
  FDeviceType = dtGran301;
  TGranElectro::InitDefaults();
}

std::unique_ptr<TDevice> TGran301::CloneSelf() const {
  auto device = MakeDevice<TGran301>();
  device->Assign(*this);
  return device;
}

// 16-byte rows hold the sum and three phases at offsets 0, 4, 8 and 12; 12-byte rows hold three
// phases. Rows marked Six require firmware 6.0. The line-voltage row reuses code 10 but is a
// separate block.
void TGran301::AddInstantParams() {
  const std::string g = "Мгновенные значения";
  struct TRow {
    uint8_t Code, Size;
    bool Six;
    const char* Names[4];
  };
  static constexpr TRow rows[] = {
      {8, 16, false, {"Активная мощность сумма", "Активная мощность фаза A", "Активная мощность фаза B", "Активная мощность фаза C"}},
      {9, 16, false, {"Реактивная мощность сумма", "Реактивная мощность фаза A", "Реактивная мощность фаза B", "Реактивная мощность фаза C"}},
      {75, 16, true, {"Полная мощность сумма", "Полная мощность фаза A", "Полная мощность фаза B", "Полная мощность фаза C"}},
      {10, 12, false, {"Напряжение фаза A", "Напряжение фаза B", "Напряжение фаза C", nullptr}},
      {10, 12, true, {"Напряжение AB", "Напряжение BC", "Напряжение CA", nullptr}},
      {56, 12, true, {"Угол AB", "Угол BC", "Угол CA", nullptr}},
      {11, 12, false, {"Ток фаза A", "Ток фаза B", "Ток фаза C", nullptr}},
      {12, 12, false, {"Коэффициент мощности фаза A", "Коэффициент мощности фаза B", "Коэффициент мощности фаза С", nullptr}},
  };
  for (const TRow& row : rows) {
    TGranBlock* block = CreateReadMixedDataBlock(4, row.Code, row.Size);
    if (row.Six) block->SetMinVersion(6.0);
    for (int i = 0; i < 4 && row.Names[i]; ++i) AddGranParam(row.Names[i], g, "", tFloat, i * 4, block);
  }
  AddGranParam("Частота", g, "Частота сети", tFloat, 0, CreateReadMixedDataBlock(4, 13, 4));
  AddGranParam("Температура", g, "Температура внутри корпуса", tFloat, 0, CreateReadMixedDataBlock(4, 45, 4));
}

// From firmware 3.24 on, KI and KU are read as floats through codes 50 and 51, before the sequence
// reaches those blocks.
uint16_t TGran301::ProcessVersion(TGranBlock& ABlock, const TResponse& AResponse) {
  const uint16_t r = TGranElectro::ProcessVersion(ABlock, AResponse);
  FFloatKiKu = r == QualityGood && FVersion >= 3.24;
  FKiBlock->SetCode(FFloatKiKu ? 50 : 25);
  FKuBlock->SetCode(FFloatKiKu ? 51 : 26);
  std::vector<std::string> lines;
  double lineVersion = 0;
  // A group is logged only when at least one tag line follows its heading. The heading is grouped
  // by runs of equal MinVersion, and the closing line gives the required and current versions.
  auto flush = [&] {
    if (lines.size() > 1) {
      lines.push_back(fmt::format("Устройство \"{}\": т.к. требуется версия ПО не ниже {:.2f}, текущая версия: {:.2f}.",
                                  FullName(), lineVersion, FVersion));
      AddLogLines(lines, Now());
    }
    lines.clear();
  };
  double previous = -1;
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    auto* block = static_cast<TGranBlock*>(FReadBlocks->GetItem(i));
    // Blocks already disabled or without a minimum version are skipped, so a later version read
    // does not re-list blocks disabled earlier.
    if (!block->GetEnable() || block->MinVersion() == 0) continue;
    if (block->MinVersion() != previous) {
      flush();
      lines.push_back(fmt::format("Устройство \"{}\": Следующие параметры исключены из опроса:", FullName()));
      previous = block->MinVersion();
      lineVersion = previous;
    }
    if (FVersion >= block->MinVersion()) continue;
    block->SetEnable(false);
    for (int t = 0; t < block->Tags().Count(); ++t)
      lines.push_back(fmt::format("Устройство \"{}\": {};", FullName(), block->Tags().GetItem(t)->FullName()));
  }
  flush();
  return r;
}

}  // namespace zorvu
