#pragma once
// Serial port driver on termios: one port, its line settings and time-outs, a request
// written and a reply collected by the inter-byte silence rule. Port names keep the
// system's "COMn" form; they are mapped to device paths through TSerialPortNames.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zorvu {

// Line settings of a port. The port name belongs to the channel; the line parameters
// may come from a device, so Assign and Compare leave the port name alone.
class TComPortSettings {
 public:
  TComPortSettings() { Reset(); }

  void Reset();
  void Assign(const TComPortSettings& source);
  bool Compare(const TComPortSettings& other) const;

  const std::string& PortName() const { return FPortName; }
  void SetPortName(const std::string& value) { FPortName = value; }
  int32_t BaudRate() const { return FBaudRate; }
  void SetBaudRate(int32_t value) { FBaudRate = value; }
  uint8_t ByteSize() const { return FByteSize; }
  void SetByteSize(uint8_t value) { FByteSize = value; }
  uint8_t Parity() const { return FParity; }  // 0 none, 1 odd, 2 even, 3 mark, 4 space
  void SetParity(uint8_t value) { FParity = value; }
  uint8_t StopBits() const { return FStopBits; }  // 0 one, 1 one and a half, 2 two
  void SetStopBits(uint8_t value) { FStopBits = value; }
  int32_t Timeout() const { return FTimeout; }
  void SetTimeout(int32_t value) { FTimeout = value; }
  int32_t Interval() const { return FInterval; }
  void SetInterval(int32_t value) { FInterval = value; }
  uint8_t RTSMode() const { return FRTSMode; }  // 0 off, 1 on, 2 handshake, 3 toggle
  void SetRTSMode(uint8_t value) { FRTSMode = value; }
  uint8_t DTRMode() const { return FDTRMode; }  // 0 off, 1 on, 2 handshake
  void SetDTRMode(uint8_t value) { FDTRMode = value; }
  bool CTSEnable() const { return FCTSEnable; }
  void SetCTSEnable(bool value) { FCTSEnable = value; }
  bool DSREnable() const { return FDSREnable; }
  void SetDSREnable(bool value) { FDSREnable = value; }

 private:
  std::string FPortName;
  int32_t FBaudRate = 9600;
  uint8_t FByteSize = 8;
  uint8_t FParity = 0;
  uint8_t FStopBits = 0;
  int32_t FTimeout = 100;
  int32_t FInterval = 4;
  uint8_t FRTSMode = 0;
  uint8_t FDTRMode = 0;
  bool FCTSEnable = false;
  bool FDSREnable = false;
};

// What the line settings become on termios. termios has no 1.5 stop bits, no DTR
// handshake and no DSR flow control: those are mapped to the nearest it has, and
// each such mapping is described in Approximations (the driver logs them once).
struct TTermiosLine {
  enum class TModemLine { Off, On, Flow, Toggle };
  uint32_t BaudRate = 9600;
  bool StandardBaud = true;  // one of the Bnnn constants; otherwise set through BOTHER
  int DataBits = 8;
  char Parity = 'N';  // N, O, E, M (mark), S (space)
  int StopBits = 1;
  bool HardwareFlow = false;  // CRTSCTS
  TModemLine Rts = TModemLine::Off;
  TModemLine Dtr = TModemLine::Off;
  std::vector<std::string> Approximations;
};

// Maps line settings to termios. Returns false (and errno-style code in error) when the
// settings are not valid at all: baud rate not positive, data bits outside 5..8,
// parity or stop bits or modes out of range.
bool MapLineSettings(const TComPortSettings& settings, TTermiosLine& line, int& error);

// "COMn" names to device paths. The pattern gives the default path of COMn: "{n}" is
// replaced by n, "{n-1}" by n - 1; single ports can be mapped to any path. Names that
// already are paths (/dev/ttyUSB0, /dev/serial/by-id/...) are used as they are; the
// Windows device-namespace prefix \\.\ is dropped.
class TSerialPortNames {
 public:
  static constexpr const char* DefaultPattern = "/dev/ttyS{n-1}";

