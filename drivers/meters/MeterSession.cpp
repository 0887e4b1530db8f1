// TElectricCounter: the session every meter model walks. Test the channel, open the session,
// then poll the round; a fix, a clock correction or a model's command go out between two
// blocks. The model gives the frames, the frame check and the decoders.
#include "drivers/meters/ElectricCounter.h"

#include "foundation/Clock.h"
#include "model/ChannelTaskUnit.h"

namespace zorvu {

namespace {

constexpr const char* kBadCrcText = "Несовпадение контрольной суммы!";
constexpr const char* kForeignText = "Пришел ответ от устройства с другим номером!";

}  // namespace

// Returns the block to send now, or nullptr. Any state but msPoll returns its own block until an
// answer or a failure moves FState. From msPoll, test, correction, fix and command take priority
// in that order over the read round. Picking one only sets FState and returns nullptr, so the next
// call sends it.
TBlock* TElectricCounter::GetNextBlock() {
  const int64_t now = TickNow();
  // FLastPollTime moves only on an accepted answer. So with a 60000 ms FTestPeriod and the last
  // good answer 61000 ms ago, the test is due.
  const bool testDue = GetTickCountMs() - FLastPollTime >= FTestPeriod;
  // Dropping the session flag while disconnected makes the next good test lead to msOpenSession.
  if (testDue && !TagBool(FConnectedTag)) FSessionOpenedTag->SetValue(Value(false));
  switch (FState) {
    case msTest:
      if (FTestBlock->Fail() && now - FTestBlock->LastPollTime() < static_cast<int64_t>(FTryDelay)) return nullptr;
      FTestBlock->SetFail(false);
      return FTestBlock;
    case msOpenSession: return FOpenBlock;
    case msFix: return FFixBlock;
    case msCorrectTime: return FCorrectTimeBlock;
    case msPower: return CommandBlock();
    case msPoll: break;
  }
  if (testDue) {
    FState = msTest;
    return nullptr;
  }
  if (AutoCorrectionDue() || FCorrCmdFlag) {
    FState = msCorrectTime;
    StartTimeCorrection();
    return nullptr;
  }
  if (FFixFlag) {
    FState = msFix;
    FFixFlag = false;
    MessageString("Запуск процедуры фиксации данных");
    return nullptr;
  }
  if (CommandDue()) {
    FState = msPower;
    return nullptr;
  }
  // Skips disabled blocks, poll-once blocks already read, failed blocks still within FTryDelay,
  // blocks not yet due for the current channel's period, and blocks AwaitsScale holds back. A
  // returned block keeps FBlockIndex, which AnswerAccepted or FailExchange advance.
  while (FBlockIndex < FReadBlocks->Count()) {
    auto* block = static_cast<TMercuryBlock*>(FReadBlocks->GetItem(FBlockIndex));
    const int64_t elapsed = now - block->LastPollTime();
    const bool skip = !block->GetEnable() || (block->PollOnce() && block->PolledOnce()) ||
                      (block->Fail() && elapsed < static_cast<int64_t>(FTryDelay)) ||
                      elapsed < static_cast<int64_t>(block->GetPeriod(FCurrChannel)) || AwaitsScale(block);
    if (!skip) {
      block->SetFail(false);
      return block;
    }
    ++FBlockIndex;
  }
  // The end of the round yields nullptr once and restarts from the first block on the next call.
  FBlockIndex = 0;
  return nullptr;
}

void TElectricCounter::SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool) {
  auto* block = dynamic_cast<TMercuryBlock*>(ABlock);
  if (!ATask || !block) return;
  // A channel other than the current one gets only the test request.
  const TMeterState state = AChannelIndex == FCurrChannel ? FState : msTest;
  // Only the main task sets FSentState, which the answer handlers read to know what was asked.
  if (ATask == FTask.get()) {
    FSentState = state;
    FStatusError = false;
  }
  const TMeterRequest request = SessionRequest(state, *block);
  SendFrame(ATask, block, request.Frame, AChannelIndex, request.MaskOffset, request.MaskCount);
}

