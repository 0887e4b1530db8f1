// The pinger's state rules, with scripted echo answers and the manual clock.
#include <gtest/gtest.h>

#include <deque>

#include "channels/PingUnit.h"
#include "foundation/Clock.h"
#include "foundation/Runtime.h"

namespace zorvu {
namespace {

// Success and Error resolve at the first Wait after Start, Pending never resolves, and NotStarted
// makes Start itself fail.
enum class TAnswer { Success, Error, NotStarted, Pending };

// Each Start takes the next answer of the script; the answer shows at the next Wait.
struct TScript {
  std::deque<TAnswer> Answers;
  std::vector<std::string> Started;  // hosts of the requests sent
};

// Hands TPinger requests whose outcomes are fixed in advance by the shared script, so each test
// decides every answer before it calls DoPing.
class TScriptedPing : public IAsyncPing {
 public:
  explicit TScriptedPing(TScript& script) : FScript(script) {}
  bool Start(const std::string& host, uint32_t) override {
    // An exhausted script answers Pending, so an unplanned extra request stays open instead of
    // failing.
    TAnswer answer = FScript.Answers.empty() ? TAnswer::Pending : FScript.Answers.front();
    if (!FScript.Answers.empty()) FScript.Answers.pop_front();
    // A refused start leaves a psError result carrying EHOSTUNREACH and is not recorded in
    // Started.
    if (answer == TAnswer::NotStarted) {
      FResult = {TPingState::psError, EHOSTUNREACH, 0};
      return false;
    }
    FScript.Started.push_back(host);
    FAnswer = answer;
    FResult = {TPingState::psPending, PingStatusPending, 0};
    return true;
  }
  TPingResult Wait() override {
    // Only a pending request with a Success or Error answer resolves; later Waits return the
    // stored result, and a Success always reports a round trip of 7.
    if (FResult.State != TPingState::psPending || FAnswer == TAnswer::Pending) return FResult;
    FResult = FAnswer == TAnswer::Success ? TPingResult{TPingState::psSuccess, 0, 7}
                                          : TPingResult{TPingState::psError, PingStatusTimedOut, 0};
    return FResult;
  }
  void Cancel() override {}
  bool Pending() const override { return FResult.State == TPingState::psPending; }
  TPingResult PingResult() const override { return FResult; }

 private:
  // Every ping the factory creates shares this one script, so answers are taken in request order
  // across them.
  TScript& FScript;
  TAnswer FAnswer = TAnswer::Pending;
  TPingResult FResult;
};

class PingerTest : public ::testing::Test {
 protected:
  PingerTest() : FClock(InstallManualClock(100000)) {}

  // One DoPing to send, one to collect the answer.
  void Exchange(const std::string& host, uint32_t timeout) {
    FPinger.DoPing(host, timeout);
    FPinger.DoPing(host, timeout);
  }

