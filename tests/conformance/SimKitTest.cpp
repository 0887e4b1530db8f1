// The simulator kit itself, from a plain client's side: what each fault puts on the line,
// and a line that is pulled and plugged in again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "DconSim.h"
#include "ModbusSim.h"
#include "SimCrc.h"
#include "SimPeer.h"
#include "drivers/common/Crc16Frame.h"
#include "tests/integration/channels/TcpPeer.h"

namespace zorvu::sim {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A Modbus TCP read of one holding register (identifier 7, unit 1, register 0) and the
// slave's answer to it when the register holds 0x1234.
const std::string kRequest("\x00\x07\x00\x00\x00\x06\x01\x03\x00\x00\x00\x01", 12);
const std::string kAnswer("\x00\x07\x00\x00\x00\x05\x01\x03\x02\x12\x34", 11);

std::shared_ptr<TModbusSim> Slave() {
  auto slave = std::make_shared<TModbusSim>(TModbusFraming::Tcp, 1);
  slave->SetHolding(0, 0x1234);
  return slave;
}

// What arrives within the time; done early once AEnough bytes came.
std::string ReadAll(int AFd, int ATimeMs, size_t AEnough = 0) {
  std::string got;
  const auto deadline = steady_clock::now() + milliseconds(ATimeMs);
  while (steady_clock::now() < deadline && (AEnough == 0 || got.size() < AEnough)) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (!test::WaitReadable(AFd, static_cast<int>(left))) break;
    char buffer[256];
    const ssize_t n = ::read(AFd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

TEST(SimKit, FaultsShapeWhatGoesOut) {
  struct TCase {
    TFault Fault;
    int DelayMs;
    std::string Expected;
    bool Hostile;
  };
  std::string badLength = kAnswer;
  badLength[5] = 4;
  std::string foreign = kAnswer;
  foreign[6] = 2;
  const TCase cases[] = {
      {TFault::None, 0, kAnswer, false},          {TFault::Silent, 0, "", false},
      {TFault::Late, 150, kAnswer, false},        {TFault::Split, 150, kAnswer, false},
      {TFault::Truncate, 0, kAnswer.substr(0, 5), true}, {TFault::BadCheck, 0, badLength, true},
      {TFault::Foreign, 0, foreign, true},
  };
  auto peer = TSimPeer::OnTcp(Slave());
  auto client = test::ConnectTo("127.0.0.1", peer->Port());
  ASSERT_TRUE(client.Valid());
  size_t hostile = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(FaultName(c.Fault));
    peer->SetFault(c.Fault, c.DelayMs);
    const auto sent = steady_clock::now();
    ASSERT_TRUE(test::WriteBytes(client.Get(), kRequest));
    // A delayed answer is not there before its time; a split one comes in two parts.
    if (c.DelayMs > 0) {
      EXPECT_EQ(ReadAll(client.Get(), c.DelayMs / 2).size(), c.Fault == TFault::Split ? 5u : 0u);
    }
    const std::string rest = ReadAll(client.Get(), c.DelayMs + 300, c.Fault == TFault::Split ? 6 : c.Expected.size());
    if (c.Fault != TFault::Split) EXPECT_EQ(rest, c.Expected);
    else EXPECT_EQ(rest, c.Expected.substr(5));
    if (c.DelayMs > 0) {
      EXPECT_GE(steady_clock::now() - sent, milliseconds(c.DelayMs));
    }
    hostile += c.Hostile;
    EXPECT_EQ(peer->HostileAnswers(), hostile);
  }
  EXPECT_EQ(peer->RequestCount(), std::size(cases));
}

TEST(SimKit, FaultForSomeAnswersOnlyThenBehaves) {
  auto peer = TSimPeer::OnTcp(Slave());
  auto client = test::ConnectTo("127.0.0.1", peer->Port());
  peer->SetFault(TFault::Junk, 0, 2);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(test::WriteBytes(client.Get(), kRequest));
    const std::string got = ReadAll(client.Get(), 200, kAnswer.size());
    if (i < 2) EXPECT_NE(got, kAnswer) << i;
    else EXPECT_EQ(got, kAnswer);
  }
  EXPECT_EQ(peer->Fault(), TFault::None);
}

TEST(SimKit, TcpLineIsPulledAndPluggedInAgainOnItsPort) {
  auto peer = TSimPeer::OnTcp(Slave());
  const uint16_t port = peer->Port();
  auto client = test::ConnectTo("127.0.0.1", port);
  ASSERT_TRUE(client.Valid());
  peer->Drop();
  EXPECT_TRUE(test::WaitClosed(client.Get()));
  EXPECT_FALSE(test::ConnectTo("127.0.0.1", port).Valid());
  peer->Restore();
  auto again = test::ConnectTo("127.0.0.1", port);
  ASSERT_TRUE(again.Valid());
  ASSERT_TRUE(test::WriteBytes(again.Get(), kRequest));
  EXPECT_EQ(ReadAll(again.Get(), 300, kAnswer.size()), kAnswer);
}

TEST(SimKit, PtyLineIsPulledAndPluggedInAgainUnderItsName) {
  auto module = TDconModule::OfModel("i7043", 1);
  auto peer = TSimPeer::OnPty(module);
  const std::string path = peer->Path();
  auto ask = [&] {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::string("no line");
    const std::string request = TDconModule::Frame("@01");
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return std::string("short write");
    const std::string got = ReadAll(fd, 300, 8);
    ::close(fd);
    return got;
  };
  EXPECT_EQ(ask(), TDconModule::Frame(">0001"));
  peer->Drop();
  struct stat info;
  EXPECT_NE(::lstat(path.c_str(), &info), 0) << "the link is gone with the line";
  EXPECT_EQ(ask(), "no line");
  peer->Restore();
  EXPECT_EQ(ask(), TDconModule::Frame(">0001"));
}

// A spoiled CRC must leave no shorter frame that checks. Answers whose CRC's high byte is 0
// are the trap: the prefix that ends at the low byte checks whatever byte follows it.
TEST(SimKit, ABrokenCrcLeavesNoShorterFrameThatChecks) {
  std::string body("\x01\x03\x02\x00\x00", 5);
  for (int v = 0; v < 0x10000 && Crc16Modbus(body) >> 8 != 0; ++v) {
    body[3] = static_cast<char>(v >> 8);
    body[4] = static_cast<char>(v & 0xFF);
  }
  ASSERT_EQ(Crc16Modbus(body) >> 8, 0);
  const std::string framed = WithCrc16Modbus(body);
  struct TCase {
    const char* Name;
    std::string Frame;  // framed, with what goes before and after
    size_t From, CrcAt;
  } cases[] = {
      {"bare", framed, 0, framed.size() - 2},
      {"preamble and tail", "\xFF\xFF" + framed + "\x3F\x3F\x3F", 2, framed.size()},
  };
  auto found = [](const std::string& AFrame, size_t AFrom) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(AFrame.data()) + AFrom;
    return FindCrc16FrameLength(bytes, AFrame.size() - AFrom, 0);
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(found(c.Frame, c.From), framed.size());
    // The high byte spoiled: the receiver would take a frame one byte short.
    std::string high = c.Frame;
    high[c.CrcAt + 1] = static_cast<char>(high[c.CrcAt + 1] ^ 0x5A);
    EXPECT_EQ(found(high, c.From), framed.size() - 1);
    EXPECT_EQ(found(BreakCrc16Modbus(c.Frame, c.CrcAt, c.From), c.From), 0u);
  }
}

}  // namespace
}  // namespace zorvu::sim
