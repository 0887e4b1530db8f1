// TSimplePollDevice: the one-request-per-block exchange, retries and failure marking.
#include "model/DeviceTagCopy.h"
#include "model/SimplePollDevice.h"

#include <stdexcept>

#include "foundation/Clock.h"
#include "foundation/XmlUtils.h"
#include "model/Blocks.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/DeviceRequestLock.h"
#include "model/ProgressUnit.h"

namespace zorvu {

// ---------------------------------------------------------------- defaults, copy, start

void TSimplePollDevice::InitDefaults() {
  // Resets the retry settings to the defaults given by TDeviceTries. It clears FAllBloksCommFail,
  // so a communication failure on one read block later marks every read block and every tag, not
  // just that block.
  ResetTries();
  FCheckBlock = nullptr;
  FAllBloksCommFail = false;
}

// The base part is always copied. Tries and tags by group are copied only when the source is also
// a TSimplePollDevice; any other device kind stops after the base copy.
void TSimplePollDevice::Assign(const TDevice& ASource) {
  TImportCSVDevice::Assign(ASource);
  const auto* source = dynamic_cast<const TSimplePollDevice*>(&ASource);
  if (!source) return;
  AssignTries(*source);
  CopyTagsByGroup(*this, *source, true);
}

// Runs after the base reset so that a new poll starts with the write cursor at the first write
// block and with no last-poll time.
void TSimplePollDevice::InitPollState() {
  TImportCSVDevice::InitPollState();
  FWriteIndex = 0;
  FLastPollTime = 0;
  FCheckBlock = nullptr;
}

// After the base start, every read block takes the device's try delay and try count. Read blocks
// are then enabled only where IsBlockNeeded allows it, and write blocks start disabled until
// something enables them.
void TSimplePollDevice::StartBlocks() {
  TImportCSVDevice::StartBlocks();
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    TBlock* block = FReadBlocks->GetItem(i);
    block->SetTryDelay(FTryDelay);
    block->SetTryCount(FTryCount);
  }
  EnableBlocks(*FReadBlocks, true);
  EnableBlocks(*FWriteBlocks, false);
}

void TSimplePollDevice::EnableBlocks(TBlocksList& AList, bool AEnable) {
  for (int i = 0; i < AList.Count(); ++i) {
    TBlock* block = AList.GetItem(i);
    // Passing false disables every block. Passing true enables only the blocks IsBlockNeeded
    // accepts, which by default are the blocks with at least one tag.
    block->SetEnable(AEnable && IsBlockNeeded(block));
  }
}

// Returns the first read block that is enabled and not temporary, or null when there is none.
TBlock* TSimplePollDevice::GetTestBlock() {
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    TBlock* block = FReadBlocks->GetItem(i);
    if (block->GetEnable() && !block->Temporary()) return block;
  }
  return nullptr;
}

// ---------------------------------------------------------------- sending

void TSimplePollDevice::SendBuffer(TChannelTask* ATask, TBlock* ABlock, uint16_t ASize, int AChannelIndex,
                                   const uint8_t* ABuffer, std::vector<TChannelTask::TSecretBytes> ASecret) {
  // Without a task or a block nothing is sent and nothing is counted. The block's Writeable flag
  // decides which queue ArmTask prepares the task for.
  if (!ATask || !ABlock) return;
  ArmTask(ATask, ABuffer, ASize, ABlock, ABlock->Writeable(), AChannelIndex, std::move(ASecret));
  // The poll step counted the first send of the read block it picked.
  if (ABlock->Writeable() || ATask != FTask.get() || FRepeating) IncCounter(FSentTag);
  QueueTask(ATask, AChannelIndex);
}

void TSimplePollDevice::SendBlockBuffer(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex) {
  if (!ABlock) return;
  // The payload size is capped to fit the 16-bit size. For example, a 70000-byte payload sends
  // only its first 65535 bytes.
  const uint32_t size = ABlock->GetWriteBuffSize();
  SendBuffer(ATask, ABlock, static_cast<uint16_t>(size > 0xFFFF ? 0xFFFF : size), AChannelIndex,
             ABlock->GetWriteBuffPointer());
}

void TSimplePollDevice::SendWriteBlock() {
  // While the tag that disables polling is set, no write is sent at all.
  if (!PollDisabledByTag()) SendEnabledWriteBlock();
}

void TSimplePollDevice::SendEnabledWriteBlock() {
  if (FWriteBlocks->IsEmpty()) return;
  // The scan starts at the cursor. FWriteIndex is left on the block that was sent, so
  // AnswerAccepted or AdvanceCursor can step past it. For example, with three write blocks, index
  // 1 and block 1 disabled, block 2 is sent and the index becomes 2.
  if (FWriteIndex < 0) FWriteIndex = 0;
  for (int i = FWriteIndex; i < FWriteBlocks->Count(); ++i) {
    TBlock* block = FWriteBlocks->GetItem(i);
    if (!block->GetEnable()) continue;
    FWriteIndex = i;
    SendWriteRequest(FTask.get(), block, FCurrChannel);
    return;
  }
  // When no enabled block is found from the cursor to the end, the cursor wraps to 0 and nothing
  // is sent on this call. The next call then scans from the start.
  FWriteIndex = 0;
}

