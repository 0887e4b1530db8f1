/*
 * Runs an IEC 61107 meter session on the poll engine as a state machine kept in FCurrentState and
 * FOldState. GetNextBlock picks the block for the state: sign-on, password, the due read blocks,
 * then the break. DecodeAnswer moves the state on from each answer, and AnswerAccepted,
 * BlockFailed and MarkLinkLost set block and tag quality. Start must bind tags to catalogue rows
 * before polling, since only blocks with tags become active. The silence timer FLastInDataTime,
 * refreshed by every non-empty answer, decides when a session must be restarted and when a new
 * sign-on has to wait.
 */
#include "drivers/meters2/iec61107/Iec61107Device.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "foundation/Clock.h"
#include "foundation/Crypter.h"
#include "foundation/SettingsUnit.h"
#include "foundation/XmlUtils.h"
#include "model/DeviceTagCopy.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/DeviceRequestLock.h"
#include "model/ProgressUnit.h"
#include "model/SimplePollDevice.h"
#include "platform/SerialPort.h"

namespace zorvu {

namespace {


// No sign-on while the meter may still be closing its session: from the silence time on
// until this long after the last reply.
constexpr int64_t SIGN_ON_HOLD_MS = 5000;

TAnswerKind KindOf(uint16_t AQuality) {
  // A communication failure (bad BCC or framing) is reported as a failed check; any other quality
  // is treated as a wrong reply.
  return IsCommFailure(AQuality) ? TAnswerKind::BadCheck : TAnswerKind::WrongReply;
}

}  // namespace

// ---------------------------------------------------------------- tag

void TIEC61107Tag::BindParam(const TIEC61107Param& AParam, bool ANewTag) {
  // Name and description are taken from the row only for a new tag, so user edits on existing tags
  // survive rebinding.
  if (ANewTag) {
    SetName(AParam.Name);
    SetDescription(AParam.Description);
  }
  FParamName = AParam.FullName();
  SetvType(AParam.vType);
  SetAccessType(AParam.ReadOnly ? atRead : atFull);
}

void TIEC61107Tag::Assign(const TTag& ASource) {
  TSimpleTag::Assign(ASource);
  // The parameter name is copied only when the source is also an IEC 61107 tag; the bound row
  // pointer is not copied.
  if (const auto* source = dynamic_cast<const TIEC61107Tag*>(&ASource)) FParamName = source->FParamName;
}

std::unique_ptr<TTag> TIEC61107Tag::CloneSelf() const {
  auto tag = std::make_unique<TIEC61107Tag>();
  tag->Assign(*this);
  return tag;
}

void TIEC61107Tag::SaveSettings(INode& ANode) const {
  TSimpleTag::SaveSettings(ANode);
  ANode.AppendString("param", FParamName);
}

void TIEC61107Tag::LoadSettings(const pugi::xml_node& ANode) {
  TSimpleTag::LoadSettings(ANode);
  FParamName = GetXmlAttribute(ANode, "param", std::string());
  // The row pointer is cleared because the loaded name may differ; BindTags looks it up again.
  FParam = nullptr;
}

// ---------------------------------------------------------------- creation

TIEC61107Device::TIEC61107Device() : TDeviceTries(TTryDefaults{.Count = 3, .NewDelay = 10000, .LoadedDelay = 1000}) {}

TIEC61107Device::~TIEC61107Device() {
  // Derived members are destroyed before the base, so FParams goes before the base's tag list;
  // clearing the pointers first keeps no tag pointing at a destroyed row.
  for (int i = 0; i < FTags->Count(); ++i)
    if (auto* tag = dynamic_cast<TIEC61107Tag*>(FTags->GetItem(i))) tag->SetParam(nullptr);
}

void TIEC61107Device::InitDefaults() {
  FMode = iecProg;
  FAddress = "1";
  FPassword = AppSettings().Iec61107Password.Get();
  ResetTries();
  FSilenceTime = 1500;
  CreateInternalBlocks();
  RebuildCatalogue();
}

void TIEC61107Device::RebuildCatalogue() {
  // Tags are unbound and the read blocks cleared before FParams is emptied, so no tag or block
  // refers to a row being freed; FillParamsList then declares the model's rows again.
  FActiveBlocks.clear();
  for (int i = 0; i < FTags->Count(); ++i)
    if (auto* tag = dynamic_cast<TIEC61107Tag*>(FTags->GetItem(i))) tag->SetParam(nullptr);
  FReadBlocks->Clear();
  FCatalogue = ParamCatalogue<TIEC61107Param>();
  FParams.clear();
  FillParamsList();
}

void TIEC61107Device::CreateInternalBlocks() {
  FInternalBlocks.clear();
  auto start = std::make_unique<TStartBlock>(*this);
  start->SetName("Вход в сеанс");
  FStartBlock = start.get();
  AddInternalBlock(std::move(start));
  auto stop = std::make_unique<TStopBlock>(*this);
  stop->SetName("Завершение сеанса");
  FStopBlock = stop.get();
  AddInternalBlock(std::move(stop));
  auto password = std::make_unique<TPasswordBlock>(*this);
  password->SetName("Пароль");
  FPasswordBlock = password.get();
  AddInternalBlock(std::move(password));
  auto check = std::make_unique<TStartBlock>(*this);
  check->SetName("Проверка резервного канала");
  FCheckReserveBlock = check.get();
  AddInternalBlock(std::move(check));
}

void TIEC61107Device::AddInternalBlock(std::unique_ptr<TIEC61107Block> ABlock) {
  FInternalBlocks.push_back(std::move(ABlock));
}

void TIEC61107Device::CreateSystemTags() {
  TDevice::CreateSystemTags();
  FFix = CreateSystemTag("Fix", "Команда фиксации данных в счетчике", varBoolean, Value(false), atFull);
  FFixTime = CreateSystemTag("FFixTime", "Дата и время фиксации данных в счетчике", varDate,
                             Value::FromDate(0), atRead);
  CreateCommandTags();
}

TIEC61107Param* TIEC61107Device::AddParam(const std::string& AName, const std::string& AGroup,
                                          const std::string& ADescription, uint16_t AType, bool AReadOnly,
                                          int32_t AIndex) {
  auto param = std::make_unique<TIEC61107Param>();
  param->Group = AGroup;
  param->Name = AName;
  param->Description = ADescription;
  param->vType = AType;
  param->ReadOnly = AReadOnly;
  param->ParamIndex = AIndex;
  // The duplicate check runs before the row is stored, so a refused name leaves FParams and the
  // catalogue unchanged.
  if (FCatalogue.FindParam(param->FullName()))
    throw std::runtime_error(fmt::format("Параметр \"{}\" уже объявлен", param->FullName()));
  TIEC61107Param* raw = param.get();
  FParams.push_back(std::move(param));
  FCatalogue.Add(*raw);
  return raw;
}

TIEC61107Block* TIEC61107Device::AddReadBlock(const std::string& ACommand) {
  return AddReadBlock(std::make_unique<TReadWriteBlock>(*this), ACommand);
}

TIEC61107Block* TIEC61107Device::AddReadBlock(std::unique_ptr<TIEC61107Block> ABlock, const std::string& ACommand) {
  ABlock->SetCommand(ACommand);
  ABlock->SetName(ACommand);
  TIEC61107Block* raw = ABlock.get();
  FReadBlocks->Add(std::move(ABlock));
  return raw;
}

std::vector<std::pair<std::string, const TIEC61107Param*>> TIEC61107Device::GetParamsList(
    const std::string& AGroup) const {
  auto list = FCatalogue.GetParamsList(AGroup);
  // Rows are sorted by name only.
  std::sort(list.begin(), list.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
  return list;
}

void TIEC61107Device::Assign(const TDevice& ASource) {
  TDevice::Assign(ASource);
  const auto* source = dynamic_cast<const TIEC61107Device*>(&ASource);
  if (!source) return;
  FAddress = source->FAddress;
  FMode = source->FMode;
  FPassword = source->FPassword;
  AssignTries(*source);
  FSilenceTime = source->FSilenceTime;
  CopyTagsByGroup(*this, *source, true);
}

// ---------------------------------------------------------------- settings

void TIEC61107Device::SaveSettings(INode& ANode) const {
  TDevice::SaveSettings(ANode);
  ANode.AppendString("address", FAddress);
  ANode.AppendNumber("mode", Value(static_cast<uint8_t>(FMode)));
  ANode.AppendString("password", EncryptPassword(FPassword));
  SaveTries(ANode);
  ANode.AppendNumber("silenttime", Value(FSilenceTime));
  INodePtr array = ANode.AppendArray("tags");
  if (!array) return;
  for (int i = 0; i < FTags->Count(); ++i) {
    TTag* tag = FTags->GetItem(i);
    // Only tags in a visible group are written; the others are left out of the saved settings.
    if (!tag->Group() || !tag->Group()->Visible()) continue;
    if (INodePtr node = array->AppendNode("tag")) tag->SaveSettings(*node);
    StepProgress();
  }
}

void TIEC61107Device::LoadSettings(const pugi::xml_node& ANode) {
  TDevice::LoadSettings(ANode);
  FAddress = GetXmlAttribute(ANode, "address", std::string());
  const std::string password = GetXmlAttribute(ANode, "password", std::string());
  // An empty attribute stays empty rather than being passed to DecryptPassword.
  FPassword = password.empty() ? std::string() : DecryptPassword(password);
  LoadTries(ANode);
  FSilenceTime = GetXmlAttribute<uint32_t>(ANode, "silenttime", 5000);
  // Saved as it is, so read back as it is; without the key the meter is programmed.
  FMode = static_cast<TIEC61107Mode>(GetXmlIntAttribute(ANode, "mode", iecProg, iecRead, iecProg));
  if (pugi::xml_node groups = ANode.child("groups")) FGroups->LoadSettings(groups, false);
  if (pugi::xml_node tags = ANode.child("tags")) LoadTagsIntoGroups(tags);
}

// ---------------------------------------------------------------- start and stop

void TIEC61107Device::Start(bool AManual) {
  TDevice::Start(AManual);
  FCurrentState = psStart;
  // FOldState starts at psPoll, so the first accepted password leads to the reads.
  FOldState = psPoll;
  FBlockIndex = 0;
  // With the last reply at tick 0, the first GetStartBlock sees a huge elapsed time, past the
  // sign-on hold, and may sign on at once.
  FLastInDataTime = 0;
  ResetCounters();
  // Each internal block is started, but read blocks are started only in StartBlocks.
  for (auto& block : FInternalBlocks) block->Start();
  BindTags();
  // The base took the test block before any tag was bound: its period follows the reads.
  FCheckBlock = GetTestBlock();
}

void TIEC61107Device::StartBlocks() {
  for (int i = 0; i < FReadBlocks->Count(); ++i) FReadBlocks->GetItem(i)->Start();
}

void TIEC61107Device::Stop() {
  TDevice::Stop();
  for (int i = 0; i < FReadBlocks->Count(); ++i) FReadBlocks->GetItem(i)->Stop();
}

void TIEC61107Device::ResetCounters() {
  for (TSystemTag* counter : {FSentTag, FRecTag, FBadTag, FGoodTag})
    if (counter) counter->SetValue(Value(uint32_t{0}));
}

void TIEC61107Device::BindTags() {
  FActiveBlocks.clear();
  for (int i = 0; i < FTags->Count(); ++i) {
    auto* tag = dynamic_cast<TIEC61107Tag*>(FTags->GetItem(i));
    if (!tag) continue;
    const TIEC61107Param* param = FCatalogue.FindParam(tag->ParamName());
    tag->SetParam(param);
    if (!param || !param->Block) continue;
    param->Block->AddTag(tag);
    // A block's period per channel is lowered to its fastest tag and never raised: tags at 5000
    // and 2000 ms leave the block at 2000 ms or less.
    for (int channel = 0; channel < 2; ++channel)
      if (tag->GetPeriod(channel) < param->Block->GetPeriod(channel))
        param->Block->SetPeriod(channel, tag->GetPeriod(channel));
  }
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    auto* block = static_cast<TIEC61107Block*>(FReadBlocks->GetItem(i));
    // Blocks without tags are never read.
    block->SetEnable(!block->Tags().IsEmpty());
    if (block->Tags().IsEmpty()) continue;
    FActiveBlocks.push_back(block);
    // Only blocks that have tags reach FActiveBlocks, and IsPollEnabled is false while that list
    // is empty.
    block->CheckPollOnce();
  }
}

// ---------------------------------------------------------------- addresses

std::string TIEC61107Device::CurrentAddress() const {
  if (!FIDTag) return FAddress;
  const Value value = FIDTag->GetRawValue();
  // A null or empty ID value gives an empty address rather than the stored FAddress.
  return value.IsNull() || value.IsEmpty() ? std::string() : VarToStr(value);
}

uint8_t TIEC61107Device::OptionBaudChar(uint8_t AMeterChar) const {
  IDeviceChannel* channel = GetChannel(FCurrChannel);
  if (!channel || !channel->SerialPortSettings()) return AMeterChar;
  const TComPortSettings* settings = const_cast<TIEC61107Device*>(this)->GetConnSettings(FCurrChannel);
  if (!settings) return AMeterChar;
  // On a serial line at 9600 the option select carries '5' whatever the meter offered; at a rate
  // outside the mode-C table, or off a serial line, the meter's own Z is kept.
  return iec61107::ModeCBaudChar(settings->BaudRate()).value_or(AMeterChar);
}

// ---------------------------------------------------------------- the session

bool TIEC61107Device::CheckConnection() {
  if (IsChannelOpen()) return true;
  TWriteLockGuard lock;
  // The link loss is marked once per drop; later failed checks only reset the connection.
  if (FChannelWasConnected) {
    SetNotConnected();
    FChannelWasConnected = false;
  }
  ResetConnection();
  return false;
}

bool TIEC61107Device::IsPollEnabled() { return TagBool(FEnableTag) && !FActiveBlocks.empty(); }

bool TIEC61107Device::BlockDue(TBlock* ABlock, int64_t ANow) const {
  if (!ABlock->GetEnable() || (ABlock->PollOnce() && ABlock->PolledOnce())) return false;
  const int64_t elapsed = ANow - ABlock->LastPollTime();
  if (elapsed < static_cast<int64_t>(ABlock->GetPeriod(FCurrChannel))) return false;
  // A failed block waits for the try delay as well as its period: with a period of 1000 and
  // FTryDelay of 10000 it is due again only after 10 s.
  return !ABlock->Fail() || elapsed >= static_cast<int64_t>(FTryDelay);
}

bool TIEC61107Device::HasDueBlock() {
  const int64_t now = TickNow();
  for (TIEC61107Block* block : FActiveBlocks)
    if (BlockDue(block, now)) return true;
  return false;
}

TIEC61107Block* TIEC61107Device::GetStartBlock() {
  const int64_t elapsed = TickNow() - FLastInDataTime;
  // With silence 1500 and the hold 5000, no sign-on is sent from 1.5 s to 5 s after the last
  // reply; if the silence time is 5000 or more, this window is empty.
  if (elapsed >= static_cast<int64_t>(FSilenceTime) && elapsed < SIGN_ON_HOLD_MS) return nullptr;
  if (HasDueBlock()) return FStartBlock;
  // Nothing to read: a later session starts over with the reads.
  if (static_cast<TStartBlock*>(FStartBlock)->Step() == TStartBlock::stConnect) FOldState = psPoll;
  return nullptr;
}

TBlock* TIEC61107Device::GetNextBlock() {
  // The meter closes a session that was quiet for the silence time: sign on again, then go
  // on where the session was (the reads, after a password that was accepted).
  if (FCurrentState != psStart && FCurrentState != psFinished &&
      TickNow() - FLastInDataTime >= static_cast<int64_t>(FSilenceTime)) {
    // A session dropped during the password goes on with the reads after the new sign-on, since
    // the password is sent again on the way.
    FOldState = FCurrentState == psPassword ? psPoll : FCurrentState;
    FCurrentState = psStart;
  }
  switch (FCurrentState) {
    case psStart: return GetStartBlock();
    case psPassword: return FPasswordBlock;
    case psPoll: {
      if (TBlock* block = TDevice::GetNextBlock()) return block;
      // Every due block of this session has been read: the break ends it.
      FCurrentState = psStop;
      return FStopBlock;
    }
    case psStop: return FStopBlock;
    case psCorrTime: return GetCorrectTimeBlock();
    // After the break the next call returns nothing and starts over from sign-on.
    case psFinished: FCurrentState = psStart; return nullptr;
  }
  return nullptr;
}

void TIEC61107Device::SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool) {
  auto* block = static_cast<TIEC61107Block*>(ABlock);
  if (!ATask || !block) return;
  block->BeforeSend();
  // A block that cannot build its request is disabled, and no task is queued for it.
  if (!block->Sendable()) {
    block->SetEnable(false);
    return;
  }
  std::vector<uint8_t> request(block->GetWriteBuffSize());
  block->GetWriteBuff(request.data(), static_cast<uint32_t>(request.size()));
  const auto [offset, count] = block->SecretBytes();
  std::vector<TChannelTask::TSecretBytes> secret;
  // The secret range, such as the password's bytes, is handed on with the task so that the traffic
  // log can mask it.
  if (count) secret.push_back({offset, count});
  // A resend repeats this request, and its mask with it.
  ArmTask(ATask, request.data(), request.size(), block, false, AChannelIndex, std::move(secret));
  QueueTask(ATask, AChannelIndex);
}

