#pragma once
// Folds repeats of one line from one source: a peer that sends the same junk thousands of
// times a second would otherwise push days of older logs out of the folder's quota. The
// first lines of a run go out as they are (real events may well read alike); further exact
// repeats within the window are counted, and the count goes out as one line
// "<text> (повторено N раз)" once the window is over (the log service's timer calls Expire;
// or the run makes room for another, or at Flush). A line still repeating then is folded
// straight on, so a flood that lasts gives one count per window. Each source keeps a few
// runs, so alternating lines fold too.
//
// Time is the records' own (the runtime clock's, when they were made): the hub calls us
// under its lock, where no runtime service may be looked up.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/LogsClasses.h"

namespace zorvu {

// How long a run of one line folds its repeats.
constexpr uint64_t LogRepeatWindowMs = 10000;
// Lines of a run written as they are before the rest of the window is folded.
constexpr uint64_t LogRepeatsShown = 50;
// Runs kept per source; the oldest makes room for a new line.
constexpr size_t LogRepeatRunsPerSource = 8;

// The line that stands for the folded repeats; same source and source code as the line.
class TLogRepeatRecord : public TLogRecord {
 public:
  TLogRepeatRecord(std::string sourceName, const std::string& text, uint64_t repeats, TDateTime logTime,
                   uint32_t sourceCode);
};

// Not thread-safe: the hub calls it under its lock.
class TLogRepeatFolder {
 public:
  using TEmit = std::function<void(const ILogRecordPtr& record)>;
  explicit TLogRepeatFolder(uint64_t windowMs = LogRepeatWindowMs) : FWindowMs(windowMs) {}
  // A record time on the folder's scale.
  static int64_t TimeMs(TDateTime time);

  // Passes the record on through `emit`, unless it is a folded repeat; counts of runs that
  // ended go out first.
  void Add(const ILogRecordPtr& record, const TEmit& emit);
  // Writes out every pending count and forgets every run.
  void Flush(const TEmit& emit);
  // The counts of the runs whose window is over by `nowMs` (ms of the records' own time
  // scale), without waiting for the next record; such a run goes on folding.
  void Expire(int64_t nowMs, const TEmit& emit);

 private:
  // A run knows its line by the hash and length of the record's fold key, so long traffic
  // lines cost no copy and no text; the key is kept (and compared exactly), and the text
  // made, only once the run folds.
  struct TRun {
    size_t Hash = 0;
    size_t Size = 0;
    std::string Key;
    std::string Text;
    uint32_t SourceCode = 0;
    int64_t StartMs = 0;
    uint64_t Shown = 0;
    uint64_t Repeats = 0;
    TDateTime LastTime = 0;
  };
  using TRuns = std::vector<TRun>;
  // Whether `now` is still inside the window of a run that started at `start`; a clock
  // set back ends the run.
  bool InWindow(int64_t start, int64_t now) const { return now >= start && now - start < int64_t(FWindowMs); }
  static bool Matches(const TRun& run, size_t hash, const std::string& key) {
    return run.Hash == hash && run.Size == key.size() && (run.Repeats == 0 || run.Key == key);
  }
  // The line that stands for the run's repeats; nullptr when there were none.
  static ILogRecordPtr RepeatsLine(const std::string& source, const TRun& run);
  // Ends the runs whose window is over; at most once per window, so a busy hub does not
  // walk every source for every line.
  void Sweep(int64_t now, std::vector<ILogRecordPtr>& lines);

  const uint64_t FWindowMs;
  std::unordered_map<std::string, TRuns> FRuns;
  int64_t FNextSweepMs = 0;
};

}  // namespace zorvu
