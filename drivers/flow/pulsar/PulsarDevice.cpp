// TPulsarDevice: catalogue, requests, answers, the clock write and the tag's correction.
#include "drivers/flow/pulsar/PulsarDevice.h"

#include <fmt/format.h>

#include <algorithm>

#include "drivers/modbus/Modbus.h"
#include "foundation/FormatSettings.h"
#include "foundation/ConvertErrors.h"
#include "foundation/TimeUtils.h"
#include "foundation/XmlUtils.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/Quality.h"

namespace zorvu {

namespace {

constexpr const char* kClockGroup = "Системное время";

// All clock rows share read code fnReadClock and write code fnWriteClock with sub-code 0, so they
// form one read block and one write block. Index 0..5 selects a field of the clock record, and -1
// selects the combined date and time.
constexpr TPulsarRow kClockRows[] = {
    {kClockGroup, "Год", nullptr, pulsar::fnReadClock, 0, pulsar::fnWriteClock, 0, 0, varWord, false, false},
    {kClockGroup, "Месяц", nullptr, pulsar::fnReadClock, 0, pulsar::fnWriteClock, 0, 1, varByte, false, false},
    {kClockGroup, "День", nullptr, pulsar::fnReadClock, 0, pulsar::fnWriteClock, 0, 2, varByte, false, false},
    {kClockGroup, "Час", nullptr, pulsar::fnReadClock, 0, pulsar::fnWriteClock, 0, 3, varByte, false, false},
    {kClockGroup, "Минута", nullptr, pulsar::fnReadClock, 0, pulsar::fnWriteClock, 0, 4, varByte, false, false},
    {kClockGroup, "Секунда", nullptr, pulsar::fnReadClock, 0, pulsar::fnWriteClock, 0, 5, varByte, false, false},
    {kClockGroup, "Дата и время", nullptr, pulsar::fnReadClock, 0, pulsar::fnWriteClock, 0, -1, varDate, false, false},
};

// These are the read codes SendBlock can frame; AddBlock marks a read block with any other code as
// refused.
bool SendableRead(uint8_t ACmd) {
  return ACmd == pulsar::fnValues || ACmd == pulsar::fnAverages || ACmd == pulsar::fnWeights ||
         ACmd == pulsar::fnReadClock || ACmd == pulsar::fnReadParam;
}

// Only fnWriteClock is framed by SendWriteRequest. The other codes here get a write block that is
// not refused but is failed when a write is attempted.
bool KnownWrite(uint8_t ACmd) {
  return ACmd == pulsar::fnWriteClock || ACmd == pulsar::fnWriteValues || ACmd == pulsar::fnWriteWeights ||
         ACmd == pulsar::fnWriteParam;
}

TPulsarParam* ParamOf(TTag* ATag) {
  auto* tag = dynamic_cast<TParamTag*>(ATag);
  // Yields null for tags not bound to a Pulsar parameter; decoders then leave such tags without a
  // value.
  return tag ? dynamic_cast<TPulsarParam*>(tag->Param()) : nullptr;
}

// The decoded number, plus the tag's correction where the parameter asks for it.
Value Corrected(TTag* ATag, const TPulsarParam& AParam, double AValue, bool AInteger) {
  auto* tag = dynamic_cast<TPulsarTag*>(ATag);
  // The correction is added only when the parameter enables it and the tag is a TPulsarTag.
  // Otherwise an integer request truncates toward zero, so 3.9 becomes 3.
  if (AParam.EnableCorrection() && tag) return Value(tag->Correction() + AValue);
  return AInteger ? Value(static_cast<int32_t>(AValue)) : Value(AValue);
}

}  // namespace

// ---------------------------------------------------------------- tag

void TPulsarTag::SetCorrectValue(const Value& AValue) {
  try {
    // A value that cannot be converted falls back to zero in the tag's type, and then to plain
    // int32 zero; every path assigns FCorrectValue.
    FCorrectValue = VarAsType(AValue, GetvType());
  } catch (const std::exception&) {
    try {
      FCorrectValue = VarAsType(Value(int32_t{0}), GetvType());
    } catch (const std::exception&) {
      FCorrectValue = Value(int32_t{0});
    }
  }
}

double TPulsarTag::Correction() const {
  try {
    // A null, empty or unconvertible correction counts as 0.
    if (FCorrectValue.IsNull() || FCorrectValue.IsEmpty()) return 0;
    return FCorrectValue.AsDouble();
  } catch (const std::exception&) {
    return 0;
  }
}

std::string TPulsarTag::CorrectValueAsString() {
  // Floating types are formatted from Correction(), so an unset correction shows as 0.
  if (GetvType() == varSingle || GetvType() == varDouble) return FloatToStr(Correction());
  try {
    return GetValue().AsString();
  } catch (const std::exception&) {
    return {};
  }
}

void TPulsarTag::Assign(const TTag& ASource) {
  TParamTag::Assign(ASource);
  // The copy goes through SetCorrectValue, so it gets the same conversion and fallbacks as a value
  // set directly.
  if (const auto* source = dynamic_cast<const TPulsarTag*>(&ASource)) SetCorrectValue(source->FCorrectValue);
}

std::unique_ptr<TTag> TPulsarTag::CloneSelf() const {
  auto tag = std::make_unique<TPulsarTag>();
  tag->Assign(*this);
  return tag;
}

void TPulsarTag::SaveSettings(INode& ANode) const {
  TParamTag::SaveSettings(ANode);
  // The attribute is written only when a correction is set; LoadSettings reads a missing attribute
  // as 0.
  if (!FCorrectValue.IsEmpty() && !FCorrectValue.IsNull()) ANode.AppendNumber("correction", FCorrectValue);
}

void TPulsarTag::LoadSettings(const pugi::xml_node& ANode) {
  TParamTag::LoadSettings(ANode);
  const std::string text = GetXmlAttribute(ANode, "correction", std::string());
  double correction = 0;
  try {
    // Unparsable text also gives 0, and the result passes through SetCorrectValue so it takes the
    // tag's type.
    if (!text.empty()) correction = StrToFloat(text);
  } catch (const std::exception&) {
    correction = 0;
  }
  SetCorrectValue(Value(correction));
}

// ---------------------------------------------------------------- catalogue

void TPulsarDevice::CreateParams() {
  TParamsDevice::CreateParams();
  BuildCatalogue();
}

void TPulsarDevice::BuildCatalogue() {
  // Parameters and both block lists are cleared first, so rebuilding never duplicates blocks. The
  // clock rows come first for every model.
  ClearCatalogue();
  FReadBlocks->Clear();
  FWriteBlocks->Clear();
  AddRows(kClockRows);
  AddRows(ModelRows());
}

TPulsarBlock* TPulsarDevice::AddBlock(uint8_t ACmd, uint8_t ASubCmd, bool AWriteable) {
  // Blocks are shared by code and sub-code within the read list or the write list. The seven clock
  // rows, for example, end up in one read block and one write block.
  TBlocksList& list = AWriteable ? *FWriteBlocks : *FReadBlocks;
  for (int i = 0; i < list.Count(); ++i) {
    auto* block = static_cast<TPulsarBlock*>(list.GetItem(i));
    if (block->Cmd() == ACmd && block->SubCmd() == ASubCmd) return block;
  }
  auto block = std::make_unique<TPulsarBlock>();
  block->SetName("Блок");
  block->SetCodes(ACmd, ASubCmd);
  // New blocks start disabled and hidden from configuration; what enables them lies outside these
  // lines, except for the clock write below.
  block->SetEnable(false);
  block->SetEnableConfig(false);
  block->SetEnableOPC(false);
  block->SetTemporary(false);
  block->SetWriteable(AWriteable);
  // The refused flag is read by IsBlockNeeded and StartBlocks, so a block with a code this driver
  // cannot frame is never polled.
  block->SetRefused(AWriteable ? !KnownWrite(ACmd) : !SendableRead(ACmd));
  TPulsarBlock* raw = block.get();
  list.Add(std::move(block));
  return raw;
}

void TPulsarDevice::AddRows(std::span<const TPulsarRow> ARows) {
  for (const TPulsarRow& row : ARows) {
    TParam* param = AddParam(std::make_unique<TPulsarParam>(row.Name, row.Group,
                                                            row.Description ? row.Description : row.Name, row.Type,
                                                            row.Index, row.ReadOnly, row.Correction));
    param->SetReadBlock(AddBlock(row.ReadCmd, row.ReadSub, false));
    // A write code of 0 means the parameter gets no write block at all.
    if (row.WriteCmd != 0) param->SetWriteBlock(AddBlock(row.WriteCmd, row.WriteSub, true));
  }
}

uint16_t TPulsarDevice::NextPacketID(int AChannelIndex) {
  const uint16_t id = NextModbusTransactionId();
  // Channel index 1 records its identifier in slot 1; every other index uses slot 0.
  FPacketIds[AChannelIndex == 1 ? 1 : 0] = id;
  return id;
}

// ---------------------------------------------------------------- settings

TPulsarDevice::TPulsarDevice() { SetTryDefaults({.Count = 3, .NewDelay = 1000, .LoadedDelay = 1000}); }

void TPulsarDevice::InitDefaults() {
  TParamsDevice::InitDefaults();
  FPermissions = ENABLE_EDIT_DEVICE | ENABLE_ADD_TAGSGROUP | ENABLE_POLL_SWITCH | CHANGE_TAGS_GROUP_SETTINGS;
  // A block that stays unanswered fails alone and the next due block is asked.
  FAllBloksCommFail = true;
  FID = 1;
}

void TPulsarDevice::Assign(const TDevice& ASource) {
  TParamsDevice::Assign(ASource);
  if (const auto* source = dynamic_cast<const TPulsarDevice*>(&ASource)) FID = source->FID;
}

void TPulsarDevice::SaveSettings(INode& ANode) const {
  TParamsDevice::SaveSettings(ANode);
  ANode.AppendNumber("id", Value(FID));
}

void TPulsarDevice::LoadSettings(const pugi::xml_node& ANode) {
  TParamsDevice::LoadSettings(ANode);
  // The number is stored signed. A negative value reaches EncodeAddress, which turns it into the
  // zero address.
  FID = static_cast<int32_t>(GetXmlIntAttribute(ANode, "id", 1, INT32_MIN, INT32_MAX));
}

Value TPulsarDevice::GetIDTagValue() const {
  if (FIDTag) {
    const Value id = FIDTag->GetValue();
    if (!id.IsNull() && !id.IsEmpty()) return id;
  }
  return Value(FID);
}

int64_t TPulsarDevice::Number() const {
  try {
    return GetIDTagValue().AsInt64();
  } catch (const std::exception&) {
    // A tag value that cannot be read as an integer falls back to the stored FID.
    return FID;
  }
}

// ---------------------------------------------------------------- start, enable

bool TPulsarDevice::IsBlockNeeded(TBlock* ABlock) {
  auto* block = dynamic_cast<TPulsarBlock*>(ABlock);
  // Refused blocks are never reported as needed, whatever the base decides.
  return TParamsDevice::IsBlockNeeded(ABlock) && !(block && block->Refused());
}

void TPulsarDevice::StartBlocks() {
  TParamsDevice::StartBlocks();
  // The clock read before a stop is old news: one field waits for a new read.
  FClockKnown = false;
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    auto* block = static_cast<TPulsarBlock*>(FReadBlocks->GetItem(i));
    // Only refused read blocks that carry tags are failed, and this happens once per start rather
    // than once per poll.
    if (!block->Refused() || block->Tags().IsEmpty()) continue;
    // Sent, it could only fail: it fails here, once, and the rest of the device polls on.
    ErrorString(fmt::format("Блок опроса с неизвестной командой №{}!", block->Cmd()));
    block->SetQuality(QualityDeviceFailure);
    SetTagsQuality(QualityDeviceFailure, block);
    UpdateTagsState(block);
  }
}

