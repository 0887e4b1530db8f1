// The TCP server machinery on a reactor, with real clients on 127.0.0.1 and ::1.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>

#include "channels/TCPServerUnit.h"
#include "foundation/Clock.h"
#include "foundation/Runtime.h"
#include "tests/integration/channels/TcpPeer.h"
#include "tests/unit/channels/LogCapture.h"

namespace zorvu {
namespace {

using namespace test;

class TcpServerTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // The list owns the server, and Server points into it. Port 0 lets the system choose a port,
    // which StartListening reads back after binding.
    Server = &List.Add(std::make_unique<TTCPServer>());
    Server->SetBindAddress(Host);
    Server->SetPort(0);
    // The handlers run on the reactor thread while the test reads Events and Data from its own
    // thread, so both are guarded by Lock.
    Server->SetOnClientConnect([this](TTCPServer&, TTCPServerClient& client) {
      Note("connect");
      client.SetOnDataCame([this](TTCPServerClient&, const uint8_t* data, int32_t size) {
        std::lock_guard<std::mutex> lock(Lock);
        Data.append(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
      });
    });
    Server->SetOnClientDisconnect([this](TTCPServer&, TTCPServerClient&) { Note("disconnect"); });
    // Errors are noted with an "error:" prefix. The successful bind is reported through this
    // handler too; after a bind, LastError holds the same success text.
    Server->SetOnServerError([this](TTCPServer&, const std::string& text) { Note("error:" + text); });
    Reactor.Start();
  }
  // Runs f on the loop thread and waits for it.
  template <class F>
  auto InLoop(F&& f) {
    // The packaged_task carries f's return value, or its exception, back to the test thread. The
    // task lives on this stack and is captured by reference, which holds only because result.get()
    // waits until the loop has run it.
    std::packaged_task<decltype(f())()> task(std::forward<F>(f));
    auto result = task.get_future();
    Reactor.Post([&task] { task(); });
    return result.get();
  }
  void TearDown() override {
    // The list is stopped on the loop thread while the reactor is still running. After
    // Reactor.Stop, nothing would run a posted task, and InLoop would wait forever.
    InLoop([&] { List.Stop(); });
    Reactor.Stop();
  }
  void Note(const std::string& event) {
    std::lock_guard<std::mutex> lock(Lock);
    Events.push_back(event);
  }
  int CountEvents(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(Lock);
    // rfind(prefix, 0) == 0 tests for a prefix, so "connect" does not count "disconnect" events,
    // and "error:" counts every error.
    return static_cast<int>(std::count_if(Events.begin(), Events.end(),
                                          [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
  }
  void StartListening() {
    InLoop([&] { List.Start(); });
    ASSERT_TRUE(WaitUntil([&] { return Server->Binded(); }));
    // The port is read only after Binded, because with port 0 only the bound socket knows it.
    Port = InLoop([&] { return Server->LocalAddress().Port(); });
  }
  TSocketHolder Connect() {
    TSocketHolder client = ConnectTo(Host, Port);
    EXPECT_TRUE(client.Valid());
    return client;
  }

  TRuntimeScope Scope;
  TLogCapture Log;
  std::shared_ptr<TManualClock> Clock = InstallManualClock();
  std::string Host = GetParam();
  TReactor Reactor;
  TTCPServersList List{Reactor};
  TTCPServer* Server = nullptr;
  uint16_t Port = 0;
  std::mutex Lock;
  std::vector<std::string> Events;
  std::string Data;
};

TEST_P(TcpServerTest, PeerCloseFinalizesTheClientOnce) {
  StartListening();
  EXPECT_EQ(CountEvents("error:Порт "), 1);  // the success text
  TSocketHolder client = Connect();
  ASSERT_TRUE(WaitUntil([&] { return Server->ClientsCount() == 1; }));
  WriteBytes(client.Get(), "hello");
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(Lock);
    return Data == "hello";
  }));
  // Closing the client's socket delivers end of stream to the server.
  client.Reset();
  ASSERT_TRUE(WaitUntil([&] { return CountEvents("disconnect") == 1; }));
  EXPECT_EQ(Server->ClientsCount(), 0);
  EXPECT_EQ(CountEvents("connect"), 1);
  // Closing the server later does not finalize it again.
  InLoop([&] { Server->Disconnect(); });
  EXPECT_EQ(CountEvents("disconnect"), 1);
}

TEST_P(TcpServerTest, SendsGoOutInCallOrderAndBroadcastToAll) {
  StartListening();
  EXPECT_TRUE(InLoop([&] { return Server->SendData("x", 1); }));  // no client: true
  TSocketHolder a = Connect(), b = Connect();
  ASSERT_TRUE(WaitUntil([&] { return Server->ClientsCount() == 2; }));
  EXPECT_TRUE(InLoop([&] {
    bool ok = true;
    // Each client gets three sends, which arrive joined as "onetwothree": 3+3+5 = 11 bytes, in
    // call order. "ok = call && ok" puts the call first, so every send runs even after one fails.
    for (TTCPServerClient* client : Server->Clients())
      for (std::string part : {"one", "two", "three"})
        ok = client->SendData(part.data(), static_cast<int32_t>(part.size())) && ok;
    return ok;
  }));
  EXPECT_EQ(ReadBytes(a.Get(), 11), "onetwothree");
  EXPECT_EQ(ReadBytes(b.Get(), 11), "onetwothree");
  // The server-wide SendData delivers the same bytes to each client.
  EXPECT_TRUE(InLoop([&] { return Server->SendData("all", 3); }));
  EXPECT_EQ(ReadBytes(a.Get(), 3), "all");
  EXPECT_EQ(ReadBytes(b.Get(), 3), "all");
}

TEST_P(TcpServerTest, SilentClientIsDroppedAfterTheInactivityPeriod) {
  Server->SetInactivityPeriod(30000);
  StartListening();
  TSocketHolder client = Connect();
  ASSERT_TRUE(WaitUntil([&] { return Server->ClientsCount() == 1; }));
  Clock->Advance(30999);  // 30 whole seconds: not more than the limit
  InLoop([&] { Server->CheckClientsActivity(); });
  EXPECT_EQ(Server->ClientsCount(), 1);
  // One more millisecond makes 31000 ms, which is 31 whole seconds and over the limit. The check
  // is called by hand on the loop; advancing the clock alone does not run it.
  Clock->Advance(1);
  InLoop([&] { Server->CheckClientsActivity(); });
  EXPECT_TRUE(WaitClosed(client.Get()));
  ASSERT_TRUE(WaitUntil([&] { return CountEvents("disconnect") == 1; }));
  EXPECT_EQ(Log.Count("No activity from TCP client"), 1);
  EXPECT_EQ(Log.Count("Forced disconnecting with TCP client"), 1);
}

TEST_P(TcpServerTest, PortInUseIsReportedAndBoundOnALaterPass) {
  TPeerListener holder(Host);
  ASSERT_TRUE(holder.Valid());
  // The port the system chose for the holder, so the server's bind collides with it.
  Server->SetPort(holder.Port());
  InLoop([&] { List.Start(); });
  ASSERT_TRUE(WaitUntil([&] { return CountEvents("error:") == 1; }));
  EXPECT_FALSE(Server->Binded());
  EXPECT_FALSE(Server->LastError().empty());
  // Attempts are at least 100 ms apart on the program's clock.
  EXPECT_FALSE(InLoop([&] { return Server->BindProc(); }));
  EXPECT_EQ(CountEvents("error:"), 1);
  Clock->Advance(100);
  // After 100 ms the attempt runs again and reports again, so each failed pass here raises the
  // error count.
  EXPECT_FALSE(InLoop([&] { return Server->BindProc(); }));
  EXPECT_EQ(CountEvents("error:"), 2);
  holder.Close();
  Clock->Advance(100);
  // With the port released, the pass succeeds, and LastError holds the success text instead of the
  // earlier error.
  EXPECT_TRUE(InLoop([&] { return Server->BindProc(); }));
  EXPECT_EQ(Server->LastError(), "Порт " + std::to_string(holder.Port()) + " успешно открыт");
}

TEST_P(TcpServerTest, StoppingFinalizesEveryConnectedClient) {
  StartListening();
  TSocketHolder a = Connect(), b = Connect();
  ASSERT_TRUE(WaitUntil([&] { return Server->ClientsCount() == 2; }));
  // Stop finalizes each client inside this loop call, so the counts are checked right away without
  // waiting.
  InLoop([&] { List.Stop(); });
  EXPECT_EQ(CountEvents("disconnect"), 2);
  EXPECT_EQ(Server->ClientsCount(), 0);
  EXPECT_TRUE(WaitClosed(a.Get()));
  EXPECT_TRUE(WaitClosed(b.Get()));
  // Nobody listens any more.
  EXPECT_FALSE(ConnectTo(Host, Port).Valid());
}

TEST_P(TcpServerTest, ListensOnlyOnTheConfiguredAddress) {
  StartListening();
  // This is the loopback address of the other family, where the server does not listen.
  const std::string other = IsIPv6(Host) ? "127.0.0.1" : "::1";
  EXPECT_FALSE(ConnectTo(other, Port).Valid());
  EXPECT_TRUE(Connect().Valid());
}

INSTANTIATE_TEST_SUITE_P(Loopback, TcpServerTest, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return std::string(IsIPv6(info.param) ? "IPv6" : "IPv4"); });

}  // namespace
}  // namespace zorvu
