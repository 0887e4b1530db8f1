/*
 * Groups a client's write items into per-device tasks, queues them on the devices, waits on them
 * to a single deadline and copies each entry's result back into the caller's slots. AddItem builds
 * the tasks and sets the longest time-out. Wait or WaitUntil comes next, then CollectResults.
 */
#include "model/WriteTaskUnit.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <stdexcept>

#include "foundation/Clock.h"
#include "foundation/Logs.h"
#include "model/TagsList.h"

namespace zorvu {

TDeviceWriteTask::TDeviceWriteTask() : FTags(std::make_unique<TTagsList>(false)) {}

TDeviceWriteTask::~TDeviceWriteTask() = default;

void TDeviceWriteTask::AddTag(TTag* ATag, uint32_t AOperationIndex) {
  FList.push_back(TWriteTaskResult{ATag, E_FAIL, AOperationIndex});
  FTags->Add(ATag);
}

void TDeviceWriteTask::Finish(bool AFail) {
  if (AFail) SetResultForAll(E_FAIL);
}

void TDeviceWriteTask::SetResultForAll(HRESULT AResult) {
  for (auto& entry : FList) entry.Error = AResult;
}

TWriteTaskResult& TDeviceWriteTask::GetWriteTask(int AIndex) {
  if (AIndex < 0 || AIndex >= ResultsCount()) throw std::out_of_range("write task entry index out of range");
  return FList[AIndex];
}

const TWriteTaskResult& TDeviceWriteTask::GetWriteTask(int AIndex) const {
  // Reuses the checked non-const lookup, so the const form also throws std::out_of_range.
  return const_cast<TDeviceWriteTask*>(this)->GetWriteTask(AIndex);
}

int TDeviceWriteTask::IndexOfTag(const TTag* ATag) const {
  for (int i = 0; i < ResultsCount(); ++i)
    if (FList[i].Tag == ATag) return i;
  return -1;
}

HRESULT TWriteRequest::AddItem(IWriteTaskDevice& ADevice, TTag* ATag, uint32_t AOperationIndex) {
  // Checked before any task is made, so a refused item leaves the request unchanged; the count
  // includes tasks this request already queued on the device.
  if (ADevice.WriteTasksCount() >= MAX_DEVICE_WRITE_TASKS) {
    AddLog(fmt::sprintf(WRITE_LIMIT_MESSAGE, ADevice.FullName()));
    return WRITE_E_TOO_MANY_TASKS;
  }
  // Example: items (dev1,tagA), (dev1,tagB), (dev1,tagA) give two tasks, since the first already
  // holds tagA. A later dev2 item opens a third, and going back to dev1 opens a fourth, because
  // only the last device is compared.
  if (FTasks.empty() || FLastDevice != &ADevice || FTasks.back()->IndexOfTag(ATag) >= 0) {
    TDeviceWriteTaskPtr task = ADevice.CreateWriteTask();
    ADevice.AddWriteTask(task);
    FTasks.push_back(std::move(task));
    FLastDevice = &ADevice;
    // The slowest device among the tasks decides the shared wait limit.
    FLongestTimeout = std::max(FLongestTimeout, ADevice.TimeoutMs());
  }
  FTasks.back()->AddTag(ATag, AOperationIndex);
  return S_OK;
}

uint64_t TWriteRequest::WaitLimitMs() const { return ClientWaitLimitMs(FLongestTimeout); }

bool TWriteRequest::Wait() { return WaitUntil(DeadlineTick()); }

bool TWriteRequest::WaitUntil(uint64_t ADeadlineTick) {
  bool all = true;
  for (const auto& task : FTasks) {
    // Every task is measured against the same deadline; a late one is cancelled and the loop goes
    // on to the rest.
    if (task->WaitReady(ADeadlineTick)) continue;
    task->Cancel();
    all = false;
  }
  return all;
}

HRESULT TWriteRequest::CollectResults(std::vector<HRESULT>& AResults) const {
  HRESULT result = S_OK;
  for (const auto& task : FTasks) {
    // A task that is not ready may still be written by its device: its entries are
    // not read, they fail.
    const bool ready = task->Ready();
    for (int i = 0; i < task->ResultsCount(); ++i) {
      const TWriteTaskResult& entry = task->GetWriteTask(i);
      // Operation indexes beyond the caller's vector are skipped, and those slots keep their
      // values.
      if (entry.OperationIndex >= AResults.size()) continue;
      HRESULT error = ready ? entry.Error : E_FAIL;
      AResults[entry.OperationIndex] = error;
      if (error != S_OK) result = S_FALSE;
    }
  }
  return result;
}

}  // namespace zorvu