TAnswerResult TIEC61107Device::DecodeAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) {
  auto* block = static_cast<TIEC61107Block*>(ABlock);
  FLastFailQuality = QualityCommFailure;
  // An empty answer is a timeout; FLastInDataTime is not refreshed, so the silence timer keeps
  // running.
  if (AAnswer.empty()) return TAnswerResult::Failed(TAnswerKind::Timeout, QualityCommFailure);
  FLastInDataTime = TickNow();
  uint16_t quality = QualityCommFailure;
  const TIEC61107Result result = block->ProcessIncomingData(AAnswer.data(), AAnswer.size(), quality);
  FLastFailQuality = quality;
  switch (result) {
    case iecResFailed:
      IncCounter(FBadTag);
      // A block that disabled itself with an error text gets a message naming that error;
      // otherwise the message tells a checksum or format fault from bad data by the quality.
      if (!block->GetEnable() && !block->ErrorMessage().empty())
        MessageString(fmt::format("При чтении параметра \"{}\" возникла ошибка \"{}\"", block->Command(),
                                  block->ErrorMessage()));
      else
        MessageString(fmt::format("{} в ответе на запрос \"{}\"",
                                  IsCommFailure(quality) ? "Несовпадение контрольной суммы или формата"
                                                         : "Некорректные данные",
                                  block->Name()));
      return TAnswerResult::Failed(KindOf(quality), quality);
    case iecResRefused:
      IncCounter(FBadTag);
      // Setting the try counter to the try count uses up the retries, and the state goes back to
      // sign-on.
      block->SetTryCounter(block->TryCount());
      block->Reset();
      FCurrentState = psStart;
      return TAnswerResult::Failed(TAnswerKind::Exception, quality);
    case iecResGood:
    case iecResNext: break;
  }
  switch (FCurrentState) {
    case psStart:
      // Only a good sign-on answer moves on to the password; iecResNext stays in psStart for the
      // start block's next step.
      if (result == iecResGood) FCurrentState = psPassword;
      break;
    // An accepted password returns to the state kept in FOldState, psPoll or the state that the
    // silence interrupted.
    case psPassword: FCurrentState = FOldState; break;
    case psPoll: ++FBlockIndex; break;
    case psStop: FCurrentState = psFinished; break;
    case psCorrTime:
      if (result == iecResGood) FCurrentState = psPoll;
      break;
    case psFinished: break;
  }
  return TAnswerResult::Good();
}

