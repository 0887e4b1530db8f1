// The TCP channels' settings: defaults, the configuration element, copies, descriptions
// and which changes reopen the line.
#include <gtest/gtest.h>

#include "channels/TCPChannel.h"
#include "channels/TCPServerChannel.h"
#include "foundation/Runtime.h"
#include "model/ConfigTree.h"

namespace zorvu {
namespace {

// Checks client defaults, the loading defaults of an empty element, a save and load round trip,
// and a copy.
TEST(TcpChannelSettings, ClientDefaultsElementAndCopies) {
  TRuntimeScope scope;
  TEthernetChannel fresh;
  EXPECT_EQ(fresh.Host(), "localhost");
  EXPECT_EQ(fresh.Port(), 502);
  EXPECT_EQ(fresh.ReconnectPeriod(), 30000u);
  EXPECT_TRUE(fresh.IPv4());
  EXPECT_EQ(fresh.Timeout(), 100u);
  EXPECT_EQ(fresh.Interval(), 0u);
  EXPECT_EQ(fresh.InactiveTime(), 0u);

  TXmlDocument doc;
  ASSERT_TRUE(LoadXmlText(doc, "<c/>"));
  TEthernetChannel loaded;
  loaded.LoadSettings(doc.first_child());
  EXPECT_EQ(loaded.Host(), "localhost");
  EXPECT_EQ(loaded.Port(), 502);
  // A fresh channel has Delay left unset here, and loading an element with no delay gives 10.
  EXPECT_EQ(loaded.Delay(), 10u) << "the reading default";

  TEthernetChannel source;
  // A non-ASCII name checks that the short description keeps UTF-8 text.
  source.SetName("Счётчик");
  source.SetHost("::1");
  source.SetPort(5020);
  source.SetIPv4(false);
  source.SetPing(true);
  source.SetReconnectPeriod(5000);
  source.SetInactiveTime(30);
  source.SetEnableDisconnect(true);
  TXmlConfig config;
  source.SaveSettings(*config.GetRoot());
  auto root = config.Document().child("root");
  EXPECT_EQ(std::string(root.attribute("type").value()), "ethernet");
  EXPECT_EQ(std::string(root.attribute("recperiod").value()), "5000");
  TEthernetChannel back;
  back.LoadSettings(root);
  // The loaded copy and the clone must both match the source, including the IPv6 family and
  // disconnect settings.
  auto clone = source.CloneSelf(false);
  for (auto* c : {&back, static_cast<TEthernetChannel*>(clone.get())}) {
    EXPECT_EQ(c->Host(), "::1");
    EXPECT_EQ(c->Port(), 5020);
    EXPECT_FALSE(c->IPv4());
    EXPECT_TRUE(c->Ping());
    EXPECT_EQ(c->ReconnectPeriod(), 5000u);
    EXPECT_EQ(c->InactiveTime(), 30u);
    EXPECT_TRUE(c->EnableDisconnect());
    // The host is joined to the port with a colon even for IPv6, so ::1 with 5020 reads ::1:5020.
    EXPECT_EQ(c->GetShortDescription(), "Счётчик (::1:5020)");
    EXPECT_EQ(c->GetAddress(), "::1:5020");
    EXPECT_EQ(c->GetChannelTypeString(), "TCP client");
  }
}

// A server with no bind address shows "*" in its address and writes no bindaddress attribute; once
// one is set, both the address and the saved element carry it.
TEST(TcpChannelSettings, ServerElementBindAddressAndCopies) {
  TRuntimeScope scope;
  TEthernetServerChannel source;
  source.SetName("Модемы");
  EXPECT_EQ(source.Port(), 502);
  EXPECT_EQ(source.GetAddress(), "*:502");
  {
    TXmlConfig config;
    source.SaveSettings(*config.GetRoot());
    auto root = config.Document().child("root");
    EXPECT_EQ(std::string(root.attribute("type").value()), "tcpserver");
    EXPECT_TRUE(root.attribute("bindaddress").empty()) << "not written while listening everywhere";
  }
  source.SetPort(7000);
  source.SetBindAddress("127.0.0.1");
  source.SetInactiveTime(60);
  TXmlConfig config;
  source.SaveSettings(*config.GetRoot());
  TEthernetServerChannel back;
  back.LoadSettings(config.Document().child("root"));
  auto clone = source.CloneSelf(false);
  for (auto* c : {&back, static_cast<TEthernetServerChannel*>(clone.get())}) {
    EXPECT_EQ(c->Port(), 7000);
    EXPECT_EQ(c->BindAddress(), "127.0.0.1");
    EXPECT_EQ(c->InactiveTime(), 60u);
    // The server's short description shows only the port, unlike the client's host:port.
    EXPECT_EQ(c->GetShortDescription(), "Модемы (7000)");
    EXPECT_EQ(c->GetAddress(), "127.0.0.1:7000");
    EXPECT_EQ(c->GetChannelTypeString(), "TCP server");
  }
}

// Timeout, inactivity and reconnect period changes make the settings differ but keep the line
// open; host, port and address family changes also require reconnecting.
TEST(TcpChannelSettings, WhatReopensTheLine) {
  struct TCase {
    const char* Name;
    void (*Change)(TEthSettings&);
    bool Same;
    bool Reconnect;
  };
  const TCase cases[] = {
      {"nothing", [](TEthSettings&) {}, true, false},
      {"timeout", [](TEthSettings& s) { s.SetTimeout(5); }, false, false},
      {"inactivity", [](TEthSettings& s) { s.SetInactiveTime(9); }, false, false},
      {"reconnect period", [](TEthSettings& s) { s.SetReconnectPeriod(1); }, false, false},
      {"host", [](TEthSettings& s) { s.SetHost("other"); }, false, true},
      {"port", [](TEthSettings& s) { s.SetPort(1); }, false, true},
      {"family", [](TEthSettings& s) { s.SetIPv4(false); }, false, true},
  };
  for (const TCase& c : cases) {
    // previous gets an explicit host and IPv4 family so that the host and family cases below are
    // real changes.
    TEthSettings previous, current;
    previous.SetHost("h");
    previous.SetIPv4(true);
    current.Assign(previous);
    c.Change(current);
    EXPECT_EQ(current.IsSame(previous), c.Same) << c.Name;
    EXPECT_EQ(current.NeedReconect(), c.Reconnect) << c.Name;
  }
  // For a server, changing the listening address counts both as a difference and as a reason to
  // reopen.
  TEthServerBindSettings previous, current;
  current.Assign(previous);
  current.SetBindAddress("::1");
  EXPECT_FALSE(current.IsSame(previous));
  EXPECT_TRUE(current.NeedReconect()) << "another listening address reopens the server";
}

}  // namespace
}  // namespace zorvu
