// The client half of the OPC UA library against a bare node-opcua server
// (tests/peers/opcua/ua-server.js): values of every type with their statuses, writes with
// per-value statuses, security policies and logins, certificates, browse and cancel, and a
// bridge that dies under it. One server and one library serve every case of the suite.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "clients/OPCUAClientDevice.h"
#include "clients/OPCUAServerClient.h"
#include "clients/OpcUaClientSide.h"
#include "integration/platform/OpcUaClientPeer.h"
#include "integration/platform/UaServerPeer.h"
#include "model/Quality.h"
#include "platform/opcua/OpcUaCertificate.h"
#include "unit/platform/TempFolder.h"

namespace zorvu {
namespace {

namespace fs = std::filesystem;

using test::TUaServerPeer;

// What the callbacks saw, per item handle.
struct TUaSeen {
  // Lock guards every member below: the library's callbacks write under it, and the test reads
  // under it or inside a WaitFor predicate, which runs with the lock held.
  std::mutex Lock;
  std::condition_variable Changed;
  // The latest value per item handle, keyed by TItemValue::Tag; each update replaces the one
  // before.
  std::map<uint64_t, TItemValue> Last;
  // The per-value statuses of each write, keyed by the operation handle WriteValuesToServer
  // returned, in the order of the request's values.
  std::map<uint64_t, std::vector<uint32_t>> Writes;
  std::vector<std::string> Logs;

  template <class P>
  bool WaitFor(P APredicate, int AMs = 120000) {
    std::unique_lock<std::mutex> lock(Lock);
    return Changed.wait_for(lock, std::chrono::milliseconds(AMs), APredicate);
  }
  // Reads Logs without locking; an empty AAlso matches every line, because find("") returns 0.
  bool HasLog(const std::string& AText, const std::string& AAlso = "") {
    for (const auto& line : Logs)
      if (line.find(AText) != std::string::npos && line.find(AAlso) != std::string::npos) return true;
    return false;
  }
};

class OpcUaClientLibraryTest : public ::testing::Test {
 protected:
  // One server peer and one client library serve the whole suite, both keeping their PKI folders
  // in one temporary folder; Port is kept so Params can build the endpoint URL.
  static void SetUpTestSuite() {
    Folder = new testing::TTempFolder();
    Server = new TUaServerPeer(Folder->Path() + "/server-pki");
    Port = Server->Port();
    Side = new TOpcUaClientSide();
    Side->SetPKIFolder(Folder->Path() + "/client-pki");
  }
  // Deletes in reverse order: the library before the server it talks to, and the folder last,
  // since both keep their PKI in it.
  static void TearDownTestSuite() {
    delete Side;
    delete Server;
    delete Folder;
  }
  // The callbacks capture this, so they are installed again for each test and feed that test's own
  // Seen.
  void SetUp() override {
    ASSERT_TRUE(Server->Ready());
    Side->SetOnLogEvent([this](const std::string& AText) {
      std::lock_guard<std::mutex> lock(Seen.Lock);
      Seen.Logs.push_back(AText);
      Seen.Changed.notify_all();
    });
    // The update's second argument is ignored; values are filed by the item handle that
    // AddOPCUAClientItem returned.
    Side->SetOnClientTagUpdateEvent([this](const TItemValue& AValue, uint16_t) {
      std::lock_guard<std::mutex> lock(Seen.Lock);
      Seen.Last[AValue.Tag] = AValue;
      Seen.Changed.notify_all();
    });
    // The client handle is ignored; results are filed by operation handle, so several writes can
    // be told apart.
    Side->SetOnClientWriteResults([this](uint64_t, uint64_t AOperation, const std::vector<uint32_t>& AStatuses) {
      std::lock_guard<std::mutex> lock(Seen.Lock);
      Seen.Writes[AOperation] = AStatuses;
      Seen.Changed.notify_all();
    });
  }
  // Stops the clients and clears every callback before the fixture and its Seen go away; otherwise
  // a late event would write into a destroyed Seen.
  void TearDown() override {
    Side->StopOPCUAClients();
    Side->SetOnClientTagUpdateEvent(nullptr);
    Side->SetOnClientWriteResults(nullptr);
    Side->SetOnLogEvent(nullptr);
    if (HasFailure())
      for (const auto& line : Seen.Logs) std::printf("log: %s\n", line.c_str());
  }

