/*
 * Holds a channel task's send and reply buffers and its state flags, and the queue that hands
 * tasks to a channel. SetActive(true) clears Finished and SetFinished(true) clears Active, so
 * these setters never leave both flags set. The queue's Add, Remove, Clear(true), Complete and
 * MarkSent take the lock; PickHead, Delete, GetItem, IndexOf and Clear(false) take none. A task
 * dropped by Clear or PickHead is withdrawn: its reply emptied, its send time set to
 * TASK_WITHDRAWN and it marked finished.
 */
#include "model/ChannelTaskUnit.h"

#include <algorithm>
#include <cstring>

namespace zorvu {

void TChannelTask::SetSendBuff(const uint8_t* AData, uint32_t ASize) {
  // Null data gives an empty buffer whatever the size.
  FSendBuff.assign(AData, AData + (AData ? ASize : 0));
}

void TChannelTask::GetSendBuff(uint8_t* ADest) const {
  // Copies the whole buffer; ADest must hold that many bytes.
  if (!FSendBuff.empty()) std::memcpy(ADest, FSendBuff.data(), FSendBuff.size());
}

void TChannelTask::SetRecBuff(const uint8_t* AData, uint32_t ASize) {
  if (ASize == 0 || AData == nullptr) {
    // Swapping with an empty vector frees the memory, which clear would keep.
    std::vector<uint8_t>().swap(FRecBuff);
    return;
  }
  FRecBuff.assign(AData, AData + ASize);
}

void TChannelTask::GetRecBuff(uint8_t* ADest) const {
  if (!FRecBuff.empty()) std::memcpy(ADest, FRecBuff.data(), FRecBuff.size());
}

void TChannelTask::SetRecSize(uint32_t ASize) {
  if (ASize == 0)
    std::vector<uint8_t>().swap(FRecBuff);
  else
    FRecBuff.resize(ASize);
}

void TChannelTask::SetActive(bool AValue) {
  // Finished is cleared first, so a thread that reads Active as set then reads Finished as
  // cleared.
  if (AValue) FFinished.store(false, std::memory_order_release);
  FActive.store(AValue, std::memory_order_release);
}

void TChannelTask::SetFinished(bool AValue) {
  if (AValue) FActive.store(false, std::memory_order_release);
  FFinished.store(AValue, std::memory_order_release);
}

void TChannelTask::Withdraw() {
  SetRecSize(0);
  SetSendTime(TASK_WITHDRAWN);
  SetFinished(true);
}

int TTasksQueue::Add(TChannelTask* ATask) {
  TGuard guard(FLock);
  FTasks.push_back(ATask);
  return Count() - 1;
}

void TTasksQueue::Remove(TChannelTask* ATask) {
  TGuard guard(FLock);
  auto it = std::find(FTasks.begin(), FTasks.end(), ATask);
  if (it != FTasks.end()) FTasks.erase(it);
}

void TTasksQueue::Clear(bool ALock) {
  if (!ALock) return ClearLocked();
  TGuard guard(FLock);
  ClearLocked();
}

void TTasksQueue::ClearLocked() {
  for (TChannelTask* task : FTasks) task->Withdraw();
  FTasks.clear();
}

bool TTasksQueue::Complete(TChannelTask* ATask, const uint8_t* AReply, uint32_t ASize) {
  TGuard guard(FLock);
  auto it = std::find(FTasks.begin(), FTasks.end(), ATask);
  // False for a task already removed or withdrawn, so a late reply leaves it untouched.
  if (it == FTasks.end()) return false;
  // The reply is stored before Finished is set, so a waiter that sees Finished finds the reply.
  ATask->SetRecBuff(AReply, ASize);
  FTasks.erase(it);
  ATask->SetFinished(true);
  return true;
}

bool TTasksQueue::MarkSent(TChannelTask* ATask, int64_t ATime) {
  TGuard guard(FLock);
  // Only a task still queued gets a send time.
  if (IndexOf(ATask) < 0) return false;
  ATask->SetSendTime(ATime);
  return true;
}

TChannelTask* TTasksQueue::PickHead() {
  // Drops and withdraws inactive or finished tasks at the head until a live one is found; nullptr
  // when none is left.
  while (!FTasks.empty()) {
    TChannelTask* head = FTasks.front();
    if (head->Active() && !head->Finished()) return head;
    FTasks.erase(FTasks.begin());
    head->Withdraw();
  }
  return nullptr;
}

void TTasksQueue::Delete(int AIndex) {
  // An out-of-range index is ignored, and the task is not withdrawn.
  if (AIndex >= 0 && AIndex < Count()) FTasks.erase(FTasks.begin() + AIndex);
}

TChannelTask* TTasksQueue::GetItem(int AIndex) const {
  return AIndex >= 0 && AIndex < Count() ? FTasks[AIndex] : nullptr;
}

int TTasksQueue::IndexOf(const TChannelTask* ATask) const {
  auto it = std::find(FTasks.begin(), FTasks.end(), ATask);
  return it == FTasks.end() ? -1 : static_cast<int>(it - FTasks.begin());
}

}  // namespace zorvu
