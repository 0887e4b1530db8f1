#include "drivers/meters/mercury230/Mercury230Device.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "drivers/meters/mercury230/Mercury230Catalogue.h"
#include "foundation/Clock.h"
#include "foundation/Crypter.h"
#include "foundation/SettingsUnit.h"
#include "foundation/TimeUtils.h"
#include "foundation/XmlUtils.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/DeviceFactory.h"
#include "model/DeviceRequestLock.h"
#include "model/GroupUnit.h"

namespace zorvu {

namespace {


std::string Row(const char* AGroup, const char* AName) { return std::string(AGroup) + "." + AName; }

}  // namespace

// ---------------------------------------------------------------- TMercury

void TMercury::InitDefaults() {
  TElectricCounter::InitDefaults();
  FAllTagsBad = true;
  FID = 1;
  FUserLevel = 0;
  // The built-in password is a program setting with the same default.
  FUserPassword = AppSettings().Mercury230Password.Get();
  FTryCount = 3;
  FTryDelay = 1000;
  FTestPeriod = 20000;
  FHexPassword = true;
  FPermissions = ENABLE_EDIT_DEVICE | ENABLE_ADD_TAGSGROUP | ENABLE_POLL_SWITCH | CHANGE_TAGS_GROUP_SETTINGS;
  InitParams();
}

uint8_t TMercury::Address() const {
  if (!FIDTag) return FID;
  try {
    const Value value = FIDTag->GetRawValue();
    if (value.IsEmpty() || value.IsNull()) return FID;
    return static_cast<uint8_t>(value.AsInt64() & 0xFF);
  } catch (const std::exception&) {
    return FID;
  }
}

// ---------------------------------------------------------------- creation

const TMercuryCatalogue& TMercury230::Catalogue() const { return Mercury230Catalogue(); }

void TMercury230::InitDefaults() {
  FDeviceType = dtMercury230;
  TMercury::InitDefaults();
  FMaxInSize = 16;
  FMaxRowsCount = 4096;
  FUseKoef = ktNone;
  FKi = 1.0;
  FKu = 1.0;
}

std::unique_ptr<TDevice> TMercury230::CloneSelf() const {
  auto device = MakeDevice<TMercury230>();
  device->Assign(*this);
  return device;
}

void TMercury230::Assign(const TDevice& ASource) {
  TElectricCounter::Assign(ASource);
  const auto* source = dynamic_cast<const TMercury230*>(&ASource);
  if (!source) return;
  FID = source->FID;
  FUserLevel = source->FUserLevel;
  FUserPassword = source->FUserPassword;
  FHexPassword = source->FHexPassword;
  FTags->Clear();
  for (int i = 0; i < source->FTags->Count(); ++i) {
    TTag* tag = source->FTags->GetItem(i);
    if (!tag->Group() || !tag->Group()->Visible()) continue;
    const int index = FGroups->FindGroupByFullName(tag->Group()->FullName());
    if (index < 0) continue;
    std::unique_ptr<TTag> copy = tag->CloneSelf();
    copy->SetGroup(FGroups->GetItem(index));
    AddTag(std::move(copy));
  }
  FUseKoef = source->FUseKoef;
  FKi = source->FKi;
  FKu = source->FKu;
  CreateHistoryTags();
}

void TMercury230::CreateSystemTags() {
  TElectricCounter::CreateSystemTags();
  FUseKoefTag = CreateSystemTag("UseKoef", "", varByte, Value(uint8_t{0}), atRead);
  auto group = std::make_unique<TGroup>(true);
  group->SetName("Operation control");
  group->SetParent(FSystemGroup);
  TGroup* control = group.get();
  FSystemGroups->Add(std::move(group));
  FPowerCmdTag = CreateSystemTag("PowerMode", "", varByte, Value(uint8_t{0}), atFull, control);
  FPowerCmd = 0;
}

void TMercury230::InitSystemTags() {
  TElectricCounter::InitSystemTags();
  if (FUseKoefTag) FUseKoefTag->InitValues(Value(uint8_t(FUseKoef)));
  FPowerCmd = 0;
}

void TMercury230::ProcessSystemTag(TSystemTag* ATag) {
  if (ATag && ATag == FPowerCmdTag) {
    Value written = ATag->GetWriteValue();
    int64_t command = 0;
    try {
      if (!written.IsNull() && !written.IsEmpty()) command = written.AsInt64();
    } catch (const std::exception&) {
      command = 0;
    }
    // Only an administrator session may switch the load.
    if (command < 1 || command > 2 || FUserLevel != maAdmin) command = 0;
    else FPowerCmd = static_cast<uint8_t>(command);
    ATag->SetValue(Value(uint8_t(command)));
    ATag->UpdateEventProc(Value(uint8_t{0}));
    return;
  }
  if (ATag && ATag == FUseKoefTag) {
    const Value written = ATag->GetWriteValue();
    ATag->SetValue(written);
    ATag->UpdateEventProc(written);
    return;
  }
  TElectricCounter::ProcessSystemTag(ATag);
}

void TMercury230::CreateHistoryTags() {
  const std::string name = "Профиль мощности";
  for (int i = FGroups->Count() - 1; i >= 0; --i)
    if (FGroups->GetItem(i)->Name() == name && !FGroups->GetItem(i)->Parent()) FGroups->Remove(FGroups->GetItem(i), true);
  FHistoryTags->Clear();
  auto group = std::make_unique<THistoryGroup>();
  group->SetName(name);
  TGroup* raw = group.get();
  FGroups->Add(std::move(group));
  struct THist {
    const char* Name;
    const char* Description;
    uint8_t Index;
    bool Energy;
    uint16_t Type;
  };
  static constexpr THist kTags[] = {
      {"P+", "Активная мощность прямого направления", 7, false, varDouble},
      {"P-", "Активная мощность обратного направления", 9, false, varDouble},
      {"Q+", "Рективная мощность прямого направления", 11, false, varDouble},
      {"Q-", "Реактивная мощность обратного направления", 13, false, varDouble},
      {"EP+", "Активная прямая энергия", 7, true, varDouble},
      {"EP-", "Активная обратная энергия", 9, true, varDouble},
      {"EQ+", "Рективная прямая энергия", 11, true, varDouble},
      {"EQ-", "Рективная обратная энергия", 13, true, varDouble},
      {"Valid", "Достоверный срез", 0, false, varBoolean},
      {"Duration", "Длительность периода", 0, false, varByte},
  };
  for (const THist& t : kTags) AddHistoryTag(t.Name, t.Description, raw, t.Index, 0, t.Energy, t.Type);
}

void TMercury230::InitParams() {
  TElectricCounter::InitParams();
  FTestBlock = AddBlock(0x00, 0, 0xFFFF);
  FOpenBlock = AddBlock(0x01, 0, 0xFFFF);
  FCloseBlock = AddBlock(0x02, 0, 0xFFFF);
  FFixBlock = AddBlock(0x03, 0x08, 0xFFFF);
  FCorrectTimeBlock = AddBlock(0x03, 0x0D, 0xFFFF);
  FPowerCmdBlock = AddBlock(0x03, 0x31, 0xFFFF);
  FArchiveReadBlock = AddBlock(0x06, 0x03, 0xFFFF, "Блок чтения архивов");
  auto blockOf = [&](TMercuryTag* ATag) {
    const TMercuryParam* param = FindParam(ATag->IntName());
    return param ? CatalogueBlock(param->BlockId) : nullptr;
  };
  FABlock = blockOf(FATag);
  FKiKuBlock = blockOf(FKiTag);
  FEnergyOffestBlock = blockOf(FEnergyOffsetTag);
  FPowerLossBlock = blockOf(FPowerLossTag);
  FCurrTimeBlock = blockOf(FCurrTimeTag);
  FVersionBlock = blockOf(FVersionTag);
  FAuxilBlocks = {FABlock, FKiKuBlock, FEnergyOffestBlock, FPowerLossBlock, FCurrTimeBlock, FVersionBlock};
}

void TMercury230::CreateServiceTags() {
  const char* P = MERC230_GROUP_PARAMS;
  const char* S = MERC230_GROUP_STATE;
  FATag = AddServiceTag(varDouble, Row(P, "Постоянная счетчика, имп/квт*ч"));
  FEnableArchiveTag = AddServiceTag(varBoolean, Row(P, "Учет профиля средних мощностей"));
  FMemory3Tag = AddServiceTag(varWord, Row(P, "Память №3"));
  FVersionTag = AddServiceTag(varOleStr, Row(P, "Версия ПО"));
  FKiTag = AddServiceTag(varDouble, Row(P, "Коэффициент трансформации по току"));
  FKuTag = AddServiceTag(varDouble, Row(P, "Коэффициент трансформации по напряжению"));
  FTiTag = AddServiceTag(varWord, Row(S, "Длительность периода интегрирования, мин"));
  FEnergyTime = AddServiceTag(varDate, Row(S, "Время последней записи средних мощностей"));
  FEnergyOffsetTag = AddServiceTag(varLongWord, Row(S, "Указатель массива средних мошностей"));
  FEnergyOverflowTag = AddServiceTag(varBoolean, Row(S, "Флаг переполнения массива срезов"));
  FPowerLossTag = AddServiceTag(varBoolean, Row(P, "Флаг разрешения ведения профиля мощности потерь"));
  FCurrTimeTag = AddServiceTag(varDate, Row(MERC230_GROUP_TIME, "Текущие дата и время"));
}

void TMercury230::ResetServiceTags() {
  for (int i = 0; i < FPermanentTags->Count(); ++i)
    ResetServiceTag(static_cast<TMercuryTag*>(FPermanentTags->GetItem(i)));
  FEnergyMistake = false;
  FPowerLoss = false;
}

void TMercury230::PrepareServiceBlocks(bool AEnable) {
  bool energy = false;
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    auto* block = static_cast<TMercuryBlock*>(FReadBlocks->GetItem(i));
    if (block->Energy() && block->Tags().Count() > 0) energy = true;
  }
  const std::vector<std::pair<TMercuryBlock*, std::vector<TMercuryTag*>>> service = {
      {FABlock, {FATag, FEnableArchiveTag, FMemory3Tag}},
      {FVersionBlock, {FVersionTag}},
      {FKiKuBlock, {FKiTag, FKuTag}},
      {FEnergyOffestBlock, {FEnergyTime, FEnergyOffsetTag, FTiTag, FEnergyOverflowTag}},
      {FPowerLossBlock, {FPowerLossTag}},
      {FCurrTimeBlock, {FCurrTimeTag}},
  };
  for (const auto& [block, tags] : service)
    if (block)
      for (TMercuryTag* tag : tags) block->AddTag(tag);
  uint32_t periods[2] = {std::numeric_limits<uint32_t>::max(), std::numeric_limits<uint32_t>::max()};
  for (int i = FReadBlocks->Count() - 1; i >= 0; --i) {
    auto* block = static_cast<TMercuryBlock*>(FReadBlocks->GetItem(i));
    bool own = false;
    for (const auto& item : FOwnBlocks)
      if (item.get() == block) own = true;
    if (own) continue;
    if (block->Tags().Count() == 0) {
      FReadBlocks->Delete(i);  // a view: the state stays with the device
      continue;
    }
    int serviceCount = 0;
    for (const auto& [sblock, tags] : service)
      if (sblock == block) serviceCount = static_cast<int>(tags.size());
    if (block->Tags().Count() > serviceCount) {
      block->SetEnable(AEnable);
      if (block->Energy())
        for (int c = 0; c < 2; ++c) periods[c] = std::min(periods[c], block->GetPeriod(c));
    } else {
      block->SetEnable(false);
      block->SetPeriod(0, 0);
      block->SetPeriod(1, 0);
    }
  }
  for (const auto& item : FOwnBlocks) item->SetEnable(false);
  FArchiveReadBlock->SetPeriod(0, 0);
  FArchiveReadBlock->SetPeriod(1, 0);
  if (energy && FKiKuBlock) {
    FKiKuBlock->SetEnable(true);
    FKiKuBlock->SetPeriod(0, periods[0]);
    FKiKuBlock->SetPeriod(1, periods[1]);
  }
  FLastPollTime = 0;
}

