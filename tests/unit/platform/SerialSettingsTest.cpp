// Port names to device paths, and line settings to termios.
#include <gtest/gtest.h>

#include "foundation/Runtime.h"
#include "platform/SerialPort.h"
#include "platform/SerialTermios.h"

namespace zorvu {
namespace {

TEST(SerialPortNames, ComNamesMapToDevicePaths) {
  TRuntimeScope runtime;
  // TSerialPortNames is a service owned by the current runtime. SerialDevicePath and
  // SerialPortNames() below read the same table, so changes made through this reference show up
  // there.
  auto& names = Runtime().Service<TSerialPortNames>();
  struct TCase {
    const char* name;
    const char* path;
  };
  const TCase defaults[] = {
      {"COM1", "/dev/ttyS0"},
      {"COM12", "/dev/ttyS11"},
      {"com3", "/dev/ttyS2"},
      {"\\\\.\\COM10", "/dev/ttyS9"},  // the device-namespace prefix is dropped
      {"COM4:", "/dev/ttyS3"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},  // real paths are taken as they are
      {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"},
      {"COM0", ""},
      {"COM", ""},
      {"COMX", ""},
      {"COM1a", ""},
      {"COM99999999999", ""},
      {"ttyUSB0", ""},
      {"", ""},
  };
  for (const auto& c : defaults) EXPECT_EQ(names.DevicePath(c.name), c.path) << c.name;

  // In the pattern, {n-1} and {n} stand for the COM number: COM1 with "/dev/ttyUSB{n-1}" gives
  // /dev/ttyUSB0, and COM5 with "/dev/virtual/com{n}" gives /dev/virtual/com5.
  names.SetPattern("/dev/ttyUSB{n-1}");
  EXPECT_EQ(SerialDevicePath("COM1"), "/dev/ttyUSB0");
  names.SetPattern("/dev/virtual/com{n}");
  EXPECT_EQ(SerialDevicePath("COM5"), "/dev/virtual/com5");
  // A path set for one number overrides the pattern only for that number; COM6 still follows the
  // pattern.
  names.SetPath(5, "/dev/serial/by-id/meter");
  EXPECT_EQ(SerialDevicePath("COM5"), "/dev/serial/by-id/meter");
  EXPECT_EQ(SerialDevicePath("COM6"), "/dev/virtual/com6");
  // Setting an empty path removes the override, and the number falls back to the pattern.
  names.SetPath(5, "");
  EXPECT_EQ(SerialDevicePath("COM5"), "/dev/virtual/com5");
  // An empty pattern is not stored; it restores DefaultPattern.
  names.SetPattern("");
  EXPECT_EQ(names.Pattern(), TSerialPortNames::DefaultPattern);
}

// The "comportmap" setting: good entries map, bad ones are named and skipped, and a new
// text replaces the old mappings.
TEST(SerialPortNames, PathsFromTheSettingText) {
  TRuntimeScope runtime;
  auto& names = SerialPortNames();
  names.SetPath(7, "/dev/old");
  std::vector<std::string> skipped;
  // Entries are split on ';' and blanks around them are dropped (" 2=/dev/x" maps). Only the first
  // '=' splits an entry, so "a=b" stays in the path. Relative paths, non-numeric or empty numbers,
  // entries without '=' and 256 are skipped and listed, in order. Empty entries between ";;" are
  // skipped without being listed.
  names.SetPathsText("1=/dev/ttyUSB0; 2=/dev/x;3=relative;x=/dev/y;=/dev/z;4;256=/dev/big;;5=/dev/serial/by-id/a=b",
                     &skipped);
  EXPECT_EQ(SerialDevicePath("COM1"), "/dev/ttyUSB0");
  EXPECT_EQ(SerialDevicePath("COM2"), "/dev/x");
  EXPECT_EQ(SerialDevicePath("COM3"), "/dev/ttyS2") << "a relative path is no mapping";
  EXPECT_EQ(SerialDevicePath("COM5"), "/dev/serial/by-id/a=b");
  // SetPathsText replaces the whole table, so the earlier mapping for 7 falls back to the default
  // pattern.
  EXPECT_EQ(SerialDevicePath("COM7"), "/dev/ttyS6") << "the old mapping is gone";
  EXPECT_EQ(skipped, (std::vector<std::string>{"3=relative", "x=/dev/y", "=/dev/z", "4", "256=/dev/big"}));
}

TEST(SerialPortNames, EachRuntimeHasItsOwnTable) {
  {
    // The first scope's mapping goes with that scope; the next runtime starts from the default
    // table.
    TRuntimeScope runtime;
    Runtime().Service<TSerialPortNames>().SetPath(1, "/dev/ttyACM0");
    EXPECT_EQ(SerialDevicePath("COM1"), "/dev/ttyACM0");
  }
  TRuntimeScope runtime;
  EXPECT_EQ(SerialDevicePath("COM1"), "/dev/ttyS0");
}

// Compare and Assign work on line settings only: two ports with equal settings compare equal, and
// after Assign the target keeps its own name. Reset restores 9600 baud, timeout 100, interval 4
// and DSR off, and also keeps the name.
TEST(ComPortSettings, AssignAndCompareLeaveThePortNameAlone) {
  TComPortSettings a, b;
  a.SetPortName("COM1");
  b.SetPortName("COM2");
  EXPECT_TRUE(a.Compare(b));
  b.SetBaudRate(19200);
  b.SetDSREnable(true);
  EXPECT_FALSE(a.Compare(b));
  a.Assign(b);
  EXPECT_TRUE(a.Compare(b));
  EXPECT_EQ(a.PortName(), "COM1");
  EXPECT_EQ(a.BaudRate(), 19200);
  a.Reset();
  EXPECT_EQ(a.PortName(), "COM1");
  EXPECT_EQ(a.BaudRate(), 9600);
  EXPECT_EQ(a.Timeout(), 100);
  EXPECT_EQ(a.Interval(), 4);
  EXPECT_FALSE(a.DSREnable());
}

// One mapping case: the settings to apply, the c_cflag bits that must be set and those that must
// be clear, the expected RTS and DTR line states, and how many approximations the mapping must
// report.
struct TLineCase {
  const char* name;
  int32_t baud;
  uint8_t byteSize, parity, stopBits, rts, dtr;
  bool cts, dsr;
  tcflag_t cflagSet, cflagClear;
  TTermiosLine::TModemLine rtsLine, dtrLine;
  size_t approximations;
};

TEST(TermiosMapping, LineSettingsBecomeTermiosFlags) {
  using L = TTermiosLine::TModemLine;
  // Every bit the framing settings may touch. It is used both as the expected-clear set and to
  // make the starting termios dirty.
  const tcflag_t framing = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  // Parity codes traced from the flags: 0 none, 1 odd, 2 even, 3 mark, 4 space. Stop bits: 0 is
  // one, 1 is one and a half (sent as two, counted as an approximation), and 2 is two. RTS 2 and
  // CTS enabled set CRTSCTS. DTR handshake falls back to On and DSR flow is dropped, each counted
  // as an approximation. A rate without its own constant uses BOTHER.
  const TLineCase cases[] = {
      {"defaults 9600 8N1", 9600, 8, 0, 0, 0, 0, false, false, B9600 | CS8, framing & ~CSIZE, L::Off, L::Off, 0},
      {"7E1", 19200, 7, 2, 0, 0, 0, false, false, B19200 | CS7 | PARENB, PARODD | CMSPAR, L::Off, L::Off, 0},
      {"8O2", 38400, 8, 1, 2, 0, 0, false, false, CS8 | PARENB | PARODD | CSTOPB, CMSPAR, L::Off, L::Off, 0},
      {"mark", 9600, 8, 3, 0, 0, 0, false, false, PARENB | PARODD | CMSPAR, 0, L::Off, L::Off, 0},
      {"space", 9600, 8, 4, 0, 0, 0, false, false, PARENB | CMSPAR, PARODD, L::Off, L::Off, 0},
      {"5 bits, 1.5 stop -> 2", 1200, 5, 0, 1, 0, 0, false, false, CS5 | CSTOPB, PARENB, L::Off, L::Off, 1},
      {"6 bits", 1200, 6, 0, 0, 0, 0, false, false, CS6, CSTOPB, L::Off, L::Off, 0},
      {"RTS and DTR on", 9600, 8, 0, 0, 1, 1, false, false, CS8, CRTSCTS, L::On, L::On, 0},
      {"RTS handshake", 9600, 8, 0, 0, 2, 0, false, false, CRTSCTS, 0, L::Flow, L::Off, 0},
      {"RTS toggle", 9600, 8, 0, 0, 3, 0, false, false, CS8, CRTSCTS, L::Toggle, L::Off, 0},
      {"CTS output flow", 9600, 8, 0, 0, 1, 0, true, false, CRTSCTS, 0, L::On, L::Off, 1},
      {"DTR handshake -> on", 9600, 8, 0, 0, 0, 2, false, false, CS8, CRTSCTS, L::Off, L::On, 1},
      {"DSR flow ignored", 9600, 8, 0, 0, 0, 0, false, true, CS8, CRTSCTS, L::Off, L::Off, 1},
      {"odd rate through BOTHER", 250000, 8, 0, 0, 0, 0, false, false, BOTHER, 0, L::Off, L::Off, 0},
      {"high standard rate", 921600, 8, 0, 0, 0, 0, false, false, B921600, 0, L::Off, L::Off, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TComPortSettings s;
    s.SetBaudRate(c.baud);
    s.SetByteSize(c.byteSize);
    s.SetParity(c.parity);
    s.SetStopBits(c.stopBits);
    s.SetRTSMode(c.rts);
    s.SetDTRMode(c.dtr);
    s.SetCTSEnable(c.cts);
    s.SetDSREnable(c.dsr);
    TTermiosLine line;
    int error = -1;
    ASSERT_TRUE(MapLineSettings(s, line, error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(line.Rts, c.rtsLine);
    EXPECT_EQ(line.Dtr, c.dtrLine);
    EXPECT_EQ(line.Approximations.size(), c.approximations);

    // Start from a cooked line with every framing bit set, as a port may have been left.
    struct termios2 tio {};
    // B4800 and HUPCL start out set so the test can see that the speed bits are replaced while
    // HUPCL is kept.
    tio.c_cflag = framing | B4800 | HUPCL;
    tio.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    tio.c_iflag = ICRNL | IXON | IXOFF;
    tio.c_oflag = OPOST;
    ApplyTermiosLine(line, tio);
    EXPECT_EQ(tio.c_cflag & c.cflagSet, c.cflagSet);
    EXPECT_EQ(tio.c_cflag & c.cflagClear, 0u);
    // The CSIZE field is compared exactly because CS5 is zero, so checking cflagSet alone could
    // not tell 5 data bits from any other size.
    EXPECT_EQ(tio.c_cflag & CSIZE, (c.byteSize == 5 ? CS5 : c.byteSize == 6 ? CS6 : c.byteSize == 7 ? CS7 : CS8));
    // In termios2 both speed fields hold the plain numeric rate, even for standard rates.
    EXPECT_EQ(tio.c_ospeed, static_cast<speed_t>(c.baud));
    EXPECT_EQ(tio.c_ispeed, static_cast<speed_t>(c.baud));
    // The line is made raw: receiving and local mode are on; canonical input, echo, signals, CR
    // translation, software flow control and output processing are off. VMIN and VTIME at 0 make
    // reads return at once.
    EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL | HUPCL), CREAD | CLOCAL | HUPCL);  // HUPCL stays as it was
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | IXON | IXOFF), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
  }
}

// The accepted ranges, traced from the cases: baud above 0, 5 to 8 data bits, parity up to 4, stop
// bits up to 2, RTS mode up to 3 and DTR mode up to 2. Anything else makes MapLineSettings return
// false with EINVAL.
TEST(TermiosMapping, ImpossibleSettingsAreRefused) {
  struct TCase {
    const char* name;
    void (*change)(TComPortSettings&);
  };
  const TCase cases[] = {
      {"baud 0", [](TComPortSettings& s) { s.SetBaudRate(0); }},
      {"negative baud", [](TComPortSettings& s) { s.SetBaudRate(-9600); }},
      {"4 data bits", [](TComPortSettings& s) { s.SetByteSize(4); }},
      {"9 data bits", [](TComPortSettings& s) { s.SetByteSize(9); }},
      {"parity 5", [](TComPortSettings& s) { s.SetParity(5); }},
      {"stop bits 3", [](TComPortSettings& s) { s.SetStopBits(3); }},
      {"RTS mode 4", [](TComPortSettings& s) { s.SetRTSMode(4); }},
      {"DTR mode 3", [](TComPortSettings& s) { s.SetDTRMode(3); }},
  };
  for (const auto& c : cases) {
    TComPortSettings s;
    c.change(s);
    TTermiosLine line;
    int error = 0;
    EXPECT_FALSE(MapLineSettings(s, line, error)) << c.name;
    EXPECT_EQ(error, EINVAL) << c.name;
  }
}

}  // namespace
}  // namespace zorvu
