// TEnronDevice, TEnronBlock and TEnronTag: point addressing, framing, reply step, tags
// from the image.
#include "drivers/enron/EnronDevice.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "drivers/enron/EnronFrames.h"
#include "drivers/modbus/Modbus.h"
#include "foundation/Clock.h"
#include "foundation/FormatSettings.h"
#include "foundation/XmlUtils.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/DeviceTagCopy.h"
#include "model/CsvFields.h"

namespace zorvu {

namespace {


// The pointer must really point to a TBlock; anything that is not a TModbusBlock gives null.
TModbusBlock* AsModbus(void* AData) { return dynamic_cast<TModbusBlock*>(static_cast<TBlock*>(AData)); }

// The data types whose values the image gives; other tags keep their value.
bool ReadableType(uint16_t AType) {
  switch (AType) {
    case varSmallint:
    case varInteger:
    case varSingle:
    case varDouble:
    case varDate:
    case varOleStr:
    case varBoolean:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64: return true;
    default: return false;
  }
}

// Decimal milliseconds of a CSV period column.
uint32_t CsvPeriod(const std::string& AText) {
  // Only 0 to 0xFFFFFFFF passes. "10000" gives 10000, while "-1" or a non-number throws with the
  // message shown.
  int64_t value = 0;
  if (!TryStrToInt64(AText, value) || value < 0 || value > 0xFFFFFFFFLL)
    throw std::invalid_argument(fmt::format("Неверное значение периода опроса \"{}\"", AText));
  return static_cast<uint32_t>(value);
}

}  // namespace

// ---------------------------------------------------------------- block and tag

void TEnronBlock::Assign(const TBlock& ASource) {
  TModbusBlock::Assign(ASource);
  // The point size is copied only from another Enron block; a plain Modbus source leaves this
  // block's own.
  if (const auto* source = dynamic_cast<const TEnronBlock*>(&ASource)) FPointSize = source->FPointSize;
}

void TEnronBlock::SaveSettings(INode& ANode) const {
  TModbusBlock::SaveSettings(ANode);
  // The point size is stored under "regsize", and LoadSettings reads it back as 0 when the
  // attribute is absent.
  ANode.AppendNumber("regsize", Value(FPointSize));
}

void TEnronBlock::LoadSettings(const pugi::xml_node& ANode) {
  TModbusBlock::LoadSettings(ANode);
  FPointSize = GetXmlSettingAttribute<uint16_t>(ANode, "regsize", 0);
}

TEnronTag::TEnronTag() {
  // Both poll periods start at 10000 ms, the unit the CSV period columns use.
  SetPeriod(0, 10000);
  SetPeriod(1, 10000);
}

std::unique_ptr<TTag> TEnronTag::CloneSelf() const {
  auto tag = std::make_unique<TEnronTag>();
  tag->Assign(*this);
  return tag;
}

bool TEnronTag::ApplyCSVField(const std::string& AName, const std::string& AValue, const TGroupList* AGroups) {
  // Fields the Modbus register knows take priority. Only "period" and "rperiod" are handled here,
  // and a bad value throws from CsvPeriod.
  if (TModbusRegister::ApplyCSVField(AName, AValue, AGroups)) return true;
  if (AName == "period") {
    SetPeriod(0, CsvPeriod(AValue));
  } else if (AName == "rperiod") {
    SetPeriod(1, CsvPeriod(AValue));
  } else {
    return false;
  }
  return true;
}

std::string TEnronTag::GetCSVFields() const {
  // The columns come in this order: address, bit, register count, period, rperiod.
  return MakeString(Addr()) + ";" + MakeString(BitAddr()) + ";" + MakeString(GetRegsCount()) + ";" +
         MakeString(GetPeriod(0)) + ";" + MakeString(GetPeriod(1));
}

std::string TEnronTag::GetAddressString() const {
  // The address is shown in hex only when the owner offers IModbusAddressFormat and asks for it.
  const auto* format = dynamic_cast<const IModbusAddressFormat*>(Owner());
  return AddrToString(false, format && format->HexAddress());
}

// ---------------------------------------------------------------- device: creation, settings

TEnronDevice::TEnronDevice() : TDeviceTries(TTryDefaults{}), FSpacesList(std::make_unique<TEnronSpacesList>()) {}

TEnronDevice::~TEnronDevice() = default;

void TEnronDevice::InitDefaults() {
  TModbusDevice::InitDefaults();
  // A fresh, empty list drops every space defined before.
  FSpacesList = std::make_unique<TEnronSpacesList>();
  ResetTries();
  FModicon = false;
}

void TEnronDevice::SaveSettings(INode& ANode) const {
  TModbusDevice::SaveSettings(ANode);
  SaveTries(ANode);
  ANode.AppendBool("modicon", FModicon);
}

void TEnronDevice::LoadSettings(const pugi::xml_node& ANode) {
  TModbusDevice::LoadSettings(ANode);
  LoadTries(ANode);
  // An absent attribute gives false.
  FModicon = GetXmlSettingAttribute<bool>(ANode, "modicon", false);
}

void TEnronDevice::Assign(const TDevice& ASource) {
  TModbusDevice::Assign(ASource);
  const auto* source = dynamic_cast<const TEnronDevice*>(&ASource);
  // A source of another device type gets only the base class's copy.
  if (!source) return;
  AssignTries(*source);
  FModicon = source->FModicon;
  // Groups are copied in two passes. First each copy is made and keyed by its source full name;
  // then parents are linked, because a parent may come after its child in the list. A parent name
  // that is empty or not found makes a root group.
  RemoveAllGroups();
  std::map<std::string, TGroup*> byFullName;
  std::vector<std::pair<TGroup*, std::string>> parents;
  for (int i = 0; i < source->Groups().Count(); ++i) {
    TGroup* group = source->Groups().GetItem(i);
    std::unique_ptr<TGroup> copy = FGroups->CreateGroup();
    copy->SetName(group->Name());
    parents.emplace_back(copy.get(), group->ParentFullName());
    byFullName[group->FullName()] = copy.get();
    FGroups->Add(std::move(copy));
  }
  for (auto& [group, parent] : parents) {
    auto it = parent.empty() ? byFullName.end() : byFullName.find(parent);
    group->SetParent(it == byFullName.end() ? nullptr : it->second);
  }
  FGroups->UpdateKeys();
  FTags->Clear();
  // Tags are copied after the groups so each copy lands in its matching group.
  CopyTagsByGroup(*this, *source, false, [this](const TTag& ATag, TGroup* AGroup) { InsertCopy(ATag, AGroup); });
}

// ---------------------------------------------------------------- point addressing

void TEnronDevice::AddRegisterSpace(uint16_t AStartPoint, uint16_t ACount, uint16_t APointSize, uint16_t AOffset) {
  auto space = std::make_unique<TEnronSpace>();
  space->SetStartReg(AStartPoint);
  space->SetCount(ACount);
  space->SetPointSize(APointSize);
  space->SetOffsetAddr(AOffset);
  FSpacesList->AddSpace(std::move(space));
}

// Returns the first space whose range holds the point, ends included, so with overlapping spaces
// the list order decides. Returns null outside all spaces.
TEnronSpace* TEnronDevice::FindSpace(uint16_t APoint) const {
  for (int i = 0; i < FSpacesList->Count(); ++i) {
    TEnronSpace* space = FSpacesList->GetItem(i);
    if (space->StartReg() <= APoint && APoint <= space->EndReg()) return space;
  }
  return nullptr;
}

uint16_t TEnronDevice::GetPointSize(uint16_t APoint) const {
  const TEnronSpace* space = FindSpace(APoint);
  // Points outside any space count as one register.
  return space ? space->PointSize() : 1;
}

uint16_t TEnronDevice::PointToRegister(uint16_t APoint) const {
  const TEnronSpace* space = FindSpace(APoint);
  if (!space) return APoint;
  // A space starting at point 7001 with size 2 and offset 500 maps point 7003 to (2 × 2) + 500 =
  // 504. Outside any space the point is used unchanged as the register address, and the result is
  // cut to 16 bits.
  return static_cast<uint16_t>((APoint - space->StartReg()) * space->PointSize() + space->OffsetAddr());
}

bool TEnronDevice::IsInOneSpace(uint16_t APoint, uint16_t ACount) const {
  // The last point is computed in 32 bits so a range ending past 65535 does not wrap.
  const uint32_t last = uint32_t{APoint} + ACount - 1;
  int found = 0;
  for (int i = 0; i < FSpacesList->Count(); ++i) {
    const TEnronSpace* space = FSpacesList->GetItem(i);
    if (space->StartReg() <= APoint && space->EndReg() >= last) ++found;
  }
  // True only when exactly one space covers the whole range; no space, or two overlapping spaces,
  // give false.
  return found == 1;
}

uint32_t TEnronDevice::TagPoints(const TModbusRegister& ATag) const {
  // A negative register count counts as 0, and the result is at least 1. In a size-2 space, 4
  // registers give 2 points and 1 register gives 1.
  const uint32_t points = uint32_t(std::max(ATag.GetRegsCount(), 0)) / GetPointSize(ATag.Addr());
  return std::max<uint32_t>(points, 1);
}

uint16_t TEnronDevice::GetNextAddress(const TModbusRegister& ATag) const {
  // Outside any space the next address is the tag's own. Inside a space it advances by whole
  // points, so 7001 with 4 registers of size 2 gives 7003.
  if (!FindSpace(ATag.Addr())) return ATag.Addr();
  return static_cast<uint16_t>(ATag.Addr() + uint32_t(std::max(ATag.GetRegsCount(), 0)) / GetPointSize(ATag.Addr()));
}

TModbusRegister* TEnronDevice::FindTagByAddress(uint16_t APoint, int ASpace) const {
  for (int i = 0; i < FTags->Count(); ++i) {
    auto* tag = dynamic_cast<TModbusRegister*>(FTags->GetItem(i));
    if (!tag || tag->SpaceType() != ASpace) continue;
    // The first tag of the same space type whose points cover the point is returned.
    if (tag->Addr() <= APoint && APoint < uint32_t{tag->Addr()} + TagPoints(*tag)) return tag;
  }
  return nullptr;
}

// ---------------------------------------------------------------- start

void TEnronDevice::Start(bool AManual) {
  // The blocks are rebuilt from the tags on every start, before the base Start runs.
  BuildBlocks();
  TModbusDevice::Start(AManual);
}

void TEnronDevice::StartBlocks() {
  TDevice::StartBlocks();
  // Only read blocks take the device's try delay and count; write blocks keep their own.
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    TBlock* block = FReadBlocks->GetItem(i);
    block->SetTryDelay(FTryDelay);
    block->SetTryCount(FTryCount);
  }
}

