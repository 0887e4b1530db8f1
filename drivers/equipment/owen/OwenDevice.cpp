// TOwenDevice and TTRM138: requests, answer checks, the error-answer rule, decoding, writes.
#include "drivers/equipment/owen/OwenDevice.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "drivers/equipment/owen/OwenCodec.h"
#include "foundation/CodePages.h"
#include "foundation/XmlUtils.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/Quality.h"

namespace zorvu {

namespace {

// The parameter's hash from bytes 2 and 3 of a frame, high byte first: bytes 0x12 and 0x34 give
// 0x1234. A frame shorter than four bytes gives 0.
uint16_t FrameHash(const std::vector<uint8_t>& AFrame) {
  return AFrame.size() >= 4 ? static_cast<uint16_t>(AFrame[2] << 8 | AFrame[3]) : 0;
}

// The data bytes the frame declares, bounded by what it holds.
std::vector<uint8_t> FrameData(const std::vector<uint8_t>& AFrame) {
  // Six bytes are the four head bytes plus the two CRC bytes, so the frame must still end with its
  // CRC. The declared count is capped by what lies between head and CRC: a 9-byte frame declaring
  // 4 data bytes yields 3.
  if (AFrame.size() < 6) return {};
  const size_t n = std::min<size_t>(owen::BlockDataSize(AFrame), AFrame.size() - 6);
  return {AFrame.begin() + 4, AFrame.begin() + 4 + static_cast<std::ptrdiff_t>(n)};
}

// Every tag of the block gets the same value.
void SetBlockValue(TBlock* ABlock, const Value& AValue) {
  for (int i = 0; i < ABlock->Tags().Count(); ++i) ABlock->Tags().GetItem(i)->SetValue(AValue);
}

}  // namespace

// An empty description (first character zero) falls back to the parameter's name.
TOwenParam::TOwenParam(const owen::TOwenRow& ARow)
    : TParam(ARow.Name, ARow.Group, *ARow.Description ? ARow.Description : ARow.Name, ARow.Type, 0, ARow.ReadOnly,
             false),
      FHash(ARow.Hash),
      FOffset(ARow.Offset) {}

std::unique_ptr<TTag> TOwenTag::CloneSelf() const {
  auto tag = std::make_unique<TOwenTag>();
  tag->Assign(*this);
  return tag;
}

// ---------------------------------------------------------------- settings

void TOwenDevice::InitDefaults() {
  TParamsDevice::InitDefaults();
  FPermissions = ENABLE_EDIT_DEVICE | ENABLE_ADD_TAGSGROUP | ENABLE_POLL_SWITCH | CHANGE_TAGS_GROUP_SETTINGS;
  FAllBloksCommFail = true;
  FID = 1;
  FAddressSize = 11;
}

// Both lists are cleared first so that a second call does not add the blocks twice. Each catalogue
// row, common rows first, gets a parameter and a read block. A writable row also gets a write
// block. Both blocks carry the row's hash and offset, which Header puts into the frame.
void TOwenDevice::CreateParams() {
  TParamsDevice::CreateParams();
  FReadBlocks->Clear();
  FWriteBlocks->Clear();
  const auto add = [this](const owen::TOwenRow& ARow) {
    TParam* param = AddParam(std::make_unique<TOwenParam>(ARow));
    auto read = std::make_unique<TOwenBlock>();
    read->Hash = ARow.Hash;
    read->Offset = ARow.Offset;
    read->SetName(param->FullName());
    // The raw pointer is taken before the move; after the move `read` is empty, and FReadBlocks
    // owns the block.
    param->SetReadBlock(read.get());
    FReadBlocks->Add(std::move(read));
    if (ARow.ReadOnly) return;
    auto write = std::make_unique<TOwenBlock>();
    write->Hash = ARow.Hash;
    write->Offset = ARow.Offset;
    write->SetWriteable(true);
    write->SetName(param->FullName());
    param->SetWriteBlock(write.get());
    FWriteBlocks->Add(std::move(write));
  };
  for (const owen::TOwenRow& row : owen::OwenCommonRows()) add(row);
  for (const owen::TOwenRow& row : ModelRows()) add(row);
}

// A new poll start does not inherit a pending first error answer.
void TOwenDevice::InitPollState() {
  TParamsDevice::InitPollState();
  FNetErrorsCounter = 0;
}

// The "ID" tag's value wins when it holds one; otherwise the configured FID is used.
Value TOwenDevice::GetIDTagValue() const {
  if (FIDTag) {
    const Value id = FIDTag->GetValue();
    if (!id.IsNull() && !id.IsEmpty()) return id;
  }
  return Value(FID);
}

void TOwenDevice::Assign(const TDevice& ASource) {
  TParamsDevice::Assign(ASource);
  // Only another OWEN device brings the ID and the address size; any other source leaves them
  // unchanged.
  if (const auto* source = dynamic_cast<const TOwenDevice*>(&ASource)) {
    FID = source->FID;
    FAddressSize = source->FAddressSize;
  }
}

void TOwenDevice::LoadSettings(const pugi::xml_node& ANode) {
  TParamsDevice::LoadSettings(ANode);
  FID = static_cast<uint16_t>(GetXmlIntAttribute(ANode, "id", 1, 0, 0xFFFF));
  // SetAddressSize keeps 8 and turns any other value into 11, so "addrsize" 16 loads as 11.
  SetAddressSize(static_cast<uint8_t>(GetXmlIntAttribute(ANode, "addrsize", 11, 0, 255)));
}

void TOwenDevice::SaveSettings(INode& ANode) const {
  TParamsDevice::SaveSettings(ANode);
  ANode.AppendNumber("id", Value(FID));
  ANode.AppendNumber("addrsize", Value(static_cast<int32_t>(FAddressSize)));
}

void TOwenDevice::Stop() {
  TParamsDevice::Stop();
  // Fresh blocks for the next start: a block given up after error answers is polled again.
  for (int i = 0; i < FReadBlocks->Count(); ++i) FReadBlocks->GetItem(i)->SetEnable(true);
}

// ---------------------------------------------------------------- requests

std::vector<uint8_t> TOwenDevice::Header(const TOwenBlock& ABlock, bool ARead) const {
  // Address = ID + offset, cut to 16 bits. With 11-bit addressing, byte 0 holds the top eight of
  // the 11 bits and byte 1 the low three in its top bits. For example, address 17 gives byte 0 = 2
  // and byte 1 = 0x20, or 0x30 with the request flag. The low bits of byte 1 stay 0: no data
  // count.
  const auto address = static_cast<uint16_t>(GetIDTagValue().AsInt64() + ABlock.Offset);
  std::vector<uint8_t> frame(4);
  if (FAddressSize == 11) {
    frame[0] = static_cast<uint8_t>(address >> 3);
    frame[1] = static_cast<uint8_t>((address << 5) & 0xFF);
  } else {
    frame[0] = static_cast<uint8_t>(address);
    frame[1] = 0;
  }
  if (ARead) frame[1] |= owen::kRequestFlag;
  frame[2] = static_cast<uint8_t>(ABlock.Hash >> 8);
  frame[3] = static_cast<uint8_t>(ABlock.Hash & 0xFF);
  return frame;
}

// Header, request flag and CRC, with no data: six bytes, or 14 characters as a packet.
std::vector<uint8_t> TOwenDevice::MakeReadFrame(const TOwenBlock& ABlock) const {
  std::vector<uint8_t> frame = Header(ABlock, true);
  owen::AppendCRC(frame);
  return frame;
}

void TOwenDevice::SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool ARepeat) {
  auto* block = dynamic_cast<TOwenBlock*>(ABlock);
  if (!block) return;
  // Channel 1 uses slot 1; any other index shares slot 0.
  std::vector<uint8_t>& request = FRequests[AChannelIndex == 1 ? 1 : 0];
  request = MakeReadFrame(*block);
  // A resend is the same exchange: an error answer to it counts as the second one.
  if (!ARepeat && ATask == FTask.get()) FNetErrorsCounter = 0;
  const std::string packet = owen::FrameToAscii(request);
  SendBuffer(ATask, ABlock, static_cast<uint16_t>(packet.size()), AChannelIndex,
             reinterpret_cast<const uint8_t*>(packet.data()));
}

