// TProstarPR6100 and TProstarTag.
#include "drivers/prostar/ProstarDevice.h"

#include <fmt/format.h>

#include <algorithm>

#include "drivers/common/SettingsWithout.h"
#include "drivers/modbus/Modbus.h"
#include "drivers/prostar/ProstarFrames.h"
#include "foundation/Clock.h"
#include "foundation/XmlUtils.h"
#include "model/DeviceFactory.h"

namespace zorvu {

// ---------------------------------------------------------------- tag

TProstarTag::TProstarTag() {
  // A new tag starts at register 0xFFFF for both reading and writing; the two 1000 ms periods set
  // next are what CreateTagReadBlocks later copies onto the tag's own read block.
  SetAddr(0xFFFF);
  SetWriteAddr(0xFFFF);
  SetPeriod(0, 1000);
  SetPeriod(1, 1000);
}

// Assign copies the settings onto a freshly made TProstarTag, so the clone keeps the Prostar
// address text and type.
std::unique_ptr<TTag> TProstarTag::CloneSelf() const {
  auto tag = std::make_unique<TProstarTag>();
  tag->Assign(*this);
  return tag;
}

// The register is shown in the inverter's naming, e.g. 0x0105 as "P1.05" and 0x0D05 as "d-05".
std::string TProstarTag::GetAddressString() const { return ProstarAddressText(Addr()); }

// ---------------------------------------------------------------- catalogue

TProstarPR6100::TProstarPR6100() : TDeviceTries(TTryDefaults{}) {}
TProstarPR6100::~TProstarPR6100() = default;

// Any index outside 0 .. ParamsCount() - 1, negative ones included, gives null rather than
// touching the table.
const TProstarParam* TProstarPR6100::GetParam(int AIndex) const {
  return AIndex >= 0 && AIndex < ParamsCount() ? &FParams[static_cast<size_t>(AIndex)] : nullptr;
}

// A linear scan: if two entries shared a register the first in catalogue order would win; null
// when no entry has it.
const TProstarParam* TProstarPR6100::FindParam(uint16_t ARegister) const {
  for (size_t i = 0; i < FParams.Count(); ++i)
    if (FParams[i].Addr == ARegister) return &FParams[i];
  return nullptr;
}

// Takes the catalogue's own list for the group and only relabels each entry as "name
// (description)", keeping its order and entry pointer.
std::vector<std::pair<std::string, const TProstarParam*>> TProstarPR6100::GetParamsList(
    const std::string& AGroup) const {
  std::vector<std::pair<std::string, const TProstarParam*>> list;
  for (const auto& [name, param] : FParams.GetParamsList(AGroup))
    list.emplace_back(fmt::format("{} ({})", name, param->Description), param);
  return list;
}

// ---------------------------------------------------------------- creation, settings

void TProstarPR6100::InitDefaults() {
  // The base defaults run first so the permissions, tries and type set here override them.
  TModbusDevice::InitDefaults();
  FPermissions = ENABLE_EDIT_DEVICE | ENABLE_POLL_SWITCH | CHANGE_TAGS_GROUP_SETTINGS;
  ResetTries();
  FDeviceType = dtProstarPR6100;
  FStartFlag = FOldStartFlag = false;
  FFreq = FOldFreq = 0;
  // The catalogue is emptied before it is filled, so calling InitDefaults again does not add the
  // table's rows a second time.
  FParams = ParamCatalogue<TProstarParam>();
  for (size_t i = 0; i < PROSTAR_PARAMS_COUNT; ++i) FParams.Add(ProstarParams()[i]);
}

void TProstarPR6100::CreateSystemTags() {
  TModbusDevice::CreateSystemTags();
  auto group = std::make_unique<TGroup>(true);
  group->SetName("Control");
  group->SetParent(FSystemGroup);
  // The raw pointer must be taken before the group is moved into FSystemGroups, which then owns
  // it; after the move group.get() would be null.
  FControlGroup = group.get();
  FSystemGroups->Add(std::move(group));
  FStartTag = CreateSystemTag("Start/Stop", "Команда запуска", varBoolean, Value(false), atFull, FControlGroup);
  FFreqTag = CreateSystemTag("Freq", "Уставка частоты, гц", varSingle, Value(0.0f), atFull, FControlGroup);
}

void TProstarPR6100::SaveSettings(INode& ANode) const {
  // The base settings are written through TSettingsWithout with "blocks"; read blocks need no
  // saving because Start rebuilds them from the tags, while the tries go onto ANode itself.
  TSettingsWithout node(ANode, "blocks");
  TModbusDevice::SaveSettings(node);
  SaveTries(ANode);
}

void TProstarPR6100::LoadSettings(const pugi::xml_node& ANode) {
  // Mirrors SaveSettings: base settings first, then the tries.
  TModbusDevice::LoadSettings(ANode);
  LoadTries(ANode);
}

void TProstarPR6100::Assign(const TDevice& ASource) {
  TModbusDevice::Assign(ASource);
  // The tries are copied only from another TProstarPR6100; any other source device gives just its
  // Modbus settings.
  if (const auto* source = dynamic_cast<const TProstarPR6100*>(&ASource)) {
    AssignTries(*source);
  }
}

std::unique_ptr<TDevice> TProstarPR6100::CloneSelf() const {
  auto device = MakeDevice<TProstarPR6100>();
  device->Assign(*this);
  return device;
}

// ---------------------------------------------------------------- control

void TProstarPR6100::ProcessSystemTag(TSystemTag* ATag) {
  // A write to Start/Stop or Freq only becomes the tag's value here; nothing goes to the inverter
  // until ApplyControl compares it with what was last sent.
  if (ATag && (ATag == FStartTag || ATag == FFreqTag)) {
    const Value written = ATag->GetWriteValue();
    ATag->SetValue(written);
    ATag->UpdateEventProc(written);
    return;
  }
  TModbusDevice::ProcessSystemTag(ATag);
}

void TProstarPR6100::ProcessSystemTags() {
  // ApplyControl runs after the base pass, so it sees whatever values the control tags hold by
  // then.
  TModbusDevice::ProcessSystemTags();
  ApplyControl();
}

void TProstarPR6100::ApplyControl() {
  // Returning here also leaves the old flags untouched, so a change made while there is no task is
  // still sent once one exists.
  if (!FStartTag || !FFreqTag || !FTask) return;  // not polling
  const Value freq = FFreqTag->GetValue();
  const Value start = FStartTag->GetValue();
  // A null or empty value counts as 0 Hz for the setpoint and as stop for the run flag.
  FFreq = freq.IsNull() || freq.IsEmpty() ? 0.0f : static_cast<float>(freq.AsDouble());
  FStartFlag = !start.IsNull() && !start.IsEmpty() && start.AsBoolean();
  // A change of the run flag is always sent, a setpoint change only while running: stopped with
  // the setpoint moved from 50 to 60, nothing is sent, but FOldFreq becomes 60, so a later start
  // sends run with 60 Hz.
  const bool send = FStartFlag ? (FFreq != FOldFreq || FStartFlag != FOldStartFlag) : FStartFlag != FOldStartFlag;
  if (send) {
    const TProstarControl control = ProstarControlWords(FStartFlag, FFreq);
    // E.g. 700 Hz is written as 655.35 Hz with a message, a negative value as 0 without one; both
    // tags and FFreq take the clamped value, so the next pass sees no change and does not resend.
    if (control.Clamped) {
      // The register holds 0 .. 655.35 Hz: the tag shows what the inverter got.
      if (FFreq > PROSTAR_MAX_FREQ)
        MessageString(fmt::format("Уставка частоты {} Гц больше допустимой, записано {} Гц", FFreq, control.Freq));
      FFreqTag->SetWriteValue(Value(control.Freq));
      FFreqTag->SetValue(Value(control.Freq));
      FFreq = control.Freq;
    }
    // One function-16 write of both control registers from 0x2000, big-endian, command first: run
    // at 50 Hz gives 18 and 5000, bytes 00 12 13 88.
    auto block = NewTemporaryBlock(PROSTAR_CONTROL_REGISTER, 2, MB_WRITE_MULTIPLE_REGISTERS);
    block->SetWriteable(true);
    const uint8_t buff[4] = {static_cast<uint8_t>(control.Command >> 8), static_cast<uint8_t>(control.Command),
                             static_cast<uint8_t>(control.Setpoint >> 8), static_cast<uint8_t>(control.Setpoint)};
    block->SetWriteBuff(buff, sizeof buff);
    FWriteBlocks->Add(std::move(block));
  }
  // The old values follow the current ones whether or not anything was sent.
  FOldFreq = FFreq;
  FOldStartFlag = FStartFlag;
}

// ---------------------------------------------------------------- blocks

std::unique_ptr<TModbusBlock> TProstarPR6100::NewTemporaryBlock(uint16_t ARegister, uint16_t ACount,
                                                                uint8_t ACmd) const {
  // Temporary blocks cover ARegister .. ARegister + ACount - 1 and take the device's current try
  // count and delay.
  auto block = std::make_unique<TModbusBlock>();
  block->SetTemporary(true);
  block->SetCmd(ACmd);
  block->Range().SetRaw(ARegister, static_cast<uint16_t>(ARegister + ACount - 1), ACount);
  block->SetTryCount(FTryCount);
  block->SetTryDelay(FTryDelay);
  return block;
}

void TProstarPR6100::CreateTagReadBlocks() {
  // One block per register tag, with no merging of neighbours; tags that are not TModbusRegister
  // get no block, and a register count below 1 is read as 1.
  FReadBlocks->Clear();
  for (int i = 0; i < FTags->Count(); ++i) {
    auto* tag = dynamic_cast<TModbusRegister*>(FTags->GetItem(i));
    if (!tag) continue;
    const uint16_t count = static_cast<uint16_t>(std::max(tag->GetRegsCount(), 1));
    // E.g. register 0xFFFF with 2 registers ends past 0xFFFF (0x10001 > 0x10000), so that tag is
    // never polled.
    if (uint32_t{tag->Addr()} + count > 0x10000) continue;  // no register to read
    auto block = std::make_unique<TModbusBlock>();
    block->SetCmd(MB_READ_HOLDING_REGISTERS);
    block->Range().SetRaw(tag->Addr(), static_cast<uint16_t>(tag->Addr() + count - 1), count);
    block->SetEnableConfig(true);
    block->SetEnableOPC(false);
    block->SetTryDelay(FTryDelay);
    block->SetTryCount(FTryCount);
    block->SetPeriod(0, tag->GetPeriod(0));
    block->SetPeriod(1, tag->GetPeriod(1));
    block->AddTag(tag);
    FReadBlocks->Add(std::move(block));
  }
}

void TProstarPR6100::Start(bool AManual) {
  // The read blocks are rebuilt from the tags as they are now, before the base Start runs.
  CreateTagReadBlocks();
  TModbusDevice::Start(AManual);
}

void TProstarPR6100::StartBlocks() {
  // After the base start every read block is given the device's current try count and delay,
  // replacing whatever it had.
  TModbusDevice::StartBlocks();
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    FReadBlocks->GetItem(i)->SetTryCount(FTryCount);
    FReadBlocks->GetItem(i)->SetTryDelay(FTryDelay);
  }
}

