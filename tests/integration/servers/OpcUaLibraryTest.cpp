// The OPC UA library served to a real node-opcua client on loopback.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "integration/channels/TcpPeer.h"
#include "foundation/Runtime.h"
#include "foundation/TimeUtils.h"
#include "integration/platform/OpcUaClientPeer.h"
#include "platform/opcua/OpcUaCertificate.h"
#include "servers/opcua/OpcUaServerSide.h"
#include "unit/platform/TempFolder.h"

namespace zorvu {
namespace {

namespace fs = std::filesystem;

// What the callbacks saw.
struct TSeen {
  // Guards Logs, Writes, WriteCalls and StatusOf. The library's callbacks fill these while the
  // test body reads them.
  std::mutex Lock;
  std::vector<std::string> Logs;
  std::vector<std::string> Writes;  // "<context> <type> <value>"
  std::vector<size_t> WriteCalls;   // the number of items of each write callback
  // Gives a per-tag status that overrides WriteStatus. Keys are tag contexts, which Serve numbers
  // 100 + tag index, so 101 is the second tag.
  std::map<uintptr_t, uint32_t> StatusOf;  // by context, in place of WriteStatus
  // OnActivate raises Sessions and OnClose lowers it. Activations only rises, so it still counts
  // the accepted logins after every session has closed.
  std::atomic<int> Sessions{0};
  std::atomic<int> Activations{0};
  // Atomic because the test body stores it between writes while OnWrite loads it.
  std::atomic<uint32_t> WriteStatus{OPCUA_STATUS_GOOD};
  bool HasLog(const std::string& AText) {
    std::lock_guard<std::mutex> lock(Lock);
    for (const auto& line : Logs)
      if (line.find(AText) != std::string::npos) return true;
    return false;
  }
  // Returns and empties Writes in one locked step, so each call sees only the writes made since
  // the previous call.
  std::vector<std::string> TakeWrites() {
    std::lock_guard<std::mutex> lock(Lock);
    return std::exchange(Writes, {});
  }
};
// The callbacks are plain functions with no user pointer, so they reach the fixture's record
// through this pointer. SetUp sets it before it registers them, and TearDown clears it only after
// it unregisters them.
TSeen* Seen = nullptr;

void OnLog(const std::string& ASource, const std::string& AText) {
  std::lock_guard<std::mutex> lock(Seen->Lock);
  Seen->Logs.push_back(ASource + ": " + AText);
}
void OnActivate(const std::string&) {
  Seen->Sessions++;
  Seen->Activations++;
}
void OnClose(const std::string&) { Seen->Sessions--; }
// Records each item as "<context> <type code> <value>". It then sets the item's Status, which is
// the status the client gets back for that item.
void OnWrite(std::vector<TOpcUaWriteItem>& AItems) {
  {
    std::lock_guard<std::mutex> lock(Seen->Lock);
    Seen->WriteCalls.push_back(AItems.size());
  }
  for (TOpcUaWriteItem& item : AItems) {
    // A null value is recorded as "null". A type with no case below is recorded as "?".
    std::string value = "null";
    if (!item.Value.IsNull()) {
      switch (item.TypeCode) {
        // std::to_string of a double prints six decimals, so 7.5 becomes "7.500000" in the
        // expected strings.
        case uaDouble: value = std::to_string(item.Value.AsDouble()); break;
        case uaInt16: value = std::to_string(item.Value.AsInteger()); break;
        case uaString: value = VarToStr(item.Value); break;
        case uaBoolean: value = item.Value.AsBoolean() ? "true" : "false"; break;
        default: value = "?";
      }
    }
    {
      std::lock_guard<std::mutex> lock(Seen->Lock);
      Seen->Writes.push_back(std::to_string(reinterpret_cast<uintptr_t>(item.Context)) + " " +
                             std::to_string(item.TypeCode) + " " + value);
    }
    // A status for the item's context in StatusOf wins over the shared WriteStatus. For example,
    // with StatusOf[101] = Bad only the second tag's item gets Bad.
    std::lock_guard<std::mutex> lock(Seen->Lock);
    const auto own = Seen->StatusOf.find(reinterpret_cast<uintptr_t>(item.Context));
    item.Status = own != Seen->StatusOf.end() ? own->second : Seen->WriteStatus.load();
  }
}

// Describes one tag for Serve: its name, a dotted folder path under the root node, a library type
// code and an access mask.
struct TTagCase {
  const char* Name;
  const char* Path;
  uint32_t Type;
  uint8_t Access;
};

class OpcUaLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Seen = &FSeen;
    // The loopback address on which FreePort picked the port, and the one Url() connects to.
    setenv("ZORVU_OPCUA_LISTEN_HOST", "127.0.0.1", 1);
    FPort = test::FreePort("127.0.0.1");
    Library().SetOnLogEvent(OnLog);
    Library().SetOnActivateSessionEvent(OnActivate);
    Library().SetOnCloseSessionEvent(OnClose);
    Library().SetOnTagWriteEvent(OnWrite);
  }
  // Servers are stopped before the logs are printed. The callbacks are cleared before Seen is
  // reset, so no callback can run against a null Seen.
  void TearDown() override {
    Library().StopServers();
    if (HasFailure())
      for (const auto& line : FSeen.Logs) std::printf("log: %s\n", line.c_str());
    Library().DeinitServers();
    Library().SetOnTagWriteEvent(nullptr);
    Library().SetOnActivateSessionEvent(nullptr);
    Library().SetOnCloseSessionEvent(nullptr);
    Library().SetOnLogEvent(nullptr);
    Seen = nullptr;
  }

