/*
 * Implements the SET, PSCh and SEB meter devices on the electricity-meter base. It builds the
 * command blocks and the service tags bound to catalogue rows, picks the request frame for each
 * session state, checks each answer frame and sends its body to the energy, parameter, journal or
 * archive decoder. The service values are the constant A, the ratios Kn and Ki, and each array's
 * integration time, slice time and pointer. Auxiliary blocks read them, and PrepareServiceBlocks
 * and EnableServiceBlocks switch and pace those blocks. The decoders read the values back through
 * Scale, and AwaitsScale holds energy and threshold blocks until the values arrive. The parameter
 * decoder and HistoryBlockDone set per-array overflow and mistake flags for the profile pass.
 */
#include "drivers/meters/set/SetDevice.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "drivers/meters/set/SetCatalogue.h"
#include "foundation/Clock.h"
#include "foundation/Crypter.h"
#include "foundation/SettingsUnit.h"
#include "foundation/TimeUtils.h"
#include "foundation/XmlUtils.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/GroupUnit.h"

namespace zorvu {

namespace {

// Largest uint32_t, the start value for the minimum over energy-block periods, so any real period
// replaces it.
constexpr uint32_t kNever = std::numeric_limits<uint32_t>::max();

// Gives the tag's value as a double, or nullopt when the tag is unbound, null, empty or fails to
// convert. An unread value therefore reaches Scale as absent, never as zero.
std::optional<double> TagNumber(const TTag* ATag) {
  if (!ATag) return std::nullopt;
  try {
    const Value value = ATag->GetRawValue();
    if (value.IsNull() || value.IsEmpty()) return std::nullopt;
    return value.AsDouble();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// "Параметры счетчика.<label>".
std::string ParamRow(const char* ALabel) {
  std::string name = SET_GROUP_PARAMS;
  name += '.';
  name += ALabel;
  return name;
}

// A missing tag counts as unread, so a service tag the kind cannot bind always looks unread here.
bool IsNullTag(const TTag* ATag) { return !ATag || ATag->GetRawValue().IsNull() || ATag->GetRawValue().IsEmpty(); }

}  // namespace

// ---------------------------------------------------------------- creation

TSetCounter::TSetCounter(TDeviceType AKind, uint16_t AMaxRows, uint16_t AMaxInSize) : FDefaultMaxInSize(AMaxInSize) {
  // The kind chooses rows, arrays and blocks while the base builds them.
  FDeviceType = AKind;
  FMaxRowsCount = AMaxRows;
}

// The catalogue depends only on FDeviceType, set in the constructor, so every FindParam and
// CatalogueBlock lookup follows the kind.
const TMercuryCatalogue& TSetCounter::Catalogue() const { return SetCatalogue(FDeviceType); }

void TSetCounter::InitDefaults() {
  // Base defaults come first, then this class's fields, and InitParams last so the blocks are
  // rebuilt from the catalogue.
  TElectricCounter::InitDefaults();
  FID = 1;
  FExtendedID = false;
  // The factory passwords are program settings with these defaults.
  FUserPassword = AppSettings().SetUserPassword.Get();
  // The admin password is enciphered at once, matching how LoadCounterSettings keeps it. The user
  // password stays in plain form and is enciphered only on save.
  FAdminPassword = EncryptPassword(AppSettings().SetAdminPassword.Get());
  FMaxInSize = FDefaultMaxInSize;
  FUseKoef = 1;
  FKi = FKu = 1.0;
  // Cleared before InitParams, so a kind without the ratio row ends with no ratio block.
  FKnKiBlock = nullptr;
  InitParams();
}

void TSetCounter::Assign(const TDevice& ASource) {
  TElectricCounter::Assign(ASource);
  // Settings and tags are copied only from another TSetCounter. Any other device type gets just
  // the base fields.
  const auto* source = dynamic_cast<const TSetCounter*>(&ASource);
  if (!source) return;
  FID = source->FID;
  FExtendedID = source->FExtendedID;
  FUserPassword = source->FUserPassword;
  FAdminPassword = source->FAdminPassword;
  FUseKoef = source->FUseKoef;
  FKi = source->FKi;
  FKu = source->FKu;
  CopyTags(*source);
}

// Each tag gets its catalogue row name when the kind has that row, otherwise an empty name.
void TSetCounter::CreateServiceTags() {
  const TMercuryCatalogue& cat = Catalogue();
  auto row = [&](const char* ALabel) {
    const std::string name = ParamRow(ALabel);
    // A kind without that row leaves the tag unbound.
    return cat.FindParam(name) ? name : std::string();
  };
  FATag = AddServiceTag(varDouble, row(SET_ROW_A));
  FKnTag = AddServiceTag(varDouble, row(SET_ROW_KN));
  FKiTag = AddServiceTag(varDouble, row(SET_ROW_KI));
  for (int i = 0; i < 3; ++i) {
    FTiTag[i] = AddServiceTag(varByte, row(SET_ROW_TI[i]));
    FEnergyTime[i] = AddServiceTag(varDate, row(SET_ROW_SLICE[i]));
    FEnergyOffsetTag[i] = AddServiceTag(varWord, row(SET_ROW_POINTER[i]));
  }
  // A second tag on the first array's integration-time row. PrepareServiceBlocks adds it to that
  // block only when threshold blocks are read.
  FTi0Tag = AddServiceTag(varByte, row(SET_ROW_TI[0]));
}

// Fixed session blocks come first, chosen by command and parameter. Fixation and time correction
// share command 0x03 and differ by parameter 0x08 versus 0x0D.
void TSetCounter::InitParams() {
  TElectricCounter::InitParams();
  FTestBlock = AddBlock(0x00, 0, 0xFFFF, "Тест канала связи");
  FOpenBlock = AddBlock(0x01, 0, 0xFFFF, "Открытие сессии");
  FCloseBlock = AddBlock(0x02, 0, 0xFFFF, "Закрытие сессии");
  FFixBlock = AddBlock(0x03, 0x08, 0xFFFF, "Фиксация данных");
  FCorrectTimeBlock = AddBlock(0x03, 0x0D, 0xFFFF, "Коррекция времени");
  FArchiveReadBlock = AddBlock(0x06, 0, 0xFFFF, "Блок чтения архивов");
  // Finds the catalogue row, takes its block and renames it. Returns nullptr when the kind lacks
  // the row, and later code checks every such pointer.
  auto blockOf = [&](const char* ALabel, const char* AName) -> TMercuryBlock* {
    const TMercuryParam* param = FindParam(ParamRow(ALabel));
    TMercuryBlock* block = param ? CatalogueBlock(param->BlockId) : nullptr;
    if (block) block->SetName(AName);
    return block;
  };
  static constexpr const char* kTiNames[] = {"Время интегрирования 1-го массива", "Время интегрирования 2-го массива",
                                             "Время интегрирования 3-го массива"};
  static constexpr const char* kPointerNames[] = {"Указатель на 1 массив", "Указатель на 2 массив",
                                                  "Указатель на 3 массив"};
  FABlock = blockOf(SET_ROW_A, "Вариант исполнения счетчика");
  FKnKiBlock = blockOf(SET_ROW_KN, "Коэффициенты трансформации");
  // The list may start with nullptr when the kind lacks the constant row. EnableServiceBlocks
  // checks each entry.
  FAuxilBlocks = {FABlock};
  if (FKnKiBlock) FAuxilBlocks.push_back(FKnKiBlock);
  for (int i = 0; i < 3; ++i) {
    FTiBlock[i] = blockOf(SET_ROW_TI[i], kTiNames[i]);
    FEnergyOffestBlock[i] = blockOf(SET_ROW_POINTER[i], kPointerNames[i]);
    for (TMercuryBlock* block : {FTiBlock[i], FEnergyOffestBlock[i]})
      if (block) FAuxilBlocks.push_back(block);
  }
  for (int i = 0; i < 4; ++i) {
    // The four rows from the quality group. An entry stays nullptr for a kind without that row.
    const TMercuryParam* param = FindParam(fmt::format("{}.{}", SET_GROUP_QUALITY, SET_ROW_THRESH[i]));
    FPowerThresh[i] = param ? CatalogueBlock(param->BlockId) : nullptr;
  }
}

void TSetCounter::AddProfileParams(TGroup* AGroup, uint8_t AArray) {
  struct THist {
    const char* Name;
    const char* Description;
    uint8_t Index;
    bool Energy;
    uint16_t Type;
    TSetKinds Kinds;
  };
  // Kind masks: SEB02 covers kinds 37 and 38, SEB adds 39, and BASE is every low 16-bit kind
  // outside SEB.
  constexpr TSetKinds SEB02 = SetKind(37) | SetKind(38);
  constexpr TSetKinds SEB = SEB02 | SetKind(39);
  constexpr TSetKinds BASE = static_cast<TSetKinds>(0xFFFF & ~SEB);
  // Trace for kind 39: P- (BASE) is skipped, U (SEB) is added, I (SEB02) is skipped, and Q+ (BASE
  // plus 39) is added. The two EP+ rows have complementary masks, so kind 38 gets the second row
  // and every other kind the first.
  static constexpr THist kTags[] = {
      {"P+", "Активная мощность прямого направления", 0, false, varDouble, 0xFFFF},
      {"P-", "Активная мощность обратного направления", 2, false, varDouble, BASE},
      {"U", "Напряжение", 2, false, varDouble, SEB},
      {"I", "Ток", 4, false, varDouble, SEB02},
      {"T", "Температура", 6, false, varSmallint, SEB02},
      {"Q+", "Рективная мощность прямого направления", 4, false, varDouble, BASE | SetKind(39)},
      {"Q-", "Реактивная мощность обратного направления", 6, false, varDouble, BASE | SetKind(39)},
      {"EP+", "Активная прямая энергия", 0, true, varDouble, 0xFFFF & ~SetKind(38)},
      {"EP+", "Активная прямая энер,гия", 0, true, varDouble, SetKind(38)},
      {"EP-", "Активная обратная энергия", 2, true, varDouble, BASE},
      {"EQ+", "Рективная прямая энергия", 4, true, varDouble, BASE | SetKind(39)},
      {"EQ-", "Рективная обратная энергия", 6, true, varDouble, BASE | SetKind(39)},
      {"Valid", "Достоверный срез", 0, false, varBoolean, 0xFFFF},
  };
  for (const THist& t : kTags)
    if (SetHasKind(t.Kinds, FDeviceType)) AddHistoryTag(t.Name, t.Description, AGroup, t.Index, AArray, t.Energy, t.Type);
}

void TSetCounter::CreateHistoryTags() {
  const std::string name = "Профили мощностей";
  // The old group and tags are dropped first, so repeated calls rebuild the profile without
  // duplicates.
  RemoveRootGroup(name);
  FHistoryTags->Clear();
  if (FDeviceType == dtSeb1TM01) return;  // no power profile
  TGroup* parent = AddHistoryGroup(name);
  // The array count depends on the kind: three for dtSet4TM03M, one for dtSeb1TM02D, two for the
  // rest. Group captions are 1-based while AArray stays 0-based.
  const int arrays = FDeviceType == dtSet4TM03M ? 3 : FDeviceType == dtSeb1TM02D ? 1 : 2;
  for (int i = 0; i < arrays; ++i)
    AddProfileParams(AddHistoryGroup("Массив " + std::to_string(i + 1), parent), static_cast<uint8_t>(i));
}

// ---------------------------------------------------------------- service tags

void TSetCounter::ResetServiceTags() {
  // Clears the per-array overflow and mistake flags along with the tags, so a new pass starts
  // clean.
  ResetServiceTag(FATag);
  ResetServiceTag(FKnTag);
  ResetServiceTag(FKiTag);
  for (int i = 0; i < 3; ++i) {
    ResetServiceTag(FTiTag[i]);
    ResetServiceTag(FEnergyTime[i]);
    ResetServiceTag(FEnergyOffsetTag[i]);
    FEnergyOverflow[i] = false;
    FEnergyMistake[i] = false;
  }
  ResetServiceTag(FTi0Tag);
}

bool TSetCounter::AreServiceTagsRead() const {
  // Only the current array's tags and the shared A, Kn and Ki are checked, and FTi0Tag is not. For
  // example, FArrNum 4 checks array 1.
  const int a = FArrNum % 3;
  for (const TTag* tag : {static_cast<TTag*>(FATag), static_cast<TTag*>(FKnTag), static_cast<TTag*>(FKiTag),
                          static_cast<TTag*>(FTiTag[a]), static_cast<TTag*>(FEnergyTime[a]),
                          static_cast<TTag*>(FEnergyOffsetTag[a])})
    if (IsNullTag(tag)) return false;
  return true;
}

void TSetCounter::PrepareServiceBlocks(bool AEnable) {
  bool energy = false, threshold = false;
  // The first pass only detects whether any read block with tags carries energies or power
  // thresholds.
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    auto* block = static_cast<TMercuryBlock*>(FReadBlocks->GetItem(i));
    if (block->Energy() && block->Tags().Count() > 0) energy = true;
    if (block->PowerThreshHold() && block->Tags().Count() > 0) threshold = true;
  }
  // A threshold needs the first array's integration time: its block then stays on.
  if (threshold && FTiBlock[0]) FTiBlock[0]->AddTag(FTi0Tag);
  // The service tags are bound before the second pass, so its tag counts include them.
  if (FABlock) FABlock->AddTag(FATag);
  if (FKnKiBlock) {
    FKnKiBlock->AddTag(FKnTag);
    FKnKiBlock->AddTag(FKiTag);
  }
  for (int i = 0; i < 3; ++i) {
    if (FTiBlock[i]) FTiBlock[i]->AddTag(FTiTag[i]);
    if (FEnergyOffestBlock[i]) {
      FEnergyOffestBlock[i]->AddTag(FEnergyTime[i]);
      FEnergyOffestBlock[i]->AddTag(FEnergyOffsetTag[i]);
    }
  }
  uint32_t periods[2] = {kNever, kNever};
  auto isOwn = [&](TBlock* ABlock) {
    return std::any_of(FOwnBlocks.begin(), FOwnBlocks.end(), [&](const auto& own) { return own.get() == ABlock; });
  };
  auto in = [](TMercuryBlock* const (&AList)[3], TBlock* ABlock) {
    return std::find(std::begin(AList), std::end(AList), ABlock) != std::end(AList);
  };
  // Runs backwards so that Delete(i) does not shift blocks still to be visited.
  for (int i = FReadBlocks->Count() - 1; i >= 0; --i) {
    auto* block = static_cast<TMercuryBlock*>(FReadBlocks->GetItem(i));
    if (isOwn(block)) continue;
    const int tags = block->Tags().Count();
    if (tags == 0) {
      // A block left with no tags, even after the service tags were added, is removed from the
      // read list.
      FReadBlocks->Delete(i);  // a view: the state stays with the device
      continue;
    }
    // An integration-time block holding only its own tag, or a pointer block holding only its two,
    // is read on demand through EnableServiceBlocks. It stays off with zero periods. With FTi0Tag
    // added, the first array's block holds 2 tags, so it passes this check.
    if ((in(FTiBlock, block) && tags <= 1) || (in(FEnergyOffestBlock, block) && tags <= 2)) {
      block->SetEnable(false);
      block->SetPeriod(0, 0);
      block->SetPeriod(1, 0);
      continue;
    }
    // The constant and the ratios alone wait for the energies to set their pace.
    const bool serviceOnly = (block == FABlock && tags <= 1) || (block == FKnKiBlock && tags <= 2);
    // Energy blocks set the pace: periods[] keeps the smallest period of each kind among them.
    block->SetEnable(AEnable && !serviceOnly);
    if (block->Energy())
      for (int c = 0; c < 2; ++c) periods[c] = std::min(periods[c], block->GetPeriod(c));
  }
  // The session blocks are never polled on their own, and the archive block gets no periodic pace.
  for (const auto& own : FOwnBlocks) own->SetEnable(false);
  FArchiveReadBlock->SetPeriod(0, 0);
  FArchiveReadBlock->SetPeriod(1, 0);
  // When energies are read, A, the ratios and, for thresholds, the first integration time are
  // enabled at the fastest energy period. The scale is then refreshed at least as often as any
  // energy.
  if (energy) {
    for (TMercuryBlock* block : {FABlock, FKnKiBlock, threshold ? FTiBlock[0] : nullptr}) {
      if (!block) continue;
      block->SetEnable(AEnable);
      block->SetPeriod(0, periods[0]);
      block->SetPeriod(1, periods[1]);
    }
  }
  FLastPollTime = 0;
}

void TSetCounter::EnableServiceBlocks(bool AEnable, uint8_t AIndex) {
  SwitchServiceBlock(AEnable, FABlock, {FATag});
  if (FKnKiBlock) SwitchServiceBlock(AEnable, FKnKiBlock, {FKnTag, FKiTag});
  for (int i = 0; i < 3; ++i) {
    // AIndex 255 selects all three arrays, and any other value selects only that array. A and the
    // ratios are switched in every case.
    if (AIndex != 255 && AIndex != i) continue;
    SwitchServiceBlock(AEnable, FTiBlock[i], {FTiTag[i]});
    SwitchServiceBlock(AEnable, FEnergyOffestBlock[i], {FEnergyOffsetTag[i], FEnergyTime[i]});
  }
  if (!AEnable) return;
  // Appends each enabled auxiliary block not already in the read list, so repeated enabling adds
  // no duplicates.
  for (TMercuryBlock* block : FAuxilBlocks)
    if (block && block->GetEnable() && FReadBlocks->IndexOf(block) < 0) FReadBlocks->Add(block);
}

void TSetCounter::HistoryBlockDone(TMercuryBlock* ABlock, bool AGood) {
  // Acts only during an auxiliary history step and only for service blocks.
  if (FHistOperation != choAux || !IsServiceBlock(ABlock)) return;
  // The flag is kept per array, using the same modulo as the accessors. For example, FArrNum 5
  // marks array 2.
  const int a = FArrNum % 3;
  bool mistake = !AGood;
  if (AGood) {
    // A value the good answer could not give (an unknown constant, say) never comes.
    for (TTag* tag : {static_cast<TTag*>(FATag), static_cast<TTag*>(FKnTag), static_cast<TTag*>(FKiTag),
                      static_cast<TTag*>(FTiTag[a]), static_cast<TTag*>(FEnergyTime[a]),
                      static_cast<TTag*>(FEnergyOffsetTag[a])})
      if (ABlock->Tags().IndexOf(tag) >= 0 && IsNullTag(tag)) mistake = true;
  }
  // Cleared only when a pass begins: a later good block must not hide an earlier failure.
  if (mistake) FEnergyMistake[a] = true;
}

// ---------------------------------------------------------------- start, settings

void TSetCounter::Start(bool AManual) {
  TElectricCounter::Start(AManual);
  // Each start begins the profile pass again from the first array.
  FArrNum = 0;
}

void TSetCounter::LoadCounterSettings(const pugi::xml_node& ANode) {
  // The id falls back to 1. Short-ID models clamp it to 255 in their own loaders.
  FID = static_cast<uint32_t>(GetXmlIntAttribute(ANode, "id", 1, 0, 0xFFFFFFFFll));
  FExtendedID = GetXmlSettingAttribute<bool>(ANode, "extid", false);
  // Stored enciphered and held deciphered, because SessionRequest sends it in the open-session
  // frame.
  FUserPassword = DecryptPassword(GetXmlAttribute(ANode, "userpassw", std::string()));
  // Never sent: kept as stored.
  FAdminPassword = GetXmlAttribute(ANode, "adminpassw", std::string());
  // Falls back to 1 when absent.
  FUseKoef = static_cast<uint8_t>(GetXmlIntAttribute(ANode, "usekoeftype", 1, 1, 2));
  FKi = GetXmlAttribute<double>(ANode, "koefki", 1.0);
  FKu = GetXmlAttribute<double>(ANode, "koefku", 1.0);
}

void TSetCounter::SaveCounterSettings(INode& ANode) const {
  ANode.AppendNumber("id", Value(FID));
  ANode.AppendBool("extid", FExtendedID);
  // The user password is enciphered again on save, mirroring LoadCounterSettings. The admin cipher
  // is written back unchanged.
  ANode.AppendString("userpassw", EncryptPassword(FUserPassword));
  ANode.AppendString("adminpassw", FAdminPassword);
  ANode.AppendNumber("usekoeftype", Value(FUseKoef));
  ANode.AppendNumber("koefki", Value(FKi));
  ANode.AppendNumber("koefku", Value(FKu));
}

// ---------------------------------------------------------------- choosing the request

TSetAddress TSetCounter::Address() const {
  // The settings give the default. An ID tag holding a value overrides only Id, and a failed
  // conversion keeps the setting. For example, FID 5 with the tag at 12 addresses 12.
  TSetAddress address{FID, FExtendedID};
  if (!FIDTag) return address;
  try {
    const Value value = FIDTag->GetRawValue();
    if (!value.IsEmpty() && !value.IsNull()) address.Id = static_cast<uint32_t>(value.AsInt64());
  } catch (const std::exception&) {
  }
  return address;
}

TSetScale TSetCounter::Scale() const {
  // Unread service values stay nullopt. Kc and Ci are zero unless a model sets them.
  TSetScale scale;
  scale.Kn = TagNumber(FKnTag);
  scale.Ki = TagNumber(FKiTag);
  scale.A = TagNumber(FATag);
  scale.Ti0 = TagNumber(FTi0Tag);
  scale.UseKoef = FUseKoef;
  scale.ManualKi = FKi;
  scale.ManualKu = FKu;
  scale.Kc = FKc;
  scale.Ci = FCi;
  return scale;
}

bool TSetCounter::AwaitsScale(const TMercuryBlock* ABlock) const {
  // Example: an energy block while Ki is still unread returns true. A threshold block additionally
  // waits for FTi0Tag rather than the ratios.
  if (ABlock->Energy() && (IsNullTag(FATag) || IsNullTag(FKnTag) || IsNullTag(FKiTag))) return true;
  return ABlock->PowerThreshHold() && (IsNullTag(FATag) || IsNullTag(FTi0Tag));
}

TMeterRequest TSetCounter::SessionRequest(TMeterState AState, const TMercuryBlock& ABlock) {
  const TSetAddress address = Address();
  switch (AState) {
    case msTest: return {SetTestRequest(address)};
    // The open frame also carries the password's offset and size within it.
    case msOpenSession: return {SetOpenRequest(address, FUserPassword), SetPasswordOffset(address), SET_PASSWORD_SIZE};
    case msFix: return {SetFixRequest(address)};
    case msCorrectTime:
      return {SetClockRequest(address, CorrectionPart(FCorrSecond), CorrectionPart(FCorrMinute),
                              CorrectionPart(FCorrHour))};
    // Power and poll states fall through to the block-based requests below.
    case msPower:  // no load switch
    case msPoll: break;
  }
  if (&ABlock == FArchiveReadBlock)
    return {SetMemoryRequest(address, FArrNum, static_cast<uint16_t>(FCurrentAddr & 0xFFFF), ABlock.Bytes())};
  return {SetBlockRequest(address, FDeviceType, ABlock.Cmd(), ABlock.Param(), ABlock.SubParam())};
}

// ---------------------------------------------------------------- answers

size_t TSetCounter::ExpectedData(const TMercuryBlock* ABlock, TMeterState AState) const {
  // Any state other than polling, or a missing block, expects a one-byte body.
  if (AState != msPoll || !ABlock) return 1;
  switch (ABlock->Cmd()) {
    case 0x05:
    case 0x0A: return SetEnergyLength(FDeviceType, ABlock->Param());
    case 0x06: return ABlock->Bytes();
    case 0x08: {
      const int length = SetParamLength(FDeviceType, ABlock->Param(), ABlock->SubParam());
      // A negative length, meaning no decoder, maps to 0.
      return length < 0 ? 0 : size_t(length);
    }
    case 0x09: return SetJournalLength(ABlock->Param());
    default: return 0;
  }
}

uint16_t TSetCounter::DecodeParamAnswer(TMercuryBlock* ABlock, const uint8_t* AData, size_t ALength) {
  const int required = SetParamLength(FDeviceType, ABlock->Param(), ABlock->SubParam());
  // No decoder for this parameter: reported good and no tag is touched.
  if (required < 0) return QualityGood;  // no decoder: the tags stay as they are
  // A body of any other length fails the whole block and counts as a bad answer.
  if (ALength != size_t(required)) {
    IncCounter(FBadTag);
    return QualityCommFailure;
  }
  FTempBuff.assign(AData, AData + ALength);
  const TSetScale scale = Scale();
  // The overflow flag is taken once per answer and applies to every slice-time tag in it.
  const bool flag = SetOverflowFlag(FTempBuff.data(), FTempBuff.size());
  for (int i = 0; i < ABlock->Tags().Count(); ++i) {
    auto* tag = dynamic_cast<TMercuryTag*>(ABlock->Tags().GetItem(i));
    if (!tag || !tag->Param()) continue;
    const TMercuryParam& row = *tag->Param();
    const TSetField field{0x08, ABlock->Param(), ABlock->SubParam(), row.Index, row.SubIndex, row.vType};
    try {
      const Value value = SetDecodeParam(field, FTempBuff.data(), FTempBuff.size(), scale);
      // An empty decoded value leaves the tag's previous value.
      if (!value.IsEmpty()) tag->SetValue(value);
    } catch (const std::exception&) {
      tag->SetValue(Value::Null());  // this row alone
    }
    // Only answers to parameter 0x04 update the per-array flags, through the slice-time tags they
    // carry.
    if (ABlock->Param() != 0x04) continue;
    for (int a = 0; a < 3; ++a) {
      if (tag != FEnergyTime[a]) continue;
      FEnergyOverflow[a] = flag;
      FEnergyMistake[a] = IsNullTag(tag);
    }
  }
  // Blocks for parameters 0x00, 0x03 and 0x12 are switched off after one good decode, so they are
  // read once.
  if (ABlock->Param() == 0x00 || ABlock->Param() == 0x03 || ABlock->Param() == 0x12) ABlock->SetEnable(false);
  return QualityGood;
}

uint16_t TSetCounter::DecodeEnergyAnswer(TMercuryBlock* ABlock, const uint8_t* AData, size_t ALength) {
  // The length must match the kind's table exactly, otherwise the block fails.
  if (ALength != SetEnergyLength(FDeviceType, ABlock->Param())) {
    IncCounter(FBadTag);
    return QualityCommFailure;
  }
  FTempBuff.assign(AData, AData + ALength);
  const TSetScale scale = Scale();
  for (int i = 0; i < ABlock->Tags().Count(); ++i) {
    auto* tag = dynamic_cast<TMercuryTag*>(ABlock->Tags().GetItem(i));
    if (!tag || !tag->Param()) continue;
    // The energy field takes its type from the tag itself and a sub-index of 0, unlike the
    // parameter field, which takes both from the catalogue row.
    const TSetField field{ABlock->Cmd(), ABlock->Param(), ABlock->SubParam(), tag->Param()->Index, 0, tag->GetvType()};
    try {
      // Every decoded value is stored, even an empty one.
      tag->SetValue(SetDecodeEnergy(field, FTempBuff.data(), FTempBuff.size(), scale));
    } catch (const std::exception&) {
      tag->SetValue(Value::Null());
    }
  }
  return QualityGood;
}

uint16_t TSetCounter::DecodeJournalAnswer(TMercuryBlock* ABlock, const uint8_t* AData, size_t ALength) {
  // The body must be exactly the journal's length for this parameter.
  if (ALength != SetJournalLength(ABlock->Param())) {
    IncCounter(FBadTag);
    return QualityCommFailure;
  }
  FTempBuff.assign(AData, AData + ALength);
  for (int i = 0; i < ABlock->Tags().Count(); ++i) {
    auto* tag = dynamic_cast<TMercuryTag*>(ABlock->Tags().GetItem(i));
    if (!tag || !tag->Param()) continue;
    const TMercuryParam& row = *tag->Param();
    const TSetField field{0x09, ABlock->Param(), ABlock->SubParam(), row.Index, row.SubIndex, row.vType};
    try {
      const Value value = SetDecodeJournal(field, FTempBuff.data(), FTempBuff.size());
      if (!value.IsEmpty()) tag->SetValue(value);
    } catch (const std::exception&) {
      tag->SetValue(Value::Null());
    }
  }
  return QualityGood;
}

TAnswerKind TSetCounter::CheckFrame(const std::vector<uint8_t>& AAnswer, const TMercuryBlock* ABlock,
                                    TMeterState AState, std::vector<uint8_t>& ABody) const {
  // The expected body length comes from ExpectedData for the same block and state.
  const TSetCheck check = SetCheckAnswer(AAnswer.data(), AAnswer.size(), Address(), ExpectedData(ABlock, AState), ABody);
  if (check == TSetCheck::Ok) return TAnswerKind::Good;
  // Any failure other than a bad checksum is reported as a foreign address.
  return check == TSetCheck::BadCrc ? TAnswerKind::BadCheck : TAnswerKind::ForeignAddress;
}

std::string TSetCounter::StatusText(uint8_t AStatus) const { return SetStatusText(AStatus); }

uint16_t TSetCounter::DecodeData(TMercuryBlock* ABlock, const uint8_t* AData, size_t ALength) {
  switch (ABlock->Cmd()) {
    case 0x05:
    case 0x0A: return DecodeEnergyAnswer(ABlock, AData, ALength);
    // Archive answers go to the profile decoder without their block.
    case 0x06: return DecodeArchiveAnswer(AData, ALength);
    case 0x08: return DecodeParamAnswer(ABlock, AData, ALength);
    case 0x09: return DecodeJournalAnswer(ABlock, AData, ALength);
    // Unknown commands are accepted without decoding.
    default: return QualityGood;
  }
}

// The status tag names the device.
void TSetCounter::CorrectionDone(const std::string& AText) {
  // The text goes to the message log and also, prefixed with the device name, to the
  // correction-state tag.
  MessageString(AText);
  FCorrState->SetValue(Value(fmt::format("Устройство \"{}\": {}.", FullName(), AText)));
  FCorrState->UpdateOnChange();
}

void TSetCounter::CorrectionRefused(uint8_t AStatus) {
  // The refusal status byte is turned into text and written in the same form as a completed
  // correction.
  FCorrState->SetValue(Value(fmt::format("Устройство \"{}\": {}.", FullName(), SetStatusText(AStatus))));
  FCorrState->UpdateOnChange();
}

}  // namespace zorvu