// The base class picks the block. The model's PrepareWriteFrame then builds the frame, which is
// stored in the block's write buffer. Null (no write) is returned for a block or parameter that is
// not OWEN, and for an empty frame.
TBlock* TOwenDevice::GetTagWriteBlock(TParamTag* ATag) {
  TBlock* block = TParamsDevice::GetTagWriteBlock(ATag);
  auto* owenBlock = dynamic_cast<TOwenBlock*>(block);
  const auto* param = ATag ? dynamic_cast<const TOwenParam*>(ATag->Param()) : nullptr;
  if (!owenBlock || !param) return nullptr;
  const std::vector<uint8_t> frame = PrepareWriteFrame(*param, *owenBlock, *ATag);
  if (frame.empty()) return nullptr;
  owenBlock->SetWriteBuff(frame.data(), static_cast<uint32_t>(frame.size()));
  return block;
}

void TOwenDevice::SendWriteRequest(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex) {
  if (!ABlock || ABlock->GetWriteBuffSize() == 0) return;
  const uint8_t* data = ABlock->GetWriteBuffPointer();
  // The prepared write frame becomes this channel's request, so the answer is checked against it
  // like a read's answer.
  std::vector<uint8_t>& request = FRequests[AChannelIndex == 1 ? 1 : 0];
  request.assign(data, data + ABlock->GetWriteBuffSize());
  FNetErrorsCounter = 0;
  const std::string packet = owen::FrameToAscii(request);
  SendBuffer(ATask, ABlock, static_cast<uint16_t>(packet.size()), AChannelIndex,
             reinterpret_cast<const uint8_t*>(packet.data()));
}