// ---------------------------------------------------------------- requests

uint16_t TEnronDevice::BlockPointSize(const TModbusBlock& ABlock) const {
  const auto* enron = dynamic_cast<const TEnronBlock*>(&ABlock);
  // An Enron block's own point size wins; other Modbus blocks take the size of the space holding
  // their start point.
  return enron ? enron->PointSize() : GetPointSize(ABlock.StartReg());
}

void TEnronDevice::SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool) {
  auto* block = dynamic_cast<TModbusBlock*>(ABlock);
  if (!block || !ATask) return;
  const uint16_t pointSize = BlockPointSize(*block);
  block->SetFail(false);
  // The request carries the block's point count and point size rather than a register count.
  SendPdu(ATask, block, false, BuildEnronReadPdu(UnitId(), block->Cmd(), block->StartReg(), block->Count(), pointSize, FModicon),
          AChannelIndex);
}

void TEnronDevice::SendWriteBlock() {
  // The first enabled write block: a block already written (or given up) is disabled.
  TBlock* first = nullptr;
  for (int i = 0; i < FWriteBlocks->Count() && !first; ++i)
    if (FWriteBlocks->GetItem(i)->GetEnable()) first = FWriteBlocks->GetItem(i);
  if (!first) return;
  auto* block = dynamic_cast<TModbusBlock*>(first);
  std::vector<uint8_t> pdu;
  try {
    if (!block) throw std::invalid_argument("Блок записи не является блоком Modbus");
    pdu = BuildEnronWritePdu(UnitId(), block->Cmd(), block->StartReg(), block->Count(), BlockPointSize(*block), FModicon,
                             block->GetWriteBuffPointer(), block->GetWriteBuffSize());
  } catch (const std::exception& e) {
    // A block that cannot be put on the wire fails its tags instead of blocking the writes.
    MessageString(e.what());
    SetBlockWriteResult(first, E_FAIL);
    FWriteBlocks->Remove(first);
    return;
  }
  // The sent counter counts only blocks that got a PDU.
  IncCounter(FSentTag);
  block->SetFail(false);
  SendPdu(FTask.get(), block, true, pdu, FCurrChannel);
}