void TMercury230::EnableServiceBlocks(bool AEnable, uint8_t) {
  SwitchServiceBlock(AEnable, FABlock, {FATag, FEnableArchiveTag, FMemory3Tag});
  SwitchServiceBlock(AEnable, FVersionBlock, {FVersionTag});
  SwitchServiceBlock(AEnable, FKiKuBlock, {FKiTag, FKuTag});
  SwitchServiceBlock(AEnable, FEnergyOffestBlock, {FEnergyTime, FEnergyOffsetTag, FTiTag, FEnergyOverflowTag});
  SwitchServiceBlock(AEnable, FPowerLossBlock, {FPowerLossTag});
  SwitchServiceBlock(AEnable, FCurrTimeBlock, {FCurrTimeTag});
  // A service block switched off while nobody else reads it drops out of the round again.
  if (!AEnable) return;
  for (TMercuryBlock* block : FAuxilBlocks)
    if (block && FReadBlocks->IndexOf(block) < 0) FReadBlocks->Add(block);
}

void TMercury230::Start(bool AManual) {
  TElectricCounter::Start(AManual);
  FState = msTest;
  FVersion = 0;
  FStatusError = false;
}

void TMercury230::Stop() {
  TElectricCounter::Stop();
  // Block states start afresh at the next start; the catalogue itself is shared.
  for (auto& block : FCatalogueBlocks) {
    block->Tags().Clear();
    block->SetEnable(false);
  }
  for (int i = 0; i < FTags->Count(); ++i)
    if (auto* tag = dynamic_cast<TMercuryTag*>(FTags->GetItem(i))) tag->SetBlock(nullptr);
}