  TRuntimeScope FRuntime;
  std::shared_ptr<TManualClock> FClock;
  TScript FScript;
  // Declared after FScript, so it is destroyed first and no ping it owns outlives the script its
  // factory refers to.
  TPinger FPinger{[this] { return std::make_unique<TScriptedPing>(FScript); }};
};

// With a 500 ms timeout the next request still waits a full second: nothing at 999 ms, the second
// start at 1000 ms.
TEST_F(PingerTest, ShortTimeOutStillPingsOncePerSecond) {
  FScript.Answers = {TAnswer::Success, TAnswer::Success, TAnswer::Success};
  Exchange("plc", 500);
  EXPECT_TRUE(FPinger.PingState());
  EXPECT_EQ(FPinger.RoundTripTime(), 7u);
  FClock->Advance(999);
  FPinger.DoPing("plc", 500);
  EXPECT_EQ(FScript.Started.size(), 1u);
  FClock->Advance(1);
  FPinger.DoPing("plc", 500);
  EXPECT_EQ(FScript.Started.size(), 2u);
}

// With a 3000 ms timeout the second start comes at 3000 ms; its Error raises TryCounter to 1
// without losing the host, and the third start follows 1000 ms later instead of 3000.
TEST_F(PingerTest, ReachableHostIsPingedEveryTimeOutAndRetriedAfterASecond) {
  FScript.Answers = {TAnswer::Success, TAnswer::Error, TAnswer::Success};
  Exchange("plc", 3000);
  FClock->Advance(2999);
  FPinger.DoPing("plc", 3000);
  EXPECT_EQ(FScript.Started.size(), 1u);
  FClock->Advance(1);
  Exchange("plc", 3000);  // this one fails
  EXPECT_EQ(FPinger.TryCounter(), 1);
  EXPECT_TRUE(FPinger.PingState());
  FClock->Advance(1000);  // after a failed answer the next ping follows a second later
  FPinger.DoPing("plc", 3000);
  EXPECT_EQ(FScript.Started.size(), 3u);
}

// Script: one success to reach the host, three errors and a success that brings the counter back
// to 0, then four errors.
TEST_F(PingerTest, FourFailedAnswersInARowMakeTheHostUnreachable) {
  FScript.Answers = {TAnswer::Success, TAnswer::Error, TAnswer::Error, TAnswer::Error, TAnswer::Success,
                     TAnswer::Error,   TAnswer::Error, TAnswer::Error, TAnswer::Error};
  Exchange("plc", 1000);
  ASSERT_TRUE(FPinger.PingState());
  // Three failures, then a success: reachable throughout.
  for (int i = 0; i < 4; ++i) {
    FClock->Advance(1000);
    Exchange("plc", 1000);
    EXPECT_TRUE(FPinger.PingState()) << i;
  }
  EXPECT_EQ(FPinger.TryCounter(), 0);
  // Four failures: unreachable at the fourth, and the counter starts again.
  for (int i = 1; i <= 4; ++i) {
    FClock->Advance(1000);
    Exchange("plc", 1000);
    EXPECT_EQ(FPinger.PingState(), i < 4) << i;
  }
  EXPECT_EQ(FPinger.TryCounter(), 0);
  EXPECT_EQ(FPinger.RoundTripTime(), 0u);
}

// NotStarted answers leave the reachable state and the counter as they were.
TEST_F(PingerTest, RequestsNotStartedChangeNothing) {
  FScript.Answers = {TAnswer::Success, TAnswer::NotStarted, TAnswer::NotStarted};
  Exchange("plc", 1000);
  for (int i = 0; i < 2; ++i) {
    FClock->Advance(1000);
    FPinger.DoPing("plc", 1000);
    EXPECT_TRUE(FPinger.PingState());
    EXPECT_EQ(FPinger.TryCounter(), 0);
  }
  // A new host that cannot be resolved stays unreachable without counting.
  TPinger fresh([this] { return std::make_unique<TScriptedPing>(FScript); });
  // Reassigning replaces whatever the fixture script still holds, so the first Start of fresh
  // takes NotStarted.
  FScript.Answers = {TAnswer::NotStarted};
  fresh.DoPing("no.such.host", 1000);
  EXPECT_FALSE(fresh.PingState());
  EXPECT_EQ(fresh.TryCounter(), 0);
}

TEST_F(PingerTest, ChangingTheHostStartsOverAsUnreachable) {
  // The Pending answer keeps the plc-b request open, so only the change of host decides the state.
  FScript.Answers = {TAnswer::Success, TAnswer::Pending};
  Exchange("plc-a", 1000);
  ASSERT_TRUE(FPinger.PingState());
  FPinger.DoPing("plc-b", 1000);
  EXPECT_FALSE(FPinger.PingState());
  EXPECT_EQ(FScript.Started.back(), "plc-b");
  // The new host is pinged at once, without waiting out the interval, and PingTime holds that
  // moment.
  EXPECT_EQ(FPinger.PingTime(), FClock->TickMs());
}

}  // namespace
}  // namespace zorvu
