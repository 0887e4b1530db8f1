/*
 * Drives a SuperFlo-21B flow computer as a parameter device. Settings load and save with clamped
 * correction limits, and CreateParams builds a clock read block, a clock write block and, for each
 * of four runs, read, gas-write and archive blocks, then binds every catalogue row to them as a
 * parameter. SendRequest takes each request from its block, adds a CRC and a frame, and
 * ParseAnswer checks each reply before handing it to the block's response or fail function, which
 * decode fixed offsets into tag values. GetNextBlock runs a small state machine: CheckCorrection
 * may enter stCorrectTime, GetCorrectionBlock reads the clock and then allows or refuses the clock
 * write, and WriteTimeResponse or CorrectionFailed return to stPoll. FCurrentTimeStamp is shared
 * state: zero means the clock must be read before a correction is decided.
 */
#include "drivers/flow/superflo/SuperFloDevice.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "drivers/flow/superflo/SuperFloArchive.h"
#include "foundation/Clock.h"
#include "foundation/XmlUtils.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/DeviceFactory.h"
#include "model/TagsList.h"

namespace zorvu {

using namespace superflo;

namespace {

// Turns device seconds into milliseconds; widening to int64_t before the multiply keeps a value
// such as 4000000000 s from overflowing 32 bits.
int64_t UnixMs(uint32_t ATime) { return static_cast<int64_t>(ATime) * 1000; }

// Sets both the current and the write value, so the command tag reads back as written; a null tag
// is skipped.
void SetCommandValue(TSystemTag* ATag, bool AValue) {
  if (!ATag) return;
  ATag->SetValue(Value(AValue));
  ATag->SetWriteValue(Value(AValue));
}

// TDateTime counts days, so a tick difference divided by this is a fraction of a day, e.g.
// 43200000 ms gives 0.5.
constexpr int64_t MS_PER_DAY = 86400000;

// The shortest answers each block takes, counted from Sync to the last byte received (CRC
// and tail included); the decoders read no further than that.
constexpr size_t FLOW_ANSWER = 85, ORIFICE_ANSWER = 43, RUN_ANSWER = 45, GAS_ANSWER = 31,
                 TIME_ANSWER = TSuperFlo21BSystemTime::Size;

}  // namespace

// ---------------------------------------------------------------- settings

uint8_t TSuperFloDevice::AnswerId() const {
  // Falls back to the configured FID when there is no ID tag, when its raw value is null or empty,
  // or when reading it throws. Otherwise only the low byte is kept, so a value of 0x1FF gives
  // 0xFF.
  if (!FIDTag) return FID;
  try {
    const Value value = FIDTag->GetRawValue();
    if (value.IsNull() || value.IsEmpty()) return FID;
    return static_cast<uint8_t>(value.AsInt64() & 0xFF);
  } catch (const std::exception&) {
    return FID;
  }
}

void TSuperFloDevice::SetMaxCorrectionTime(uint16_t AValue) {
  // Clamps to SUPERFLO_MAX_CORRECTION, e.g. 500 becomes 300.
  FMaxCorrectionTime = AValue > SUPERFLO_MAX_CORRECTION ? SUPERFLO_MAX_CORRECTION : AValue;
}

void TSuperFloDevice::SetMinCorrectionTime(uint16_t AValue) {
  // Reads FMaxCorrectionTime, so the maximum must be set first: with a maximum of 300, a minimum
  // of 200 becomes 150. Assign and LoadSettings call the setters in that order.
  FMinCorrectionTime = AValue > FMaxCorrectionTime / 2 ? static_cast<uint16_t>(FMaxCorrectionTime / 2) : AValue;
}

TDateTime TSuperFloDevice::CurrentTime() const {
  // Extrapolates the last reading by the ticks since it, e.g. 60000 ms later adds 60000 / 86400000
  // ≈ 0.000694 day.
  return FCurrentTime + static_cast<double>(TickNow() - FCurrentTimeStamp) / MS_PER_DAY;
}

void TSuperFloDevice::InitDefaults() {
  // Base defaults come first; these lines then overwrite the values this device needs, with the
  // daily correction at 3:00:00 and switched off.
  TParamsDevice::InitDefaults();
  FDeviceType = dtSuperFlo21B;
  FPermissions = ENABLE_EDIT_DEVICE | ENABLE_ADD_TAGSGROUP | ENABLE_POLL_SWITCH | CHANGE_TAGS_GROUP_SETTINGS;
  FID = 1;
  HourCorr = 3;
  MinuteCorr = 0;
  SecondCorr = 0;
  EnableCorr = false;
  // A block that fails after its last try fails alone.
  FAllBloksCommFail = true;
  FMinCorrectionTime = 0;
  FMaxCorrectionTime = SUPERFLO_MAX_CORRECTION;
}

void TSuperFloDevice::Assign(const TDevice& ASource) {
  // Base settings always copy; the device fields copy only when the source is also a
  // TSuperFloDevice. The limits go through the setters, maximum before minimum, so the minimum
  // stays within half the new maximum.
  TParamsDevice::Assign(ASource);
  const auto* source = dynamic_cast<const TSuperFloDevice*>(&ASource);
  if (!source) return;
  FID = source->FID;
  HourCorr = source->HourCorr;
  MinuteCorr = source->MinuteCorr;
  SecondCorr = source->SecondCorr;
  EnableCorr = source->EnableCorr;
  SetMaxCorrectionTime(source->FMaxCorrectionTime);
  SetMinCorrectionTime(source->FMinCorrectionTime);
}

std::unique_ptr<TDevice> TSuperFloDevice::CloneSelf() const {
  // A fresh device takes every setting through Assign rather than a member copy.
  auto device = MakeDevice<TSuperFloDevice>();
  device->Assign(*this);
  return device;
}

void TSuperFloDevice::SaveSettings(INode& ANode) const {
  TParamsDevice::SaveSettings(ANode);
  ANode.AppendNumber("id", Value(FID));
  ANode.AppendBool("esync", EnableCorr);
  // The hsync, msync and ssync attributes are written only while correction is enabled;
  // LoadSettings reads them under the same condition.
  if (EnableCorr) {
    ANode.AppendNumber("hsync", Value(HourCorr));
    ANode.AppendNumber("msync", Value(MinuteCorr));
    ANode.AppendNumber("ssync", Value(SecondCorr));
  }
  ANode.AppendNumber("maxcorr", Value(FMaxCorrectionTime));
  ANode.AppendNumber("mincorr", Value(FMinCorrectionTime));
}

void TSuperFloDevice::LoadSettings(const pugi::xml_node& ANode) {
  TParamsDevice::LoadSettings(ANode);
  // The network number defaults to 1 and is kept within SUPERFLO_ID_RANGE.
  FID = static_cast<uint8_t>(GetXmlIntAttribute(ANode, "id", 1, SUPERFLO_ID_RANGE));
  EnableCorr = GetXmlSettingAttribute<bool>(ANode, "esync", false);
  // With esync false the three correction time fields keep their current values rather than the
  // defaults.
  if (EnableCorr) {
    HourCorr = static_cast<uint8_t>(GetXmlIntAttribute(ANode, "hsync", 3, HOUR_OF_DAY_RANGE));
    MinuteCorr = static_cast<uint8_t>(GetXmlIntAttribute(ANode, "msync", 0, MINUTE_RANGE));
    SecondCorr = static_cast<uint8_t>(GetXmlIntAttribute(ANode, "ssync", 0, SECOND_RANGE));
  }
  // maxcorr is read in the range 0..65535 and then clamped to 300 by the setter. It is loaded
  // before mincorr because the minimum's clamp reads the maximum.
  SetMaxCorrectionTime(static_cast<uint16_t>(GetXmlIntAttribute(ANode, "maxcorr", SUPERFLO_MAX_CORRECTION, 0, 0xFFFF)));
  SetMinCorrectionTime(static_cast<uint16_t>(GetXmlIntAttribute(ANode, "mincorr", 0, 0, 0xFFFF)));
}

// ---------------------------------------------------------------- system tags

void TSuperFloDevice::CreateSystemTags() {
  TParamsDevice::CreateSystemTags();
  // The group goes under the system group and is owned by FSystemGroups; the raw pointer corr
  // stays valid for the three tags created in it.
  auto group = std::make_unique<TGroup>(true);
  group->SetName("Time Correction");
  group->SetParent(FSystemGroup);
  TGroup* corr = group.get();
  FSystemGroups->Add(std::move(group));
  FCorrectTimeTag =
      CreateSystemTag("CorrectCmd", "Команда коррекции времени счетчика", varBoolean, Value(false), atFull, corr);
  FEnableCorrectTag =
      CreateSystemTag("AutoCorrect", "Режим автоматической коррекции времени", varBoolean, Value(false), atFull, corr);
  FCorrStatus = CreateSystemTag("Status", "Результат процедуры коррекции времени", varOleStr, Value(""), atRead, corr);
}

void TSuperFloDevice::InitSystemTags() {
  TParamsDevice::InitSystemTags();
  // The auto-correction tag starts from the loaded EnableCorr. Later writes reach only the tag
  // (see ProcessSystemTag), not EnableCorr.
  if (FEnableCorrectTag) FEnableCorrectTag->InitValues(Value(EnableCorr));
}

void TSuperFloDevice::ProcessSystemTag(TSystemTag* ATag) {
  if (ATag && ATag == FCorrectTimeTag) {
    // A written value that is null, empty or not convertible counts as no start. A start while the
    // tag is already true, or a written false, republishes the current value unchanged.
    bool start = false;
    try {
      const Value written = ATag->GetWriteValue();
      start = !written.IsNull() && !written.IsEmpty() && written.AsBoolean();
    } catch (const std::exception&) {
      start = false;
    }
    // Only a start is taken: a running procedure cannot be cancelled.
    if (start && !TagBool(ATag)) {
      ATag->SetValue(Value(true));
      ATag->UpdateEventProc(Value(true));
    } else {
      ATag->UpdateEventProc(ATag->GetValue());
    }
    return;
  }
  if (ATag && ATag == FEnableCorrectTag) {
    // The auto-correction tag takes any written value as is; CheckCorrection reads it at every
    // step.
    const Value written = ATag->GetWriteValue();
    ATag->SetValue(written);
    ATag->UpdateEventProc(written);
    return;
  }
  TParamsDevice::ProcessSystemTag(ATag);
}

void TSuperFloDevice::SetCorrStatus(const std::string& AText) {
  // An empty text clears the status tag without raising a message.
  if (!AText.empty()) MessageString(AText);
  if (FCorrStatus) FCorrStatus->SetValue(Value(AText));
}

// ---------------------------------------------------------------- the catalogue

TParam* TSuperFloDevice::CreateParam(const TSuperFloParamRow& ARow, const std::string& AGroup, TParamBlock* ARead,
                                     TParamBlock* AWrite) {
  // The parameter is named by its catalogue row but grouped under AGroup. Either block may be
  // null: the clock parameters get no write block, and the archive parameters no read block.
  TParam* param = AddParam(std::make_unique<TParam>(ARow.Name, AGroup, ARow.Description, ARow.Type, ARow.Index,
                                                    ARow.ReadOnly, ARow.PollOnce));
  param->SetReadBlock(ARead);
  param->SetWriteBlock(AWrite);
  return param;
}

void TSuperFloDevice::GenerateSystemTimeParams() {
  // Each callback captures this. Both clock blocks share TimeFailed, which ends a running
  // correction after the last try.
  auto read = std::make_unique<TReadTimeBlock>(
      [this](TSuperFlo21BBlock& B, const TResponse& R) { return ReadTimeResponse(B, R); });
  auto write = std::make_unique<TWriteTimeBlock>(
      [this](TSuperFlo21BBlock& B, const TResponse& R) { return WriteTimeResponse(B, R); });
  for (TSuperFlo21BBlock* block : {static_cast<TSuperFlo21BBlock*>(read.get()), static_cast<TSuperFlo21BBlock*>(write.get())})
    block->SetFailFunction([this](TSuperFlo21BBlock& B, const TResponse& R) { TimeFailed(B, R); });
  // Raw pointers are kept before ownership moves into the block lists, which keep the blocks alive
  // until CreateParams clears them.
  FReadTimeBlock = read.get();
  FCorrectTimeBlock = write.get();
  // First in both lists, and named as the lists name their blocks, like the others.
  FReadBlocks->Add(std::move(read));
  FWriteBlocks->Add(std::move(write));
  // Only sfSystemTime rows are bound here, under their catalogue group name with no run suffix.
  for (size_t i = 0; i < SUPERFLO_PARAMS_COUNT; ++i)
    if (SuperFloParams[i].Block == sfSystemTime) CreateParam(SuperFloParams[i], SuperFloParams[i].Group, FReadTimeBlock, nullptr);
}

void TSuperFloDevice::DeclareRunGroups() {
  // The read blocks enter FReadBlocks kind by kind: all four flow blocks, then run properties, gas
  // and orifice. The write list gets the gas writes, then the archives.
  constexpr int runs = 4;
  TParamBlock* flow[runs];
  TParamBlock* props[runs];
  TGasSettBlock* gasRead[runs];
  TParamBlock* orifice[runs];
  TParamBlock* gasWrite[runs];
  TParamBlock* archives[5][runs];
  auto read = [this](std::unique_ptr<TSuperFlo21BBlock> ABlock) {
    TSuperFlo21BBlock* raw = ABlock.get();
    FReadBlocks->Add(std::move(ABlock));
    return raw;
  };
  auto write = [this](std::unique_ptr<TSuperFlo21BBlock> ABlock) {
    TSuperFlo21BBlock* raw = ABlock.get();
    FWriteBlocks->Add(std::move(ABlock));
    return raw;
  };
  // Wraps a member-function pointer in a callable that captures this, so every block calls the
  // decoder for its kind.
  auto response = [this](uint16_t (TSuperFloDevice::*AFunction)(TSuperFlo21BBlock&, const TResponse&)) {
    return [this, AFunction](TSuperFlo21BBlock& B, const TResponse& R) { return (this->*AFunction)(B, R); };
  };
  for (uint16_t run = 0; run < runs; ++run)
    flow[run] = read(std::make_unique<TBlockWithRun>(cmdFlow, run, response(&TSuperFloDevice::FlowResponse)));
  for (uint16_t run = 0; run < runs; ++run)
    props[run] = read(std::make_unique<TBlockWithRun>(cmdRunProps, run, response(&TSuperFloDevice::RunPropsResponse)));
  for (uint16_t run = 0; run < runs; ++run)
    gasRead[run] = static_cast<TGasSettBlock*>(
        read(std::make_unique<TGasSettBlock>(run, response(&TSuperFloDevice::GasResponse))));
  for (uint16_t run = 0; run < runs; ++run)
    orifice[run] = read(std::make_unique<TBlockWithRun>(cmdOrifice, run, response(&TSuperFloDevice::OrificeResponse)));
  // Each gas write block refers to the gas read block of its own run. Its fail function reports
  // only after the last try.
  for (uint16_t run = 0; run < runs; ++run) {
    TSuperFlo21BBlock* block =
        write(std::make_unique<TWriteGasSettBlock>(*gasRead[run], response(&TSuperFloDevice::GasWriteResponse)));
    block->SetFailFunction([this](TSuperFlo21BBlock& B, const TResponse& R) { GasWriteFailed(B, R); });
    gasWrite[run] = block;
  }
  // Rows 0..2 of the archive table hold flow archives with base 0..2, row 3 the gas archive and
  // row 4 the events archive. The default case below indexes it by kind - sfMinuteArchive, so the
  // archive kinds must follow one another in that order.
  for (uint16_t base = 0; base < 3; ++base)
    for (uint16_t run = 0; run < runs; ++run)
      archives[base][run] = write(std::make_unique<TFlowArchiveBlock>(run, base, *this));
  for (uint16_t run = 0; run < runs; ++run) archives[3][run] = write(std::make_unique<TGasArchiveBlock>(run, *this));
  for (uint16_t run = 0; run < runs; ++run) archives[4][run] = write(std::make_unique<TEventsArchiveBlock>(run, *this));

  // The groups in catalogue order, each declared for runs 1..4.
  size_t first = 0;
  // Splits the catalogue into runs of equal Block kind, [first, last). For example, if rows 5..9
  // share a kind, last stops at 10 and the next group starts there. The catalogue must keep each
  // kind's rows together, or a kind yields two groups.
  while (first < SUPERFLO_PARAMS_COUNT) {
    size_t last = first;
    while (last < SUPERFLO_PARAMS_COUNT && SuperFloParams[last].Block == SuperFloParams[first].Block) ++last;
    const TSuperFloBlockKind kind = SuperFloParams[first].Block;
    // Kinds for which SuperFloPerRun is false get no parameters here.
    if (SuperFloPerRun(kind)) {
      for (int run = 0; run < runs; ++run) {
        // The run index is shown 1-based: run 0 gives "<Group> 1".
        const std::string group = fmt::format("{} {}", SuperFloParams[first].Group, run + 1);
        TParamBlock* readBlock = nullptr;
        TParamBlock* writeBlock = nullptr;
        switch (kind) {
          case sfFlow: readBlock = flow[run]; break;
          case sfRunProps: readBlock = props[run]; break;
          // Gas parameters are the only ones here with both a read and a write block.
          case sfGas: readBlock = gasRead[run]; writeBlock = gasWrite[run]; break;
          case sfOrifice: readBlock = orifice[run]; break;
          default: writeBlock = archives[kind - sfMinuteArchive][run]; break;
        }
        for (size_t i = first; i < last; ++i) CreateParam(SuperFloParams[i], group, readBlock, writeBlock);
      }
    }
    first = last;
  }
}

void TSuperFloDevice::CreateParams() {
  // Base parameters come first. Both block lists and the active list are then emptied, so a
  // repeated call does not duplicate blocks, and the clock blocks head both lists.
  TParamsDevice::CreateParams();
  FReadBlocks->Clear();
  FWriteBlocks->Clear();
  FActiveBlocks.clear();
  GenerateSystemTimeParams();
  DeclareRunGroups();
}

// ---------------------------------------------------------------- start and stop

void TSuperFloDevice::StartBlocks() {
  TParamsDevice::StartBlocks();
  // Without tags the clock is still read once after the start (and tests the reserve line).
  if (FReadTimeBlock && FReadTimeBlock->Tags().IsEmpty()) {
    // Forces a tagless clock block on with zero periods in both slots. ReadTimeResponse turns it
    // off again after the first answer.
    FReadTimeBlock->SetEnable(true);
    FReadTimeBlock->SetPeriod(0, 0);
    FReadTimeBlock->SetPeriod(1, 0);
  }
  // The active list is built after the clock block is enabled, so a tagless clock block still
  // counts. IsPollEnabled needs this list non-empty.
  FActiveBlocks.clear();
  for (int i = 0; i < FReadBlocks->Count(); ++i)
    if (FReadBlocks->GetItem(i)->GetEnable()) FActiveBlocks.push_back(FReadBlocks->GetItem(i));
  FStarted = true;
  for (int i = 0; i < FWriteBlocks->Count(); ++i) {
    TBlock* block = FWriteBlocks->GetItem(i);
    // Each write block takes the device's try count and delay before it starts.
    block->SetTryCount(FTryCount);
    block->SetTryDelay(FTryDelay);
    block->Start();
  }
}

void TSuperFloDevice::InitPollState() {
  TParamsDevice::InitPollState();
  // A zero time stamp makes the next correction read the clock first. A zero last check makes the
  // next auto check a first check.
  FState = stPoll;
  FCurrentTime = 0;
  FCurrentTimeStamp = 0;
  FLastCorrectionCheck = 0;
}

void TSuperFloDevice::Stop() {
  // Clearing FStarted and the active list stops IsPollEnabled until StartBlocks runs again.
  TParamsDevice::Stop();
  FActiveBlocks.clear();
  FStarted = false;
}

bool TSuperFloDevice::IsPollEnabled() { return TParamsDevice::IsPollEnabled() && FStarted && !FActiveBlocks.empty(); }

bool TSuperFloDevice::HasWriteBlocks() const {
  // A requested gas write counts as pending even when the base sees none.
  if (TParamsDevice::HasWriteBlocks()) return true;
  for (int i = 0; i < FWriteBlocks->Count(); ++i)
    if (auto* gas = dynamic_cast<TWriteGasSettBlock*>(FWriteBlocks->GetItem(i)); gas && gas->Requested()) return true;
  return false;
}

// ---------------------------------------------------------------- exchanges

void TSuperFloDevice::SendRequest(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex) {
  // Blocks of other types are ignored.
  auto* block = dynamic_cast<TSuperFlo21BBlock*>(ABlock);
  if (!block) return;
  TBytes payload = block->MakeRequest(*this);
  // An empty payload means no exchange. A writeable block is reported S_OK and disabled; a read
  // block sends nothing.
  if (payload.empty()) {
    if (block->Writeable()) {
      // The written values were taken without an exchange (an archive's date, or its cache).
      SetBlockWriteResult(block, S_OK);
      block->SetEnable(false);
    }
    return;
  }
  // The CRC is appended before framing, so the frame wraps payload and CRC together. The frame
  // length is narrowed to uint16_t for SendBuffer.
  SuperFloAppendCRC(payload);
  const TBytes frame = SuperFloMakeFrame(payload);
  SendBuffer(ATask, ABlock, static_cast<uint16_t>(frame.size()), AChannelIndex, frame.data());
}

void TSuperFloDevice::SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool) {
  // The repeat flag is not used; each try builds its request again through MakeRequest.
  SendRequest(ATask, ABlock, AChannelIndex);
}

