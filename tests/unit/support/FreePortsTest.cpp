// Ports for test servers: a port given to one test process is not given to another while the
// first still holds it, so suites running side by side never start two servers on one port.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "tests/support/FreePorts.h"

namespace zorvu::test {
namespace {

// What ReservePort says in another process.
bool ReservedElsewhere(uint16_t APort) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(ReservePort(APort) ? 0 : 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FreePortsTest, APortGivenToOneProcessIsRefusedToAnother) {
  const uint16_t given = FreeServerPort();
  ASSERT_NE(given, 0);
  EXPECT_FALSE(ReservedElsewhere(given));
  EXPECT_FALSE(ReservePort(given)) << "nor given twice in one process";
  // A process's reservations end with it. The stretch looked at is random, so copies of this
  // case running at once do not reach for the same ports.
  std::mt19937 random(std::random_device{}());
  const uint16_t first = static_cast<uint16_t>(std::uniform_int_distribution<int>(20000, 29900)(random));
  uint16_t taken = 0;
  for (uint16_t port = first; port < first + 100 && !taken; ++port)
    if (port != given && ReservedElsewhere(port)) taken = port;
  ASSERT_NE(taken, 0);
  EXPECT_TRUE(ReservePort(taken)) << "the child's reservation ended with it";
}

}  // namespace
}  // namespace zorvu::test