  // Starts a server with the tags; AAuth/APolicy masks; accounts user/secret.
  bool Serve(const std::vector<TTagCase>& ATags, uint32_t AAuth = 7, uint32_t APolicy = 0x09, bool AAcceptAll = false) {
    TOpcUaServerSettings init;
    init.FileVersion = "1.0.0.1";
    init.PKIFolder = FPki();
    init.RootNodeName = "Configuration";
    init.PolicyMask = APolicy;
    init.AuthMask = AAuth;
    init.Accounts = {{"user", "secret"}};
    init.Port = FPort;
    init.AcceptAllCertificates = AAcceptAll;
    const int64_t server = Library().InitServer(init);
    if (server <= 0) return false;
    // A test may call Serve again, so handles and ids from an earlier call are dropped.
    FHandles.clear();
    FIds.clear();
    for (size_t i = 0; i < ATags.size(); ++i) {
      TOpcUaTagInfo tag;
      tag.Name = ATags[i].Name;
      tag.FullPath = ATags[i].Path;
      tag.ServerHandle = server;
      // Contexts start at 100. The callback therefore reports tag 0 as "100" and tag 1 as "101",
      // which is how StatusOf and the Writes strings are keyed.
      tag.Context = reinterpret_cast<void*>(uintptr_t(100 + i));
      tag.TypeCode = ATags[i].Type;
      tag.Access = ATags[i].Access;
      uint32_t id = 0;
      // AddOPCTag returns the handle that Update uses and fills id with the numeric node id that
      // Node() builds on.
      FHandles.push_back(Library().AddOPCTag(tag, id));
      FIds.push_back(id);
    }
    // Starting is not enough: WaitListening bounds the wait until the endpoint accepts
    // connections.
    return Library().StartServers() && Library().WaitListening(test::kNodeStartMs);
  }
  std::string Url() const { return "opc.tcp://127.0.0.1:" + std::to_string(FPort); }
  std::string Node(size_t ATag) const { return "ns=1;i=" + std::to_string(FIds[ATag]); }
  // AExtra is spliced into the JSON object, so it must begin with a comma, as in
  // ",\"user\":\"username\"".
  std::string Connect(test::TOpcUaClientPeer& APeer, const std::string& AExtra = "") {
    return APeer.Command("connect {\"url\":\"" + Url() + "\"" + AExtra + "}");
  }
  TOpcUaServerSide& Library() { return Runtime().Service<TOpcUaServerSide>(); }
  // A tag's value with the quality 192 (Good) or another.
  void Update(size_t ATag, const Value& AValue, uint16_t AQuality = 192) {
    Library().UpdateTagValue(FHandles[ATag], AValue, AQuality, 0);
  }
  // Turns Unix seconds into a date Value. A read reports the same Unix seconds back, for example
  // 1700000000.
  static Value Seconds(int64_t AUnix) { return Value::FromDate(UnixToDateTime(AUnix)); }
  // The server's PKI folder. The certificate tests use the trusted/certs and untrusted/certs
  // folders below it.
  std::string FPki() { return FFolder / "PKI/opcua"; }

