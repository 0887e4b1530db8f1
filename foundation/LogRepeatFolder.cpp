#include "foundation/LogRepeatFolder.h"

#include <fmt/format.h>

#include <cmath>
#include <vector>

namespace zorvu {

namespace {
int64_t TimeMs(TDateTime time) { return std::llround(time * 86400000.0); }
}  // namespace

TLogRepeatRecord::TLogRepeatRecord(std::string sourceName, const std::string& text, uint64_t repeats,
                                   TDateTime logTime, uint32_t sourceCode)
    : TLogRecord(std::move(sourceName), fmt::format("{} (повторено {} раз)", text, repeats), logTime, sourceCode) {}

ILogRecordPtr TLogRepeatFolder::RepeatsLine(const std::string& source, const TRun& run) {
  if (run.Repeats == 0) return nullptr;
  return std::make_shared<TLogRepeatRecord>(source, run.Text, run.Repeats, run.LastTime, run.SourceCode);
}

// Lines are emitted only after the runs are updated: a consumer may log again from
// inside `emit`.
void TLogRepeatFolder::Sweep(int64_t now, const TEmit& emit) {
  if (now >= FNextSweepMs - int64_t(FWindowMs) && now < FNextSweepMs) return;
  FNextSweepMs = now + int64_t(FWindowMs);
  std::vector<ILogRecordPtr> lines;
  for (auto it = FRuns.begin(); it != FRuns.end();) {
    if (InWindow(it->second.StartMs, now)) {
      ++it;
      continue;
    }
    if (ILogRecordPtr line = RepeatsLine(it->first, it->second)) lines.push_back(std::move(line));
    it = FRuns.erase(it);
  }
  for (const auto& line : lines) emit(line);
}

void TLogRepeatFolder::Add(const ILogRecordPtr& record, const TEmit& emit) {
  if (!record) return;
  const int64_t now = TimeMs(record->GetLogTime());
  Sweep(now, emit);
  std::string text = record->GetLogString();
  auto [it, added] = FRuns.try_emplace(record->GetSourceName());
  TRun& run = it->second;
  ILogRecordPtr repeats;
  if (!added) {
    if (run.Text == text && InWindow(run.StartMs, now)) {
      if (run.Shown < LogRepeatsShown) {
        ++run.Shown;
        emit(record);
        return;
      }
      ++run.Repeats;
      run.LastTime = record->GetLogTime();
      return;
    }
    repeats = RepeatsLine(it->first, run);
  }
  run = TRun{std::move(text), record->GetSourceCode(), now, 1, 0, record->GetLogTime()};
  if (repeats) emit(repeats);
  emit(record);
}

void TLogRepeatFolder::Flush(const TEmit& emit) {
  std::unordered_map<std::string, TRun> runs;
  runs.swap(FRuns);
  for (const auto& [source, run] : runs) {
    if (ILogRecordPtr line = RepeatsLine(source, run)) emit(line);
  }
}

}  // namespace zorvu
