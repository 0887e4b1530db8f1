// What the block planners make of a device's tags, as the slave sees it on the wire: the
// function codes, ranges and byte counts of the requests, and the tags that never go out.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ModbusEngine.h"
#include "ScriptedModbusPeer.h"
#include "tests/unit/channels/LogCapture.h"

namespace zorvu {
namespace {

using test::Eventually;
using test::TModbusEngine;
using test::TPeerRequest;
using test::TScriptedModbusPeer;

std::string Config(uint16_t APort, const std::string& ADeviceAttributes, const std::string& ATags) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels><channel type=\"ethernet\" name=\"Gw\" "
         "host=\"127.0.0.1\" port=\"" +
         std::to_string(APort) +
         "\" timeout=\"1000\" recperiod=\"300\"/></channels><groups/><devices><device type=\"modbus\" name=\"Plc\" "
         "channel=\"Gw\" id=\"1\" " +
         ADeviceAttributes + "><groups><group name=\"G\"/></groups><tags>" + ATags + "</tags></device></devices></root>\n";
}

std::string Tag(const std::string& AName, int AType, int AAccess, int AAddr, int ASpace, int ASize = 0) {
  return "<tag name=\"" + AName + "\" group=\"G\" type=\"" + std::to_string(AType) + "\" access=\"" +
         std::to_string(AAccess) + "\" addr=\"" + std::to_string(AAddr) + "\" space=\"" + std::to_string(ASpace) +
         "\"" + (ASize ? " size=\"" + std::to_string(ASize) + "\"" : std::string()) + "/>";
}

constexpr int kBool = 11, kWord = 18, kText = 8;
constexpr int kRead = 0, kWrite = 2;
constexpr int kCoils = 0, kHolding = 2;

// The write requests the peer saw, in order.
std::vector<TPeerRequest> Writes(TScriptedModbusPeer& APeer) {
  std::vector<TPeerRequest> writes;
  for (const TPeerRequest& r : APeer.Requests())
    if (r.Function >= 5) writes.push_back(r);
  return writes;
}

bool WaitWrites(TScriptedModbusPeer& APeer, size_t ACount) {
  return APeer.WaitFor([&](const std::vector<TPeerRequest>& ARequests) {
    size_t n = 0;
    for (const TPeerRequest& r : ARequests) n += r.Function >= 5;
    return n >= ACount;
  });
}

// A read tag the tests wait on: once it is good the line is up and writes can go out (a
// write handed over before the device ever reached its slave fails at once).
const std::string kReady = Tag("Ready", kWord, kRead, 500, kHolding);

void WaitReady(TModbusEngine& AEngine) {
  TTag* ready = AEngine.Tag("Plc", "Ready");
  ASSERT_NE(ready, nullptr);
  ASSERT_TRUE(Eventually([&] { return ready->GetQuality() == QualityGood; }));
}

void ExpectDone(const TDeviceWriteTaskPtr& ATask, size_t AItems, HRESULT AResult) {
  ASSERT_TRUE(Eventually([&] { return ATask->Ready(); }));
  for (size_t i = 0; i < AItems; ++i) EXPECT_EQ(ATask->GetWriteTask(static_cast<int>(i)).Error, AResult) << i;
}

// Registers 10, 11 and 12 written in one task go out as one request of function 16; one
// register alone as function 06.
TEST(ModbusBlocksOnTheWire, AdjacentRegistersMakeOneWriteOneRegisterUses06) {
  TScriptedModbusPeer peer;
  TModbusEngine engine(Config(peer.Port(), "",
                              Tag("A", kWord, kWrite, 10, kHolding) + Tag("B", kWord, kWrite, 11, kHolding) +
                                  Tag("C", kWord, kWrite, 12, kHolding) + kReady));
  engine.Start();
  WaitReady(engine);
  ExpectDone(engine.Write("Plc", {{"A", Value(uint16_t{1})}, {"B", Value(uint16_t{2})}, {"C", Value(uint16_t{0x0A0B})}}),
             3, S_OK);
  ExpectDone(engine.Write("Plc", {{"B", Value(uint16_t{7})}}), 1, S_OK);
  ASSERT_TRUE(WaitWrites(peer, 2));
  const auto writes = Writes(peer);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].Function, 16);
  EXPECT_EQ(writes[0].Start, 10);
  EXPECT_EQ(writes[0].Count, 3);
  EXPECT_EQ(std::vector<uint8_t>(writes[0].Frame.begin() + 12, writes[0].Frame.end()),
            (std::vector<uint8_t>{6, 0, 1, 0, 2, 0x0A, 0x0B}));
  EXPECT_EQ(writes[1].Function, 6);
  EXPECT_EQ(writes[1].Start, 11);
  EXPECT_EQ(writes[1].Count, 7);  // the register's value
}

