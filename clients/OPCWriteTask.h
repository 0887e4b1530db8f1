#pragma once
// TOPCWriteTask: a device write task that an OPC client device hands to its connection.
// The connection's threads set its state while the device-processing thread reads it.
#include <atomic>
#include <memory>

#include "model/WriteTaskUnit.h"

namespace zorvu {

enum TOPCTaskState : int { otsNone = 0, otsInProcess = 1, otsActive = 2, otsFinished = 3 };

class TOPCWriteTask : public TDeviceWriteTask {
 public:
  TOPCTaskState TaskState() const { return FTaskState.load(std::memory_order_acquire); }
  void SetTaskState(TOPCTaskState AState) { FTaskState.store(AState, std::memory_order_release); }
  // The base's, then the tag list emptied (the result entries stay).
  void Finish(bool AFail) override;

 private:
  std::atomic<TOPCTaskState> FTaskState{otsNone};
};

using TOPCWriteTaskPtr = std::shared_ptr<TOPCWriteTask>;

}  // namespace zorvu
