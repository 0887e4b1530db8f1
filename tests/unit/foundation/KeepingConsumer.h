#pragma once
// Stands in for the log pipe: keeps every record it is given.
#include <string>
#include <vector>

#include "foundation/LogsClasses.h"

namespace zorvu::testing {

class TKeepingConsumer : public ILogsConsumer {
 public:
  std::vector<std::string> GetSources() const override { return {"*"}; }
  void Consume(const ILogRecordPtr& record) override { Records.push_back(record); }
  void ClearLogs() override { Records.clear(); }
  std::vector<ILogRecordPtr> ExtractLogs() override { return std::move(Records); }

  // "source;text" of every record kept.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const auto& r : Records) lines.push_back(r->GetSourceName() + ";" + r->GetLogString());
    return lines;
  }
  std::vector<ILogRecordPtr> Records;
};

}  // namespace zorvu::testing