void TPulsarDevice::ProcessEnableTag() {
  TParamsDevice::ProcessEnableTag();
  // The code below runs only when the device has just been disabled while still marked connected.
  if (TagBool(FEnableTag) || !TagBool(FConnectedTag)) return;
  // Read values turn uncertain, and both channel indexes 0 and 1 are marked disconnected.
  ResetReadBlocks(QualityUncertain, true);
  SetTagsQuality(QualityUncertain, nullptr);
  UpdateTagsState(nullptr);
  if (FConnectedTag) FConnectedTag->SetValue(Value(false));
  SetChannelConnected(0, false);
  SetChannelConnected(1, false);
}

// ---------------------------------------------------------------- requests

void TPulsarDevice::QueueFrame(TChannelTask* ATask, TPulsarBlock* ABlock, std::span<const uint8_t> AData,
                               int AChannelIndex) {
  // The address is recomputed from Number() and a fresh packet identifier is taken for every
  // frame. CheckAnswer later compares the answer with this same buffer.
  const std::vector<uint8_t> frame =
      pulsar::BuildFrame(pulsar::EncodeAddress(Number()), ABlock->Cmd(), AData, NextPacketID(AChannelIndex));
  SendBuffer(ATask, ABlock, static_cast<uint16_t>(frame.size()), AChannelIndex, frame.data());
}

