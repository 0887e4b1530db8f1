// The epoll reactor with real sockets on 127.0.0.1 and ::1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Runtime.h"
#include "platform/Reactor.h"
#include "platform/TcpConnection.h"
#include "platform/TcpListener.h"
#include "platform/SystemError.h"

namespace zorvu {
namespace {

using namespace std::chrono_literals;
constexpr auto Patience = 10s;  // only a fault makes a wait this long

// Runs fn on the loop thread and waits for it.
template <class F>
auto OnLoop(TReactor& reactor, F fn) -> decltype(fn()) {
  // The packaged_task carries fn's result, or any exception it throws, back to this thread through
  // the future; result.get() rethrows such an exception here.
  std::packaged_task<decltype(fn())()> task(std::move(fn));
  auto result = task.get_future();
  reactor.Post([&task] { task(); });
  // A loop that does not run the task within Patience makes the test fail with an exception
  // instead of hanging.
  if (result.wait_for(Patience) != std::future_status::ready) throw std::runtime_error("loop did not run the task");
  return result.get();
}

// Waits until pred (evaluated on the loop thread) holds.
template <class P>
bool WaitOnLoop(TReactor& reactor, P pred) {
  // Checks pred on the loop, then pauses on a reactor timer of 2 before checking again, so each
  // pause also passes through the loop; it gives up after Patience.
  auto deadline = std::chrono::steady_clock::now() + Patience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (OnLoop(reactor, pred)) return true;
    std::promise<void> tick;
    reactor.AddTimer(2, [&tick] { tick.set_value(); });
    tick.get_future().wait();
  }
  return false;
}

// Posts run in the order they were posted, and timers run in deadline order; a deadline already in
// the past runs first, and a cancelled timer never runs.
TEST(Reactor, PostedTasksAndTimersRunOnTheLoopInOrder) {
  TRuntimeScope runtime;
  TReactor reactor;
  reactor.Start();
  std::vector<std::string> posts, timers;  // touched only on the loop thread
  std::promise<void> done;
  // The loop runs on its own thread, never on the caller's.
  auto loopThread = OnLoop(reactor, [] { return std::this_thread::get_id(); });
  EXPECT_NE(loopThread, std::this_thread::get_id());
  reactor.AddTimer(30, [&] {
    timers.push_back("timer 30");
    done.set_value();
  });
  // CancelTimer below is called long before this deadline of 20, so the callback must not appear
  // in timers.
  auto cancelled = reactor.AddTimer(20, [&] { timers.push_back("cancelled"); });
  reactor.AddTimer(10, [&] { timers.push_back("timer 10"); });
  reactor.AddTimerAt(0, [&] { timers.push_back("past deadline"); });
  reactor.Post([&] { posts.push_back("post 1"); });
  reactor.Post([&] {
    posts.push_back("post 2");
    EXPECT_TRUE(reactor.InLoopThread());
  });
  reactor.CancelTimer(cancelled);
  // done is set only by the 30 timer, the last one expected, and the vectors are read only after
  // Stop, so there is no race with the loop thread.
  ASSERT_EQ(done.get_future().wait_for(Patience), std::future_status::ready);
  reactor.Stop();
  EXPECT_EQ(posts, (std::vector<std::string>{"post 1", "post 2"}));
  EXPECT_EQ(timers, (std::vector<std::string>{"past deadline", "timer 10", "timer 30"}));
}

TEST(Reactor, StopWhileBusyWaitsForTheRunningTaskAndDropsTheRest) {
  TRuntimeScope runtime;
  TReactor reactor;
  reactor.Start();
  std::promise<void> started, release;
  std::atomic<bool> laterRan{false}, timerRan{false};
  // This task holds the loop until release is set; the post and the zero timer below queue behind
  // it.
  reactor.Post([&] {
    started.set_value();
    release.get_future().wait();
  });
  reactor.Post([&] { laterRan = true; });
  reactor.AddTimer(0, [&] { timerRan = true; });
  started.get_future().wait();
  std::atomic<bool> stopped{false};
  // Stop runs on another thread because it blocks until the running task returns, and only this
  // thread can set release.
  std::thread stopper([&] {
    reactor.Stop();
    stopped = true;
  });
  while (!reactor.Stopping()) std::this_thread::yield();
  // Stop cannot end the loop under the running task; once it returns, the loop is over.
  EXPECT_FALSE(stopped.load());
  // Releasing the task lets Stop finish; the post and timer still queued must have been dropped,
  // not run.
  release.set_value();
  stopper.join();
  EXPECT_TRUE(stopped.load());
  EXPECT_FALSE(laterRan.load());
  EXPECT_FALSE(timerRan.load());

  // It can run again.
  reactor.Start();
  EXPECT_EQ(OnLoop(reactor, [] { return 7; }), 7);
}

TEST(Reactor, RemoveFromAnotherThreadWaitsForTheRunningHandler) {
  TRuntimeScope runtime;
  TReactor reactor;
  reactor.Start();
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC), 0);
  std::promise<void> inHandler, release;
  std::atomic<int> calls{0};
  // Only the first call blocks; later calls return at once. The pipe is nonblocking so the test
  // never stalls on it.
  ASSERT_EQ(reactor.Add(pipeFds[0], reReadable, [&](uint32_t) {
    if (calls++ == 0) {
      inHandler.set_value();
      release.get_future().wait();
    }
  }), 0);
  ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
  inHandler.get_future().wait();
  // The handler is released while Remove is (most likely) waiting for it; the byte stays
  // unread, so the level-triggered loop would call the handler again and again.
  std::thread releaser([&] { release.set_value(); });
  // Remove blocks this thread, which is why release is set from a separate thread.
  reactor.Remove(pipeFds[0]);  // returns only after the handler let go
  const int after = calls.load();
  releaser.join();
  EXPECT_GE(after, 1);
  EXPECT_FALSE(reactor.Watched(pipeFds[0]));
  // Two loop round trips give any handler call already on its way the chance to run, so an
  // unchanged count shows that none came after Remove.
  OnLoop(reactor, [] { return 0; });
  OnLoop(reactor, [] { return 0; });
  EXPECT_EQ(calls.load(), after);  // no handler after Remove returned
  close(pipeFds[0]);
  close(pipeFds[1]);
}

