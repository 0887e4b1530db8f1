/*
 * Folds repeated log lines per source. Each source keeps a short list of runs, and a record joins
 * a run through Matches on its fold key and that key's hash; once a run's shown lines are used up,
 * further matches are only counted. When a run's window passes, its count goes out as one
 * TLogRepeatRecord line. Add drives this and sweeps stale runs when FNextSweepMs is due; Expire
 * reports counts whose window has passed by a given time, and Flush reports all of them and
 * empties the folder.
 */
#include "foundation/LogRepeatFolder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zorvu {

// TDateTime is taken as days here: 0.5 becomes 43200000 ms.
int64_t TLogRepeatFolder::TimeMs(TDateTime time) { return std::llround(time * 86400000.0); }

namespace {

// Counts of several sources go out by time, then source name: the same order every run.
void SortCounts(std::vector<ILogRecordPtr>& lines) {
  std::stable_sort(lines.begin(), lines.end(), [](const ILogRecordPtr& a, const ILogRecordPtr& b) {
    if (a->GetLogTime() != b->GetLogTime()) return a->GetLogTime() < b->GetLogTime();
    return a->GetSourceName() < b->GetSourceName();
  });
}
}  // namespace

TLogRepeatRecord::TLogRepeatRecord(std::string sourceName, const std::string& text, uint64_t repeats,
                                   TDateTime logTime, uint32_t sourceCode)
    : TLogRecord(std::move(sourceName), fmt::format("{} (повторено {} раз)", text, repeats), logTime, sourceCode) {}

ILogRecordPtr TLogRepeatFolder::RepeatsLine(const std::string& source, const TRun& run) {
  if (run.Repeats == 0) return nullptr;
  return std::make_shared<TLogRepeatRecord>(source, run.Text, run.Repeats, run.LastTime, run.SourceCode);
}

void TLogRepeatFolder::Sweep(int64_t now, std::vector<ILogRecordPtr>& lines) {
  // Skips while now lies in the window just before FNextSweepMs. With a 1000 ms window and
  // FNextSweepMs 5000, a record at 4500 is skipped; one at 5200 sweeps and moves FNextSweepMs to
  // 6200; one at 3000, with time going back, sweeps too.
  if (now >= FNextSweepMs - int64_t(FWindowMs) && now < FNextSweepMs) return;
  FNextSweepMs = now + int64_t(FWindowMs);
  for (auto it = FRuns.begin(); it != FRuns.end();) {
    TRuns& runs = it->second;
    for (TRun& run : runs) {
      if (InWindow(run.StartMs, now)) continue;
      if (ILogRecordPtr line = RepeatsLine(it->first, run)) lines.push_back(std::move(line));
      // A run that folded goes on folding in a new window; a quiet one ends.
      run.StartMs = run.Repeats > 0 ? now : -1;
      run.Repeats = 0;
    }
    runs.erase(std::remove_if(runs.begin(), runs.end(), [](const TRun& run) { return run.StartMs < 0; }),
               runs.end());
    // A source whose runs are all gone is dropped from FRuns.
    it = runs.empty() ? FRuns.erase(it) : std::next(it);
  }
  SortCounts(lines);
}

// Lines are emitted only after the runs are updated: a consumer may log again from
// inside `emit`.
void TLogRepeatFolder::Add(const ILogRecordPtr& record, const TEmit& emit) {
  if (!record) return;
  const int64_t now = TimeMs(record->GetLogTime());
  std::vector<ILogRecordPtr> lines;
  Sweep(now, lines);
  std::string key = record->FoldKey();
  const size_t hash = std::hash<std::string>()(key);
  auto [it, added] = FRuns.try_emplace(record->GetSourceName());
  TRuns& runs = it->second;
  auto run = std::find_if(runs.begin(), runs.end(), [&](const TRun& r) { return Matches(r, hash, key); });
  // A matching run whose window has passed either restarts with this record already folded, when
  // it had counted repeats, or is dropped so that this record opens a fresh run.
  if (run != runs.end() && !InWindow(run->StartMs, now)) {
    if (ILogRecordPtr line = RepeatsLine(it->first, *run)) {
      // Still flooding: the count of the window that ended, and this line folds in the next.
      lines.push_back(std::move(line));
      run->StartMs = now;
      run->Repeats = 1;
      run->LastTime = record->GetLogTime();
      for (const auto& out : lines) emit(out);
      return;
    }
    runs.erase(run);
    run = runs.end();
  }
  if (run != runs.end()) {
    // While Shown is below LogRepeatsShown the line passes through and Shown grows. After that
    // each line is only counted, and the first counted one fixes the key and text that the count
    // line will use.
    if (run->Shown < LogRepeatsShown) {
      ++run->Shown;
      lines.push_back(record);
    } else {
      if (run->Repeats++ == 0) {
        run->Key = std::move(key);
        run->Text = record->GetLogString();
      }
      run->LastTime = record->GetLogTime();
    }
  } else {
    // At LogRepeatRunsPerSource runs, the run with the earliest StartMs is evicted, and its
    // pending count is emitted first.
    if (runs.size() >= LogRepeatRunsPerSource) {
      auto oldest = std::min_element(runs.begin(), runs.end(),
                                     [](const TRun& a, const TRun& b) { return a.StartMs < b.StartMs; });
      if (ILogRecordPtr line = RepeatsLine(it->first, *oldest)) lines.push_back(std::move(line));
      runs.erase(oldest);
    }
    runs.push_back(TRun{hash, key.size(), {}, {}, record->GetSourceCode(), now, 1, 0, record->GetLogTime()});
    lines.push_back(record);
  }
  for (const auto& line : lines) emit(line);
}

void TLogRepeatFolder::Expire(int64_t nowMs, const TEmit& emit) {
  std::vector<ILogRecordPtr> lines;
  for (auto& [source, runs] : FRuns)
    for (TRun& run : runs) {
      // Only runs with counted repeats and a passed window report; each of them goes on with a new
      // window starting at nowMs.
      if (run.Repeats == 0 || InWindow(run.StartMs, nowMs)) continue;
      if (ILogRecordPtr line = RepeatsLine(source, run)) lines.push_back(std::move(line));
      run.StartMs = nowMs;
      run.Repeats = 0;
    }
  SortCounts(lines);
  for (const auto& line : lines) emit(line);
}

void TLogRepeatFolder::Flush(const TEmit& emit) {
  std::unordered_map<std::string, TRuns> runs;
  // FRuns is emptied before any emit, so a consumer that logs again lands in a fresh map instead
  // of the one being walked.
  runs.swap(FRuns);
  std::vector<ILogRecordPtr> lines;
  for (const auto& [source, list] : runs)
    for (const TRun& run : list)
      if (ILogRecordPtr line = RepeatsLine(source, run)) lines.push_back(std::move(line));
  SortCounts(lines);
  for (const auto& line : lines) emit(line);
}

}  // namespace zorvu