// ---------------------------------------------------------------- replies

TAnswerResult TEnronDevice::DecodeAnswer(TBlock* ABlock, const std::vector<uint8_t>& answer) {
  TModbusBlock* block = AsModbus(ABlock);
  if (!block) return TAnswerResult::Failed(TAnswerKind::WrongReply, QualityDeviceFailure);
  const uint16_t start = block->StartReg();
  // The image is addressed in registers, so the start point is mapped through its space.
  const uint16_t address = PointToRegister(start);
  const TEnronSpace* space = FindSpace(start);
  // This is the expected size in registers, taken from the start point's space: 10 points in a
  // size-2 space make 20.
  const uint32_t registers = uint32_t{block->Count()} * (space ? space->PointSize() : 1);
  const TEnronReply reply = CheckEnronReply(answer.data(), answer.size(), IsRTUFraming(FCurrChannel),
                                            LastTransactionId(FCurrChannel), UnitId(), block->Cmd(), block->Count());
  if (reply.Error != TEnronReplyError::None) {
    IncCounter(FBadTag);
    if (reply.Error == TEnronReplyError::Exception) {
      block->SetModbusError(reply.ExceptionCode);
      // The device refused the request: trying again cannot help.
      block->SetTryCounter(block->TryCount());
      return TAnswerResult::Failed(TAnswerKind::Exception, QualityDeviceFailure, reply.ExceptionCode);
    }
    const char* text = EnronReplyErrorText(reply.Error);
    // Errors with an empty text are counted but not logged.
    if (*text) MessageString(text);
    block->SetModbusError(0);
    const uint16_t quality = EnronReplyErrorQuality(reply.Error);
    // Qualities that mean a communication failure are reported as a bad check, and the others as a
    // wrong reply.
    return TAnswerResult::Failed(IsCommFailure(quality) ? TAnswerKind::BadCheck : TAnswerKind::WrongReply, quality);
  }

  TModbusSpace& image = Space();
  const uint8_t cmd = block->Cmd();
  const int spaceType = ModbusSpaceOfCmd(cmd);
  switch (cmd) {
    case MB_READ_COILS:
    case MB_READ_DISCRETE_INPUTS:
      // For coil and input reads, Count is a number of bits, stored at the mapped address with
      // good quality.
      image.BuffToSpace(address, block->Count(), reply.Data, spaceType);
      image.QualityToSpace(address, block->Count(), QualityGood, spaceType);
      block->SetTryCounter(0);
      block->SetLastPollTime(TickNow());
      break;
    case MB_READ_HOLDING_REGISTERS:
    case MB_READ_INPUT_REGISTERS: {
      // A register reply may be shorter than asked; only the registers received are stored and
      // marked good.
      const uint32_t count = static_cast<uint32_t>(reply.DataSize / 2);
      // For example, 10 points of size 2 expect 20 registers. A 44-byte reply carries 22 and fails
      // unless TakesLongerReply allows the block a longer reply.
      if (count > registers && !TakesLongerReply(*block)) {
        // Another reply, or a faulty device: its surplus would overwrite the neighbours and mark them good.
        MessageString(EnronReplyErrorText(TEnronReplyError::DataMissing));
        IncCounter(FBadTag);
        block->SetModbusError(0);
        return TAnswerResult::Failed(TAnswerKind::BadCheck, EnronReplyErrorQuality(TEnronReplyError::DataMissing));
      }
      image.BuffToSpace(address, count, reply.Data, spaceType);
      image.QualityToSpace(address, count, QualityGood, spaceType);
      block->SetTryCounter(0);
      block->SetLastPollTime(TickNow());
      break;
    }
    case MB_WRITE_SINGLE_COIL:
    case MB_WRITE_MULTIPLE_COILS:
      // With FPollAfterWrite off, the written values go into the image at once.
      if (!FPollAfterWrite) {
        // The buffer holds Count/8+1 bytes, so 10 coils give 2 bytes.
        std::vector<uint8_t> bits(block->Count() / 8u + 1u, 0);
        block->GetWriteBuff(bits.data(), static_cast<uint32_t>(bits.size()));
        image.BuffToSpace(address, block->Count(), bits.data(), msRC);
      }
      block->SetTryCounter(0);
      break;
    case MB_WRITE_SINGLE_REGISTER:
    case MB_WRITE_MULTIPLE_REGISTERS:
      if (!FPollAfterWrite) {
        // Only the payload is defined: the registers past it are left as they are.
        const uint32_t count = std::min<uint32_t>(registers, block->GetWriteBuffSize() / 2);
        std::vector<uint8_t> words(size_t{count} * 2, 0);
        block->GetWriteBuff(words.data(), static_cast<uint32_t>(words.size()));
        image.BuffToSpace(address, count, words.data(), msRHR);
      }
      block->SetTryCounter(0);
      break;
    default: break;
  }
  return TAnswerResult::Good();
}

