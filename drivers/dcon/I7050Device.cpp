/*
 * Drives the I-7044/I-7050/I-7055 modules. Tags start with the eight DO tags at indices 0-7,
 * followed by DI/COUNTER pairs, so input j's DI tag is at 2j+6 and its counter at 2j+7. Read
 * blocks hold the I/O block at position 0 and input k's counter block at position k. FDI keeps the
 * I/O word last read or confirmed, and UpdateIOTags spreads it over the non-counter tags in order.
 * Output writes merge into one byte FDO taken from FDI's low byte, while counter writes become
 * clear commands.
 */
#include "drivers/dcon/I7050Device.h"

#include <fmt/format.h>

#include "drivers/dcon/DconFrame.h"
#include "foundation/ByteUtils.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"

namespace zorvu {

namespace {
constexpr int Outputs = 8;
}  // namespace

int TI7050Device::InputCount(TI7050Type AType) {
  switch (AType) {
    case tI7050: return 7;
    case tI7055: return 8;
    // tI7044 and any other value give 4 inputs.
    default: return 4;
  }
}

void TI7050Device::InitDefaults() {
  TDCONDevice::InitDefaults();
  FDeviceType = dtI7050;
  FI7050 = tI7044;
  RebuildTags();
  CreateBlocks();
}

void TI7050Device::Start(bool AManual) {
  TDCONDevice::Start(AManual);
  // The I/O word is cleared on each start, so an output write made before any read starts from all
  // outputs off.
  FDI = 0;
}

bool TI7050Device::InGroup(const TTag* ATag, const char* AName) const {
  return ATag->Group() && ATag->Group()->Name() == AName;
}

void TI7050Device::AddInput(int AInput) {
  AddFixedTag(fmt::format("DI{:02d}", AInput), fmt::format("Дискретный вход №{}", AInput), varBoolean, atRead,
              AddGroup("DI"));
  AddFixedTag(fmt::format("COUNTER{:02d}", AInput), fmt::format("Счетчик №{}", AInput), varWord, atFull,
              AddGroup("COUNTERS"));
}

void TI7050Device::RebuildTags() {
  ClearTags();
  AddGroup("DO");
  AddGroup("DI");
  AddGroup("COUNTERS");
  CreateTags();
}

void TI7050Device::CreateTags() {
  TGroup* outputs = AddGroup("DO");
  for (int i = 1; i <= Outputs; ++i)
    AddFixedTag(fmt::format("DO{:02d}", i), fmt::format("Дискретный выход №{}", i), varBoolean, atFull, outputs);
  // DO tags are created first, which is what gives them bits 0-7 and the inputs the bits above in
  // UpdateIOTags.
  for (int j = 1; j <= InputCount(FI7050); ++j) AddInput(j);
}

void TI7050Device::CreateBlocks() {
  FReadBlocks->Clear();
  AddReadBlock(CmdReadIO, "DI/DO");
  for (int k = 1; k <= InputCount(FI7050); ++k) AddReadBlock(CmdReadCounter, "COUNTER" + std::to_string(k));
}

// Only whole DI/COUNTER pairs are appended or trimmed at the end; the DO tags stay. From tI7044
// (16 tags) to tI7055 the target is 24, so 4 pairs DI05-DI08 are added; going back removes the
// last 8 tags.
void TI7050Device::SetI7050(TI7050Type AValue) {
  if (AValue == FI7050) return;
  const int target = Outputs + 2 * InputCount(AValue);
  int inputs = 0;
  // Existing inputs are counted so new pairs are numbered after them.
  for (int i = 0; i < FTags->Count(); ++i)
    if (InGroup(FTags->GetItem(i), "DI")) ++inputs;
  // When the target is smaller, the pair count is not positive and nothing is added.
  for (int pairs = (target - FTags->Count()) / 2; pairs > 0; --pairs) AddInput(++inputs);
  while (FTags->Count() > target) RemoveTag(FTags->GetItem(FTags->Count() - 1));
  FI7050 = AValue;
  CreateBlocks();
  CreateBlocksGroups();
}

std::string TI7050Device::MakeReadRequest(TDCONBlock* ABlock) {
  switch (ABlock->Cmd()) {
    case CmdReadIO: return "$" + AddressText() + "6";
    // The counter block at position k asks for module input k-1.
    case CmdReadCounter: return "#" + AddressText() + HexDigitText(FReadBlocks->IndexOf(ABlock) - 1);
    default: return {};
  }
}

std::string TI7050Device::MakeWriteRequest(TDCONBlock* ABlock) {
  // Outputs go as one byte: the two hex digits of FDO.
  if (ABlock->Cmd() == CmdWriteDO) return "@" + AddressText() + BytesToHexStr(&FDO, 1, false);
  if (ABlock->Cmd() != CmdClearCounter || ABlock->Tags().IsEmpty()) return {};
  const int index = TagIndex(ABlock->Tags().GetItem(0));
  // DO tags at indices 0-7 have no counter to clear.
  if (index < Outputs) return {};
  // COUNTER j sits at 2j+7, so (index-9)/2 gives module input j-1; COUNTER01 at index 9 clears
  // input 0.
  return "$" + AddressText() + "C" + HexDigitText((index - 9) / 2);
}

bool TI7050Device::ParseAnswer(TDCONBlock* ABlock, const std::string& AReply, uint16_t& AQuality) {
  const uint16_t cmd = ABlock->Cmd();
  if (cmd != CmdReadIO && cmd != CmdReadCounter && cmd != CmdClearCounter && cmd != CmdWriteDO) return false;
  // Output writes are answered with '>', and every other command with '!'.
  const char expected = cmd == CmdWriteDO ? '>' : '!';
  if (AReply.empty() || AReply[0] != expected) {
    WrongReply(AQuality);
    return false;
  }
  switch (cmd) {
    case CmdReadIO:
      if (const auto word = DecodeDconWord(DconReplyData(AReply), false)) {
        FDI = *word;
        UpdateIOTags();
      }
      break;
    case CmdReadCounter: {
      const int k = FReadBlocks->IndexOf(ABlock);
      if (const auto counter = DecodeDconCounter(DconReplyTail(AReply, 3)); counter && k >= 1)
        SetGood(TagAt(2 * k + 7), Value(*counter));
      break;
    }
    case CmdClearCounter:
      if (!ABlock->Tags().IsEmpty()) SetGood(ABlock->Tags().GetItem(0), Value(uint16_t{0}));
      break;
    default:
      // A confirmed output write replaces the low byte with what was sent and keeps the input
      // bits.
      FDI = static_cast<uint16_t>((FDI & 0xFF00) | FDO);
      UpdateIOTags();
      break;
  }
  return true;
}

// Bits are handed out in tag order, skipping counters. DO01-DO08 take bits 0-7, DI01 takes bit 8,
// and so on; a tag past bit 15 gets false.
void TI7050Device::UpdateIOTags() {
  int bit = 0;
  for (int i = 0; i < FTags->Count(); ++i) {
    TTag* tag = FTags->GetItem(i);
    if (InGroup(tag, "COUNTERS")) continue;
    SetGood(tag, Value(bit < 16 && ((FDI >> bit) & 1) != 0));
    ++bit;
  }
}

// With no block, every tag gets the quality. Counter block k marks tag 2k+7, and a block at
// position 0 or not found at 1 or above marks all DO and DI tags.
void TI7050Device::SetBlockQuality(TBlock* ABlock, uint16_t AQuality) {
  const int k = ABlock ? FReadBlocks->IndexOf(ABlock) : -1;
  for (int i = 0; i < FTags->Count(); ++i) {
    TTag* tag = FTags->GetItem(i);
    const bool io = InGroup(tag, "DO") || InGroup(tag, "DI");
    if (!ABlock || (k >= 1 && i == 2 * k + 7) || (k < 1 && io)) tag->SetQuality(AQuality);
  }
}

void TI7050Device::ProcessWriteTasks() {
  TDCONDevice::ProcessWriteTasks();
  RefuseReadOnlyWrites();
  if (FWriteTags->IsEmpty()) return;
  // The outputs first, all in one command.
  TDCONBlock* outputs = nullptr;
  // The index only advances past tags left in place, because Delete moves the next tag into
  // position i.
  for (int i = 0; i < FWriteTags->Count();) {
    TTag* tag = FWriteTags->GetItem(i);
    if (!InGroup(tag, "DO")) {
      ++i;
      continue;
    }
    FWriteTags->Delete(i);
    const int bit = TagIndex(tag);
    bool on = false;
    // Refused tags leave FDO unchanged.
    if (bit < 0 || bit >= Outputs || !WrittenBit(tag, on)) {
      RefuseWrite(tag);
      continue;
    }
    if (!outputs) {
      // FDO is taken from the last known outputs once, when the first valid output arrives, so
      // unwritten outputs keep their level. For example, an FDI low byte of 0x05 with DO02 (bit 1)
      // on gives 0x07.
      FDO = static_cast<uint8_t>(FDI & 0xFF);
      outputs = AddWriteBlock(CmdWriteDO);
    }
    FDO = on ? static_cast<uint8_t>(FDO | (1u << bit)) : static_cast<uint8_t>(FDO & ~(1u << bit));
    outputs->AddTag(tag);
  }
  // The tags left are counter writes; each gets its own clear block, queued after the output
  // block.
  while (!FWriteTags->IsEmpty()) {
    TTag* tag = FWriteTags->GetItem(0);
    FWriteTags->Delete(0);
    AddWriteBlock(CmdClearCounter)->AddTag(tag);
  }
}

std::unique_ptr<TDevice> TI7050Device::CloneSelf() const {
  auto device = MakeDevice<TI7050Device>();
  device->Assign(*this);
  return device;
}

void TI7050Device::AssignModel(const TDCONDevice& ASource) {
  FI7050 = static_cast<const TI7050Device&>(ASource).FI7050;
}

void TI7050Device::LoadModel(const pugi::xml_node& ANode) {
  // SetI7050 makes the tags and blocks follow the loaded model.
  SetI7050(static_cast<TI7050Type>(GetXmlIntAttribute(ANode, "moduletype", 0, 0, tI7055)));
}

void TI7050Device::SaveModel(INode& ANode) const {
  ANode.AppendNumber("moduletype", Value(uint8_t(FI7050)));
}

}  // namespace zorvu
