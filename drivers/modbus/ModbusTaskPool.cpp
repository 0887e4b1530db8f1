/*
 * Lets Modbus device tasks share a channel through pool items, each of which owns a channel-task
 * copy of one device task. AddTask queues the copy on the channel's write or read queue.
 * ProcessTasks, run under the recursive pool lock, first frees canceled items whose copy has
 * finished. It then detaches items whose task went inactive and, for each finished copy, hands the
 * reply back. RTU replies go to their own task; TCP replies are split into frames and routed by
 * transaction identifier to the waiting task on the same channel. Detach ends a task and unlinks
 * it; Drop also erases the item, which frees the copy.
 */
#include "drivers/modbus/ModbusTaskPool.h"

#include "drivers/modbus/Modbus.h"
#include "foundation/Clock.h"
#include "foundation/Runtime.h"

namespace zorvu {

// The copy is made once and lives as long as the item, so a queue's pointer to it stays valid
// until the item is erased.
TModbusPoolItem::TModbusPoolItem() : FTempTask(std::make_unique<TChannelTask>()) {}
TModbusPoolItem::~TModbusPoolItem() = default;

// With nullptr only the link is cleared: the copy keeps its state and the item counts as canceled.
void TModbusPoolItem::SetTask(TModbusTask* value) {
  FTask = value;
  if (!value) return;
  const auto& request = value->SendBuff();
  FTempTask->SetSendBuff(request.data(), static_cast<uint32_t>(request.size()));
  FTempTask->SetData(value->Data());
  FTempTask->SetWriteable(value->Writeable());
  FTempTask->SetMaxRecSize(value->MaxRecSize());
  FTempTask->SetConnectionSettings(value->ConnectionSettings());
  FTempTask->SetSecretBytes(value->SecretBytes());
  // No reply, send time 0 (the time-out check in ProcessTasks is skipped until it is set) and
  // active, so the channel treats the copy as a fresh request.
  FTempTask->SetRecSize(0);
  FTempTask->SetSendTime(0);
  FTempTask->SetActive(true);
}

TModbusTasksPool::~TModbusTasksPool() {
  // Channels are stopped (their queues cleared) before the pool goes; a copy still
  // queued, also one of a detached item, is taken out so that no queue keeps a pointer to it.
  for (auto& item : FItems) {
    TChannelTask& copy = item->TempTask();
    if (copy.Finished() || !item->QueuedOn()) continue;
    copy.SetActive(false);
    item->QueuedOn()->ReadQueue().Remove(&copy);
    item->QueuedOn()->WriteQueue().Remove(&copy);
  }
}

void TModbusTasksPool::AddTask(TModbusTask* task, IDeviceChannel* channel) {
  auto item = std::make_unique<TModbusPoolItem>();
  item->SetTask(task);
  item->SetChannel(channel);
  // The lock is taken before the queue is touched, keeping the pool-then-queue lock order.
  TGuard guard(FLock);
  // The address is taken before the move; moving the unique_ptr does not move the item, so the
  // pointer stays valid.
  TChannelTask* copy = &item->TempTask();
  FItems.push_back(std::move(item));
  if (task->Writeable())
    channel->WriteQueue().Add(copy);
  else
    channel->ReadQueue().Add(copy);
}

void TModbusTasksPool::Detach(TModbusPoolItem& item) {
  // A copy not yet finished is withdrawn: the channel drops it unsent instead of sending
  // a request whose reply no task waits for.
  TChannelTask& copy = item.TempTask();
  if (!copy.Finished()) copy.SetActive(false);
  // The task ends here; clearing the task marks the item canceled, while QueuedOn keeps the queue
  // so the destructor can still withdraw the copy.
  if (item.Task()) item.Task()->SetFinished(true);
  item.SetTask(nullptr);
  item.SetChannel(nullptr);
}

// In ProcessTasks it is only called for items whose copy is finished. Erasing then frees the item
// together with its copy.
void TModbusTasksPool::Drop(size_t index) {
  TModbusPoolItem& item = *FItems[index];
  if (item.Task()) item.Task()->SetFinished(true);
  item.TempTask().SetActive(false);
  // Later items shift down one slot, so callers must not advance their index after a Drop.
  FItems.erase(FItems.begin() + static_cast<long>(index));
}

void TModbusTasksPool::ProcessTasks() {
  TGuard guard(FLock);
  if (FItems.empty()) return;

  // No ++i after Drop: the next item has moved into slot i.
  for (size_t i = 0; i < FItems.size();) {
    if (FItems[i]->Canceled() && FItems[i]->TempTask().Finished())
      Drop(i);
    else
      ++i;
  }

  const uint64_t now = GetTickCountMs();
  for (size_t i = 0; i < FItems.size();) {
    TModbusPoolItem& item = *FItems[i];
    TModbusTask* task = item.Task();
    TChannelTask& copy = item.TempTask();
    if (!task) {
      ++i;
      continue;
    }
    // The item stays until its copy finishes; a later pass's first loop then frees it.
    if (!task->Active()) {
      Detach(item);
      ++i;
      continue;
    }
    if (!copy.Finished()) {
      ++i;
      continue;
    }
    // On a disconnected channel the item is dropped without delivering any reply.
    if (item.Channel()->ConnectedState() == csDisconnected) {
      Drop(i);
      continue;
    }
    // RTU has no identifier, so the reply, if any, goes to this item's own task.
    if (!task->TCP()) {
      const std::vector<uint8_t> reply = copy.GetRecBuff();
      if (!reply.empty()) task->SetRecBuff(reply.data(), static_cast<uint32_t>(reply.size()));
      Drop(i);
      continue;
    }
    const int64_t sendTime = copy.SendTime();
    // Signed arithmetic keeps now < sendTime from wrapping. Example: sent at 1000 ms, time-out
    // 3000 ms, now 4500 ms gives 3500 > 3000, so the item is dropped.
    if (sendTime != 0 && static_cast<int64_t>(now) - sendTime > static_cast<int64_t>(item.Channel()->Timeout())) {
      Drop(i);
      continue;
    }
    // A finished copy with no reply stays in the pool until it times out. Meanwhile another item's
    // frames may still answer its task.
    if (copy.RecSize() > 0) {
      const std::vector<uint8_t> reply = copy.GetRecBuff();
      // Whole frames read together (a late reply and the awaited one) are routed one by
      // one; anything else is one reply, routed by its first two bytes.
      std::vector<TModbusFrameSpan> frames = SplitModbusTcpFrames(reply.data(), reply.size());
      if (frames.size() < 2) frames = {{0, reply.size()}};
      IDeviceChannel* channel = item.Channel();
      bool answered = false;
      for (const TModbusFrameSpan& frame : frames) {
        const uint8_t* bytes = reply.data() + frame.Offset;
        // A reply too short to carry an identifier belongs to no one.
        if (frame.Size < 2) continue;
        const uint16_t id = ModbusTcpTransactionId(bytes, frame.Size);
        // Only the first frame with this task's own identifier answers it; a repeated identifier
        // is routed to other items.
        if (!answered && id == task->TCPID()) {
          task->SetRecBuff(bytes, static_cast<uint32_t>(frame.Size));
          answered = true;
          continue;
        }
        // The first other live TCP item on the same channel waiting for this identifier takes the
        // frame. A frame nobody waits for is discarded.
        for (size_t j = 0; j < FItems.size(); ++j) {
          TModbusPoolItem& other = *FItems[j];
          if (j == i || other.Canceled() || other.Channel() != channel || !other.Task()->TCP() ||
              other.Task()->TCPID() != id)
            continue;
          other.Task()->SetRecBuff(bytes, static_cast<uint32_t>(frame.Size));
          Detach(other);
          break;
        }
      }
      // The item is detached even when no frame carried its identifier; its task then ends with no
      // reply set here.
      Detach(item);
      copy.SetRecSize(0);
    }
    ++i;
  }
}

// Only the first item of the task is detached.
void TModbusTasksPool::RemoveTask(TModbusTask* task) {
  TGuard guard(FLock);
  for (auto& item : FItems) {
    if (item->Task() == task) {
      Detach(*item);
      return;
    }
  }
}

int TModbusTasksPool::Count() {
  TGuard guard(FLock);
  return static_cast<int>(FItems.size());
}

// Any earlier pool is replaced and destroyed; its destructor withdraws copies still queued.
TModbusTasksPool& TModbusPoolHolder::Start() {
  FPool = std::make_unique<TModbusTasksPool>();
  return *FPool;
}

void TModbusPoolHolder::Stop() { FPool.reset(); }

TModbusTasksPool* ModbusTasksPool() { return Runtime().Service<TModbusPoolHolder>().Pool(); }

}  // namespace zorvu
