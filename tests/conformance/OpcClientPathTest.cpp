// User paths of the OPC UA client device against the bare node-opcua server: the values of every
// type the server holds, its statuses as qualities, client writes that reach the server, and
// the link to the server lost and found again (behind the counting relay).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "PathRig.h"
#include "OutsidePeers.h"
#include "clients/OPCServersConfig.h"
#include "foundation/TimeUtils.h"
#include "model/DeviceRequestLock.h"
#include "tests/integration/platform/UaServerPeer.h"
#include "tests/unit/channels/LogCapture.h"

namespace zorvu::conformance {
// Named, not anonymous: the folder compiles as unity groups, where file-local helpers would meet.
namespace opc_client_path {

// A tag of device "D" reading node ns=<ANs>;s=<AIdent> (or a numeric identifier).
std::string UaTag(const std::string& AName, int AType, const std::string& AIdent, int AIdentType = 1, int ANs = 1) {
  return "<tag name=\"" + AName + "\" type=\"" + std::to_string(AType) + "\" group=\"G\" access=\"0\" identtype=\"" +
         std::to_string(AIdentType) + "\" ident=\"" + AIdent + "\" namespace=\"" + std::to_string(ANs) +
         "\" sampinterval=\"100\"/>";
}

std::string UaConfig(uint16_t APort, const std::string& ATags) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels/><groups/><devices>"
         "<device type=\"opcuaserver\" name=\"D\" opcname=\"Peer\"><groups><group name=\"G\" updaterate=\"100\"/>"
         "</groups><tags>" +
         ATags +
         "</tags></device></devices><opcuaservers><server name=\"Peer\" host=\"opc.tcp://127.0.0.1:" +
         std::to_string(APort) +
         "\" timeout=\"1000\" sesstimeout=\"60000\" checkperiod=\"300\" initperiod=\"500\" maxmonitems=\"100\" "
         "maxreaditems=\"100\" session=\"Path\" secpol=\"0\" secmode=\"0\" utoken=\"0\"/></opcuaservers></root>\n";
}

class OpcUaClientPath : public TPathRig {
 protected:
  void StartEngine(uint16_t APort, const std::string& ATags) {
    TPathRig::StartEngine(UaConfig(APort, ATags), [] { RegisterOPCClients(); });
  }
  TTag* Tag(const std::string& AName) const { return Engine->Tag("D", AName); }
  bool Shows(const std::string& AName, uint16_t AQuality,
             std::chrono::milliseconds ALimit = std::chrono::milliseconds(test::kNodeStartMs)) const {
    TTag* tag = Tag(AName);
    return Eventually([&] { return tag->GetQuality() == AQuality; }, ALimit);
  }
  // One client write task of several tags of "D", each with its value; waits for its answer.
  std::vector<HRESULT> Write(const std::vector<std::pair<std::string, Value>>& AValues) {
    TDevice* device = Engine->Device("D");
    auto task = device->CreateWriteTask();
    {
      TWriteLockGuard lock;
      device->AddWriteTask(task);
      for (size_t i = 0; i < AValues.size(); ++i) {
        TTag* tag = Tag(AValues[i].first);
        tag->SetWriteValue(AValues[i].second);
        task->AddTag(tag, static_cast<uint32_t>(i));
      }
    }
    std::vector<HRESULT> results;
    if (!Eventually([&] { return task->Ready(); }, std::chrono::seconds(20))) return results;
    for (size_t i = 0; i < AValues.size(); ++i) results.push_back(task->GetWriteTask(static_cast<int>(i)).Error);
    return results;
  }

  testing::TTempFolder Folder;
};

// ---------------------------------------------------------------- values and statuses

struct TTypeCase {
  const char* Node;  // under Types/
  int TagType;
  Value Expected;
};

// Every data type the server offers arrives as the tag's value with quality 192; a date keeps
// whole seconds only.
TEST_F(OpcUaClientPath, EveryServerTypeArrivesAsItsValue) {
  const std::vector<TTypeCase> cases = {
      {"Boolean", varBoolean, Value(true)},
      {"SByte", varShortInt, Value(int8_t{-5})},
      {"Byte", varByte, Value(uint8_t{200})},
      {"Int16", varSmallint, Value(int16_t{-1234})},
      {"UInt16", varWord, Value(uint16_t{54321})},
      {"Int32", varInteger, Value(int32_t{-123456})},
      {"UInt32", varLongWord, Value(uint32_t{3000000000u})},
      {"Int64", varInt64, Value(int64_t{-2})},
      {"UInt64", varUInt64, Value(uint64_t{0x100000002ull})},
      {"Float", varSingle, Value(1.5)},
      {"Double", varDouble, Value(2.25)},
      {"String", varOleStr, Value(std::string("текст"))},
      {"DateTime", varDate, Value::FromDate(EncodeDateTime(2024, 1, 2, 3, 4, 5, 0))},
      {"LocalizedText", varOleStr, Value(std::string("надпись"))},
  };
  test::TUaServerPeer server(Folder.Path() + "/pki");
  ASSERT_TRUE(server.Ready());
  const uint16_t port = server.Port();
  std::string tags;
  for (const TTypeCase& c : cases) tags += UaTag(c.Node, c.TagType, std::string("Types/") + c.Node);
  StartEngine(port, tags);
  for (const TTypeCase& c : cases) {
    SCOPED_TRACE(c.Node);
    ASSERT_TRUE(Shows(c.Node, 192)) << Tag(c.Node)->GetQuality();
    const Value got = Tag(c.Node)->GetValue();
    EXPECT_EQ(VarCompareValue(got, c.Expected), TVariantRelationship::vrEqual)
        << VarToStr(got) << " against " << VarToStr(c.Expected);
  }
}

// The severity bits of the server's status give the quality: good 192, uncertain 64 whatever
// the lower bits, anything else 0 (also a code no table names).
TEST_F(OpcUaClientPath, StatusSeverityGivesTheQuality) {
  const struct {
    uint32_t Status;
    uint16_t Quality;
  } cases[] = {
      {0x40920000u, 64}, {0x00000000u, 192}, {0x20000000u, 0}, {0x40000000u, 64},
      {0x808A0000u, 0},  {0x00000000u, 192}, {0x80000000u, 0}, {0xC0000000u, 0},
  };
  test::TUaServerPeer server(Folder.Path() + "/pki");
  ASSERT_TRUE(server.Ready());
  const uint16_t port = server.Port();
  StartEngine(port, UaTag("V", varDouble, "Types/Double"));
  ASSERT_TRUE(Shows("V", 192));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Status);
    ASSERT_EQ(server.Command("status ns=1;s=Types/Double " + std::to_string(c.Status)), "ok");
    EXPECT_TRUE(Shows("V", c.Quality, std::chrono::seconds(10))) << Tag("V")->GetQuality();
  }
}