std::vector<int32_t> TPulsarDevice::GetChannelsList(TBlock* ABlock) const {
  std::vector<int32_t> channels;
  for (int i = 0; i < ABlock->Tags().Count(); ++i)
    if (const TPulsarParam* param = ParamOf(ABlock->Tags().GetItem(i))) channels.push_back(param->Index());
  // The channels come back sorted and without duplicates, so tags for channels 5, 2 and 5 give {2,
  // 5}. The decoders use a channel's position in this list as its slot in the answer.
  std::sort(channels.begin(), channels.end());
  channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
  return channels;
}

void TPulsarDevice::SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool) {
  auto* block = static_cast<TPulsarBlock*>(ABlock);
  std::vector<uint8_t> data;
  switch (block->Cmd()) {
    case pulsar::fnValues:
    case pulsar::fnAverages:
    case pulsar::fnWeights: {
      const uint32_t mask = pulsar::ChannelMask(GetChannelsList(block));
      // The mask is sent low byte first: channels {1, 9} give 0x101, sent as 01 01 00 00.
      for (int shift = 0; shift < 32; shift += 8) data.push_back(static_cast<uint8_t>(mask >> shift));
      break;
    }
    case pulsar::fnReadClock:
      break;
    case pulsar::fnReadParam:
      // A parameter read sends the sub-code followed by a zero byte.
      data = {block->SubCmd(), 0};
      break;
    default:
      // Refused blocks are never enabled; nothing is sent for one all the same.
      block->SetEnable(false);
      return;
  }
  QueueFrame(ATask, block, data, AChannelIndex);
}

