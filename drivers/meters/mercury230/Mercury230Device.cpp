/*
 * Implements the Mercury 230 meter on the electricity-meter base: defaults and XML settings, the
 * system tags for the load switch and ratio mode, the service tags and the blocks that read them,
 * and the per-state requests, answer framing and decoding. For each session state the base asks
 * SessionRequest for the bytes to send. CheckFrame then finds the frame in the reply, using the
 * lengths from ExpectedFrames, and strips the CRC. DecodeData sends memory reads to DecodeMemory
 * and all other reads to DecodeValues. Two values are shared between calls: FVersion, which is
 * cleared by Start and set from the 0x08 0x03 answer, and FPowerCmd, which ProcessSystemTag sets
 * and the msPower request consumes.
 */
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


// Joins a group and a row name with a dot, for example Row("A", "B") gives "A.B"; service tag
// names are built this way.
std::string Row(const char* AGroup, const char* AName) { return std::string(AGroup) + "." + AName; }

}  // namespace

// ---------------------------------------------------------------- TMercury

void TMercury::InitDefaults() {
  // The base defaults come first, so the assignments below override whatever the base chain sets
  // for these fields.
  TElectricCounter::InitDefaults();
  FID = 1;
  FUserLevel = 0;
  // The built-in password is a program setting with the same default.
  FUserPassword = AppSettings().Mercury230Password.Get();
  FHexPassword = true;
  InitParams();
}

// Falls back to FID when there is no ID tag, when its raw value is empty or null, or when reading
// it throws. Otherwise only the low byte of its integer is used, for example 261 gives 5.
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
  // These are set after TMercury::InitDefaults, so they replace any values set by the base.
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

// The base part is always copied; when the source is not a TMercury230, the Mercury fields and the
// tags are left unchanged.
void TMercury230::Assign(const TDevice& ASource) {
  TElectricCounter::Assign(ASource);
  const auto* source = dynamic_cast<const TMercury230*>(&ASource);
  if (!source) return;
  FID = source->FID;
  FUserLevel = source->FUserLevel;
  FUserPassword = source->FUserPassword;
  FHexPassword = source->FHexPassword;
  FUseKoef = source->FUseKoef;
  FKi = source->FKi;
  FKu = source->FKu;
  CopyTags(*source);
}

// Adds the read-only UseKoef tag and the writable PowerMode tag. PowerMode sits in a new
// "Operation control" group under the system group, and FSystemGroups takes ownership of that
// group.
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
  // The tag shows the ratio mode loaded from the settings; any load command still pending is
  // dropped.
  if (FUseKoefTag) FUseKoefTag->InitValues(Value(uint8_t(FUseKoef)));
  FPowerCmd = 0;
}

// For PowerMode, 1 asks to switch the load on and 2 to switch it off; SessionRequest treats
// FPowerCmd == 1 as on. Any other value, a value that cannot be read, or a user level other than
// maAdmin is shown as 0 and arms nothing. The tag then reports the accepted command and raises an
// event with 0.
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
  // A write to UseKoef is only echoed on the tag and reported; FUseKoef is not changed here.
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
  // Removing the root group and clearing the history tags first means a repeated call rebuilds the
  // profile group instead of adding a second copy.
  RemoveRootGroup(name);
  FHistoryTags->Clear();
  TGroup* raw = AddHistoryGroup(name);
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
  // Each power tag and its energy tag share an Index and differ only in the Energy flag passed to
  // AddHistoryTag.
  for (const THist& t : kTags) AddHistoryTag(t.Name, t.Description, raw, t.Index, 0, t.Energy, t.Type);
}

