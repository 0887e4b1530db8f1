// TSpBusDevice: settings, tags, block planning, the exchange on the poll engine, writes.
#include "drivers/logika/SpBusDevice.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "foundation/Clock.h"
#include "foundation/CodePages.h"
#include "foundation/XmlUtils.h"
#include "model/DeviceTagCopy.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/ProgressUnit.h"

namespace zorvu {

namespace {


// Values travel as text of the Windows-1251 code page.
std::string FromWire(std::string_view AText) { return AnsiToUtf8(AText); }
// The flag set by Utf8ToAnsi is what WriteText uses to decide whether a value may be sent.
std::string ToWire(std::string_view AText, bool& ALossless) { return Utf8ToAnsi(AText, &ALossless); }

// Callers pass the int32 range as bounds, so the narrowing cast keeps the value.
int32_t ReadInt(const pugi::xml_node& ANode, const char* AName, long long ADefault, long long AMin, long long AMax) {
  return static_cast<int32_t>(GetXmlIntAttribute(ANode, AName, ADefault, AMin, AMax));
}

}  // namespace

// ---------------------------------------------------------------- tag

void TSpBusParamTag::Assign(const TTag& ASource) {
  // The base tag settings are copied for any source. The SPbus fields are copied only when the
  // source is also a parameter tag.
  TSimpleTag::Assign(ASource);
  const auto* source = dynamic_cast<const TSpBusParamTag*>(&ASource);
  if (!source) return;
  FChannel = source->FChannel;
  FParam = source->FParam;
  FParamIndex = source->FParamIndex;
  // The access is rebuilt from the source's read-only state rather than copied as a value.
  SetAccessType(source->GetOnlyForRead() ? atRead : atFull);
  FChannelType = source->FChannelType;
  FSecret = source->FSecret;
}

std::unique_ptr<TTag> TSpBusParamTag::CloneSelf() const {
  auto tag = std::make_unique<TSpBusParamTag>();
  tag->Assign(*this);
  return tag;
}

// Only the address of the tag is stored. Its access, channel type and secret flag are taken again
// from the catalogue row when the device loads.
void TSpBusParamTag::SaveSettings(INode& ANode) const {
  TSimpleTag::SaveSettings(ANode);
  ANode.AppendNumber("channel", Value(FChannel));
  ANode.AppendNumber("param", Value(FParam));
  ANode.AppendNumber("pindex", Value(FParamIndex));
}

void TSpBusParamTag::LoadSettings(const pugi::xml_node& ANode) {
  TSimpleTag::LoadSettings(ANode);
  FChannel = ReadInt(ANode, "channel", 0, INT32_MIN, INT32_MAX);
  FParam = ReadInt(ANode, "param", 0, INT32_MIN, INT32_MAX);
  // A stored tag without the key is element 0, not the whole parameter.
  FParamIndex = ReadInt(ANode, "pindex", 0, INT32_MIN, INT32_MAX);
}

// ---------------------------------------------------------------- creation

TSpBusDevice::TSpBusDevice(const TSpBusModel& AModel)
    : TDeviceTries(
          {.Count = SPBUS_DEFAULT_TRY_COUNT, .NewDelay = SPBUS_NEW_TRY_DELAY, .LoadedDelay = SPBUS_LOADED_TRY_DELAY}),
      FModel(AModel),
      FCatalogue(TSpBusCatalogue::Of(AModel)) {
  FDeviceType = AModel.Type;
}

// With self number 0 rather than -1, Address() builds addressed frames by default.
void TSpBusDevice::InitDefaults() {
  FPermissions = ENABLE_EDIT_DEVICE | ENABLE_POLL_SWITCH | CHANGE_TAGS_GROUP_SETTINGS | ADD_EMPTY_GROUP;
  FID = 0;
  FSelfID = 0;
  FMaxParamsCount = SPBUS_DEFAULT_MAX_PARAMS;
  ResetTries();
  FEnablePoll = true;
}

void TSpBusDevice::CreateSystemTags() {
  TDevice::CreateSystemTags();
  // The self-number tag is created after the base system tags. It starts at 0 and InitSystemTags
  // then loads FSelfID into it.
  FSelfIDTag = CreateSystemTag("SelfID", "Собственный номер устройства", varInteger, Value(int32_t{0}), atFull);
}

void TSpBusDevice::InitSystemTags() {
  TDevice::InitSystemTags();
  if (FSelfIDTag) FSelfIDTag->InitValues(Value(FSelfID));
}

void TSpBusDevice::Assign(const TDevice& ASource) {
  TDevice::Assign(ASource);
  const auto* source = dynamic_cast<const TSpBusDevice*>(&ASource);
  if (!source) return;
  FID = source->FID;
  FSelfID = source->FSelfID;
  FMaxParamsCount = source->FMaxParamsCount;
  AssignTries(*source);
  // Unknown tags are copied too, so a clone writes them back when it saves, just as the source
  // would.
  FUnknownTags = source->FUnknownTags;
  CopyTagsByGroup(*this, *source, false);
}

std::unique_ptr<TDevice> TSpBusDevice::CloneSelf() const {
  // The clone is made from the same model, so TSpBusCatalogue::Of hands it the same catalogue.
  auto device = MakeDevice<TSpBusDevice>(FModel);
  device->Assign(*this);
  return device;
}

// ---------------------------------------------------------------- addressing and lookups

spbus::TSpBusAddress TSpBusDevice::Address() const {
  spbus::TSpBusAddress address;
  // The stored settings are the fallback. A tag value that is present replaces them, and a value
  // that fails to convert leaves the stored settings in place.
  int64_t id = FID, self = FSelfID;
  try {
    if (FIDTag && !FIDTag->GetRawValue().IsNull() && !FIDTag->GetRawValue().IsEmpty()) id = FIDTag->GetRawValue().AsInt64();
    if (FSelfIDTag && !FSelfIDTag->GetRawValue().IsNull() && !FSelfIDTag->GetRawValue().IsEmpty())
      self = FSelfIDTag->GetRawValue().AsInt64();
  } catch (const std::exception&) {
  }
  // Only a self number of -1 turns addressing off. Both numbers are cut to their low byte, so ID
  // 257 is sent as address 1.
  address.Addressed = self != -1;
  address.Dad = static_cast<uint8_t>(id & 0xFF);
  address.Sad = static_cast<uint8_t>(self & 0xFF);
  return address;
}

int TSpBusDevice::FindTagsByAddress(std::vector<TSpBusParamTag*>& AList, int32_t AChannel, int32_t AParam,
                                    int32_t AIndex) const {
  // The list is appended to, not cleared. The return value is the list's full size, including any
  // entries it held before the call.
  for (int i = 0; i < FTags->Count(); ++i) {
    auto* tag = dynamic_cast<TSpBusParamTag*>(FTags->GetItem(i));
    if (!tag || tag->Channel() != AChannel || tag->Param() != AParam) continue;
    // An index of -1 matches every tag of the parameter, whole tags and element tags alike.
    if (AIndex != -1 && tag->ParamIndex() != AIndex) continue;
    AList.push_back(tag);
  }
  return static_cast<int>(AList.size());
}

// ---------------------------------------------------------------- planning

std::vector<TSpBusParamTag*> TSpBusDevice::SortTags() const {
  // Tags are stable-sorted by parameter, then by channel. Tags that compare equal keep their order
  // from the tag list.
  std::vector<TSpBusParamTag*> tags;
  for (int i = 0; i < FTags->Count(); ++i)
    if (auto* tag = dynamic_cast<TSpBusParamTag*>(FTags->GetItem(i))) tags.push_back(tag);
  std::stable_sort(tags.begin(), tags.end(), [](const TSpBusParamTag* A, const TSpBusParamTag* B) {
    return A->Param() != B->Param() ? A->Param() < B->Param() : A->Channel() < B->Channel();
  });
  // Element tags of one parameter in index order between whole-parameter tags, which no
  // element crosses.
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (size_t i = 0; i + 1 < tags.size(); ++i) {
      TSpBusParamTag* a = tags[i];
      TSpBusParamTag* b = tags[i + 1];
      // Only adjacent element tags of the same parameter are swapped, and a whole tag (index -1)
      // never takes part in a swap. For example, indices 3, 1, -1, 2, 0 become 1, 3, -1, 0, 2.
      if (a->ParamIndex() != -1 && b->ParamIndex() != -1 && a->Param() == b->Param() &&
          a->ParamIndex() > b->ParamIndex()) {
        std::swap(tags[i], tags[i + 1]);
        swapped = true;
      }
    }
  }
  return tags;
}

