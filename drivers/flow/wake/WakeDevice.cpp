/*
 * The WAKE base device keeps the device number FID, keeps tags tied to the parameter catalogue
 * after a load or an Assign, sends read, write and echo blocks as stuffed frames, and checks each
 * answer before decoding it. A read goes SendBlock → SendFrame, and the answer goes ParseAnswer →
 * WakeCheckAnswer → DecodeAnswer. Commands other than echo, text and word get their request data
 * from GetRequestData and their decoding from a DecodeAnswer override. Writes queued in FWriteTags
 * are turned into blocks by PrepareWriteBlocks, which here fails every one of them. When a write
 * is accepted, AnswerAccepted either applies the written values or makes the read block due for
 * polling again.
 */
#include "drivers/flow/wake/WakeDevice.h"

#include "drivers/flow/wake/WakeCodec.h"
#include "foundation/CodePages.h"
#include "foundation/ConvertErrors.h"
#include "foundation/XmlUtils.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/Quality.h"

namespace zorvu {

namespace {
// Try delay of a device element without "trydelay", ms; a new device takes 1000.
constexpr uint32_t kLoadedTryDelay = 30000;
constexpr uint32_t kNewTryDelay = 1000;
}  // namespace

TWAKEParam::TWAKEParam(const char* AName, const char* AGroup, const char* ADescription, uint16_t AType,
                       int32_t AIndex, TWAKEBlock* AReadBlock, TWAKEBlock* AWriteBlock, bool AScale)
    : TParam(AName, AGroup, ADescription, AType, AIndex, AWriteBlock == nullptr, false), FScale(AScale) {
  SetReadBlock(AReadBlock);
  SetWriteBlock(AWriteBlock);
}

std::unique_ptr<TTag> TWAKETag::CloneSelf() const {
  auto tag = std::make_unique<TWAKETag>();
  tag->Assign(*this);
  return tag;
}

// ---------------------------------------------------------------- settings

TWAKEDevice::TWAKEDevice() {
  // kNewTryDelay applies to a new device and kLoadedTryDelay to a loaded element that has no
  // "trydelay".
  SetTryDefaults({.Count = SIMPLE_POLL_DEFAULT_TRY_COUNT, .NewDelay = kNewTryDelay, .LoadedDelay = kLoadedTryDelay});
}

void TWAKEDevice::InitDefaults() {
  TParamsDevice::InitDefaults();
  FID = 1;
  FAllBloksCommFail = true;
}

void TWAKEDevice::Assign(const TDevice& ASource) {
  TParamsDevice::Assign(ASource);
  // FID is copied only from another WAKE device; the tags are rebound either way.
  if (const auto* source = dynamic_cast<const TWAKEDevice*>(&ASource)) FID = source->FID;
  RebindTags();
  RemoveUnboundTags();
}

void TWAKEDevice::SaveSettings(INode& ANode) const {
  TParamsDevice::SaveSettings(ANode);
  ANode.AppendNumber("id", Value(FID));
}

void TWAKEDevice::LoadSettings(const pugi::xml_node& ANode) {
  TParamsDevice::LoadSettings(ANode);
  // The id is clamped to 0..255, and a missing id gives 1, the same as InitDefaults.
  FID = static_cast<uint8_t>(GetXmlIntAttribute(ANode, "id", 1, 0, 255));
  RebindTags();
  RemoveUnboundTags();
}

void TWAKEDevice::RebindTags() {
  // A tag whose internal name is in the catalogue is rebound to that parameter; any other tag
  // loses its name and its parameter.
  for (int i = 0; i < FTags->Count(); ++i) {
    auto* tag = dynamic_cast<TParamTag*>(FTags->GetItem(i));
    if (!tag) continue;
    if (TParam* param = FindParam(tag->InternalName())) {
      tag->BindParam(*param, false);
    } else {
      tag->SetInternalName("");
      tag->SetParam(nullptr);
    }
  }
}

void TWAKEDevice::RemoveUnboundTags() {
  // The loop runs backwards so that removing a tag does not shift the ones still to be checked.
  for (int i = FTags->Count() - 1; i >= 0; --i) {
    auto* tag = dynamic_cast<TParamTag*>(FTags->GetItem(i));
    if (tag && !FindParam(tag->InternalName())) RemoveTag(tag);
  }
}

Value TWAKEDevice::GetIDTagValue() const { return Value(Address()); }

uint8_t TWAKEDevice::Address() const { return static_cast<uint8_t>(RequestAddress(FID)); }

// ---------------------------------------------------------------- catalogue and blocks

TWAKEBlock* TWAKEDevice::AddBlock(uint8_t ACmd, bool AWriteable) {
  // Each block starts disabled; StartBlocks later enables only the read blocks that have tags.
  auto block = std::make_unique<TWAKEBlock>();
  block->SetCmd(ACmd);
  block->SetWriteable(AWriteable);
  block->SetEnable(false);
  block->SetName("Блок");
  TWAKEBlock* raw = block.get();
  (AWriteable ? FWriteBlocks : FReadBlocks)->Add(std::move(block));
  return raw;
}

void TWAKEDevice::CreateParams() {
  TParamsDevice::CreateParams();
  FReadBlocks->Clear();
  FWriteBlocks->Clear();
  // Clearing both lists drops the blocks of any earlier catalogue; the echo block goes into the
  // read list.
  FEchoBlock = AddBlock(kEchoCmd, false);
}

void TWAKEDevice::StartBlocks() {
  // Read blocks are disabled before the base StartBlocks and then re-enabled by tag use, which
  // keeps an empty block out of polling. Write blocks stay disabled.
  for (int i = 0; i < FReadBlocks->Count(); ++i) FReadBlocks->GetItem(i)->SetEnable(false);
  TParamsDevice::StartBlocks();
  // Only the read blocks in use are polled; the echo block serves the reserve test alone.
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    TBlock* block = FReadBlocks->GetItem(i);
    block->SetEnable(!block->Tags().IsEmpty());
    block->SetTryDelay(FTryDelay);
  }
  for (int i = 0; i < FWriteBlocks->Count(); ++i) FWriteBlocks->GetItem(i)->SetEnable(false);
}

