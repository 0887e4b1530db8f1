#pragma once
// The program's runners: the common start-up (formats, settings, logs, environment lines),
// the instance rules with the named mutexes, and the two ways of running: the service
// runner (a systemd daemon) and the windowed runner. The windowed runner's body (the main
// window) is the desktop part's, registered as a start-up hook; without one it runs
// headless with the service's body.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ExceptionReport.h"
#include "platform/NamedMutex.h"

namespace zorvu {

// A command-line switch: "-" or "/" and then the name, any letter case.
bool HasCommandSwitch(const std::vector<std::string>& AArguments, std::string_view AName);
// "INSTALL" or "UNINSTALL" (the service's own commands).
bool IsCommandForSCM(const std::vector<std::string>& AArguments);
// "REGSERVER" or "UNREGSERVER" (the OPC DA server's registration).
bool IsRegServerCommand(const std::vector<std::string>& AArguments);

enum class TRunnerKind { rkGUI, rkService };
// The service runner for the service commands and in a service session (started by
// systemd, or no display); the windowed runner otherwise.
TRunnerKind ChooseRunnerKind(const std::vector<std::string>& AArguments, bool AServiceSession);

// A named mutex that could not be taken; the text says why.
class EMutexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Takes the named instance lock; raises EMutexError when another instance holds it or the
// lock cannot be made at all (start-up never goes on without its lock).
std::unique_ptr<TNamedMutex> CreateGlobalMutex(const std::string& AName);

// The start-up's calls into parts that come later (the OPC UA library, the OPC DA server's
// registration). Empty ones are skipped.
struct TStartupHooks {
  std::function<void()> EnableOPCUALog;
  std::function<void()> DisableOPCUALog;
  // Certificate folder, then the two further arguments (0, and 1 for a 2048-bit key).
  std::function<void(const std::string& AFolder, int AArg1, int AArg2)> CreateSertificate;
  // Registers (false) or unregisters (true) the OPC DA server.
  std::function<void(bool AUnregister)> RegisterComServer;
  // Whether the OPC DA server is registered, for the program file given.
  std::function<bool(const std::string& AProgramPath)> CheckComServer;
  // Starts (true) and stops (false) the thread of the OPC DA server's loop: the service
  // and the window program run their COM objects there.
  std::function<void(bool AStart)> RunComLoop;
  // Creates and publishes the configuration and loads the file (empty: none); frees it.
  // The load's error text (empty when it loaded or no file was named).
  std::function<std::string(const std::string& APath)> LoadConfiguration;
  std::function<void()> ReleaseConfiguration;
  // The windowed runner's body: it makes what the start-up shows itself in, then calls the
  // runner's StartUp, then runs the window's loop; the exit code.
  std::function<int(class TGUIRunner& ARunner)> RunWindow;
};
TStartupHooks& StartupHooks();

// The common start-up; false when the program cannot run here (the logs are then closed).
bool StartApplication();

// A start-up failure: logged, and written to stderr too, where a terminal or the journal
// shows it (the log file is not where someone who started the program looks first).
void LogStartError(const std::string& AText);

class TAppRunner {
 public:
  TAppRunner();
  virtual ~TAppRunner();
  TAppRunner(const TAppRunner&) = delete;
  TAppRunner& operator=(const TAppRunner&) = delete;

  // Runs the program; the process's exit code.
  virtual int Run() = 0;
  // Start-up, instance rules and the configuration; false when the instance must not run.
  virtual bool InitApp();
  // Takes this runner's instance mutex; raises EMutexError.
  virtual void CreateAppMutex() = 0;
  void CloseAppMutex();
  bool HoldsAppMutex() const { return FMutex != nullptr; }
  // Whether this instance starts polling (an observer does not).
  virtual bool MayPoll() const { return true; }

 protected:
  // Logs and ends what StartApplication began; once, from the destructor or earlier.
  void Shutdown();
  void ReleaseConfiguration();
  // The "REGSERVER"/"UNREGSERVER" run: start-up, the registration, the end.
  int RunRegServer();

  std::unique_ptr<TExceptionTracker> FExceptionTracker;
  std::unique_ptr<TNamedMutex> FMutex;
  bool FApplicationStarted = false;
};

class TServiceRunner : public TAppRunner {
 public:
  int Run() override;
  bool InitApp() override;
  void CreateAppMutex() override;
};

class TGUIRunner : public TAppRunner {
 public:
  int Run() override;
  bool InitApp() override;
  void CreateAppMutex() override;
  bool MayPoll() const override { return !FObserver; }
  bool Observer() const { return FObserver; }
  // The window's start-up, called by the window's body: InitApp, then the OPC DA server's
  // loop; false when the instance must not run.
  bool StartUp();

 private:
  // A missing or foreign OPC DA registration is made again, as "REGSERVER" makes it.
  void RepairComRegistration();

  bool FObserver = false;
  bool FComLoopStarted = false;
};

std::unique_ptr<TAppRunner> CreateRunner(TRunnerKind AKind);

}  // namespace zorvu