// The parameter is the loopback address text; port 0 lets the kernel choose a free port, and
// FAddress records the port actually bound.
class ReactorSockets : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    FReactor.Start();
    TSocketAddress any;
    ASSERT_TRUE(TSocketAddress::Parse(GetParam(), 0, any));
    int error = OnLoop(FReactor, [&] {
      return FListener.Open(any, {[this](int fd, const TSocketAddress&) { OnAccepted(fd); }, nullptr});
    });
    ASSERT_EQ(error, 0) << SystemErrorText(error);
    FAddress = FListener.LocalAddress();
    ASSERT_NE(FAddress.Port(), 0);
  }
  void TearDown() override {
    // The listener and the accepted connections belong to the reactor, so they are closed on the
    // loop thread before Stop.
    OnLoop(FReactor, [this] {
      FListener.Close();
      FServerSide.clear();
      return 0;
    });
    FReactor.Stop();
  }

  // The accepted side echoes what it gets unless told to stay silent.
  void OnAccepted(int fd) {
    // The unique_ptr in FServerSide owns the connection; the raw pointer captured by the data
    // callback stays valid while the vector holds it, since moving a unique_ptr does not move the
    // object.
    auto conn = std::make_unique<TTcpConnection>(FReactor);
    TTcpConnection* raw = conn.get();
    conn->Attach(fd, {nullptr,
                      [this, raw](const uint8_t* data, size_t size) {
                        FServerReceived.append(reinterpret_cast<const char*>(data), size);
                        if (FEcho) raw->Send(data, size);
                      },
                      [this](int) { ++FServerClosed; }});
    FServerSide.push_back(std::move(conn));
  }

  // Members are destroyed in reverse order, so the listener goes first, then the reactor, then the
  // runtime scope.
  TRuntimeScope FRuntime;
  TReactor FReactor;
  TTcpListener FListener{FReactor};
  TSocketAddress FAddress;
  std::vector<std::unique_ptr<TTcpConnection>> FServerSide;
  std::string FServerReceived;
  int FServerClosed = 0;
  bool FEcho = true;
};

