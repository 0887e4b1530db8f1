#pragma once
// The program's clocks: the millisecond tick of periods and time-outs (CLOCK_BOOTTIME,
// so it keeps counting through a suspend and never goes back) and the wall clock (UTC).
// The drivers keep "never polled" and "poll at once" as a last-poll tick of 0. The tick
// therefore runs kTickLead ahead of the boot: 0 then lies further back than any period
// (32-bit milliseconds), and a server started at boot reads its hourly or daily tags at once.
// Both live in a runtime service, so tests replace them with a TManualClock they advance.
#include <atomic>
#include <cstdint>
#include <memory>

namespace zorvu {

constexpr uint64_t kTickLead = uint64_t{1} << 32;

class TClock {
 public:
  virtual ~TClock() = default;
  // Milliseconds since the system started, plus kTickLead.
  virtual uint64_t TickMs();
  // Wall time: milliseconds since 1970-01-01 00:00 UTC.
  virtual int64_t UnixTimeMs();
};

// A clock that moves only when told to; for tests of timing logic.
class TManualClock : public TClock {
 public:
  explicit TManualClock(uint64_t tickMs = 1000, int64_t unixTimeMs = 1767225600000)  // 2026-01-01 UTC
      : FTick(tickMs), FUnix(unixTimeMs) {}
  uint64_t TickMs() override { return FTick.load(std::memory_order_acquire); }
  int64_t UnixTimeMs() override { return FUnix.load(std::memory_order_acquire); }
  // Moves both clocks forward together.
  void Advance(uint64_t ms) {
    FTick.fetch_add(ms, std::memory_order_acq_rel);
    FUnix.fetch_add(static_cast<int64_t>(ms), std::memory_order_acq_rel);
  }
  void SetTickMs(uint64_t ms) { FTick.store(ms, std::memory_order_release); }
  void SetUnixTimeMs(int64_t ms) { FUnix.store(ms, std::memory_order_release); }

 private:
  std::atomic<uint64_t> FTick;
  std::atomic<int64_t> FUnix;
};

// The current runtime's clock.
TClock& Clock();
// Installs `clock` as the current runtime's clock and returns it (tests).
std::shared_ptr<TManualClock> InstallManualClock(uint64_t tickMs = 1000, int64_t unixTimeMs = 1767225600000);

// The current clock's tick; the clock of periods, time-outs and statistics.
uint64_t GetTickCountMs();
// The same, signed, for differences that may go below zero.
inline int64_t TickNow() { return static_cast<int64_t>(GetTickCountMs()); }

}  // namespace zorvu
