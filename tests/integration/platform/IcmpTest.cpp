// ICMP echo to the loopback addresses (127.0.0.1 and ::1 only).
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "channels/PingUnit.h"
#include "foundation/Clock.h"
#include "foundation/Runtime.h"
#include "platform/Icmp.h"
#include "platform/SystemError.h"
#include "tests/unit/channels/LogCapture.h"

namespace zorvu {
namespace {

using namespace std::chrono_literals;

// Waits on the request's socket until its answer (or its time-out) is seen.
TPingResult Answer(TAsyncPing& ping) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  TPingResult r = ping.Wait();
  while (r.State == TPingState::psPending && std::chrono::steady_clock::now() < deadline) {
    pollfd p{ping.Handle(), POLLIN, 0};
    poll(&p, 1, 100);
    r = ping.Wait();
  }
  return r;
}

class IcmpLoopback : public ::testing::TestWithParam<const char*> {};

TEST_P(IcmpLoopback, EchoIsAnswered) {
  int fd = -1;
  bool raw = false;
  int error = OpenIcmpSocket(GetParam()[0] == ':' ? AF_INET6 : AF_INET, fd, raw);
  if (error != 0) GTEST_SKIP() << "no ICMP socket for this user: " << SystemErrorText(error);
  close(fd);

  TAsyncPing ping;
  EXPECT_EQ(ping.PingResult().State, TPingState::psIdle);
  ASSERT_TRUE(ping.Start(GetParam(), 2000)) << SystemErrorText(static_cast<int>(ping.PingResult().Status));
  EXPECT_EQ(ping.IPv6(), GetParam()[0] == ':');
  // A second request while the first is in flight is refused and changes nothing.
  EXPECT_FALSE(ping.Start(GetParam(), 2000));
  TPingResult r = Answer(ping);
  EXPECT_EQ(r.State, TPingState::psSuccess);
  EXPECT_EQ(r.Status, PingStatusSuccess);
  EXPECT_LT(r.RoundTripTime, 1000u);
  EXPECT_FALSE(ping.Pending());

  // The same object sends again, and a cancelled request ends as cancelled.
  ASSERT_TRUE(ping.Start(GetParam(), 2000));
  ping.Cancel();
  EXPECT_EQ(ping.Wait().State, TPingState::psCancelled);
  EXPECT_EQ(ping.PingResult().Status, PingStatusCancelled);
  EXPECT_FALSE(ping.Pending());
}

TEST_P(IcmpLoopback, PingerSeesTheHostReachable) {
  int fd = -1;
  bool raw = false;
  int error = OpenIcmpSocket(GetParam()[0] == ':' ? AF_INET6 : AF_INET, fd, raw);
  if (error != 0) GTEST_SKIP() << "no ICMP socket for this user: " << SystemErrorText(error);
  close(fd);

  TRuntimeScope runtime;
  InstallManualClock(100000);
  IAsyncPing* request = nullptr;
  TPinger pinger([&request] {
    auto made = std::make_unique<TAsyncPing>();
    request = made.get();
    return made;
  });
  pinger.DoPing(GetParam(), 1000);
  ASSERT_NE(request, nullptr);
  ASSERT_TRUE(request->Pending());
  // Each pass after the socket turned readable looks for the answer (a raw socket may
  // also show other echo traffic of the host).
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (request->Pending() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{static_cast<TAsyncPing*>(request)->Handle(), POLLIN, 0};
    poll(&p, 1, 100);
    pinger.DoPing(GetParam(), 1000);
  }
  EXPECT_TRUE(pinger.PingState());
  EXPECT_EQ(pinger.TryCounter(), 0);
}

INSTANTIATE_TEST_SUITE_P(Loopback, IcmpLoopback, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return std::string(info.param[0] == ':' ? "IPv6" : "IPv4"); });

// The unprivileged way (ICMP datagram sockets) is closed on this host's network namespace
// when ping_group_range admits nobody. A child process gets a network namespace of its
// own (needs root), opens it to every group and pings its loopback there: the datagram
// sockets are then what TAsyncPing takes, and the host's settings stay untouched.
int PingInOwnNamespace() {
  if (unshare(CLONE_NEWNET) != 0) return 77;
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (s < 0 || ioctl(s, SIOCGIFFLAGS, &ifr) != 0) return 77;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) return 77;
  close(s);
  {
    std::ofstream range("/proc/sys/net/ipv4/ping_group_range");
    range << "0 2147483647";
    if (!range.flush()) return 77;
  }
  int failures = 0;
  for (const char* host : {"127.0.0.1", "::1"}) {
    TAsyncPing ping;
    if (!ping.Start(host, 2000) || ping.Raw()) {
      failures |= host[0] == ':' ? 2 : 1;
      continue;
    }
    if (Answer(ping).State != TPingState::psSuccess) failures |= host[0] == ':' ? 8 : 4;
  }
  return failures;
}

TEST(IcmpDatagram, EchoOverDatagramSockets) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(PingInOwnNamespace());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace of our own (not root)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1/2: IPv4/IPv6 not sent on a datagram socket; 4/8: no answer";
}

// No ICMP socket can be opened (here: no descriptor is left to the process): every ping
// fails, and the reason is in the log once. Run in a child so the limit touches nothing else.
int PingWithoutSockets() {
  TRuntimeScope runtime;
  test::TLogCapture log;
  const int lowest = dup(0);
  if (lowest < 0) return 90;
  close(lowest);
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit none = saved;
  none.rlim_cur = static_cast<rlim_t>(lowest);
  if (setrlimit(RLIMIT_NOFILE, &none) != 0) return 91;
  int started = 0;
  for (int i = 0; i < 3; ++i) {
    TAsyncPing ping;
    started += ping.Start("127.0.0.1", 500) ? 1 : 0;
  }
  setrlimit(RLIMIT_NOFILE, &saved);
  if (started != 0) return 92;
  log.WaitFor("ICMP-сокет не открывается", 1, 2000);
  return log.Count("ICMP-сокет не открывается");
}

TEST(Icmp, NoSocketIsLoggedOnce) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(PingWithoutSockets());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "lines logged (90 and up: the child's own set-up failed)";
}

TEST(Icmp, UnresolvableHostStartsNothing) {
  TAsyncPing ping;
  EXPECT_FALSE(ping.Start("no-such-host.invalid", 500));
  EXPECT_EQ(ping.PingResult().State, TPingState::psError);
  EXPECT_NE(ping.PingResult().Status, 0u);
  EXPECT_FALSE(ping.Pending());
}

TEST(Icmp, DestroyingARequestInFlightIsSafe) {
  for (int i = 0; i < 50; ++i) {
    TAsyncPing ping;
    ping.Start("127.0.0.1", 1000);
  }
  TAsyncPing after;
  if (after.Start("127.0.0.1", 1000)) {
    EXPECT_NE(Answer(after).State, TPingState::psPending);
  }
}

}  // namespace
}  // namespace zorvu