// ---------------------------------------------------------------- writes

// A client's write goes to the server, which then reports the new value back; tags the
// connection cannot write (a type it does not send, a node id that is no number, a node the
// server does not have) fail alone, the rest of the task is written.
TEST_F(OpcUaClientPath, WritesReachTheServerAndComeBackThroughTheSubscription) {
  test::TUaServerPeer server(Folder.Path() + "/pki");
  ASSERT_TRUE(server.Ready());
  const uint16_t port = server.Port();
  StartEngine(port, UaTag("I16", varSmallint, "Types/Int16") + UaTag("Cur", varCurrency, "Types/Double") +
                        UaTag("NoNumber", varDouble, "abc", 0, 2) + UaTag("Text", varOleStr, "Types/String") +
                        UaTag("Missing", varDouble, "Types/Nothing"));
  ASSERT_TRUE(Shows("I16", 192));
  ASSERT_TRUE(Shows("Text", 192));
  const std::vector<HRESULT> results = Write({{"I16", Value(int16_t{-7})},
                                              {"Cur", Value(1.5)},
                                              {"NoNumber", Value(1.0)},
                                              {"Text", Value(std::string("новый"))},
                                              {"Missing", Value(2.0)}});
  ASSERT_EQ(results.size(), 5u) << "the write is never answered";
  EXPECT_EQ(results[0], S_OK);
  EXPECT_EQ(results[1], E_FAIL);
  EXPECT_EQ(results[2], E_FAIL);
  EXPECT_EQ(results[3], S_OK);
  EXPECT_EQ(results[4], E_FAIL);
  EXPECT_TRUE(Eventually([&] { return Tag("I16")->GetValue().AsInt64() == -7; }, std::chrono::seconds(10)))
      << VarToStr(Tag("I16")->GetValue());
  EXPECT_TRUE(Eventually([&] { return Tag("Text")->GetValue().AsString() == "новый"; }, std::chrono::seconds(10)))
      << VarToStr(Tag("Text")->GetValue());
  // Neither the tag whose identifier is no number nor the one of no node ever had a value.
  EXPECT_NE(Tag("NoNumber")->GetQuality(), 192);
  EXPECT_NE(Tag("Missing")->GetQuality(), 192);
}

// ---------------------------------------------------------------- the link

// The server falls silent: "Connected" false, the tags "not connected" (8) and one "no answer"
// line; a write meanwhile fails. It answers again: "Connected" true, one "link" line, values back.
TEST_F(OpcUaClientPath, LostServerShowsOnceAndIsFoundAgain) {
  std::unique_ptr<TPeer> peer = MakeOpcUaServerPeer();
  StartEngine(peer->Port(), UaTag("V", varWord, "Types/UInt16") + UaTag("W", varSmallint, "Types/Int16"));
  ASSERT_TRUE(Shows("V", 192));
  TTag* connected = Engine->SystemTag("D", "Connected");
  ASSERT_NE(connected, nullptr);
  EXPECT_TRUE(Eventually([&] { return connected->GetValue().AsBoolean(); }));
  EXPECT_TRUE(Log->WaitFor("Устройство \"D\": Есть связь.", 1, 10000));

  peer->SetFault(sim::TFault::Silent);
  ASSERT_TRUE(Shows("V", 8, std::chrono::seconds(30)));
  EXPECT_TRUE(Eventually([&] { return !connected->GetValue().AsBoolean(); }));
  EXPECT_TRUE(Log->WaitFor("Устройство \"D\": Не отвечает.", 1, 10000));
  EXPECT_EQ(Write({{"W", Value(int16_t{3})}}), std::vector<HRESULT>{E_FAIL});
  EXPECT_EQ(Log->Count("Устройство \"D\": Не отвечает."), 1);

  peer->SetFault(sim::TFault::None);
  ASSERT_TRUE(Shows("V", 192, std::chrono::seconds(60)));
  // The values come on the bridge's thread; the device's poll sees the link at its next turn
  // and its line reaches the log on the log's own thread.
  EXPECT_TRUE(Eventually([&] { return connected->GetValue().AsBoolean(); }));
  EXPECT_TRUE(Log->WaitFor("Устройство \"D\": Есть связь.", 2, 10000));
  EXPECT_EQ(Log->Count("Устройство \"D\": Есть связь."), 2);
}

}  // namespace
}  // namespace zorvu::conformance
