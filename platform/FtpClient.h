#pragma once
// A small FTP client on libcurl for reading one file from a device: passive mode without
// EPSV, the path sent as it stands in one RETR (no CWD), credentials handed to curl apart
// from the URL (so they reach neither a URL nor a log line), a cap on the size taken, and
// every wait cut short by Cancel from another thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvu {

struct TFtpSettings {
  std::string Host;
  uint16_t Port = 21;
  bool IPv6 = false;
  std::string User;
  std::string Password;
  uint32_t ConnectTimeoutMs = 5000;
  // The longest the transfer may stall.
  uint32_t TransferTimeoutMs = 5000;
  // The longest a command's answer may take.
  uint32_t ReadTimeoutMs = 1000;
  // The most bytes a download may bring.
  size_t MaxSize = size_t(16) << 20;
};

// A host name or a numeric address (IPv6 without brackets): letters, digits, '.', '-', ':',
// not starting with '.' or '-'.
bool IsSafeFtpHost(std::string_view AHost);
// A path the client may ask for: not empty, not absolute ('/' or '\' first), no ".."
// component, no control character.
bool IsSafeFtpPath(std::string_view APath);

class TFtpClient {
 public:
  TFtpClient();
  ~TFtpClient();
  TFtpClient(const TFtpClient&) = delete;
  TFtpClient& operator=(const TFtpClient&) = delete;

  // Connects and logs in; false with the reason.
  bool Connect(const TFtpSettings& ASettings, std::string& AError);
  // Downloads the file over the connection Connect made; false with the reason (a file
  // larger than MaxSize is refused and nothing is kept).
  bool Download(std::string_view APath, std::string& AData, std::string& AError);
  void Disconnect();
  bool Connected() const { return FConnected; }

  // Ends a Connect or Download in progress (from any thread); later ones fail at once.
  void Cancel() { FCancelled.store(true, std::memory_order_release); }
  bool Cancelled() const { return FCancelled.load(std::memory_order_acquire); }

 private:
  bool Perform(const std::string& AUrl, bool ABody, std::string* AData, std::string& AError);

  void* FCurl = nullptr;
  TFtpSettings FSettings;
  bool FConnected = false;
  std::atomic<bool> FCancelled{false};
};

}  // namespace zorvu
