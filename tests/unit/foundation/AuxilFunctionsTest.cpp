#include "foundation/AuxilFunctions.h"

#include <gtest/gtest.h>

namespace zorvu {
namespace {

TEST(AuxilFunctionsTest, ResolveHostAddress) {
  EXPECT_EQ(ResolveHostAddress("127.0.0.1", false), "127.0.0.1");
  EXPECT_EQ(ResolveHostAddress("localhost", false), "127.0.0.1");
  EXPECT_EQ(ResolveHostAddress("::1", true), "::1");
  EXPECT_EQ(ResolveHostAddress("0:0:0:0:0:0:0:1", true), "::1");  // as the socket library writes it
  EXPECT_EQ(ResolveHostAddress("::1", false), "");               // not of the family asked
  EXPECT_EQ(ResolveHostAddress("127.0.0.1", true), "");
  EXPECT_EQ(ResolveHostAddress("", false), "");
  EXPECT_EQ(ResolveHostAddress("no such host.invalid", false), "");
}

}  // namespace
}  // namespace zorvu
