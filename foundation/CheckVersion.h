#pragma once
// The update check: asks the update endpoint's script "zorvuver3.php" which version is
// current, on a short-lived thread of its own, and announces a strictly newer one. The
// windows of the desktop part come in through IVersionNotice; without them (headless)
// the outcome is a log line.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/SettingsUnit.h"
#include "foundation/ThreadUnit.h"

namespace zorvu {

// An empty endpoint turns the check off; its default is that of the "updateurl" setting.
constexpr const char* UpdateScriptName = "zorvuver3.php";

// What the user is told.
class IVersionNotice {
 public:
  virtual ~IVersionNotice() = default;
  // A newer version exists (the new-version notice of the main window).
  virtual void NewVersionAvailable(const std::string& version) = 0;
  // The check was asked for by hand and nothing newer exists.
  virtual void VersionIsCurrent() = 0;
};

// Headless: log lines.
class TLogVersionNotice : public IVersionNotice {
 public:
  void NewVersionAvailable(const std::string& version) override;
  void VersionIsCurrent() override;
};

struct TCheckVersionOptions {
  std::string Endpoint = DefaultUpdateEndpoint;
  int64_t ConnectTimeoutMs = 10000;
  int64_t TimeoutMs = 30000;  // the whole request
  std::string CurrentVersion;  // empty: the program's file version
  std::string MachineIdFile;   // empty: the system's
  std::shared_ptr<IVersionNotice> Notice;  // empty: TLogVersionNotice
};

// The update check's settings of the current runtime (the endpoint is a setting).
class TUpdateCheckService {
 public:
  TUpdateCheckService();
  ~TUpdateCheckService();
  TCheckVersionOptions Options() const;
  void SetOptions(TCheckVersionOptions options);
  void SetEndpoint(std::string endpoint);
  void SetNotice(std::shared_ptr<IVersionNotice> notice);

  // Keeps a running check until it ends; waits for all when the runtime ends.
  void Track(std::shared_ptr<TThreadEx> check);

 private:
  mutable std::mutex FLock;
  TCheckVersionOptions FOptions;
  std::vector<std::shared_ptr<TThreadEx>> FChecks;
};
TUpdateCheckService& UpdateCheck();

class TCheckVersion : public TThreadEx {
 public:
  TCheckVersion(bool silent, TCheckVersionOptions options);
  ~TCheckVersion() override;
  bool Silent() const { return FSilent; }

 protected:
  // Network and HTTP errors are one log line; a reply that cannot be read raises (the
  // thread's exception report).
  void Execute() override;

 private:
  const bool FSilent;
  const TCheckVersionOptions FOptions;
};

// Logs "Проверка обновлений" and starts a check with the runtime's settings. nullptr
// when the check is off (empty endpoint) or the thread could not start (logged).
std::shared_ptr<TCheckVersion> StartCheckVersion(bool silent);

// The request: "<endpoint>zorvuver3.php?serial=%u&version=%s".
std::string UpdateCheckUrl(const std::string& endpoint, uint32_t serial, const std::string& version);
// The announced version "%d.%d.%d.%d" of a "ver" reply; a missing or non-integer part
// counts as 0. Raises std::runtime_error when the text is no XML or its top element is
// not "ver".
std::string ParseVersionReply(std::string_view body);
// True only when `announced` is a higher version than `current`, comparing up to four
// numbers separated by "."; what follows the digits of a part is not counted.
bool IsNewerVersion(const std::string& announced, const std::string& current);

}  // namespace zorvu
