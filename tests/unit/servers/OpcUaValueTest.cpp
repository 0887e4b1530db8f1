// A tag value on its way to the OPC UA server: the status of each quality, the value in the
// form of the tag's type, and what is left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "model/TagsUnit.h"
#include "servers/opcua/OpcUaValue.h"
#include "tests/unit/foundation/TimeZoneScope.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

using test::TTagFixture;

// Checks how MakeOpcUaValue turns a simple tag into the record for the OPC UA server. The record
// carries the tag's handle, a status taken from its quality and, unless it is left out, the value
// encoded for the tag's type, which OpcUaScalarOf reads back for comparison. The first test maps
// qualities to statuses under two FailAction settings. The second walks each variant type, the
// scaled case, time zone handling, a Null value and a refused handle. The third checks that a type
// with no OPC UA code is logged and sends no value.
TEST(OpcUaValue, OpcUaRecordStatusFollowsTheQuality) {
  TTagFixture fixture;
  struct Case {
    uint16_t Quality;
    uint32_t Status;
  } cases[] = {
      {192, TOpcUaTagValue::StatusGood},     {0xD8, TOpcUaTagValue::StatusGood},  {0xFF, TOpcUaTagValue::StatusGood},
      {64, TOpcUaTagValue::StatusUncertain}, {84, TOpcUaTagValue::StatusUncertain}, {24, TOpcUaTagValue::StatusBad},
      {0, TOpcUaTagValue::StatusBad},        {0x80, TOpcUaTagValue::StatusBad},
  };
  // FailAction is a global setting that MakeOpcUaValue reads: with 0 every case keeps its value
  // whatever the status, while with 2 only a Good status keeps it, as the expectation below
  // computes.
  for (uint8_t failAction : {0, 2}) {
    AppSettings().FailAction = failAction;
    for (const Case& c : cases) {
      TSimpleTag tag;
      tag.SetOPCUAHandle(3);
      tag.SetValue(Value(1));
      tag.SetQuality(c.Quality);
      TOpcUaTagValue record;
      ASSERT_TRUE(MakeOpcUaValue(tag, record));
      EXPECT_EQ(record.Status(), c.Status) << c.Quality;
      // Example: quality 64 gives Uncertain, so HasValue must be false under failaction 2 but true
      // under failaction 0.
      const bool sent = failAction != 2 || c.Status == TOpcUaTagValue::StatusGood;
      EXPECT_EQ(record.HasValue(), sent) << "quality " << c.Quality << ", failaction " << int(failAction);
    }
  }
}

