// ABAK+ archive record times and the archive tree of a device.
#include <gtest/gtest.h>

#include <set>

#include "drivers/abak/AbakArchive.h"
#include "drivers/abak/AbakDevice.h"
#include "model/GroupUnit.h"
#include "tests/unit/drivers/abak/AbakTestSupport.h"

namespace zorvu {
namespace {

// Every time falls in March 2024 with zero seconds. A step back from March 1 gives February 29,
// since 2024 is a leap year.
TDateTime At(int ADay, int AHour, int AMinute = 0) { return EncodeDateTime(2024, 3, ADay, AHour, AMinute, 0, 0); }

TEST(AbakArchiveTime, RecordTimesFollowThePeriodAndTheContractHour) {
  struct TRow {
    const char* Name;
    TAbakPeriod Period;
    TDateTime Time;
    int ContractHour;
    // Worked rows: two-hourly with contract hour 9 keeps odd hours, so 14:30 gives 13:00 and 00:30
    // gives 23:00 of the day before. Daily with contract hour 10 gives 10:00 of the same day from
    // 14:00, but 10:00 of February 29 from 00:00 on March 1.
    TDateTime Record;
  } rows[] = {
      {"hourly truncates", apHour, At(2, 14, 30), 10, At(2, 14)},
      {"two-hourly of the contract hour's parity", ap2Hour, At(2, 14, 30), 9, At(2, 13)},
      {"two-hourly already on parity", ap2Hour, At(2, 15, 10), 9, At(2, 15)},
      {"two-hourly at midnight goes to the day before", ap2Hour, At(2, 0, 30), 9, At(1, 23)},
      {"daily after the contract hour", apDay, At(2, 14), 10, At(2, 10)},
      {"daily at the contract hour", apDay, At(2, 10), 10, At(2, 10)},
      {"daily before the contract hour is the day before's", apDay, At(1, 0), 10,
       EncodeDateTime(2024, 2, 29, 10, 0, 0, 0)},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(DateTimeToMs(GetArchiveRecordTime(row.Period, row.Time, row.ContractHour)), DateTimeToMs(row.Record));
  }
}

TEST(AbakArchiveTime, StepsMoveByTheirPeriod) {
  struct TRow {
    TAbakPeriod Period;
    int N;
    // N is a signed count of periods. A shift step moves 08:00 to 20:00. One month from January 31
    // lands on February 29, and -3 months from March 31 gives December 31, 2023.
    TDateTime From, To;
  } rows[] = {
      {apHour, 1, At(1, 23), At(2, 0)},
      {ap2Hour, -1, At(2, 1), At(1, 23)},
      {apDay, 2, At(1, 10), At(3, 10)},
      {apShift, 1, At(1, 8), At(1, 20)},
      {apMonth, 1, EncodeDateTime(2024, 1, 31, 10, 0, 0, 0), EncodeDateTime(2024, 2, 29, 10, 0, 0, 0)},
      {apMonth, -3, At(31, 10), EncodeDateTime(2023, 12, 31, 10, 0, 0, 0)},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.Period));
    EXPECT_EQ(DateTimeToMs(StepArchiveTime(row.From, row.N, row.Period)), DateTimeToMs(row.To));
  }
  EXPECT_EQ(GetArchivePeriodCaption(apDay), "Посуточные архивы");
  EXPECT_EQ(GetArchivePeriodCaption(apMonth), "Архивы по месяцам");
  // Period 6 is expected to have an empty caption.
  EXPECT_EQ(GetArchivePeriodCaption(6), "");
}

TEST(AbakArchiveTree, EveryObjectHasItsArchiveNumbersAndThreePeriods) {
  test::TAbakDataFolder data;
  auto device = MakeDevice<TAbakDevice>();
  TTagsList& tags = device->HistoryTags();
  // The device builds 1467 history tags.
  EXPECT_EQ(tags.Count(), 1467);
  std::set<int> hygrometers;
  TAbakHistoryTag* lineVsu = nullptr;
  for (int i = 0; i < tags.Count(); ++i) {
    auto* tag = dynamic_cast<TAbakHistoryTag*>(tags.GetItem(i));
    ASSERT_NE(tag, nullptr);
    // Hygrometer tags are collected by archive number, and the numbers expected are 32, 33 and 40.
    if (tag->ArchiveType() == atGygro) hygrometers.insert(tag->ArchiveNum());
    // Vsu is looked up under the daily archives of line No. 1. It must have archive number 2, the
    // daily period and offset 1.
    if (tag->Group()->FullName() == "Архивы.Линии.Линия №1.Посуточные архивы" && tag->Name() == "Vsu") lineVsu = tag;
  }
  EXPECT_EQ(hygrometers, (std::set<int>{32, 33, 40}));
  ASSERT_NE(lineVsu, nullptr);
  EXPECT_EQ(lineVsu->ArchiveNum(), 2);
  EXPECT_EQ(lineVsu->ArchivePeriod(), apDay);
  EXPECT_EQ(lineVsu->Offset(), 1);
  // A copy has the whole tree of its own.
  auto copy = device->CloneSelf();
  EXPECT_EQ(copy->HistoryTags().Count(), 1467);
}

}  // namespace
}  // namespace zorvu