void TIEC61107Device::AnswerAccepted(TBlock* ABlock) {
  auto* block = static_cast<TIEC61107Block*>(ABlock);
  block->SetFail(false);
  // A poll-once block is marked as read, so BlockDue skips it from then on.
  block->SetPolledOnce(block->PollOnce());
  block->SetQuality(QualityGood);
  SetPolledTagsQuality(*this, QualityGood, block);
  PublishPolledTagsState(*this, block);
  block->SetLastPollTime(TickNow());
  block->SetTryCounter(0);
  if (FConnectedTag) FConnectedTag->SetValue(Value(true));
  IncCounter(FGoodTag);
  SetChannelConnected(FCurrChannel, true);
}

void TIEC61107Device::AdvanceCursor(TBlock*) {
  ++FBlockIndex;
  // After a line failure the session is dropped through psFinished; after a data failure the reads
  // go on.
  FCurrentState = IsCommFailure(FLastFailQuality) ? psFinished : psPoll;
}

void TIEC61107Device::RetryRefused(TBlock* ABlock) {
  // A block disabled by its error answer is not asked again: it fails at once.
  AdvanceCursor(ABlock);
  // The cursor moves first, so BlockFailed runs with the state already set past this block.
  BlockFailed(ABlock, FLastFailQuality);
}

