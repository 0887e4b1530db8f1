/*
 * Checks log records and the TLogs hub. A TLogRecord writes its day-count time as dd.mm.yyyy
 * hh:nn:ss.zzz, joins time, source and text with ';', uses the clock's Now when given time 0, and
 * reports a source code for its kind. The hub routes each record to consumers by exact source
 * name, and a consumer whose only entry is "*" receives everything, ahead of named consumers.
 * Sources deliver through the hub only while added, and the hub holds its consumers only while it
 * exists.
 */
#include "foundation/LogsClasses.h"

#include <gtest/gtest.h>

#include "foundation/Clock.h"
#include "foundation/Runtime.h"

namespace zorvu {
namespace {

// 5 March 2024 as a day count since 30 December 1899.
constexpr double k05032024 = 45356;

// The time of day is added as a fraction of 86400000 ms; 12:00 adds 0.5.
double AtTime(double day, int h, int m, int s, int ms) {
  return day + ((h * 3600 + m * 60 + s) * 1000.0 + ms) / 86400000.0;
}

// Day 1 is 31.12.1899 and day 2 is 01.01.1900. A day minus 1e-10, about 0.009 ms, rounds up into
// the next day.
TEST(LogRecord, FormatsTheLogLineAndTimeString) {
  struct Case {
    double time;
    const char* expected;
  } cases[] = {
      {AtTime(k05032024, 9, 7, 3, 45), "05.03.2024 09:07:03.045"},
      {AtTime(k05032024, 0, 0, 0, 0), "05.03.2024 00:00:00.000"},
      {AtTime(k05032024, 23, 59, 59, 999), "05.03.2024 23:59:59.999"},
      // Rounding to the millisecond carries into the next day, never "24:00".
      {k05032024 + 1 - 0.0000000001, "06.03.2024 00:00:00.000"},
      {2, "01.01.1900 00:00:00.000"},
      {1, "31.12.1899 00:00:00.000"},
  };
  for (const auto& c : cases) {
    TLogRecord record("APPLICATION", "test", c.time);
    EXPECT_EQ(record.GetTimeString(), c.expected);
    EXPECT_EQ(record.GetLogLine(), std::string(c.expected) + ";APPLICATION;test");
  }
  // Source name and text go into the line unchanged.
  TLogRecord odd("COM 1;x", " a;b ", AtTime(k05032024, 9, 7, 3, 45));
  EXPECT_EQ(odd.GetLogLine(), "05.03.2024 09:07:03.045;COM 1;x; a;b ");
}

TEST(LogRecord, ZeroTimeMeansNowAndOtherTimesAreKept) {
  TRuntimeScope scope;
  // The fixed clock makes Now() in the record and in the test return the same value.
  auto clock = InstallManualClock(1000, 1767225600123);  // 2026-01-01 00:00:00.123 UTC
  TLogRecord now("S", "t", 0);
  EXPECT_EQ(now.GetLogTime(), Now());
  // Now is local time, so the UTC instant passes through UtcToLocal before the two are compared.
  EXPECT_EQ(FormatLogTime(now.GetLogTime()), FormatLogTime(UtcToLocal(UnixMsToDateTime(1767225600123))));

  TLogRecord fixed("S", "t", 1.5);
  EXPECT_EQ(fixed.GetLogTime(), 1.5);
}

TEST(LogRecord, SourceCodesOfTheRecordKinds) {
  // A plain record is 0 and an application record 1; the other kinds are separate powers of two.
  EXPECT_EQ(TLogRecord("S", "t", 1).GetSourceCode(), 0u);
  EXPECT_EQ(TAppLogRecord("S", "t", 1).GetSourceCode(), 1u);
  EXPECT_EQ(lscChannels, 2u);
  EXPECT_EQ(lscMQTT, 4u);
  EXPECT_EQ(lscOPCDA, 8u);
  EXPECT_EQ(lscOPCUA, 0x10u);
}

// A consumer that writes "<id>:<text>" of each record into a shared journal.
class TJournalConsumer : public ILogsConsumer {
 public:
  // The journal is held by reference and must outlive the consumer.
  TJournalConsumer(std::string id, std::vector<std::string> sources, std::vector<std::string>& journal)
      : FId(std::move(id)), FSources(std::move(sources)), FJournal(journal) {}
  std::vector<std::string> GetSources() const override { return FSources; }
  void Consume(const ILogRecordPtr& record) override { FJournal.push_back(FId + ":" + record->GetLogString()); }
  void ClearLogs() override {}
  std::vector<ILogRecordPtr> ExtractLogs() override { return {}; }

