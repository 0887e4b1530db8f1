// The SNMP device in the engine against snmpd behind the conformance relay, in SNMPv1: an
// object the agent lacks fails its block with an error status, and "alltagsbad" says
// whether that fails every block; the device has no "ID" tag, the agent being the channel's.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "PathRig.h"
#include "OutsidePeers.h"
#include "tests/unit/channels/LogCapture.h"

namespace zorvu::conformance {
// Named, not anonymous: the folder compiles as unity groups, where file-local helpers would meet.
namespace snmp_path {

class SnmpPath : public TPathRig {
 protected:
  // sysName read once a minute; an object snmpd lacks read every 200 ms, in a block of its own.
  void Start(const std::string& ADeviceAttrs) {
    Agent = MakeSnmpPeer();
    std::string channel = Agent->ChannelXml("A", 500);
    channel.replace(channel.find("snmpversion=\"1\""), 15, "snmpversion=\"0\"");
    StartEngine(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>" + channel +
            "</channels><groups/><devices><device type=\"snmp\" name=\"Agent\" channel=\"A\" trycount=\"0\" "
            "trydelay=\"200\" " + ADeviceAttrs + "><groups><group name=\"G\"/></groups><tags>"
            "<tag name=\"Name\" type=\"8\" group=\"G\" access=\"1\" oid=\"1.3.6.1.2.1.1.5.0\" asntype=\"4\" "
            "period=\"60000\" rperiod=\"60000\"/>"
            "<tag name=\"Missing\" type=\"3\" group=\"G\" access=\"1\" oid=\"1.3.6.1.2.1.1.99.0\" asntype=\"2\" "
            "period=\"200\" rperiod=\"200\"/></tags></device></devices></root>\n");
  }
  void TearDown() override {
    TPathRig::TearDown();
    Agent.reset();
  }
  TTag* Tag(const std::string& AName) const { return Engine->Tag("Agent", AName); }

  std::unique_ptr<TPeer> Agent;
};

TEST_F(SnmpPath, AnErrorStatusFailsItsBlockOrEveryBlockAsAllTagsBadSays) {
  const struct {
    const char* Attrs;
    uint16_t NameQuality;
    bool Connected;
  } cases[] = {{"alltagsbad=\"true\"", 192, true}, {"alltagsbad=\"false\"", 24, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Attrs);
    Start(c.Attrs);
    TTag* name = Tag("Name");
    TTag* missing = Tag("Missing");
    ASSERT_TRUE(Eventually([&] { return !name->GetValue().IsNull(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(Eventually([&] { return missing->GetQuality() == 24; }, std::chrono::seconds(20)))
        << missing->GetQuality();
    EXPECT_TRUE(Eventually([&] { return name->GetQuality() == c.NameQuality; })) << name->GetQuality();
    TTag* connected = Engine->SystemTag("Agent", "Connected");
    EXPECT_TRUE(Eventually([&] { return TDevice::TagBool(connected) == c.Connected; }));
    // The error status fails the block as silence does, and the log names the OID it refused.
    EXPECT_TRUE(Log->WaitFor("Агент SNMP вернул ошибку 2, OID = \"1.3.6.1.2.1.1.99.0\"", 1, 10000))
        << ::testing::PrintToString(Log->Lines());
    // The agent is the channel's: the device has no address of its own.
    EXPECT_EQ(Engine->SystemTag("Agent", "ID"), nullptr);
    TearDown();
  }
}

}  // namespace
}  // namespace zorvu::conformance
