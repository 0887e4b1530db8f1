// The serial port driver against socat pseudo-terminal pairs.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "platform/SerialPort.h"
#include "tests/integration/platform/SocatPty.h"

namespace zorvu {
namespace {

using test::TPtyPeer;
using test::TSocatPty;
using Clock = std::chrono::steady_clock;

int64_t ElapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

struct termios2 LineOf(const std::string& path) {
  TPtyPeer probe(path);
  struct termios2 tio {};
  EXPECT_EQ(ioctl(probe.Fd(), TCGETS2, &tio), 0);
  return tio;
}

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FDriver.SetPortName(FPty.PathA());
    FDriver.SetInterval(20);
    ASSERT_TRUE(FDriver.OpenPort()) << FDriver.LastErrorText();
  }

  TRuntimeScope FRuntime;
  TSocatPty FPty;
  TComPortDriver FDriver;
};

TEST_F(SerialPortTest, BytesPassBothWays) {
  TPtyPeer peer(FPty.PathB());
  const std::string request = "\x01\x03\x00\x00\x00\x02\xC4\x0B";
  ASSERT_TRUE(FDriver.Send(request.data(), static_cast<uint32_t>(request.size()))) << FDriver.LastErrorText();
  EXPECT_EQ(peer.Read(request.size()), request);

  // A reply that fills the request returns at once; bytes 0x00 and 0x0D pass unchanged.
  const std::string reply("\x01\x03\x04\x00\x0D\x0A\xFF\x11", 8);
  peer.Write(reply);
  char buffer[16] = {};
  bool success = false;
  uint32_t got = 0;
  auto start = Clock::now();
  while (got < reply.size() && ElapsedMs(start) < 2000) got += FDriver.Receive(8 - got, buffer + got, success);
  EXPECT_EQ(std::string(buffer, got), reply);
  EXPECT_TRUE(success);
}