void TMercury230::InitParams() {
  TElectricCounter::InitParams();
  // Session command blocks owned by the device; 0xFFFF as the third argument means the request has
  // no sub-parameter.
  FTestBlock = AddBlock(0x00, 0, 0xFFFF);
  FOpenBlock = AddBlock(0x01, 0, 0xFFFF);
  FCloseBlock = AddBlock(0x02, 0, 0xFFFF);
  FFixBlock = AddBlock(0x03, 0x08, 0xFFFF);
  FCorrectTimeBlock = AddBlock(0x03, 0x0D, 0xFFFF);
  FPowerCmdBlock = AddBlock(0x03, 0x31, 0xFFFF);
  FArchiveReadBlock = AddBlock(0x06, 0x03, 0xFFFF, "Блок чтения архивов");
  // Looks up the catalogue block that reads a service tag's row, by the tag's internal name; gives
  // null when the catalogue has no such row.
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
  // Entries may be null; EnableServiceBlocks skips null entries before adding any to the read
  // list.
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

// Resets every permanent tag and clears the two flags that DecodeValues raises.
void TMercury230::ResetServiceTags() {
  for (int i = 0; i < FPermanentTags->Count(); ++i)
    ResetServiceTag(static_cast<TMercuryTag*>(FPermanentTags->GetItem(i)));
  FEnergyMistake = false;
  FPowerLoss = false;
}

void TMercury230::PrepareServiceBlocks(bool AEnable) {
  // Notes whether any read block with energy rows holds tags. This is checked before the service
  // tags below are attached.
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
  // Walks backwards so Delete(i) does not shift blocks that have not been visited yet. Own blocks
  // are skipped, and blocks with no tags leave the read list.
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
    // A block is polled only when it holds more tags than the service tags attached to it, that
    // is, at least one user row. For example, the ratio block with Ki, Ku and one user row has 3 >
    // 2 and is enabled. A block holding only service tags is switched off with both periods set to
    // 0.
    if (block->Tags().Count() > serviceCount) {
      block->SetEnable(AEnable);
      // The smallest period of each kind across enabled energy blocks is collected for the ratio
      // block below.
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
  // When energies are read, the ratio block is always polled at the fastest energy period, so the
  // device ratios keep pace with the energies.
  if (energy && FKiKuBlock) {
    FKiKuBlock->SetEnable(true);
    FKiKuBlock->SetPeriod(0, periods[0]);
    FKiKuBlock->SetPeriod(1, periods[1]);
  }
  FLastPollTime = 0;
}

// AIndex is ignored. When enabling, each non-null auxiliary block is added to the read list unless
// IndexOf finds it there already, which prevents duplicates.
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
  // Cleared so the decoders see version 0 until the version block answers again.
  FVersion = 0;
}

// ---------------------------------------------------------------- settings

void TMercury230::LoadCounterSettings(const pugi::xml_node& ANode) {
  // The id is clamped to 0..255.
  FID = static_cast<uint8_t>(GetXmlIntAttribute(ANode, "id", 1, 0, 255));
  const long long level = GetXmlIntAttribute(ANode, "userlevel", 0, 0, std::numeric_limits<int32_t>::max());
  // Any level above 1 becomes 0, for example 5 gives 0, matching SetUserLevel.
  FUserLevel = level > 1 ? 0 : static_cast<uint8_t>(level);
  FUserPassword = DecryptPassword(GetXmlAttribute(ANode, "userpassw", std::string()));
  FHexPassword = GetXmlSettingAttribute<bool>(ANode, "hexpassw", true);
  // A true legacy "usekoef" forces device ratios and skips usekoeftype and the manual ratios,
  // which keep their current values. Saving writes only usekoeftype, so a reload takes the path
  // below.
  if (GetXmlSettingAttribute<bool>(ANode, "usekoef", false)) {
    FUseKoef = ktDevice;
    return;
  }
  // The value is clamped to 0..2 and maps onto ktNone, ktDevice and ktManual.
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

bool TMercury230::AwaitsScale(const TMercuryBlock* ABlock) const {
  // Holds back only energy blocks, and only when the ratios come from the device and either ratio
  // tag has not been read yet (its value is null).
  return ABlock->Energy() && FUseKoef == ktDevice &&
         (FKiTag->GetRawValue().IsNull() || FKuTag->GetRawValue().IsNull());
}

// Only announces the pending command; FPowerCmd is cleared when the msPower request is built.
bool TMercury230::CommandDue() {
  if (FPowerCmd == 0) return false;
  MessageString(FPowerCmd == 1 ? "Запуск процедуры включения нагрузки" : "Запуск процедуры выключения нагрузки");
  return true;
}

TMeterRequest TMercury230::SessionRequest(TMeterState AState, const TMercuryBlock& ABlock) {
  const uint8_t address = Address();
  switch (AState) {
    case msTest: return {Merc230TestRequest(address)};
    case msOpenSession:
      // The offset 3 and size 6 mark where the six password bytes sit in this frame.
      return {Merc230OpenRequest(address, FUserLevel, FUserPassword, FHexPassword), MERC230_PASSWORD_OFFSET,
              MERC230_PASSWORD_SIZE};
    case msFix: return {Merc230FixRequest(address)};
    case msCorrectTime:
      return {Merc230ClockRequest(address, CorrectionPart(FCorrSecond), CorrectionPart(FCorrMinute),
                                  CorrectionPart(FCorrHour))};
    case msPower: {
      // The request is built before FPowerCmd is cleared, so each accepted command is sent once.
      TMeterRequest request{Merc230LoadRequest(address, FPowerCmd == 1)};
      FPowerCmd = 0;
      return request;
    }
    case msPoll: break;
  }
  // Archive reads address memory at FCurrentAddr with the block's byte count; every other block is
  // a read by code, parameter and sub-parameter.
  if (&ABlock == FArchiveReadBlock)
    return {Merc230MemoryRequest(address, static_cast<uint32_t>(FCurrentAddr), ABlock.Bytes())};
  return {Merc230ReadRequest(address, ABlock.Cmd(), ABlock.Param(), ABlock.SubParam())};
}

// ---------------------------------------------------------------- answers

std::vector<size_t> TMercury230::ExpectedFrames(const TMercuryBlock* ABlock, TMeterState AState) const {
  // A CRC whose high byte is 0 also checks one byte early, and trailing zeros keep a
  // checked prefix checked: the awaited answer's lengths come first, longest first, then
  // the status answer.
  std::vector<size_t> frames;
  // Only poll answers carry data lengths; in every other state only the 4-byte status answer is
  // expected.
  if (AState == msPoll && ABlock) {
    if (ABlock->Cmd() == 0x06) {
      // Address byte, the requested bytes, then two CRC bytes; for example, 15 bytes gives 18.
      frames.push_back(1 + size_t(ABlock->Bytes()) + 2);
    } else {
      for (size_t length : Merc230DataLengths(ABlock->Cmd(), ABlock->Param(), ABlock->SubParam()))
        frames.push_back(1 + length + 2);
      // For example, data lengths 3 and 14 give frames 6 and 17, which are sorted to 17, 6; with
      // the status answer appended the list becomes 17, 6, 4.
      std::sort(frames.rbegin(), frames.rend());
    }
  }
  // The status answer is always last: address, status and CRC.
  frames.push_back(4);
  return frames;
}

// With ktNone both ratios stay 1. Manual mode uses the settings, and device mode uses the tags,
// where TagNumber gives 1 for an empty, null or unreadable value.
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
  // A length that the block's decoder does not take rejects the whole block and counts a bad tag,
  // and no tag is touched.
  if (!Merc230DataLengthOk(ABlock->Cmd(), ABlock->Param(), ABlock->SubParam(), ALength)) {
    IncCounter(FBadTag);
    return QualityCommFailure;
  }
  FTempBuff.assign(AData, AData + ALength);
  const TMerc230Ratios ratios = Ratios();
  for (int i = 0; i < ABlock->Tags().Count(); ++i) {
    auto* tag = dynamic_cast<TMercuryTag*>(ABlock->Tags().GetItem(i));
    // Tags without a catalogue row are skipped. Each remaining row is decoded with the block's
    // selectors plus its own index and sub-index.
    if (!tag || !tag->Param()) continue;
    const TMercuryParam& row = *tag->Param();
    const TMerc230Field field{ABlock->Cmd(), ABlock->Param(), ABlock->SubParam(), row.Index, row.SubIndex};
    try {
      const Value value = Merc230DecodeValue(field, FTempBuff.data(), FTempBuff.size(), ratios, FVersion);
      // An Empty result leaves the tag unchanged, while a throw sets only that row to Null and the
      // loop continues.
      if (!value.IsEmpty()) tag->SetValue(value);
    } catch (const std::exception&) {
      tag->SetValue(Value::Null());  // this row alone
    }
  }
  // The follow-up actions below apply only to 0x08 reads. Parameters 0x00 and 0x12 are read once
  // and then switched off.
  if (ABlock->Cmd() != 0x08) return QualityGood;
  switch (ABlock->Param()) {
    case 0x00:
    case 0x12: ABlock->SetEnable(false); break;
    case 0x03:
      // The version is stored before the block is switched off, so later decodes in this session
      // use it.
      FVersion = Merc230Version(AData, ALength);
      ABlock->SetEnable(false);
      break;
    case 0x13:
      // Checked after the rows were written: if the last-record time is still null, the energy
      // pointer is flagged.
      if (FEnergyTime->GetRawValue().IsNull()) FEnergyMistake = true;
      break;
    // Loss accounting counts as on when either of the first two data bytes is non-zero.
    case 0x1E: FPowerLoss = AData[0] != 0 || AData[1] != 0; break;
    default: break;
  }
  return QualityGood;
}

TAnswerKind TMercury230::CheckFrame(const std::vector<uint8_t>& AAnswer, const TMercuryBlock* ABlock,
                                    TMeterState AState, std::vector<uint8_t>& ABody) const {
  size_t length = 0;
  // The address expected is the current ID tag's value. A BadCrc result maps to BadCheck, and any
  // other failure maps to ForeignAddress.
  const TMerc230Check check =
      Merc230CheckAnswer(AAnswer.data(), AAnswer.size(), Address(), ExpectedFrames(ABlock, AState), length);
  if (check != TMerc230Check::Ok)
    return check == TMerc230Check::BadCrc ? TAnswerKind::BadCheck : TAnswerKind::ForeignAddress;
  // The body keeps the address byte and drops the CRC, since length excludes the CRC.
  ABody.assign(AAnswer.begin(), AAnswer.begin() + static_cast<std::ptrdiff_t>(length));
  return TAnswerKind::Good;
}

std::string TMercury230::StatusText(uint8_t AStatus) const { return Merc230StatusText(AStatus); }

uint16_t TMercury230::DecodeData(TMercuryBlock* ABlock, const uint8_t* AData, size_t ALength) {
  // Code 0x06 reads are power-profile memory reads; every other code decodes block values.
  return ABlock->Cmd() == 0x06 ? DecodeMemory(AData, ALength) : DecodeValues(ABlock, AData, ALength);
}

// Shows the result on the correction state tag, forces a change update and logs the text.
void TMercury230::CorrectionDone(const std::string& AText) {
  FCorrState->SetValue(Value(AText));
  FCorrState->UpdateOnChange();
  MessageString(AText);
}

// The status is ignored; the state text is cleared without a change update.
void TMercury230::CorrectionRefused(uint8_t) { FCorrState->SetValue(Value("")); }

void RegisterMercury230DeviceKind() {
  // The factory ignores the type it is given and always builds a TMercury230.
  RegisterDeviceKind(dtMercury230,
                     [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TMercury230>(); });
}

}  // namespace zorvu