// 130 coils written at once: one request of function 15 for 130 coils with 17 data bytes.
TEST(ModbusBlocksOnTheWire, ManyCoilsMakeOneWriteOf15) {
  TScriptedModbusPeer peer;
  std::string tags;
  std::vector<std::pair<std::string, Value>> items;
  for (int i = 0; i < 130; ++i) {
    tags += Tag("C" + std::to_string(i), kBool, kWrite, 1000 + i, kCoils);
    items.emplace_back("C" + std::to_string(i), Value(i % 3 == 0));
  }
  TModbusEngine engine(Config(peer.Port(), "", tags + kReady));
  engine.Start();
  WaitReady(engine);
  ExpectDone(engine.Write("Plc", items), items.size(), S_OK);
  ASSERT_TRUE(WaitWrites(peer, 1));
  const auto writes = Writes(peer);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].Function, 15);
  EXPECT_EQ(writes[0].Start, 1000);
  EXPECT_EQ(writes[0].Count, 130);
  ASSERT_EQ(writes[0].Frame.size(), 13u + 17u);
  EXPECT_EQ(writes[0].Frame[12], 17);
  EXPECT_EQ(writes[0].Frame[13], 0x49);  // coils 0, 3 and 6 of the block
  EXPECT_EQ(writes[0].Frame[29], 0x02);  // coil 129
}

// A text of 130 registers does not fit one request: it is left out of polling (and the
// device says so when it starts), and writing it fails without anything sent.
TEST(ModbusBlocksOnTheWire, TagLargerThanABlockIsNeitherPolledNorWritten) {
  TScriptedModbusPeer peer;
  TModbusEngine engine(Config(peer.Port(), "maxregs=\"125\"",
                              Tag("Big", kText, kRead, 0, kHolding, 130) + Tag("Small", kWord, kRead, 200, kHolding) +
                                  Tag("BigOut", kText, kWrite, 300, kHolding, 130)));
  test::TLogCapture log;
  engine.Start();
  TTag* small = engine.Tag("Plc", "Small");
  ASSERT_TRUE(Eventually([&] { return small->GetQuality() == QualityGood; }));
  EXPECT_EQ(small->GetValue().AsInt64(), 1200);
  EXPECT_TRUE(log.WaitFor("Big\" исключен из опроса, размер данных тега превышает максимальный размер Modbus блока"));

  ExpectDone(engine.Write("Plc", {{"BigOut", Value("text")}}), 1, E_FAIL);
  EXPECT_TRUE(log.WaitFor(
      "BigOut\" невозможна, размер данных тега больше чем максимально допустимый размер Modbus пакета"));
  ASSERT_TRUE(peer.WaitFor([](const std::vector<TPeerRequest>& ARequests) { return ARequests.size() >= 3; }));
  for (const TPeerRequest& r : peer.Requests()) {
    EXPECT_EQ(r.Function, 3);
    EXPECT_EQ(r.Start, 200);
    EXPECT_EQ(r.Count, 1);
  }
}

}  // namespace
}  // namespace zorvu
