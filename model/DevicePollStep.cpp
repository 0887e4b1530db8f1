// TDevice: the poll step (ProcessQueue), the system-tag pass, execution times, the test
// of the other channel, channel switching and the write-task hand-over.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <limits>

#include "foundation/Clock.h"
#include "model/Blocks.h"
#include "model/ChannelTaskUnit.h"
#include "model/DeviceRequestLock.h"
#include "model/DevicesUnit.h"
#include "model/Quality.h"
#include "model/WriteTaskUnit.h"

namespace zorvu {

namespace {


// A task the channel may still hold: queued or in flight, or abandoned (inactive) while
// still in a queue. Filling it again before it leaves the queue would race with the worker.
bool TaskQueuedOn(IDeviceChannel* AChannel, TChannelTask* ATask) {
  // A missing channel holds nothing. Each queue is searched under its own lock, and a hit in
  // either one counts.
  if (!AChannel) return false;
  for (TTasksQueue* queue : {&AChannel->ReadQueue(), &AChannel->WriteQueue()}) {
    auto guard = queue->Lock();
    if (queue->IndexOf(ATask) >= 0) return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------- the step

bool TDevice::ProcessQueue() {
  FRestUntil = 0;  // a step out of turn (a write served at once) plans no rest
  if (!FTask || !FCheckTask) return false;  // not started
  UpdateLinkState();
  // Steps run in a fixed order: link messages, the connection gate, the reserve-line test, taking
  // in write tasks, then the answer of the exchange just finished.
  if (!CheckConnection()) return false;
  CheckSecondChannel();
  ProcessWriteTasks();
  ProcessAnswer();
  if (FTask->Active()) return true;
  // An exchange given up (connection reset) stays with the channel until it leaves the
  // queue; nothing is sent through that task before.
  if (TaskQueuedOn(FChannels[Idx(FCurrChannel)], FTask.get())) return false;
  // These are deferred by ProcessEnableTag until the exchange in flight has left the channel.
  if (FDropTemporaryBlocks) {
    FDropTemporaryBlocks = false;
    RemoveTemporaryBlocks();
  }
  // Each send below is tried only while FTask is idle, and the first one that activates it ends
  // the step. A write block therefore goes before a read block, and a read block before history.
  CheckChannelSwitch();
  SendWriteBlock();
  if (FTask->Active()) return true;
  SendNextBlock();
  if (FTask->Active()) return true;
  ProcessHistory();
  return FTask->Active();
}

// The device rests only when a rest end is set and not yet reached, nothing has woken it, and its
// line is open. Example: FRestUntil 5000 at ANow 4200 rests; at 5000 or later it does not.
bool TDevice::Resting(int64_t ANow) {
  if (FRestUntil == 0 || ANow >= FRestUntil) return false;
  if (FStepsWoken.load(std::memory_order_acquire)) return false;
  return GetChannelState(FCurrChannel) == csConnected;
}

void TDevice::PlanRest() {
  FRestUntil = 0;
  // Cleared before the checks: whatever wakes the device from here on is seen next pass.
  FStepsWoken.store(false, std::memory_order_release);
  // A rest is planned only for kinds that rest between blocks, once the device has been started.
  if (!RestsBetweenBlocks() || !FTask || !FCheckTask) return;
  // A reserve line has its own test exchanges and switching rules: such a device steps
  // every pass.
  if (FChannels[1] || FCheckBlock || FCurrChannel != 0) return;
  if (FTask->Active() || FTask->Data() || FCheckTask->Active() || FCheckTask->Data()) return;
  // Mid-sweep the cursor has blocks still to look at.
  if (FBlockIndex != 0 || !FWriteTags->IsEmpty() || HasWriteBlocks()) return;
  if (FSystemTagsDue.load(std::memory_order_acquire)) return;
  {
    // Write tasks and history requests are added under the writers' lock.
    TWriteLockGuard lock(true);
    // Taking the writers' lock with true may fail to obtain it; then nothing is known about
    // pending writes, so no rest is planned.
    if (!lock.Owns() || !FWriteTasks.empty() || FHistOperations.Count() > 0) return;
  }
  if (GetChannelState(FCurrChannel) != csConnected || !ReadScheduleKnown()) return;
  // 0 means no rest, so a block already due (NextDue 0) gives 1, which any current tick passes.
  FRestUntil = std::max<int64_t>(FReadSchedule.NextDue, 1);
}

// A message is written only when the state changes, not on every step.
void TDevice::UpdateLinkState() {
  const bool connected = GetConnected();
  if (!connected && FOldConnected) MessageString("Не отвечает");
  if (connected && !FOldConnected) MessageString("Есть связь");
  FOldConnected = connected;
}

void TDevice::QueueTask(TChannelTask* ATask, int AChannelIndex) {
  IDeviceChannel* channel = FChannels[Idx(AChannelIndex)];
  // With no channel in that slot the task is dropped as inactive rather than queued.
  if (!channel) {
    ATask->SetActive(false);
    return;
  }
  (ATask->Writeable() ? channel->WriteQueue() : channel->ReadQueue()).Add(ATask);
}

// A pending line still gets blocks, because its line is opened again when a poll is due. Only a
// disconnected line stops the send.
void TDevice::SendNextBlock() {
  if (!IsPollEnabled() || GetChannelState(FCurrChannel) == csDisconnected) return;
  if (TaskQueuedOn(FChannels[Idx(FCurrChannel)], FTask.get())) return;
  TBlock* block = GetNextBlock();
  if (!block) return;
  IncCounter(FSentTag);
  // The block is stamped before sending and its fail flag cleared, so the block's period starts
  // now whether or not the answer comes.
  block->SetLastPollTime(TickNow());
  block->SetFail(false);
  SendBlock(FTask.get(), block, FCurrChannel, false);
}

// Polling needs read blocks, an Enable tag and that tag being true; with no Enable tag the device
// never polls.
bool TDevice::IsPollEnabled() { return !FReadBlocks->IsEmpty() && FEnableTag && TagBool(FEnableTag); }

// FBlockIndex is a cursor kept between steps, and a returned block leaves it in place. Its fresh
// LastPollTime skips that block on the next call. Past the last block the cursor goes back to 0
// and one step returns null, which ends the sweep.
TBlock* TDevice::GetNextBlock() {
  const int64_t now = TickNow();
  // At the start of a sweep with nothing due the walk would end where it began.
  if (FBlockIndex == 0 && ReadScheduleKnown() && now < FReadSchedule.NextDue) return nullptr;
  const bool failedWaitsPeriod = FailedBlockWaitsPeriod();
  while (FBlockIndex < FReadBlocks->Count()) {
    TBlock* block = FReadBlocks->GetItem(FBlockIndex);
    const int64_t elapsed = now - block->LastPollTime();
    // Example: period 1000, TryDelay 5000, last poll at 10000, now 12000. A failed block is
    // skipped, since 2000 < 5000. A healthy block is due, since 2000 ≥ 1000.
    const bool skip = !block->GetEnable() || (block->PollOnce() && block->PolledOnce()) ||
                      (block->Fail() && elapsed < static_cast<int64_t>(block->TryDelay())) ||
                      ((!block->Fail() || failedWaitsPeriod) &&
                       elapsed < static_cast<int64_t>(block->GetPeriod(FCurrChannel)));
    if (!skip) return block;
    ++FBlockIndex;
  }
  FBlockIndex = 0;
  return nullptr;
}

bool TDevice::IsAnswerReady() {
  // An answer is ready only when the task carries a block and has finished.
  if (!FTask || !FTask->Data() || !FTask->Finished()) return false;
  if (PollDisabledByTag()) {
    // With polling turned off by the tag, the answer is thrown away unread.
    FTask->SetData(nullptr);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- the other channel

bool TDevice::IsSecondChannelReady(int AIndex) {
  switch (GetChannelState(AIndex)) {
    case csConnected: return true;
    // A disconnected line is marked as not connected. A pending line just reports not ready and
    // keeps its state.
    case csDisconnected: SetChannelConnected(AIndex, false); return false;
    default: return false;
  }
}

// Gives the index of the other line, or -1 when there are no read blocks, a test exchange is in
// flight, polling is off (a finished test answer is then dropped), or the other line is not
// connected.
int TDevice::GetSecondChannelIndex() {
  if (FReadBlocks->IsEmpty()) return -1;
  if (FCheckTask->Active() && !FCheckTask->Finished()) return -1;
  if (PollDisabledByTag()) {
    FCheckTask->SetData(nullptr);
    return -1;
  }
  const int other = FCurrChannel == 0 ? 1 : 0;
  return IsSecondChannelReady(other) ? other : -1;
}

void TDevice::CheckSecondChannel() {
  if (!FCheckBlock) return;
  const int index = GetSecondChannelIndex();
  if (index < 0) return;
  // A finished test answer is judged first: it must have bytes and pass CheckTestAnswer for the
  // line to count as connected. Otherwise the line is marked failed and the pause below applies.
  if (FCheckTask->Data()) {
    FCheckTask->SetData(nullptr);
    if (FCheckTask->RecSize() > 0 && CheckTestAnswer(index)) {
      SetChannelConnected(index, true);
    } else {
      SetChannelConnected(index, false);
      FSecondChannelFail = true;
    }
    return;
  }
  const int64_t now = TickNow();
  const int64_t elapsed = now - FSecondChannelTime;
  // After a failure the next test waits SECOND_CHANNEL_FAIL_PAUSE, and in every case at least
  // FSecondChannelPeriod. Example: period 10000, last test 50000, now 58000: no test yet.
  if (FSecondChannelFail && elapsed < SECOND_CHANNEL_FAIL_PAUSE) return;
  if (elapsed < static_cast<int64_t>(FSecondChannelPeriod)) return;
  if (TaskQueuedOn(FChannels[index], FCheckTask.get())) return;
  FSecondChannelTime = now;
  FSecondChannelFail = false;
  SendBlock(FCheckTask.get(), FCheckBlock, index, false);
}

// ---------------------------------------------------------------- switching

void TDevice::CheckChannelSwitch() {
  CheckCurrentLine();
  // A switch waits until neither task carries a block, so no answer is read against the wrong
  // line.
  if (!FTask || !FCheckTask || FTask->Data() || FCheckTask->Data()) return;
  switch (FChanelSwitch) {
    case csManual:
    case csAuto:
      if (FChangeChannel) {
        SwitchChannel();
        FChangeChannel = false;
      }
      break;
    case csAutoBack:
      if ((FCurrChannel == 1 && FConnected[0]) || FChangeChannel) {
        SwitchChannel();
        FChangeChannel = false;
      }
      break;
    default: break;
  }
}

void TDevice::SwitchChannel() {
  // Toggles 0 to 1 and 1 to 0. An empty slot cancels the switch, and the request flag is still
  // cleared by the caller.
  const int next = FCurrChannel + 1 > 1 ? 0 : FCurrChannel + 1;
  if (!FChannels[next]) return;
  FCurrChannel = next;
  // The tag numbers lines from 1, so a switch to index 1 writes 2.
  if (FChannNumTag) FChannNumTag->SetValue(Value(uint8_t(next + 1)));
  MessageString("Смена канала связи");
}

// ---------------------------------------------------------------- execution times

bool TDevice::ReadScheduleKnown() {
  TBlocksList& list = *FReadBlocks;
  const TScheduleStamp& stamp = list.ScheduleStamp();
  TReadSchedule& s = FReadSchedule;
  if (s.List == &list && s.Channel == FCurrChannel && s.Stamp == stamp->load(std::memory_order_acquire))
    return s.Known;
  // Watched first, so a change made while the times are read bumps the stamp read below.
  for (int i = 0; i < list.Count(); ++i) list.GetItem(i)->WatchSchedule(stamp);
  s = TReadSchedule{&list, stamp->load(std::memory_order_acquire), FCurrChannel, true, BLOCK_NEVER_DUE,
                    BLOCK_NEVER_DUE};
  for (int i = 0; i < list.Count(); ++i) {
    const TBlock* block = list.GetItem(i);
    // One block whose times may change other than through its setters makes the cached times
    // unreliable, and the function then returns false.
    if (!block->ScheduleFollowsSetters()) s.Known = false;
    // Disabled and already polled blocks still count for the execute time; only the poll due below
    // skips them.
    s.ExecDue = std::min(s.ExecDue, block->GetExecuteTime(FCurrChannel));
    if (!block->GetEnable() || (block->PollOnce() && block->PolledOnce())) continue;
    const uint32_t period = block->GetPeriod(FCurrChannel);
    // Example: a failed block with TryDelay 5000, period 1000 and last poll 2000 is due at 7000. A
    // healthy block with period 1000 polled at 3000 is due at 4000, so NextDue is 4000.
    const uint32_t failedWait = FailedBlockWaitsPeriod() ? std::max(block->TryDelay(), period) : block->TryDelay();
    const uint32_t wait = block->Fail() ? failedWait : period;
    s.NextDue = std::min(s.NextDue, block->LastPollTime() + static_cast<int64_t>(wait));
  }
  return s.Known;
}

// Tells each line when this device next needs it. Nothing is reported when there is no first
// channel or polling is off by the tag.
void TDevice::ProcessExecuteTime() {
  if (!FChannels[0] || PollDisabledByTag()) return;
  constexpr int64_t never = std::numeric_limits<int64_t>::max();
  int64_t earliest = never;
  if (ReadScheduleKnown())
    earliest = FReadSchedule.ExecDue;
  else
    for (int i = 0; i < FReadBlocks->Count(); ++i) {
      const int64_t time = FReadBlocks->GetItem(i)->GetExecuteTime(FCurrChannel);
      if (time < earliest) earliest = time;
    }
  for (int i = 0; i < FWriteBlocks->Count(); ++i)
    if (FWriteBlocks->GetItem(i)->GetEnable()) earliest = 0;
  IDeviceChannel* current = FChannels[Idx(FCurrChannel)];
  // With no due time at all, the current line is told nothing.
  if (earliest != never && current) current->AddExecuteTime(earliest);
  const int other = FCurrChannel == 0 ? 1 : 0;
  // The other line is given the time of the next test exchange.
  if (FChannels[other] && FCheckTask && FCheckBlock)
    FChannels[other]->AddExecuteTime(FSecondChannelTime + static_cast<int64_t>(FSecondChannelPeriod));
}

// ---------------------------------------------------------------- write tasks

void TDevice::ProcessWriteTasks() {
  // This lock may not be obtained; then write tasks wait for a later step.
  TWriteLockGuard lock(true);
  if (!lock.Owns()) return;
  if (!TakesWriteTasks()) {
    RefuseWriteTasks();
    return;
  }
  // While a write is being worked, only a canceled front task is handled. Its one-off blocks go,
  // the exchange is dropped and the task is answered without results.
  if (!FWriteTags->IsEmpty() || HasWriteBlocks()) {
    if (!FWriteTasks.empty() && FWriteTasks.front()->Canceled()) {
      TDeviceWriteTaskPtr task = FWriteTasks.front();
      RemoveTemporaryBlocks();
      if (FTask) FTask->SetActive(false);
      FWriteTasks.erase(FWriteTasks.begin());
      task->SetReady(true);
    }
    return;
  }
  if (FWriteTasks.empty()) return;
  // Writes are taken one task at a time from the front.
  TDeviceWriteTaskPtr task = FWriteTasks.front();
  if (!IsChannelOpen()) {
    // With a null tag, every entry of the front task gets E_FAIL.
    SetWriteResult(nullptr, E_FAIL);
    FWriteTasks.erase(FWriteTasks.begin());
    task->SetReady(true);
    return;
  }
  if (task->Canceled() || task->Tags().IsEmpty()) {
    FWriteTasks.erase(FWriteTasks.begin());
    task->SetReady(true);
    return;
  }
  // The exchange in flight finishes first.
  if (FTask && (FTask->Active() || (FTask->Data() && !FTask->Finished()))) return;
  // The one-off blocks of an exchange in flight at Enable off go before a write asked since
  // (a kind that writes while polling is off) makes its own.
  if (FDropTemporaryBlocks) {
    FDropTemporaryBlocks = false;
    RemoveTemporaryBlocks();
  }
  TTagsList& tags = task->Tags();
  // The task's tags move into FWriteTags and its list is emptied. The task stays at the front,
  // where the result setters below find it.
  for (int i = 0; i < tags.Count(); ++i) FWriteTags->Add(tags.GetItem(i));
  tags.Clear();
}

// Answers each task, front to back, with E_FAIL. Callers hold the writers' lock.
void TDevice::RefuseWriteTasks() {
  while (!FWriteTasks.empty()) {
    TDeviceWriteTaskPtr task = FWriteTasks.front();
    task->SetResultForAll(E_FAIL);
    FWriteTasks.erase(FWriteTasks.begin());
    task->SetReady(true);
  }
}

void TDevice::CancelWriteTasks() {
  // Waits for the writers' lock, unlike the attempts in the poll step.
  TWriteLockGuard lock;
  RefuseWriteTasks();
}

void TDevice::SetWriteResult(TTag* ATag, HRESULT AError) {
  if (FWriteTasks.empty()) return;
  TDeviceWriteTaskPtr task = FWriteTasks.front();
  if (!ATag) {
    task->SetResultForAll(AError);
    return;
  }
  // Every entry for the tag gets the result, duplicates included.
  for (int i = 0; i < task->ResultsCount(); ++i) {
    TWriteTaskResult& entry = task->GetWriteTask(i);
    if (entry.Tag == ATag) entry.Error = AError;
  }
}

void TDevice::SetBlockWriteResult(TBlock* ABlock, HRESULT AError) {
  if (FWriteTasks.empty()) return;
  if (!ABlock) {
    FWriteTasks.front()->SetResultForAll(AError);
    return;
  }
  TTagsList& tags = ABlock->Tags();
  for (int i = 0; i < tags.Count(); ++i) SetWriteResult(tags.GetItem(i), AError);
}

// Only the tags the front task asked to write take their write value. Other tags of the same block
// keep theirs.
void TDevice::ApplyWrittenValues(TBlock* ABlock) {
  if (FWriteTasks.empty() || !ABlock) return;
  TDeviceWriteTaskPtr task = FWriteTasks.front();
  TTagsList& tags = ABlock->Tags();
  for (int i = 0; i < tags.Count(); ++i) {
    TTag* tag = tags.GetItem(i);
    if (task->IndexOfTag(tag) >= 0) tag->SetValue(tag->GetWriteValue());
  }
}

// ---------------------------------------------------------------- connection

void TDevice::ResetConnection() {
  // Clients waiting for history are answered now rather than at their time limit.
  for (int i = 0; i < FHistOperations.Count(); ++i) {
    THistoryOperation* operation = FHistOperations.GetOperation(i);
    operation->SetSuccess(false);
    operation->SetReady(true);
  }
  FHistOperations.Clear();
  // System tags are marked due so the next pass looks at the link state again.
  FSystemTagsDue.store(true, std::memory_order_release);
  if (FConnectedTag) FConnectedTag->SetValue(Value(false));
  SetChannelConnected(0, false);
  SetChannelConnected(1, false);
  RemoveTemporaryBlocks();
  CancelWriteTasks();
  // Both tasks lose their block and activity last, after the blocks they might point to are gone.
  for (TChannelTask* task : {FTask.get(), FCheckTask.get()})
    if (task) {
      task->SetActive(false);
      task->SetData(nullptr);
    }
}

void TDevice::RemoveTemporaryBlocks() {
  // A task holding a one-off block lets go of it before the delete, so it never points at a freed
  // block.
  if (FTask && FTask->Data()) {
    TBlock* block = static_cast<TBlock*>(FTask->Data());
    if (block->Temporary()) FTask->SetData(nullptr);
  }
  DeleteTemporaryBlocks(*FReadBlocks);
  DeleteTemporaryBlocks(*FWriteBlocks);
  FWriteTags->Clear();
}

int TDevice::DeleteTemporaryBlocks(TBlocksList& AList) {
  // Walks backwards so a delete does not shift the blocks still to be visited. Returns the number
  // of blocks left.
  for (int i = AList.Count() - 1; i >= 0; --i) {
    TBlock* block = AList.GetItem(i);
    if (!block->Temporary()) continue;
    // References to the block being deleted are cleared first: the test block and the check task's
    // data.
    if (FCheckBlock == block) FCheckBlock = nullptr;
    if (FCheckTask && FCheckTask->Data() == block) FCheckTask->SetData(nullptr);
    AList.Delete(i);
  }
  return AList.Count();
}

int TDevice::RemoveEmptyBlocks(TBlocksList& AList) {
  // Deletes blocks left without tags, clearing the test block when it is one of them. Returns the
  // number of blocks left.
  for (int i = AList.Count() - 1; i >= 0; --i)
    if (AList.GetItem(i)->Tags().IsEmpty()) {
      if (FCheckBlock == AList.GetItem(i)) FCheckBlock = nullptr;
      AList.Delete(i);
    }
  return AList.Count();
}

// Sets the poll flag on every tag, and marks every system tag pending and the system-tag pass due.
void TDevice::ForceTagsUpdate() {
  for (int i = 0; i < FTags->Count(); ++i) FTags->GetItem(i)->SetPollFlag(true);
  for (int i = 0; i < FSystemTags->Count(); ++i) {
    auto* tag = static_cast<TSystemTag*>(FSystemTags->GetItem(i));
    tag->SetPollFlag(true);
    tag->MarkPending();
  }
  FSystemTagsDue.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------- system tags

// Runs when something fed the system tags (a counter, a client's write, the link state, an
// exchange's end), and looks only at the tags so marked. A command whose write value has not
// yet become its value (Poll set, then reset) is looked at again in the next pass.
void TDevice::ProcessSystemTags() {
  // exchange clears the flag in one step, so a mark set while this pass runs is seen in the next
  // one.
  if (!FSystemTagsDue.exchange(false, std::memory_order_acq_rel)) return;
  for (int i = 0; i < FSystemTags->Count(); ++i) {
    auto* tag = static_cast<TSystemTag*>(FSystemTags->GetItem(i));
    if (!tag->TakePending()) continue;
    tag->SetInProcessing(true);
    try {
      ProcessSystemTag(tag);
    } catch (const std::exception& e) {
      MessageString(fmt::format("Ошибка обработки системного тега \"{}\" - {}", tag->FullName(), e.what()));
    }
    tag->SetInProcessing(false);
    if (tag->Unsettled()) tag->MarkPending();
  }
  // Block tags are processed together, marked busy during the pass, and their pending marks are
  // dropped afterwards.
  if (const TSystemTagSet set = SystemTagSet(); set.BlockTags) {
    for (int i = 0; i < FBlocksTags->Count(); ++i)
      static_cast<TSystemTag*>(FBlocksTags->GetItem(i))->SetInProcessing(true);
    ProcessBlockTagsPass(set.BlockRules);
    for (int i = 0; i < FBlocksTags->Count(); ++i) {
      auto* tag = static_cast<TSystemTag*>(FBlocksTags->GetItem(i));
      tag->SetInProcessing(false);
      tag->TakePending();
    }
  }
}

void TDevice::ProcessPollTag() {
  // A command tag: the written value is shown, then the event carries false.
  FPollTag->SetValue(FPollTag->GetWriteValue());
  FPollTag->UpdateEventProc(Value(false));
  if (!TagBool(FPollTag)) return;
  ForceTagsUpdate();
  // On a true Poll command every permanent read block becomes due at once, and poll-once blocks
  // are armed again.
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    TBlock* block = FReadBlocks->GetItem(i);
    if (block->Temporary()) continue;
    block->SetLastPollTime(0);
    block->SetPolledOnce(false);
  }
}

// Every read block, or only permanent ones, gets the quality and is made due now, with poll-once
// armed again.
void TDevice::ResetReadBlocks(uint16_t AQuality, bool ASkipTemporary) {
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    TBlock* block = FReadBlocks->GetItem(i);
    if (ASkipTemporary && block->Temporary()) continue;
    block->SetQuality(AQuality);
    block->SetLastPollTime(0);
    block->SetPolledOnce(false);
  }
}

void TDevice::ProcessEnableTag() {
  Value written = FEnableTag->GetWriteValue();
  FEnableTag->SetValue(written);
  FEnableTag->UpdateEventProc(written);
  // Turning polling on needs nothing more here; the rest handles turning it off.
  if (TagBool(FEnableTag)) return;
  const TPollOffRule rule = PollOffRule();
  // The kind's rule decides whether data turns uncertain, and whether only when the device was
  // connected.
  if (rule.MarkData && (!rule.OnlyWhileConnected || TagBool(FConnectedTag))) {
    ResetReadBlocks(QualityUncertain, true);
    MarkTagsPollOff();
    if (FConnectedTag) FConnectedTag->SetValue(Value(false));
    SetChannelConnected(0, false);
    SetChannelConnected(1, false);
  }
  if (rule.DropWrites) {
    // The channel still writes the answer into the block of an exchange in flight: that one
    // goes when the exchange has ended, before anything else is sent.
    if (FTask && (FTask->Active() || TaskQueuedOn(FChannels[Idx(FCurrChannel)], FTask.get())))
      FDropTemporaryBlocks = true;
    else
      RemoveTemporaryBlocks();
    CancelWriteTasks();
  }
}

void TDevice::MarkTagsPollOff() {
  // Every tag gets uncertain quality and its fail value, and a change event.
  for (int i = 0; i < FTags->Count(); ++i) {
    TTag* tag = FTags->GetItem(i);
    tag->SetQuality(QualityUncertain);
    tag->SetFailValue();
    tag->UpdateOnChange();
  }
}

void TDevice::ProcessSystemTag(TSystemTag* ATag) {
  if (!ATag) return;
  if (ATag == FPollTag) {
    ProcessPollTag();
  } else if (ATag == FEnableTag) {
    ProcessEnableTag();
  } else if (ATag == FChanChangeTag) {
    ATag->SetValue(ATag->GetWriteValue());
    ATag->UpdateEventProc(Value(false));
    if (TagBool(ATag)) FChangeChannel = true;
  } else if (ATag == FResetFlag) {
    ATag->SetValue(ATag->GetWriteValue());
    ATag->UpdateEventProc(Value(false));
    // Only the counters that exist are zeroed.
    if (TagBool(ATag))
      for (TSystemTag* counter : {FSentTag, FRecTag, FBadTag, FGoodTag})
        if (counter) counter->SetValue(Value(uint32_t{0}));
  } else if (ATag == FIDTag) {
    Value written = ATag->GetWriteValue();
    ATag->SetValue(written);
    ATag->UpdateEventProc(written);
  } else {
    // Any other system tag just sends an event with its current value.
    ATag->UpdateEventProc(ATag->GetValue());
  }
}

}  // namespace zorvu