TEST_F(SerialPortTest, ShortReplyEndsAfterSilence) {
  TPtyPeer peer(FPty.PathB());
  peer.Write("12345");
  // Wait until the bytes are on our side, then a Receive of 8 ends after Interval of silence.
  pollfd p{FDriver.Handle(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  char buffer[8];
  bool success = false;
  auto start = Clock::now();
  uint32_t got = FDriver.Receive(8, buffer, success);
  EXPECT_EQ(std::string(buffer, got), "12345");
  EXPECT_TRUE(success);
  EXPECT_GE(ElapsedMs(start), 20);

  // No reply at all: nothing, success, after the silence.
  success = false;
  EXPECT_EQ(FDriver.Receive(8, buffer, success), 0u);
  EXPECT_TRUE(success);
}

TEST_F(SerialPortTest, SendDiscardsStaleInput) {
  TPtyPeer peer(FPty.PathB());
  peer.Write("stale");
  pollfd p{FDriver.Handle(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  ASSERT_TRUE(FDriver.Send("Q", 1));
  EXPECT_EQ(peer.Read(1), "Q");
  char buffer[8];
  bool success = false;
  EXPECT_EQ(FDriver.Receive(8, buffer, success), 0u);
}

TEST_F(SerialPortTest, LineSettingsReachTheDeviceWithoutReopening) {
  const int handle = FDriver.Handle();
  struct TCase {
    const char* name;
    int32_t baud;
    uint8_t byteSize, parity, stopBits, rts;
    bool cts;
    tcflag_t set, clear;
  };
  // A pseudo-terminal keeps speed, stop bits, flow control and the parity kind, but
  // always reports 8 data bits and no parity enable; those are checked by the unit tests.
  const TCase cases[] = {
      {"9600 8N1", 9600, 8, 0, 0, 0, false, 0, PARODD | CMSPAR | CSTOPB | CRTSCTS},
      {"19200 7E1", 19200, 7, 2, 0, 0, false, 0, PARODD | CMSPAR},
      {"odd parity, 2 stop", 38400, 8, 1, 2, 0, false, PARODD | CSTOPB, CMSPAR},
      {"mark parity", 9600, 8, 3, 0, 0, false, PARODD | CMSPAR, 0},
      {"space parity", 9600, 8, 4, 0, 0, false, CMSPAR, PARODD},
      {"1.5 stop bits become 2", 1200, 5, 0, 1, 0, false, CSTOPB, 0},
      {"RTS handshake", 115200, 8, 0, 0, 2, false, CRTSCTS, 0},
      {"CTS flow", 57600, 8, 0, 0, 1, true, CRTSCTS, 0},
      {"odd rate", 250000, 8, 0, 0, 0, false, 0, CRTSCTS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TComPortSettings s;
    s.SetBaudRate(c.baud);
    s.SetByteSize(c.byteSize);
    s.SetParity(c.parity);
    s.SetStopBits(c.stopBits);
    s.SetRTSMode(c.rts);
    s.SetCTSEnable(c.cts);
    ASSERT_TRUE(FDriver.SetSettings(s)) << FDriver.LastErrorText();
    EXPECT_EQ(FDriver.Handle(), handle);
    struct termios2 tio = LineOf(FPty.PathA());
    EXPECT_EQ(tio.c_ospeed, static_cast<speed_t>(c.baud));
    EXPECT_EQ(tio.c_cflag & c.set, c.set);
    EXPECT_EQ(tio.c_cflag & c.clear, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
  }
  // The port still carries data after all these changes.
  TPtyPeer peer(FPty.PathB());
  ASSERT_TRUE(FDriver.Send("ok", 2));
  EXPECT_EQ(peer.Read(2), "ok");
}

TEST_F(SerialPortTest, EqualSettingsDoNotTouchThePort) {
  const uint64_t applied = FDriver.AppliedCount();
  TComPortSettings same;
  same.Assign(FDriver.Settings());
  same.SetPortName("COM99");  // the port name is not a line setting
  EXPECT_TRUE(FDriver.SetSettings(same));
  EXPECT_EQ(FDriver.AppliedCount(), applied);

  same.SetBaudRate(4800);
  EXPECT_TRUE(FDriver.SetSettings(same));
  EXPECT_EQ(FDriver.AppliedCount(), applied + 1);

  // After OpenPort the first SetSettings always applies, even when equal.
  ASSERT_TRUE(FDriver.OpenPort());
  const uint64_t reopened = FDriver.AppliedCount();
  EXPECT_TRUE(FDriver.SetSettings(FDriver.Settings()));
  EXPECT_EQ(FDriver.AppliedCount(), reopened);  // OpenPort applied them already
  same.Assign(FDriver.Settings());
  EXPECT_TRUE(FDriver.SetSettings(same));
  EXPECT_EQ(FDriver.AppliedCount(), reopened);
}

TEST_F(SerialPortTest, ModemLinesRefusedByThePtyAreTolerated) {
  TPtyPeer peer(FPty.PathB());
  for (uint8_t rts : {0, 1, 2, 3}) {
    for (uint8_t dtr : {0, 1, 2}) {
      TComPortSettings s;
      s.SetRTSMode(rts);
      s.SetDTRMode(dtr);
      s.SetDSREnable(dtr == 2);
      ASSERT_TRUE(FDriver.SetSettings(s)) << int(rts) << "/" << int(dtr) << ": " << FDriver.LastErrorText();
      ASSERT_TRUE(FDriver.IsOpen());
    }
  }
  // RTS toggle falls back to switching RTS around each write; the write still goes out.
  TComPortSettings toggle;
  toggle.SetRTSMode(3);
  ASSERT_TRUE(FDriver.SetSettings(toggle));
  ASSERT_TRUE(FDriver.Send("toggle", 6)) << FDriver.LastErrorText();
  EXPECT_EQ(peer.Read(6), "toggle");
}

// Keeps the application's log lines.
class TLogLines : public ILogsConsumer {
 public:
  std::vector<std::string> GetSources() const override { return {"*"}; }
  void Consume(const ILogRecordPtr& record) override { Lines.push_back(record->GetLogString()); }
  void ClearLogs() override { Lines.clear(); }
  std::vector<ILogRecordPtr> ExtractLogs() override { return {}; }
  size_t Count(const std::string& part) const {
    size_t n = 0;
    for (const auto& line : Lines) n += line.find(part) != std::string::npos;
    return n;
  }
  std::vector<std::string> Lines;
};

TEST_F(SerialPortTest, WhatTermiosLacksIsLoggedOncePerPort) {
  auto lines = std::make_shared<TLogLines>();
  Logs().SetPipeConsumerFactory([lines] { return lines; });
  TLogsOptions options;
  options.EnableLogs = false;
  InitLogs(options);
  TComPortSettings s;
  s.SetStopBits(1);
  s.SetDTRMode(2);
  s.SetDSREnable(true);
  for (int32_t baud : {9600, 19200, 9600}) {
    s.SetBaudRate(baud);
    ASSERT_TRUE(FDriver.SetSettings(s));
  }
  ASSERT_TRUE(FDriver.OpenPort());  // reopening is the same port object
  EXPECT_EQ(lines->Count("1,5"), 1u);
  EXPECT_EQ(lines->Count("квитирование по DTR"), 1u);
  EXPECT_EQ(lines->Count("DSR"), 1u);

  TComPortDriver other;  // another port object logs for itself
  other.SetPortName(FPty.PathB());
  other.Settings().Assign(s);
  ASSERT_TRUE(other.OpenPort());
  EXPECT_EQ(lines->Count("1,5"), 2u);
  DoneLogs();
}

TEST_F(SerialPortTest, InvalidSettingsCloseThePort) {
  TComPortSettings s;
  s.SetByteSize(9);
  EXPECT_FALSE(FDriver.SetSettings(s));
  EXPECT_EQ(FDriver.LastError(), uint32_t(EINVAL));
  EXPECT_FALSE(FDriver.IsOpen());
}

TEST_F(SerialPortTest, PeerGoneFailsTheRead) {
  // Like an unplugged adapter: the line hangs up (the kernel drops its unread input).
  FPty.Stop();
  char buffer[8];
  bool success = false;  // as the caller sets it; only a pass without a failure sets it
  auto start = Clock::now();
  EXPECT_EQ(FDriver.Receive(8, buffer, success), 0u);
  EXPECT_FALSE(success);
  EXPECT_NE(FDriver.LastError(), 0u);
  EXPECT_LT(ElapsedMs(start), 2000);
}

TEST_F(SerialPortTest, CancelWakesAWaitingReceive) {
  TComPortSettings slow;
  slow.SetInterval(60000);
  ASSERT_TRUE(FDriver.SetSettings(slow));
  std::thread canceller([this] { FDriver.Cancel(); });
  char buffer[8];
  bool success = true;
  auto start = Clock::now();
  EXPECT_EQ(FDriver.Receive(8, buffer, success), 0u);
  canceller.join();
  EXPECT_FALSE(success);
  EXPECT_EQ(FDriver.LastError(), uint32_t(ECANCELED));
  EXPECT_LT(ElapsedMs(start), 10000);
  FDriver.ResetCancel();
}

TEST_F(SerialPortTest, SendReceiveOneExchange) {
  TPtyPeer peer(FPty.PathB());
  std::thread device([&] {
    if (peer.Read(3) != "req") return;
    peer.Write("pong");
  });
  char reply[255];
  uint32_t got = FDriver.SendReceive("req", 3, reply);
  device.join();
  EXPECT_EQ(std::string(reply, got), "pong");

  FDriver.ClosePort();
  EXPECT_EQ(FDriver.SendReceive("req", 3, reply), 0u);
}

TEST(SerialPortOpen, MissingOrForeignPortGivesAClearError) {
  TRuntimeScope runtime;
  char dir[] = "/tmp/zorvu-serial-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/plain";
  std::ofstream(file) << "not a port";
  Runtime().Service<TSerialPortNames>().SetPattern(std::string(dir) + "/ttyS{n-1}");

  struct TCase {
    std::string name;
    uint32_t error;
  };
  const TCase cases[] = {
      {"COM7", ENOENT},             // maps to a path that does not exist
      {"/dev/ttyZORVU-none", ENOENT},
      {"", ENOENT},                 // no name at all
      {"LPT1", ENOENT},             // not a serial port name
      {file, ENOTTY},               // a plain file is never opened as a port
      {"/dev/null", ENOTTY},        // a device, but not a serial line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TComPortDriver driver;
    driver.SetPortName(c.name);
    EXPECT_FALSE(driver.OpenPort());
    EXPECT_FALSE(driver.IsOpen());
    EXPECT_EQ(driver.LastError(), c.error);
    EXPECT_FALSE(driver.LastErrorText().empty());
  }
  std::remove(file.c_str());
  rmdir(dir);
}

TEST_F(SerialPortTest, APortHasOneOwner) {
  TComPortDriver second;
  second.SetPortName(FPty.PathA());
  EXPECT_FALSE(second.OpenPort());
  EXPECT_EQ(second.LastError(), uint32_t(EBUSY));
  FDriver.ClosePort();
  EXPECT_TRUE(second.OpenPort()) << second.LastErrorText();
}

TEST(SerialPortOpen, ComNameMappedToThePty) {
  TRuntimeScope runtime;
  TSocatPty pty;
  Runtime().Service<TSerialPortNames>().SetPath(12, pty.PathA());
  TComPortDriver driver;
  driver.SetPortName("\\\\.\\COM12");
  ASSERT_TRUE(driver.OpenPort()) << driver.LastErrorText();
  EXPECT_EQ(driver.DevicePath(), pty.PathA());
  TPtyPeer peer(pty.PathB());
  ASSERT_TRUE(driver.Send("x", 1));
  EXPECT_EQ(peer.Read(1), "x");
}

}  // namespace
}  // namespace zorvu