// ---------------------------------------------------------------- answers

uint16_t TOwenDevice::CheckAnswerFrame(const std::vector<uint8_t>& AReply, const std::vector<uint8_t>& ARequest,
                                       std::vector<uint8_t>& AFrame) {
  // The checks run in order: packet decoding and CRC fail as a link failure, then length and
  // address fail as a device failure. The first failure ends the check with its log line.
  std::string error;
  const std::string_view packet(reinterpret_cast<const char*>(AReply.data()), AReply.size());
  if (owen::AsciiToFrame(packet, AFrame, error) == 0) {
    MessageString(error);
    return QualityCommFailure;
  }
  if (!owen::CheckCRC(AFrame)) {
    MessageString("Несовпадение контрольной суммы");
    return QualityCommFailure;
  }
  // The count is judged against the packet as received, in characters: an answer a few data
  // bytes short of its count passes and is decoded from the bytes it carries.
  if (AFrame.size() < 6 || !owen::PacketSizeCorrect(AFrame, AReply.size())) {
    // The "expected" figure is the declared data count, not a length.
    MessageString(fmt::format("Несоответствие длины принятого пакета, ожидается {}, принято {} байт",
                              owen::BlockDataSize(AFrame), AReply.size()));
    return QualityDeviceFailure;
  }
  if (!owen::IsPacketsForSameDevice(AFrame, ARequest, error)) {
    MessageString(error);
    return QualityDeviceFailure;
  }
  return QualityGood;
}

uint16_t TOwenDevice::ParseAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) {
  if (AAnswer.empty()) return QualityCommFailure;
  // The answer is compared with the request last sent on the channel now in use.
  const std::vector<uint8_t>& request = FRequests[FCurrChannel == 1 ? 1 : 0];
  std::vector<uint8_t> frame;
  const uint16_t checked = CheckAnswerFrame(AAnswer, request, frame);
  if (checked != QualityGood) {
    // A broken answer is not a network error: it breaks a run of two, so the next error answer
    // counts as a first one again.
    FNetErrorsCounter = 0;
    return checked;
  }
  // Trace: the request carries hash H and the answer hash E. On the first answer the count goes 0
  // → 1 and the result is OutOfService. The resend keeps the count (ARepeat), so a second E
  // disables the block. RetryAllowed then refuses it until Stop enables it again. The error code
  // is the first data byte, or 0xFF when no data came.
  if (FrameHash(frame) != FrameHash(request)) {
    // The device's network error: a resend may still get the value; a second one in a row
    // gives the parameter up until the next start.
    if (FNetErrorsCounter == 0) {
      FNetErrorsCounter = 1;
    } else {
      ABlock->SetTryCounter(FTryCount);
      ABlock->SetEnable(false);
      const std::vector<uint8_t> data = FrameData(frame);
      MessageString(fmt::format("Несовпадение хэш суммы параметра в отправленном и принятом пакетах. Ошибка: {}.",
                                owen::GetNetErrorText(data.empty() ? 0xFF : data[0])));
      // The device did answer, so the link is reported up.
      if (FConnectedTag) FConnectedTag->SetValue(Value(true));
    }
    return QualityOutOfService;
  }
  FNetErrorsCounter = 0;
  // A decoding exception leaves the block's tags null but the quality good.
  try {
    return DecodeFrame(ABlock, frame);
  } catch (const std::exception&) {
    SetBlockValue(ABlock, Value::Null());
    return QualityGood;
  }
}

