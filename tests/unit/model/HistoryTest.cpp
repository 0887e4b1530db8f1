/*
 * Checks the history read model: how a set of time-stamped values is cut to an operation's start,
 * end, count and bound settings, how it sorts, what result each item reports, how sets are found
 * by tag, and how a list of operations waits for device answers under a client time limit. MakeSet
 * builds sets whose values equal their stamps, so Times can read any outcome as a plain vector.
 * The waiting tests install a manual clock inside a runtime scope, so time moves only when a test
 * advances it.
 */
#include "model/HistoryUnit.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/Clock.h"
#include "foundation/Runtime.h"

namespace zorvu {
namespace {

// Values at the given time stamps, with the time stamp as the value too.
THistoryValuesSet MakeSet(const std::vector<double>& times) {
  THistoryValuesSet set;
  // Each value equals its stamp so a value can still be checked after a reorder; every value gets
  // the same quality 192.
  for (double t : times) set.Add(Value(t), t, 192);
  return set;
}

std::vector<double> Times(const THistoryValuesSet& set) {
  std::vector<double> times;
  // Stamps are read by index from 0 up to ValuesCount, giving the set's order after whatever
  // processing ran.
  for (int i = 0; i < set.ValuesCount(); ++i) times.push_back(set.GetValue(i)->TimeStamp);
  return times;
}

TEST(HistoryTest, ProcessBounds) {
  struct TCase {
    const char* Title;
    std::vector<double> Values;
    double Start, End;
    uint32_t Count;
    bool Bound;
    std::vector<double> Expected;
    HRESULT Quality;
  };
  // Each row gives start, end, count and bound, the stamps expected to remain and the set's
  // quality afterwards. A zero start or end acts as unset in these rows: "start only" with end 0
  // keeps 2 and 3 of {1, 2, 3}. OPC_S_MOREDATA appears only when the count dropped values: a count
  // of 2 over five values gives it, while counts of 3 or 10 over three values give S_OK.
  const TCase cases[] = {
      {"no start, end or count: unchanged", {3, 1, 2}, 0, 0, 0, false, {3, 1, 2}, S_OK},
      {"one value: unchanged", {5}, 1, 2, 1, false, {5}, S_OK},
      {"start equals end: the first value only", {10, 11, 12}, 11, 11, 0, false, {10}, S_OK},
      {"ascending range, bound", {9, 10, 11, 12, 13}, 10, 12, 0, true, {10, 11, 12}, S_OK},
      {"ascending range, no bound drops the end", {9, 10, 11, 12, 13}, 10, 12, 0, false, {10, 11}, S_OK},
      {"start after end: range between, order kept", {14, 13, 12, 11, 10, 9}, 13, 10, 0, true, {13, 12, 11, 10},
       S_OK},
      {"start after end, no bound drops the end", {14, 13, 12, 11, 10, 9}, 13, 10, 0, false, {13, 12, 11}, S_OK},
      {"start only", {1, 2, 3}, 2, 0, 0, false, {2, 3}, S_OK},
      {"end only", {1, 2, 3}, 0, 2, 0, true, {1, 2}, S_OK},
      {"count 2 of five: first two, more data", {1, 2, 3, 4, 5}, 1, 5, 2, true, {1, 2}, OPC_S_MOREDATA},
      {"count 10 of three: all, no more data", {1, 2, 3}, 1, 5, 10, true, {1, 2, 3}, S_OK},
      {"count equal to the values: no more data", {1, 2, 3}, 1, 5, 3, true, {1, 2, 3}, S_OK},
      {"count only", {1, 2, 3}, 0, 0, 2, false, {1, 2}, OPC_S_MOREDATA},
  };
  for (const auto& c : cases) {
    THistoryValuesSet set = MakeSet(c.Values);
    THistoryOperation operation;
    operation.SetStartTime(c.Start);
    operation.SetEndTime(c.End);
    operation.SetCount(c.Count);
    operation.SetBound(c.Bound);
    set.ProcessBounds(operation);
    EXPECT_EQ(Times(set), c.Expected) << c.Title;
    EXPECT_EQ(set.Quality(), c.Quality) << c.Title;
  }
}

TEST(HistoryTest, Sort) {
  THistoryValuesSet set = MakeSet({3, 1, 2});
  set.Sort(true);
  EXPECT_EQ(Times(set), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(set.GetValue(0)->Value.AsDouble(), 1.0);  // values travel with their stamps
  set.Sort(false);
  EXPECT_EQ(Times(set), (std::vector<double>{3, 2, 1}));
  // Index 3 is past the three values, and GetValue answers nullptr rather than failing.
  EXPECT_EQ(set.GetValue(3), nullptr);
}

TEST(HistoryTest, ItemResults) {
  struct TCase {
    const char* Title;
    bool HasValues, Success, Ready;
    HRESULT Result;
  };
  // An empty set reports OPC_S_NODATA when the device read succeeded and E_FAIL when it failed; a
  // set with values reports its own quality; an operation that is not ready gives E_FAIL even with
  // values.
  const TCase cases[] = {
      {"empty set, device read: no data", false, true, true, OPC_S_NODATA},
      {"empty set, device failed: E_FAIL", false, false, true, E_FAIL},
      {"values: the set's quality", true, true, true, S_OK},
      {"not ready (the client gave up): E_FAIL", true, true, false, E_FAIL},
  };
  for (const auto& c : cases) {
    THistoryOperation operation;
    // Server handle 7 and a null tag give one set at index 0 for GetItems to reach.
    operation.AddValuesSet(7, nullptr);
    if (c.HasValues) operation.GetItems(0)->Add(Value(1.0), 1, 192);
    operation.SetSuccess(c.Success);
    operation.SetReady(c.Ready);
    EXPECT_EQ(operation.ItemResult(0), c.Result) << c.Title;
  }
  THistoryOperation operation;
  // With no set added, index 0 is out of range: GetItems gives nullptr and ItemResult gives
  // E_FAIL.
  EXPECT_EQ(operation.GetItems(0), nullptr);
  EXPECT_EQ(operation.ItemResult(0), E_FAIL);
}

TEST(HistoryTest, SetsByTag) {
  THistoryOperation operation;
  // These pointers serve only as distinct keys; the test never dereferences them.
  auto* a = reinterpret_cast<THistoryTag*>(0x10);
  auto* b = reinterpret_cast<THistoryTag*>(0x20);
  // AddValuesSet returns the new set's index; one tag may have several sets, and lookup by tag
  // answers the first one added, here the set with handle 1.
  EXPECT_EQ(operation.AddValuesSet(1, a), 0);
  EXPECT_EQ(operation.AddValuesSet(2, b), 1);
  EXPECT_EQ(operation.AddValuesSet(3, a), 2);
  EXPECT_EQ(operation.GetValuesSetByTag(a)->hServer(), 1u);
  EXPECT_EQ(operation.GetValuesSetByTag(nullptr), nullptr);
  operation.GetItems(1)->Add(Value(1), 1, 192);
  // ClearResults empties the values but keeps the sets, so index 1 still exists afterwards.
  operation.ClearResults();
  EXPECT_EQ(operation.GetItems(1)->ValuesCount(), 0);
}

TEST(HistoryTest, WaitEndsWhenTheDeviceAnswers) {
  TRuntimeScope runtime;
  // The manual clock does not move on its own, so only the device thread can end this wait.
  InstallManualClock();
  THistoryOperationsList list;
  auto operation = std::make_shared<THistoryOperation>();
  operation->AddValuesSet(1, nullptr);
  list.Add(operation);
  // A second owner stands for the device queue, keeping the operation alive apart from the list.
  std::shared_ptr<THistoryOperation> queued = operation;  // the device's reference
  // The device adds its value before marking the operation ready, so WaitAll returns true with the
  // value in place and the operation not canceled.
  std::thread device([queued] {
    queued->GetItems(0)->Add(Value(5), 1, 192);
    queued->SetReady(true);
  });
  EXPECT_TRUE(list.WaitAll(60000));
  device.join();
  EXPECT_FALSE(operation->Canceled());
  EXPECT_EQ(list.GetOperation(0)->ItemResult(0), S_OK);
}

TEST(HistoryTest, WaitLimitCancelsAndFails) {
  TRuntimeScope runtime;
  auto clock = InstallManualClock();
  THistoryOperationsList list;
  auto answered = std::make_shared<THistoryOperation>();
  auto silent = std::make_shared<THistoryOperation>();
  for (auto& op : {answered, silent}) {
    op->AddValuesSet(1, nullptr);
    list.Add(op);
  }
  answered->GetItems(0)->Add(Value(5), 1, 192);
  answered->SetReady(true);

  // A request of 1000 gives 5000 by default (see ClientWaitTest), so the deadline lies 5000 past
  // the manual clock's current tick.
  const uint64_t limit = ClientWaitLimitMs(1000);
  const uint64_t deadline = clock->TickMs() + limit;
  // Another thread moves the clock by the whole limit, reaching the deadline while WaitAllUntil
  // waits.
  std::thread time([clock, limit] { clock->Advance(limit); });
  // WaitAllUntil returns false when the deadline passes with an operation unready, and cancels
  // only the operation that never answered.
  EXPECT_FALSE(list.WaitAllUntil(deadline));
  time.join();
  EXPECT_FALSE(answered->Canceled());
  EXPECT_TRUE(silent->Canceled());
  EXPECT_EQ(answered->ItemResult(0), S_OK);
  EXPECT_EQ(silent->ItemResult(0), E_FAIL);

  // The device still holds its reference after the client let go.
  std::weak_ptr<THistoryOperation> weak = silent;
  // After the list is cleared and the test's pointer is reset, deviceQueue is the last owner, so
  // the canceled operation stays alive.
  std::shared_ptr<THistoryOperation> deviceQueue = silent;
  list.Clear();
  silent.reset();
  EXPECT_FALSE(weak.expired());
}

TEST(ClientWaitTest, Limits) {
  TRuntimeScope runtime;
  // A request of 1000 becomes 5000; a request of 10 is raised to CLIENT_WAIT_MINIMUM_MS; after
  // SetClientWaitTimeout(30000) the same 1000 request gives 30000.
  EXPECT_EQ(ClientWaitLimitMs(1000), 5000u);
  EXPECT_EQ(ClientWaitLimitMs(10), CLIENT_WAIT_MINIMUM_MS);
  SetClientWaitTimeout(30000);
  EXPECT_EQ(ClientWaitLimitMs(1000), 30000u);
}

}  // namespace
}  // namespace zorvu
