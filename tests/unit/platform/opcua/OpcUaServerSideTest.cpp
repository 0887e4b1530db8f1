// The library's server functions before any process runs: settings and tags it refuses.
#include <gtest/gtest.h>

#include "foundation/Runtime.h"
#include "platform/opcua/OpcUaLibrary.h"

namespace zorvu {
namespace {

// A baseline InitServer accepts: a PKI folder, a root node name, the None policy, anonymous login
// and port 4840. Each refusal case changes exactly one field of it.
TOpcUaInitServerRecord Settings() {
  TOpcUaInitServerRecord r{};
  r.PKIFolder = u"/tmp/none";
  r.RootNodeName = u"Configuration";
  r.PolicyMask = OPCUA_POLICY_NONE;
  r.AuthMask = OPCUA_AUTH_ANONYMOUS;
  r.Port = 4840;
  return r;
}

// Each spoiled record, and a null pointer, makes InitServer return -1. The untouched record gives
// a positive server handle.
TEST(OpcUaServerSideTest, UnusableSettingsAreRefused) {
  TRuntimeScope scope;
  struct TCase {
    const char* Why;
    void (*Spoil)(TOpcUaInitServerRecord&);
  } cases[] = {
      {"no policy", [](TOpcUaInitServerRecord& r) { r.PolicyMask = 0; }},
      {"only unknown policy bits", [](TOpcUaInitServerRecord& r) { r.PolicyMask = 0x40; }},
      {"no login", [](TOpcUaInitServerRecord& r) { r.AuthMask = 0; }},
      {"port 0", [](TOpcUaInitServerRecord& r) { r.Port = 0; }},
      {"no PKI folder", [](TOpcUaInitServerRecord& r) { r.PKIFolder = nullptr; }},
  };
  for (const auto& c : cases) {
    TOpcUaInitServerRecord r = Settings();
    c.Spoil(r);
    EXPECT_EQ(InitServer(&r), -1) << c.Why;
  }
  EXPECT_EQ(InitServer(nullptr), -1);
  const TOpcUaInitServerRecord good = Settings();
  EXPECT_GT(InitServer(&good), 0);
}

// AddOPCTag fails until InitServer has run, when the record names a handle other than the one
// returned, or when the id output is null. A valid record returns 0 and gets identifier 1.
// StartServers fails before any init.
TEST(OpcUaServerSideTest, TagsNeedTheServerHandleAndNothingServesBeforeInit) {
  TRuntimeScope scope;
  TOpcUaAddTagRecord tag{};
  tag.Name = u"T";
  tag.FullPath = u"Dev";
  tag.TypeCode = uaDouble;
  uint32_t id = 0;
  tag.ServerHandle = 1;
  EXPECT_EQ(AddOPCTag(&tag, &id), -1);  // no InitServer yet
  EXPECT_FALSE(StartServers());
  const TOpcUaInitServerRecord settings = Settings();
  const int64_t server = InitServer(&settings);
  ASSERT_GT(server, 0);
  tag.ServerHandle = server + 1;
  EXPECT_EQ(AddOPCTag(&tag, &id), -1);
  tag.ServerHandle = server;
  EXPECT_EQ(AddOPCTag(&tag, nullptr), -1);
  EXPECT_EQ(AddOPCTag(&tag, &id), 0);
  EXPECT_EQ(id, 1u);
  // Updates of unknown handles and empty records are ignored.
  TOpcUaUpdateRecord update{};
  update.Handle = 5;
  // The test only requires that these calls return: an unknown handle and a null record are
  // ignored.
  UpdateTagValue(&update);
  UpdateTagValue(nullptr);
  // After DeinitServers the server handle is gone, so adding with it fails again.
  DeinitServers();
  EXPECT_EQ(AddOPCTag(&tag, &id), -1);
}

}  // namespace
}  // namespace zorvu
