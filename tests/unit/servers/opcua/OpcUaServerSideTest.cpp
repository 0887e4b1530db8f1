// The library's server functions before any process runs: settings and tags it refuses.
#include <gtest/gtest.h>

#include "foundation/Runtime.h"
#include "servers/opcua/OpcUaLibrary.h"

namespace zorvu {
namespace {

// The baseline InitServer accepts: no security policy, anonymous login, port 4840 and a non-empty
// PKI folder. Each refused case spoils exactly one field of it.
TOpcUaServerSettings Settings() {
  TOpcUaServerSettings s;
  s.PKIFolder = "/tmp/none";
  s.RootNodeName = "Configuration";
  s.PolicyMask = OPCUA_POLICY_NONE;
  s.AuthMask = OPCUA_AUTH_ANONYMOUS;
  s.Port = 4840;
  return s;
}

TEST(OpcUaServerSideTest, UnusableSettingsAreRefused) {
  TRuntimeScope scope;
  IOpcUaServer& library = OpcUaLibrary();
  struct TCase {
    const char* Why;
    void (*Spoil)(TOpcUaServerSettings&);
  } cases[] = {
      {"no policy", [](TOpcUaServerSettings& r) { r.PolicyMask = 0; }},
      {"only unknown policy bits", [](TOpcUaServerSettings& r) { r.PolicyMask = 0x40; }},
      {"no login", [](TOpcUaServerSettings& r) { r.AuthMask = 0; }},
      {"port 0", [](TOpcUaServerSettings& r) { r.Port = 0; }},
      {"no PKI folder", [](TOpcUaServerSettings& r) { r.PKIFolder.clear(); }},
  };
  for (const auto& c : cases) {
    TOpcUaServerSettings r = Settings();
    c.Spoil(r);
    // InitServer returns -1 for refused settings, and 0x40 alone counts as no policy. Valid
    // settings give a positive server handle.
    EXPECT_EQ(library.InitServer(r), -1) << c.Why;
  }
  EXPECT_GT(library.InitServer(Settings()), 0);
}

TEST(OpcUaServerSideTest, TagsNeedTheServerHandleAndNothingServesBeforeInit) {
  TRuntimeScope scope;
  IOpcUaServer& library = OpcUaLibrary();
  TOpcUaTagInfo tag;
  tag.Name = "T";
  tag.FullPath = "Dev";
  tag.TypeCode = uaDouble;
  uint32_t id = 0;
  tag.ServerHandle = 1;
  // AddOPCTag returns -1 before InitServer and for any handle other than the one InitServer
  // returned. On success it returns 0 and numbers identifiers from 1.
  EXPECT_EQ(library.AddOPCTag(tag, id), -1);  // no InitServer yet
  EXPECT_FALSE(library.StartServers());
  const int64_t server = library.InitServer(Settings());
  ASSERT_GT(server, 0);
  tag.ServerHandle = server + 1;
  EXPECT_EQ(library.AddOPCTag(tag, id), -1);
  tag.ServerHandle = server;
  EXPECT_EQ(library.AddOPCTag(tag, id), 0);
  EXPECT_EQ(id, 1u);
  // Updates of unknown handles are ignored.
  library.UpdateTagValue(5, Value(1.0), 192, 0);
  library.UpdateTagValue(-1, Value(1.0), 192, 0);
  library.DeinitServers();
  // After DeinitServers the same handle is refused again.
  EXPECT_EQ(library.AddOPCTag(tag, id), -1);
}

}  // namespace
}  // namespace zorvu
