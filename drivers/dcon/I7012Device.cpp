/*
 * Drives the I-7012. Three read blocks poll the analog input, the DI/DO state and the counter,
 * while each pending write to the counter or an output becomes its own write block. FDOState
 * mirrors the outputs as last read or as confirmed by a write. ProcessWriteTasks folds all pending
 * output writes into FDOWrite, each output request carries that byte when sent, and a confirmed
 * write copies it into FDOState. Start clears the mirror before polling begins.
 */
#include "drivers/dcon/I7012Device.h"

#include "drivers/dcon/DconFrame.h"
#include "foundation/ByteUtils.h"

namespace zorvu {

namespace {
// Tag indexes.
enum : int { TagAI = 0, TagDI = 1, TagCounter = 2, TagDO1 = 3, TagDO2 = 4 };
}  // namespace

void TI7012Device::InitDefaults() {
  TDCONDevice::InitDefaults();
  FDeviceType = dtI7012;
  // The tags are rebuilt before the blocks are made, and both follow the device type set just
  // above.
  RebuildTags();
  CreateBlocks();
}

void TI7012Device::Start(bool AManual) {
  FDOState = 0;
  TDCONDevice::Start(AManual);
}

void TI7012Device::RebuildTags() {
  ClearTags();
  AddGroup("I7012");
  CreateTags();
}

void TI7012Device::CreateTags() {
  TGroup* group = AddGroup("I7012");
  AddFixedTag("AI", "Аналоговый вход", varSingle, atRead, group);
  AddFixedTag("DI", "Дискретный вход", varBoolean, atRead, group);
  AddFixedTag("COUNTER", "Счетчик", varWord, atFull, group);
  AddFixedTag("DO01", "Дискретный выход №1", varBoolean, atFull, group);
  AddFixedTag("DO02", "Дискретный выход №2", varBoolean, atFull, group);
}

void TI7012Device::CreateBlocks() {
  FReadBlocks->Clear();
  FAIBlock = AddReadBlock(CmdReadAI, "AI");
  FDIDOBlock = AddReadBlock(CmdReadDIDO, "DI/DO");
  FCounterBlock = AddReadBlock(CmdReadCounter, "COUNTER");
}

std::string TI7012Device::MakeReadRequest(TDCONBlock* ABlock) {
  switch (ABlock->Cmd()) {
    case CmdReadAI: return "#" + AddressText();
    case CmdReadDIDO: return "@" + AddressText() + "DI";
    case CmdReadCounter: return "@" + AddressText() + "RE";
    default: return {};
  }
}

std::string TI7012Device::MakeWriteRequest(TDCONBlock* ABlock) {
  switch (ABlock->Cmd()) {
    case CmdClearCounter: return "@" + AddressText() + "CE";
    // Built when sent: every output write carries the state after all pending writes.
    case CmdWriteDO: return "@" + AddressText() + "DO" + BytesToHexStr(&FDOWrite, 1, false);
    default: return {};
  }
}

bool TI7012Device::ParseAnswer(TDCONBlock* ABlock, const std::string& AReply, uint16_t& AQuality) {
  const uint16_t cmd = ABlock->Cmd();
  // Commands unknown to this module return false and leave the quality untouched.
  if (cmd != CmdReadAI && cmd != CmdReadDIDO && cmd != CmdReadCounter && cmd != CmdClearCounter && cmd != CmdWriteDO)
    return false;
  // Analog reads and output writes are answered with '>', and the other commands with '!'. Any
  // other first character counts as a wrong reply.
  const char expected = cmd == CmdReadAI || cmd == CmdWriteDO ? '>' : '!';
  if (AReply.empty() || AReply[0] != expected) {
    WrongReply(AQuality);
    return false;
  }
  switch (cmd) {
    case CmdReadAI:
      // A value that does not convert leaves the tag as it was.
      if (const auto value = DecodeDconReal(DconReplyData(AReply)))
        SetGood(TagAt(TagAI), Value(static_cast<float>(*value)));
      break;
    case CmdReadDIDO: {
      // After "!", the address and the alarm state: two digits of outputs, two of input.
      const std::string_view state = DconReplyTail(AReply, 4);
      if (const auto input = DecodeDconByte(state, 2)) TagAt(TagDI)->SetValue(Value(*input != 0));
      if (const auto outputs = DecodeDconByte(state, 0)) {
        // Only the low two bits are kept, one for each output.
        FDOState = *outputs & 0x03;
        UpdateDOTags();
      }
      break;
    }
    case CmdReadCounter:
      if (const auto counter = DecodeDconCounter(DconReplyTail(AReply, 3))) SetGood(TagAt(TagCounter), Value(*counter));
      break;
    // A confirmed clear sets the counter tag to 0 without reading it back.
    case CmdClearCounter: SetGood(TagAt(TagCounter), Value(uint16_t{0})); break;
    // Only CmdWriteDO reaches this branch, because the check at the top lets through just five
    // commands.
    default:
      FDOState = FDOWrite;
      UpdateDOTags();
      break;
  }
  return true;
}

void TI7012Device::UpdateDOTags() {
  SetGood(TagAt(TagDO1), Value((FDOState & 1) != 0));
  SetGood(TagAt(TagDO2), Value((FDOState & 2) != 0));
}

void TI7012Device::SetBlockQuality(TBlock* ABlock, uint16_t AQuality) {
  std::vector<int> indexes;
  // A null block stands for every tag. The DI/DO block also covers both outputs, because its reply
  // carries their state.
  if (!ABlock) {
    for (int i = 0; i < FTags->Count(); ++i) indexes.push_back(i);
  } else if (ABlock == FAIBlock) {
    indexes = {TagAI};
  } else if (ABlock == FDIDOBlock) {
    indexes = {TagDI, TagDO1, TagDO2};
  } else if (ABlock == FCounterBlock) {
    indexes = {TagCounter};
  }
  for (int index : indexes)
    if (TTag* tag = TagAt(index)) tag->SetQuality(AQuality);
}

void TI7012Device::ProcessWriteTasks() {
  TDCONDevice::ProcessWriteTasks();
  RefuseReadOnlyWrites();
  if (FWriteTags->IsEmpty()) return;
  // Starting from the mirrored state keeps outputs that are not being written at their last known
  // value. For example, FDOState 1 with DO02 written true gives FDOWrite 3.
  FDOWrite = FDOState;
  while (!FWriteTags->IsEmpty()) {
    TTag* tag = FWriteTags->GetItem(0);
    FWriteTags->Delete(0);
    const int index = TagIndex(tag);
    bool on = false;
    if (index == TagCounter) {
      // A write to the counter clears it, whatever value was written.
      AddWriteBlock(CmdClearCounter)->AddTag(tag);
    } else if ((index == TagDO1 || index == TagDO2) && WrittenBit(tag, on)) {
      // DO01 maps to bit value 1 and DO02 to bit value 2.
      const uint8_t bit = static_cast<uint8_t>(1u << (index - TagDO1));
      FDOWrite = on ? static_cast<uint8_t>(FDOWrite | bit) : static_cast<uint8_t>(FDOWrite & ~bit);
      // Each output tag gets its own block, but every one of those blocks sends the final
      // FDOWrite, because the request text is built when the block is sent.
      AddWriteBlock(CmdWriteDO)->AddTag(tag);
    } else {
      // Writes to tags that are neither the counter nor an output are refused, as are output
      // writes that carry no Boolean.
      RefuseWrite(tag);
    }
  }
}

std::unique_ptr<TDevice> TI7012Device::CloneSelf() const {
  auto device = MakeDevice<TI7012Device>();
  device->Assign(*this);
  return device;
}

}  // namespace zorvu
