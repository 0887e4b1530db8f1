/*
 * Tracks whether a host answers ping, without blocking. DoPing replaces the request whenever the
 * host changes. It polls a pending request and turns its outcome into the reachable state and
 * round-trip time. Otherwise it starts a new echo once the period since the last start or answer
 * has passed.
 */
#include "channels/PingUnit.h"

#include "foundation/Clock.h"

namespace zorvu {

TPinger::TPinger(TRequestFactory factory) : FFactory(std::move(factory)) {
  // With no factory given, the system's asynchronous ICMP echo is used.
  if (!FFactory) FFactory = [] { return std::make_unique<TAsyncPing>(); };
}

TPinger::~TPinger() {
  if (FRequest) FRequest->Cancel();
}

void TPinger::DoPing(const std::string& host, uint32_t timeoutMs) {
  // A new or changed host resets the state and the counters and starts over with a fresh request.
  if (!FHostSet || host != FHost) {
    if (FRequest) FRequest->Cancel();
    FRequest = FFactory();
    FPingTime = 0;
    FTryCounter = 0;
    FPingState = false;
    FHost = host;
    FHostSet = true;
  }
  const uint64_t now = GetTickCountMs();
  if (FRequest->Pending()) {
    TPingResult result = FRequest->Wait();
    switch (result.State) {
      case TPingState::psPending:
        return;
      case TPingState::psSuccess:
        FPingState = true;
        FRoundTripTime = result.RoundTripTime;
        FPingTime = now;
        FTryCounter = 0;
        return;
      case TPingState::psError:
      case TPingState::psCancelled:
        FPingTime = now;
        // A failure only takes the host to unreachable after MaxTries failures in a row, so until
        // then the previous state is kept. The timestamp still moves, so the retry waits for a
        // full period.
        if (++FTryCounter >= MaxTries) {
          FPingState = false;
          FRoundTripTime = result.RoundTripTime;
          FTryCounter = 0;
        }
        return;
      case TPingState::psIdle:
        return;
    }
  }
  // With timeoutMs 5000 and no failures, the period is 5000. After a failure it is 1000, and a
  // timeoutMs of 300 also gives 1000.
  const uint64_t period = (FTryCounter != 0 || timeoutMs < RetryPeriodMs) ? RetryPeriodMs : timeoutMs;
  if (now - FPingTime < period) return;
  FPingTime = now;
  // Covers a Start that completes at once with a successful answer.
  if (FRequest->Start(host, timeoutMs) && FRequest->PingResult().State == TPingState::psSuccess) {
    FPingState = true;
    FRoundTripTime = FRequest->PingResult().RoundTripTime;
    FTryCounter = 0;
  }
}

}  // namespace zorvu
