// The SNMP channel's settings (defaults, the configuration element with its enciphered
// communities and passwords, copies), and the pure helpers under it: OID text, host
// text, and where the community sits in a datagram.
#include <gtest/gtest.h>

#include "channels/ChannelsList.h"
#include "channels/SNMPChannel.h"
#include "foundation/Crypter.h"
#include "foundation/Runtime.h"
#include "model/ConfigTree.h"

namespace zorvu {
namespace {

// Checks constructor defaults, the factory by type name, the defaults an empty element loads, a
// save and load round trip, a copy, and loading clear-text secrets.
TEST(SnmpChannelSettings, DefaultsElementAndCopies) {
  TRuntimeScope scope;
  TSNMPChannel fresh;
  EXPECT_EQ(fresh.ChannelType(), ctSNMP);
  EXPECT_EQ(fresh.Host(), "localhost");
  EXPECT_EQ(fresh.Port(), 161);
  EXPECT_EQ(fresh.Timeout(), 5000u);
  EXPECT_EQ(fresh.Interval(), 0u);
  EXPECT_EQ(fresh.Delay(), 0u);
  EXPECT_EQ(fresh.ReadCommunity(), "gravex");
  EXPECT_EQ(fresh.WriteCommunity(), "mondoca");
  EXPECT_EQ(fresh.Version(), 0);
  EXPECT_EQ(fresh.RequestID(), 1);
  EXPECT_EQ(fresh.GetChannelTypeString(), "SNMP");
  // The channel list also builds this type from its lowercase name "snmp".
  ASSERT_NE(TChannelsList::CreateChannel("snmp"), nullptr);
  EXPECT_EQ(TChannelsList::CreateChannel("snmp")->ChannelType(), ctSNMP);

  // An empty element gives the loading defaults, which agree with the constructor on communities
  // and port but not on Delay.
  TXmlDocument doc;
  ASSERT_TRUE(LoadXmlText(doc, "<c/>"));
  TSNMPChannel loaded;
  loaded.LoadSettings(doc.first_child());
  EXPECT_EQ(loaded.ReadCommunity(), "gravex");
  EXPECT_EQ(loaded.WriteCommunity(), "mondoca");
  EXPECT_EQ(loaded.Port(), 161);
  // A fresh channel has Delay 0, so LoadSettings fills in its own default of 10 for a missing
  // attribute.
  EXPECT_EQ(loaded.Delay(), 10u) << "the reading default";
  EXPECT_EQ(loaded.Password(), "");

  // The name and the read community are non-ASCII so that the save and load path is checked for
  // UTF-8 text.
  TSNMPChannel source;
  source.SetName("Шкаф");
  source.SetHost("10.1.2.3");
  source.SetPort(1161);
  source.SetReadCommunity("чтение-секрет");
  source.SetWriteCommunity("write-secret");
  source.SetVersion(3);
  source.SetAtrLevel(2);
  source.SetAtrType(1);
  source.SetPrivacyType(2);
  source.SetUser("operator");
  source.SetPassword("auth-secret");
  source.SetCryptPassword("priv-secret");
  source.SetPing(true);
  TXmlConfig config;
  // SaveSettings writes attributes onto the config's root element, read back below as the "root"
  // child of the document.
  source.SaveSettings(*config.GetRoot());
  auto root = config.Document().child("root");
  EXPECT_EQ(std::string(root.attribute("type").value()), "snmp");
  EXPECT_EQ(std::string(root.attribute("snmpversion").value()), "3");
  EXPECT_EQ(std::string(root.attribute("user").value()), "operator");
  // Secrets are stored enciphered, never in clear.
  const std::string saved = XmlDocumentText(config.Document());
  // The whole saved text is searched, so a secret written in clear under any attribute would fail
  // the check.
  for (const char* secret : {"чтение-секрет", "write-secret", "auth-secret", "priv-secret"})
    EXPECT_EQ(saved.find(secret), std::string::npos) << secret;
  // The enciphered attribute values decrypt back to the clear secrets, so the cipher keeps the
  // text as it was.
  EXPECT_EQ(DecryptPassword(root.attribute("readcomm").value()), "чтение-секрет");
  EXPECT_EQ(DecryptPassword(root.attribute("cryptpassword").value()), "priv-secret");

  TSNMPChannel back;
  back.LoadSettings(root);
  auto clone = source.CloneSelf(false);
  // The loaded copy and the clone must agree field by field with the source, secrets included.
  for (auto* c : {&back, static_cast<TSNMPChannel*>(clone.get())}) {
    EXPECT_EQ(c->Host(), "10.1.2.3");
    EXPECT_EQ(c->Port(), 1161);
    EXPECT_EQ(c->ReadCommunity(), "чтение-секрет");
    EXPECT_EQ(c->WriteCommunity(), "write-secret");
    EXPECT_EQ(c->Version(), 3);
    EXPECT_EQ(c->AtrLevel(), 2);
    EXPECT_EQ(c->AtrType(), 1);
    EXPECT_EQ(c->PrivacyType(), 2);
    EXPECT_EQ(c->User(), "operator");
    EXPECT_EQ(c->Password(), "auth-secret");
    EXPECT_EQ(c->CryptPassword(), "priv-secret");
    EXPECT_TRUE(c->Ping());
    // The short description is the name followed by host:port in parentheses.
    EXPECT_EQ(c->GetShortDescription(), "Шкаф (10.1.2.3:1161)");
    EXPECT_EQ(c->GetAddress(), "10.1.2.3:1161");
  }

  // A file written before the secrets were enciphered still loads (clear text taken).
  ASSERT_TRUE(LoadXmlText(doc, "<c readcomm=\"public\" writecomm=\"private\" password=\"authpass1\"/>"));
  TSNMPChannel legacy;
  legacy.LoadSettings(doc.first_child());
  EXPECT_EQ(legacy.ReadCommunity(), "public");
  EXPECT_EQ(legacy.WriteCommunity(), "private");
  EXPECT_EQ(legacy.Password(), "authpass1");
}

// A valid OID needs at least two numeric parts; a leading dot is allowed, but empty parts, a
// trailing dot, letters, signs and values above 4294967295 are refused.
TEST(SnmpHelpers, OidText) {
  struct {
    const char* Text;
    bool Ok;
    size_t Count;
  } cases[] = {
      {"1.3.6.1.2.1.1.5.0", true, 9}, {".1.3.6.1", true, 4}, {"1.3", true, 2},       {"1", false, 0},
      {"", false, 0},                 {".", false, 0},       {"1..3", false, 0},     {"1.3.", false, 0},
      {"1.3.a", false, 0},            {"1.3.-1", false, 0},  {"1.4294967296", false, 0}, {"1.4294967295", true, 2},
  };
  // The count is checked only for accepted text, since a refused parse makes no promise about the
  // vector.
  for (const auto& c : cases) {
    std::vector<uint32_t> oid;
    EXPECT_EQ(ParseSNMPOid(c.Text, oid), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(oid.size(), c.Count) << c.Text;
    }
  }
  // Added with a leading dot and looked up without one, the entry is still found; the shorter OID
  // finds nothing, so lookup is not by prefix.
  TSNMPRec rec;
  rec.MIBAdd(".1.3.6.1.2.1.1.5.0", "x", ASN1_OCTSTR);
  ASSERT_NE(rec.MIBByOID("1.3.6.1.2.1.1.5.0"), nullptr);
  EXPECT_EQ(rec.MIBByOID("1.3.6.1.2.1.1.5.0")->Value, "x");
  EXPECT_EQ(rec.MIBByOID("1.3.6.1.2.1.1.5"), nullptr);
}

TEST(SnmpHelpers, HostText) {
  for (const char* ok : {"localhost", "agent-1.plant.local", "10.0.0.5", "::1", "fe80::1", "my_host"})
    EXPECT_TRUE(IsValidHostText(ok)) << ok;
  for (const char* bad : {"", "tcp:10.0.0.1", "host:161", "a b", "-rf", "/dev/ttyS0", "host;reboot", ".x", "::1%eth0;"})
    EXPECT_FALSE(IsValidHostText(bad)) << bad;
}

// Each datagram must either yield the community span given in the table or be refused, including a
// stated length larger than the buffer.
TEST(SnmpHelpers, CommunityInDatagram) {
  using B = std::vector<uint8_t>;
  // v2c GetRequest with community "pub": 30 LL 02 01 01 04 03 'p' 'u' 'b' A0 ...
  const B v2c{0x30, 0x0D, 0x02, 0x01, 0x01, 0x04, 0x03, 'p', 'u', 'b', 0xA0, 0x03, 0x02, 0x01, 0x01};
  const B v1LongLength{0x30, 0x81, 0x0C, 0x02, 0x01, 0x00, 0x04, 0x02, 'a', 'b', 0xA0, 0x03, 0x02, 0x01, 0x01};
  const B v3{0x30, 0x0A, 0x02, 0x01, 0x03, 0x30, 0x05, 0x02, 0x01, 0x01, 0x04, 0x00};
  const B truncated{0x30, 0x0D, 0x02, 0x01, 0x01, 0x04, 0x09, 'p', 'u', 'b'};
  const B notSequence{0x04, 0x03, 'p', 'u', 'b'};
  const B hugeLength{0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x01, 0x01};
  struct {
    const char* Name;
    const B* Data;
    bool Found;
    uint32_t Offset, Count;
  } cases[] = {
      {"v2c", &v2c, true, 7, 3},           {"v1, long length form", &v1LongLength, true, 8, 2},
      {"v3 has none", &v3, false, 0, 0},   {"community past the end", &truncated, false, 0, 0},
      {"no sequence", &notSequence, false, 0, 0}, {"length beyond the datagram", &hugeLength, false, 0, 0},
  };
  for (const auto& c : cases) {
    TSNMPSpan span;
    EXPECT_EQ(FindSNMPCommunity(c.Data->data(), c.Data->size(), span), c.Found) << c.Name;
    // Offset and Count are compared only when a community is expected.
    if (!c.Found) continue;
    EXPECT_EQ(span.Offset, c.Offset) << c.Name;
    EXPECT_EQ(span.Count, c.Count) << c.Name;
  }
  TSNMPSpan span;
  // A null buffer of length zero must be refused and not read.
  EXPECT_FALSE(FindSNMPCommunity(nullptr, 0, span));
}

}  // namespace
}  // namespace zorvu