void TProstarPR6100::Stop() {
  // Stop drops the read blocks; the next Start builds them again.
  TModbusDevice::Stop();
  FReadBlocks->Clear();
}

void TProstarPR6100::PrepareWriteBlocks() {
  std::vector<TModbusRegister*> tags;
  // The pending writes are drained from the front; a tag that is not a Modbus register fails at
  // once with E_FAIL.
  while (!FWriteTags->IsEmpty()) {
    TTag* tag = FWriteTags->GetItem(0);
    FWriteTags->Remove(tag);
    if (auto* reg = dynamic_cast<TModbusRegister*>(tag))
      tags.push_back(reg);
    else
      SetWriteResult(tag, E_FAIL);
  }
  auto scratch = AcquireModbusScratchSpace();
  for (TModbusRegister* tag : tags) {
    // Each register tag gets its own function-16 block of its register count (at least 1), encoded
    // in the scratch space from the tag's point moved to holding registers.
    const uint16_t count = static_cast<uint16_t>(std::max(tag->GetRegsCount(), 1));
    TModbusPoint point = tag->Point();
    point.Space = msRHR;
    std::vector<uint8_t> buff(size_t{2} * count, 0);
    try {
      // A bit range changes only its bits of the register as the inverter has it now.
      const uint16_t current = Space().WordFromSpace(point.Addr, msRHR, mf_10);
      scratch.Space().WordToSpace(current, point.Addr, msRHR, mf_10);
      WriteModbusPoint(scratch.Space(), point, tag->GetWriteValue());
      scratch.Space().SpaceToBuff(point.Addr, count, buff.data(), msRHR);
    } catch (const std::exception& e) {
      SetWriteResult(tag, E_FAIL);
      MessageString(e.what());
      continue;
    }
    auto block = NewTemporaryBlock(point.Addr, count, MB_WRITE_MULTIPLE_REGISTERS);
    block->SetWriteable(true);
    block->SetWriteBuff(buff.data(), static_cast<uint32_t>(buff.size()));
    block->AddTag(tag);
    FWriteBlocks->Add(std::move(block));
    // The read-back is queued only when polling after writes is on and the tag is readable, and is
    // marked to run immediately.
    if (FPollAfterWrite && !tag->OnlyForWrite()) {
      auto readBack = NewTemporaryBlock(point.Addr, count, MB_READ_HOLDING_REGISTERS);
      readBack->AddTag(tag);
      readBack->EnableImmediateRun();
      FReadBlocks->Add(std::move(readBack));
    }
  }
}

