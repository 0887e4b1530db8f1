/*
 * Drives the I-7041-family digital input modules. Tags come in DI/COUNTER pairs in channel order,
 * so channel k's input is at tag index 2k-2 and its counter at 2k-1. Read blocks follow the same
 * order: the input-state block is at position 0 and channel k's counter block at position k.
 * Request building, reply parsing and quality marking all count on these two orders. Each write to
 * a counter becomes its own clear-counter block.
 */
#include "drivers/dcon/I7041Device.h"

#include <fmt/format.h>

#include "drivers/dcon/DconFrame.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"

namespace zorvu {

// Any value other than tI7053 or tI7052, tI7041 included, counts as 14 channels.
int TI7041Device::ChannelCount(TI7041Type AType) {
  switch (AType) {
    case tI7053: return 16;
    case tI7052: return 8;
    default: return 14;
  }
}

// The model is set before RebuildTags and CreateBlocks because both size themselves from FI7041.
void TI7041Device::InitDefaults() {
  TDCONDevice::InitDefaults();
  FDeviceType = dtI7041;
  FI7041 = tI7041;
  RebuildTags();
  CreateBlocks();
}

// Each call adds one DI tag and then one COUNTER tag, which keeps the pairs interleaved at indices
// 2k-2 and 2k-1.
void TI7041Device::AddChannel(int AChannel) {
  AddFixedTag(fmt::format("DI{:02d}", AChannel), fmt::format("Дискретный вход №{}", AChannel), varBoolean, atRead,
              AddGroup("DI"));
  AddFixedTag(fmt::format("COUNTER{:02d}", AChannel), fmt::format("Счетчик №{}", AChannel), varWord, atFull,
              AddGroup("COUNTERS"));
}

void TI7041Device::RebuildTags() {
  ClearTags();
  AddGroup("DI");
  AddGroup("COUNTERS");
  CreateTags();
}

void TI7041Device::CreateTags() {
  for (int i = 1; i <= ChannelCount(FI7041); ++i) AddChannel(i);
}

// Position 0 is the input-state block and positions 1..N are the counter blocks for channels 1..N.
// MakeReadRequest, ParseAnswer and SetBlockQuality all count on this order.
void TI7041Device::CreateBlocks() {
  FReadBlocks->Clear();
  AddReadBlock(CmdReadDI, "DI");
  for (int k = 1; k <= ChannelCount(FI7041); ++k) AddReadBlock(CmdReadCounter, "COUNTER" + std::to_string(k));
}

// Keeps the existing pairs and only appends or trims at the end. Going from 14 channels to 8
// removes the last 12 tags (pairs 9-14), and going from 8 to 16 appends pairs 9-16. An unchanged
// model returns at once, leaving tags and blocks as they are.
void TI7041Device::SetI7041(TI7041Type AValue) {
  if (AValue == FI7041) return;
  const int channels = ChannelCount(AValue);
  // This counts the whole pairs already present, so new channels are numbered right after them.
  const int pairs = FTags->Count() / 2;
  for (int i = pairs + 1; i <= channels; ++i) AddChannel(i);
  while (FTags->Count() > 2 * channels) RemoveTag(FTags->GetItem(FTags->Count() - 1));
  FI7041 = AValue;
  // Blocks are rebuilt because their count follows the channel count.
  CreateBlocks();
  CreateBlocksGroups();
}

std::string TI7041Device::MakeReadRequest(TDCONBlock* ABlock) {
  switch (ABlock->Cmd()) {
    case CmdReadDI: return "$" + AddressText() + "6";
    // The counter block at position k asks for module channel k-1. For example, the block for
    // COUNTER03 (position 3) sends channel digit 2.
    case CmdReadCounter: return "#" + AddressText() + HexDigitText(FReadBlocks->IndexOf(ABlock) - 1);
    default: return {};
  }
}

// Only the first tag of a clear block is used. Its index 2k-1 maps back to module channel (2k-2)/2
// = k-1, so COUNTER03 at index 5 clears channel 2. The written value itself is never sent.
std::string TI7041Device::MakeWriteRequest(TDCONBlock* ABlock) {
  if (ABlock->Cmd() != CmdClearCounter || ABlock->Tags().IsEmpty()) return {};
  const int index = TagIndex(ABlock->Tags().GetItem(0));
  if (index < 0) return {};
  return "$" + AddressText() + "C" + HexDigitText((index - 1) / 2);
}

bool TI7041Device::ParseAnswer(TDCONBlock* ABlock, const std::string& AReply, uint16_t& AQuality) {
  const uint16_t cmd = ABlock->Cmd();
  // Commands not made by this device are rejected without touching the quality.
  if (cmd != CmdReadDI && cmd != CmdReadCounter && cmd != CmdClearCounter) return false;
  if (AReply.empty() || AReply[0] != '!') {
    WrongReply(AQuality);
    return false;
  }
  if (cmd == CmdReadDI) {
    // If the word cannot be decoded, the reply still counts as accepted but no tag changes.
    if (const auto word = DecodeDconWord(DconReplyData(AReply), FI7041 != tI7052)) {
      int bit = 0;
      // DI tags take bits 0, 1, 2 and so on in tag order; a DI tag past bit 15 is set false.
      for (int i = 0; i < FTags->Count(); ++i) {
        TTag* tag = FTags->GetItem(i);
        if (tag->Group() && tag->Group()->Name() == "DI") {
          SetGood(tag, Value(bit < 16 && ((*word >> bit) & 1) != 0));
          ++bit;
        }
      }
    }
  } else if (cmd == CmdReadCounter) {
    // The block's position k picks counter tag 2k-1; a block not found at position 1 or above sets
    // nothing.
    const int k = FReadBlocks->IndexOf(ABlock);
    if (const auto counter = DecodeDconCounter(DconReplyTail(AReply, 3)); counter && k >= 1)
      SetGood(TagAt(2 * k - 1), Value(*counter));
  } else if (!ABlock->Tags().IsEmpty()) {
    // A confirmed clear shows the counter as 0 without waiting for the next read.
    SetGood(ABlock->Tags().GetItem(0), Value(uint16_t{0}));
  }
  return true;
}

// With no block, every tag gets the quality. A counter block marks only its tag 2k-1, and a block
// at position 0 or not at 1 or above marks all DI tags.
void TI7041Device::SetBlockQuality(TBlock* ABlock, uint16_t AQuality) {
  const int k = ABlock ? FReadBlocks->IndexOf(ABlock) : -1;
  for (int i = 0; i < FTags->Count(); ++i) {
    TTag* tag = FTags->GetItem(i);
    const bool inDI = tag->Group() && tag->Group()->Name() == "DI";
    if (!ABlock || (k >= 1 && i == 2 * k - 1) || (k < 1 && inDI)) tag->SetQuality(AQuality);
  }
}

// Read-only DI tags are refused first. Each remaining tag gets its own clear block, so clearing
// several counters at once sends several commands.
void TI7041Device::ProcessWriteTasks() {
  TDCONDevice::ProcessWriteTasks();
  RefuseReadOnlyWrites();
  while (!FWriteTags->IsEmpty()) {
    TTag* tag = FWriteTags->GetItem(0);
    FWriteTags->Delete(0);
    AddWriteBlock(CmdClearCounter)->AddTag(tag);
  }
}

std::unique_ptr<TDevice> TI7041Device::CloneSelf() const {
  auto device = MakeDevice<TI7041Device>();
  device->Assign(*this);
  return device;
}

void TI7041Device::AssignModel(const TDCONDevice& ASource) {
  // The static_cast requires the source to be a TI7041Device.
  FI7041 = static_cast<const TI7041Device&>(ASource).FI7041;
}

void TI7041Device::LoadModel(const pugi::xml_node& ANode) {
  // Going through SetI7041 makes the tags and blocks follow the loaded model.
  SetI7041(static_cast<TI7041Type>(GetXmlIntAttribute(ANode, "moduletype", 0, 0, tI7052)));
}

void TI7041Device::SaveModel(INode& ANode) const {
  ANode.AppendNumber("moduletype", Value(uint8_t(FI7041)));
}

}  // namespace zorvu