  TRuntimeScope FScope;
  testing::TTempFolder FFolder;
  TSeen FSeen;
  uint16_t FPort = 0;
  std::vector<int64_t> FHandles;
  std::vector<uint32_t> FIds;
};

TEST_F(OpcUaLibraryTest, ServesEveryTypeUnderItsFoldersWithItsAccess) {
  const std::vector<TTagCase> tags = {
      {"Bit", "Boiler.Inputs", uaBoolean, OPCUA_ACCESS_READ},
      {"S8", "Boiler.Inputs", uaSByte, OPCUA_ACCESS_READ},
      {"U8", "Boiler.Inputs", uaByte, OPCUA_ACCESS_READ},
      {"S16", "Boiler.Inputs", uaInt16, OPCUA_ACCESS_READ_WRITE},
      {"U16", "Boiler.Inputs", uaUInt16, OPCUA_ACCESS_READ},
      {"S32", "Boiler.Inputs", uaInt32, OPCUA_ACCESS_READ},
      {"U32", "Boiler.Inputs", uaUInt32, OPCUA_ACCESS_READ},
      {"S64", "Boiler.Inputs", uaInt64, OPCUA_ACCESS_READ},
      {"U64", "Boiler.Inputs", uaUInt64, OPCUA_ACCESS_READ},
      {"Single", "Boiler", uaFloat, OPCUA_ACCESS_READ},
      {"Double", "Boiler", uaDouble, OPCUA_ACCESS_READ_WRITE},
      {"Text", "Boiler", uaString, OPCUA_ACCESS_READ},
      {"When", "Boiler", uaDateTime, OPCUA_ACCESS_READ},
      {"Local", "Boiler", uaLocalizedText, OPCUA_ACCESS_READ},
      {"Unix", "Boiler", uaUnixTime, OPCUA_ACCESS_READ},
  };
  // With the default masks an anonymous connect without a login is accepted, as Connect(peer)
  // below expects.
  ASSERT_TRUE(Serve(tags));
  Update(0, Value(true));
  Update(1, Value(-5));
  Update(2, Value(250));
  Update(3, Value(-300));
  Update(4, Value(65000));
  Update(5, Value(-70000));
  Update(6, Value(4000000000u));
  Update(7, Value(int64_t(-5000000000LL)));
  Update(8, Value(uint64_t(10000000000ULL)));
  // Quality 0x40 is read back as Uncertain, while the default 192 is read back as Good.
  Update(9, Value(1.5f), 0x40);  // uncertain
  Update(10, Value(2.25));
  Update(11, Value("Привет"));
  Update(12, Seconds(1700000000));
  Update(13, Value("Локально"));
  // A uaUnixTime tag is served and read back as a DateTime.
  Update(14, Seconds(1600000000));

  test::TOpcUaClientPeer peer;
  ASSERT_TRUE(peer.Ready());
  ASSERT_EQ(Connect(peer), "ok");
  // An empty path browses the root. Folders get string ids built from their paths, and tags get
  // numeric ids.
  EXPECT_EQ(peer.Command("browse "), "ok Configuration=ns=1;s=Configuration");
  EXPECT_EQ(peer.Command("browse Configuration"), "ok Boiler=ns=1;s=Configuration/Boiler");
  const std::string boiler = peer.Command("browse Configuration/Boiler");
  EXPECT_NE(boiler.find("Inputs=ns=1;s=Configuration/Boiler/Inputs"), std::string::npos) << boiler;
  // Only tags 3 and 10 are read-write, so only they read back with access=3; the others read back
  // with access=1.
  EXPECT_NE(boiler.find("Double=" + Node(10)), std::string::npos) << boiler;

  const std::vector<std::string> expected = {
      "ok Boolean Good true access=1",
      "ok SByte Good -5 access=1",
      "ok Byte Good 250 access=1",
      "ok Int16 Good -300 access=3",
      "ok UInt16 Good 65000 access=1",
      "ok Int32 Good -70000 access=1",
      "ok UInt32 Good 4000000000 access=1",
      "ok Int64 Good -5000000000 access=1",
      "ok UInt64 Good 10000000000 access=1",
      "ok Float Uncertain 1.5 access=1",
      "ok Double Good 2.25 access=3",
      "ok String Good \"Привет\" access=1",
      "ok DateTime Good 1700000000 access=1",
      "ok LocalizedText Good \"Локально\" access=1",
      "ok DateTime Good 1600000000 access=1",
  };
  // Node(i) matches expected[i] because Serve adds the tags in the order of the vector.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(peer.Command("read " + Node(i)), expected[i]) << i;
}

