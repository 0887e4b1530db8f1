/*
 * Drives the I-7042/I-7043 digital output modules, where tag index i is output bit i. FDOState
 * holds the output word as last read from the module or confirmed after a write. ProcessWriteTasks
 * builds FDO from it by changing only the written bits, and MakeWriteRequest sends FDO whole. A
 * confirmed write copies FDO back into FDOState. A single read block serves all outputs, so any
 * block's quality goes to every tag.
 */
#include "drivers/dcon/I7043Device.h"

#include <fmt/format.h>

#include "drivers/dcon/DconFrame.h"
#include "foundation/ByteUtils.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"

namespace zorvu {

namespace {

// Names are zero-padded, so output 3 becomes "DO03".
std::string OutputName(int AIndex) { return fmt::format("DO{:02d}", AIndex); }
std::string OutputDescription(int AIndex) { return fmt::format("Дискретный выход №{}", AIndex); }
}  // namespace

void TI7043Device::InitDefaults() {
  TDCONDevice::InitDefaults();
  FDeviceType = dtI7043;
  FI7043 = tI7043;
  RebuildTags();
  CreateBlocks();
}

void TI7043Device::RebuildTags() {
  ClearTags();
  AddGroup("DO");
  CreateTags();
}

void TI7043Device::CreateTags() {
  TGroup* group = AddGroup("DO");
  for (int i = 1; i <= ChannelCount(FI7043); ++i)
    AddFixedTag(OutputName(i), OutputDescription(i), varBoolean, atFull, group);
}

void TI7043Device::CreateBlocks() {
  FReadBlocks->Clear();
  AddReadBlock(CmdReadDO, "DI");
}

// Appends or trims outputs at the end, so going from tI7043 to tI7042 removes DO14-DO16. Blocks
// are left as they are because the single read block does not depend on the count.
void TI7043Device::SetI7043(TI7043Type AValue) {
  if (AValue == FI7043) return;
  const int outputs = ChannelCount(AValue);
  TGroup* group = AddGroup("DO");
  for (int i = FTags->Count() + 1; i <= outputs; ++i)
    AddFixedTag(OutputName(i), OutputDescription(i), varBoolean, atFull, group);
  while (FTags->Count() > outputs) RemoveTag(FTags->GetItem(FTags->Count() - 1));
  FI7043 = AValue;
}

std::string TI7043Device::MakeReadRequest(TDCONBlock* ABlock) {
  return ABlock->Cmd() == CmdReadDO ? "@" + AddressText() : std::string();
}

std::string TI7043Device::MakeWriteRequest(TDCONBlock* ABlock) {
  if (ABlock->Cmd() != CmdWriteDO) return {};
  // The high byte goes first, so FDO 0x0105 gives bytes 0x01 then 0x05 as the four hex digits
  // after the address.
  const uint8_t bytes[] = {static_cast<uint8_t>(FDO >> 8), static_cast<uint8_t>(FDO & 0xFF)};
  return "@" + AddressText() + BytesToHexStr(bytes, 2, false);
}

bool TI7043Device::ParseAnswer(TDCONBlock* ABlock, const std::string& AReply, uint16_t& AQuality) {
  const uint16_t cmd = ABlock->Cmd();
  if (cmd != CmdReadDO && cmd != CmdWriteDO) return false;
  // Both the read reply and the write reply start with '>'.
  if (AReply.empty() || AReply[0] != '>') {
    WrongReply(AQuality);
    return false;
  }
  if (cmd == CmdReadDO) {
    const auto word = DecodeDconWord(DconReplyData(AReply), true);
    // A read that cannot be decoded is accepted but leaves FDOState and the tags unchanged.
    if (!word) return true;
    FDOState = *word;
  } else {
    // A confirmed write means the module now holds what was sent.
    FDOState = FDO;
  }
  UpdateDOTags();
  return true;
}

void TI7043Device::UpdateDOTags() {
  // Output i takes bit i, and only the first 16 tags are set.
  for (int i = 0; i < FTags->Count() && i < 16; ++i) SetGood(FTags->GetItem(i), Value(((FDOState >> i) & 1) != 0));
}

// The block is ignored because the one read block covers every output.
void TI7043Device::SetBlockQuality(TBlock*, uint16_t AQuality) {
  for (int i = 0; i < FTags->Count(); ++i) FTags->GetItem(i)->SetQuality(AQuality);
}

void TI7043Device::ProcessWriteTasks() {
  TDCONDevice::ProcessWriteTasks();
  RefuseReadOnlyWrites();
  if (FWriteTags->IsEmpty()) return;
  // Starting from the last known state means outputs that are not written keep their level. For
  // example, FDOState 0x0003 with DO03 (index 2) written on gives FDO 0x0007.
  FDO = FDOState;
  TDCONBlock* block = nullptr;
  while (!FWriteTags->IsEmpty()) {
    TTag* tag = FWriteTags->GetItem(0);
    FWriteTags->Delete(0);
    const int bit = TagIndex(tag);
    bool on = false;
    // A tag outside bits 0-15, or one whose value WrittenBit cannot turn into a bit, is refused
    // without changing FDO.
    if (bit < 0 || bit > 15 || !WrittenBit(tag, on)) {
      RefuseWrite(tag);
      continue;
    }
    FDO = on ? static_cast<uint16_t>(FDO | (1u << bit)) : static_cast<uint16_t>(FDO & ~(1u << bit));
    // All accepted tags share one write block, created only when the first tag is accepted, so a
    // round with only refused tags sends nothing.
    if (!block) block = AddWriteBlock(CmdWriteDO);
    block->AddTag(tag);
  }
}

std::unique_ptr<TDevice> TI7043Device::CloneSelf() const {
  auto device = MakeDevice<TI7043Device>();
  device->Assign(*this);
  return device;
}

void TI7043Device::AssignModel(const TDCONDevice& ASource) {
  FI7043 = static_cast<const TI7043Device&>(ASource).FI7043;
}

void TI7043Device::LoadModel(const pugi::xml_node& ANode) {
  SetI7043(static_cast<TI7043Type>(GetXmlIntAttribute(ANode, "moduletype", 1, 0, tI7043)));
}

void TI7043Device::SaveModel(INode& ANode) const {
  ANode.AppendNumber("moduletype", Value(uint8_t(FI7043)));
}

}  // namespace zorvu