  void SetPattern(const std::string& pattern);
  std::string Pattern() const;
  void SetPath(unsigned comNumber, const std::string& path);  // empty path removes the mapping
  void ClearPaths();
  // Replaces the single-port paths with those of a "n=path;n=path" text. An entry that
  // is no port number and absolute path is skipped and named in `skipped`.
  void SetPathsText(const std::string& text, std::vector<std::string>* skipped = nullptr);

  // The device path for a port name; empty when the name is neither "COMn" (n >= 1)
  // nor an absolute path.
  std::string DevicePath(const std::string& portName) const;

 private:
  mutable std::mutex FLock;
  std::string FPattern = DefaultPattern;
  std::map<unsigned, std::string> FPaths;
};

// The runtime's port-name table.
TSerialPortNames& SerialPortNames();
std::string SerialDevicePath(const std::string& portName);

// True when path names a character device that the kernel lists as a serial line or a
// pseudo-terminal slave; a port name given by a user never opens anything else.
bool IsSerialDevice(const std::string& path, int& error);

// One serial port. Used by one thread at a time; only Cancel may come from another
// thread, to wake a Send or Receive that waits on the line.
class TComPortDriver {
 public:
  TComPortDriver();
  ~TComPortDriver();
  TComPortDriver(const TComPortDriver&) = delete;
  TComPortDriver& operator=(const TComPortDriver&) = delete;

  bool OpenPort();
  bool SetSettings();
  bool SetSettings(const TComPortSettings& settings);
  bool Send(const void* buffer, uint32_t count);
  uint32_t Receive(uint32_t count, void* buffer, bool& success);
  uint32_t SendReceive(const void* buffer, uint32_t count, void* reply);  // reply >= 255 bytes
  void ClosePort();

  // Wakes a Send or Receive waiting on the line (it ends with ECANCELED) and keeps
  // them from waiting until ResetCancel.
  void Cancel();
  void ResetCancel();

  bool IsOpen() const { return FHandle >= 0; }
  int Handle() const { return FHandle; }
  const std::string& DevicePath() const { return FDevicePath; }
  uint32_t LastError() const { return FLastError; }
  std::string LastErrorText() const;

  TComPortSettings& Settings() { return FSettings; }
  const TComPortSettings& LastSettings() const { return FLastSettings; }

  const std::string& PortName() const { return FSettings.PortName(); }
  void SetPortName(const std::string& v) { FSettings.SetPortName(v); }
  void SetBaudRate(int32_t v) { FSettings.SetBaudRate(v); }
  void SetByteSize(uint8_t v) { FSettings.SetByteSize(v); }
  void SetParity(uint8_t v) { FSettings.SetParity(v); }
  void SetStopBits(uint8_t v) { FSettings.SetStopBits(v); }
  void SetTimeout(int32_t v) { FSettings.SetTimeout(v); }
  void SetInterval(int32_t v) { FSettings.SetInterval(v); }
  void SetRTSMode(uint8_t v) { FSettings.SetRTSMode(v); }
  void SetDTRMode(uint8_t v) { FSettings.SetDTRMode(v); }
  void SetCTSEnable(bool v) { FSettings.SetCTSEnable(v); }
  void SetDSREnable(bool v) { FSettings.SetDSREnable(v); }

  // Number of settings applied to the port since it was created (tests: a repeated
  // SetSettings with equal settings must not touch the port).
  uint64_t AppliedCount() const { return FAppliedCount; }

 private:
  enum class TWait { Ready, TimedOut, Cancelled, Failed };
  TWait WaitFor(short events, int64_t timeoutMs);
  bool Fail(int error);
  bool ApplyModemLines(const TTermiosLine& line);
  bool WriteAll(const uint8_t* data, uint32_t count, int64_t deadline);
  void WaitDrained(int64_t deadline);
  void SetRts(bool on);
  void LogOnce(const std::string& text);

  int FHandle = -1;
  int FCancelEvent = -1;
  uint32_t FLastError = 0;
  TComPortSettings FSettings;
  TComPortSettings FLastSettings;
  bool FFirstSetSettings = true;
  bool FManualRtsToggle = false;  // RTS toggle done around writes (no RS-485 mode in the driver)
  std::string FDevicePath;
  std::set<std::string> FLogged;
  uint64_t FAppliedCount = 0;
};

}  // namespace zorvu