void TSuperFloDevice::SendWriteRequest(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex) {
  SendRequest(ATask, ABlock, AChannelIndex);
}

uint16_t TSuperFloDevice::CheckAnswer(TResponse& AResponse, TSuperFlo21BBlock& ABlock,
                                      const std::vector<uint8_t>& AReply) {
  // The reply must carry AnswerId, which may differ from FID, and the block's command.
  AResponse = CheckSuperFloAnswer(AReply.data(), AReply.size(), AnswerId(), ABlock.Cmd());
  if (!AResponse.Text.empty()) MessageString(AResponse.Text);
  // A device error code is not tried again.
  if (!AResponse.Failed && AResponse.Status != 0) ABlock.SetTryCounter(std::max(ABlock.TryCount(), FTryCount));
  return AResponse.Result;
}

uint16_t TSuperFloDevice::CheckResponseLength(TBlock& ABlock, const TResponse& AResponse, size_t AMinLength) {
  // A nonzero device status passes through the quality the check gave.
  if (AResponse.Status != 0) return AResponse.Quality;
  // The decoders read fixed offsets below AMinLength, so a shorter packet stops here as a device
  // failure.
  if (AResponse.Data.size() < AMinLength) {
    ErrorString(fmt::format("{}: некорректный пакет c информацией", ABlock.Name()));
    return QualityDeviceFailure;
  }
  return QualityGood;
}

