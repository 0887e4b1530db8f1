// TDevice, the poll engine: one exchange of a block from its answer to its end — the
// protocol's decoding, repeats, the failure of a block, the loss of the channel and of the
// current line. The protocol (the kind) supplies request building, the whole-answer
// search and the decoding; the rest is the same for every kind.
#include <algorithm>

#include "foundation/Clock.h"
#include "model/Blocks.h"
#include "model/ChannelTaskUnit.h"
#include "model/DeviceRequestLock.h"
#include "model/DevicesUnit.h"

namespace zorvu {

void TDevice::ProcessAnswer() {
  if (!IsAnswerReady()) return;
  auto* block = static_cast<TBlock*>(FTask->Data());
  if (!block) return;
  // The block tags show the exchange's end (error counter, protocol error code).
  if (!FBlocksTags->IsEmpty()) FSystemTagsDue.store(true, std::memory_order_release);
  uint16_t quality = QualityCommFailure;
  bool accepted = false;
  try {
    accepted = HandleExchangeAnswer(block, quality);
  } catch (...) {
    // A decoder that raised still ends the exchange; the step reports the error.
    FailExchange(block, quality);
    throw;
  }
  if (!accepted) FailExchange(block, quality);
}

bool TDevice::HandleExchangeAnswer(TBlock* ABlock, uint16_t& AQuality) {
  FTask->SetData(nullptr);
  AQuality = QualityCommFailure;
  if (FTask->RecSize() == 0 && !DecodesSilence()) return false;
  std::vector<uint8_t> answer = FTask->GetRecBuff();
  if (!answer.empty()) IncCounter(FRecTag);
  if (answer.size() > FMaxReceiveSize) answer.resize(FMaxReceiveSize);
  if (!answer.empty()) answer.resize(std::min(answer.size(), FindAnswerLength(answer)));
  const TAnswerResult result = DecodeAnswer(ABlock, answer);
  AQuality = result.Quality;
  if (!result.Ok()) return false;
  AnswerAccepted(ABlock);
  return true;
}

void TDevice::AnswerAccepted(TBlock*) {
  IncCounter(FGoodTag);
  SetChannelConnected(FCurrChannel, true);
  ++FBlockIndex;
}

uint32_t TDevice::BlockTryCount(TBlock* ABlock) const { return ABlock->TryCount(); }

void TDevice::FailExchange(TBlock* ABlock, uint16_t AQuality) {
  if (!ABlock) return;
  if (ABlock->TryCounter() < BlockTryCount(ABlock) && !ABlock->Fail()) {
    if (!RetryAllowed(ABlock)) {
      RetryRefused(ABlock);
      return;
    }
    ABlock->SetTryCounter(ABlock->TryCounter() + 1);
    ResendExchange(ABlock);
    return;
  }
  AdvanceCursor(ABlock);
  const bool commFailure = IsCommFailure(AQuality);
  if (commFailure) SetChannelConnected(FCurrChannel, false);
  if (commFailure && (FConnected[0] || FConnected[1]) && FChanelSwitch != csManual) {
    FChangeChannel = true;
    return;
  }
  BlockFailed(ABlock, AQuality);
}

void TDevice::ResendExchange(TBlock* ABlock) {
  FTask->SetData(ABlock);
  FTask->SetRecSize(0);
  FTask->SetWriteable(ABlock->Writeable());
  FTask->SetActive(true);
  IncCounter(FSentTag);
  HandTask(FTask.get(), FCurrChannel);
}

void TDevice::FinishTemporary(TBlock* ABlock, bool ASuccess) {
  if (ABlock->Writeable()) {
    SetBlockWriteResult(ABlock, ASuccess ? S_OK : E_FAIL);
    FWriteBlocks->Remove(ABlock);
  } else {
    FReadBlocks->Remove(ABlock);
  }
}

// ---------------------------------------------------------------- losing the link

void TDevice::MarkLinkLost(uint16_t AQuality) {
  for (int i = 0; i < FTags->Count(); ++i) {
    TTag* tag = FTags->GetItem(i);
    tag->SetQuality(AQuality);
    tag->UpdateOnChange();
  }
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    TBlock* block = FReadBlocks->GetItem(i);
    block->SetQuality(AQuality);
    block->SetLastPollTime(0);
    block->SetFail(false);
  }
}

bool TDevice::CheckChannelConnection() {
  if (IsChannelOpen()) return true;
  TWriteLockGuard lock;
  if (FChannelWasConnected) {
    MarkLinkLost(QualityNotConnected);
    FChannelWasConnected = false;
  }
  ResetConnection();
  return false;
}

void TDevice::CheckCurrentLine() {
  IDeviceChannel* channel = FChannels[Idx(FCurrChannel)];
  if (!FTask || !FCheckTask || !channel) return;
  const TChanConnectState state = GetChannelState(FCurrChannel);
  if (state != csDisconnected) {
    if (state == csConnected) FLineWasConnected[Idx(FCurrChannel)] = true;
    return;
  }
  // At the start the reserve may answer its test before the main line's worker has even
  // opened its port: a line not yet tried is waited for, not left.
  if (!channel->LineTried()) return;
  if (FTask->Data() || FCheckTask->Data()) return;
  // Polling moves to the other channel when its link is up; else the data of a line that
  // had been connected turn "not connected", once. A line never connected leaves them be.
  SetChannelConnected(FCurrChannel, false);
  const int other = FCurrChannel == 0 ? 1 : 0;
  if (FChanelSwitch != csManual && FChannels[other] && FConnected[other]) {
    FChangeChannel = true;
  } else if (FLineWasConnected[Idx(FCurrChannel)]) {
    MarkLinkLost(QualityNotConnected);
    FLineWasConnected[Idx(FCurrChannel)] = false;
  }
}

}  // namespace zorvu
