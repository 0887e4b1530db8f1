#pragma once
// A tick and a wall clock that run with real time (channel time-outs and the meters' clock
// checks need them) and that a test can jump ahead, to make a pause of a minute pass at once
// instead of waiting for it. Installed in the current runtime for the object's lifetime;
// whatever reads the clock must stop before it goes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "foundation/Clock.h"

namespace zorvu::test {

class TJumpingClock {
 public:
  TJumpingClock() : FClock(InstallManualClock(TClock().TickMs(), TClock().UnixTimeMs())) {
    FPump = std::thread([this] {
      while (!FStop.load()) {
        TClock real;
        FClock->SetTickMs(real.TickMs() + FJump.load());
        FClock->SetUnixTimeMs(real.UnixTimeMs() + static_cast<int64_t>(FJump.load()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~TJumpingClock() {
    FStop = true;
    FPump.join();
  }
  TJumpingClock(const TJumpingClock&) = delete;
  TJumpingClock& operator=(const TJumpingClock&) = delete;
  void Jump(uint64_t AMs) { FJump += AMs; }

 private:
  std::shared_ptr<TManualClock> FClock;
  std::atomic<uint64_t> FJump{0};
  std::atomic<bool> FStop{false};
  std::thread FPump;
};

}  // namespace zorvu::test