TEST_F(OpcUaLibraryTest, SubscriptionsSeeEveryValueAndWritesGetTheCallbacksStatus) {
  ASSERT_TRUE(Serve({{"Level", "Tank", uaDouble, OPCUA_ACCESS_READ_WRITE},
                     {"Alarm", "Tank", uaBoolean, OPCUA_ACCESS_READ}}));
  Update(0, Value(0.25));
  test::TOpcUaClientPeer peer;
  ASSERT_TRUE(peer.Ready());
  ASSERT_EQ(Connect(peer), "ok");
  // A session counts only once OnActivate has run, which can come after Connect returns.
  EXPECT_TRUE(test::WaitUntil([&] { return FSeen.Sessions.load() == 1; }));
  // Not monitored yet: a read shows the last of the values, and a subscription then sees it once.
  Update(0, Value(0.5));
  Update(0, Value(1.0));
  std::string read;
  // Updates reach the client asynchronously, so the read is retried. The lambda keeps the last
  // answer so that a failure can show it.
  EXPECT_TRUE(test::WaitUntil([&] { return (read = peer.Command("read " + Node(0))) == "ok Double Good 1 access=3"; }))
      << read;

  ASSERT_EQ(peer.Command("subscribe " + Node(0)), "ok");
  // The answer lists every value the subscription has delivered. Only 1 appears, not the replaced
  // 0.5.
  EXPECT_EQ(peer.Command("changes " + Node(0) + " 1 10000"), "ok [1]");
  // Each value that reached the server is seen (one that a newer one replaced before the
  // bridge took it may not be: the next test).
  std::string seen = "1";
  for (int v : {2, 3, 4}) {
    Update(0, Value(double(v)));
    seen += "," + std::to_string(v);
    // The expected list grows to "1,2,3,4": no value is skipped when each one is awaited before
    // the next update.
    EXPECT_EQ(peer.Command("changes " + Node(0) + " " + std::to_string(v) + " 10000"), "ok [" + seen + "]");
  }

  // The callback's answer is what the client gets; the shown value stays the device's.
  const std::string context = std::to_string(100);
  for (const auto& [status, name] : std::vector<std::pair<uint32_t, std::string>>{
           {OPCUA_STATUS_GOOD, "Good"}, {OPCUA_STATUS_BAD, "Bad"}, {OPCUA_STATUS_BAD_NOT_WRITABLE, "BadNotWritable"}}) {
    // Set before each write; OnWrite copies this value into the item's Status.
    FSeen.WriteStatus = status;
    EXPECT_EQ(peer.Command("write " + Node(0) + " Double 7.5"), "ok " + name);
    // 10 is the type code the callback reports for the Double tag, and 100 is tag 0's context.
    EXPECT_EQ(FSeen.TakeWrites(), std::vector<std::string>{context + " 10 7.500000"});
  }
  // Still 4, the last Update: an accepted write does not change the value the server shows.
  EXPECT_EQ(peer.Command("read " + Node(0)), "ok Double Good 4 access=3");
  // A read-only tag refuses the write before it reaches the program.
  EXPECT_EQ(peer.Command("write " + Node(1) + " Boolean true"), "ok BadNotWritable");
  EXPECT_TRUE(FSeen.TakeWrites().empty());
  // A value of another type never reaches the callback.
  EXPECT_EQ(peer.Command("write " + Node(0) + " String \"x\""), "ok BadTypeMismatch");
  EXPECT_TRUE(FSeen.TakeWrites().empty());

  ASSERT_EQ(peer.Command("disconnect"), "ok");
  EXPECT_TRUE(test::WaitUntil([&] { return FSeen.Sessions.load() == 0; }));
  // Exactly one session was activated for the whole test.
  EXPECT_EQ(FSeen.Activations.load(), 1);
}