uint16_t TSuperFloDevice::ParseAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) {
  auto* block = dynamic_cast<TSuperFlo21BBlock*>(ABlock);
  // Anything other than a SuperFlo block is a communication failure.
  if (!block) return QualityCommFailure;
  TResponse response;
  const uint16_t quality = CheckAnswer(response, *block, AAnswer);
  // On a failed exchange the fail function, if set, sees the response, and the check's quality is
  // returned.
  if (response.Failed) {
    if (block->FailFunction()) block->FailFunction()(*block, response);
    return quality;
  }
  try {
    // Without a response function the check's quality stands. A decoder that throws leaves every
    // tag of the block null, yet the answer still counts as good.
    return block->ResponseFunction() ? block->ResponseFunction()(*block, response) : quality;
  } catch (const std::exception&) {
    block->SetNullToAllTags();
    return QualityGood;
  }
}

void TSuperFloDevice::AnswerAccepted(TBlock* ABlock) {
  // The base acceptance runs first; the gas check comes after it.
  TParamsDevice::AnswerAccepted(ABlock);
  // The write waits for a read of its own: the block is not left for its period.
  if (auto* gas = dynamic_cast<TGasSettBlock*>(ABlock); gas && !gas->AnswersAfterAsk()) gas->SetLastPollTime(0);
}

