#pragma once
// TPinger: whether a channel's remote host answers ICMP echo, and its round-trip time.
// The channel calls DoPing from its worker on every pass; it never blocks: it starts an
// echo request, looks on later calls whether the answer has come, and turns answers
// into a reachable / unreachable state (four failed answers in a row make a host
// unreachable). Periods are measured on the program's millisecond clock.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Icmp.h"

namespace zorvu {

class TPinger {
 public:
  using TRequestFactory = std::function<std::unique_ptr<IAsyncPing>()>;

  // Failed answers in a row that make the host unreachable.
  static constexpr uint8_t MaxTries = 4;
  // The period after a failed answer, and the least period.
  static constexpr uint64_t RetryPeriodMs = 1000;

  // The factory makes the echo request objects (the system's ICMP echo by default).
  explicit TPinger(TRequestFactory factory = {});
  ~TPinger();
  TPinger(const TPinger&) = delete;
  TPinger& operator=(const TPinger&) = delete;

  void DoPing(const std::string& host, uint32_t timeoutMs);

  bool PingState() const { return FPingState; }
  uint32_t RoundTripTime() const { return FRoundTripTime; }
  // The tick of the last start or answer; 0 before the first.
  uint64_t PingTime() const { return FPingTime; }
  uint8_t TryCounter() const { return FTryCounter; }

 private:
  TRequestFactory FFactory;
  std::unique_ptr<IAsyncPing> FRequest;
  std::string FHost;
  bool FHostSet = false;
  uint64_t FPingTime = 0;
  uint8_t FTryCounter = 0;
  bool FPingState = false;
  uint32_t FRoundTripTime = 0;
};

}  // namespace zorvu