// An echo test block exists only when channel 1 is set.
TBlock* TWAKEDevice::GetTestBlock() { return FChannels[1] ? FEchoBlock : nullptr; }

bool TWAKEDevice::CheckTestAnswer(int) {
  if (!FCheckTask) return false;
  std::vector<uint8_t> frame;
  return WakeCheckAnswer(FCheckTask->GetRecBuff(), kEchoCmd, frame);
}

// ---------------------------------------------------------------- writes

void TWAKEDevice::ProcessWriteTasks() {
  TSimplePollDevice::ProcessWriteTasks();
  if (!FWriteTags->IsEmpty()) PrepareWriteBlocks();
}

void TWAKEDevice::PrepareWriteBlocks() {
  // Each queued tag is taken off the queue and failed with E_FAIL; overrides encode the tags
  // instead.
  while (!FWriteTags->IsEmpty()) {
    TTag* tag = FWriteTags->GetItem(0);
    FWriteTags->Delete(0);
    SetWriteResult(tag, E_FAIL);
  }
}

// ---------------------------------------------------------------- the exchange

void TWAKEDevice::SendFrame(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, uint8_t ACmd,
                            std::span<const uint8_t> AData) {
  // The frame is stuffed after the CRC is added, so the CRC is computed on the raw bytes.
  const std::vector<uint8_t> frame = wake::WakeStuff(wake::BuildFrame(Address(), ACmd, AData));
  SendBuffer(ATask, ABlock, static_cast<uint16_t>(frame.size()), AChannelIndex, frame.data());
}

