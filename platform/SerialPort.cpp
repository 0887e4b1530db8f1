// The driver speaks termios2 to the kernel (TCGETS2/TCSETS2, BOTHER for rates without a
// B constant); this file therefore includes the kernel's termbits and not <termios.h>.
#include "platform/SerialPort.h"

#include "platform/SerialTermios.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "platform/MonotonicClock.h"
#include "platform/SystemError.h"

namespace zorvu {

namespace {

// Pairs a numeric rate with the termios code for that rate.
struct TBaudConstant {
  uint32_t Rate;
  speed_t Code;
};

// Only these exact rates use a B constant; ApplyTermiosLine sends every other rate through BOTHER.
constexpr TBaudConstant BaudConstants[] = {
    {50, B50},         {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},       {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},     {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Linear exact match: 9600 finds B9600, while 250000 gives nullptr.
const TBaudConstant* FindBaud(uint32_t rate) {
  for (const auto& b : BaudConstants)
    if (b.Rate == rate) return &b;
  return nullptr;
}

// A modem-line or RS-485 ioctl the device does not have (pseudo-terminals, some USB
// adapters): the line stays as it is, which is all such a device can do.
bool IsUnsupported(int error) {
  // Callers that get one of these codes leave the line as it is and log a notice instead of
  // failing.
  return error == ENOTTY || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS || error == EPERM;
}

}  // namespace

// ---- TComPortSettings -----------------------------------------------------------------

void TComPortSettings::Reset() {
  // Defaults are 9600 baud, 8 data bits, index 0 for parity (none) and for stop bits (one).
  // Timeout and Interval are in milliseconds, as Receive and SendReceive compare them with
  // MonotonicMs.
  FBaudRate = 9600;
  FByteSize = 8;
  FParity = 0;
  FStopBits = 0;
  FTimeout = 100;
  FInterval = 4;
  FRTSMode = 0;
  FDTRMode = 0;
  FCTSEnable = false;
  FDSREnable = false;
}

// Copies the same fields that Compare checks, so after Assign the two objects compare equal and
// SetSettings can skip reapplying.
void TComPortSettings::Assign(const TComPortSettings& s) {
  FBaudRate = s.FBaudRate;
  FByteSize = s.FByteSize;
  FParity = s.FParity;
  FStopBits = s.FStopBits;
  FTimeout = s.FTimeout;
  FInterval = s.FInterval;
  FRTSMode = s.FRTSMode;
  FDTRMode = s.FDTRMode;
  FCTSEnable = s.FCTSEnable;
  FDSREnable = s.FDSREnable;
}

bool TComPortSettings::Compare(const TComPortSettings& s) const {
  return FBaudRate == s.FBaudRate && FByteSize == s.FByteSize && FParity == s.FParity &&
         FStopBits == s.FStopBits && FTimeout == s.FTimeout && FInterval == s.FInterval &&
         FRTSMode == s.FRTSMode && FDTRMode == s.FDTRMode && FCTSEnable == s.FCTSEnable &&
         FDSREnable == s.FDSREnable;
}

// ---- line settings to termios ------------------------------------------------------------

bool MapLineSettings(const TComPortSettings& s, TTermiosLine& line, int& error) {
  // Clearing line first makes Approximations start empty. The range checks also guard the array
  // lookups below: Parity 0..4, StopBits 0..2, RTSMode 0..3, DTRMode 0..2, ByteSize 5..8.
  line = TTermiosLine();
  error = 0;
  if (s.BaudRate() <= 0 || s.ByteSize() < 5 || s.ByteSize() > 8 || s.Parity() > 4 || s.StopBits() > 2 ||
      s.RTSMode() > 3 || s.DTRMode() > 2) {
    error = EINVAL;
    return false;
  }
  line.BaudRate = static_cast<uint32_t>(s.BaudRate());
  line.StandardBaud = FindBaud(line.BaudRate) != nullptr;
  line.DataBits = s.ByteSize();
  static constexpr char Parities[] = {'N', 'O', 'E', 'M', 'S'};
  // Parity index 0..4 becomes none, odd, even, mark or space.
  line.Parity = Parities[s.Parity()];
  // Index 0 means one stop bit; indexes 1 and 2 both give two, and index 1 also records a notice.
  line.StopBits = s.StopBits() == 0 ? 1 : 2;
  if (s.StopBits() == 1)
    line.Approximations.push_back("1,5 стоповых бита недоступны, используются 2 стоповых бита");

  using L = TTermiosLine::TModemLine;
  static constexpr L RtsModes[] = {L::Off, L::On, L::Flow, L::Toggle};
  line.Rts = RtsModes[s.RTSMode()];
  // CTSEnable alone also turns on hardware flow, which in termios also drives RTS; the notice
  // below reports this.
  line.HardwareFlow = line.Rts == L::Flow || s.CTSEnable();
  if (s.CTSEnable() && line.Rts != L::Flow)
    line.Approximations.push_back("контроль CTS включает и управление линией RTS (аппаратный поток RTS/CTS)");

  // DTR handshake (mode 2) is approximated by holding DTR on.
  static constexpr L DtrModes[] = {L::Off, L::On, L::On};
  line.Dtr = DtrModes[s.DTRMode()];
  if (s.DTRMode() == 2)
    line.Approximations.push_back("квитирование по DTR недоступно, линия DTR включена постоянно");
  if (s.DSREnable()) line.Approximations.push_back("управление потоком по DSR недоступно, не используется");
  return true;
}

// Changes only the listed flags of a termios2 read from the device, keeping all others. VMIN 0 and
// VTIME 0 make read return at once with whatever is waiting, so all timing is done with poll in
// the driver; CLOCAL ignores modem status and CREAD enables the receiver.
void ApplyTermiosLine(const TTermiosLine& line, struct termios2& tio) {
  // Raw line: no echo, no line editing, no character translation, modem status ignored.
  tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  tio.c_oflag &= ~OPOST;
  tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  tio.c_cflag |= CREAD | CLOCAL;

  // Clears both the output and input speed fields and sets c_ispeed to the same value, so both
  // directions run at one rate.
  tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  // A rate without a constant, such as 250000, takes BOTHER, and the exact number comes from
  // c_ispeed and c_ospeed.
  if (const TBaudConstant* b = FindBaud(line.BaudRate))
    tio.c_cflag |= b->Code;
  else
    tio.c_cflag |= BOTHER;
  tio.c_ispeed = tio.c_ospeed = line.BaudRate;

  static constexpr tcflag_t Sizes[] = {CS5, CS6, CS7, CS8};
  // DataBits has been checked to be 5..8, so 7 selects Sizes[2], which is CS7.
  tio.c_cflag = (tio.c_cflag & ~CSIZE) | Sizes[line.DataBits - 5];
  // Mark parity is CMSPAR with PARODD, and space parity is CMSPAR without it.
  tio.c_cflag &= ~(PARENB | PARODD | CMSPAR);
  switch (line.Parity) {
    case 'O': tio.c_cflag |= PARENB | PARODD; break;
    case 'E': tio.c_cflag |= PARENB; break;
    case 'M': tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 'S': tio.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (line.StopBits == 2)
    tio.c_cflag |= CSTOPB;
  else
    tio.c_cflag &= ~CSTOPB;
  if (line.HardwareFlow)
    tio.c_cflag |= CRTSCTS;
  else
    tio.c_cflag &= ~CRTSCTS;
}

// ---- port names ------------------------------------------------------------------------------

void TSerialPortNames::SetPattern(const std::string& pattern) {
  std::lock_guard<std::mutex> lock(FLock);
  // An empty pattern restores DefaultPattern rather than leaving names with no mapping.
  FPattern = pattern.empty() ? DefaultPattern : pattern;
}

std::string TSerialPortNames::Pattern() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FPattern;
}

// An empty path removes the explicit mapping, so that number falls back to the pattern.
void TSerialPortNames::SetPath(unsigned comNumber, const std::string& path) {
  std::lock_guard<std::mutex> lock(FLock);
  if (path.empty())
    FPaths.erase(comNumber);
  else
    FPaths[comNumber] = path;
}

void TSerialPortNames::ClearPaths() {
  std::lock_guard<std::mutex> lock(FLock);
  FPaths.clear();
}

// Parses "n=/path" entries separated by ';' into a new map and swaps it in under the lock only
// after parsing, so all previous mappings are replaced. For example, "3=/dev/ttyUSB0;x=/dev/a"
// maps COM3 and reports "x=/dev/a" in skipped.
void TSerialPortNames::SetPathsText(const std::string& text, std::vector<std::string>* skipped) {
  std::map<unsigned, std::string> paths;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    start = end + 1;
    // Empty and all-space entries are skipped without being reported.
    if (entry.find_first_not_of(' ') == std::string::npos) continue;
    const size_t equals = entry.find('=');
    const std::string number = equals == std::string::npos ? std::string() : entry.substr(0, equals);
    const std::string path = equals == std::string::npos ? std::string() : entry.substr(equals + 1);
    char* rest = nullptr;
    // rest stays null when there is no number, and n is then 0 and rejected. strtoul overflow
    // gives ULONG_MAX, which fails the 255 limit.
    const unsigned long n = number.empty() ? 0 : std::strtoul(number.c_str(), &rest, 10);
    if (n == 0 || n > 255 || (rest && *rest) || path.empty() || path.front() != '/') {
      if (skipped) skipped->push_back(entry);
      continue;
    }
    // A number that appears twice keeps its last path.
    paths[unsigned(n)] = path;
  }
  std::lock_guard<std::mutex> lock(FLock);
  FPaths = std::move(paths);
}

// Accepts an absolute path as it is, or "COMn" in any letter case after stripping the device
// prefix, spaces and trailing colons. For example, "\\\\.\\com12:" becomes number 12, which is
// looked up in the explicit mappings first and in the pattern after that.
std::string TSerialPortNames::DevicePath(const std::string& portName) const {
  std::string name = portName;
  static const std::string DevicePrefix = "\\\\.\\";
  auto prefix = name.find(DevicePrefix);
  if (prefix != std::string::npos) name = name.substr(prefix + DevicePrefix.size());
  while (!name.empty() && (name.back() == ' ' || name.back() == ':')) name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  if (name.empty()) return {};
  if (name.front() == '/') return name;

  if (name.size() < 4 || strncasecmp(name.c_str(), "COM", 3) != 0) return {};
  unsigned number = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    // Checking before multiplying keeps the number far below the unsigned limit; a name with no
    // digits or with a non-digit yields an empty path.
    if (name[i] < '0' || name[i] > '9' || number > 100000) return {};
    number = number * 10 + static_cast<unsigned>(name[i] - '0');
  }
  if (number == 0) return {};

