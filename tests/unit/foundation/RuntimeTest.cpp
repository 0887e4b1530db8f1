// The runtime's services: made on first use, ended newest first when the runtime ends.
#include "foundation/Runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace zorvu {
namespace {

std::vector<std::string>& Ended() {
  static std::vector<std::string> ended;
  return ended;
}

struct TFirstService {
  ~TFirstService() { Ended().push_back("first"); }
};
struct TSecondService {
  ~TSecondService() { Ended().push_back("second"); }
};

TEST(Runtime, ServicesEndNewestFirst) {
  Ended().clear();
  {
    TRuntimeScope scope;
    Runtime().Service<TFirstService>();
    Runtime().Service<TSecondService>();
  }
  EXPECT_EQ(Ended(), (std::vector<std::string>{"second", "first"}));
}

struct TLateService {};

// A service that owns a thread which asks the runtime for a service it has not used yet;
// ending the service joins that thread.
struct TThreadOwningService {
  std::promise<void> Started;
  std::thread Worker;
  std::atomic<bool> Stop{false};
  TRuntime* Owner = nullptr;
  void Run(TRuntime& ARuntime) {
    Owner = &ARuntime;
    Worker = std::thread([this] {
      Started.set_value();
      while (!Stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      Owner->Service<TLateService>();
    });
    Started.get_future().wait();
  }
  ~TThreadOwningService() {
    Stop = true;
    if (Worker.joinable()) Worker.join();
  }
};

// Ending a service must not hold the runtime's lock: the service's own thread, asked to stop,
// may still look a service up on its way out, and would wait for that lock for ever.
TEST(Runtime, AServiceEndingJoinsAThreadThatAsksForAService) {
  auto ended = std::async(std::launch::async, [] {
    TRuntimeScope scope;
    Runtime().Service<TThreadOwningService>().Run(Runtime());
  });
  if (ended.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the runtime's end is stuck";
    std::_Exit(1);  // the stuck threads would keep the process from ending
  }
}

}  // namespace
}  // namespace zorvu