TEST(OpcUaValue, OpcUaValuesTakeTheFormOfTheType) {
  TTagFixture fixture;
  testing::TTimeZoneScope zone("MSK-3");  // UTC+3 all year
  const int64_t midnightUtc = 1767225600;  // 2026-01-01 00:00 UTC
  struct Case {
    uint16_t Type;
    bool UnixFlag;
    bool Scale;
    Value Stored;
    TOpcUaScalar Expected;
  } cases[] = {
      {varSmallint, false, false, Value(-5), int16_t(-5)},
      {varInteger, false, false, Value(70000), int32_t(70000)},
      {varSingle, false, false, Value(1.5), 1.5f},
      {varDouble, false, false, Value(2.25), 2.25},
      {varBoolean, false, false, Value(true), true},
      {varShortInt, false, false, Value(-8), int8_t(-8)},
      {varByte, false, false, Value(200), uint8_t(200)},
      {varWord, false, false, Value(60000), uint16_t(60000)},
      {varLongWord, false, false, Value(4000000000u), uint32_t(4000000000u)},
      {varInt64, false, false, Value(int64_t(-1) << 40), int64_t(-1) << 40},
      {varUInt64, false, false, Value(uint64_t(1) << 63), uint64_t(1) << 63},
      {varWord, false, true, Value(500), 50.0},  // scaled: a Double
      {varOleStr, false, false, Value("Тест"), std::string("Тест")},
      {varString, false, false, Value("abc"), std::string("abc")},
      {varLocalText, false, false, Value("x"), std::string("x")},
      // a plain date-time is local time: 03:00 in Moscow is midnight UTC
      {varDate, false, false, Value::FromDate(EncodeDateTime(2026, 1, 1, 3, 0, 0, 0)), midnightUtc},
      // a Unix-time tag holds its time without a zone shift
      {varDate, true, false, Value::FromDate(EncodeDateTime(2026, 1, 1, 0, 0, 0, 0)), midnightUtc},
      {varUnixTime, false, false, Value::FromDate(EncodeDateTime(2026, 1, 1, 0, 0, 0, 0)), midnightUtc},
      {varCurrency, false, false, Value(12.5), 12.5},  // added as a Double variable
  };
  for (const auto& c : cases) {
    TSimpleTag tag;
    tag.SetFullName("Dev.T");
    tag.SetvType(c.Type);
    tag.SetUnixTime(c.UnixFlag);
    if (c.Scale) {
      tag.SetEnableScale(true);
      // Raw range 0..1000 maps to 0..100, so the stored 500 becomes 500 / 1000 * 100 = 50.0, and
      // scaling makes the sent scalar a Double whatever the raw type.
      tag.SetScale(Value(0), Value(1000), Value(0.0), Value(100.0));
    }
    tag.SetOPCUAHandle(9);
    tag.SetValue(c.Stored);
    tag.SetQuality(QualityGood);
    TOpcUaTagValue record;
    ASSERT_TRUE(MakeOpcUaValue(tag, record));
    EXPECT_EQ(record.Handle, 9u);
    EXPECT_EQ(record.Status(), TOpcUaTagValue::StatusGood);
    // Reads the record back with the tag's own type code; value() expects every listed type to
    // have a code, which the last test shows varEmpty does not.
    const TOpcUaScalar scalar = OpcUaScalarOf(record.Data, OpcUaTypeCodeOf(tag).value());
    EXPECT_TRUE(scalar == c.Expected) << "type " << c.Type << " holds index " << scalar.index() << ", expected "
                                      << c.Expected.index();
  }
  // No case above may reach the branch for unsupported types, which logs a line containing this
  // word, as the last test shows.
  for (const auto& line : fixture.Log->Lines()) EXPECT_EQ(line.find("Unsipported"), std::string::npos) << line;


  TSimpleTag none;
  none.SetOPCUAHandle(4);
  none.SetValue(Value::Null());
  TOpcUaTagValue record;
  // A Null value still gives a valid record, one that carries no data, unlike the refused handle
  // below.
  ASSERT_TRUE(MakeOpcUaValue(none, record));
  EXPECT_FALSE(record.HasValue()) << "Null sends no value";
  // The same tag with an all-ones handle makes MakeOpcUaValue return false.
  none.SetOPCUAHandle(~0ULL);
  EXPECT_FALSE(MakeOpcUaValue(none, record));
}

TEST(OpcUaValue, ATypeWithoutAnOpcUaFormIsLoggedAndSendsNoValue) {
  TTagFixture fixture;
  EXPECT_FALSE(OpcUaTypeCodeOf(varEmpty).has_value());
  TSimpleTag tag;
  tag.SetFullName("Dev.V");
  tag.SetvType(varEmpty);
  tag.SetOPCUAHandle(2);
  tag.SetValue(Value(1));
  tag.SetQuality(QualityGood);
  TOpcUaTagValue record;
  // MakeOpcUaValue still succeeds for a type without a code; only the value is dropped, and the
  // reason is logged with the tag's full name in quotes.
  ASSERT_TRUE(MakeOpcUaValue(tag, record));
  EXPECT_FALSE(record.HasValue());
  const auto lines = fixture.Log->Lines();
  const std::string expected = "Unsipported data type: " + VarTypeAsTextEx(varEmpty) + " for tag \"Dev.V\"";
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [&](const std::string& ALine) { return ALine.find(expected) != std::string::npos; }))
      << "the tag logs a type it cannot send";
}

}  // namespace
}  // namespace zorvu