  std::lock_guard<std::mutex> lock(FLock);
  auto mapped = FPaths.find(number);
  if (mapped != FPaths.end()) return mapped->second;
  std::string path = FPattern;
  // Every occurrence of each token is replaced, so a pattern such as "/dev/ttyS{n-1}" turns COM3
  // into "/dev/ttyS2".
  for (auto [token, value] : {std::pair<std::string, unsigned>{"{n-1}", number - 1}, {"{n}", number}}) {
    for (size_t at; (at = path.find(token)) != std::string::npos;)
      path.replace(at, token.size(), std::to_string(value));
  }
  return path;
}

// One name table per runtime, shared by every driver in that runtime.
TSerialPortNames& SerialPortNames() { return Runtime().Service<TSerialPortNames>(); }

std::string SerialDevicePath(const std::string& portName) { return SerialPortNames().DevicePath(portName); }

namespace {

// Accepts a single number ("4") or a range ("64-111"); text that is not a number makes stoul
// throw, and the result is false.
bool InRange(const std::string& text, unsigned value) {
  unsigned low = 0, high = 0;
  auto dash = text.find('-');
  try {
    low = static_cast<unsigned>(std::stoul(text.substr(0, dash)));
    high = dash == std::string::npos ? low : static_cast<unsigned>(std::stoul(text.substr(dash + 1)));
  } catch (...) {
    return false;
  }
  return value >= low && value <= high;
}

}  // namespace

// stat follows symlinks, so a link to a serial device is accepted. The error is ENOTTY for a node
// that is not a character device, or for one whose numbers match no serial driver.
bool IsSerialDevice(const std::string& path, int& error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = errno;
    return false;
  }
  if (!S_ISCHR(st.st_mode)) {
    error = ENOTTY;
    return false;
  }
  std::ifstream drivers("/proc/tty/drivers");
  if (!drivers) return true;  // no /proc to ask: the open and the termios calls decide
  const unsigned major = ::major(st.st_rdev), minor = ::minor(st.st_rdev);
  std::string text;
  while (std::getline(drivers, text)) {
    std::istringstream fields(text);
    std::vector<std::string> f;
    for (std::string word; fields >> word;) f.push_back(word);
    // Fields are counted from the end (type last, then the minor range, then the major), and lines
    // with fewer than five fields are skipped.
    if (f.size() < 5) continue;
    const std::string& type = f[f.size() - 1];
    // Pseudo-terminal slaves count as serial lines, so they can stand in for a port.
    if (type.rfind("serial", 0) != 0 && type != "pty:slave") continue;
    if (InRange(f[f.size() - 3], major) && InRange(f[f.size() - 2], minor)) return true;
  }
  error = ENOTTY;
  return false;
}

