#pragma once
// The ready flag through which the device-processing thread hands a write task or a
// history request back to the thread serving the client, and the client's bounded wait
// for it. A client never waits without limit: when the limit passes the request is
// cancelled and its items fail with E_FAIL.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zorvu {

class TReadyFlag {
 public:
  bool Get() const;
  // Set last, after every result: the waiter reads results only after it saw it.
  void Set(bool AValue);
  // Waits until the flag is set or the tick clock reaches ADeadlineTick (the runtime's
  // clock, so tests move time by hand). True when set.
  bool WaitUntil(uint64_t ADeadlineTick) const;

 private:
  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  bool FValue = false;
};

// How long a client waits for a device: the program's limit when one is set (ms, not
// 0), else CLIENT_WAIT_TIMEOUT_FACTOR times the device's time-out, and never less than
// CLIENT_WAIT_MINIMUM_MS.
constexpr uint32_t CLIENT_WAIT_TIMEOUT_FACTOR = 5;
constexpr uint32_t CLIENT_WAIT_MINIMUM_MS = 1000;
uint64_t ClientWaitLimitMs(uint32_t ADeviceTimeoutMs);

// The program's limit (0 = derive it from the device's time-out); a runtime value the
// settings fill.
uint32_t GetClientWaitTimeout();
void SetClientWaitTimeout(uint32_t AMs);

}  // namespace zorvu