// ---------------------------------------------------------------- settings

void TMercury230::LoadCounterSettings(const pugi::xml_node& ANode) {
  FID = static_cast<uint8_t>(GetXmlIntAttribute(ANode, "id", 1, 0, 255));
  const long long level = GetXmlIntAttribute(ANode, "userlevel", 0, 0, std::numeric_limits<int32_t>::max());
  FUserLevel = level > 1 ? 0 : static_cast<uint8_t>(level);
  FUserPassword = DecryptPassword(GetXmlAttribute(ANode, "userpassw", std::string()));
  FHexPassword = GetXmlSettingAttribute<bool>(ANode, "hexpassw", true);
  if (GetXmlSettingAttribute<bool>(ANode, "usekoef", false)) {
    FUseKoef = ktDevice;
    return;
  }
  FUseKoef = static_cast<TMerc230KoeffType>(GetXmlIntAttribute(ANode, "usekoeftype", 0, 0, 2));
  FKi = GetXmlAttribute<double>(ANode, "koefki", 1.0);
  FKu = GetXmlAttribute<double>(ANode, "koefku", 1.0);
}

void TMercury230::SaveCounterSettings(INode& ANode) const {
  ANode.AppendNumber("id", Value(FID));
  ANode.AppendNumber("userlevel", Value(FUserLevel));
  ANode.AppendString("userpassw", EncryptPassword(FUserPassword));
  ANode.AppendBool("hexpassw", FHexPassword);
  ANode.AppendNumber("usekoeftype", Value(uint8_t(FUseKoef)));
  ANode.AppendNumber("koefki", Value(FKi));
  ANode.AppendNumber("koefku", Value(FKu));
}

