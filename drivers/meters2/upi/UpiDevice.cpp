/*
 * Implements a device that talks to a UPI concentrator by polling blocks. It saves and loads its
 * settings, builds the information and clock system tags, and decodes each reply into tags.
 * Polling follows a small step machine held in FCurrentStep. The information block (stInfo) goes
 * first, and its reply builds the value blocks once and moves polling on to the ordinary blocks
 * (stOther). A request for the password switches to stPsw, and an access-granted reply goes back
 * to stInfo. ParseAnswer checks each packet and hands it to the decoder set on its block. Tags are
 * imported and exported as CSV in two sections.
 */
#include "drivers/meters2/upi/UpiDevice.h"

#include <fmt/format.h>

#include <algorithm>

#include "foundation/Clock.h"
#include "foundation/Crypter.h"
#include "foundation/TimeUtils.h"
#include "foundation/XmlUtils.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/GroupUnit.h"
#include "model/ProgressUnit.h"
#include "model/TagsList.h"

namespace zorvu {

using namespace upi;

namespace {


// Turns a local time into UTC milliseconds since the Unix epoch. Every decoder uses it for tag
// update times.
int64_t UnixMsOf(TDateTime ALocal) { return DateTimeToUnixMs(LocalToUtc(ALocal)); }

// Writes the value when AHas is true and Null otherwise. A null tag pointer is ignored, so unbuilt
// tags need no check.
void SetOptional(TTag* ATag, const Value& AValue, bool AHas) {
  if (ATag) ATag->SetValue(AHas ? AValue : Value::Null());
}

}  // namespace

TUPIDevice::~TUPIDevice() = default;

// ---------------------------------------------------------------- settings

void TUPIDevice::InitDefaults() {
  TSimplePollDevice::InitDefaults();
  // The concentrator id defaults to 1. LoadSettings keeps it within 0..255.
  FID = 1;
  FPermissions = ENABLE_IMPEXP | ENABLE_EDIT_DEVICE | ENABLE_ADD_TAGSGROUP | ENABLE_POLL_SWITCH |
                 CHANGE_TAGS_GROUP_SETTINGS;
  // No structure exists until one is loaded or read from the concentrator.
  FUspd.reset();
  // Becomes both poll periods of the clock block in CreateTimeBlock.
  FDateTimePeriod = 10000;
}

void TUPIDevice::Assign(const TDevice& ASource) {
  TSimplePollDevice::Assign(ASource);
  // Only a UPI source copies the id, the password and the clock period. The structure in FUspd is
  // not copied here.
  const auto* source = dynamic_cast<const TUPIDevice*>(&ASource);
  if (!source) return;
  FID = source->FID;
  FPassword = source->FPassword;
  FDateTimePeriod = source->FDateTimePeriod;
}

void TUPIDevice::SaveSettings(INode& ANode) const {
  TSimplePollDevice::SaveSettings(ANode);
  ANode.AppendNumber("id", Value(FID));
  // The password is stored encrypted. The structure is written only when one exists.
  ANode.AppendString("psw", EncryptPassword(FPassword));
  ANode.AppendNumber("dtperiod", Value(FDateTimePeriod));
  if (FUspd) FUspd->Save(ANode);
}

void TUPIDevice::LoadSettings(const pugi::xml_node& ANode) {
  TSimplePollDevice::LoadSettings(ANode);
  FID = static_cast<uint8_t>(GetXmlIntAttribute(ANode, "id", 1, 0, 255));
  FDateTimePeriod = GetXmlAttribute<uint32_t>(ANode, "dtperiod", FDateTimePeriod);
  const std::string psw = GetXmlAttribute(ANode, "psw", "");
  // An empty attribute gives an empty password without calling DecryptPassword.
  FPassword = psw.empty() ? std::string() : DecryptPassword(psw);
  try {
    FUspd = TUpiUspd::Load(ANode);
  } catch (const std::exception& e) {
    // The rest of the settings stay; the structure can be read again from the concentrator.
    FUspd.reset();
    MessageString(fmt::format("Ошибка загрузки структуры УСПД, структура не загружена: {}", e.what()));
  }
}

// ---------------------------------------------------------------- system tags

void TUPIDevice::CreateSystemTags() {
  TSimplePollDevice::CreateSystemTags();
  // Creates a group under the system group and hands its ownership to FSystemGroups. It returns a
  // plain pointer, which stays valid while that list holds the group.
  auto makeGroup = [this](const char* AName) {
    auto group = std::make_unique<TGroup>(true);
    group->SetName(AName);
    group->SetParent(FSystemGroup);
    TGroup* g = group.get();
    FSystemGroups->Add(std::move(group));
    return g;
  };
  TGroup* info = makeGroup("Информация");
  // Information tags are read-only, polled once and not enabled by default.
  auto infoTag = [this, info](const char* AName, const char* ADesc, uint16_t AType, const Value& AInit) {
    TSystemTag* tag = CreateSystemTag(AName, ADesc, AType, AInit, atRead, info);
    tag->SetPollOnce(true);
    tag->SetEnableDefault(false);
    return tag;
  };
  const Value word(uint16_t{0});
  FInfoTag = infoTag("Информация", "Краткая информация о приборе", varOleStr, Value(std::string()));
  FObjectTag = infoTag("Объект", "Объект установки", varOleStr, Value(std::string()));
  FSerialTag = infoTag("Заводской номер", "Заводской номер", varLongWord, Value(uint32_t{0}));
  // The order matters. DecodeInfo writes info.Words[i] into FWordTags[i], and index 6, the reply
  // length, sizes the value blocks.
  FWordTags[0] = infoTag("Версия ПО", "Номер версии заводского ПО", varWord, word);
  FWordTags[1] = infoTag("Количество ИК", "Используемое количество измерительных каналов", varWord, word);
  FWordTags[2] = infoTag("Количество групп", "Используемое количество групп", varWord, word);
  FWordTags[3] = infoTag("Количество ТЗ", "Используемое количество тарифных зон", varWord, word);
  FWordTags[4] = infoTag("Макс количество устройств", "Максимальное количество поддерживаемых устройств", varWord, word);
  FWordTags[5] = infoTag("Количество устройств", "Общее количество подключенных устройств", varWord, word);
  FWordTags[6] = infoTag("Длина ответа", "Максимальное возможная длина, в байтах, ответной посылки", varWord, word);
  TGroup* clock = makeGroup("Дата и время");
  // Unlike the information tags, clock tags are not marked poll-once.
  auto clockTag = [this, clock](const char* AName, const char* ADesc, uint16_t AType, const Value& AInit) {
    TSystemTag* tag = CreateSystemTag(AName, ADesc, AType, AInit, atRead, clock);
    tag->SetEnableDefault(false);
    return tag;
  };
  const Value byte(uint8_t{0});
  // The indices follow clock.Parts from seconds to year. DecodeClock treats index 5 as the year
  // and adds 2000 to it.
  FClockTags[0] = clockTag("Секунда", "Секунда", varByte, byte);
  FClockTags[1] = clockTag("Минута", "Минута", varByte, byte);
  FClockTags[2] = clockTag("Час", "Час", varByte, byte);
  FClockTags[3] = clockTag("День", "День месяца", varByte, byte);
  FClockTags[4] = clockTag("Месяц", "Месяц", varByte, byte);
  FClockTags[5] = clockTag("Год", "Год", varWord, word);
  FDTTag = clockTag("Время", "Текущие дата и время", varDate, Value::FromDate(0));
}

// ---------------------------------------------------------------- blocks

void TUPIDevice::CreateInfoBlock() {
  auto block = std::make_unique<TUPIBlock>(fnInfo);
  // FInfoTag is not added to this block; DecodeInfo sets it directly.
  for (TSystemTag* tag : {FObjectTag, FSerialTag})
    if (tag) block->AddTag(tag);
  for (TSystemTag* tag : FWordTags)
    if (tag) block->AddTag(tag);
  block->SetCmdFunction([this](TUPIBlock& b, const TResponse& r) { return DecodeInfo(b, r); });
  // GetNextBlock returns FConfigBlock while the step is stInfo.
  FConfigBlock = block.get();
  FReadBlocks->Add(std::move(block));
}

void TUPIDevice::CreatePasswordBlock() {
  // The block gets a function rather than a copy, so each request reads FPassword as it stands at
  // that moment.
  auto block = std::make_unique<TUpiPasswordBlock>([this] { return FPassword; });
  block->SetCmdFunction([this](TUPIBlock& b, const TResponse& r) { return DecodePassword(b, r); });
  FPasswordBlock = block.get();
  FReadBlocks->Add(std::move(block));
}

void TUPIDevice::CreateTimeBlock() {
  auto block = std::make_unique<TUPIBlock>(fnClock);
  for (TSystemTag* tag : FClockTags)
    if (tag) block->AddTag(tag);
  if (FDTTag) block->AddTag(FDTTag);
  // Both periods of the block are set to FDateTimePeriod.
  block->SetPeriod(0, FDateTimePeriod);
  block->SetPeriod(1, FDateTimePeriod);
  block->SetCmdFunction([this](TUPIBlock& b, const TResponse& r) { return DecodeClock(b, r); });
  FTimeBlock = block.get();
  FReadBlocks->Add(std::move(block));
}

void TUPIDevice::StartBlocks() {
  // Clearing this makes the next information reply rebuild the value blocks for the new block
  // list.
  FReadBlocksInitited = false;
  FCheckBlock = nullptr;
  FReadBlocks->Clear();
  // These plain pointers refer to blocks that the Clear above just freed, so they must be reset
  // before the blocks are recreated.
  FConfigBlock = FTimeBlock = FPasswordBlock = nullptr;
  CreateInfoBlock();
  CreatePasswordBlock();
  CreateTimeBlock();
  TSimplePollDevice::StartBlocks();
}

void TUPIDevice::AddPlan(TUpiPlan APlan, TUpiCommandFunction AFunction) {
  // The plan's log lines reach the message log before its blocks are added.
  for (const std::string& line : APlan.Log) MessageString(line);
  for (auto& block : APlan.Blocks) {
    block->SetCmdFunction(AFunction);
    // Ownership passes from the plan to FReadBlocks, and each block gets the same decoder.
    FReadBlocks->Add(std::unique_ptr<TBlock>(block.release()));
  }
}

// Collects every UPI tag and plans three kinds of blocks, each limited by AReplyLength. Current
// values and counters planned with false are decoded as floats. Counters planned with true are
// decoded as records with their own times.
void TUPIDevice::CreateReadBlocks(uint16_t AReplyLength) {
  std::vector<TUPITag*> tags;
  for (int i = 0; i < FTags->Count(); ++i)
    if (auto* tag = dynamic_cast<TUPITag*>(FTags->GetItem(i))) tags.push_back(tag);
  auto values = [this](TUPIBlock& b, const TResponse& r) { return DecodeValues(b, r); };
  AddPlan(PlanCurrentValues(tags, AReplyLength), values);
  AddPlan(PlanCounters(tags, AReplyLength, true),
          [this](TUPIBlock& b, const TResponse& r) { return DecodeSinceReset(b, r); });
  AddPlan(PlanCounters(tags, AReplyLength, false), values);
}

// ---------------------------------------------------------------- poll steps

void TUPIDevice::InitPollState() {
  TSimplePollDevice::InitPollState();
  // Every new poll starts again with the information block.
  FCurrentStep = stInfo;
}

void TUPIDevice::ResetConnection() {
  TSimplePollDevice::ResetConnection();
  FCurrentStep = stInfo;
}

// Polling needs the enable tag to exist and to read true.
bool TUPIDevice::IsPollEnabled() { return FEnableTag && TagBool(FEnableTag); }

TBlock* TUPIDevice::GetNextBlock() {
  // The other line reaches another session: information and password again.
  if (CurrChannel() != FSessionChannel) {
    FSessionChannel = CurrChannel();
    FCurrentStep = stInfo;
  }
  TBlock* block = nullptr;
  switch (FCurrentStep) {
    case stPsw:
      // The password is sent again only after PasswordInterval has passed since its last poll.
      // Until then nothing is polled.
      if (!FPasswordBlock || TickNow() - FPasswordBlock->LastPollTime() < PasswordInterval) return nullptr;
      block = FPasswordBlock;
      break;
    case stInfo: block = FConfigBlock; break;
    case stOther: return TSimplePollDevice::GetNextBlock();
  }
  if (!block) return nullptr;
  // A failed block waits out its TryDelay. For example, with TryDelay 5000, a last poll at 10000
  // and now at 13000, the method returns nullptr.
  if (!block->Fail() || TickNow() - block->LastPollTime() >= static_cast<int64_t>(block->TryDelay())) return block;
  return nullptr;
}

void TUPIDevice::SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool ARepeat) {
  auto* block = static_cast<TUPIBlock*>(ABlock);
  const TBytes frame = block->MakeRequest(FID, ARepeat);
  std::vector<TChannelTask::TSecretBytes> secret;
  // The password goes in clear on the line; the logs show it masked.
  if (block == FPasswordBlock) secret.push_back({PasswordOffset, static_cast<uint32_t>(PasswordLength)});
  SendBuffer(ATask, ABlock, static_cast<uint16_t>(frame.size()), AChannelIndex, frame.data(), std::move(secret));
}