// A tag whose value is empty (the device gave none, or it is not sent with a bad quality)
// shows an empty value with its status, not the last number, whether it is read or monitored.
TEST_F(OpcUaLibraryTest, AnUpdateWithoutAValueShowsAnEmptyValueWithItsStatus) {
  ASSERT_TRUE(Serve({{"Level", "Tank", uaDouble, OPCUA_ACCESS_READ}, {"Count", "Tank", uaInt32, OPCUA_ACCESS_READ}}));
  Update(0, Value(1.5));
  Update(1, Value(7));
  test::TOpcUaClientPeer peer;
  ASSERT_TRUE(peer.Ready());
  ASSERT_EQ(Connect(peer), "ok");
  std::string read;
  EXPECT_TRUE(test::WaitUntil([&] { return (read = peer.Command("read " + Node(0))) == "ok Double Good 1.5 access=1"; }))
      << read;
  // Not monitored: a number and then no value before anyone reads.
  Update(0, Value(2.5));
  // A null value with quality 0x40 replaces 2.5, and a read shows "Uncertain null", not the last
  // number.
  Update(0, Value::Null(), 0x40);
  EXPECT_TRUE(test::WaitUntil([&] { return (read = peer.Command("read " + Node(0))) == "ok Double Uncertain null access=1"; }))
      << read;
  Update(0, Value(3.5));
  EXPECT_TRUE(test::WaitUntil([&] { return (read = peer.Command("read " + Node(0))) == "ok Double Good 3.5 access=1"; }))
      << read;

  // Monitored (the peer shows a change of a bad status by its status): set at once.
  ASSERT_EQ(peer.Command("subscribe " + Node(1)), "ok");
  EXPECT_EQ(peer.Command("changes " + Node(1) + " 1 10000"), "ok [7]");
  Update(1, Value::Null(), 24);
  // The peer shows the change to a bad status as "Bad", and no number goes with it.
  EXPECT_EQ(peer.Command("changes " + Node(1) + " 2 10000"), "ok [7,Bad]");
  EXPECT_EQ(peer.Command("read " + Node(1)), "ok Int32 Bad null access=1");
  Update(1, Value(8));
  // A later value with good quality is delivered as a normal change again.
  EXPECT_EQ(peer.Command("changes " + Node(1) + " 3 10000"), "ok [7,Bad,8]");
}

// The items of one Write call reach the program in one callback; each gets its own status,
// and the ones the library refuses never reach it.
TEST_F(OpcUaLibraryTest, TheItemsOfOneWriteCallReachTheProgramTogether) {
  ASSERT_TRUE(Serve({{"Level", "Tank", uaDouble, OPCUA_ACCESS_READ_WRITE},
                     {"Pump", "Tank", uaBoolean, OPCUA_ACCESS_READ_WRITE},
                     {"Alarm", "Tank", uaBoolean, OPCUA_ACCESS_READ}}));
  Update(0, Value(0.25));
  Update(1, Value(false));
  Update(2, Value(false));
  // Context 101 is the second tag, Pump, so only Pump's write gets Bad from the callback.
  FSeen.StatusOf[101] = OPCUA_STATUS_BAD;  // the pump's device fails its write
  test::TOpcUaClientPeer peer;
  ASSERT_TRUE(peer.Ready());
  ASSERT_EQ(Connect(peer), "ok");
  // Five items in one call: Level as Double, the read-only Alarm, Pump, Level as a String and
  // Level as Double again.
  const std::string writes = "writes [[\"" + Node(0) + "\",\"Double\",1.5],[\"" + Node(2) + "\",\"Boolean\",true],[\"" +
                             Node(1) + "\",\"Boolean\",true],[\"" + Node(0) + "\",\"String\",\"x\"],[\"" + Node(0) +
                             "\",\"Double\",2.5]]";
  // Statuses come back in item order. The library itself gives BadNotWritable and BadTypeMismatch,
  // and the callback gives Good, Bad from StatusOf[101] and Good.
  EXPECT_EQ(peer.Command(writes), "ok Good,BadNotWritable,Bad,BadTypeMismatch,Good");
  // Only the three accepted items reach the callback, in their original order. "101 0 true" shows
  // Pump's Boolean type code 0.
  EXPECT_EQ(FSeen.TakeWrites(), (std::vector<std::string>{"100 10 1.500000", "101 0 true", "100 10 2.500000"}));
  // WriteCalls is written under Lock in OnWrite, so it is read under Lock here.
  std::lock_guard<std::mutex> lock(FSeen.Lock);
  EXPECT_EQ(FSeen.WriteCalls, std::vector<size_t>{3});
}