bool TSuperFloDevice::CheckTestAnswer(int) {
  // Without a check task or a clock block the test fails. The command comes from the check block
  // when it is a SuperFlo block, otherwise from the clock read.
  if (!FCheckTask || !FReadTimeBlock) return false;
  auto* block = dynamic_cast<TSuperFlo21BBlock*>(FCheckBlock);
  const std::vector<uint8_t> reply = FCheckTask->GetRecBuff();
  return CheckSuperFloAnswer(reply.data(), reply.size(), AnswerId(), (block ? block : FReadTimeBlock)->Cmd()).Result ==
         QualityGood;
}

void TSuperFloDevice::BlockFailed(TBlock* ABlock, uint16_t AQuality) {
  // The base failure handling runs first. CorrectionFailed does nothing outside stCorrectTime, so
  // a failed clock read in normal polling changes no state.
  TParamsDevice::BlockFailed(ABlock, AQuality);
  // A clock exchange that failed for good ends the procedure (an error code or a short
  // answer too, which the fail function does not see).
  if (ABlock == FReadTimeBlock || ABlock == FCorrectTimeBlock) CorrectionFailed();
  // A gas write waiting for this read would wait for ever: it fails with it.
  if (auto* gas = dynamic_cast<TGasSettBlock*>(ABlock)) {
    // Writers are matched to the failed read block by identity. Only those still Requested fail,
    // with E_FAIL, and the base SetEnable turns them off.
    for (int i = 0; i < FWriteBlocks->Count(); ++i) {
      auto* writer = dynamic_cast<TWriteGasSettBlock*>(FWriteBlocks->GetItem(i));
      if (!writer || &writer->ReadBlock() != gas || !writer->Requested()) continue;
      MessageString(fmt::format("Не удалось выполнить процедуру записи компонентного состава для ТП{}", writer->Run()));
      SetBlockWriteResult(writer, E_FAIL);
      writer->TBlock::SetEnable(false);
    }
  }
}

