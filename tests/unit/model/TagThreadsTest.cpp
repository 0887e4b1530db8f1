// A tag used from the threads that share it in the running server: the device-processing
// thread stores and announces values, an OPC client callback stores values, the OPC DA
// server replaces its callback and reads, the OPC UA library sends values. Run under
// ThreadSanitizer to check the locks and atomics.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "model/TagsUnit.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

TEST(TagThreads, ValuesAndEventsFromSeveralThreads) {
  test::TTagFixture fixture;
  fixture.Mqtt->Brokers.push_back({CreateGUID(), "B", 0, true, {}});
  TSimpleTag tag;
  tag.SetFullName("Dev.T");
  tag.SetvType(varInteger);
  tag.SetMQTTPublish(true);
  tag.SetMQTTBrokerIndex(0);
  tag.Start(nullptr, false);
  tag.SetOPCUAHandle(1);

  constexpr int Rounds = 2000;
  std::atomic<int> callbacks{0};
  std::atomic<bool> badValue{false};
  auto callback = [&](const Value& AValue, uint32_t, const FILETIME&) {
    ++callbacks;
    if (!AValue.IsNull() && (AValue.AsInteger() < 0 || AValue.AsInteger() >= 2 * Rounds)) badValue = true;
  };
  tag.SetUpdateEvent(callback);

  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // device-processing thread
    for (int i = 0; i < Rounds; ++i) {
      tag.SetValue(Value(i));
      tag.SetQuality(QualityGood);
      tag.UpdateOnChange();
      tag.PublishToMQTT(false);
    }
  });
  threads.emplace_back([&] {  // OPC client callback thread
    for (int i = 0; i < Rounds; ++i) tag.SetVQT(Value(Rounds + i), QualityGood, 0);
  });
  threads.emplace_back([&] {  // OPC DA server
    for (int i = 0; i < Rounds; ++i) {
      if (i % 100 == 0) tag.SetUpdateEvent(callback);
      tag.SetWriteValue(Value(i));
      auto lock = tag.LockFields();
      Value value = tag.GetValue();
      (void)tag.GetQuality();
      (void)tag.GetUpdateTime();
    }
  });
  threads.emplace_back([&] {  // OPC UA library thread: session activated, every value sent
    for (int i = 0; i < Rounds; ++i) {
      CallUpdateOPCUA(tag);
      (void)tag.QualityAsString();
      (void)tag.FullName();
    }
  });
  for (auto& thread : threads) thread.join();

  EXPECT_GT(callbacks.load(), 0);
  EXPECT_FALSE(badValue.load());
  tag.UpdateOnChange();
  EXPECT_FALSE(tag.ValueChanged()) << "the last announcement recorded the last value";
  EXPECT_FALSE(fixture.OpcUa->Records.empty());
}

}  // namespace
}  // namespace zorvu
