// ABAK+ archives read as history through the item server against the slave's archive mode:
// the records a range covers and the commands that ask for them, a daily start before the
// contract hour, a device that stays busy, a cancel and a lost connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "drivers/abak/AbakDevice.h"
#include "integration/modbus/ModbusEngine.h"
#include "servers/opc/BaseOpcServer.h"
#include "platform/com/Variant.h"
#include "servers/opcda/HdaTasks.h"
#include "tests/support/ModbusSlaveProcess.h"
#include "tests/unit/channels/LogCapture.h"

namespace zorvu {
namespace {

using test::Eventually;
using test::TModbusEngine;
using test::TModbusSlaveProcess;

// Read asks for these two items in this order, so Values[0] holds Vru and Values[1] holds Vsu.
const char* kVru = "Abak.Архивы.Линии.Линия №1.Посуточные архивы.Vru";
const char* kVsu = "Abak.Архивы.Линии.Линия №1.Посуточные архивы.Vsu";

struct TAnswer {
  HRESULT Result = E_FAIL;
  std::vector<HRESULT> Errors;
  std::vector<std::vector<std::pair<TDateTime, double>>> Values;
};

// Resolves both items by name, reads them as raw history, and copies each timestamp (converted to
// local time) and value into the answer.
TAnswer Read(TDateTime AStart, TDateTime AEnd, bool ABounds, const TCancelFlag& ACancel = nullptr) {
  TOpcItemServer& server = GetItemServer();
  std::vector<uint32_t> handles{server.GetItemHandle(kVru), server.GetItemHandle(kVsu)};
  std::vector<OPCHDA_ITEM> items(2, OPCHDA_ITEM{});
  TAnswer answer;
  answer.Errors.assign(2, S_OK);
  // ABounds asks for the value at the end of the range as well; ACancel lets another thread end
  // the read.
  answer.Result = server.HDAReadRaw(AStart, AEnd, 0, ABounds, 2, handles.data(), items.data(), answer.Errors.data(),
                                    ACancel);
  for (const OPCHDA_ITEM& item : items) {
    answer.Values.emplace_back();
    for (uint32_t j = 0; j < item.dwCount; ++j)
      answer.Values.back().emplace_back(FileTimeToDateTimeLocal(item.pftTimeStamps[j]),
                                        VariantToValue(item.pvDataValues[j]).AsDouble());
  }
  // Runs only after every value is copied into the answer, because the copy reads the item arrays.
  FreeHdaItemArrays(2, items.data());
  return answer;
}

// For example, Day(1, 10) is 01.03.2024 10:00, the contract hour in the device config.
TDateTime Day(int ADay, int AHour) { return EncodeDateTime(2024, 3, ADay, AHour, 0, 0, 0); }

class AbakArchiveTest : public ::testing::Test {
 protected:
  // Prepares one case. It points the data folder at the temporary folder and writes the slave's
  // archive table: daily records on 01.03 to 03.03 at hour 10, each carrying a Vru and a Vsu
  // value, and one for 04.03 with no values. It then starts the slave, the engine and the item
  // server. ABusyReads is passed to the slave as --abak-busy; AArchiveTime becomes the device's
  // archivetime.
  void Run(int ABusyReads, uint32_t AArchiveTime) {
    ::setenv("ALLUSERSPROFILE", FFolder.Path().c_str(), 1);
    const std::string table = FFolder / "archive.txt";
    std::ofstream(table) << "2 2 01.03.2024 10 1 1.5 2.5\n2 2 02.03.2024 10 1 3.5 4.5\n2 2 03.03.2024 10 1 5.5 6.5\n"
                            "2 2 04.03.2024 10 0\n";
    // Register 10630 holds the clock in the order contract hour, hour, minute, second, year,
    // month, day. Here that is contract hour 10 and 12:00:00 on 09.03.2024, so every archived day
    // lies in the past.
    FSlave = std::make_unique<TModbusSlaveProcess>(std::vector<std::string>{
        "--tcp", "0", "--size", "11000", "--holding", "10630=10,12,0,0,24,3,9", "--abak-archive", table, "--abak-busy",
        std::to_string(ABusyReads), "--print-writes"});
    FEngine = std::make_unique<TModbusEngine>(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels><channel type=\"ethernet\" name=\"Line\" "
        "host=\"127.0.0.1\" port=\"" + std::to_string(FSlave->Port()) +
        "\" timeout=\"300\" recperiod=\"300\"/></channels><groups/><devices><device type=\"abakplus\" name=\"Abak\" "
        "channel=\"Line\" id=\"1\" contracthour=\"10\" archivetime=\"" + std::to_string(AArchiveTime) +
        "\" trycount=\"1\"/></devices></root>\n");
    FLog = std::make_unique<test::TLogCapture>();  // in the engine's runtime
    FServer = std::make_unique<ZorvuServer>();
    FEngine->Start();
    FDevice = dynamic_cast<TAbakDevice*>(FEngine->Device("Abak"));
    ASSERT_NE(FDevice, nullptr);
    ASSERT_TRUE(Eventually([&] { return FDevice->Connected(); }));
  }
  // Releases the parts in reverse order of creation: the server first, the slave last.
  void TearDown() override {
    FServer.reset();
    FLog.reset();
    FEngine.reset();
    FSlave.reset();
    ::unsetenv("ALLUSERSPROFILE");
  }