void TPulsarDevice::SendWriteRequest(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex) {
  auto* block = static_cast<TPulsarBlock*>(ABlock);
  // Only a 6-byte clock write is framed; any other write block is failed and disabled without
  // sending.
  if (block->Cmd() != pulsar::fnWriteClock || block->GetWriteBuffSize() != pulsar::kClockSize) {
    // Values, pulse weights and parameters have no write request this driver can frame.
    SetBlockWriteResult(block, E_FAIL);
    block->SetEnable(false);
    return;
  }
  // The buffer holds the clock record that ProcessWriteTasks copied from FClock.
  QueueFrame(ATask, block, std::span<const uint8_t>(block->GetWriteBuffPointer(), pulsar::kClockSize),
             AChannelIndex);
}

// ---------------------------------------------------------------- writes

TPulsarDevice::TClockWrite TPulsarDevice::ApplyClockWrite(int32_t AIndex, const Value& AValue) {
  // A year outside 2000..2255 would wrap in the record; the other fields keep a clock's ranges.
  auto fits = [](int64_t AField) { return AField >= 0 && AField <= 255; };
  // Per-field bounds: the year offset 0..255, month 1..12, day 1..31, hour 0..23, minute and
  // second 0..59.
  static constexpr std::array<std::pair<int64_t, int64_t>, pulsar::kClockSize> kFieldRange{
      {{0, 255}, {1, 12}, {1, 31}, {0, 23}, {0, 59}, {0, 59}}};
  if (AIndex == -1) {
    int year, month, day, hour, minute, second, msec;
    DecodeDateTime(AValue.AsDateTime(), year, month, day, hour, minute, second, msec);
    // The year is stored as an offset from 2000: 2024 gives 24, while 1999 gives -1 and is
    // refused.
    if (!fits(int64_t(year) - 2000)) return TClockWrite::Invalid;
    FClock = {static_cast<uint8_t>(year - 2000), static_cast<uint8_t>(month), static_cast<uint8_t>(day),
              static_cast<uint8_t>(hour), static_cast<uint8_t>(minute), static_cast<uint8_t>(second)};
    FClockKnown = true;
    return TClockWrite::Done;
  }
  // Indexes other than -1 and 0..5 are refused.
  if (AIndex < 0 || AIndex >= static_cast<int32_t>(pulsar::kClockSize)) return TClockWrite::Invalid;
  // One field goes with the others of the last clock read: without one they would be zeros.
  if (!FClockKnown) return TClockWrite::NoClock;
  // Index 0 takes a full year, so writing 2030 stores 30.
  const int64_t value = AValue.AsInt64() - (AIndex == 0 ? 2000 : 0);
  const auto [low, high] = kFieldRange[static_cast<size_t>(AIndex)];
  if (value < low || value > high) return TClockWrite::Invalid;
  // Only this field changes; the others keep the values of the last read or the last accepted
  // write.
  FClock[static_cast<size_t>(AIndex)] = static_cast<uint8_t>(value);
  return TClockWrite::Done;
}