// ---------------------------------------------------------------- decoding

uint16_t TSuperFloDevice::FlowResponse(TSuperFlo21BBlock& ABlock, const TResponse& AResponse) {
  // Needs 85 bytes. The time is the u32 at offset 9, and the nine doubles start at offset 13,
  // eight bytes apart: index 2 reads offset 29, and index 8 reads 77..84, the last byte of the
  // minimum.
  const uint16_t quality = CheckResponseLength(ABlock, AResponse, FLOW_ANSWER);
  if (quality != QualityGood) return quality;
  const int64_t time = UnixMs(*U32At(AResponse.Data, 9));
  for (int i = 0; i < ABlock.Tags().Count(); ++i) {
    TTag* tag = ABlock.Tags().GetItem(i);
    const TParam* param = ParamOf(tag);
    const int index = param ? param->Index() : -1;
    const auto value = index >= 0 && index <= 8 ? F64At(AResponse.Data, 13 + 8 * static_cast<size_t>(index))
                                                : std::optional<double>();
    // An index outside 0..8, a tag without a parameter, or an empty F64At result leaves the tag
    // null.
    value ? tag->SetVQT(Value(*value), QualityGood, time) : tag->SetValue(Value::Null());
  }
  return QualityGood;
}

uint16_t TSuperFloDevice::OrificeResponse(TSuperFlo21BBlock& ABlock, const TResponse& AResponse) {
  // Floats for indexes 0..5 lie at 9 + 4 × index (index 5 at 29). Index 6 is the u32 at 33, and
  // the time is the u32 at 37, ending at 40 within the 43-byte minimum.
  const uint16_t quality = CheckResponseLength(ABlock, AResponse, ORIFICE_ANSWER);
  if (quality != QualityGood) return quality;
  const int64_t time = UnixMs(*U32At(AResponse.Data, 37));
  for (int i = 0; i < ABlock.Tags().Count(); ++i) {
    TTag* tag = ABlock.Tags().GetItem(i);
    const TParam* param = ParamOf(tag);
    const int index = param ? param->Index() : -1;
    if (index >= 0 && index <= 5)
      tag->SetVQT(Value(*F32At(AResponse.Data, 9 + 4 * static_cast<size_t>(index))), QualityGood, time);
    else if (index == 6)
      tag->SetVQT(Value(*U32At(AResponse.Data, 33)), QualityGood, time);
    else
      tag->SetValue(Value::Null());
  }
  return QualityGood;
}