// A new block takes the device's try settings and starts out never polled and not failed.
std::unique_ptr<TSpBusBlock> TSpBusDevice::NewBlock(bool AIndexParams) const {
  auto block = std::make_unique<TSpBusBlock>();
  block->SetName("Block");
  block->SetIndexParams(AIndexParams);
  block->SetEnableConfig(true);
  block->SetLastPollTime(0);
  block->SetTryCount(FTryCount);
  block->SetTryCounter(0);
  block->SetTryDelay(FTryDelay);
  block->SetFail(false);
  block->SetEnableOPC(false);
  return block;
}

void TSpBusDevice::BuildReadBlocks() {
  // Blocks are planned again from scratch. Each tag goes into the first existing block it fits, or
  // into a new block when none fits.
  FReadBlocks->Clear();
  const int channel = FCurrChannel;
  for (TSpBusParamTag* tag : SortTags()) {
    const bool indexed = tag->ParamIndex() != -1;
    TSpBusBlock* target = nullptr;
    for (int i = 0; i < FReadBlocks->Count() && !target; ++i) {
      auto* block = static_cast<TSpBusBlock*>(FReadBlocks->GetItem(i));
      // Periods are compared on the current channel only, and indexed tags and plain tags never
      // share a block.
      if (block->GetPeriod(channel) != tag->GetPeriod(channel) || block->IndexParams() != indexed) continue;
      // A block is full once it holds FMaxParamsCount tags. With a limit of 0, every tag gets a
      // block of its own.
      if (block->Tags().Count() >= FMaxParamsCount) continue;
      if (indexed) {
        auto* last = static_cast<TSpBusParamTag*>(block->Tags().GetItem(block->Tags().Count() - 1));
        // The request asks from the first tag's index on, so an element joins only at the
        // last index or the one above it.
        const int32_t step = tag->ParamIndex() - last->ParamIndex();
        // For example, if the last tag in the block has index 4, a tag with index 4 or 5 joins it,
        // while a tag with index 6 starts a new block.
        if (last->Param() != tag->Param() || last->Channel() != tag->Channel() || step < 0 || step > 1) continue;
      }
      target = block;
    }
    // A new block copies the tag's periods for both channels, so later tags are compared against
    // them.
    if (!target) {
      std::unique_ptr<TSpBusBlock> block = NewBlock(indexed);
      block->SetPeriod(0, tag->GetPeriod(0));
      block->SetPeriod(1, tag->GetPeriod(1));
      target = block.get();
      FReadBlocks->Add(std::move(block));
    }
    target->AddTag(tag);
    // The tag's Data points at its read block, which is what SetTagsQuality uses to find the tags
    // of a failed block.
    tag->SetData(target);
  }
}