// Only the hashes handled here are decoded; any other hash is reported OutOfService, and a model
// class decodes its own before falling back to this.
uint16_t TOwenDevice::DecodeFrame(TBlock* ABlock, const std::vector<uint8_t>& AFrame) {
  const std::vector<uint8_t> data = FrameData(AFrame);
  switch (FrameHash(AFrame)) {
    case owen::kHashNetError: {
      int64_t value = 0;
      const size_t n = data.size();
      // A signed big-endian integer of 1, 2, 4 or 8 bytes. For example, bytes 0xFF 0xFE give
      // 0xFFFE, shifted left 48 and back arithmetically: −2. Any other length gives null with good
      // quality.
      if (n != 1 && n != 2 && n != 4 && n != 8) {
        SetBlockValue(ABlock, Value::Null());
        return QualityGood;
      }
      for (uint8_t byte : data) value = static_cast<int64_t>(static_cast<uint64_t>(value) << 8 | byte);
      if (n < 8) {
        const int shift = static_cast<int>(64 - 8 * n);
        value = static_cast<int64_t>(static_cast<uint64_t>(value) << shift) >> shift;  // sign of the top byte
      }
      SetBlockValue(ABlock, Value(value));
      return QualityGood;
    }
    case owen::kHashName:
    case owen::kHashVersion: {
      // The text ends at the first zero byte and its characters come last first: bytes 'c', 'b',
      // 'a', 0 give "abc".
      std::string text(data.begin(), data.end());
      text.resize(std::strlen(text.c_str()));  // up to the first zero
      std::reverse(text.begin(), text.end());
      SetBlockValue(ABlock, Value(AnsiToUtf8(text)));
      return QualityGood;
    }
    default: return QualityOutOfService;
  }
}

TBlock* TOwenDevice::GetTestBlock() {
  // The first enabled read block is used, so a parameter given up after error answers is not used
  // for the check. Null is returned without channel 1 or without blocks.
  if (!GetChannel(1) || FReadBlocks->IsEmpty()) return nullptr;
  for (int i = 0; i < FReadBlocks->Count(); ++i)
    if (FReadBlocks->GetItem(i)->GetEnable()) return FReadBlocks->GetItem(i);
  return nullptr;
}

bool TOwenDevice::CheckTestAnswer(int AIndex) {
  if (!FCheckTask) return false;
  const std::vector<uint8_t> reply = FCheckTask->GetRecBuff();
  std::vector<uint8_t> frame;
  // Only CheckAnswerFrame's checks apply. The hash is not compared, so a network error answer from
  // the device still counts as a working link.
  return CheckAnswerFrame(reply, FRequests[AIndex == 1 ? 1 : 0], frame) == QualityGood;
}

// ---------------------------------------------------------------- TRM138

void TTRM138::InitDefaults() {
  TOwenDevice::InitDefaults();
  FDeviceType = dtTRM138;
}

std::unique_ptr<TDevice> TTRM138::CloneSelf() const {
  auto device = MakeDevice<TTRM138>();
  device->Assign(*this);
  return device;
}

uint16_t TTRM138::DecodeFrame(TBlock* ABlock, const std::vector<uint8_t>& AFrame) {
  const std::vector<uint8_t> data = FrameData(AFrame);
  switch (FrameHash(AFrame)) {
    case owen::kHashInput: {
      // Four data bytes are an IEEE single, high byte first: 0x41 0x20 0x00 0x00 give 10.0. Extra
      // bytes are ignored, and fewer than four give null.
      if (data.size() < 4) {
        SetBlockValue(ABlock, Value::Null());
        return QualityGood;
      }
      const uint32_t word = static_cast<uint32_t>(data[0]) << 24 | static_cast<uint32_t>(data[1]) << 16 |
                            static_cast<uint32_t>(data[2]) << 8 | data[3];
      float value = 0;
      std::memcpy(&value, &word, sizeof value);
      SetBlockValue(ABlock, Value(static_cast<double>(value)));
      return QualityGood;
    }
    case owen::kHashOutput:
      // Any nonzero first byte is on; no data gives null.
      SetBlockValue(ABlock, data.empty() ? Value::Null() : Value(data[0] != 0));
      return QualityGood;
    default: return TOwenDevice::DecodeFrame(ABlock, AFrame);
  }
}

std::vector<uint8_t> TTRM138::PrepareWriteFrame(const TOwenParam& AParam, const TOwenBlock& ABlock, TTag& ATag) {
  // Only the output parameter is writable here. Any other gets an empty frame, so GetTagWriteBlock
  // gives no block.
  if (AParam.Hash() != owen::kHashOutput) return {};
  // No request flag (a write) and a data count of 1. The frame is head, the value byte and CRC:
  // seven bytes.
  std::vector<uint8_t> frame = Header(ABlock, false);
  frame[1] |= 1;  // one data byte
  bool on = false;
  try {
    // A write value that cannot be read as a boolean writes 0, off.
    on = ATag.GetWriteValue().AsBoolean();
  } catch (const std::exception&) {
    on = false;
  }
  frame.push_back(on ? 1 : 0);
  owen::AppendCRC(frame);
  return frame;
}

}  // namespace zorvu