bool TUPIDevice::CheckTestAnswer(int) {
  if (!FCheckTask || !FCheckBlock) return false;
  auto* block = dynamic_cast<TUPIBlock*>(FCheckBlock);
  if (!block) return false;
  // The test answer counts as good only when the check block accepts the received buffer with
  // QualityGood.
  return block->CheckPacket(FCheckTask->GetRecBuff(), FID).Quality == QualityGood;
}

uint16_t TUPIDevice::ParseAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) {
  auto* block = static_cast<TUPIBlock*>(ABlock);
  const TResponse response = block->CheckPacket(AAnswer, FID);
  if (!response.Text.empty()) MessageString(response.Text);
  // A reply asking for the password switches the step, so the next GetNextBlock chooses the
  // password block.
  if (response.AskPassword) FCurrentStep = stPsw;
  // An error status is not retried, and the device repeats any block by its own try count.
  if (response.NoRetry) block->SetTryCounter(std::max(block->TryCount(), FTryCount));
  // A password reply of any kind starts the 30 s before the next password request.
  if (block == FPasswordBlock && !AAnswer.empty()) block->SetLastPollTime(TickNow());
  // Failed replies never reach the decoder and return the checked quality.
  if (response.Failed) return response.Quality;
  if (!block->CmdFunction()) return response.Quality;
  // A decoder that throws leaves all the block's tags Null but still reports QualityGood.
  try {
    return block->CmdFunction()(*block, response);
  } catch (const std::exception&) {
    block->SetNullToAllTags();
    return QualityGood;
  }
}

