// The library's tag table: identifiers, refused records, the wire form of values.
#include <gtest/gtest.h>

#include "foundation/TimeUtils.h"
#include "servers/opcua/OpcUaTagTable.h"

namespace zorvu {
namespace {

TOpcUaTagInfo Record(const char* AName, const char* APath, uint32_t ASaved = 0, uint32_t AType = uaDouble) {
  TOpcUaTagInfo r;
  r.Name = AName;
  r.FullPath = APath;
  r.ServerHandle = 1;
  r.TypeCode = AType;
  r.SavedIdentifier = ASaved;
  r.Access = OPCUA_ACCESS_READ;
  return r;
}

int64_t Add(TOpcUaTagTable& ATable, const TOpcUaTagInfo& ARecord, uint32_t& AId) {
  std::string error;
  return ATable.Add(ARecord, AId, error);
}

TEST(OpcUaTagTableTest, AFirstNumberingIsSequentialAndIgnoresOldIdentifiers) {
  TOpcUaTagTable table;
  table.Reset(false);
  uint32_t a = 0, b = 0, c = 0;
  EXPECT_EQ(Add(table, Record("A", "Dev", 77), a), 0);
  EXPECT_EQ(Add(table, Record("B", "Dev.G"), b), 1);
  EXPECT_EQ(Add(table, Record("C", "Dev.G.H", 5), c), 2);
  EXPECT_EQ(std::vector<uint32_t>({a, b, c}), std::vector<uint32_t>({1, 2, 3}));
  EXPECT_EQ(table.Folders(2), std::vector<std::string>({"Dev", "G", "H"}));
}

TEST(OpcUaTagTableTest, SavedIdentifiersStayAndNewTagsDoNotTakeThem) {
  TOpcUaTagTable table;
  table.Reset(true);
  uint32_t id = 0;
  // A tag added since the save, above one that kept identifier 1: the new one must not take 1.
  ASSERT_EQ(Add(table, Record("New", "Dev"), id), 0);
  const uint32_t fresh = id;
  EXPECT_GE(fresh, 0x40000000u);
  ASSERT_EQ(Add(table, Record("Old", "Dev", 1), id), 1);
  EXPECT_EQ(id, 1u);
  // The same name gets the same identifier in the next run.
  TOpcUaTagTable again;
  again.Reset(true);
  ASSERT_EQ(Add(again, Record("New", "Dev"), id), 0);
  EXPECT_EQ(id, fresh);
  // A saved identifier someone else already holds gives way to a fresh one.
  ASSERT_EQ(Add(table, Record("Copy", "Dev", 1), id), 2);
  EXPECT_NE(id, 1u);
  EXPECT_NE(id, fresh);
}

TEST(OpcUaTagTableTest, RecordsTheServerCannotShowAreRefused) {
  TOpcUaTagTable table;
  table.Reset(false);
  uint32_t id = 0;
  ASSERT_EQ(Add(table, Record("A", "Dev"), id), 0);
  struct TCase {
    TOpcUaTagInfo Record;
    const char* Why;
  } cases[] = {
      {Record("A", "Dev"), "same name in the same folder"},
      {Record("", "Dev"), "no name"},
      {Record("B", "Dev", 0, 13), "unknown type code"},
      {Record("B", "Dev", 0, 6 + 1000), "unknown type code"},
  };
  for (const auto& c : cases) EXPECT_EQ(Add(table, c.Record, id), -1) << c.Why;
  // The same name in another folder is another variable.
  EXPECT_EQ(Add(table, Record("A", "Dev.G"), id), 1);
  EXPECT_EQ(table.Count(), 2u);
}

// Values go to the bridge in the exact form of the variable's type and come back from its
// writes as the value the tag takes.
TEST(OpcUaTagTableTest, ValuesCrossTheWireInTheFormOfTheirType) {
  const int64_t day = 86400;
  struct TCase {
    uint32_t Code;
    Value Sent;
    Value Received;  // what reading the wire form gives
  } cases[] = {
      {uaBoolean, Value(7), Value(true)},  // any non-zero is true
      {uaSByte, Value(-8), Value(int8_t(-8))},
      {uaByte, Value(250), Value(uint8_t(250))},
      {uaInt16, Value(-300), Value(int16_t(-300))},
      {uaUInt16, Value(65000), Value(uint16_t(65000))},
      {uaInt32, Value(-70000), Value(int32_t(-70000))},
      {uaUInt32, Value(4000000000u), Value(uint32_t(4000000000u))},
      {uaInt64, Value(int64_t(-5000000000LL)), Value(int64_t(-5000000000LL))},
      {uaUInt64, Value(uint64_t(18000000000000000000ull)), Value(uint64_t(18000000000000000000ull))},
      {uaFloat, Value(1.5), Value(1.5f)},
      {uaDouble, Value(int16_t(2)), Value(2.0)},
      {uaString, Value("Привет"), Value("Привет")},
      {uaLocalizedText, Value(12), Value("12")},
      {uaDateTime, Value::FromDate(UnixToDateTime(day)), Value::FromDate(UnixToDateTime(day))},
      {uaUnixTime, Value::FromDate(UnixToDateTime(day)), Value::FromDate(UnixToDateTime(day))},
      {uaDouble, Value::Null(), Value::Null()},
      {uaInt16, Value("not a number"), Value::Null()},  // does not convert: no value
      {99, Value(2.5), Value::Null()},                  // unknown code: no value
  };
  TBridgeWriter w;
  for (const TCase& c : cases) EncodeOpcUaValue(c.Code, c.Sent, w);
  const std::vector<uint8_t> frame = w.Frame(0, 0);
  TBridgeReader r(frame.data() + 9, frame.size() - 9);
  for (const TCase& c : cases) {
    const Value got = DecodeOpcUaValue(c.Code, r);
    EXPECT_TRUE(got.Identical(c.Received)) << c.Code << ": " << got.DebugString();
  }
  EXPECT_EQ(r.Left(), 0u);
  // A value cut short is refused, not read past its end; so is a value of an unknown code.
  TBridgeReader cut(frame.data() + 9, 2);
  EXPECT_THROW(DecodeOpcUaValue(uaInt16, cut), EBridgeFrame);
  const uint8_t unknown[] = {1, 0, 0, 0, 0};
  TBridgeReader odd(unknown, sizeof unknown);
  EXPECT_THROW(DecodeOpcUaValue(99, odd), EBridgeFrame);
}

}  // namespace
}  // namespace zorvu
