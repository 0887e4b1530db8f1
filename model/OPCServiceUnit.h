#pragma once
// The service object: its start handler runs the runner's start-up and the start sequence,
// its stop handler the stop sequence. Under systemd it is a Type=notify daemon: readiness is
// reported once polling runs, SIGTERM or SIGINT run the stop handler, and SIGHUP or SIGUSR1
// are logged and ignored.
// Also the "INSTALL"/"UNINSTALL" commands, which write or remove the systemd unit.
#include <string>

namespace zorvu {

class TAppRunner;

constexpr const char* SERVICE_DISPLAY_NAME = "Zorvu Server";
constexpr const char* SERVICE_UNIT_FILE = "zorvu.service";
// The program's file and the window program's beside it.
constexpr const char* PROGRAM_NAME = "zorvu";
constexpr const char* WINDOW_PROGRAM_NAME = "zorvu-window";

class TOPCService {
 public:
  explicit TOPCService(TAppRunner& ARunner) : FRunner(ARunner) {}
  TOPCService(const TOPCService&) = delete;
  TOPCService& operator=(const TOPCService&) = delete;

  // The start handler: Started := the runner's InitApp; then the start sequence. An error
  // of the start sequence is reported and raised again.
  void ServiceStart();
  // The stop handler: the stop sequence when polling runs.
  void ServiceStop();
  bool Started() const { return FStarted; }
  bool Running() const { return FRunning; }

  // The daemon's life: start, READY, wait for a stop signal, STOPPING, stop. The exit code:
  // 0 after a clean stop, 1 when the start failed.
  int Run();

 private:
  TAppRunner& FRunner;
  bool FStarted = false;
  bool FRunning = false;
};

// The folder systemd reads units from ("/etc/systemd/system"); tests point it elsewhere.
struct TServiceUnitSettings {
  std::string UnitFolder = "/etc/systemd/system";
};
TServiceUnitSettings& ServiceUnitSettings();

// The text of packaging/zorvu.service with ExecStart naming AProgram.
std::string ServiceUnitText(const std::string& AProgram);
// The path of the running program (/proc/self/exe).
std::string CurrentProgramPath();
// The program a user runs: "zorvu", also when the window program beside it is the one
// running (a desktop start goes on there). What the system records as the way to start
// Zorvu names it, whichever of the two wrote it.
std::string UserProgramPath();

// "INSTALL": writes the unit for AProgram into the unit folder. "UNINSTALL": removes it.
// A failure raises with the system's message. Both give the line that says what was done.
std::string InstallService(const std::string& AProgram);
std::string UninstallService();

}  // namespace zorvu