void TUPIDevice::UpdateTagsState(TBlock* ABlock) {
  TSimplePollDevice::UpdateTagsState(ABlock);
  // When the base update leaves the device disconnected, polling goes to the password step.
  if (FConnectedTag && !TagBool(FConnectedTag)) FCurrentStep = stPsw;
}

void TUPIDevice::BlockFailed(TBlock* ABlock, uint16_t AQuality) {
  TSimplePollDevice::BlockFailed(ABlock, AQuality);
  // A failed block that leaves the device disconnected sends polling back to the information step.
  if (FConnectedTag && !TagBool(FConnectedTag)) FCurrentStep = stInfo;
}

// ---------------------------------------------------------------- decoders

uint16_t TUPIDevice::CheckSize(TUPIBlock& ABlock, const TResponse& AResponse, size_t AExpected, bool AExact) {
  const uint16_t quality = CheckDataSize(AResponse, AExpected, AExact);
  // The size error is logged only when the reply carries no error status (Status 0).
  if (quality == QualityDeviceFailure && AResponse.Status == 0) ErrorString(DataSizeText(ABlock.Name()));
  return quality;
}

uint16_t TUPIDevice::DecodeInfo(TUPIBlock& ABlock, const TResponse& AResponse) {
  const uint16_t quality = CheckSize(ABlock, AResponse, InfoDataLength, true);
  if (quality != QualityGood) return quality;
  const TInfo info = upi::DecodeInfo(AResponse.Data);
  if (FInfoTag) {
    SetOptional(FInfoTag, Value(info.Info.value_or("")), info.Info.has_value());
    // A reply without the information text leaves the tag Null with uncertain quality.
    FInfoTag->SetQuality(info.Info ? QualityGood : QualityUncertain);
  }
  SetOptional(FObjectTag, Value(info.Object.value_or("")), info.Object.has_value());
  SetOptional(FSerialTag, Value(info.Serial.value_or(0)), info.Serial.has_value());
  for (size_t i = 0; i < info.Words.size(); ++i)
    SetOptional(FWordTags[i], Value(info.Words[i].value_or(0)), info.Words[i].has_value());
  // Value blocks are built once per StartBlocks, sized by word 6 (the reply length). A missing
  // word gives 0.
  if (!FReadBlocksInitited) {
    CreateReadBlocks(info.Words[6].value_or(0));
    FReadBlocksInitited = true;
  }
  // Once the information is read, the ordinary blocks are polled.
  FCurrentStep = stOther;
  return QualityGood;
}

