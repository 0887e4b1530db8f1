// The send buffer of non-blocking sockets, over a socket pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/SendBuffer.h"

namespace zorvu {
namespace {

// Fixture around a socket pair: FFds[0] is the sending end handed to TSendBuffer and FFds[1] is
// the reading end that Drain empties. TearDown closes only descriptors that are still open, so a
// test that closes one end itself sets it to -1.
class SendBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both ends are non-blocking, so a write the kernel cannot take returns at once instead of
    // blocking, and Drain's read loop ends when nothing is left instead of waiting.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, FFds), 0);
    int small = 4096;
    // A small kernel send buffer makes a large write stop short, so the tests can count on bytes
    // being left in TSendBuffer.
    setsockopt(FFds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  }
  void TearDown() override {
    if (FFds[0] >= 0) close(FFds[0]);
    if (FFds[1] >= 0) close(FFds[1]);
  }
  std::string Drain() {
    std::string out;
    char buf[4096];
    // The loop stops when read returns 0 or -1; on this non-blocking socket -1 means the data
    // available so far has been read.
    for (ssize_t n; (n = read(FFds[1], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  int FFds[2] = {-1, -1};
};

TEST_F(SendBufferTest, KeepsWhatTheKernelRefusesAndSendsItInOrder) {
  // The 1 MiB limit is far above the 301000 bytes sent here, so only the kernel refuses bytes,
  // never the limit.
  TSendBuffer buffer(1 << 20);
  std::string first(300000, 'a'), second(1000, 'b');
  EXPECT_EQ(buffer.Send(FFds[0], first.data(), first.size()), 0);
  EXPECT_GT(buffer.Pending(), 0u);
  EXPECT_LT(buffer.Pending(), first.size());
  // Later bytes queue behind the waiting ones, never in front of them.
  EXPECT_EQ(buffer.Send(FFds[0], second.data(), second.size()), 0);
  std::string received;
  // Each round empties the reader so that Flush can hand the kernel more. The 100000-round cap
  // ends the test instead of hanging if Flush stops making progress.
  for (int i = 0; i < 100000 && !buffer.Empty(); ++i) {
    received += Drain();
    ASSERT_EQ(buffer.Flush(FFds[0]), 0);
  }
  received += Drain();
  EXPECT_TRUE(buffer.Empty());
  EXPECT_TRUE(received == first + second);
}

TEST_F(SendBufferTest, RefusesWhatWouldPassTheLimit) {
  TSendBuffer buffer(65536);
  std::string tooBig(65537, 'x');
  // One byte over the 65536 limit is refused whole with EMSGSIZE, before anything is written.
  EXPECT_EQ(buffer.Send(FFds[0], tooBig.data(), tooBig.size()), EMSGSIZE);
  EXPECT_TRUE(buffer.Empty());
  EXPECT_TRUE(Drain().empty());  // nothing of a refused request goes out

  std::string chunk(40000, 'y');
  EXPECT_EQ(buffer.Send(FFds[0], chunk.data(), chunk.size()), 0);
  // Whatever the kernel took, more than 25536 bytes must stay pending: 25537 pending plus another
  // 40000 gives 65537, which passes the 65536 limit. A smaller remainder would make the next Send
  // fit and spoil the ENOBUFS check.
  ASSERT_GT(buffer.Pending(), 25536u) << "the kernel took more than expected";
  const size_t pending = buffer.Pending();
  // A Send that would pass the limit is refused with ENOBUFS and adds nothing to the queue, so
  // Pending stays unchanged.
  EXPECT_EQ(buffer.Send(FFds[0], chunk.data(), chunk.size()), ENOBUFS);
  EXPECT_EQ(buffer.Pending(), pending);
}

TEST_F(SendBufferTest, ABrokenSocketGivesItsError) {
  TSendBuffer buffer;
  // With the reading end closed, the write fails and Send returns that errno (EPIPE) rather than
  // queuing the bytes.
  close(FFds[1]);
  FFds[1] = -1;
  EXPECT_EQ(buffer.Send(FFds[0], "abc", 3), EPIPE);
}

}  // namespace
}  // namespace zorvu