TEST_F(OpcUaLibraryTest, LoginsFollowTheAuthenticationSettings) {
  // Anonymous login is left out of the mask, so only passwords and certificates can log in.
  ASSERT_TRUE(Serve({{"Level", "Tank", uaDouble, OPCUA_ACCESS_READ}}, OPCUA_AUTH_PASSWORD | OPCUA_AUTH_CERTIFICATE));
  // A user certificate the server trusts, and one it does not know.
  std::string error;
  // Two certificates are made, but only the user's certificate is copied into the server's trusted
  // store.
  ASSERT_TRUE(MakeOpcUaCertificate(FFolder / "user", "urn:test:user", 2048, error)) << error;
  ASSERT_TRUE(MakeOpcUaCertificate(FFolder / "stranger", "urn:test:stranger", 2048, error)) << error;
  fs::copy_file(OpcUaCertificateFiles(FFolder / "user").Certificate, FPki() + "/trusted/certs/user.pem");
  auto certificateLogin = [&](const std::string& AWho) {
    const auto files = OpcUaCertificateFiles(FFolder / AWho);
    return ",\"user\":\"certificate\",\"userCert\":\"" + files.Certificate + "\",\"userKey\":\"" +
           files.PrivateKey + "\"";
  };
  struct TCase {
    std::string Login;
    bool Accepted;
  } cases[] = {
      {"", false},  // anonymous is off
      {",\"user\":\"username\",\"name\":\"user\",\"password\":\"secret\"", true},
      {",\"user\":\"username\",\"name\":\"user\",\"password\":\"wrong\"", false},
      {",\"user\":\"username\",\"name\":\"nobody\",\"password\":\"secret\"", false},
      {certificateLogin("user"), true},
      {certificateLogin("stranger"), false},
  };
  test::TOpcUaClientPeer peer;
  ASSERT_TRUE(peer.Ready());
  int accepted = 0;
  for (const auto& c : cases) {
    const std::string answer = Connect(peer, c.Login);
    EXPECT_EQ(answer == "ok", c.Accepted) << c.Login << " -> " << answer;
    // Counts the accepted cases, which should be two: the right password and the trusted
    // certificate.
    accepted += answer == "ok";
    // Disconnects after every case so that the next connect starts fresh. The answer is ignored,
    // since a refused case has no session.
    peer.Command("disconnect");
  }
  EXPECT_TRUE(test::WaitUntil([&] { return FSeen.Sessions.load() == 0; }));
  // A refused login never reaches OnActivate, so the activation count equals the number of
  // accepted logins.
  EXPECT_EQ(FSeen.Activations.load(), accepted);
}

TEST_F(OpcUaLibraryTest, SecuredChannelsTrustOnlyClientCertificatesInTheTrustedStore) {
  // Both the None policy and Basic256Sha256 are offered, with anonymous login only.
  ASSERT_TRUE(Serve({{"Level", "Tank", uaDouble, OPCUA_ACCESS_READ}}, OPCUA_AUTH_ANONYMOUS,
                    OPCUA_POLICY_NONE | OPCUA_POLICY_BASIC256SHA256));
  Update(0, Value(5.0));
  std::string error;
  ASSERT_TRUE(MakeOpcUaCertificate(FFolder / "client", "urn:test:client", 2048, error)) << error;
  const auto files = OpcUaCertificateFiles(FFolder / "client");
  auto secured = [&](const std::string& AMode) {
    return ",\"policy\":\"Basic256Sha256\",\"mode\":\"" + AMode + "\",\"appCert\":\"" + files.Certificate +
           "\",\"appKey\":\"" + files.PrivateKey + "\",\"appUri\":\"urn:test:client\",\"pki\":\"" +
           (FFolder / "client-pki") + "\"";
  };
  test::TOpcUaClientPeer peer;
  ASSERT_TRUE(peer.Ready());
  // Unknown: refused, and kept in "untrusted/certs" for the administrator.
  EXPECT_NE(Connect(peer, secured("Sign")), "ok");
  const std::string untrusted = FPki() + "/untrusted/certs";
  std::vector<fs::path> rejected;
  // The rejected certificate appears in untrusted/certs asynchronously, so the folder is polled
  // for up to 10000 ms.
  ASSERT_TRUE(test::WaitUntil([&] {
    rejected.clear();
    for (const auto& entry : fs::directory_iterator(untrusted)) rejected.push_back(entry.path());
    return !rejected.empty();
  }, 10000));
  ASSERT_EQ(rejected.size(), 1u);
  // Moved to "trusted/certs": accepted at once, in both secured modes.
  fs::rename(rejected[0], FPki() + "/trusted/certs/" + rejected[0].filename().string());
  ASSERT_EQ(Connect(peer, secured("Sign")), "ok");
  EXPECT_EQ(peer.Command("read " + Node(0)), "ok Double Good 5 access=1");
  EXPECT_EQ(Connect(peer, secured("SignAndEncrypt")), "ok");
  EXPECT_EQ(peer.Command("read " + Node(0)), "ok Double Good 5 access=1");
  // A plain connect still works because the None policy is part of the mask.
  EXPECT_EQ(Connect(peer), "ok");  // policy None
}