void TPulsarDevice::ProcessWriteTasks() {
  TSimplePollDevice::ProcessWriteTasks();
  while (!FWriteTags->IsEmpty()) {
    // Each pending tag is taken off the front of the queue and handled exactly once.
    TTag* tag = FWriteTags->GetItem(0);
    FWriteTags->Delete(0);
    auto* paramTag = dynamic_cast<TParamTag*>(tag);
    if (!paramTag) continue;
    TParam* param = FindParam(paramTag->InternalName());
    if (!param || !param->WriteBlock()) continue;
    auto* block = static_cast<TPulsarBlock*>(param->WriteBlock());
    if (block->Cmd() != pulsar::fnWriteClock) {
      // Values, pulse weights and parameters have no write request this driver can frame.
      if (FWriteRefusalsLogged.insert(tag->FullName()).second)
        MessageString(fmt::format("Запись тега \"{}\" не поддерживается: для этого параметра нет запроса записи",
                                  tag->FullName()));
      SetBlockWriteResult(block, E_FAIL);
      continue;
    }
    TClockWrite result = TClockWrite::Invalid;
    try {
      // A value that cannot be converted to a date or an integer throws, and the result stays
      // Invalid.
      result = ApplyClockWrite(param->Index(), tag->GetWriteValue());
    } catch (const std::exception&) {
    }
    if (result != TClockWrite::Done) {
      MessageString(result == TClockWrite::NoClock
                        ? fmt::format("Запись тега \"{}\" отклонена: часы прибора ещё не прочитаны", tag->FullName())
                        : fmt::format("Недопустимое значение для записи в тег \"{}\"", tag->FullName()));
      SetBlockWriteResult(block, E_FAIL);
      continue;
    }
    // Several clock tags handled in one pass each change FClock, and the buffer is rewritten each
    // time, so the last copy carries every change. Zeroing the last poll time makes the block due
    // at once.
    block->SetWriteBuff(FClock.data(), static_cast<uint32_t>(FClock.size()));
    block->SetEnable(true);
    block->SetLastPollTime(0);
  }
}

// ---------------------------------------------------------------- answers

uint16_t TPulsarDevice::ParseAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) {
  return DecodeAnswer(ABlock, AAnswer).Quality;
}

TAnswerResult TPulsarDevice::DecodeAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) {
  // The flag is reset for every answer and set only after the framing checks pass.
  FAnswerPassed = false;
  // An empty answer counts as a timeout.
  if (AAnswer.empty()) return TAnswerResult::Failed(TAnswerKind::Timeout, QualityCommFailure);
  auto* block = static_cast<TPulsarBlock*>(ABlock);
  // The answer is checked against the request buffer of FTask, so the address and packet
  // identifier are compared with what was actually sent.
  const pulsar::TChecked checked = pulsar::CheckAnswer(AAnswer, FTask->SendBuff());
  if (!checked.Ok) {
    MessageString(checked.Error);
    IncCounter(FBadTag);
    return TAnswerResult::Failed(checked.Foreign ? TAnswerKind::ForeignAddress : TAnswerKind::BadCheck,
                                 QualityCommFailure);
  }
  FAnswerPassed = true;
  // Byte 4 is the function code. The checks guarantee at least 11 bytes, so the error code at byte
  // 6 is present.
  if (AAnswer[4] == pulsar::fnError) {
    const uint8_t code = AAnswer[pulsar::kDataOffset];
    MessageString(pulsar::ErrorText(code));
    IncCounter(FBadTag);
    // This quality is kept for RetryRefused, which applies it to the block.
    FAnswerQuality = QualityDeviceFailure;
    return TAnswerResult::Failed(TAnswerKind::Exception, QualityDeviceFailure, code);
  }
  uint16_t quality = QualityCommFailure;
  switch (AAnswer[4]) {
    case pulsar::fnValues:
    case pulsar::fnAverages: quality = DecodeValuesAnswer(block, AAnswer); break;
    case pulsar::fnReadClock: quality = DecodeClock(block, AAnswer); break;
    case pulsar::fnWriteClock: quality = DecodeClockWriteAnswer(AAnswer); break;
    case pulsar::fnWeights: quality = DecodeSingleValues(block, AAnswer); break;
    case pulsar::fnReadParam: quality = DecodeParamAnswer(block, AAnswer); break;
    // An unknown function code keeps QualityCommFailure, and the answer is reported as WrongReply.
    default: break;
  }
  if (quality == QualityGood) return TAnswerResult::Good();
  FAnswerQuality = quality;
  return TAnswerResult::Failed(TAnswerKind::WrongReply, quality);
}