void TIEC61107Device::BlockFailed(TBlock* ABlock, uint16_t AQuality) {
  auto* block = static_cast<TIEC61107Block*>(ABlock);
  block->SetTryCounter(0);
  block->SetLastPollTime(TickNow());
  block->SetFail(true);
  block->SetQuality(AQuality);
  // On a line failure every block and tag is marked not connected instead of only this block's
  // tags.
  if (IsCommFailure(AQuality)) {
    SetNotConnected();
    return;
  }
  SetPolledTagsQuality(*this, AQuality, block);
  PublishPolledTagsState(*this, block);
}

void TIEC61107Device::MarkLinkLost(uint16_t AQuality) {
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    TBlock* block = FReadBlocks->GetItem(i);
    block->SetQuality(AQuality);
    block->SetPolledOnce(false);
    // A poll time of 0 makes every read block due as soon as the link returns.
    block->SetLastPollTime(0);
    block->SetTryCounter(0);
    block->SetFail(false);
  }
  for (int i = 0; i < FTags->Count(); ++i) FTags->GetItem(i)->SetQuality(AQuality);
  PublishPolledTagsState(*this, nullptr);
}

void TIEC61107Device::SetNotConnected() { MarkLinkLost(QualityNotConnected); }

void TIEC61107Device::ProcessEnableTag() {
  const Value written = FEnableTag->GetWriteValue();
  FEnableTag->SetValue(written);
  FEnableTag->UpdateEventProc(written);
  // The rest runs only when polling was just switched off while the meter counted as connected.
  if (TagBool(FEnableTag) || !TagBool(FConnectedTag)) return;
  for (TIEC61107Block* block : FActiveBlocks) {
    // Temporary blocks keep their quality and poll time.
    if (block->Temporary()) continue;
    block->SetQuality(QualityUncertain);
    block->SetLastPollTime(0);
    block->SetPolledOnce(false);
  }
  // The internal blocks' poll times are reset as well, so the next session begins with a fresh
  // sign-on.
  for (auto& block : FInternalBlocks) block->SetLastPollTime(0);
  for (int i = 0; i < FTags->Count(); ++i) FTags->GetItem(i)->SetQuality(QualityUncertain);
  PublishPolledTagsState(*this, nullptr);
  if (FConnectedTag) FConnectedTag->SetValue(Value(false));
  SetChannelConnected(0, false);
  SetChannelConnected(1, false);
}

