/*
 * Reads Betar water meters over a request-and-answer exchange. TBetarDevice keeps the network
 * number FID, stores it as "id", and takes each request's number from the ID tag, falling back to
 * FID when the tag is missing or empty. TBetarWaterDevice builds one read block of three
 * parameters and sends one 7-byte request per poll. ParseAnswer runs the framing checks first,
 * then the number match, then decodes the two BCD counters and the magnet seconds into the block's
 * tags by each parameter's Index. CheckTestAnswer runs the same two checks on the check task's
 * received bytes.
 */
#include "drivers/flow/betar/BetarDevice.h"

#include "drivers/flow/betar/BetarCodec.h"
#include "foundation/XmlUtils.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/DeviceFactory.h"
#include "model/Quality.h"

namespace zorvu {

namespace {

// The same name serves as the block's name and as every parameter's group.
constexpr const char* kGroup = "Состояние";

struct TBetarRow {
  const char* Name;
  const char* Description;
};
// By Index: the answer field each parameter takes.
constexpr TBetarRow kRows[] = {
    {"Прямой поток", "Накопленные показания счетчика (прямой поток)"},
    {"Обратный поток", "Накопленные показания счетчика (обратный поток)"},
    {"Магнитное воздейтвие", "Количество секунд магнитного воздействия"},
};
// These values follow the order of kRows because CreateParams hands out Index by position: row 0
// gets kForward, row 2 gets kMagnet. Reordering kRows alone changes which answer field each tag
// receives.
enum : int32_t { kForward = 0, kReverse = 1, kMagnet = 2 };

}  // namespace

std::unique_ptr<TTag> TBetarTag::CloneSelf() const {
  // Creating the derived type first keeps the clone a TBetarTag, so Assign copies into the same
  // dynamic type.
  auto tag = std::make_unique<TBetarTag>();
  tag->Assign(*this);
  return tag;
}

// ---------------------------------------------------------------- TBetarDevice

void TBetarDevice::InitDefaults() {
  TParamsDevice::InitDefaults();
  FPermissions = ENABLE_EDIT_DEVICE | ENABLE_ADD_TAGSGROUP | ENABLE_POLL_SWITCH | CHANGE_TAGS_GROUP_SETTINGS;
  // This matches the default that LoadSettings uses when "id" is missing.
  FID = 1;
}

void TBetarDevice::Assign(const TDevice& ASource) {
  TParamsDevice::Assign(ASource);
  // FID is copied only from another TBetarDevice; from any other device type, only the base copy
  // applies and FID keeps its value.
  if (const auto* source = dynamic_cast<const TBetarDevice*>(&ASource)) FID = source->FID;
}

void TBetarDevice::SaveSettings(INode& ANode) const {
  TParamsDevice::SaveSettings(ANode);
  ANode.AppendNumber("id", Value(FID));
}

void TBetarDevice::LoadSettings(const pugi::xml_node& ANode) {
  TParamsDevice::LoadSettings(ANode);
  // A missing attribute gives 1, and the bounds passed match the full uint32_t range that FID is
  // cast to.
  FID = static_cast<uint32_t>(GetXmlIntAttribute(ANode, "id", 1, 0, 0xFFFFFFFFLL));
}

Value TBetarDevice::GetIDTagValue() const {
  // An ID tag that holds a value takes precedence over the stored setting; a null or empty value
  // falls back to FID.
  if (FIDTag) {
    const Value id = FIDTag->GetValue();
    if (!id.IsNull() && !id.IsEmpty()) return id;
  }
  return Value(FID);
}

uint32_t TBetarDevice::Number() const {
  try {
    // The cast keeps only the low 32 bits, so 4294967297 becomes 1; a value that AsInt64 cannot
    // convert throws, and FID is used instead.
    return static_cast<uint32_t>(GetIDTagValue().AsInt64());
  } catch (const std::exception&) {
    return FID;
  }
}

int TBetarDevice::CheckAnswer(std::span<const uint8_t> AReply, size_t AExpectedSize, uint16_t& AQuality) {
  const betar::TChecked checked = betar::CheckAnswer(AReply, AExpectedSize);
  AQuality = checked.Quality;
  // Only a good quality returns the answer's offset; otherwise the codec's text is logged and -1
  // tells callers to stop.
  if (checked.Quality != QualityGood) {
    MessageString(checked.Error);
    return -1;
  }
  return checked.Offset;
}

// ---------------------------------------------------------------- TBetarWaterDevice

void TBetarWaterDevice::InitDefaults() {
  TBetarDevice::InitDefaults();
  FDeviceType = dtBetarWater;
}

void TBetarWaterDevice::CreateParams() {
  TParamsDevice::CreateParams();
  // Clearing both lists leaves the single block created below, and no write block is ever created,
  // consistent with the refusal of writes.
  FReadBlocks->Clear();
  FWriteBlocks->Clear();
  auto block = std::make_unique<TBetarBlock>();
  block->SetName(kGroup);
  TBetarBlock* raw = block.get();
  FReadBlocks->Add(std::move(block));
  // Index counts from 0 in kRows order, giving each parameter the value that ParseAnswer switches
  // on.
  int32_t index = 0;
  for (const TBetarRow& row : kRows)
    AddParam(std::make_unique<TBetarParam>(row.Name, kGroup, row.Description, varLongWord, index++))
        ->SetReadBlock(raw);
}

std::unique_ptr<TDevice> TBetarWaterDevice::CloneSelf() const {
  auto device = MakeDevice<TBetarWaterDevice>();
  device->Assign(*this);
  return device;
}

void TBetarWaterDevice::SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool) {
  // The number is read at every send, so a changed ID tag takes effect on the next request.
  const auto request = betar::MakeRequest(Number());
  SendBuffer(ATask, ABlock, static_cast<uint16_t>(request.size()), AChannelIndex, request.data());
}