void TEnronDevice::AnswerAccepted(TBlock* ABlock) {
  TModbusBlock* block = AsModbus(ABlock);
  IncCounter(FGoodTag);
  block->SetModbusError(0);
  block->SetQuality(QualityGood);
  // The block's tags are refreshed from the image the reply has just filled.
  UpdateTagsFromSpace(block);
  block->SetFail(false);
  // Poll-once blocks are marked as polled after their first good answer.
  block->SetPolledOnce(block->PollOnce());
  SetChannelConnected(FCurrChannel, true);
  ++FBlockIndex;
  // A temporary block is finished. A standing write block is disabled so SendWriteBlock passes
  // over it until it is enabled again.
  if (block->Temporary())
    FinishTemporary(block, true);
  else if (block->Writeable())
    block->SetEnable(false);
}

void TEnronDevice::BlockFailed(TBlock* ABlock, uint16_t AQuality) {
  // Cases are checked in order. Temporary blocks finish as failed and write blocks answer their
  // writers. A communication failure while FAllTagsBad is off fails the whole device, and anything
  // else fails only the block.
  const bool commFailure = IsCommFailure(AQuality);
  if (ABlock->Temporary()) {
    FinishTemporary(ABlock, false);
  } else if (ABlock->Writeable()) {
    // A standing write block that failed answers its writers and waits to be enabled again.
    SetBlockWriteResult(ABlock, E_FAIL);
    ABlock->SetEnable(false);
    SetBlockFail(ABlock, AQuality);
  } else if (commFailure && !FAllTagsBad) {
    SetBlockFail(nullptr, AQuality);
  } else {
    SetBlockFail(ABlock, AQuality);
  }
}