  testing::TTempFolder FFolder;
  std::unique_ptr<TModbusSlaveProcess> FSlave;
  std::unique_ptr<TModbusEngine> FEngine;
  std::unique_ptr<test::TLogCapture> FLog;
  std::unique_ptr<ZorvuServer> FServer;
  TAbakDevice* FDevice = nullptr;
};

TEST_F(AbakArchiveTest, ADailyRangeReadsOneRecordADayWithTheBoundOnRequest) {
  Run(1, 500);
  struct TRow {
    const char* Name;
    TDateTime Start, End;
    bool Bounds;
    std::vector<double> Vru;
  } rows[] = {
      {"range", Day(1, 10), Day(3, 10), false, {1.5, 3.5}},
      {"with bound", Day(1, 10), Day(3, 10), true, {1.5, 3.5, 5.5}},
      {"start before the contract hour", Day(1, 0), Day(3, 10), false, {1.5, 3.5}},
      {"backward", Day(3, 10), Day(1, 10), false, {5.5, 3.5}},
      {"a record without data", Day(3, 10), Day(5, 10), false, {5.5}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const TAnswer answer = Read(row.Start, row.End, row.Bounds);
    EXPECT_EQ(answer.Result, S_OK);
    ASSERT_EQ(answer.Values.size(), 2u);
    std::vector<double> vru;
    for (const auto& [time, value] : answer.Values[0]) vru.push_back(value);
    std::vector<double> expected = row.Vru;
    // Sorting both lists compares only which values came, so the backward row's order is not
    // checked.
    std::sort(vru.begin(), vru.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(vru, expected);
    // One record serves both tags: Vsu is the second value of the same records.
    EXPECT_EQ(answer.Values[1].size(), answer.Values[0].size());
  }
  // Each record is asked for by one command: day, month, year, hour 10, archive 2, daily, flag 1.
  EXPECT_EQ(FSlave->WaitLine("abak record 2 2 01.03.2024 10"), "abak record 2 2 01.03.2024 10 found");
  // Each write carries one field of the request: 10800 day 1, 10801 month 3, 10802 year 2024,
  // 10803 hour 10, 10804 archive 2, 10805 daily 2, 10809 flag 1.
  for (const char* line : {"write holding 10800 1", "write holding 10801 3", "write holding 10802 2024",
                           "write holding 10803 10", "write holding 10804 2", "write holding 10805 2",
                           "write holding 10809 1"})
    EXPECT_EQ(FSlave->WaitLine(line), line);
  // A start at 01.03 00:00, before the contract hour, must not make the device ask for the
  // previous day's record.
  for (const std::string& line : FSlave->Lines()) EXPECT_EQ(line.find("29.02.2024"), std::string::npos) << line;
}

TEST_F(AbakArchiveTest, ARecordStillBusyAfterTheArchiveTimeAddsNoValue) {
  // The slave reports the record busy for practically every read, so the 300 ms archive time runs
  // out. The record is skipped and the read still returns S_OK.
  Run(1000000, 300);
  const TAnswer answer = Read(Day(1, 10), Day(2, 10), false);
  EXPECT_EQ(answer.Result, S_OK);
  ASSERT_EQ(answer.Values.size(), 2u);
  EXPECT_TRUE(answer.Values[0].empty());
  EXPECT_TRUE(FLog->WaitFor("архивная запись за 01.03.2024 10:00 не готова через 300 мс, пропущена"));
}

TEST_F(AbakArchiveTest, ACancelAndALostConnectionEndTheRequest) {
  // The 600000 ms archive time keeps the device waiting on the busy record, so only the cancel or
  // the lost slave can end each read.
  Run(1000000, 600000);
  TCancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread reader([&] {
    const TAnswer answer = Read(Day(1, 10), Day(3, 10), false, cancel);
    EXPECT_EQ(answer.Errors, (std::vector<HRESULT>{E_FAIL, E_FAIL}));
  });
  // Waits until the record was actually asked for, so the cancel lands during the wait and not
  // before the request.
  EXPECT_FALSE(FSlave->WaitLine("abak record 2 2 01.03.2024 10").empty());
  cancel->store(true);
  reader.join();
  // After the cancel the device must return to no history operation before the second read can
  // start.
  EXPECT_TRUE(Eventually([&] { return FDevice->HistOperation() == ahoNone; }));

  std::thread lost([&] {
    const TAnswer answer = Read(Day(1, 10), Day(3, 10), false);
    EXPECT_EQ(answer.Errors, (std::vector<HRESULT>{E_FAIL, E_FAIL}));
  });
  // Stops the slave only once the device is in ahoData, so the connection is lost in the middle of
  // the read.
  EXPECT_TRUE(Eventually([&] { return FDevice->HistOperation() == ahoData; }));
  FSlave->Stop();
  lost.join();
}

}  // namespace
}  // namespace zorvu