void TSpBusDevice::StartBlocks() {
  // Planning must run before the base start so the base sees the new read blocks. Every tag is
  // then uncertain until an answer arrives.
  BuildReadBlocks();
  TDevice::StartBlocks();
  for (int i = 0; i < FReadBlocks->Count(); ++i) FReadBlocks->GetItem(i)->CheckPollOnce();
  for (int i = 0; i < FTags->Count(); ++i) FTags->GetItem(i)->SetQuality(QualityUncertain);
}

// The blocks are planned again at the next start; the channel tasks go first, so that no
// task in a queue still refers to one.
void TSpBusDevice::Stop() {
  TDevice::Stop();
  FReadBlocks->Clear();
  // Each tag's Data is cleared so that no tag still refers to one of the cleared blocks.
  for (int i = 0; i < FTags->Count(); ++i) FTags->GetItem(i)->SetData(nullptr);
}

// ---------------------------------------------------------------- frames

std::vector<uint8_t> TSpBusDevice::ReadFrame(TSpBusBlock& ABlock) const {
  TTagsList& tags = ABlock.Tags();
  std::vector<uint8_t> data;
  if (ABlock.IndexParams() && tags.Count() > 0) {
    auto* first = static_cast<TSpBusParamTag*>(tags.GetItem(0));
    // An indexed request names only the first tag's channel, parameter and index, together with
    // the number of tags in the block.
    data = spbus::SpBusIndexReadData({first->Channel(), first->Param()}, first->ParamIndex(), tags.Count());
  } else {
    std::vector<spbus::TSpBusRef> refs;
    for (int i = 0; i < tags.Count(); ++i) {
      auto* tag = static_cast<TSpBusParamTag*>(tags.GetItem(i));
      refs.push_back({tag->Channel(), tag->Param()});
    }
    // A plain request lists one reference per tag, in block order.
    data = spbus::SpBusPlainReadData(refs);
  }
  return spbus::SpBusFrame(Address(), ABlock.IndexParams() ? spbus::FncReadIndexes : spbus::FncReadParams, data);
}