uint16_t TUPIDevice::DecodePassword(TUPIBlock& ABlock, const TResponse& AResponse) {
  // A password reply is expected to carry no data at all.
  const uint16_t quality = CheckSize(ABlock, AResponse, 0, true);
  if (quality != QualityGood) return quality;
  // Only "Доступ открыт" opens access; any other accepted answer keeps the device at the
  // password, sent again after its period.
  if (AResponse.Status == 6) {
    FCurrentStep = stInfo;
    // After access opens, every read block is marked unpolled, untimed and not failed, so all of
    // them become due at once.
    for (int i = 0; i < FReadBlocks->Count(); ++i) {
      TBlock* block = FReadBlocks->GetItem(i);
      block->SetPolledOnce(false);
      block->SetLastPollTime(0);
      block->SetFail(false);
    }
  }
  // Any accepted answer restarts the wait before the next password request.
  ABlock.SetLastPollTime(TickNow());
  return QualityGood;
}

uint16_t TUPIDevice::DecodeClock(TUPIBlock& ABlock, const TResponse& AResponse) {
  const uint16_t quality = CheckSize(ABlock, AResponse, ClockDataLength, true);
  if (quality != QualityGood) return quality;
  const TClockData clock = upi::DecodeClock(AResponse.Data);
  for (size_t i = 0; i < 5; ++i) SetOptional(FClockTags[i], Value(clock.Parts[i].value_or(0)), clock.Parts[i].has_value());
  // The year comes as an offset from 2000. For example, 24 becomes 2024.
  SetOptional(FClockTags[5], Value(static_cast<uint16_t>(clock.Parts[5].value_or(0) + 2000)), clock.Parts[5].has_value());
  SetOptional(FDTTag, Value::FromDate(clock.DT.value_or(0)), clock.DT.has_value());
  return QualityGood;
}