void TWAKEDevice::SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool) {
  auto* block = dynamic_cast<TWAKEBlock*>(ABlock);
  if (!block) return;
  std::vector<uint8_t> data;
  switch (block->Cmd()) {
    // The echo sends six bytes: five letters and a zero. Text and word requests carry no data. For
    // any other command, a false from GetRequestData disables the block and nothing is sent.
    case kEchoCmd: data = {'Z', 'o', 'r', 'v', 'u', 0}; break;
    case kTextCmd:
    case kWordCmd: break;
    default:
      if (!GetRequestData(block, data)) {
        block->SetEnable(false);
        return;
      }
  }
  SendFrame(ATask, block, AChannelIndex, block->Cmd(), data);
}

void TWAKEDevice::SendWriteRequest(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex) {
  auto* block = dynamic_cast<TWAKEBlock*>(ABlock);
  if (!block) return;
  const uint8_t* data = block->GetWriteBuffPointer();
  // A null write buffer sends a frame with N = 0.
  const size_t size = data ? block->GetWriteBuffSize() : 0;
  SendFrame(ATask, block, AChannelIndex, block->Cmd(), std::span<const uint8_t>(data, size));
}

bool TWAKEDevice::WakeCheckAnswer(std::span<const uint8_t> AReply, uint8_t ACmd, std::vector<uint8_t>& AFrame) {
  wake::TChecked checked = wake::CheckAnswer(AReply, Address(), ACmd);
  if (!checked.Ok) {
    MessageString(checked.Error);
    return false;
  }
  AFrame = std::move(checked.Frame);
  return true;
}

uint16_t TWAKEDevice::ParseAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) {
  auto* block = dynamic_cast<TWAKEBlock*>(ABlock);
  // An empty answer counts as a communication failure before any frame check is made.
  if (!block || AAnswer.empty()) return QualityCommFailure;
  std::vector<uint8_t> frame;
  if (!WakeCheckAnswer(AAnswer, block->Cmd(), frame)) return QualityCommFailure;
  // A write block needs only a checked answer; its data is not decoded.
  if (block->Writeable()) return QualityGood;
  return DecodeAnswer(frame, block);
}

void TWAKEDevice::AnswerAccepted(TBlock* ABlock) {
  // After a write, the written values are applied when polling after a write is off, when there is
  // no read block, or when the first tag is write-only. Otherwise the read block's last poll time
  // is reset to 0.
  if (ABlock->Writeable() && !ABlock->Tags().IsEmpty()) {
    auto* first = dynamic_cast<TParamTag*>(ABlock->Tags().GetItem(0));
    TBlock* readBlock = first && first->Param() ? first->Param()->ReadBlock() : nullptr;
    if (!FPollAfterWrite || !readBlock || first->OnlyForWrite())
      ApplyWrittenValues(ABlock);
    else
      readBlock->SetLastPollTime(0);
  }
  TParamsDevice::AnswerAccepted(ABlock);
}

uint16_t TWAKEDevice::DecodeAnswer(std::span<const uint8_t> AFrame, TWAKEBlock* ABlock) {
  const std::span<const uint8_t> data = wake::FrameData(AFrame);
  Value value;
  switch (ABlock->Cmd()) {
    case kEchoCmd: return QualityGood;
    case kTextCmd: {
      std::string text(data.begin(), data.end());
      // The text ends at the first zero byte and is converted from ANSI to UTF-8.
      text = text.substr(0, text.find('\0'));
      value = Value(AnsiToUtf8(text));
      break;
    }
    case kWordCmd:
      if (data.size() < 2) return QualityDeviceFailure;
      // The word is read low byte first: bytes 0x34 0x12 give 0x1234, which is 4660.
      value = Value(static_cast<uint16_t>(data[0] | (data[1] << 8)));
      break;
    // An unknown command is a device failure here; a subclass override handles its own commands.
    default: return QualityDeviceFailure;
  }
  // Every tag of the block receives the same value.
  for (int i = 0; i < ABlock->Tags().Count(); ++i) ABlock->Tags().GetItem(i)->SetValue(value);
  return QualityGood;
}

}  // namespace zorvu