void TSpBusDevice::SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool) {
  auto* block = dynamic_cast<TSpBusBlock*>(ABlock);
  // A block that is not an SPbus block is dropped without sending anything.
  if (!ATask || !block) return;
  const std::vector<uint8_t> frame = ReadFrame(*block);
  ArmTask(ATask, frame.data(), frame.size(), block, false, AChannelIndex);
  QueueTask(ATask, AChannelIndex);
}

bool TSpBusDevice::WriteText(TTag* ATag, std::string& AText) const {
  // A write value that fails to convert to text counts as lossy and is refused.
  bool lossless = true;
  try {
    const Value value = ATag->GetWriteValue();
    AText = ToWire(value.AsString(), lossless);
  } catch (const std::exception&) {
    lossless = false;
  }
  // Every byte below 0x20 counts as a control byte.
  const bool control = std::any_of(AText.begin(), AText.end(), [](char c) { return static_cast<uint8_t>(c) < 0x20; });
  if (lossless && !control) return true;
  // A control byte would split the frame into other fields or items and so could write
  // another parameter.
  MessageString(fmt::format("Значение для записи в тег \"{}\" не может быть передано прибору", ATag->FullName()));
  return false;
}

void TSpBusDevice::ProcessWriteTasks() {
  TDevice::ProcessWriteTasks();
  // The pending write tags are consumed from the front. Each tag that can be written gets its own
  // temporary write block, which holds the value already converted to wire text.
  while (!FWriteTags->IsEmpty()) {
    TTag* tag = FWriteTags->GetItem(0);
    FWriteTags->Delete(0);
    auto* spTag = dynamic_cast<TSpBusParamTag*>(tag);
    std::string text;
    // A tag that is not a parameter tag, or whose value cannot be sent, is answered with E_FAIL
    // and no block is made for it.
    if (!spTag || !WriteText(tag, text)) {
      SetWriteResult(tag, E_FAIL);
      continue;
    }
    std::unique_ptr<TSpBusBlock> block = NewBlock(spTag->ParamIndex() != -1);
    block->SetTemporary(true);
    block->SetWriteable(true);
    block->SetWriteBuff(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
    block->AddTag(tag);
    FWriteBlocks->Add(std::move(block));
  }
}

std::vector<TChannelTask::TSecretBytes> TSpBusDevice::SecretOf(const TSpBusParamTag& ATag,
                                                               const std::vector<uint8_t>& AFrame) const {
  // A tag that holds no secret gets an empty list, and its frame is logged as it is.
  if (!ATag.HoldsSecret()) return {};
  // The value starts where this frame parts from the same frame without it; from there on
  // (value, end of data, checksum) nothing is shown.
  const std::vector<uint8_t> bare = spbus::SpBusFrame(
      Address(), spbus::SpBusWriteFnc(ATag.ParamIndex()),
      spbus::SpBusWriteData({ATag.Channel(), ATag.Param()}, ATag.ParamIndex(), std::string_view()));
  // The length of the common prefix is where the two frames first differ.
  size_t start = 0;
  while (start < AFrame.size() && start < bare.size() && AFrame[start] == bare[start]) ++start;
  // If the difference begins right after a DLE byte, the start moves back one place, so the escape
  // byte is hidden together with the byte it escapes.
  if (start > 0 && AFrame[start - 1] == spbus::DLE) --start;
  return {{static_cast<uint32_t>(start), static_cast<uint32_t>(AFrame.size() - start)}};
}

void TSpBusDevice::SendWriteBlock() {
  // Only the front write block is sent, and only while there is a task and polling is not disabled
  // by the tag. Its answer goes through DecodeAnswer and then AnswerAccepted or FailExchange.
  if (FWriteBlocks->IsEmpty() || !FTask || PollDisabledByTag()) return;
  TBlock* block = FWriteBlocks->GetItem(0);
  auto* tag = block->Tags().Count() > 0 ? dynamic_cast<TSpBusParamTag*>(block->Tags().GetItem(0)) : nullptr;
  // A write block without a parameter tag is finished as failed.
  if (!tag) {
    FinishTemporary(block, false);
    return;
  }
  const std::string_view text(reinterpret_cast<const char*>(block->GetWriteBuffPointer()), block->GetWriteBuffSize());
  const std::vector<uint8_t> data = spbus::SpBusWriteData({tag->Channel(), tag->Param()}, tag->ParamIndex(), text);
  const std::vector<uint8_t> frame = spbus::SpBusFrame(Address(), spbus::SpBusWriteFnc(tag->ParamIndex()), data);
  // The secret ranges go with the task, so the value of a password is left out of what is shown.
  ArmTask(FTask.get(), frame.data(), frame.size(), block, true, FCurrChannel, SecretOf(*tag, frame));
  QueueTask(FTask.get(), FCurrChannel);
  IncCounter(FSentTag);
}

// ---------------------------------------------------------------- answers

spbus::TSpBusSink TSpBusDevice::Sink() {
  spbus::TSpBusSink sink;
  // The parser asks for tags by channel, parameter and index, and gets each matching tag together
  // with its own index.
  sink.FindTags = [this](int32_t AChannel, int32_t AParam, int32_t AIndex) {
    std::vector<TSpBusParamTag*> tags;
    FindTagsByAddress(tags, AChannel, AParam, AIndex);
    std::vector<spbus::TSpBusTagRef> refs;
    for (TSpBusParamTag* tag : tags) refs.push_back({tag, tag->ParamIndex()});
    return refs;
  };
  sink.SetValue = [](void* ATag, std::string_view AText, bool AReadable) {
    auto* tag = static_cast<TSpBusParamTag*>(ATag);
    try {
      // A field the parser marks as unreadable, or a value that fails to convert, leaves the tag's
      // value as it was with last-known quality instead of good.
      if (!AReadable) throw std::runtime_error("field too long");
      tag->SetValue(Value(FromWire(AText)));
      tag->SetQuality(QualityGood);
    } catch (const std::exception&) {
      tag->SetQuality(QualityLastKnown);
    }
  };
  sink.Log = [this](const std::string& AText) { MessageString(AText); };
  return sink;
}

TAnswerResult TSpBusDevice::DecodeAnswer(TBlock*, const std::vector<uint8_t>& AAnswer) {
  // FSilent records whether the answer was empty, for FailExchange to read later.
  FSilent = AAnswer.empty();
  if (FSilent) return TAnswerResult::Failed(TAnswerKind::Timeout, QualityNotConnected);
  const spbus::TSpBusAddress address = Address();
  const spbus::TSpBusAnswer answer = spbus::SpBusCheckAnswer(AAnswer, address.Addressed, address.Dad);
  // Only a checksum mismatch counts as a communication failure. An answer from another address
  // counts as a device failure.
  if (answer.Verdict == spbus::TSpBusVerdict::ChecksumMismatch) {
    MessageString("Несовпадение контрольной суммы!");
    IncCounter(FBadTag);
    return TAnswerResult::Failed(TAnswerKind::BadCheck, QualityCommFailure);
  }
  if (answer.Verdict == spbus::TSpBusVerdict::OtherDevice) {
    MessageString(fmt::format("Пришел ответ от устройства с другим номером ({})", answer.Device));
    IncCounter(FBadTag);
    return TAnswerResult::Failed(TAnswerKind::ForeignAddress, QualityDeviceFailure);
  }
  bool decoded = false;
  // Values answers and array answers are written into tags through the sink. An accepted answer,
  // as sent after a write, is good with nothing to decode. Any other function code is a wrong
  // reply.
  if (answer.Fnc == spbus::FncValuesAnswer)
    decoded = spbus::SpBusParseValuesAnswer(answer.Data, Sink());
  else if (answer.Fnc == spbus::FncArrayAnswer)
    decoded = spbus::SpBusParseArrayAnswer(answer.Data, Sink());
  else
    decoded = answer.Fnc == spbus::FncAccepted;
  if (!decoded) return TAnswerResult::Failed(TAnswerKind::WrongReply, QualityNotConnected);
  return TAnswerResult::Good();
}

void TSpBusDevice::AnswerAccepted(TBlock* ABlock) {
  // A good answer resets the block's tries and marks the current channel connected. FBlockIndex is
  // advanced so the next block is polled.
  ABlock->SetTryCounter(0);
  IncCounter(FGoodTag);
  ABlock->SetFail(false);
  SetChannelConnected(FCurrChannel, true);
  ++FBlockIndex;
  // A temporary write block is finished as a success. A read block is stamped with the poll time
  // and good quality.
  if (ABlock->Temporary()) {
    FinishTemporary(ABlock, true);
  } else {
    ABlock->SetLastPollTime(TickNow());
    ABlock->SetQuality(QualityGood);
  }
  UpdateConnectedState();
}

void TSpBusDevice::FailExchange(TBlock* ABlock, uint16_t AQuality) {
  if (!ABlock) return;
  // A block is resent while it is under its try count and not already failed. With a try count of
  // 3, the first three failures are resent and the fourth falls through.
  if (ABlock->TryCounter() < ABlock->TryCount() && !ABlock->Fail()) {
    ABlock->SetTryCounter(ABlock->TryCounter() + 1);
    ResendExchange(ABlock);
    return;
  }
  ++FBlockIndex;
  // A silent line is as lost as one that garbles: the reserve channel may take over.
  const bool lineFailure = IsCommFailure(AQuality) || FSilent;
  // The current channel is marked down first. If either channel still reads as connected and
  // switching is not manual, a channel change is requested instead of failing the block.
  if (lineFailure) SetChannelConnected(FCurrChannel, false);
  if (lineFailure && (FConnected[0] || FConnected[1]) && FChanelSwitch != csManual) {
    FChangeChannel = true;
    return;
  }
  BlockFailed(ABlock, AQuality);
}

void TSpBusDevice::BlockFailed(TBlock* ABlock, uint16_t AQuality) {
  // A temporary write block that fails is simply finished as failed, without touching any read
  // state.
  if (ABlock->Temporary()) {
    FinishTemporary(ABlock, false);
    return;
  }
  // For a communication failure while FAllTagsBad is off, no block is passed, so this override
  // sets no tag qualities itself. In every other case, the tags of the block take the failure
  // quality.
  SetBlockFail(IsCommFailure(AQuality) && !FAllTagsBad ? nullptr : ABlock, AQuality);
  UpdateConnectedState();
}

void TSpBusDevice::SetBlockFail(TBlock* ABlock, uint16_t AQuality) {
  TDevice::SetBlockFail(ABlock, AQuality);
  if (ABlock) SetTagsQuality(AQuality, ABlock);
}

void TSpBusDevice::SetTagsQuality(uint16_t AQuality, TBlock* ABlock) {
  // A null block means every tag. Otherwise only the tags whose Data is that block are changed.
  for (int i = 0; i < FTags->Count(); ++i) {
    TTag* tag = FTags->GetItem(i);
    if (!ABlock || tag->Data() == ABlock) tag->SetQuality(AQuality);
  }
}

void TSpBusDevice::UpdateConnectedState() {
  // When FAllTagsBad is on, one good tag is enough for connected. When it is off, a single bad tag
  // means disconnected. For example, with three tags and one bad, the device is connected only
  // when FAllTagsBad is on. With no tags at all, connected is simply the opposite of FAllTagsBad.
  bool connected = !FAllTagsBad;
  for (int i = 0; i < FTags->Count(); ++i) {
    TTag* tag = FTags->GetItem(i);
    tag->SetFailValue();
    const bool good = IsGoodQuality(tag->GetQuality());
    if (FAllTagsBad && good) connected = true;
    if (!FAllTagsBad && !good) connected = false;
    tag->UpdateOnChange();
  }
  // On disconnection, each block that has been polled drops back to communication failure and
  // waits for its first poll again.
  if (!connected) {
    for (int i = 0; i < FReadBlocks->Count(); ++i) {
      TBlock* block = FReadBlocks->GetItem(i);
      if (!block->PolledOnce()) continue;
      block->SetQuality(QualityCommFailure);
      block->SetPolledOnce(false);
    }
  }
  if (FConnectedTag) FConnectedTag->SetValue(Value(connected));
}

void TSpBusDevice::MarkLinkLost(uint16_t AQuality) {
  // Each read block forgets its first poll before the connected state is worked out again.
  TDevice::MarkLinkLost(AQuality);
  for (int i = 0; i < FReadBlocks->Count(); ++i) FReadBlocks->GetItem(i)->SetPolledOnce(false);
  UpdateConnectedState();
}

TBlock* TSpBusDevice::GetTestBlock() {
  // There is no test block without a reserve channel. Otherwise the test uses the smallest
  // non-temporary read block, the first one on a tie, or null when there are no blocks.
  IDeviceChannel* reserve = GetChannel(1);
  if (!reserve) return nullptr;
  TBlock* best = nullptr;
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    TBlock* block = FReadBlocks->GetItem(i);
    if (block->Temporary()) continue;
    if (!best || block->Tags().Count() < best->Tags().Count()) best = block;
  }
  // The second-channel period is raised so that it is never shorter than the reserve channel's
  // timeout.
  if (FSecondChannelPeriod < reserve->Timeout()) FSecondChannelPeriod = reserve->Timeout();
  return best;
}