void TEnronDevice::SetBlockFail(TBlock* ABlock, uint16_t AQuality) {
  TDevice::SetBlockFail(ABlock, AQuality);
  // With no block, every tag is refreshed from the image.
  if (!ABlock) {
    UpdateTagsFromSpace(nullptr);
    return;
  }
  auto* block = dynamic_cast<TModbusBlock*>(ABlock);
  // Only read blocks mark their range in the image; write blocks just refresh their tags.
  if (block && !block->Writeable()) {
    const uint8_t cmd = block->Cmd();
    const uint16_t address = PointToRegister(block->StartReg());
    if (cmd == MB_READ_COILS || cmd == MB_READ_DISCRETE_INPUTS) {
      Space().QualityToSpace(address, block->Count(), AQuality, ModbusSpaceOfCmd(cmd));
    } else if (cmd == MB_READ_HOLDING_REGISTERS || cmd == MB_READ_INPUT_REGISTERS) {
      // The marked range is count × point size registers, the same range a good reply would have
      // filled.
      const uint32_t registers = uint32_t{block->Count()} * BlockPointSize(*block);
      Space().QualityToSpace(address, registers, AQuality, ModbusSpaceOfCmd(cmd));
    }
  }
  UpdateTagsFromSpace(ABlock);
}

bool TEnronDevice::CheckTestAnswer(int AIndex) {
  auto* block = dynamic_cast<TModbusBlock*>(FCheckBlock);
  if (!block || !FCheckTask) return false;
  // The test reply is taken from the check task's receive buffer and checked against the check
  // block's command.
  const std::vector<uint8_t> reply = FCheckTask->GetRecBuff();
  return CheckModbusTestAnswer(reply.data(), reply.size(), IsRTUFraming(AIndex), LastTransactionId(AIndex), false,
                               UnitId(), block->Cmd());
}

