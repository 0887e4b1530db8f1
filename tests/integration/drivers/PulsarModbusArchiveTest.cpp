// Pulsar Modbus counter archives read as history through the item server against the
// libmodbus slave's --pulsar-archive mode: the command bytes of a daily range, both orders,
// a missing record, a start after the device time, the depth limit, a cancel and a stopped
// slave.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "drivers/flow/pulsar/PulsarModbusCounter.h"
#include "integration/modbus/ModbusEngine.h"
#include "model/DeviceRequestLock.h"
#include "model/Quality.h"
#include "platform/com/Variant.h"
#include "servers/opc/BaseOpcServer.h"
#include "servers/opcda/HdaTasks.h"
#include "tests/support/ModbusSlaveProcess.h"
#include "tests/unit/channels/LogCapture.h"

namespace zorvu {
namespace {

using test::Eventually;
using test::TModbusEngine;
using test::TModbusSlaveProcess;

// Item names of the channel 1 and channel 2 daily archives, which ReadPulsar turns into item
// handles.
const char* kDailyCh1 = "Pulsar.Архивы.Суточные архивы.Канал №1";
const char* kDailyCh2 = "Pulsar.Архивы.Суточные архивы.Канал №2";

// One history value as read back: local time, value, and quality masked to its low 16 bits.
struct TPulsarPoint {
  TDateTime Time;
  Value Data;
  uint32_t Quality;
};

// Result starts as E_FAIL, so a read that never runs fails the checks. Errors and Points hold one
// entry per item.
struct TPulsarAnswer {
  HRESULT Result = E_FAIL;
  std::vector<HRESULT> Errors;
  std::vector<std::vector<TPulsarPoint>> Points;
};

// Reads both channels' daily archives in one HDAReadRaw call and copies the returned arrays into
// plain structs.
TPulsarAnswer ReadPulsar(TDateTime AStart, TDateTime AEnd, bool ABounds) {
  TOpcItemServer& server = GetItemServer();
  std::vector<uint32_t> handles{server.GetItemHandle(kDailyCh1), server.GetItemHandle(kDailyCh2)};
  std::vector<OPCHDA_ITEM> items(2, OPCHDA_ITEM{});
  TPulsarAnswer answer;
  // Errors needs one slot per handle before the call writes into it.
  answer.Errors.assign(2, S_OK);
  answer.Result =
      server.HDAReadRaw(AStart, AEnd, 0, ABounds, 2, handles.data(), items.data(), answer.Errors.data(), nullptr);
  for (const OPCHDA_ITEM& item : items) {
    answer.Points.emplace_back();
    for (uint32_t j = 0; j < item.dwCount; ++j)
      answer.Points.back().push_back({FileTimeToDateTimeLocal(item.pftTimeStamps[j]),
                                      VariantToValue(item.pvDataValues[j]), item.pdwQualities[j] & 0xFFFF});
  }
  // The item arrays are freed only after every value has been copied out.
  FreeHdaItemArrays(2, items.data());
  return answer;
}

// Midnight of a day in March 2024 unless an hour is given; every table row is at hour 00.
TDateTime March(int ADay, int AHour = 0) { return EncodeDateTime(2024, 3, ADay, AHour, 0, 0, 0); }

class PulsarModbusArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string table = FFolder / "pulsar-archive.txt";
    // Channel 1 has daily records for 1 to 7 March, with 6 March as nan, the missing record;
    // channel 2 has one row, for 1 March.
    std::ofstream(table) << "# type channel date hour value\n"
                            "2 1 01.03.2024 00 1\n2 1 02.03.2024 00 2\n2 1 03.03.2024 00 3\n"
                            "2 1 04.03.2024 00 4\n2 1 05.03.2024 00 5\n2 1 06.03.2024 00 nan\n"
                            "2 1 07.03.2024 00 7\n2 2 01.03.2024 00 100\n";
    // The clock: 2024-03-10 12:30:00, year and month in register 0, first byte first.
    FSlave = std::make_unique<TModbusSlaveProcess>(std::vector<std::string>{
        "--tcp", "0", "--holding", "0=0x1803,0x0A0C,0x1E00", "--holding", "32=0x3FC0,0", "--pulsar-archive", table});
    // The only user tag is channel 1's current value; the archives are reached through the
    // device's own history tags.
    FEngine = std::make_unique<TModbusEngine>(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels><channel type=\"ethernet\" name=\"Line\" "
        "host=\"127.0.0.1\" port=\"" + std::to_string(FSlave->Port()) +
        "\" timeout=\"300\" recperiod=\"300\"/></channels><groups/><devices><device type=\"pulsarpulsemodbuscounter\" "
        "name=\"Pulsar\" channel=\"Line\" id=\"1\" trycount=\"1\" trydelay=\"0\"><groups><group name=\"G\"/></groups>"
        "<tags><tag name=\"Ch1\" group=\"G\" intname=\"Текущие значения.Канал №1\"/></tags></device></devices></root>\n");
    FLog = std::make_unique<test::TLogCapture>();
    // The log capture is created before the server, and the engine is started after both exist.
    FServer = std::make_unique<ZorvuServer>();
    FEngine->Start();
    FDevice = dynamic_cast<TPulsarModbusCounter*>(FEngine->Device("Pulsar"));
    ASSERT_NE(FDevice, nullptr);
    // Every test starts only once the device has connected to the slave.
    ASSERT_TRUE(Eventually([&] { return FDevice->Connected(); }));
  }
  void TearDown() override {
    // Teardown runs in reverse order of creation, so the slave goes last.
    FServer.reset();
    FLog.reset();
    FEngine.reset();
    FSlave.reset();
  }