uint16_t TSuperFloDevice::RunPropsResponse(TSuperFlo21BBlock& ABlock, const TResponse& AResponse) {
  // Index 0 is the run name from RunNameOf, indexes 1 and 2 the u16 values at 41 and 43. No device
  // time is set here.
  const uint16_t quality = CheckResponseLength(ABlock, AResponse, RUN_ANSWER);
  if (quality != QualityGood) return quality;
  for (int i = 0; i < ABlock.Tags().Count(); ++i) {
    TTag* tag = ABlock.Tags().GetItem(i);
    const TParam* param = ParamOf(tag);
    switch (param ? param->Index() : -1) {
      case 0: tag->SetValue(Value(RunNameOf(AResponse.Data))); break;
      case 1: tag->SetValue(Value(*U16At(AResponse.Data, 41))); break;
      case 2: tag->SetValue(Value(*U16At(AResponse.Data, 43))); break;
      default: tag->SetValue(Value::Null()); break;
    }
  }
  return QualityGood;
}

uint16_t TSuperFloDevice::GasResponse(TSuperFlo21BBlock& ABlock, const TResponse& AResponse) {
  const uint16_t quality = CheckResponseLength(ABlock, AResponse, GAS_ANSWER);
  if (quality != QualityGood) return quality;
  auto& block = static_cast<TGasSettBlock&>(ABlock);
  // The four floats are also kept on the read block, apart from the tags.
  block.Density = *F32At(AResponse.Data, 9);
  block.Caloricity = *F32At(AResponse.Data, 13);
  block.N2 = *F32At(AResponse.Data, 17);
  block.CO2 = *F32At(AResponse.Data, 21);
  // Only a request sent after the write was asked reads the values the write keeps.
  if (block.AnswersAfterAsk()) block.TimeStamp = TickNow();
  const float values[4] = {block.Density, block.Caloricity, block.N2, block.CO2};
  const int64_t time = UnixMs(*U32At(AResponse.Data, 25));
  for (int i = 0; i < ABlock.Tags().Count(); ++i) {
    TTag* tag = ABlock.Tags().GetItem(i);
    const TParam* param = ParamOf(tag);
    const int index = param ? param->Index() : -1;
    if (index >= 0 && index <= 3)
      tag->SetVQT(Value(static_cast<double>(values[index])), QualityGood, time);
    else
      tag->SetValue(Value::Null());
  }
  return QualityGood;
}