uint16_t TUPIDevice::DecodeValues(TUPIBlock& ABlock, const TResponse& AResponse) {
  // Whole values only; a reply short of some leaves their tags Null (uncertain).
  TResponse cut = AResponse;
  // The data is cut to whole 4-byte floats. For example, 11 bytes become 8, which gives two
  // values, and a tag with DataIndex 2 gets Null.
  cut.Data.resize(cut.Data.size() / 4 * 4);
  const uint16_t quality = CheckSize(ABlock, cut, cut.Data.size(), false);
  if (quality != QualityGood) return quality;
  const std::vector<float> values = DecodeFloats(cut.Data);
  const int64_t time = UnixMsOf(AResponse.DT);
  for (int i = 0; i < ABlock.Tags().Count(); ++i) {
    auto* tag = static_cast<TUPITag*>(ABlock.Tags().GetItem(i));
    const auto index = static_cast<size_t>(tag->DataIndex);
    // A negative DataIndex or one past the decoded values gives Null.
    tag->SetValue(tag->DataIndex >= 0 && index < values.size() ? Value(values[index]) : Value::Null());
    // Every tag gets the reply's time, including tags set to Null.
    tag->SetUpdateTime(time);
  }
  return QualityGood;
}

uint16_t TUPIDevice::DecodeSinceReset(TUPIBlock& ABlock, const TResponse& AResponse) {
  TResponse cut = AResponse;
  // Records are 10 bytes each. For example, 25 bytes are cut to 20, which gives two records.
  cut.Data.resize(cut.Data.size() / 10 * 10);
  const uint16_t quality = CheckSize(ABlock, cut, cut.Data.size(), false);
  if (quality != QualityGood) return quality;
  const std::vector<TSinceReset> records = upi::DecodeSinceReset(cut.Data);
  for (int i = 0; i < ABlock.Tags().Count(); ++i) {
    auto* tag = static_cast<TUPITag*>(ABlock.Tags().GetItem(i));
    const auto index = static_cast<size_t>(tag->DataIndex);
    if (tag->DataIndex >= 0 && index < records.size()) {
      tag->SetValue(Value(records[index].Value));
      // A record without its own time takes the reply's time.
      tag->SetUpdateTime(UnixMsOf(records[index].Time.value_or(AResponse.DT)));
    } else {
      tag->SetValue(Value::Null());
      tag->SetUpdateTime(UnixMsOf(AResponse.DT));
    }
  }
  return QualityGood;
}