// ---------------------------------------------------------------- answers

bool TSimplePollDevice::HandleAnswer(TBlock* ABlock, uint16_t& AQuality) { return HandleExchangeAnswer(ABlock, AQuality); }

TAnswerResult TSimplePollDevice::DecodeAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) {
  // Any quality other than good adds to the Bad counter. An empty answer is always reported as
  // Timeout. A quality that counts as a communication failure becomes BadCheck, and any other
  // quality becomes WrongReply.
  const uint16_t quality = ParseAnswer(ABlock, AAnswer);
  if (quality == QualityGood) return TAnswerResult::Good();
  IncCounter(FBadTag);
  if (AAnswer.empty()) return TAnswerResult::Failed(TAnswerKind::Timeout, quality);
  return TAnswerResult::Failed(IsCommFailure(quality) ? TAnswerKind::BadCheck : TAnswerKind::WrongReply, quality);
}

void TSimplePollDevice::AnswerAccepted(TBlock* ABlock) {
  // Any accepted answer marks the device and its current channel as connected and records the tick
  // for LastPollTime.
  IncCounter(FGoodTag);
  FLastPollTime = TickNow();
  if (FConnectedTag) FConnectedTag->SetValue(Value(true));
  SetChannelConnected(FCurrChannel, true);
  if (ABlock->Writeable()) {
    SetBlockWriteResult(ABlock, S_OK);
    // A temporary block leaves the list below and the next one takes its place.
    if (!ABlock->Temporary()) ++FWriteIndex;
  } else {
    ++FBlockIndex;
  }
  // Runs before the temporary block is removed, so the block and its tags are still valid while
  // they are marked.
  SetBlockSuccess(ABlock);
  // A temporary block has done its one exchange. Left in the list, a finished write block
  // would hold back the device's next write task.
  if (ABlock->Temporary()) (ABlock->Writeable() ? FWriteBlocks : FReadBlocks)->Remove(ABlock);
}

// The try counter and the fail flag are cleared. A write block disables itself so that it is not
// sent again until it is re-enabled. Its tags take good quality only when MarkRules allows it.
void TSimplePollDevice::SetBlockSuccess(TBlock* ABlock) {
  ABlock->SetQuality(QualityGood);
  ABlock->SetLastPollTime(TickNow());
  ABlock->SetTryCounter(0);
  ABlock->SetFail(false);
  ABlock->SetPolledOnce(ABlock->PollOnce());
  if (ABlock->Writeable()) ABlock->SetEnable(false);
  if (!ABlock->Writeable() || MarkRules().GoodWriteMarksTags) SetTagsQuality(QualityGood, ABlock);
  UpdateTagsState(ABlock);
}

// Only in the per-block case with good quality does a tag whose raw value is Null get Uncertain.
// Without a block, every device tag takes AQuality as given, Null ones included.
void SetPolledTagsQuality(TDevice& ADevice, uint16_t AQuality, TBlock* ABlock) {
  TTagsList& tags = ABlock ? ABlock->Tags() : ADevice.Tags();
  for (int i = 0; i < tags.Count(); ++i) {
    TTag* tag = tags.GetItem(i);
    tag->SetQuality(ABlock && AQuality == QualityGood && tag->GetRawValue().IsNull() ? QualityUncertain : AQuality);
  }
}

// Each tag first takes its fail value and then announces a change.
void PublishPolledTagsState(TDevice& ADevice, TBlock* ABlock, bool AConnectedFromBlocks) {
  TTagsList& tags = ABlock ? ABlock->Tags() : ADevice.Tags();
  for (int i = 0; i < tags.Count(); ++i) {
    TTag* tag = tags.GetItem(i);
    tag->SetFailValue();
    tag->UpdateOnChange();
  }
  if (!AConnectedFromBlocks) return;
  bool connected = false;
  const TBlocksList& blocks = ADevice.Blocks();
  // The scan skips blocks whose PolledOnce flag is set, and stops at the first block whose quality
  // is good or is bad without a lost link. If no block qualifies, Connected is set to false. If
  // the device has no Connected tag, nothing is set.
  for (int i = 0; i < blocks.Count() && !connected; ++i) {
    TBlock* block = blocks.GetItem(i);
    if (block->PolledOnce()) continue;
    const uint16_t q = block->Quality();
    if (IsGoodQuality(q) || (IsBadQuality(q) && !IsLinkLost(q))) connected = true;
  }
  if (TSystemTag* tag = ADevice.ConnectedTag()) tag->SetValue(Value(connected));
}