// A successful write clears the pending write values on the tags of the paired read block.
uint16_t TSuperFloDevice::GasWriteResponse(TSuperFlo21BBlock& ABlock, const TResponse& AResponse) {
  const uint16_t quality = CheckResponseLength(ABlock, AResponse, GAS_ANSWER);
  if (quality != QualityGood) return quality;
  TGasSettBlock& read = static_cast<TWriteGasSettBlock&>(ABlock).ReadBlock();
  for (int i = 0; i < read.Tags().Count(); ++i) read.Tags().GetItem(i)->ClearWriteValue();
  return QualityGood;
}

void TSuperFloDevice::GasWriteFailed(TSuperFlo21BBlock& ABlock, const TResponse& AResponse) {
  // Returns until the last try, e.g. with TryCount 3 only when the counter reaches 3.
  if (ABlock.TryCounter() < ABlock.TryCount()) return;
  auto& block = static_cast<TWriteGasSettBlock&>(ABlock);
  // The no-answer suffix is added only when the response text matches exactly.
  MessageString(fmt::format("Не удалось выполнить процедуру записи компонентного состава для ТП{}{}", block.Run(),
                            AResponse.Text == "Устройство не отвечает" ? ", устройство не отвечает" : ""));
  TGasSettBlock& read = block.ReadBlock();
  // The write values are dropped after the last try, just as after a success.
  for (int i = 0; i < read.Tags().Count(); ++i) read.Tags().GetItem(i)->ClearWriteValue();
}

// ---------------------------------------------------------------- the clock

void TSuperFloDevice::ReadClock(const TSuperFlo21BSystemTime& ATime) {
  // The device's UTC is stored as local TDateTime and stamped with the tick count, so CurrentTime
  // can extrapolate. A nonzero stamp also tells GetCorrectionBlock that the clock has been read.
  FCurrentTime = UtcToLocal(UnixToDateTime(ATime.UniversalTime()));
  FCurrentTimeStamp = TickNow();
  FTimeZone = ATime.TimeZone();
}

void TSuperFloDevice::UpdateTagsByTimeInfo(const TSuperFlo21BSystemTime& ATime) {
  // The error is stored on the block first, because CheckCorrection and GetCorrectionBlock read it
  // from there.
  FReadTimeBlock->CurrRTCError = ATime.CurrRTCError();
  if (FReadTimeBlock->WaitCorrectionEnd && ATime.CurrRTCError() == 0) {
    // The device compensated the correction: a new procedure checks the clock again.
    FReadTimeBlock->WaitCorrectionEnd = false;
    StartCorrection();
  }
  for (int i = 0; i < FReadTimeBlock->Tags().Count(); ++i) {
    TTag* tag = FReadTimeBlock->Tags().GetItem(i);
    const TParam* param = ParamOf(tag);
    // Indexes 0..5 map to local time, zone, daylight flag, contract time, current error and total
    // error; any other index is null.
    switch (param ? param->Index() : -1) {
      case 0: tag->SetValue(LocalTimeOf(ATime.UniversalTime())); break;
      case 1: tag->SetValue(Value(ATime.TimeZone())); break;
      case 2: tag->SetValue(Value(ATime.Daylight() != 0)); break;
      case 3: tag->SetValue(Value(ATime.ContractTime())); break;
      case 4: tag->SetValue(Value(ATime.CurrRTCError())); break;
      case 5: tag->SetValue(Value(ATime.TotalRTCError())); break;
      default: tag->SetValue(Value::Null()); break;
    }
  }
}

uint16_t TSuperFloDevice::ReadTimeResponse(TSuperFlo21BBlock& ABlock, const TResponse& AResponse) {
  const uint16_t quality = CheckResponseLength(ABlock, AResponse, TIME_ANSWER);
  if (quality != QualityGood) return quality;
  // The system time record sits at offset 0 of the data.
  const auto time = TSuperFlo21BSystemTime::ReadAt<TSuperFlo21BSystemTime>(AResponse.Data, 0);
  ReadClock(*time);
  UpdateTagsByTimeInfo(*time);
  // A block without tags was enabled only for the first reading after the start; then it is
  // read only while a correction runs, at the longest period of that wait.
  if (FReadTimeBlock->Tags().IsEmpty()) {
    FReadTimeBlock->SetEnable(false);
    FReadTimeBlock->SetPeriod(0, std::numeric_limits<uint32_t>::max());
    FReadTimeBlock->SetPeriod(1, std::numeric_limits<uint32_t>::max());
  }
  return QualityGood;
}

uint16_t TSuperFloDevice::WriteTimeResponse(TSuperFlo21BBlock& ABlock, const TResponse& AResponse) {
  const uint16_t quality = CheckResponseLength(ABlock, AResponse, TIME_ANSWER);
  if (quality != QualityGood) return quality;
  const auto time = TSuperFlo21BSystemTime::ReadAt<TSuperFlo21BSystemTime>(AResponse.Data, 0);
  // The state returns to poll before the tags update. WaitCorrectionEnd is set last, from the
  // error just stored, so the next reading with zero error can start a fresh check.
  FState = stPoll;
  ReadClock(*time);
  SetCommandValue(FCorrectTimeTag, false);
  SetCorrStatus("Запущена процедура коррекции времени в приборе");
  UpdateTagsByTimeInfo(*time);
  // Marking the clock read as just polled keeps it from being due again at once.
  FReadTimeBlock->SetLastPollTime(TickNow());
  FReadTimeBlock->WaitCorrectionEnd = FReadTimeBlock->CurrRTCError != 0;
  return QualityGood;
}