TAnswerResult TElectricCounter::DecodeAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) {
  auto* block = dynamic_cast<TMercuryBlock*>(ABlock);
  const TMeterState state = FSentState;
  std::vector<uint8_t> answer;
  // A bad check and a reply from another address differ only in the message shown.
  const TAnswerKind check = CheckFrame(AAnswer, block, state, answer);
  if (check != TAnswerKind::Good) {
    MessageString(check == TAnswerKind::BadCheck ? kBadCrcText : kForeignText);
    IncCounter(FBadTag);
    return TAnswerResult::Failed(check, QualityCommFailure);
  }
  const size_t n = answer.size();
  const bool isShort = n == 2;
  // A two-byte reply is a bare status, and a non-zero low nibble of its second byte is a refusal.
  if (isShort && (answer[1] & 0x0F) != 0) {
    const uint8_t status = answer[1] & 0x0F;
    MessageString(StatusText(status));
    // Status 1 disables the block, and status 5 drops the session so the next test reopens it. The
    // full try counter and FStatusError stop FailExchange from repeating.
    if (status == 1 && block) block->SetEnable(false);
    if (status == 5) FSessionOpenedTag->SetValue(Value(false));
    if (block == FCorrectTimeBlock) CorrectionRefused(status);
    if (block) block->SetTryCounter(FTryCount);
    FStatusError = true;
    IncCounter(FBadTag);
    return TAnswerResult::Failed(TAnswerKind::Exception, QualityDeviceFailure, status);
  }
  auto bad = [&] {
    IncCounter(FBadTag);
    return TAnswerResult::Failed(TAnswerKind::WrongReply, QualityCommFailure);
  };
  switch (state) {
    case msTest:
      if (!isShort) return bad();
      // A good test skips opening while the session flag is still set.
      FState = TagBool(FSessionOpenedTag) ? msPoll : msOpenSession;
      return TAnswerResult::Good();
    case msOpenSession:
      if (!isShort) {
        FState = msTest;
        return bad();
      }
      SessionOpened();
      FState = msPoll;
      return TAnswerResult::Good();
    case msFix:
      if (!isShort) return bad();
      FState = msPoll;
      DataFixed();
      return TAnswerResult::Good();
    case msCorrectTime:
      if (!isShort) return bad();
      CorrectionDone("Успешно выполнена операция коррекции времени");
      FState = msPoll;
      return TAnswerResult::Good();
    case msPower:
      if (!isShort) return bad();
      FState = msPoll;
      return TAnswerResult::Good();
    case msPoll: {
      if (!block) return bad();
      // The decoders get the frame after its first byte, hence the length n - 1.
      const uint16_t quality = DecodeData(block, answer.data() + 1, n - 1);
      if (quality == QualityGood) return TAnswerResult::Good();
      return TAnswerResult::Failed(TAnswerKind::WrongReply, quality);
    }
  }
  return bad();
}

void TElectricCounter::AnswerAccepted(TBlock* ABlock) {
  FLastPollTime = GetTickCountMs();
  ABlock->SetQuality(QualityGood);
  ABlock->SetLastPollTime(TickNow());
  ABlock->SetTryCounter(0);
  ABlock->SetFail(false);
  ABlock->SetPolledOnce(ABlock->PollOnce());
  SetTagsQuality(QualityGood, ABlock);
  FailBlockTags(ABlock);
  SetTagsConnected(true);
  HistoryBlockDone(static_cast<TMercuryBlock*>(ABlock), true);
  IncCounter(FGoodTag);
  SetChannelConnected(FCurrChannel, true);
  // Answers outside the round leave FBlockIndex on the same block.
  if (FSentState == msPoll) ++FBlockIndex;
}

void TElectricCounter::FailExchange(TBlock* ABlock, uint16_t AQuality) {
  auto* block = static_cast<TMercuryBlock*>(ABlock);
  if (!block) return;
  // Repeats go out at once; an error status is never repeated, and the try delay applies
  // before the next round.
  if (!FStatusError && block->TryCounter() < FTryCount) {
    block->SetTryCounter(block->TryCounter() + 1);
    ResendExchange(block);
    return;
  }
  HistoryBlockDone(block, false);
  if (IsCommFailure(AQuality)) {
    SetChannelConnected(FCurrChannel, false);
    // While either channel is still marked connected and switching is not manual, only a channel
    // change is asked for and no block fail is set.
    if ((FConnected[0] || FConnected[1]) && FChanelSwitch != csManual) {
      FChangeChannel = true;
    } else {
      SetTagsConnected(false);
      if (block->Temporary()) {
        FReadBlocks->Remove(block);
      } else if (FSentState == msTest) {
        // Both calls reach this class's own SetBlockFail, past any override: first with nullptr,
        // then for the block.
        TElectricCounter::SetBlockFail(nullptr, AQuality);
        TElectricCounter::SetBlockFail(block, AQuality);
      } else {
        SetBlockFail(block, AQuality);
      }
      if (FHistOperation != choNone) EndHistoryOperation(false);
    }
  } else {
    SetBlockFail(block, AQuality);
    // Unless SparesHistory keeps it for this block, a running history operation ends on any other
    // failure.
    if (!SparesHistory(block) && FHistOperation != choNone) EndHistoryOperation(false);
  }
  if (FSentState != msPoll || FStatusError) {
    // Only the failed block waits its try delay: after a refused open the answered test goes
    // out at once, so test and open alternate until the password is accepted.
    FState = msTest;
  } else {
    ++FBlockIndex;
  }
  FStatusError = false;
}

bool TElectricCounter::CheckTestAnswer(int) {
  if (!FCheckTask) return false;
  const std::vector<uint8_t> reply = FCheckTask->GetRecBuff();
  std::vector<uint8_t> answer;
  if (CheckFrame(reply, nullptr, msTest, answer) != TAnswerKind::Good) return false;
  return answer.size() == 2 && (answer[1] & 0x0F) == 0;
}

// Exchanges of the clock correction take the moment from the time tags.
uint8_t TElectricCounter::CorrectionPart(const TSystemTag* ATag) {
  // Keeps only the low byte, e.g. a raw 300 gives 44; a conversion that throws gives 0.
  try {
    return static_cast<uint8_t>(ATag->GetRawValue().AsInt64());
  } catch (const std::exception&) {
    return uint8_t{0};
  }
}

}  // namespace zorvu