// ---------------------------------------------------------------- CSV

void TUPIDevice::ExportTags(std::string& AOut) {
  // Writes two sections, current values first and then counters. Each has a name line and a header
  // and ends with a blank line.
  for (const auto kind : {TUPITag::vtCurrent, TUPITag::vtCounter}) {
    AOut += kind == TUPITag::vtCurrent ? "currenttags\r\n" : "counttags\r\n";
    AOut += MakeTagsCSVHeader() + "\r\n";
    for (int i = 0; i < FTags->Count(); ++i) {
      auto* tag = dynamic_cast<TUPITag*>(FTags->GetItem(i));
      // Non-UPI tags and tags of the other kind are skipped in this section.
      if (!tag || tag->VauleType != kind) continue;
      AOut += tag->MakeCSVExportString() + "\r\n";
      StepProgress();
    }
    AOut += "\r\n";
  }
}

std::unique_ptr<TTag> TUPIDevice::ImportTag(const std::vector<std::string>& AHeader,
                                            const std::vector<std::string>& AFields, const std::string& ASection,
                                            bool& AError) {
  auto tag = std::make_unique<TUPITag>();
  tag->SetOwner(this);
  // Only the "currenttags" section gives current tags; any other section name makes a counter tag.
  tag->VauleType = ASection == "currenttags" ? TUPITag::vtCurrent : TUPITag::vtCounter;
  try {
    tag->ProcessCSVData(AHeader, AFields, FGroups.get());
  } catch (const std::exception& e) {
    AError = true;
    // On a CSV error the message names the tag, AError is set and no tag is returned.
    MessageString(fmt::format("{} \"{}\"", e.what(), tag->Name()));
    return nullptr;
  }
  // A tag that fails CheckImportedTag is dropped and AError is set.
  if (!CheckImportedTag(tag.get())) {
    AError = true;
    return nullptr;
  }
  return tag;
}

// ---------------------------------------------------------------- SEM-3

void TSem3Device::InitDefaults() {
  // The device type is set before the base defaults run.
  FDeviceType = dtSEM3;
  TUPIDevice::InitDefaults();
}

std::unique_ptr<TDevice> TSem3Device::CloneSelf() const {
  // The clone is a new SEM-3 device with this one's settings copied by Assign.
  auto device = MakeDevice<TSem3Device>();
  device->Assign(*this);
  return device;
}

}  // namespace zorvu