// ---- TComPortDriver ------------------------------------------------------------------------

TComPortDriver::TComPortDriver() { FCancelEvent = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

// The port is closed before the cancel event that WaitFor polls next to it.
TComPortDriver::~TComPortDriver() {
  ClosePort();
  if (FCancelEvent >= 0) close(FCancelEvent);
}

std::string TComPortDriver::LastErrorText() const { return SystemErrorText(static_cast<int>(FLastError)); }

// Returns false so that callers can write "return Fail(code)" and still keep the code for
// LastErrorText.
bool TComPortDriver::Fail(int error) {
  FLastError = static_cast<uint32_t>(error);
  return false;
}

// FLogged remembers each text already logged, so reapplying the same settings does not repeat its
// notices.
void TComPortDriver::LogOnce(const std::string& text) {
  if (!FLogged.insert(text).second) return;
  AddLog("COM порт " + FSettings.PortName() + ": " + text);
}

bool TComPortDriver::OpenPort() {
  // Forgetting the last settings makes the SetSettings below apply them even when they equal the
  // defaults.
  FLastSettings.Reset();
  FFirstSetSettings = true;
  ClosePort();
  FDevicePath = SerialDevicePath(FSettings.PortName());
  if (FDevicePath.empty()) return Fail(ENOENT);
  int error = 0;
  if (!IsSerialDevice(FDevicePath, error)) return Fail(error);
  // O_NOCTTY keeps the port from becoming this process's controlling terminal; O_NONBLOCK makes
  // writes and reads return at once, with waiting done by WaitFor.
  int fd = open(FDevicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(errno);
  // A port has one owner at a time, as the system expects of its ports: a second channel
  // (or another program that locks the port) on the same line is refused.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // A port that is already locked reports EBUSY, and the descriptor is closed so that the lock
    // attempt does not leak it.
    int error = errno == EWOULDBLOCK ? EBUSY : errno;
    close(fd);
    return Fail(error);
  }
  FHandle = fd;
  // If applying the settings fails, SetSettings closes the port again, so OpenPort never leaves a
  // half-configured port open.
  return SetSettings(FSettings);
}

void TComPortDriver::ClosePort() {
  if (FHandle < 0) return;
  // Closing the descriptor also releases the flock taken in OpenPort.
  close(FHandle);
  FHandle = -1;
}

bool TComPortDriver::SetSettings() { return SetSettings(FSettings); }

bool TComPortDriver::SetSettings(const TComPortSettings& s) {
  // Skips work only after at least one successful apply, and only when nothing Compare checks has
  // changed.
  if (!FFirstSetSettings && s.Compare(FLastSettings)) return true;
  // Any failure from here on closes the port, so the caller has to call OpenPort again.
  auto failed = [this](int error) {
    ClosePort();
    return Fail(error);
  };
  if (FHandle < 0) return Fail(EBADF);
  TTermiosLine line;
  int error = 0;
  if (!MapLineSettings(s, line, error)) return failed(error);

  struct termios2 tio {};
  // Read, modify, write: ApplyTermiosLine changes only its own flags in what the device reports.
  if (ioctl(FHandle, TCGETS2, &tio) != 0) return failed(errno);
  ApplyTermiosLine(line, tio);
  if (ioctl(FHandle, TCSETS2, &tio) != 0) return failed(errno);
  // Notices are logged only after the kernel has accepted the new settings.
  for (const auto& text : line.Approximations) LogOnce(text);
  // ApplyModemLines has already stored its code through Fail, so that code is passed on.
  if (!ApplyModemLines(line)) return failed(static_cast<int>(FLastError));

  // Updated only after every step has succeeded, so a failed apply is retried on the next call.
  ++FAppliedCount;
  FFirstSetSettings = false;
  FLastSettings.Assign(s);
  return true;
}

bool TComPortDriver::ApplyModemLines(const TTermiosLine& line) {
  using L = TTermiosLine::TModemLine;
  // RTS toggle: the kernel's RS-485 mode where the driver has it, else by hand around writes.
  struct serial_rs485 rs485 {};
  // A Toggle request first tries the kernel's RS-485 mode, with RTS raised during sending. If the
  // driver refuses, FManualRtsToggle makes Send raise and drop RTS itself. Any other mode switches
  // off an RS-485 mode left by an earlier Toggle.
  bool wantToggle = line.Rts == L::Toggle;
  FManualRtsToggle = false;
  if (wantToggle) {
    rs485.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    if (ioctl(FHandle, TIOCSRS485, &rs485) != 0) {
      if (!IsUnsupported(errno)) return Fail(errno);
      FManualRtsToggle = true;
      LogOnce("режим RS-485 драйвером не поддерживается, RTS переключается программно при передаче");
    }
  } else if (ioctl(FHandle, TIOCGRS485, &rs485) == 0 && (rs485.flags & SER_RS485_ENABLED)) {
    rs485.flags &= ~SER_RS485_ENABLED;
    if (ioctl(FHandle, TIOCSRS485, &rs485) != 0 && !IsUnsupported(errno)) return Fail(errno);
  }

  // RTS is left alone in flow mode, and for a kernel toggle the driver drives it. A manual toggle
  // without hardware flow clears RTS so the line idles low until Send.
  int set = 0, clear = 0;
  if (line.Dtr == L::On) set |= TIOCM_DTR; else clear |= TIOCM_DTR;
  if (line.Rts == L::On) set |= TIOCM_RTS;
  if (line.Rts == L::Off || (FManualRtsToggle && !line.HardwareFlow)) clear |= TIOCM_RTS;
  bool refused = false;
  if (set != 0 && ioctl(FHandle, TIOCMBIS, &set) != 0) {
    if (!IsUnsupported(errno)) return Fail(errno);
    refused = true;
  }
  if (clear != 0 && ioctl(FHandle, TIOCMBIC, &clear) != 0) {
    if (!IsUnsupported(errno)) return Fail(errno);
    refused = true;
  }
  // Lines the device cannot drive do not fail the apply; they are only reported once.
  if (refused) LogOnce("устройство не управляет линиями DTR/RTS, их настройки не применяются");
  return true;
}

TComPortDriver::TWait TComPortDriver::WaitFor(short events, int64_t timeoutMs) {
  pollfd fds[2] = {{FHandle, events, 0}, {FCancelEvent, POLLIN, 0}};
  // The timeout is clamped to 0..2^30 ms, so a deadline already past becomes a poll that returns
  // at once.
  int n = poll(fds, FCancelEvent >= 0 ? 2 : 1, static_cast<int>(std::clamp<int64_t>(timeoutMs, 0, 1 << 30)));
  // EINTR counts as a timeout, and each caller compares the clock with its deadline before giving
  // up.
  if (n < 0) return errno == EINTR ? TWait::TimedOut : TWait::Failed;
  // Cancellation is checked before the port, so it wins even when data is also waiting.
  if (FCancelEvent >= 0 && (fds[1].revents & POLLIN)) return TWait::Cancelled;
  // A hang-up first: a hung-up line may also show POLLIN with nothing to read.
  if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return TWait::Failed;
  if (fds[0].revents & events) return TWait::Ready;
  return TWait::TimedOut;
}

void TComPortDriver::Cancel() {
  uint64_t one = 1;
  // The eventfd counter stays non-zero until ResetCancel reads it, so every WaitFor reports
  // Cancelled until then.
  if (FCancelEvent >= 0) (void)!write(FCancelEvent, &one, sizeof one);
}

void TComPortDriver::ResetCancel() {
  uint64_t value = 0;
  if (FCancelEvent >= 0) (void)!read(FCancelEvent, &value, sizeof value);
}

void TComPortDriver::SetRts(bool on) {
  // Errors are ignored; the modem-line settings have already reported a device that cannot drive
  // RTS.
  int bits = TIOCM_RTS;
  (void)ioctl(FHandle, on ? TIOCMBIS : TIOCMBIC, &bits);
}

// A write that takes nothing (EAGAIN or 0 bytes) waits for POLLOUT until deadline. A timeout from
// EINTR before the deadline just retries.
bool TComPortDriver::WriteAll(const uint8_t* data, uint32_t count, int64_t deadline) {
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = write(FHandle, data + done, count - done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return Fail(errno);
    switch (WaitFor(POLLOUT, deadline - MonotonicMs())) {
      case TWait::Ready: break;
      case TWait::Cancelled: return Fail(ECANCELED);
      case TWait::Failed: return Fail(EIO);
      case TWait::TimedOut:
        if (MonotonicMs() < deadline) break;
        // The line did not take the request in time (flow control held it back): drop
        // the rest so that it does not go out in front of the next request.
        (void)ioctl(FHandle, TCFLSH, TCOFLUSH);
        return Fail(ETIMEDOUT);
    }
  }
  return true;
}

// Polls the kernel's output queue, using a 1 ms poll on the cancel event as the pause. A deadline
// or a cancel returns at once, without the final pause.
void TComPortDriver::WaitDrained(int64_t deadline) {
  for (;;) {
    int queued = 0;
    if (ioctl(FHandle, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
    if (MonotonicMs() >= deadline) return;
    pollfd cancel{FCancelEvent, POLLIN, 0};
    if (poll(&cancel, 1, 1) > 0) return;
  }
  // The last character leaves the shift register: about 12 bit times.
  uint32_t baud = static_cast<uint32_t>(std::max(1, FLastSettings.BaudRate()));
  // At 9600 baud this is 12000000 / 9600 = 1250 µs; max(1, ...) keeps a zero rate from dividing by
  // zero.
  usleep(static_cast<useconds_t>(12'000'000ULL / baud));
}

bool TComPortDriver::Send(const void* buffer, uint32_t count) {
  if (FHandle < 0) return Fail(EBADF);
  // Discards unread input so that bytes from before this request are not taken as its reply.
  if (ioctl(FHandle, TCFLSH, TCIFLUSH) != 0) return Fail(errno);
  const int64_t interval = std::max<int32_t>(0, FLastSettings.Interval());
  // The deadline allows twice Interval per byte plus 200 ms: with Interval 4 and 10 bytes, that is
  // 80 + 200 = 280 ms.
  const int64_t deadline = MonotonicMs() + 2 * interval * count + 200;
  if (FManualRtsToggle) SetRts(true);
  bool ok = WriteAll(static_cast<const uint8_t*>(buffer), count, deadline);
  if (FManualRtsToggle) {
    if (ok) WaitDrained(deadline);
    // RTS is dropped even when the write failed, so a manual toggle never leaves the line driven.
    SetRts(false);
  }
  return ok;
}

// Reads until count bytes arrive or until no byte has come for longer than Interval, counted from
// the call and then from each byte; Timeout is not used here. Returns how many bytes were read.
uint32_t TComPortDriver::Receive(uint32_t count, void* buffer, bool& success) {
  if (FHandle < 0) {
    Fail(EBADF);
    success = false;
    return 0;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  const int64_t interval = std::max<int32_t>(0, FLastSettings.Interval());
  uint32_t remaining = count, received = 0;
  int64_t lastData = MonotonicMs();
  if (count == 0) {
    success = true;
    return 0;
  }
  for (;;) {
    int waiting = 0;
    if (ioctl(FHandle, FIONREAD, &waiting) != 0) {
      Fail(errno);
      break;
    }
    bool readFailed = false;
    if (waiting > 0) {
      // Reads no more than both what waits and what is still wanted, so the buffer is never filled
      // past count.
      ssize_t n = read(FHandle, out + received, std::min<uint32_t>(remaining, static_cast<uint32_t>(waiting)));
      if (n > 0) {
        lastData = MonotonicMs();
        received += static_cast<uint32_t>(n);
        remaining -= static_cast<uint32_t>(n);
        if (remaining == 0) {
          success = true;
          break;
        }
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        Fail(errno);
        readFailed = true;
      }
    }
    // Ending on silence without a failed read counts as success, even when fewer than count bytes
    // came.
    success = !readFailed;
    int64_t silent = MonotonicMs() - lastData;
    if (silent > interval) break;
    // The +1 wakes the poll just after the silence exceeds Interval, which the test above requires
    // for ending the read (silent > interval).
    TWait w = WaitFor(POLLIN, interval - silent + 1);
    if (w == TWait::Cancelled) {
      Fail(ECANCELED);
      success = false;
      break;
    }
    if (w == TWait::Failed) {
      // Hang-up or error on the line (adapter unplugged, peer of a pseudo-terminal gone):
      // the read tells the code.
      uint8_t probe = 0;
      // A one-byte read tells whether data is still left before the hang-up (it keeps reading) or
      // the line has failed (its error, or EIO at end of file).
      ssize_t n = read(FHandle, &probe, 1);
      if (n == 1) {
        out[received++] = probe;
        lastData = MonotonicMs();
        if (--remaining > 0) continue;
        success = true;
        break;
      }
      Fail(n < 0 ? errno : EIO);
      success = false;
      break;
    }
  }
  return received;
}

// Returns the reply length, or 0 on failure with the code in FLastError; with no open port it
// returns 0 without setting a code. reply must have room for 255 bytes.
uint32_t TComPortDriver::SendReceive(const void* buffer, uint32_t count, void* reply) {
  if (FHandle < 0) return 0;
  if (ioctl(FHandle, TCFLSH, TCIFLUSH) != 0) {
    Fail(errno);
    return 0;
  }
  const int64_t interval = std::max<int32_t>(0, FLastSettings.Interval());
  if (!WriteAll(static_cast<const uint8_t*>(buffer), count, MonotonicMs() + 2 * interval * count + 200)) return 0;
  // One read of up to 255 bytes: the whole read is bounded by Interval per byte plus
  // Timeout, and it ends early once a gap between bytes exceeds Interval.
  constexpr uint32_t MaxReply = 255;
  auto* out = static_cast<uint8_t*>(reply);
  // With Interval 4 and Timeout 100, the whole read is bounded at 4 × 255 + 100 = 1120 ms after
  // the write.
  const int64_t total = MonotonicMs() + interval * MaxReply + std::max<int32_t>(0, FLastSettings.Timeout());
  uint32_t received = 0;
  // Read only once received is non-zero, so its starting value never matters.
  int64_t lastData = 0;
  while (received < MaxReply) {
    ssize_t n = read(FHandle, out + received, MaxReply - received);
    int64_t now = MonotonicMs();
    if (n > 0) {
      received += static_cast<uint32_t>(n);
      lastData = now;
      continue;
    }
    // A raw line with VMIN 0 reads 0 bytes when nothing waits; a hang-up shows in poll.
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      Fail(errno);
      return 0;
    }
    int64_t until = total;
    // Before the first byte the read waits until total; after a byte it waits only until Interval
    // + 1 ms past the last one.
    if (received > 0) until = std::min(total, lastData + interval + 1);
    // A reply that never starts ends here with 0 bytes and FLastError unchanged.
    if (now >= until) break;
    TWait w = WaitFor(POLLIN, until - now);
    if (w == TWait::Cancelled) {
      Fail(ECANCELED);
      // Returns the bytes read so far while FLastError holds ECANCELED.
      break;
    }
    if (w == TWait::Failed) {
      // What came before the hang-up is still read; the read after it tells the code.
      ssize_t last = read(FHandle, out + received, MaxReply - received);
      if (last > 0) {
        received += static_cast<uint32_t>(last);
        lastData = MonotonicMs();
        continue;
      }
      // A hang-up with nothing more to read returns 0, even if part of a reply had already
      // arrived.
      Fail(last < 0 ? errno : EIO);
      return 0;
    }
  }
  return received;
}

}  // namespace zorvu