bool TSpBusDevice::CheckTestAnswer(int) {
  // A test passes when the reserve channel's reply checks as Ok for the same address that the
  // requests use.
  if (!FCheckTask) return false;
  const std::vector<uint8_t> bytes = FCheckTask->GetRecBuff();
  const spbus::TSpBusAddress address = Address();
  return spbus::SpBusCheckAnswer(bytes, address.Addressed, address.Dad).Verdict == spbus::TSpBusVerdict::Ok;
}

// ---------------------------------------------------------------- system tags

void TSpBusDevice::ProcessEnableTag() {
  TDevice::ProcessEnableTag();
  // This acts only when polling is off while the device is still connected. Every tag then becomes
  // uncertain, blocks lose their poll history, both channels go down, and pending writes are
  // dropped.
  if (TagBool(FEnableTag) || !TagBool(FConnectedTag)) return;
  for (int i = 0; i < FTags->Count(); ++i) FTags->GetItem(i)->SetQuality(QualityUncertain);
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    FReadBlocks->GetItem(i)->SetLastPollTime(0);
    FReadBlocks->GetItem(i)->SetPolledOnce(false);
  }
  SetChannelConnected(0, false);
  SetChannelConnected(1, false);
  RemoveTemporaryBlocks();
  CancelWriteTasks();
  FWriteTags->Clear();
}