// ---------------------------------------------------------------- choosing the request

TBlock* TMercury230::GetNextBlock() {
  const int64_t now = TickNow();
  const bool testDue = GetTickCountMs() - FLastPollTime >= FTestPeriod;
  if (testDue && !TagBool(FConnectedTag)) FSessionOpenedTag->SetValue(Value(false));
  switch (FState) {
    case msTest:
      if (FTestBlock->Fail() && now - FTestBlock->LastPollTime() < static_cast<int64_t>(FTryDelay)) return nullptr;
      FTestBlock->SetFail(false);
      return FTestBlock;
    case msOpenSession: return FOpenBlock;
    case msFix: return FFixBlock;
    case msCorrectTime: return FCorrectTimeBlock;
    case msPower: return FPowerCmdBlock;
    case msPoll: break;
  }
  if (testDue) {
    FState = msTest;
    return nullptr;
  }
  if (AutoCorrectionDue() || FCorrCmdFlag) {
    FState = msCorrectTime;
    StartTimeCorrection();
    return nullptr;
  }
  if (FFixFlag) {
    FState = msFix;
    FFixFlag = false;
    MessageString("Запуск процедуры фиксации данных");
    return nullptr;
  }
  if (FPowerCmd != 0) {
    FState = msPower;
    MessageString(FPowerCmd == 1 ? "Запуск процедуры включения нагрузки" : "Запуск процедуры выключения нагрузки");
    return nullptr;
  }
  const bool ratiosMissing =
      FUseKoef == ktDevice && (FKiTag->GetRawValue().IsNull() || FKuTag->GetRawValue().IsNull());
  while (FBlockIndex < FReadBlocks->Count()) {
    auto* block = static_cast<TMercuryBlock*>(FReadBlocks->GetItem(FBlockIndex));
    const int64_t elapsed = now - block->LastPollTime();
    const bool skip = !block->GetEnable() || (block->PollOnce() && block->PolledOnce()) ||
                      (block->Fail() && elapsed < static_cast<int64_t>(FTryDelay)) ||
                      elapsed < static_cast<int64_t>(block->GetPeriod(FCurrChannel)) ||
                      (block->Energy() && ratiosMissing);
    if (!skip) {
      block->SetFail(false);
      return block;
    }
    ++FBlockIndex;
  }
  FBlockIndex = 0;
  return nullptr;
}

