#pragma once
// TAbakXparamsLoader: a worker thread that fetches an ABAK+ device's own register map and
// stores it as "xparams_<version>.xml" in the map folder, where the driver finds it by
// version. It opens its own connection with the settings of the device's main channel: a
// serial line, a TCP connection for the records of function 20 (AbakMapRecords), or the
// device's FTP server when that is allowed and the device does not use RTU over IP. The
// downloaded bytes are saved unchanged, and only when they build a map with a version.
// Stop cuts every wait short (the line, the socket, the FTP transfer, the retry delay).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "drivers/abak/AbakMapRecords.h"
#include "foundation/ThreadUnit.h"

namespace zorvu {

class TAbakDevice;
class TChannel;
class TComPortDriver;
class TFtpClient;

// The file the device's FTP server keeps its map in.
constexpr const char* ABAK_FTP_MAP_FILE = "A:\\ASSEMBLY\\xparams.XML";
constexpr uint16_t ABAK_FTP_PORT = 5001;

class TAbakXparamsLoader : public TThreadEx {
 public:
  TAbakXparamsLoader();
  ~TAbakXparamsLoader() override;

  // Set before Start.
  TChannel* Channel() const { return FChannel; }
  void SetChannel(TChannel* AChannel) { FChannel = AChannel; }
  TAbakDevice* Device() const { return FDevice; }
  void SetDevice(TAbakDevice* ADevice) { FDevice = ADevice; }
  bool EnableFTP() const { return FEnableFTP; }
  void SetEnableFTP(bool AValue) { FEnableFTP = AValue; }
  // The FTP server's port (the device's own unless a test moves it).
  void SetFtpPort(uint16_t APort) { FFtpPort = APort; }

  void Start();
  // Asks the thread to end, wakes whatever it waits on and waits for it.
  void Stop();

  int Position() const;
  int MaxPosition() const;
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }
  bool Success() const { return FSuccess.load(std::memory_order_acquire); }

 protected:
  void Execute() override;

 private:
  void Connect();
  void ConnectSerial();
  void ConnectTcp();
  void ConnectFtp();
  void Disconnect();
  // The map text, or false (logged).
  bool ReadFileFromFTP(const std::string& AFile, std::string& AText);
  bool ReadXParamsByModbus(std::string& AText);
  // One record's reply body after at most the device's try count + 1 attempts.
  bool SendReceive(uint16_t ARecord, TAbakBytes& ABody);
  bool SendReceiveSerial(uint16_t ARecord, TAbakBytes& ABody);
  bool SendReceiveTcp(uint16_t ARecord, TAbakBytes& ABody);
  // One TCP attempt's reply bytes; false when the connection broke.
  bool ReadTcpReply(std::string& AReply, bool& ATooLong);
  // Builds a map of the text and saves the text; false (logged) when it does not build,
  // has no version or cannot be written.
  bool SaveXParams(const std::string& AText);
  void SetProgress(int APosition, int AMax);
  // Waits up to AMs, or less when the thread is asked to end.
  void Pause(uint32_t AMs);
  bool UsesRtu() const;
  std::string DeviceName() const;

  TChannel* FChannel = nullptr;
  TAbakDevice* FDevice = nullptr;
  bool FEnableFTP = false;
  uint16_t FFtpPort = ABAK_FTP_PORT;
  bool FConnected = false;
  uint16_t FTCPID = 0;
  mutable std::mutex FPosCriticalSection;
  int FPosition = 0;
  int FMaxPosition = 0;
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FSuccess{false};
  // The connection: only one of them is open. Stop reaches the port and the FTP client
  // through FLinkLock to wake them.
  std::mutex FLinkLock;
  std::unique_ptr<TComPortDriver> FComDriver;
  std::unique_ptr<TFtpClient> FTP;
  int FSocket = -1;
  bool FSerial = false;
  uint32_t FTimeout = 1000;
  uint32_t FInterval = 1;
  TEvent FWake{true, false};
};

}  // namespace zorvu