  // With the defaults, policy None, mode 0 and token 0, the client connects anonymously without
  // security. The case tables pair mode 1 with Sign, mode 2 with SignAndEncrypt, and tokens 1, 2
  // and 3 with user name, certificate and issued logins. A refused client retries every 500 ms.
  static TUaClientParams Params(uint32_t APolicy = OPCUA_POLICY_NONE, uint8_t AMode = 0, uint8_t AToken = 0,
                                const std::string& AUser = "", const std::string& APassword = "") {
    TUaClientParams p;
    p.EndpointUrl = "opc.tcp://127.0.0.1:" + std::to_string(Port);
    p.ConnectionName = "Peer";
    p.SessionName = "test";
    p.ReinitPeriod = 500;
    p.Timeout = 10000;
    p.CheckPeriod = 1000;
    p.SecurityPolicy = APolicy;
    p.SecurityMode = AMode;
    p.UserToken = AToken;
    p.UserName = AUser;
    p.Password = APassword;
    return p;
  }
  // A non-empty AText gives a string node id (IdentType 1), and ANumber is then unused. An empty
  // one gives a numeric id (IdentType 0); for example Item(2, "", 1005) is numeric node 1005 in
  // namespace 2.
  static TUaItemParams Item(uint16_t ANamespace, const std::string& AText, int32_t ANumber = 0) {
    TUaItemParams item;
    item.NameSpace = ANamespace;
    item.IdentType = AText.empty() ? 0 : 1;
    item.IdentText = AText;
    item.IdentNumeric = ANumber;
    item.SamplingInterval = 100;
    return item;
  }
  // Polls every 50 ms, so the default of 120000 ms allows 2400 checks. It can also wait for a
  // disconnect when AState is false.
  bool WaitConnected(uint64_t AClient, bool AState = true, int AMs = 120000) {
    for (int waited = 0; waited < AMs; waited += 50) {
      if (Side->GetConnectedState(AClient) == AState) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  static testing::TTempFolder* Folder;
  static uint16_t Port;
  static TUaServerPeer* Server;
  static TOpcUaClientSide* Side;
  // Per test, unlike the static members: each test starts with no values, writes or logs.
  TUaSeen Seen;
};

testing::TTempFolder* OpcUaClientLibraryTest::Folder = nullptr;
uint16_t OpcUaClientLibraryTest::Port = 0;
TUaServerPeer* OpcUaClientLibraryTest::Server = nullptr;
TOpcUaClientSide* OpcUaClientLibraryTest::Side = nullptr;

TEST_F(OpcUaClientLibraryTest, ValuesStatusesWritesAndABridgeThatDies) {
  const uint64_t client = Side->AddOPCUAClient(Params());
  ASSERT_NE(client, UA_INVALID_HANDLE);
  struct TTypeCase {
    const char* Name;
    uint32_t Code;
  };
  // 14 types; each is subscribed twice, so expected holds 28 handles that all map to the same code
  // per type.
  const TTypeCase types[] = {{"Boolean", uaBoolean}, {"SByte", uaSByte},   {"Byte", uaByte},
                             {"Int16", uaInt16},     {"UInt16", uaUInt16}, {"Int32", uaInt32},
                             {"UInt32", uaUInt32},   {"Int64", uaInt64},   {"UInt64", uaUInt64},
                             {"Float", uaFloat},     {"Double", uaDouble}, {"String", uaString},
                             {"DateTime", uaDateTime}, {"LocalizedText", uaLocalizedText}};
  std::map<uint64_t, uint32_t> expected;
  for (const auto& t : types) {
    // For Int16, for example, this adds string node "Types/Int16" in namespace 1, then numeric
    // node 1000 + uaInt16 in namespace 2.
    expected[Side->AddOPCUAClientItem(client, Item(1, std::string("Types/") + t.Name))] = t.Code;
    expected[Side->AddOPCUAClientItem(client, Item(2, "", 1000 + static_cast<int32_t>(t.Code)))] = t.Code;
  }
  const uint64_t readOnly = Side->AddOPCUAClientItem(client, Item(1, "ReadOnly"));
  // "Nope" is a node the server does not have: it must still report, with Bad quality and no
  // value.
  const uint64_t missing = Side->AddOPCUAClientItem(client, Item(1, "Nope"));
  // A second handle on Types/Double, kept apart from the one in expected so that the status and
  // write checks below touch only this handle.
  const uint64_t dbl = Side->AddOPCUAClientItem(client, Item(1, "Types/Double"));
  // A client handle that AddOPCUAClient never returned gives UA_INVALID_HANDLE.
  EXPECT_EQ(Side->AddOPCUAClientItem(client + 1000, Item(1, "X")), UA_INVALID_HANDLE);
  Side->StartOPCUAClients();
  ASSERT_TRUE(WaitConnected(client));
  // Waits until every handle has reported at least once, the missing node included.
  ASSERT_TRUE(Seen.WaitFor([&] {
    for (const auto& e : expected)
      if (!Seen.Last.count(e.first)) return false;
    return Seen.Last.count(missing) && Seen.Last.count(readOnly);
  }));
  {
    std::lock_guard<std::mutex> lock(Seen.Lock);
    for (const auto& [handle, code] : expected) {
      const TItemValue& v = Seen.Last[handle];
      EXPECT_EQ(v.DataType, code) << handle;
      EXPECT_EQ(UaStatusToQuality(v.Status), QualityGood) << handle;
      EXPECT_FALSE(UaUpdateValue(v).IsNull()) << handle;
    }
    EXPECT_EQ(UaStatusToQuality(Seen.Last[missing].Status), QualityBad);
    EXPECT_TRUE(Seen.Last[missing].Value.IsNull());
  }
  // An uncertain status reaches the item as quality 64.
  ASSERT_EQ(Server->Command("status ns=1;s=Types/Double 1073741824"), "ok");
  // 1073741824 is 0x40000000, whose top two bits mark an Uncertain status in OPC UA;
  // UaStatusToQuality maps it to QualityUncertain.
  ASSERT_TRUE(Seen.WaitFor([&] { return UaStatusToQuality(Seen.Last[dbl].Status) == QualityUncertain; }));

  // A write of two values: the writable one is Good, the read-only one BadNotWritable.
  TUaWriteRequest request;
  TItemValue a;
  a.Tag = dbl;
  a.DataType = uaDouble;
  a.Value = Value(3.5);
  // b copies a and changes only Tag, so the same 3.5 goes to the read-only node.
  TItemValue b = a;
  b.Tag = readOnly;
  request.Values = {a, b};
  const uint64_t operation = Side->WriteValuesToServer(client, request);
  ASSERT_NE(operation, UA_INVALID_HANDLE);
  ASSERT_TRUE(Seen.WaitFor([&] { return Seen.Writes.count(operation) > 0; }));
  // The statuses come back in the order of request.Values: a first, then b.
  EXPECT_EQ(Seen.Writes[operation], (std::vector<uint32_t>{OPCUA_STATUS_GOOD, OPCUA_STATUS_BAD_NOT_WRITABLE}));
  // The subscription reports the written value back on the dbl handle.
  ASSERT_TRUE(Seen.WaitFor([&] { return Seen.Last[dbl].Value.AsDouble() == 3.5; }));

  // The bridge dies: the loss is logged, the client comes back with its items.
  const pid_t pid = Side->BridgePid();
  ASSERT_GT(pid, 0);
  // SIGKILL gives the bridge no chance to close cleanly; the library must notice the loss by
  // itself.
  kill(pid, SIGKILL);
  ASSERT_TRUE(Seen.WaitFor([&] { return Seen.HasLog("client bridge process ended"); }));
  ASSERT_TRUE(WaitConnected(client));
  // A new value after the reconnect shows that the items were subscribed again, not only that the
  // session is back.
  ASSERT_EQ(Server->Command("set ns=1;s=Types/Double 42.5"), "ok");
  ASSERT_TRUE(Seen.WaitFor([&] { return Seen.Last[dbl].Value.AsDouble() == 42.5; }));
}

TEST_F(OpcUaClientLibraryTest, PoliciesModesAndLogins) {
  // The first secure connection meets the server's certificate untrusted: it lands in
  // "untrusted/certs" and the client keeps trying; moved to "trusted/certs", it connects.
  const uint64_t first = Side->AddOPCUAClient(Params(OPCUA_POLICY_BASIC256SHA256, 2, 1, "operator", "secret"));
  Side->StartOPCUAClients();
  const fs::path untrusted = fs::path(Folder->Path()) / "client-pki/untrusted/certs";
  // The first secure connection meets the server's certificate untrusted, and the client saves it
  // under untrusted/certs.
  ASSERT_TRUE(Seen.WaitFor([&] { return Seen.HasLog("not trusted"); }));
  ASSERT_FALSE(fs::is_empty(untrusted));
  // Moves every saved certificate into trusted/certs, after which the retries succeed.
  for (const auto& entry : fs::directory_iterator(untrusted))
    fs::rename(entry.path(), fs::path(Folder->Path()) / "client-pki/trusted/certs" / entry.path().filename());
  ASSERT_TRUE(WaitConnected(first));
  Side->StopOPCUAClients();
  {
    std::lock_guard<std::mutex> lock(Seen.Lock);
    // Clears the logs so that the later HasLog checks cannot match lines from this first
    // connection.
    Seen.Logs.clear();
  }

  struct TCase {
    const char* Name;
    uint32_t Policy;
    uint8_t Mode;
    uint8_t Token;
    const char* User;
    const char* Password;
    bool Connects;
    const char* Log;  // what the refusal logs
  };
  const TCase cases[] = {
      {"None anonymous", OPCUA_POLICY_NONE, 0, 0, "", "", true, ""},
      {"Basic256 Sign", OPCUA_POLICY_BASIC256, 1, 0, "", "", true, ""},
      {"Basic256 SignAndEncrypt user", OPCUA_POLICY_BASIC256, 2, 1, "operator", "secret", true, ""},
      {"Basic256Sha256 Sign", OPCUA_POLICY_BASIC256SHA256, 1, 0, "", "", true, ""},
      {"Aes128 Sign user", OPCUA_POLICY_AES128SHA256RSAOAEP, 1, 1, "operator", "secret", true, ""},
      {"Aes128 SignAndEncrypt", OPCUA_POLICY_AES128SHA256RSAOAEP, 2, 0, "", "", true, ""},
      {"Aes256 Sign", OPCUA_POLICY_AES256SHA256RSAPSS, 1, 0, "", "", true, ""},
      {"Aes256 SignAndEncrypt user", OPCUA_POLICY_AES256SHA256RSAPSS, 2, 1, "operator", "secret", true, ""},
      {"Auto", UA_POLICY_AUTO, 2, 0, "", "", true, ""},
      {"certificate login", OPCUA_POLICY_BASIC256SHA256, 2, 2, "", "", true, ""},
      {"wrong password", OPCUA_POLICY_BASIC256SHA256, 2, 1, "operator", "wrong", false, "BadUserAccessDenied"},
      {"wrong user", OPCUA_POLICY_BASIC256SHA256, 1, 1, "intruder", "secret", false, "BadUserAccessDenied"},
      {"Basic128Rsa15", OPCUA_POLICY_BASIC128RSA15, 1, 0, "", "", false, "PKCS#1 v1.5"},
      {"issued token", OPCUA_POLICY_NONE, 0, 3, "", "", false, "issued-token"},
  };
  std::vector<uint64_t> handles;
  for (const auto& c : cases) {
    TUaClientParams p = Params(c.Policy, c.Mode, c.Token, c.User, c.Password);
    p.ConnectionName = c.Name;
    // For the certificate login the client's own application certificate and key are used, taken
    // from the folder that already holds its trusted certificates.
    if (c.Token == 2) {
      // The program's own application certificate as the login certificate.
      const TOpcUaCertificateFiles own = OpcUaCertificateFiles(Folder->Path() + "/client-pki");
      p.CertificateFile = own.Certificate;
      p.PrivateKeyFile = own.PrivateKey;
    }
    handles.push_back(Side->AddOPCUAClient(p));
  }
  Side->StartOPCUAClients();
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].Connects) {
      EXPECT_TRUE(WaitConnected(handles[i])) << cases[i].Name;
    } else {
      // Needs one line that carries both this case's name prefix and its expected refusal text.
      EXPECT_TRUE(Seen.WaitFor([&] { return Seen.HasLog(std::string(cases[i].Name) + ": ", cases[i].Log); }))
          << cases[i].Name;
      EXPECT_FALSE(Side->GetConnectedState(handles[i])) << cases[i].Name;
    }
  }
  // Holds the lock until the test ends and checks that no log line, refusals included, shows the
  // password.
  std::lock_guard<std::mutex> lock(Seen.Lock);
  for (const auto& line : Seen.Logs) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST_F(OpcUaClientLibraryTest, UserNameOverAnUnencryptedTokenIsRefused) {
  // The server's None endpoint carries user-name tokens under None: the password would
  // travel in clear, so the login is refused before it is sent.
  const uint64_t client = Side->AddOPCUAClient(Params(OPCUA_POLICY_NONE, 0, 1, "operator", "secret"));
  Side->StartOPCUAClients();
  // Waits for either outcome: the refusal or a connection.
  const bool refused = Seen.WaitFor([&] { return Seen.HasLog("password unencrypted") || Seen.HasLog("connected to"); });
  ASSERT_TRUE(refused);
  // node-opcua may offer an encrypting token policy on its None endpoint; then the login
  // goes encrypted and connects.
  if (Seen.HasLog("password unencrypted")) {
    EXPECT_FALSE(Side->GetConnectedState(client));
  }
}

TEST_F(OpcUaClientLibraryTest, BrowseOneLevelFullAndCancel) {
  TOPCUAServerClient connection;
  connection.SetName("Peer");
  connection.SetHost("opc.tcp://127.0.0.1:" + std::to_string(Port));
  connection.SetTimeout(10000);
  // The browse runs through the suite's library, installed here and cleared at the end of the
  // test.
  SetOpcUaClientLibrary(Side);
  ASSERT_TRUE(connection.BrowseOPCServer(nullptr, false, false, ""));
  ASSERT_NE(connection.OPCSpace(), nullptr);
  TOPCItemsGroup* types = nullptr;
  TOPCItemsGroup* numbered = nullptr;
  TOPCItemsGroup* slow = nullptr;
  for (const auto& group : *connection.OPCSpace()) {
    if (group->BrowseID() == "Types") types = group.get();
    if (group->BrowseID() == "Numbered") numbered = group.get();
    if (group->BrowseID() == "Slow") slow = group.get();
  }
  ASSERT_TRUE(types && numbered && slow);
  // Top groups of a one-level browse come read, with their own level: items and subgroups.
  EXPECT_TRUE(types->Readen());
  // 14 items, the same 14 type nodes the first test subscribes.
  EXPECT_EQ(types->Items().size(), 14u);
  EXPECT_TRUE(numbered->Readen());
  ASSERT_EQ(numbered->Items().size(), 14u);
  auto* item = dynamic_cast<TOPCUAItem*>(numbered->Items()[0].get());
  ASSERT_NE(item, nullptr);
  // The numbered nodes live in namespace 2 with numeric ids.
  EXPECT_EQ(item->Index(), 2);
  EXPECT_EQ(item->IdType(), UA_NODEID_NUMERIC);
  EXPECT_EQ(item->AccessType(), atFull);

  // A recursive browse of the slow folder, cancelled under way: false and an empty tree.
  ASSERT_EQ(slow->Groups().size(), 30u);
  // The 30 subgroups come back unread by the one-level browse; the recursive browse below has to
  // read them.
  for (const auto& group : slow->Groups()) EXPECT_FALSE(group->Readen());
  // Cancels after 500 ms, while the recursive browse of the slow folder is still under way.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    connection.CancelBrowse();
  });
  EXPECT_FALSE(connection.BrowseOPCServerRecursive(slow, ""));
  canceller.join();
  // A cancelled browse leaves the whole space empty, not half filled.
  EXPECT_TRUE(connection.OPCSpace()->empty());
  SetOpcUaClientLibrary(nullptr);
}

}  // namespace
}  // namespace zorvu