void TMercury230::SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool) {
  auto* block = dynamic_cast<TMercuryBlock*>(ABlock);
  if (!ATask || !block) return;
  const TMercuryState state = AChannelIndex == FCurrChannel ? FState : msTest;
  if (ATask == FTask.get()) {
    FSentState = state;
    FStatusError = false;
  }
  const uint8_t address = Address();
  auto timePart = [](TSystemTag* ATag) {
    try {
      return static_cast<uint8_t>(ATag->GetRawValue().AsInt64());
    } catch (const std::exception&) {
      return uint8_t{0};
    }
  };
  switch (state) {
    case msTest: SendFrame(ATask, block, Merc230TestRequest(address), AChannelIndex); return;
    case msOpenSession:
      SendFrame(ATask, block, Merc230OpenRequest(address, FUserLevel, FUserPassword, FHexPassword), AChannelIndex,
                MERC230_PASSWORD_OFFSET, MERC230_PASSWORD_SIZE);
      return;
    case msFix: SendFrame(ATask, block, Merc230FixRequest(address), AChannelIndex); return;
    case msCorrectTime:
      SendFrame(ATask, block,
                Merc230ClockRequest(address, timePart(FCorrSecond), timePart(FCorrMinute), timePart(FCorrHour)),
                AChannelIndex);
      return;
    case msPower:
      SendFrame(ATask, block, Merc230LoadRequest(address, FPowerCmd == 1), AChannelIndex);
      FPowerCmd = 0;
      return;
    case msPoll:
      if (block == FArchiveReadBlock)
        SendFrame(ATask, block, Merc230MemoryRequest(address, static_cast<uint32_t>(FCurrentAddr), block->Bytes()),
                  AChannelIndex);
      else
        SendFrame(ATask, block, Merc230ReadRequest(address, block->Cmd(), block->Param(), block->SubParam()),
                  AChannelIndex);
      return;
  }
}

// ---------------------------------------------------------------- answers

std::vector<size_t> TMercury230::ExpectedFrames(const TMercuryBlock* ABlock, TMercuryState AState) const {
  // A CRC whose high byte is 0 also checks one byte early, and trailing zeros keep a
  // checked prefix checked: the awaited answer's lengths come first, longest first, then
  // the status answer.
  std::vector<size_t> frames;
  if (AState == msPoll && ABlock) {
    if (ABlock->Cmd() == 0x06) {
      frames.push_back(1 + size_t(ABlock->Bytes()) + 2);
    } else {
      for (size_t length : Merc230DataLengths(ABlock->Cmd(), ABlock->Param(), ABlock->SubParam()))
        frames.push_back(1 + length + 2);
      std::sort(frames.rbegin(), frames.rend());
    }
  }
  frames.push_back(4);
  return frames;
}