// Without the None policy a client still learns the endpoints and the server's certificate over
// a channel without security, as standard clients do first; a session there stays refused.
TEST_F(OpcUaLibraryTest, DiscoveryNeedsNoSecurityWhileSessionsDo) {
  // Only Basic256Sha256 is offered, so no session can be opened without security.
  ASSERT_TRUE(Serve({{"Level", "Tank", uaDouble, OPCUA_ACCESS_READ}}, OPCUA_AUTH_ANONYMOUS,
                    OPCUA_POLICY_BASIC256SHA256));
  Update(0, Value(5.0));
  std::string error;
  ASSERT_TRUE(MakeOpcUaCertificate(FFolder / "client", "urn:test:client", 2048, error)) << error;
  const auto files = OpcUaCertificateFiles(FFolder / "client");
  // copy_file does not create the parent folder. The client certificate is trusted before the
  // first connect.
  fs::create_directories(FPki() + "/trusted/certs");
  fs::copy_file(files.Certificate, FPki() + "/trusted/certs/client.pem");
  test::TOpcUaClientPeer peer;
  ASSERT_TRUE(peer.Ready());
  const std::string endpoints = peer.Command("endpoints " + Url());
  // Only the secured endpoints are listed, in the form policy/mode.
  EXPECT_EQ(endpoints, "ok Basic256Sha256/Sign,Basic256Sha256/SignAndEncrypt");
  const std::string servers = peer.Command("servers " + Url());
  EXPECT_EQ(servers.rfind("ok ", 0), 0u) << servers;
  // Discovery worked over an insecure channel, but a session on that channel is refused.
  EXPECT_NE(Connect(peer), "ok") << "a session without security";
  // A client that discovers first, then connects securely.
  EXPECT_EQ(Connect(peer, ",\"policy\":\"Basic256Sha256\",\"mode\":\"SignAndEncrypt\",\"appCert\":\"" +
                              files.Certificate + "\",\"appKey\":\"" + files.PrivateKey +
                              "\",\"appUri\":\"urn:test:client\",\"pki\":\"" + (FFolder / "client-pki") + "\""),
            "ok");
  EXPECT_EQ(peer.Command("read " + Node(0)), "ok Double Good 5 access=1");
  peer.Command("disconnect");
  EXPECT_TRUE(test::WaitUntil([&] { return FSeen.Sessions.load() == 0; }));
  EXPECT_EQ(FSeen.Activations.load(), 1);
}