void TPulsarDevice::RetryRefused(TBlock* ABlock) {
  // Uses the quality stored by the last failed DecodeAnswer. Write blocks get E_FAIL, read blocks
  // get the quality on their tags, and the block is disabled before the cursor moves on.
  ABlock->SetQuality(FAnswerQuality);
  if (ABlock->Writeable()) SetBlockWriteResult(ABlock, E_FAIL);
  else SetTagsQuality(FAnswerQuality, ABlock);
  ABlock->SetEnable(false);
  AdvanceCursor(ABlock);
  UpdateTagsState(ABlock);
}

bool TPulsarDevice::CheckTestAnswer(int) {
  if (!FCheckTask) return false;
  const std::vector<uint8_t> answer = FCheckTask->GetRecBuff();
  const std::vector<uint8_t>& request = FCheckTask->SendBuff();
  // Four bytes are needed for the address comparison, and the size must fit the uint16_t that
  // CheckModbusCRC takes.
  if (answer.size() < 4 || request.size() < 4 || answer.size() > 0xFFFF) return false;
  // The test answer checks only the CRC and the address, not the length byte or the packet
  // identifier.
  return CheckModbusCRC(answer.data(), static_cast<uint16_t>(answer.size())) &&
         std::equal(request.begin(), request.begin() + 4, answer.begin());
}

// ---------------------------------------------------------------- decoders

uint16_t TPulsarDevice::DecodeClock(TPulsarBlock* ABlock, std::span<const uint8_t> AAnswer) {
  const std::span<const uint8_t> data = pulsar::AnswerData(AAnswer);
  // With fewer than 6 data bytes, FClock and FClockKnown stay as they were.
  if (data.size() < pulsar::kClockSize) return QualityDeviceFailure;
  std::copy_n(data.begin(), pulsar::kClockSize, FClock.begin());
  // The record is stored before the tags are set, so a later single-field write builds on this
  // read.
  FClockKnown = true;
  for (int i = 0; i < ABlock->Tags().Count(); ++i) {
    TTag* tag = ABlock->Tags().GetItem(i);
    const TPulsarParam* param = ParamOf(tag);
    const int32_t index = param ? param->Index() : -2;
    // The year tag adds 2000 back, so 24 reads as 2024.
    if (index == 0) tag->SetValue(Value(static_cast<uint16_t>(FClock[0] + 2000)));
    else if (index >= 1 && index <= 5) tag->SetValue(Value(FClock[static_cast<size_t>(index)]));
    else if (index == -1) {
      TDateTime date = 0, time = 0;
      // An impossible record, such as month 13, makes the combined tag null instead of a date.
      if (TryEncodeDate(FClock[0] + 2000, FClock[1], FClock[2], date) &&
          TryEncodeTime(FClock[3], FClock[4], FClock[5], 0, time))
        tag->SetValue(Value::FromDate(date + time));
      else
        tag->SetValue(Value::Null());
    } else {
      tag->SetValue(Value::Null());
    }
  }
  return QualityGood;
}

uint16_t TPulsarDevice::DecodeClockWriteAnswer(std::span<const uint8_t> AAnswer) {
  // A clock-write answer must have length byte 14, which is 10 frame bytes plus 4 data bytes. A
  // first data byte of 1 means the write was accepted; any other value gives QualityConfigError.
  if (AAnswer.size() < pulsar::kMinFrame || AAnswer[5] != 14) return QualityDeviceFailure;
  return AAnswer[pulsar::kDataOffset] == 1 ? QualityGood : QualityConfigError;
}