TMerc230Ratios TMercury230::Ratios() const {
  TMerc230Ratios ratios;
  if (FUseKoef == ktManual) {
    ratios.Ki = FKi;
    ratios.Ku = FKu;
  } else if (FUseKoef == ktDevice) {
    ratios.Ki = TagNumber(FKiTag);
    ratios.Ku = TagNumber(FKuTag);
  }
  return ratios;
}

double TMercury230::TagNumber(TMercuryTag* ATag) const {
  try {
    const Value value = ATag->GetRawValue();
    return value.IsNull() || value.IsEmpty() ? 1.0 : value.AsDouble();
  } catch (const std::exception&) {
    return 1.0;
  }
}

uint16_t TMercury230::DecodeValues(TMercuryBlock* ABlock, const uint8_t* AData, size_t ALength) {
  if (!Merc230DataLengthOk(ABlock->Cmd(), ABlock->Param(), ABlock->SubParam(), ALength)) {
    IncCounter(FBadTag);
    return QualityCommFailure;
  }
  FTempBuff.assign(AData, AData + ALength);
  const TMerc230Ratios ratios = Ratios();
  for (int i = 0; i < ABlock->Tags().Count(); ++i) {
    auto* tag = dynamic_cast<TMercuryTag*>(ABlock->Tags().GetItem(i));
    if (!tag || !tag->Param()) continue;
    const TMercuryParam& row = *tag->Param();
    const TMerc230Field field{ABlock->Cmd(), ABlock->Param(), ABlock->SubParam(), row.Index, row.SubIndex};
    try {
      const Value value = Merc230DecodeValue(field, FTempBuff.data(), FTempBuff.size(), ratios, FVersion);
      if (!value.IsEmpty()) tag->SetValue(value);
    } catch (const std::exception&) {
      tag->SetValue(Value::Null());  // this row alone
    }
  }
  if (ABlock->Cmd() != 0x08) return QualityGood;
  switch (ABlock->Param()) {
    case 0x00:
    case 0x12: ABlock->SetEnable(false); break;
    case 0x03:
      FVersion = Merc230Version(AData, ALength);
      ABlock->SetEnable(false);
      break;
    case 0x13:
      if (FEnergyTime->GetRawValue().IsNull()) FEnergyMistake = true;
      break;
    case 0x1E: FPowerLoss = AData[0] != 0 || AData[1] != 0; break;
    default: break;
  }
  return QualityGood;
}

TAnswerResult TMercury230::DecodeAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) {
  auto* block = dynamic_cast<TMercuryBlock*>(ABlock);
  const TMercuryState state = FSentState;
  size_t length = 0;
  const TMerc230Check check =
      Merc230CheckAnswer(AAnswer.data(), AAnswer.size(), Address(), ExpectedFrames(block, state), length);
  if (check != TMerc230Check::Ok) {
    MessageString(check == TMerc230Check::BadCrc ? MERC230_BAD_CRC_TEXT : MERC230_FOREIGN_TEXT);
    IncCounter(FBadTag);
    return TAnswerResult::Failed(
        check == TMerc230Check::BadCrc ? TAnswerKind::BadCheck : TAnswerKind::ForeignAddress, QualityCommFailure);
  }
  const bool isShort = length == 2;
  if (isShort && (AAnswer[1] & 0x0F) != 0) {
    const uint8_t status = AAnswer[1] & 0x0F;
    MessageString(Merc230StatusText(status));
    if (status == 1 && block) block->SetEnable(false);
    if (status == 5) FSessionOpenedTag->SetValue(Value(false));
    if (block == FCorrectTimeBlock) FCorrState->SetValue(Value(""));
    if (block) block->SetTryCounter(FTryCount);
    FStatusError = true;
    IncCounter(FBadTag);
    return TAnswerResult::Failed(TAnswerKind::Exception, QualityDeviceFailure, status);
  }
  auto notShort = [&] {
    IncCounter(FBadTag);
    return TAnswerResult::Failed(TAnswerKind::WrongReply, QualityCommFailure);
  };
  switch (state) {
    case msTest:
      if (!isShort) return notShort();
      FState = TagBool(FSessionOpenedTag) ? msPoll : msOpenSession;
      return TAnswerResult::Good();
    case msOpenSession:
      if (!isShort) {
        FState = msTest;
        return notShort();
      }
      SessionOpened();
      FState = msPoll;
      return TAnswerResult::Good();
    case msFix:
      if (!isShort) return notShort();
      FState = msPoll;
      DataFixed();
      return TAnswerResult::Good();
    case msCorrectTime: {
      if (!isShort) return notShort();
      const std::string text = "Успешно выполнена операция коррекции времени";
      FCorrState->SetValue(Value(text));
      FCorrState->UpdateOnChange();
      MessageString(text);
      FState = msPoll;
      return TAnswerResult::Good();
    }
    case msPower:
      if (!isShort) return notShort();
      FState = msPoll;
      return TAnswerResult::Good();
    case msPoll: {
      if (!block) return TAnswerResult::Failed(TAnswerKind::WrongReply, QualityCommFailure);
      const uint8_t* data = AAnswer.data() + 1;
      const size_t size = length - 1;
      const uint16_t quality = block->Cmd() == 0x06 ? DecodeMemory(data, size) : DecodeValues(block, data, size);
      if (quality == QualityGood) return TAnswerResult::Good();
      return TAnswerResult::Failed(TAnswerKind::WrongReply, quality);
    }
  }
  return TAnswerResult::Failed(TAnswerKind::WrongReply, QualityCommFailure);
}