TEST_P(ReactorSockets, ConnectExchangeAndPeerClose) {
  TTcpConnection client(FReactor);
  std::string received;
  int connectResult = -1, closeResult = -1;
  int error = OnLoop(FReactor, [&] {
    return client.Connect(FAddress, {[&](int e) { connectResult = e; },
                                     [&](const uint8_t* d, size_t n) { received.append(reinterpret_cast<const char*>(d), n); },
                                     [&](int e) { closeResult = e; }});
  });
  ASSERT_EQ(error, 0) << SystemErrorText(error);
  ASSERT_TRUE(WaitOnLoop(FReactor, [&] { return connectResult == 0 && FServerSide.size() == 1; }));
  EXPECT_TRUE(OnLoop(FReactor, [&] { return client.Connected(); }));
  // The payload starts with a NUL byte, so its length of 9 is given explicitly and the comparison
  // string is built the same way.
  EXPECT_EQ(OnLoop(FReactor, [&] { return client.Send("\x00\x01request", 9); }), 0);
  ASSERT_TRUE(WaitOnLoop(FReactor, [&] { return received.size() == 9; }));
  EXPECT_EQ(received, std::string("\x00\x01request", 9));
  // The accepted side's peer port must equal the client's local port as reported by getsockname.
  EXPECT_EQ(FServerSide[0]->Address().Port(), OnLoop(FReactor, [&] {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    getsockname(client.Fd(), reinterpret_cast<sockaddr*>(&local), &length);
    return TSocketAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&local), length).Port();
  }));

  // The peer closes: the client hears it once, with no error.
  OnLoop(FReactor, [&] {
    FServerSide[0]->Close();
    return 0;
  });
  ASSERT_TRUE(WaitOnLoop(FReactor, [&] { return closeResult != -1; }));
  EXPECT_EQ(closeResult, 0);
  EXPECT_FALSE(OnLoop(FReactor, [&] { return client.Connected(); }));
  // Once the close has been reported, a send is refused with ENOTCONN.
  EXPECT_EQ(OnLoop(FReactor, [&] { return client.Send("x", 1); }), ENOTCONN);
}

TEST_P(ReactorSockets, RefusedConnectIsReported) {
  // A port that was just free: nothing listens there.
  TSocketAddress closed;
  ASSERT_TRUE(TSocketAddress::Parse(GetParam(), 0, closed));
  int fd = -1;
  // Binding port 0 and reading back the address finds a free port; closing the listener leaves
  // nothing there, so a connect is refused.
  ASSERT_EQ(OpenListener(closed, 1, fd), 0);
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  closed = TSocketAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&storage), length);
  CloseSocket(fd);

  TTcpConnection client(FReactor);
  int result = -1;
  bool closeCalled = false;
  int immediate = OnLoop(FReactor, [&] {
    return client.Connect(closed, {[&](int e) { result = e; }, nullptr, [&](int) { closeCalled = true; }});
  });
  // Connect either fails at once with the error code or returns 0 and reports the result later
  // through the callback; both cases lead to the same check.
  if (immediate == 0) ASSERT_TRUE(WaitOnLoop(FReactor, [&] { return result != -1; }));
  else result = immediate;
  EXPECT_EQ(result, ECONNREFUSED) << SystemErrorText(result);
  // A connect that fails calls only the connect callback, never the close callback.
  EXPECT_FALSE(closeCalled);
  EXPECT_FALSE(OnLoop(FReactor, [&] { return client.Connected() || client.Connecting(); }));
}