int TBetarWaterDevice::CheckAnswer(std::span<const uint8_t> AReply, size_t AExpectedSize, uint16_t& AQuality) {
  const int offset = TBetarDevice::CheckAnswer(AReply, AExpectedSize, AQuality);
  if (offset < 0) return offset;
  // The number is compared on the answer starting at its 0x5A, so any noise skipped before it does
  // not shift the fields.
  if (betar::AnswerNumber(AReply.subspan(static_cast<size_t>(offset))) != Number()) {
    AQuality = QualityCommFailure;
    MessageString("Пришел ответ от устройства с другим номером!");
    return -1;
  }
  return offset;
}

uint16_t TBetarWaterDevice::ParseAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) {
  uint16_t quality = QualityCommFailure;
  const int offset = CheckAnswer(AAnswer, betar::kAnswerSize, quality);
  if (offset < 0) return quality;
  // All decoders below count their offsets from the answer's 0x5A, not from the start of the
  // reply.
  const std::span<const uint8_t> answer = std::span<const uint8_t>(AAnswer).subspan(static_cast<size_t>(offset));
  const std::optional<uint32_t> forward = betar::DecodeCounter(answer, betar::kForwardOffset);
  const std::optional<uint32_t> reverse = betar::DecodeCounter(answer, betar::kReverseOffset);
  // A counter that is no BCD leaves no value of the answer standing.
  const bool valid = forward && reverse;
  for (int i = 0; i < ABlock->Tags().Count(); ++i) {
    TTag* tag = ABlock->Tags().GetItem(i);
    const auto* bound = dynamic_cast<TParamTag*>(tag);
    const TParam* param = bound ? bound->Param() : nullptr;
    // Tags not bound to a parameter get null. When either counter is not BCD, every tag gets null,
    // the magnet seconds included.
    if (!valid || !param) {
      tag->SetValue(Value::Null());
      continue;
    }
    switch (param->Index()) {
      case kForward: tag->SetValue(Value(*forward)); break;
      case kReverse: tag->SetValue(Value(*reverse)); break;
      case kMagnet: tag->SetValue(Value(betar::DecodeMagnetSeconds(answer))); break;
      default: tag->SetValue(Value::Null()); break;
    }
  }
  return QualityGood;
}

bool TBetarWaterDevice::CheckTestAnswer(int) {
  // Without a check task there is nothing to test. The quality produced by the check is discarded,
  // and only whether an offset was found matters.
  if (!FCheckTask) return false;
  uint16_t quality = 0;
  return CheckAnswer(FCheckTask->GetRecBuff(), betar::kAnswerSize, quality) >= 0;
}

}  // namespace zorvu
