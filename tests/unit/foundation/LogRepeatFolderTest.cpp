// Repeats of one line from one source are folded by the log hub.
#include "foundation/LogRepeatFolder.h"

#include <gtest/gtest.h>

#include "foundation/Clock.h"
#include "foundation/LogsClasses.h"
#include "foundation/Runtime.h"

namespace zorvu {
namespace {

class TKeepingConsumer : public ILogsConsumer {
 public:
  std::vector<std::string> GetSources() const override { return {"*"}; }
  void Consume(const ILogRecordPtr& record) override { Records.push_back(record); }
  void ClearLogs() override {}
  std::vector<ILogRecordPtr> ExtractLogs() override { return {}; }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const auto& r : Records) lines.push_back(r->GetSourceName() + ";" + r->GetLogString());
    return lines;
  }
  std::vector<ILogRecordPtr> Records;
};

// One step of a scenario: a line logged `Times` times, or (no times) the clock moved on
// (or set back, when negative).
struct TStep {
  const char* Source;
  const char* Text;
  int Times = 1;
  int64_t ShiftMs = 0;
};

TStep Log(const char* source, const char* text, int times = 1) { return {source, text, times, 0}; }
TStep Wait(int64_t ms) { return {"", "", 0, ms}; }

TEST(LogRepeatFolder, FoldsRepeatsOfOneLineFromOneSourceWithinTheWindow) {
  const int64_t W = LogRepeatWindowMs;
  struct Case {
    const char* name;
    std::vector<TStep> steps;
    bool end;  // the hub goes, as at DoneLogs
    std::vector<std::string> expected;
  } cases[] = {
      {"a flood becomes the line and its count, written before the next line",
       {Log("COM1", "junk", 1000), Log("COM1", "ok")},
       false,
       {"COM1;junk", "COM1;junk (повторено 999 раз)", "COM1;ok"}},
      {"one line alone has no count",
       {Log("COM1", "junk"), Log("COM1", "ok")},
       false,
       {"COM1;junk", "COM1;ok"}},
      {"alternating lines are all kept",
       {Log("COM1", "a"), Log("COM1", "b"), Log("COM1", "a"), Log("COM1", "b")},
       false,
       {"COM1;a", "COM1;b", "COM1;a", "COM1;b"}},
      {"the same line from two sources is two sources' lines",
       {Log("COM1", "x"), Log("COM2", "x"), Log("COM1", "x"), Log("COM2", "x"), Log("COM1", "y"), Log("COM2", "y")},
       false,
       {"COM1;x", "COM2;x", "COM1;x (повторено 1 раз)", "COM1;y", "COM2;x (повторено 1 раз)", "COM2;y"}},
      {"once the window is over the count goes out and the line starts a new run",
       {Log("COM1", "junk", 5), Wait(W - 1), Log("COM1", "junk", 2), Wait(1), Log("COM1", "junk", 3)},
       false,
       {"COM1;junk", "COM1;junk (повторено 6 раз)", "COM1;junk"}},
      {"a source that went quiet has its count written once another source logs after the window",
       {Log("COM1", "junk", 4), Wait(W), Log("APPLICATION", "other")},
       false,
       {"COM1;junk", "COM1;junk (повторено 3 раз)", "APPLICATION;other"}},
      {"a clock set back ends the run",
       {Log("COM1", "junk", 2), Wait(-60000), Log("COM1", "junk")},
       false,
       {"COM1;junk", "COM1;junk (повторено 1 раз)", "COM1;junk"}},
      {"the end of logging writes the counts still held",
       {Log("COM1", "junk", 3), Log("COM2", "x")},
       true,
       {"COM1;junk", "COM2;x", "COM1;junk (повторено 2 раз)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRuntimeScope scope;
    auto clock = InstallManualClock();
    auto hub = std::make_unique<TLogs>();
    auto consumer = std::make_shared<TKeepingConsumer>();
    hub->AddConsumer(consumer);
    auto com1 = std::make_shared<TLogsSource>("COM1");
    hub->AddSource(com1);
    for (const TStep& step : c.steps) {
      if (step.Times == 0) {
        if (step.ShiftMs >= 0)
          clock->Advance(step.ShiftMs);
        else
          clock->SetUnixTimeMs(clock->UnixTimeMs() + step.ShiftMs);
        continue;
      }
      for (int i = 0; i < step.Times; ++i) {
        auto record = std::make_shared<TLogRecord>(step.Source, step.Text, 0);
        if (std::string(step.Source) == "COM1")
          com1->AddLog(record);  // through a source and straight to the hub alike
        else
          hub->AddLog(record);
      }
    }
    if (c.end) hub.reset();
    EXPECT_EQ(consumer->Lines(), c.expected);
  }
}

TEST(LogRepeatFolder, TheCountKeepsTheSourceCodeAndTheTimeOfTheLastRepeat) {
  TRuntimeScope scope;
  TLogs hub;
  auto consumer = std::make_shared<TKeepingConsumer>();
  hub.AddConsumer(consumer);
  TLogsQueue queue;
  for (double time : {10.0, 10.00001, 10.00002}) queue.push_back(std::make_shared<TAppLogRecord>("APPLICATION", "x", time));
  queue.push_back(std::make_shared<TLogRecord>("APPLICATION", "y", 10.00003));
  auto source = std::make_shared<TLogsSource>("APPLICATION");
  hub.AddSource(source);
  source->AddLogsList(queue);
  ASSERT_EQ(consumer->Records.size(), 3u);
  const ILogRecordPtr& repeats = consumer->Records[1];
  EXPECT_EQ(repeats->GetLogString(), "x (повторено 2 раз)");
  EXPECT_EQ(repeats->GetSourceCode(), lscApplication);
  EXPECT_EQ(repeats->GetLogTime(), 10.00002);
}

}  // namespace
}  // namespace zorvu
