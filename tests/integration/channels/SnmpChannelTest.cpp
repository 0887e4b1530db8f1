// The SNMP channel against a real snmpd on 127.0.0.1 (v1, v2c, v3 with and without
// authentication and privacy), and against a silent UDP socket for time-outs.
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "channels/ChannelDevices.h"
#include "channels/SNMPChannel.h"
#include "foundation/ByteUtils.h"
#include "foundation/Clock.h"
#include "foundation/Runtime.h"
#include "model/AppStateUnit.h"
#include "tests/integration/channels/SnmpAgent.h"
#include "tests/integration/channels/TcpPeer.h"
#include "tests/unit/channels/ChannelDeviceKit.h"
#include "tests/unit/channels/LogCapture.h"

namespace zorvu {
namespace {

using namespace test;

// Tasks of one test with their SNMP records.
class TSnmpTasks {
 public:
  // Adds one task to the channel's write or read queue, and its SNMP record holds the single
  // varbind. Both live in deques, where emplace_back never moves existing elements, so the
  // returned reference and the pointer the queue keeps stay valid as more tasks are queued.
  TChannelTask& Queue(TChannel& channel, bool write, const TSNMPMib& mib) {
    TSNMPTaskData& data = FData.emplace_back();
    data.SetWriteable(write);
    data.Query.MIBs = {mib};
    TChannelTask& task = FTasks.emplace_back();
    // The task carries the record as its data block, and Data() casts it back to read the query
    // the channel filled in and the reply it stored.
    task.SetData(static_cast<TBlock*>(&data));
    task.SetWriteable(write);
    // A fresh task starts with no received bytes; the silent-agent tests check that RecSize is
    // still 0 after a time-out.
    task.SetRecSize(0);
    task.SetActive(true);
    (write ? channel.WriteQueue() : channel.ReadQueue()).Add(&task);
    return task;
  }
  // Valid only for tasks made by Queue, whose data block is a TSNMPTaskData.
  static TSNMPTaskData& Data(TChannelTask& task) { return *static_cast<TSNMPTaskData*>(task.Data()); }
  // Polls with WaitUntil, using a limit of 20000, until the task reports finished; false means the
  // channel never ended it.
  static bool Finished(TChannelTask& task) {
    return WaitUntil([&] { return task.Finished(); }, 20000);
  }

 private:
  std::deque<TSNMPTaskData> FData;
  std::deque<TChannelTask> FTasks;
};

// The hex form of a secret's bytes, so the log checks also catch a secret that is written as a hex
// dump rather than as text.
std::string Hex(const std::string& text) {
  return BytesToHexStr(text.data(), static_cast<int>(text.size()), true);
}

class SnmpChannelTest : public ::testing::Test {
 protected:
  // One snmpd serves the whole suite; deleting the agent kills it. Values written by one test,
  // such as sysContact or sysName, remain on the agent for the next test.
  static void SetUpTestSuite() { Agent = new TSnmpAgent(); }
  static void TearDownTestSuite() {
    delete Agent;
    Agent = nullptr;
  }
  void SetUp() override {
    // A failed start makes every test in the suite fail here, before it touches the channel.
    ASSERT_TRUE(Agent->Running()) << "snmpd did not start";
    // The traffic filter in Traffic() matches lines by this name followed by ';'.
    Channel.SetName("Агент");
    Channel.SetHost("127.0.0.1");
    Channel.SetPort(Agent->Port());
    Channel.SetTimeout(3000);
    Channel.SetReadCommunity(SNMP_READ_COMMUNITY);
    Channel.SetWriteCommunity(SNMP_WRITE_COMMUNITY);
  }
  // Switches the channel to SNMPv3 and copies the user's security level, auth and privacy types,
  // and both passwords.
  void UseUser(const TSnmpUser& user) {
    Channel.SetVersion(SNMP_V3);
    Channel.SetUser(user.Name);
    Channel.SetAtrLevel(user.Level);
    Channel.SetAtrType(user.Auth);
    Channel.SetPrivacyType(user.Priv);
    Channel.SetPassword(user.Password);
    Channel.SetCryptPassword(user.PrivPassword);
  }
  // The traffic lines of the channel's log source.
  std::vector<std::string> Traffic() const {
    // A line is kept when it starts with "Агент;" (rfind at position 0 is a prefix test) and
    // contains ";SEND;" or ";REC;".
    std::vector<std::string> lines;
    for (const std::string& line : Log.Lines())
      if (line.rfind("Агент;", 0) == 0 && (line.find(";SEND;") != std::string::npos ||
                                            line.find(";REC;") != std::string::npos))
        lines.push_back(line);
    return lines;
  }