// ---------------------------------------------------------------- reserve channel

TBlock* TIEC61107Device::GetTestBlock() {
  if (!GetChannel(1) || !FCheckReserveBlock) return nullptr;
  // The reserve line is tested no more often than its slowest read is due there.
  uint32_t period = 30000;
  for (TIEC61107Block* block : FActiveBlocks)
    if (!block->Tags().IsEmpty()) period = std::max(period, block->GetPeriod(1));
  FCheckReserveBlock->SetPeriod(1, period);
  SetSecondChannelPeriod(period);
  return FCheckReserveBlock;
}

// Any received byte counts as the reserve line being alive; its content is not checked.
bool TIEC61107Device::CheckTestAnswer(int) { return FCheckTask && FCheckTask->RecSize() > 0; }

// ---------------------------------------------------------------- decoders

bool TIEC61107Device::CheckAndExtractSingleParam(const std::vector<std::string>& ALines, TIEC61107Block& ABlock,
                                                 std::string& AName, std::string& AValue) {
  if (!ALines.empty() && iec61107::ExtractDataPair(ALines[0], AName, AValue) && AName == ABlock.Command())
    return true;
  // A missing or foreign first line sets every tag of the block to Null.
  ABlock.SetNullForTags();
  return false;
}

TDataProcessMethod TIEC61107Device::ProcessArrayMethod() {
  return [](TIEC61107Block& ABlock, const std::vector<std::string>& ALines) {
    if (ALines.empty()) return ABlock.SetNullForTags();
    TTagsList& tags = ABlock.Tags();
    for (int i = 0; i < tags.Count(); ++i) {
      auto* tag = dynamic_cast<TIEC61107Tag*>(tags.GetItem(i));
      if (!tag || !tag->Param()) continue;
      try {
        const int32_t index = std::max(tag->Param()->ParamIndex, 0);
        std::string name, value;
        if (static_cast<size_t>(index) < ALines.size() &&
            iec61107::ExtractDataPair(ALines[static_cast<size_t>(index)], name, value) && name == ABlock.Command()) {
          tag->SetValue(Value(value));
          tag->SetQuality(QualityGood);
        } else {
          tag->SetValue(Value::Null());
        }
      } catch (const std::exception&) {
        tag->SetValue(Value::Null());
      }
    }
  };
}

TDataProcessMethod TIEC61107Device::ProcessSimpleStringMethod() {
  return [](TIEC61107Block& ABlock, const std::vector<std::string>& ALines) {
    std::string name, value;
    if (!CheckAndExtractSingleParam(ALines, ABlock, name, value)) return;
    TTagsList& tags = ABlock.Tags();
    for (int i = 0; i < tags.Count(); ++i) {
      TTag* tag = tags.GetItem(i);
      try {
        // Every tag of the block gets the same single value.
        tag->SetValue(Value(value));
        tag->SetQuality(QualityGood);
      } catch (const std::exception&) {
        tag->SetValue(Value::Null());
      }
    }
  };
}

}  // namespace zorvu