void TSpBusDevice::ProcessSystemTag(TSystemTag* ATag) {
  // A written self number is taken at once, with no exchange with the device. Address() reads it
  // when the next frame is built.
  if (ATag && ATag == FSelfIDTag) {
    const Value written = ATag->GetWriteValue();
    ATag->SetValue(written);
    ATag->UpdateEventProc(written);
    return;
  }
  TDevice::ProcessSystemTag(ATag);
}

// ---------------------------------------------------------------- settings

void TSpBusDevice::SaveSettings(INode& ANode) const {
  TDevice::SaveSettings(ANode);
  // The settings stored are the ones held, not the tag values.
  ANode.AppendNumber("id", Value(FID));
  ANode.AppendNumber("selfid", Value(FSelfID));
  ANode.AppendNumber("maxparams", Value(FMaxParamsCount));
  SaveTries(ANode);
  INodePtr array = ANode.AppendArray("tags");
  if (!array) return;
  for (int i = 0; i < FTags->Count(); ++i) {
    if (INodePtr node = array->AppendNode("tag")) FTags->GetItem(i)->SaveSettings(*node);
    StepProgress();
  }
  // Unknown tags follow the known ones in the same array, with their attributes written as they
  // were loaded. Progress is stepped only for known tags.
  for (const auto& attributes : FUnknownTags) {
    INodePtr node = array->AppendNode("tag");
    if (!node) continue;
    for (const auto& [name, value] : attributes) node->AppendString(name, value);
  }
}