void TSimplePollDevice::SetTagsQuality(uint16_t AQuality, TBlock* ABlock) {
  SetPolledTagsQuality(*this, AQuality, ABlock);
}

// ---------------------------------------------------------------- failures

void TSimplePollDevice::ProcessBlockFail(TBlock* ABlock, uint16_t AQuality) { FailExchange(ABlock, AQuality); }

// On an exception the flag is cleared before the exception is rethrown, so a later first send is
// not counted as a repeat.
void TSimplePollDevice::ResendExchange(TBlock* ABlock) {
  // The driver frames the request again (a new sequence number, say); SendBuffer counts it.
  FRepeating = true;
  try {
    if (ABlock->Writeable())
      SendWriteRequest(FTask.get(), ABlock, FCurrChannel);
    else
      SendBlock(FTask.get(), ABlock, FCurrChannel, true);
  } catch (...) {
    FRepeating = false;
    throw;
  }
  FRepeating = false;
}

// Steps past a block whose exchange has ended without success, so the next step takes the
// following block.
void TSimplePollDevice::AdvanceCursor(TBlock* ABlock) {
  if (ABlock->Writeable())
    ++FWriteIndex;
  else
    ++FBlockIndex;
}

// Example with FAllBloksCommFail false: a read block failing with a communication-failure quality
// skips the first three branches, and the final step then marks every read block and every tag.
void TSimplePollDevice::BlockFailed(TBlock* ABlock, uint16_t AQuality) {
  const bool commFailure = IsCommFailure(AQuality);
  if (ABlock->Temporary()) {
    // A temporary block does not take the per-block marking, but a communication failure still
    // runs the device-wide step below.
    FinishTemporary(ABlock, false);
  } else if (ABlock->Writeable() || FAllBloksCommFail) {
    // A write block always takes its own failed state, an E_FAIL result, and a disabled flag. When
    // FAllBloksCommFail is on, a read block takes the failure only on itself and its tags.
    ABlock->SetFailedState(AQuality);
    if (ABlock->Writeable()) {
      SetBlockWriteResult(ABlock, E_FAIL);
      ABlock->SetEnable(false);
    } else {
      SetTagsQuality(AQuality, ABlock);
    }
    UpdateTagsState(ABlock);
  } else if (!commFailure) {
    // The device's refusal marks nothing: the block is due again after its period, with
    // its tries.
    ABlock->SetTryCounter(0);
  }
  // With FAllBloksCommFail off, a communication failure marks all read blocks and all tags, even
  // when the failed block was a write block.
  if (commFailure && !FAllBloksCommFail) {
    for (int i = 0; i < FReadBlocks->Count(); ++i) FReadBlocks->GetItem(i)->SetFailedState(AQuality);
    SetTagsQuality(AQuality, nullptr);
    UpdateTagsState(nullptr);
  }
}

void TSimplePollDevice::UpdateTagsState(TBlock* ABlock) {
  // Whether Connected is worked out again from the blocks depends on the device kind's MarkRules.
  PublishPolledTagsState(*this, ABlock, MarkRules().ConnectedFromBlocks);
}

void TSimplePollDevice::MarkLinkLost(uint16_t AQuality) {
  // Resets the read blocks with the quality first, then marks every tag and publishes the whole
  // device.
  ResetReadBlocks(AQuality, false);
  SetTagsQuality(AQuality, nullptr);
  UpdateTagsState(nullptr);
}

// ---------------------------------------------------------------- persistence

void TSimplePollDevice::SaveSettings(INode& ANode) const {
  // The base settings and tries come first. Then a "tags" array holds only tags that belong to a
  // visible group. If the array cannot be appended, no tags are written.
  TImportCSVDevice::SaveSettings(ANode);
  SaveTries(ANode);
  INodePtr array = ANode.AppendArray("tags");
  if (!array) return;
  for (int i = 0; i < FTags->Count(); ++i) {
    TTag* tag = FTags->GetItem(i);
    if (!tag->Group() || !tag->Group()->Visible()) continue;
    if (INodePtr node = array->AppendNode("tag")) tag->SaveSettings(*node);
    StepProgress();
  }
}

void TSimplePollDevice::LoadSettings(const pugi::xml_node& ANode) {
  TImportCSVDevice::LoadSettings(ANode);
  LoadTries(ANode);
  const pugi::xml_node groups = ANode.child("groups");
  // Both elements are checked before anything is loaded, so a missing one throws
  // std::runtime_error and leaves the groups untouched.
  if (!groups) throw std::runtime_error("Нет элемента \"groups\"");
  const pugi::xml_node tags = ANode.child("tags");
  if (!tags) throw std::runtime_error("Нет элемента \"tags\"");
  // Groups are loaded before tags so the tags can be placed into them.
  FGroups->LoadSettings(groups, false);
  LoadTagsIntoGroups(tags);

}

}  // namespace zorvu