TEST_P(ReactorSockets, PartialSendsAreFlushedToASlowReader) {
  FEcho = false;
  // 4 << 20 is 4194304 bytes, and it is also the client's buffer limit, so the whole request can
  // be queued.
  const size_t total = 4 << 20;
  TTcpConnection client(FReactor, total);
  bool connected = false;
  OnLoop(FReactor, [&] { return client.Connect(FAddress, {[&](int e) { connected = e == 0; }, nullptr, nullptr}); });
  ASSERT_TRUE(WaitOnLoop(FReactor, [&] { return connected && FServerSide.size() == 1; }));

  // The accepted side stops reading until the client has more waiting than the kernel took.
  OnLoop(FReactor, [&] { return FReactor.Modify(FServerSide[0]->Fd(), 0); });
  std::string pattern(total, '\0');
  // Byte i is (7i + i/251) & 0xFF, so the pattern does not simply repeat every 256 bytes; for
  // example, i = 252 gives (1764 + 1) & 0xFF = 229.
  for (size_t i = 0; i < total; ++i) pattern[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  // Small kernel buffers on both sides, so most of the request has to wait with us.
  OnLoop(FReactor, [&] {
    int small = 16384;
    setsockopt(client.Fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(FServerSide[0]->Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    return 0;
  });
  // Send returns 0 after the kernel has taken what it can; Pending is what remains queued in the
  // connection.
  size_t pending = OnLoop(FReactor, [&] {
    EXPECT_EQ(client.Send(pattern.data(), pattern.size()), 0);
    return client.Pending();
  });
  EXPECT_GT(pending, 0u);
  // Reading resumes, and the client must flush its queue as the socket becomes writable.
  OnLoop(FReactor, [&] { return FReactor.Modify(FServerSide[0]->Fd(), reReadable); });
  ASSERT_TRUE(WaitOnLoop(FReactor, [&] { return FServerReceived.size() == total; }));
  // Comparing with == inside EXPECT_TRUE keeps gtest from printing two 4 MiB strings on a
  // mismatch.
  EXPECT_TRUE(FServerReceived == pattern);
  EXPECT_EQ(OnLoop(FReactor, [&] { return client.Pending(); }), 0u);
}

TEST_P(ReactorSockets, APeerThatNeverReadsDoesNotBlockTheOthers) {
  FEcho = false;
  // A plain peer that accepts nothing of ours into its application: its socket is never read.
  TTcpConnection stuck(FReactor, 32768), lively(FReactor);
  bool stuckUp = false, livelyUp = false;
  std::string echoed;
  OnLoop(FReactor, [&] { return stuck.Connect(FAddress, {[&](int e) { stuckUp = e == 0; }, nullptr, nullptr}); });
  ASSERT_TRUE(WaitOnLoop(FReactor, [&] { return stuckUp && FServerSide.size() == 1; }));
  // The server side of stuck is never read again, while FEcho, which is read on each arrival,
  // turns echoing on for lively.
  OnLoop(FReactor, [&] { return FReactor.Modify(FServerSide[0]->Fd(), 0); });
  FEcho = true;
  OnLoop(FReactor, [&] {
    return lively.Connect(FAddress, {[&](int e) { livelyUp = e == 0; },
                                     [&](const uint8_t* d, size_t n) { echoed.append(reinterpret_cast<const char*>(d), n); },
                                     nullptr});
  });
  ASSERT_TRUE(WaitOnLoop(FReactor, [&] { return livelyUp && FServerSide.size() == 2; }));

  // Requests larger than the send buffer are refused outright.
  std::string big(32769, 'B');
  // 32769 is one byte over stuck's limit, so the send is refused whole instead of being queued in
  // part.
  EXPECT_EQ(OnLoop(FReactor, [&] { return stuck.Send(big.data(), big.size()); }), EMSGSIZE);
  // Keep queueing until the kernel and then our buffer are full: refused, not blocked.
  std::string chunk(16384, 'C');
  int error = 0;
  // Chunks of 16384 fill the kernel buffers first and then the 32768-byte queue; the 10000 bound
  // only stops the loop if ENOBUFS never comes.
  for (int i = 0; i < 10000 && error == 0; ++i)
    error = OnLoop(FReactor, [&] { return stuck.Send(chunk.data(), chunk.size()); });
  EXPECT_EQ(error, ENOBUFS);
  EXPECT_TRUE(OnLoop(FReactor, [&] { return stuck.Connected(); }));

  // Meanwhile the other connection goes on.
  for (int i = 0; i < 20; ++i) {
    std::string request = "req" + std::to_string(i);
    size_t before = OnLoop(FReactor, [&] { return echoed.size(); });
    EXPECT_EQ(OnLoop(FReactor, [&] { return lively.Send(request.data(), request.size()); }), 0);
    ASSERT_TRUE(WaitOnLoop(FReactor, [&] { return echoed.size() == before + request.size(); }));
  }
}

// The test name suffix comes from the parameter: a leading ':' marks the IPv6 address.
INSTANTIATE_TEST_SUITE_P(Loopback, ReactorSockets, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return std::string(info.param[0] == ':' ? "IPv6" : "IPv4"); });

}  // namespace
}  // namespace zorvu
