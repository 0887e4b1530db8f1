// Repeats of one line from one source are folded by the log hub.
#include "foundation/LogRepeatFolder.h"

#include <gtest/gtest.h>

#include "foundation/Clock.h"
#include "foundation/LogsClasses.h"
#include "foundation/Runtime.h"
#include "unit/foundation/KeepingConsumer.h"

namespace zorvu {
namespace {

using zorvu::testing::TKeepingConsumer;

// One step of a scenario: a line logged `Times` times, or (no times) the clock moved on
// (or set back, when negative).
struct TStep {
  const char* Source;
  const char* Text;
  int Times = 1;
  // Used only when Times is 0. A negative value sets the clock back instead of advancing it.
  int64_t ShiftMs = 0;
};

TStep Log(const char* source, const char* text, int times = 1) { return {source, text, times, 0}; }
// Times 0 marks a clock step, not a log line.
TStep Wait(int64_t ms) { return {"", "", 0, ms}; }

// `count` copies of a line, then the lines after it.
std::vector<std::string> Times(int count, const std::string& line, std::vector<std::string> after = {}) {
  // For example, Times(2, "a", {"b"}) gives a, a, b.
  std::vector<std::string> lines(count, line);
  lines.insert(lines.end(), after.begin(), after.end());
  return lines;
}

// Two lines of one source, one after the other, `pairs` times.
std::vector<TStep> Alternate(const char* source, const char* first, const char* second, int pairs) {
  std::vector<TStep> steps;
  for (int i = 0; i < pairs; ++i) {
    steps.push_back(Log(source, first));
    steps.push_back(Log(source, second));
  }
  return steps;
}
// Builds the expected output of an Alternate run: first and second taken pairs times, then the
// given tail.
std::vector<std::string> Alternated(const std::string& first, const std::string& second, int pairs,
                                    std::vector<std::string> after) {
  std::vector<std::string> lines;
  for (int i = 0; i < pairs; ++i) {
    lines.push_back(first);
    lines.push_back(second);
  }
  lines.insert(lines.end(), after.begin(), after.end());
  return lines;
}

// In every case the first S repeats of a run are written and later repeats are held as a count.
// The flood case logs 1000 "junk"; "ok" from the same source is written at once, and "junk
// (повторено 1000 − S раз)" only appears when the hub goes. So a different line from the same
// source does not end the run.
TEST(LogRepeatFolder, FoldsRepeatsOfOneLineFromOneSourceWithinTheWindow) {
  const int64_t W = LogRepeatWindowMs;
  const int S = LogRepeatsShown;  // lines of a run written as they are
  struct Case {
    const char* name;
    std::vector<TStep> steps;
    bool end;  // the hub goes, as at DoneLogs
    std::vector<std::string> expected;
  } cases[] = {
      {"a flood becomes its first lines and their count",
       {Log("COM1", "junk", 1000), Log("COM1", "ok")},
       true,
       Times(S, "COM1;junk", {"COM1;ok", "COM1;junk (повторено " + std::to_string(1000 - S) + " раз)"})},
      {"a few alike lines are all written",
       {Log("COM1", "junk", S), Log("COM1", "ok")},
       true,
       Times(S, "COM1;junk", {"COM1;ok"})},
      {"alternating lines fold each",
       Alternate("COM1", "a", "b", S + 2),
       true,
       Alternated("COM1;a", "COM1;b", S, {"COM1;a (повторено 2 раз)", "COM1;b (повторено 2 раз)"})},
      {"the same line from two sources is two sources' lines",
       {Log("COM2", "x", S + 2), Log("COM1", "x", S + 1), Log("COM1", "y"), Log("COM2", "y")},
       true,
       Times(S, "COM2;x",
             Times(S, "COM1;x", {"COM1;y", "COM2;y", "COM1;x (повторено 1 раз)", "COM2;x (повторено 2 раз)"}))},
      {"a flood that goes on past its window gives a count per window and no more lines",
       {Log("COM1", "junk", S + 5), Wait(W - 1), Log("COM1", "junk", 2), Wait(1), Log("COM1", "junk", 3)},
       true,
       Times(S, "COM1;junk", {"COM1;junk (повторено 7 раз)", "COM1;junk (повторено 3 раз)"})},
      {"a line that went quiet for a window is written again",
       {Log("COM1", "junk", S + 1), Wait(W), Log("COM2", "x"), Wait(W), Log("COM1", "junk")},
       false,
       Times(S, "COM1;junk", {"COM1;junk (повторено 1 раз)", "COM2;x", "COM1;junk"})},
      {"a source that went quiet has its count written once another source logs after the window",
       {Log("COM1", "junk", S + 3), Wait(W), Log("APPLICATION", "other")},
       false,
       Times(S, "COM1;junk", {"COM1;junk (повторено 3 раз)", "APPLICATION;other"})},
      {"a clock set back ends the window",
       {Log("COM1", "junk", S + 1), Wait(-60000), Log("COM1", "junk")},
       true,
       Times(S, "COM1;junk", {"COM1;junk (повторено 1 раз)", "COM1;junk (повторено 1 раз)"})},
      {"a source keeps a few runs; the oldest makes room with its count",
       {Log("COM1", "a", S + 1), Log("COM1", "l1"), Log("COM1", "l2"), Log("COM1", "l3"), Log("COM1", "l4"),
        Log("COM1", "l5"), Log("COM1", "l6"), Log("COM1", "l7"), Log("COM1", "l8")},
       false,
       Times(S, "COM1;a",
             {"COM1;l1", "COM1;l2", "COM1;l3", "COM1;l4", "COM1;l5", "COM1;l6", "COM1;l7", "COM1;a (повторено 1 раз)",
              "COM1;l8"})},
      {"the end of logging writes the counts still held",
       {Log("COM1", "junk", S + 2), Log("COM2", "x")},
       true,
       Times(S, "COM1;junk", {"COM2;x", "COM1;junk (повторено 2 раз)"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRuntimeScope scope;
    // A manual clock lets Wait steps move time by exact milliseconds.
    auto clock = InstallManualClock();
    auto hub = std::make_unique<TLogs>();
    auto consumer = std::make_shared<TKeepingConsumer>();
    hub->AddConsumer(consumer);
    // Only COM1 has a source object; other lines go straight to the hub, and both paths must fold
    // alike.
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
        // Time 0 makes each record take the manual clock's current time.
        auto record = std::make_shared<TLogRecord>(step.Source, step.Text, 0);
        if (std::string(step.Source) == "COM1")
          com1->AddLog(record);  // through a source and straight to the hub alike
        else
          hub->AddLog(record);
      }
    }
    // Destroying the hub writes the counts it still holds.
    if (c.end) hub.reset();
    EXPECT_EQ(consumer->Lines(), c.expected);
  }
}

TEST(LogRepeatFolder, TheCountKeepsTheSourceCodeAndTheTimeOfTheLastRepeat) {
  auto hub = std::make_unique<TLogs>();
  auto consumer = std::make_shared<TKeepingConsumer>();
  hub->AddConsumer(consumer);
  auto source = std::make_shared<TLogsSource>("APPLICATION");
  hub->AddSource(source);
  TLogsQueue queue;  // lines logged together fold as well
  for (int i = 0; i < int(LogRepeatsShown) + 2; ++i)
    queue.push_back(std::make_shared<TAppLogRecord>("APPLICATION", "x", 10 + i * 0.000001));
  source->AddLogsList(queue);
  hub.reset();
  // S lines written, plus one count record for the 2 held repeats.
  ASSERT_EQ(consumer->Records.size(), LogRepeatsShown + 1);
  const ILogRecordPtr& repeats = consumer->Records.back();
  EXPECT_EQ(repeats->GetLogString(), "x (повторено 2 раз)");
  EXPECT_EQ(repeats->GetSourceCode(), lscApplication);
  EXPECT_EQ(repeats->GetLogTime(), 10 + (LogRepeatsShown + 1) * 0.000001);
}

}  // namespace
}  // namespace zorvu