  static TSnmpAgent* Agent;
  TRuntimeScope Scope;
  TLogCapture Log;
  TSNMPChannel Channel;
  TSnmpTasks Tasks;
};
TSnmpAgent* SnmpChannelTest::Agent = nullptr;

// One row of the version matrix. For v1 and v2c, User is null and the communities from SetUp
// apply.
struct TAccessCase {
  const char* Name;
  int32_t Version;
  const TSnmpUser* User;  // SNMPv3 only
};

const TAccessCase AccessCases[] = {
    {"v1", SNMP_V1, nullptr},
    {"v2c", SNMP_V2C, nullptr},
    {"v3 noAuthNoPriv", SNMP_V3, &SNMP_USER_NOAUTH},
    {"v3 MD5/DES", SNMP_V3, &SNMP_USER_MD5DES},
    {"v3 SHA/AES", SNMP_V3, &SNMP_USER_SHAAES},
};

// Each of the five cases makes three exchanges (get, set, read-back), so at least 15 requests and
// 15 replies must show in the traffic log.
TEST_F(SnmpChannelTest, GetAndSetInEveryVersionWithoutSecretsInTheTrafficLog) {
  for (const TAccessCase& c : AccessCases) {
    SCOPED_TRACE(c.Name);
    // The same fixture channel is started and stopped once per case; settings from an earlier
    // case, such as the v3 user, carry over unless overwritten.
    TSNMPChannel& channel = Channel;
    channel.SetVersion(c.Version);
    if (c.User) UseUser(*c.User);
    channel.Start();

    TChannelTask& get = Tasks.Queue(channel, false, {OID_SYS_DESCR, "", ASN1_NULL});
    ASSERT_TRUE(TSnmpTasks::Finished(get));
    const TSNMPTaskData& read = TSnmpTasks::Data(get);
    EXPECT_EQ(read.Query.PDUType, PDUGetRequest);
    EXPECT_EQ(read.Reply.PDUType, PDUGetResponse);
    EXPECT_EQ(read.Reply.ErrorStatus, 0);
    ASSERT_EQ(read.Reply.MIBs.size(), 1u);
    EXPECT_EQ(read.Reply.MIBs[0].OID, OID_SYS_DESCR);
    EXPECT_EQ(read.Reply.MIBs[0].ValueType, ASN1_OCTSTR);
    EXPECT_FALSE(read.Reply.MIBs[0].Value.empty());
    EXPECT_EQ(channel.ConnectedState(), csConnected);
    EXPECT_EQ(channel.ClientBandwidthLimit(), 0u) << "Interval 0: no limit";

    // The case name makes each written contact different, so the read-back proves this case's
    // SetRequest reached the agent and not an earlier one.
    const std::string contact = std::string("Иванов ") + c.Name;
    TChannelTask& set = Tasks.Queue(channel, true, {OID_SYS_CONTACT, contact, ASN1_OCTSTR});
    ASSERT_TRUE(TSnmpTasks::Finished(set));
    const TSNMPTaskData& written = TSnmpTasks::Data(set);
    EXPECT_EQ(written.Query.PDUType, PDUSetRequest);
    EXPECT_EQ(written.Reply.PDUType, PDUGetResponse);
    EXPECT_EQ(written.Reply.ErrorStatus, 0);

    TChannelTask& back = Tasks.Queue(channel, false, {OID_SYS_CONTACT, "", ASN1_NULL});
    ASSERT_TRUE(TSnmpTasks::Finished(back));
    ASSERT_EQ(TSnmpTasks::Data(back).Reply.MIBs.size(), 1u);
    EXPECT_EQ(TSnmpTasks::Data(back).Reply.MIBs[0].Value, contact);

    // SNMPv3 messages carry a user instead of a community, so the community check applies only to
    // v1 and v2c.
    if (c.Version != SNMP_V3) {
      EXPECT_EQ(read.Query.Community, SNMP_READ_COMMUNITY);
      EXPECT_EQ(written.Query.Community, SNMP_WRITE_COMMUNITY);
    }
    channel.Stop();
  }

  // Every exchange shows in the traffic log, request and reply, with the communities
  // masked; no secret reaches any line of any log.
  const std::vector<std::string> traffic = Traffic();
  int sent = 0, received = 0;
  for (const std::string& line : traffic) {
    sent += line.find(";SEND;") != std::string::npos;
    received += line.find(";REC;") != std::string::npos;
  }
  EXPECT_GE(sent, 15);
  EXPECT_GE(received, 15);
  // The first traffic line is the first v1 request. It names the agent's address and port before
  // the SEND marker.
  EXPECT_NE(traffic.front().find("127.0.0.1:" + std::to_string(Agent->Port()) + ";SEND;"), std::string::npos);
  // The communities appear masked with asterisks.
  EXPECT_NE(traffic.front().find("**"), std::string::npos) << traffic.front();
  // Every log line is checked, not only traffic lines, for the plain and hex form of each
  // community and v3 password.
  for (const std::string& line : Log.Lines())
    for (const std::string& secret : {std::string(SNMP_READ_COMMUNITY), std::string(SNMP_WRITE_COMMUNITY),
                                     std::string(SNMP_USER_MD5DES.Password), std::string(SNMP_USER_MD5DES.PrivPassword),
                                     std::string(SNMP_USER_SHAAES.Password), std::string(SNMP_USER_SHAAES.PrivPassword)}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
      EXPECT_EQ(line.find(Hex(secret)), std::string::npos) << line;
    }
}

TEST_F(SnmpChannelTest, AgentTellsReadCommunityFromWriteCommunity) {
  // With the read community as the write community the agent refuses the SetRequest:
  // the channel does send writes with the write community.
  Channel.SetVersion(SNMP_V2C);
  // Only rocommunity grants the read community, so the agent answers the Set with a GetResponse
  // carrying a nonzero error status. That is a valid reply, so the channel stays connected.
  Channel.SetWriteCommunity(SNMP_READ_COMMUNITY);
  Channel.Start();
  TChannelTask& set = Tasks.Queue(Channel, true, {OID_SYS_NAME, "refused", ASN1_OCTSTR});
  ASSERT_TRUE(TSnmpTasks::Finished(set));
  EXPECT_EQ(TSnmpTasks::Data(set).Reply.PDUType, PDUGetResponse);
  EXPECT_NE(TSnmpTasks::Data(set).Reply.ErrorStatus, 0);
  EXPECT_EQ(Channel.ConnectedState(), csConnected);
}

// A wrong auth password with a short time-out. The agent may drop the request, so the task can
// also end by time-out.
TEST_F(SnmpChannelTest, WrongSnmpV3PasswordGivesNoValues) {
  UseUser(SNMP_USER_SHAAES);
  Channel.SetPassword("not-the-password");
  Channel.SetTimeout(500);
  Channel.Start();
  TChannelTask& get = Tasks.Queue(Channel, false, {OID_SYS_DESCR, "", ASN1_NULL});
  ASSERT_TRUE(TSnmpTasks::Finished(get));
  const TSNMPRec& reply = TSnmpTasks::Data(get).Reply;
  // The agent answers with a report (wrong digest) or not at all; never with the value.
  EXPECT_TRUE(reply.PDUType == PDUReport || reply.PDUType == 0) << int(reply.PDUType);
  // No value for sysDescr may reach the reply in either case.
  EXPECT_EQ(reply.MIBByOID(OID_SYS_DESCR), nullptr);
  // The wrong password itself must not be logged either.
  for (const std::string& line : Log.Lines()) EXPECT_EQ(line.find("not-the-password"), std::string::npos) << line;
}

// IDs are counted from 1 after Start and shared by reads and writes.
TEST_F(SnmpChannelTest, RequestIdsStartAtOneAfterStartAndWrap) {
  Channel.SetVersion(SNMP_V2C);
  Channel.SetInterval(4);
  Channel.Start();
  // Queued together: both go out one after the other, without a pause.
  TChannelTask& read = Tasks.Queue(Channel, false, {OID_SYS_DESCR, "", ASN1_NULL});
  TChannelTask& write = Tasks.Queue(Channel, true, {OID_SYS_NAME, "node-1", ASN1_OCTSTR});
  ASSERT_TRUE(TSnmpTasks::Finished(read));
  ASSERT_TRUE(TSnmpTasks::Finished(write));
  const int32_t first = TSnmpTasks::Data(write).Query.ID;
  const int32_t second = TSnmpTasks::Data(read).Query.ID;
  // The worker may have picked the read before the write was queued.
  EXPECT_TRUE((first == 1 && second == 2) || (first == 2 && second == 1));
  EXPECT_EQ(TSnmpTasks::Data(read).Reply.ID, TSnmpTasks::Data(read).Query.ID);
  EXPECT_EQ(Channel.ClientBandwidthLimit(), 250u) << "Interval 4: 1000 / 4 bytes per second";

  // After SetRequestID(MaxRequestID), the next request carries 0x7FFFFFFE and the one after that
  // wraps to 1, not to 0 or a negative value.
  Channel.SetRequestID(TSNMPChannel::MaxRequestID);
  TChannelTask& last = Tasks.Queue(Channel, false, {OID_SYS_DESCR, "", ASN1_NULL});
  ASSERT_TRUE(TSnmpTasks::Finished(last));
  EXPECT_EQ(TSnmpTasks::Data(last).Query.ID, 0x7FFFFFFE);
  EXPECT_EQ(TSnmpTasks::Data(last).Reply.ID, 0x7FFFFFFE);
  TChannelTask& wrapped = Tasks.Queue(Channel, false, {OID_SYS_DESCR, "", ASN1_NULL});
  ASSERT_TRUE(TSnmpTasks::Finished(wrapped));
  EXPECT_EQ(TSnmpTasks::Data(wrapped).Query.ID, 1);
  EXPECT_EQ(TSnmpTasks::Data(wrapped).Reply.PDUType, PDUGetResponse);

  // Stop and Start reset the counter, so the next request carries ID 1 again.
  Channel.Stop();
  Channel.Start();
  TChannelTask& again = Tasks.Queue(Channel, false, {OID_SYS_DESCR, "", ASN1_NULL});
  ASSERT_TRUE(TSnmpTasks::Finished(again));
  EXPECT_EQ(TSnmpTasks::Data(again).Query.ID, 1);
}

// Privacy type 3DES is rejected before anything is sent. The task ends without values, is marked
// TASK_WITHDRAWN, the log names 3DES, the channel is disconnected, and no traffic is logged.
TEST_F(SnmpChannelTest, TripleDesIsRefusedWithAClearError) {
  UseUser(SNMP_USER_MD5DES);
  Channel.SetPrivacyType(Priv3DES);
  Channel.Start();
  TChannelTask& get = Tasks.Queue(Channel, false, {OID_SYS_DESCR, "", ASN1_NULL});
  ASSERT_TRUE(TSnmpTasks::Finished(get));
  EXPECT_TRUE(TSnmpTasks::Data(get).Reply.MIBs.empty());
  EXPECT_EQ(get.SendTime(), TASK_WITHDRAWN) << "never sent";
  EXPECT_TRUE(Log.WaitFor("3DES"));
  EXPECT_EQ(Channel.ConnectedState(), csDisconnected);
  EXPECT_TRUE(Traffic().empty());
}

// An agent that never answers: a UDP socket that only receives.
class SnmpSilentAgentTest : public ::testing::Test {
 protected:
  // No communities are set here, so the channel's defaults are used; a later test checks them as
  // "mondoca" and "gravex".
  void SetUp() override {
    ASSERT_TRUE(Silent.Valid());
    Channel.SetName("Агент");
    Channel.SetHost("127.0.0.1");
    Channel.SetPort(Silent.Port());
    Channel.SetVersion(SNMP_V2C);
  }
  TRuntimeScope Scope;
  TLogCapture Log;
  TUdpSocket Silent;
  TSNMPChannel Channel;
  TSnmpTasks Tasks;
};

TEST_F(SnmpSilentAgentTest, EachTaskEndsAfterTimeoutEmptyAndTheChannelStaysConnected) {
  // On the manual clock, the channel's time-outs move only with Advance, so the 5000 default can
  // be hit exactly: at 4999 the task is still open, and one more step ends it.
  std::shared_ptr<TManualClock> clock = InstallManualClock();
  EXPECT_EQ(Channel.Timeout(), 5000u) << "the default";
  Channel.Start();
  for (int round = 0; round < 2; ++round) {
    TChannelTask& get = Tasks.Queue(Channel, false, {OID_SYS_DESCR, "", ASN1_NULL});
    // Receive waits in real time on the socket and does not depend on the manual clock.
    std::vector<uint8_t> request = Silent.Receive();
    ASSERT_FALSE(request.empty());
    // A BER-encoded SNMP message is a SEQUENCE, whose first byte is 0x30.
    EXPECT_EQ(request[0], 0x30);
    EXPECT_FALSE(get.Finished());
    clock->Advance(4999);
    EXPECT_FALSE(get.Finished());
    clock->Advance(1);
    ASSERT_TRUE(TSnmpTasks::Finished(get));
    EXPECT_TRUE(TSnmpTasks::Data(get).Reply.MIBs.empty());
    // PDUType 0 and no varbinds mean nothing was received.
    EXPECT_EQ(TSnmpTasks::Data(get).Reply.PDUType, 0);
    EXPECT_EQ(get.RecSize(), 0u);
    EXPECT_EQ(Channel.ConnectedState(), csConnected);
  }
  // Two rounds mean two requests logged and no replies.
  EXPECT_EQ(Log.Count(";SEND;"), 2);
  EXPECT_EQ(Log.Count(";REC;"), 0);
}

TEST_F(SnmpSilentAgentTest, WritesGoFirstAndExchangesFollowWithoutAPause) {
  std::shared_ptr<TManualClock> clock = InstallManualClock();
  Channel.SetTimeout(100);
  Channel.Start();
  // This task keeps the channel waiting for a reply while the next two are queued.
  TChannelTask& busy = Tasks.Queue(Channel, false, {OID_SYS_DESCR, "", ASN1_NULL});
  ASSERT_FALSE(Silent.Receive().empty());
  // Queued while the channel waits for the first reply: the write goes before the read.
  TChannelTask& read = Tasks.Queue(Channel, false, {OID_SYS_DESCR, "", ASN1_NULL});
  TChannelTask& write = Tasks.Queue(Channel, true, {OID_SYS_NAME, "x", ASN1_OCTSTR});
  // After busy, each task's datagram must arrive before its 100 time-out is advanced. The order
  // busy, write, read gives IDs 1, 2 and 3.
  for (TChannelTask* task : {&busy, &write, &read}) {
    if (task != &busy) {
      ASSERT_FALSE(Silent.Receive().empty());
    }
    clock->Advance(100);
    ASSERT_TRUE(TSnmpTasks::Finished(*task));
  }
  EXPECT_EQ(TSnmpTasks::Data(busy).Query.ID, 1);
  EXPECT_EQ(TSnmpTasks::Data(write).Query.ID, 2);
  EXPECT_EQ(TSnmpTasks::Data(read).Query.ID, 3);
  EXPECT_EQ(TSnmpTasks::Data(write).Query.PDUType, PDUSetRequest);
  EXPECT_EQ(TSnmpTasks::Data(write).Query.Community, "mondoca") << "the default write community";
  EXPECT_EQ(TSnmpTasks::Data(read).Query.Community, "gravex");
}

TEST_F(SnmpSilentAgentTest, StopEndsAWaitForAReply) {
  // No manual clock is installed and the time-out is 600000, so only Stop can end this wait within
  // the test.
  Channel.SetTimeout(600000);
  Channel.Start();
  TChannelTask& get = Tasks.Queue(Channel, false, {OID_SYS_DESCR, "", ASN1_NULL});
  ASSERT_FALSE(Silent.Receive().empty());
  Channel.Stop();  // would wait for the time-out without the abort
  EXPECT_TRUE(get.Finished());
  EXPECT_TRUE(Log.WaitFor("Останов потока канала \"Агент (127.0.0.1:"));
}

TEST_F(SnmpSilentAgentTest, SnmpV3EngineDiscoveryTimesOutLikeAnyRequest) {
  // The clock is installed but never advanced: the v3 discovery still times out, because it waits
  // on the library's own clock.
  std::shared_ptr<TManualClock> clock = InstallManualClock();
  Channel.SetVersion(SNMP_V3);
  Channel.SetUser("nobody");
  Channel.SetTimeout(300);
  Channel.Start();
  TChannelTask& get = Tasks.Queue(Channel, false, {OID_SYS_DESCR, "", ASN1_NULL});
  ASSERT_FALSE(Silent.Receive().empty());
  // The discovery waits on the library's own clock.
  ASSERT_TRUE(TSnmpTasks::Finished(get));
  EXPECT_TRUE(TSnmpTasks::Data(get).Reply.MIBs.empty());
  EXPECT_EQ(Channel.ConnectedState(), csConnected);
}

// Writing the Timeout tag of the channel's pseudo device changes the channel's time-out for the
// next exchange.
TEST_F(SnmpSilentAgentTest, PseudoDeviceTimeoutWriteReachesTheNextExchange) {
  std::shared_ptr<TManualClock> clock = InstallManualClock();
  Channel.Start();
  AppState().SetRunning(true);
  std::unique_ptr<TChannelDevice> device = CreateChannelDevice(&Channel);
  ASSERT_NE(device, nullptr);
  // The device name is built from the channel name.
  EXPECT_EQ(device->Name(), "_System.Channels.Агент");
  device->Start(false);

  // After the write, the tag, the channel and a settings-change log line all show 2000. The
  // following request then ends at exactly 2000: open at 1999, finished one step later.
  EXPECT_EQ(WriteTag(*device, "Timeout", Value(uint32_t(2000))), S_OK);
  EXPECT_EQ(TagOf(*device, "Timeout")->GetRawValue().AsInt64(), 2000);
  EXPECT_EQ(Channel.Timeout(), 2000u);
  ASSERT_TRUE(Log.WaitFor("Смена настроек в канале Агент (127.0.0.1:"));

  TChannelTask& get = Tasks.Queue(Channel, false, {OID_SYS_DESCR, "", ASN1_NULL});
  ASSERT_FALSE(Silent.Receive().empty());
  clock->Advance(1999);
  EXPECT_FALSE(get.Finished());
  clock->Advance(1);
  // On failure, the whole log is printed to show why the task did not end.
  ASSERT_TRUE(TSnmpTasks::Finished(get)) << [&] { std::string all; for (auto& l : Log.Lines()) all += l + "\n"; return all; }();
  EXPECT_TRUE(TSnmpTasks::Data(get).Reply.MIBs.empty());
  EXPECT_EQ(Channel.ConnectedState(), csConnected);
  // Teardown runs in reverse: the device stops before the channel, and the running flag is cleared
  // last.
  device->Stop();
  Channel.Stop();
  AppState().SetRunning(false);
}

}  // namespace
}  // namespace zorvu