  // A request handed to the device as the HDA server does, for the hourly archive of channel 1.
  THistoryOperationPtr Hourly(TDateTime AStart, TDateTime AEnd) {
    // Picks the hourly history tag of channel 1. If several match, the last one wins; if none
    // matches, tag stays null.
    THistoryTag* tag = nullptr;
    for (int i = 0; i < FDevice->HistoryTags().Count(); ++i) {
      auto* hist = dynamic_cast<TPulsarModbusHistTag*>(FDevice->HistoryTags().GetItem(i));
      if (hist && hist->ArchivePeriod() == ppHour && hist->ChannelNum() == 1) tag = hist;
    }
    auto operation = std::make_shared<THistoryOperation>();
    operation->AddValuesSet(1, tag);
    operation->SetStartTime(AStart);
    operation->SetEndTime(AEnd);
    // The operation is added to HistOperations under the write lock, and the device takes it from
    // there.
    TWriteLockGuard lock;
    FDevice->HistOperations().Add(operation);
    return operation;
  }

  testing::TTempFolder FFolder;
  std::unique_ptr<TModbusSlaveProcess> FSlave;
  std::unique_ptr<TModbusEngine> FEngine;
  std::unique_ptr<test::TLogCapture> FLog;
  std::unique_ptr<ZorvuServer> FServer;
  TPulsarModbusCounter* FDevice = nullptr;
};

