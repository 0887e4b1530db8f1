#pragma once
// Keeps every log record of the current runtime (application and channel sources), for
// tests that look at what a channel logged. Records arrive on worker threads.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Logs.h"

namespace zorvu::test {

class TLogCapture {
 public:
  TLogCapture() {
    FConsumer = std::make_shared<TConsumer>();
    Logs().SetPipeConsumerFactory([consumer = FConsumer] { return consumer; });
    TLogsOptions options;
    options.EnableLogs = false;
    InitLogs(options);
  }
  ~TLogCapture() { DoneLogs(); }

  // "source;text" of every record so far.
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(FConsumer->Lock);
    return FConsumer->Lines;
  }
  std::vector<ILogRecordPtr> Records() const {
    std::lock_guard<std::mutex> lock(FConsumer->Lock);
    return FConsumer->Records;
  }
  // Lines that hold `part`.
  int Count(const std::string& part) const {
    auto lines = Lines();
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }
  // Waits until `count` lines hold `part`.
  bool WaitFor(const std::string& part, int count = 1, int timeoutMs = 5000) const {
    std::unique_lock<std::mutex> lock(FConsumer->Lock);
    return FConsumer->Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      return std::count_if(FConsumer->Lines.begin(), FConsumer->Lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; }) >= count;
    });
  }

 private:
  struct TConsumer : ILogsConsumer {
    std::vector<std::string> GetSources() const override { return {"*"}; }
    void Consume(const ILogRecordPtr& record) override {
      std::lock_guard<std::mutex> lock(Lock);
      Records.push_back(record);
      Lines.push_back(record->GetSourceName() + ";" + record->GetLogString());
      Changed.notify_all();
    }
    void ClearLogs() override {}
    std::vector<ILogRecordPtr> ExtractLogs() override { return {}; }
    mutable std::mutex Lock;
    std::condition_variable Changed;
    std::vector<ILogRecordPtr> Records;
    std::vector<std::string> Lines;
  };
  std::shared_ptr<TConsumer> FConsumer;
};

}  // namespace zorvu::test