void TSpBusDevice::LoadSettings(const pugi::xml_node& ANode) {
  TDevice::LoadSettings(ANode);
  // Groups are loaded before tags, because each tag finds its group by full name.
  if (const pugi::xml_node groups = ANode.child("groups")) FGroups->LoadSettings(groups, false);
  // The ID is limited to 0..255 and the parameter limit to 0..65535.
  FID = static_cast<uint8_t>(GetXmlIntAttribute(ANode, "id", 0, 0, 255));
  FSelfID = ReadInt(ANode, "selfid", 0, INT32_MIN, INT32_MAX);
  FMaxParamsCount = static_cast<uint16_t>(GetXmlIntAttribute(ANode, "maxparams", SPBUS_DEFAULT_MAX_PARAMS, 0, 0xFFFF));
  LoadTries(ANode);
  FUnknownTags.clear();
  const std::string device = FullName();
  for (pugi::xml_node node : ANode.child("tags").children("tag")) {
    const int groupIndex = FGroups->FindGroupByFullName(node.attribute("group").as_string());
    // A tag whose group is missing, or whose settings throw while loading, is refused and not
    // kept.
    if (groupIndex < 0) {
      RefusalString(fmt::format("Тег \"{}\" не загружен: в устройстве нет группы \"{}\"",
                                node.attribute("name").as_string(), node.attribute("group").as_string()));
      continue;
    }
    auto tag = std::make_unique<TSpBusParamTag>();
    try {
      tag->LoadSettings(node);
    } catch (const std::exception& e) {
      RefusalString(fmt::format("Тег \"{}\" не загружен: {}", node.attribute("name").as_string(), e.what()));
      continue;
    }
    // Since a stored tag without "pindex" loads as index 0, it is looked up as element 0.
    const TSpBusParam* row =
        tag->ParamIndex() == -1 ? FindParam(tag->Param()) : FindSubParam(tag->Param(), tag->ParamIndex());
    if (!row) {
      // Not polled, but kept: the next save writes it back as it came.
      MessageString(fmt::format("Тег \"{}\" не загружен: в каталоге модели нет параметра {} (индекс {})",
                                tag->Name(), tag->Param(), tag->ParamIndex()));
      // The node's attributes are kept as name and value pairs, in order, so that SaveSettings can
      // write the node back unchanged.
      std::vector<std::pair<std::string, std::string>> attributes;
      for (pugi::xml_attribute attribute : node.attributes()) attributes.emplace_back(attribute.name(), attribute.value());
      FUnknownTags.push_back(std::move(attributes));
      continue;
    }
    // The access, channel type and secret flag come from the catalogue row, not from the file.
    tag->SetAccessType(row->ReadOnly ? atRead : atFull);
    tag->SetChannelType(row->ChannelType);
    tag->SetSecret(row->Secret);
    TGroup* group = FGroups->GetItem(groupIndex);
    tag->SetGroup(group);
    // The full name is the device name, the group's full name and the tag name, joined by dots.
    tag->SetFullName(device + "." + group->FullName() + "." + tag->Name());
    AddTag(std::move(tag));
    StepProgress();
  }
}

}  // namespace zorvu