TEST_F(PulsarModbusArchiveTest, DailyRangesInBothOrdersWithNullsForMissingRecords) {
  struct TRow {
    const char* Name;
    TDateTime Start, End;
    bool Bounds;               // with bounds the end record is kept; without, no bound entries
    std::vector<int> Days;     // channel 1's records, in answer order
    std::vector<double> Ch1;   // their values; NaN for Null
  } rows[] = {
      {"1 to 5 March", March(1), March(5), true, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
      {"reversed", March(5), March(1), true, {5, 4, 3, 2, 1}, {5, 4, 3, 2, 1}},
      {"a missing record", March(5), March(7), true, {5, 6, 7}, {5, NAN, 7}},
      {"a start after the device time", March(11), March(20), false, {}, {}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const TPulsarAnswer answer = ReadPulsar(row.Start, row.End, row.Bounds);
    EXPECT_NE(answer.Result, E_FAIL);
    ASSERT_EQ(answer.Points.size(), 2u);
    // Only channel 1's points are checked value by value.
    ASSERT_EQ(answer.Points[0].size(), row.Days.size());
    for (size_t i = 0; i < row.Days.size(); ++i) {
      const TPulsarPoint& point = answer.Points[0][i];
      // Times are compared in milliseconds, so each point must fall at midnight of its own day.
      EXPECT_EQ(DateTimeToMs(point.Time), DateTimeToMs(March(row.Days[i])));
      if (std::isnan(row.Ch1[i])) {
        EXPECT_TRUE(point.Data.IsNull());
        // A nan record comes back as Null with uncertain quality.
        EXPECT_EQ(point.Quality, QualityUncertain);
      } else {
        EXPECT_DOUBLE_EQ(point.Data.AsDouble(), row.Ch1[i]);
        EXPECT_EQ(point.Quality, QualityGood);
      }
    }
    // Channel 2 is a pass of its own, over the same records.
    EXPECT_EQ(answer.Points[1].size(), row.Days.size());
    // No item may fail outright, not even the range after the device time that gives no values.
    for (HRESULT error : answer.Errors) EXPECT_NE(error, E_FAIL);
  }
  // One chunk of the default 20 registers holds the five records: the command names them.
  EXPECT_EQ(FSlave->WaitLine("pulsar command 18 03 01 00 00 00 18 03 05 00 00 00 02 01"),
            "pulsar command 18 03 01 00 00 00 18 03 05 00 00 00 02 01 records 5");
  EXPECT_EQ(FSlave->WaitLine("pulsar command 18 03 01 00 00 00 18 03 05 00 00 00 02 02"),
            "pulsar command 18 03 01 00 00 00 18 03 05 00 00 00 02 02 records 5");
}

TEST_F(PulsarModbusArchiveTest, DepthLimitAndCancelFinishWithSuccess) {
  // 696 hours back from the device's 10 March 12:00 is 10 February 12:00; ten records a chunk.
  THistoryOperationPtr operation = Hourly(EncodeDateTime(2024, 1, 1, 0, 0, 0, 0), March(10, 12));
  // 18 02 0A 0C 00 00 is 10 February 12:00, where the depth limit clips the 1 January start. The
  // chunk ends at 21:00 (0x15), ten hourly records of type 01 for channel 01.
  EXPECT_EQ(FSlave->WaitLine("pulsar command 18 02 0A"),
            "pulsar command 18 02 0A 0C 00 00 18 02 0A 15 00 00 01 01 records 10");
  // Cancelling after the first chunk still ends the operation as a success, with no values
  // delivered.
  operation->Cancel();
  ASSERT_TRUE(Eventually([&] { return operation->Ready(); }));
  EXPECT_TRUE(operation->Success());
  EXPECT_EQ(operation->GetItems(0)->ValuesCount(), 0);
  // The device goes back to pmoNone once the cancelled operation is dropped.
  EXPECT_TRUE(Eventually([&] { return FDevice->HistOperation() == pmoNone; }));
}

TEST_F(PulsarModbusArchiveTest, AStoppedSlaveFailsThePendingOperations) {
  // The first operation starts at 11 February, inside the depth limit; the second is queued after
  // it.
  THistoryOperationPtr first = Hourly(EncodeDateTime(2024, 2, 11, 0, 0, 0, 0), March(10, 12));
  THistoryOperationPtr second = Hourly(March(1), March(2));
  // The slave is stopped only after the first chunk command (0B, 11 February) is seen, so it dies
  // while the operation is running.
  EXPECT_FALSE(FSlave->WaitLine("pulsar command 18 02 0B").empty());
  FSlave->Stop();
  ASSERT_TRUE(Eventually([&] { return first->Ready() && second->Ready(); }));
  // Both the running operation and the queued one end as failures.
  EXPECT_FALSE(first->Success());
  EXPECT_FALSE(second->Success());
  EXPECT_EQ(first->GetItems(0)->ValuesCount(), 0);
}

}  // namespace
}  // namespace zorvu