uint16_t TPulsarDevice::DecodeParamAnswer(TPulsarBlock* ABlock, std::span<const uint8_t> AAnswer) {
  // A parameter answer must have length byte 18, which means 8 data bytes.
  if (AAnswer.size() < pulsar::kMinFrame || AAnswer[5] != 18) return QualityDeviceFailure;
  const std::span<const uint8_t> data = pulsar::AnswerData(AAnswer);
  for (int i = 0; i < ABlock->Tags().Count(); ++i) {
    TTag* tag = ABlock->Tags().GetItem(i);
    const TPulsarParam* param = ParamOf(tag);
    switch (ABlock->SubCmd()) {
      // The flag is true only when the word reads as 1; missing bytes compare as no value and give
      // false.
      case 1: tag->SetValue(Value(pulsar::ReadU16(data, 0) == uint16_t{1})); break;
      case 3:
      case 4: tag->SetValue(Value(*pulsar::ReadFloat(data, 0))); break;
      case 5: tag->SetValue(Value(*pulsar::ReadU16(data, 0))); break;
      case 6: {
        const int32_t bit = param ? param->Index() : -1;
        // Index selects a bit of the first data byte: with data[0] = 0x0C, both Index 2 and Index
        // 3 read true.
        tag->SetValue(bit >= 0 && bit < 8 ? Value((data[0] >> bit & 1) != 0) : Value::Null());
        break;
      }
      case 12: tag->SetValue(Value(static_cast<int32_t>(*pulsar::ReadU32(data, 0)))); break;
      default: break;
    }
  }
  return QualityGood;
}

uint16_t TPulsarDevice::DecodeSingleValues(TPulsarBlock* ABlock, std::span<const uint8_t> AAnswer) {
  const std::span<const uint8_t> data = pulsar::AnswerData(AAnswer);
  // At least one 4-byte slot must be present.
  if (data.size() < 4) return QualityDeviceFailure;
  const std::vector<int32_t> channels = GetChannelsList(ABlock);
  for (int i = 0; i < ABlock->Tags().Count(); ++i) {
    TTag* tag = ABlock->Tags().GetItem(i);
    const TPulsarParam* param = ParamOf(tag);
    Value value = Value::Null();
    if (param) {
      // The slot is the channel's position in the sorted list: with channels {2, 5}, channel 5
      // reads bytes 4..7. A channel that is not found gives a slot past the end, the read fails,
      // and the tag stays null.
      const size_t p = static_cast<size_t>(std::find(channels.begin(), channels.end(), param->Index()) - channels.begin());
      if (tag->GetvType() == varSingle) {
        // Only varSingle and varLongWord tags are decoded; tags of other types stay null.
        if (auto number = pulsar::ReadFloat(data, 4 * p)) value = Corrected(tag, *param, *number, false);
      } else if (tag->GetvType() == varLongWord) {
        if (auto number = pulsar::ReadU32(data, 4 * p))
          value = Corrected(tag, *param, static_cast<int32_t>(*number), true);
      }
    }
    try {
      // The value is converted to the tag's type, and a conversion failure leaves the tag null.
      tag->SetValue(value.IsNull() ? value : VarAsType(value, tag->GetvType()));
    } catch (const std::exception&) {
      tag->SetValue(Value::Null());
    }
  }
  return QualityGood;
}

uint16_t TPulsarDevice::DecodeDoubleValues(TPulsarBlock* ABlock, std::span<const uint8_t> AAnswer) {
  const std::span<const uint8_t> data = pulsar::AnswerData(AAnswer);
  // Slots are 8 bytes wide here: with channels {2, 5}, channel 5 reads bytes 8..15.
  if (data.size() < 8) return QualityDeviceFailure;
  const std::vector<int32_t> channels = GetChannelsList(ABlock);
  for (int i = 0; i < ABlock->Tags().Count(); ++i) {
    TTag* tag = ABlock->Tags().GetItem(i);
    const TPulsarParam* param = ParamOf(tag);
    Value value = Value::Null();
    if (param) {
      const size_t p = static_cast<size_t>(std::find(channels.begin(), channels.end(), param->Index()) - channels.begin());
      if (auto number = pulsar::ReadDouble(data, 8 * p)) value = Corrected(tag, *param, *number, false);
    }
    try {
      tag->SetValue(value.IsNull() ? value : VarAsType(value, tag->GetvType()));
    } catch (const std::exception&) {
      tag->SetValue(Value::Null());
    }
  }
  return QualityGood;
}

}  // namespace zorvu
