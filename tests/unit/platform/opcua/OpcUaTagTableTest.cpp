// The library's tag table: identifiers, refused records, the wire form of values.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/opcua/OpcUaTagTable.h"

namespace zorvu {
namespace {

TOpcUaAddTagRecord Record(const char16_t* AName, const char16_t* APath, uint32_t ASaved = 0,
                          uint32_t AType = uaDouble) {
  TOpcUaAddTagRecord r{};
  r.Name = AName;
  r.FullPath = APath;
  r.ServerHandle = 1;
  r.TypeCode = AType;
  r.SavedIdentifier = ASaved;
  r.Access = OPCUA_ACCESS_READ;
  return r;
}

int64_t Add(TOpcUaTagTable& ATable, const TOpcUaAddTagRecord& ARecord, uint32_t& AId) {
  std::string error;
  return ATable.Add(ARecord, AId, error);
}

TEST(OpcUaTagTableTest, AFirstNumberingIsSequentialAndIgnoresOldIdentifiers) {
  TOpcUaTagTable table;
  table.Reset(false);
  uint32_t a = 0, b = 0, c = 0;
  EXPECT_EQ(Add(table, Record(u"A", u"Dev", 77), a), 0);
  EXPECT_EQ(Add(table, Record(u"B", u"Dev.G"), b), 1);
  EXPECT_EQ(Add(table, Record(u"C", u"Dev.G.H", 5), c), 2);
  EXPECT_EQ(std::vector<uint32_t>({a, b, c}), std::vector<uint32_t>({1, 2, 3}));
  EXPECT_EQ(table.Tag(2).Folders, std::vector<std::string>({"Dev", "G", "H"}));
}

TEST(OpcUaTagTableTest, SavedIdentifiersStayAndNewTagsDoNotTakeThem) {
  TOpcUaTagTable table;
  table.Reset(true);
  uint32_t id = 0;
  // A tag added since the save, above one that kept identifier 1: the new one must not take 1.
  ASSERT_EQ(Add(table, Record(u"New", u"Dev"), id), 0);
  const uint32_t fresh = id;
  EXPECT_GE(fresh, 0x40000000u);
  ASSERT_EQ(Add(table, Record(u"Old", u"Dev", 1), id), 1);
  EXPECT_EQ(id, 1u);
  // The same name gets the same identifier in the next run.
  TOpcUaTagTable again;
  again.Reset(true);
  ASSERT_EQ(Add(again, Record(u"New", u"Dev"), id), 0);
  EXPECT_EQ(id, fresh);
  // A saved identifier someone else already holds gives way to a fresh one.
  ASSERT_EQ(Add(table, Record(u"Copy", u"Dev", 1), id), 2);
  EXPECT_NE(id, 1u);
  EXPECT_NE(id, fresh);
}

TEST(OpcUaTagTableTest, RecordsTheServerCannotShowAreRefused) {
  TOpcUaTagTable table;
  table.Reset(false);
  uint32_t id = 0;
  ASSERT_EQ(Add(table, Record(u"A", u"Dev"), id), 0);
  struct TCase {
    TOpcUaAddTagRecord Record;
    const char* Why;
  } cases[] = {
      {Record(u"A", u"Dev"), "same name in the same folder"},
      {Record(u"", u"Dev"), "no name"},
      {Record(nullptr, u"Dev"), "no name at all"},
      {Record(u"B", u"Dev", 0, 13), "unknown type code"},
      {Record(u"B", u"Dev", 0, 6 + 1000), "unknown type code"},
  };
  for (const auto& c : cases) EXPECT_EQ(Add(table, c.Record, id), -1) << c.Why;
  // The same name in another folder is another variable.
  EXPECT_EQ(Add(table, Record(u"A", u"Dev.G"), id), 1);
  EXPECT_EQ(table.Count(), 2u);
}

TEST(OpcUaTagTableTest, ValuesCrossTheWireAndBackInTheirLayouts) {
  const int16_t s16 = -300;
  const uint64_t u64 = 10000000000ULL;
  const double dbl = 2.5;
  const uint8_t yes = 7;  // any non-zero byte is true
  const std::u16string text = u"Текст";
  TBridgeWriter w;
  EncodeOpcUaValue(uaInt16, &s16, w);
  EncodeOpcUaValue(uaUInt64, &u64, w);
  EncodeOpcUaValue(uaDouble, &dbl, w);
  EncodeOpcUaValue(uaBoolean, &yes, w);
  EncodeOpcUaValue(uaString, text.c_str(), w);
  EncodeOpcUaValue(uaDouble, nullptr, w);
  EncodeOpcUaValue(99, &dbl, w);
  const std::vector<uint8_t> frame = w.Frame(0, 0);
  TBridgeReader r(frame.data() + 9, frame.size() - 9);
  TOpcUaOwnedValue v;
  v.Read(uaInt16, r);
  EXPECT_EQ(*static_cast<const int16_t*>(v.Data()), s16);
  v.Read(uaUInt64, r);
  EXPECT_EQ(*static_cast<const uint64_t*>(v.Data()), u64);
  v.Read(uaDouble, r);
  EXPECT_EQ(*static_cast<const double*>(v.Data()), dbl);
  v.Read(uaBoolean, r);
  EXPECT_EQ(*static_cast<const uint8_t*>(v.Data()), 1);
  v.Read(uaString, r);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(v.Data())), text);
  v.Read(uaDouble, r);
  EXPECT_EQ(v.Data(), nullptr);
  v.Read(uaDouble, r);  // an unknown code goes without a value
  EXPECT_EQ(v.Data(), nullptr);
  EXPECT_EQ(r.Left(), 0u);
  // A value cut short is refused, not read past its end.
  TBridgeReader cut(frame.data() + 9, 2);
  EXPECT_THROW(v.Read(uaInt16, cut), EBridgeFrame);
}

}  // namespace
}  // namespace zorvu