// ---------------------------------------------------------------- replies

TAnswerResult TProstarPR6100::DecodeAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) {
  auto* block = dynamic_cast<TModbusBlock*>(ABlock);
  // A block that is not a TModbusBlock cannot be checked against a request, so it fails as a wrong
  // reply.
  if (!block) return TAnswerResult::Failed(TAnswerKind::WrongReply, QualityDeviceFailure);
  // A silent inverter is "not connected": its block fails alone, and the line, which other
  // devices may share, is not given up for it.
  if (AAnswer.empty()) return TAnswerResult::Failed(TAnswerKind::Timeout, QualityNotConnected);
  // The reply is checked against the request that produced it: framing of the current channel, its
  // transaction id, the unit, and the block's function and register count.
  const TProstarReply reply = CheckProstarReply(AAnswer.data(), AAnswer.size(), IsRTUFraming(FCurrChannel),
                                                LastTransactionId(FCurrChannel), UnitId(), block->Cmd(),
                                                block->Count());
  if (reply.Error != TProstarReplyError::None) {
    IncCounter(FBadTag);
    const uint16_t quality = ProstarReplyErrorQuality(reply.Error);
    if (reply.Error == TProstarReplyError::Exception) {
      // The inverter refused the request: trying again cannot help.
      block->SetModbusError(reply.ExceptionCode);
      // Setting the try counter to the try count uses up the block's retries, so the refused
      // request is not repeated.
      block->SetTryCounter(block->TryCount());
      return TAnswerResult::Failed(TAnswerKind::Exception, quality, reply.ExceptionCode);
    }
    // For the other errors the Modbus error is cleared and the message shown; transaction-id and
    // wrong-unit replies are both reported as foreign addresses.
    block->SetModbusError(0);
    MessageString(ProstarReplyErrorText(reply.Error));
    switch (reply.Error) {
      case TProstarReplyError::TransactionId: return TAnswerResult::Failed(TAnswerKind::ForeignAddress, quality);
      case TProstarReplyError::Crc:
      case TProstarReplyError::Length: return TAnswerResult::Failed(TAnswerKind::BadCheck, quality);
      case TProstarReplyError::WrongUnit: return TAnswerResult::Failed(TAnswerKind::ForeignAddress, quality);
      default: return TAnswerResult::Failed(TAnswerKind::WrongReply, quality);
    }
  }
  TModbusSpace& image = Space();
  const uint8_t cmd = block->Cmd();
  // A good read is copied into the image at the block's start in the space of its function, marked
  // good, and its poll time stamped.
  if (cmd == MB_READ_HOLDING_REGISTERS || cmd == MB_READ_INPUT_REGISTERS) {
    const int space = ModbusSpaceOfCmd(cmd);
    image.BuffToSpace(block->StartReg(), block->Count(), reply.Data, space);
    image.QualityToSpace(block->StartReg(), block->Count(), QualityGood, space);
    block->SetLastPollTime(static_cast<int64_t>(GetTickCountMs()));
  } else if (cmd == MB_WRITE_MULTIPLE_REGISTERS || cmd == MB_WRITE_SINGLE_REGISTER) {
    // With no read-back queued, the written bytes themselves stand in the image for the registers,
    // provided the block's buffer holds all of them.
    if (!FPollAfterWrite && block->GetWriteBuffSize() >= 2u * block->Count()) {
      std::vector<uint8_t> data(size_t{2} * block->Count(), 0);
      block->GetWriteBuff(data.data(), static_cast<uint32_t>(data.size()));
      image.BuffToSpace(block->StartReg(), block->Count(), data.data(), msRHR);
      image.QualityToSpace(block->StartReg(), block->Count(), QualityGood, msRHR);
    }
  }
  return TAnswerResult::Good();
}

}  // namespace zorvu