void TSuperFloDevice::TimeFailed(TSuperFlo21BBlock& ABlock, const TResponse&) {
  // Only the last try ends the procedure.
  if (ABlock.TryCounter() >= ABlock.TryCount()) CorrectionFailed();
}

void TSuperFloDevice::CorrectionFailed() {
  // Outside stCorrectTime a failure changes nothing.
  if (FState != stCorrectTime) return;
  FState = stPoll;
  FCorrectTimeBlock->SetEnable(false);
  SetCorrStatus("Не удалось выполнить коррекцию времени");
  SetCommandValue(FCorrectTimeTag, false);
}

void TSuperFloDevice::StartCorrection() {
  FState = stCorrectTime;
  // A zero stamp makes GetCorrectionBlock return the clock read before deciding.
  FCurrentTimeStamp = 0;
  SetCorrStatus("Запуск процедуры коррекции времени");
}

int16_t TSuperFloDevice::CorrectionSeconds() const {
  // Device clock minus computer clock, in ms. The seconds are cut from the absolute value and the
  // sign is restored: 7600 ms gives 7, and -400000 ms with a maximum of 300 gives -300. Limiting
  // to FMaxCorrectionTime (at most 300) keeps the result within int16_t.
  const int64_t difference = std::llround((CurrentTime() - Now()) * MS_PER_DAY);
  const int64_t seconds = std::min<int64_t>(std::llabs(difference) / 1000, FMaxCorrectionTime);
  return static_cast<int16_t>(difference < 0 ? -seconds : seconds);
}

bool TSuperFloDevice::AutoCorrectionDue(TDateTime ANow) {
  // Example with 3:00:00: target is the day's start plus 10800000 ms. A previous check at
  // 2:59:59.5 and now at 3:00:00.2 give previous < target <= now, so the correction is due once.
  const int64_t now = std::llround(ANow * MS_PER_DAY);
  const int64_t previous = FLastCorrectionCheck == 0 ? 0 : std::llround(FLastCorrectionCheck * MS_PER_DAY);
  FLastCorrectionCheck = ANow;
  const int64_t target =
      now - now % MS_PER_DAY + ((HourCorr * 60 + MinuteCorr) * 60 + SecondCorr) * int64_t{1000};
  // The first check has no window behind it: only its own second counts.
  if (previous == 0) return now / 1000 == target / 1000;
  return previous < target && target <= now;
}

void TSuperFloDevice::CheckCorrection() {
  // Called before the state tests, so the last-check time advances at every step, even during a
  // correction; a stale last check would later give a window holding the target.
  const bool autoDue = AutoCorrectionDue(Now());
  if (FState == stCorrectTime) return;
  // While the device compensates, no procedure starts; the status text changes only when the
  // command tag is set and the text differs.
  if (FReadTimeBlock->CurrRTCError != 0) {
    // Said once while it lasts, not at every step.
    constexpr const char* text = "Процедуры коррекции времени уже запущена";
    if (TagBool(FCorrectTimeTag) && FCorrStatus && FCorrStatus->GetRawValue().AsString() != text) SetCorrStatus(text);
    return;
  }
  // The command wins over the automatic mode, which needs both its tag and a due time.
  if (TagBool(FCorrectTimeTag)) {
    StartCorrection();
    return;
  }
  if (TagBool(FEnableCorrectTag) && autoDue) StartCorrection();
}

TBlock* TSuperFloDevice::GetCorrectionBlock() {
  // The clock is read first, whatever the block's enable flag.
  if (FCurrentTimeStamp == 0) return FReadTimeBlock;
  std::string text;
  if (FReadTimeBlock->CurrRTCError != 0) {
    FCorrectTimeBlock->SetEnable(false);
    text = "Процедура коррекции времени уже запущена";
  } else {
    // Computer minus device clock, whole seconds. With a minimum of 10 a 4 s gap refuses the
    // write; a minimum of 0 always allows it.
    const int64_t difference = std::llabs(std::llround((Now() - CurrentTime()) * MS_PER_DAY)) / 1000;
    FCorrectTimeBlock->SetEnable(difference >= FMinCorrectionTime);
    if (!FCorrectTimeBlock->GetEnable())
      text = fmt::format("Прибор не нуждается в синхронизации, текущее расхожение менее {} секунд", FMinCorrectionTime);
  }
  // A refused write returns to polling, sets the status text and clears the command tag.
  if (!FCorrectTimeBlock->GetEnable()) {
    FState = stPoll;
    SetCorrStatus(text);
    SetCommandValue(FCorrectTimeTag, false);
  }
  // An enabled correction goes out through the write-block step.
  return nullptr;
}

TBlock* TSuperFloDevice::GetNextBlock() {
  // CheckCorrection runs before every choice. In stCorrectTime only the correction decides, in
  // stReadArchive no read block is chosen, and otherwise the base chooses.
  CheckCorrection();
  switch (FState) {
    case stCorrectTime: return GetCorrectionBlock();
    case stReadArchive: return nullptr;
    default: return TParamsDevice::GetNextBlock();
  }
}

}  // namespace zorvu