void TMercury230::AnswerAccepted(TBlock* ABlock) {
  FLastPollTime = GetTickCountMs();
  ABlock->SetQuality(QualityGood);
  ABlock->SetLastPollTime(TickNow());
  ABlock->SetTryCounter(0);
  ABlock->SetFail(false);
  ABlock->SetPolledOnce(ABlock->PollOnce());
  SetTagsQuality(QualityGood, ABlock);
  FailBlockTags(ABlock);
  SetTagsConnected(true);
  HistoryBlockDone(static_cast<TMercuryBlock*>(ABlock), true);
  IncCounter(FGoodTag);
  SetChannelConnected(FCurrChannel, true);
  if (FSentState == msPoll) ++FBlockIndex;
}

void TMercury230::FailExchange(TBlock* ABlock, uint16_t AQuality) {
  auto* block = static_cast<TMercuryBlock*>(ABlock);
  if (!block) return;
  // Repeats go out at once; the try delay applies before the next round.
  if (!FStatusError && block->TryCounter() < FTryCount) {
    block->SetTryCounter(block->TryCounter() + 1);
    ResendExchange(block);
    return;
  }
  HistoryBlockDone(block, false);
  if (IsCommFailure(AQuality)) {
    SetChannelConnected(FCurrChannel, false);
    if ((FConnected[0] || FConnected[1]) && FChanelSwitch != csManual) {
      FChangeChannel = true;
    } else {
      SetTagsConnected(false);
      if (block->Temporary()) {
        FReadBlocks->Remove(block);
      } else if (FSentState == msTest) {
        TElectricCounter::SetBlockFail(nullptr, AQuality);
        TElectricCounter::SetBlockFail(block, AQuality);
      } else {
        SetBlockFail(block, AQuality);
      }
      if (FHistOperation != choNone) EndHistoryOperation(false);
    }
  } else {
    SetBlockFail(block, AQuality);
    if (block != FPowerLossBlock && FHistOperation != choNone) EndHistoryOperation(false);
  }
  if (FSentState != msPoll || FStatusError) {
    // A refused open waits the try delay before the test: no flood of test and open.
    if (FSentState == msOpenSession) {
      FTestBlock->SetFail(true);
      FTestBlock->SetLastPollTime(TickNow());
    }
    FState = msTest;
  } else {
    ++FBlockIndex;
  }
  FStatusError = false;
}

bool TMercury230::CheckTestAnswer(int) {
  if (!FCheckTask) return false;
  const std::vector<uint8_t> reply = FCheckTask->GetRecBuff();
  size_t length = 0;
  if (Merc230CheckAnswer(reply.data(), reply.size(), Address(), {4}, length) != TMerc230Check::Ok) return false;
  return length >= 2 && (reply[1] & 0x0F) == 0;
}

void RegisterMercury230DeviceKind() {
  RegisterDeviceKind(dtMercury230,
                     [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TMercury230>(); });
}

}  // namespace zorvu