 private:
  std::string FId;
  std::vector<std::string> FSources;
  std::vector<std::string>& FJournal;
};

class LogsHubTest : public ::testing::Test {
 protected:
  std::shared_ptr<TJournalConsumer> Consumer(const std::string& id, std::vector<std::string> sources) {
    auto consumer = std::make_shared<TJournalConsumer>(id, std::move(sources), Journal);
    Hub.AddConsumer(consumer);
    return consumer;
  }
  static ILogRecordPtr Record(const std::string& source, const std::string& text) {
    return std::make_shared<TLogRecord>(source, text, 1);
  }

  // Journal is declared before Hub, so the hub and the consumers it holds are destroyed first.
  std::vector<std::string> Journal;
  TLogs Hub;
};

// "com1" does not match COM1, since case counts. NOSUCH reaches only the "*" consumers, and those
// come before "named" even though it was added first.
TEST_F(LogsHubTest, RoutesBySourceNameAllConsumersFirst) {
  Consumer("named", {"COM1"});
  Consumer("all1", {"*"});
  Consumer("all2", {"*"});
  Consumer("other", {"com1", "TCP"});
  Hub.AddLog(Record("COM1", "a"));        // exact name only, case counts
  Hub.AddLog(Record("NOSUCH", "b"));      // a name no source object carries
  Hub.AddLog(Record("TCP", "c"));
  EXPECT_EQ(Journal, (std::vector<std::string>{"all1:a", "all2:a", "named:a", "all1:b", "all2:b", "all1:c",
                                               "all2:c", "other:c"}));
}

// "*" is a wildcard only when it is the sole entry; here only COM1 and a literal "*" source reach
// the consumer.
TEST_F(LogsHubTest, StarWithOtherNamesIsOnlyALiteralName) {
  Consumer("mixed", {"*", "COM1"});
  Hub.AddLog(Record("TCP", "a"));
  Hub.AddLog(Record("COM1", "b"));
  Hub.AddLog(Record("*", "c"));
  EXPECT_EQ(Journal, (std::vector<std::string>{"mixed:b", "mixed:c"}));
}

// A record logged before AddSource reaches no consumer.
TEST_F(LogsHubTest, SourcesDeliverTheRecordsOwnSourceName) {
  Consumer("com", {"COM1"});
  auto source = std::make_shared<TLogsSource>("COM1");
  source->AddLog(Record("COM1", "never added"));
  Hub.AddSource(source);
  source->AddLog(Record("COM1", "a"));
  source->AddLog(Record("TCP", "b"));  // routed by the record's name, not the source's
  EXPECT_EQ(Journal, (std::vector<std::string>{"com:a"}));
  ASSERT_EQ(Hub.Sources().size(), 1u);

  // After RemoveSource, the source's further records go nowhere.
  Hub.RemoveSource(source);
  source->AddLog(Record("COM1", "removed"));
  EXPECT_EQ(Journal.size(), 1u);
  EXPECT_TRUE(Hub.Sources().empty());
}

TEST_F(LogsHubTest, QueueIsDeliveredOldestFirstAndEmptied) {
  Consumer("all", {"*"});
  auto source = std::make_shared<TLogsSource>("S");
  Hub.AddSource(source);
  TLogsQueue queue{Record("S", "1"), Record("S", "2"), Record("S", "3")};
  // AddLogsList empties the caller's queue and delivers the records in order.
  source->AddLogsList(queue);
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(Journal, (std::vector<std::string>{"all:1", "all:2", "all:3"}));
}

TEST_F(LogsHubTest, RemovedConsumersGetNothingMore) {
  auto all = Consumer("all", {"*"});
  auto named = Consumer("named", {"A", "B"});
  Hub.AddLog(Record("A", "1"));
  Hub.RemoveConsumer(all);
  Hub.RemoveConsumer(named);
  // Removing nullptr is accepted without effect.
  Hub.RemoveConsumer(nullptr);
  Hub.AddLog(Record("A", "2"));
  Hub.AddLog(Record("B", "3"));
  EXPECT_EQ(Journal, (std::vector<std::string>{"all:1", "named:1"}));
}

TEST(LogsHub, SourceOutlivingTheHubLogsNowhere) {
  std::vector<std::string> journal;
  auto source = std::make_shared<TLogsSource>("S");
  std::weak_ptr<ILogsConsumer> watch;
  {
    TLogs hub;
    auto consumer = std::make_shared<TJournalConsumer>("all", std::vector<std::string>{"*"}, journal);
    watch = consumer;
    hub.AddConsumer(consumer);
    hub.AddSource(source);
    // After the reset, the hub holds the only reference to the consumer, so its lifetime is tied
    // to the hub.
    consumer.reset();
    source->AddLog(std::make_shared<TLogRecord>("S", "a", 1));
  }
  EXPECT_TRUE(watch.expired()) << "the hub releases its consumers";
  // The source outlives the hub; its later record reaches no one and must not fail.
  source->AddLog(std::make_shared<TLogRecord>("S", "b", 1));
  EXPECT_EQ(journal, (std::vector<std::string>{"all:a"}));
}

}  // namespace
}  // namespace zorvu