// A bridge held up (stopped) while tags change thousands of times: each tag waits with its latest
// value only, and a subscriber sees that value once the bridge runs again.
TEST_F(OpcUaLibraryTest, AHeldUpBridgeGetsEachTagsLatestValueOnly) {
  ASSERT_TRUE(Serve({{"Level", "Tank", uaDouble, OPCUA_ACCESS_READ}, {"Count", "Tank", uaInt32, OPCUA_ACCESS_READ}}));
  Update(0, Value(0.0));
  Update(1, Value(0));
  test::TOpcUaClientPeer peer;
  ASSERT_TRUE(peer.Ready());
  ASSERT_EQ(Connect(peer), "ok");
  ASSERT_EQ(peer.Command("subscribe " + Node(0)), "ok");
  ASSERT_EQ(peer.Command("subscribe " + Node(1)), "ok");
  ASSERT_EQ(peer.Command("changes " + Node(0) + " 1 10000"), "ok [0]");

  TOpcUaServerSide& server = Library();
  // The bridge is a separate process. SIGSTOP freezes it, so updates pile up on the program's
  // side.
  const pid_t bridge = server.BridgePid();
  ASSERT_GT(bridge, 0);
  ASSERT_EQ(kill(bridge, SIGSTOP), 0);
  // Sends SIGCONT when it goes out of scope, so an ASSERT that returns early still resumes the
  // bridge before TearDown stops the servers.
  struct TResume {
    pid_t Pid;
    ~TResume() { kill(Pid, SIGCONT); }
  } resume{bridge};
  constexpr int Changes = 20000;
  size_t mostPending = 0;
  for (int i = 1; i <= Changes; ++i) {
    Update(0, Value(double(i)));
    Update(1, Value(-i));
    mostPending = std::max(mostPending, server.PendingUpdates());
    // While the bridge is stopped, no more than two batches are ever outstanding, however many
    // updates arrive.
    ASSERT_LE(server.BatchesInFlight(), 2) << i;
  }
  // Pending memory: one entry per tag, whatever the number of changes.
  EXPECT_LE(mostPending, 2u);
  // After the flood both tags still wait, each with its latest value only.
  EXPECT_EQ(server.PendingUpdates(), 2u);
  ASSERT_EQ(kill(bridge, SIGCONT), 0);

  // Waits up to 30000 ms until the final value arrives; the answer lists the values delivered so
  // far.
  const std::string level = peer.Command("last " + Node(0) + " " + std::to_string(Changes) + " 30000");
  const std::string count = peer.Command("last " + Node(1) + " " + std::to_string(-Changes) + " 30000");
  ASSERT_EQ(level.rfind("ok [", 0), 0u) << level;
  ASSERT_EQ(count.rfind("ok [", 0), 0u) << count;
  // Besides the first and the last, at most the values already on their way when the bridge
  // stopped (the client's queue would have taken up to 1000).
  EXPECT_LE(std::count(level.begin(), level.end(), ','), 3) << level;
  EXPECT_LE(std::count(count.begin(), count.end(), ','), 3) << count;
  // Once the bridge resumes, both the pending entries and the batches in flight drain to zero.
  EXPECT_TRUE(test::WaitUntil([&] { return server.PendingUpdates() == 0 && server.BatchesInFlight() == 0; }, 10000));
}

TEST_F(OpcUaLibraryTest, AKilledBridgeIsLoggedRestartedAndServesAgain) {
  ASSERT_TRUE(Serve({{"Level", "Tank", uaDouble, OPCUA_ACCESS_READ}}));
  Update(0, Value(42.0));
  test::TOpcUaClientPeer peer;
  ASSERT_TRUE(peer.Ready());
  ASSERT_EQ(Connect(peer), "ok");
  ASSERT_TRUE(test::WaitUntil([&] { return FSeen.Sessions.load() == 1; }));

  TOpcUaServerSide& server = Library();
  const pid_t first = server.BridgePid();
  ASSERT_GT(first, 0);
  // Kills the bridge outright, so it gets no chance to close its sessions itself.
  ASSERT_EQ(kill(first, SIGKILL), 0);
  // The lost session is closed for the caller, the end is logged, a new process serves.
  EXPECT_TRUE(test::WaitUntil([&] { return FSeen.Sessions.load() == 0; }, 10000));
  EXPECT_TRUE(test::WaitUntil([&] { return FSeen.HasLog("the bridge process ended (signal 9"); }, 10000));
  // A new bridge process with a different pid replaces the killed one.
  ASSERT_TRUE(test::WaitUntil([&] { return server.BridgePid() > 0 && server.BridgePid() != first; }, 10000));
  // The new bridge must listen again before the client can reconnect.
  ASSERT_TRUE(server.WaitListening(test::kNodeStartMs));
  // Sent after the restart, and the read below must show this value, 43, not 42.
  Update(0, Value(43.0));
  std::string answer;
  // The new bridge may not accept connections at once, so the connect is retried for up to 20000
  // ms.
  ASSERT_TRUE(test::WaitUntil([&] { return (answer = Connect(peer)) == "ok"; }, 20000)) << answer;
  EXPECT_EQ(peer.Command("read " + Node(0)), "ok Double Good 43 access=1");
  EXPECT_TRUE(test::WaitUntil([&] { return FSeen.Sessions.load() == 1; }));
}

}  // namespace
}  // namespace zorvu