// ---------------------------------------------------------------- tags from the image

void TEnronDevice::RefreshTags(TBlock* ABlock) {
  TTagsList& list = ABlock ? ABlock->Tags() : *FTags;
  const TModbusSpace& image = Space();
  for (int i = 0; i < list.Count(); ++i) {
    auto* tag = dynamic_cast<TModbusRegister*>(list.GetItem(i));
    if (!tag) continue;
    TModbusPoint point = tag->Point();
    // Tags hold point numbers, so the image is read at the mapped register address.
    point.Addr = PointToRegister(tag->Addr());
    if (ReadableType(tag->GetvType())) {
      try {
        // A read error is logged and the tag keeps its value, but it still gets its quality below.
        tag->SetValue(ReadModbusPoint(image, point));
      } catch (const std::exception& e) {
        MessageString("Ошибка обновления тега \"" + tag->Name() + "\" - " + e.what());
      }
    }
    tag->SetQuality(ModbusPointQuality(image, point));
    tag->SetFailValue();
    tag->UpdateOnChange();
  }
}

void TEnronDevice::UpdateTagsFromSpace(TBlock* ABlock) {
  RefreshTags(ABlock);
  // Only blocks not yet polled once are looked at. With FAllTagsBad off, the device counts as
  // connected unless one of them lost the link. With it on, the device counts as disconnected
  // unless one has good quality, or bad quality that is not a lost link.
  bool connected = !FAllTagsBad;
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    TBlock* block = FReadBlocks->GetItem(i);
    if (block->PolledOnce()) continue;
    const uint16_t q = block->Quality();
    const bool lost = IsLinkLost(q);
    if (FAllTagsBad && (IsGoodQuality(q) || (IsBadQuality(q) && !lost))) {
      connected = true;
      break;
    }
    if (!FAllTagsBad && lost) {
      connected = false;
      break;
    }
  }
  if (!connected) {
    // On disconnection, every block already polled once is set to communication failure, its
    // polled flag is cleared, and its tags are refreshed.
    for (int i = 0; i < FReadBlocks->Count(); ++i) {
      TBlock* block = FReadBlocks->GetItem(i);
      if (!block->PolledOnce()) continue;
      block->SetQuality(QualityCommFailure);
      block->SetPolledOnce(false);
      RefreshTags(block);
    }
  }
  if (FConnectedTag) FConnectedTag->SetValue(Value(connected));
}

}  // namespace zorvu
