/*
 * Runs the program as a systemd notify service and writes or removes its unit file. Run drives its
 * life: ServiceStart initialises the runner and starts polling when allowed, then READY is sent.
 * The thread waits for a stop signal, sends STOPPING and calls ServiceStop. FStarted and FRunning
 * carry the state from start to stop. The unit text is the fixed head, the quoted program path and
 * the fixed tail.
 */
#include "model/OPCServiceUnit.h"

#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "foundation/ExceptionReport.h"
#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "model/AppRunner.h"
#include "model/AppStateUnit.h"
#include "platform/ServiceNotify.h"

namespace zorvu {

namespace {

// Kept equal to packaging/zorvu.service (a test compares them).
constexpr const char* kUnitHead =
    "[Unit]\n"
    "Description=Zorvu Server\n"
    "Documentation=file:///usr/share/doc/zorvu/README.md\n"
    "Wants=network-online.target\n"
    "After=network-online.target\n"
    "\n"
    "[Service]\n"
    "Type=notify\n"
    "ExecStart=";
constexpr const char* kUnitTail =
    "\n"
    "RuntimeDirectory=zorvu\n"
    "RuntimeDirectoryMode=0750\n"
    "KillSignal=SIGTERM\n"
    "TimeoutStopSec=60\n"
    "Restart=on-failure\n"
    "\n"
    "[Install]\n"
    "WantedBy=multi-user.target\n";

std::string UnitPath() { return ServiceUnitSettings().UnitFolder + "/" + SERVICE_UNIT_FILE; }

// systemd splits ExecStart at blanks and treats "\" and "%" specially: a path with them is
// quoted and escaped.
std::string QuoteExecPath(const std::string& APath) {
  // A path with none of these characters goes in unquoted. Example: /opt/my app/zorvu becomes
  // "/opt/my app/zorvu", a%b becomes "a%%b" and a$b becomes "a$$b".
  if (APath.find_first_of(" \t\"\\%$") == std::string::npos) return APath;
  std::string quoted = "\"";
  for (char c : APath) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    if (c == '$') quoted += '$';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

void TOPCService::ServiceStart() {
  try {
    FStarted = FRunner.InitApp();
    // When InitApp succeeds but MayPoll is false, polling stays off and Run still reports READY.
    if (FStarted && FRunner.MayPoll()) {
      AppState().StartSequence(true);
      FRunning = true;
      AppState().SetRunning(true);
    }
  } catch (...) {
    // Any error is passed to the tracker and raised again, so Run can undo the start.
    TExceptionTracker::ProcessExceptionFromUnHandledThreads(std::current_exception());
    throw;
  }
}

void TOPCService::ServiceStop() {
  try {
    // The stop sequence runs only if ServiceStart started it; the running flag is cleared either
    // way.
    if (FRunning) AppState().StopSequence();
    FRunning = false;
    AppState().SetRunning(false);
  } catch (...) {
    TExceptionTracker::ProcessExceptionFromUnHandledThreads(std::current_exception());
    throw;
  }
}

int TOPCService::Run() {
  try {
    ServiceStart();
  } catch (const std::exception& e) {
    // The service framework's part: the start failed; undo the steps that finished.
    LogStartError(std::string("Ошибка при переходе в режим исполнения: ") + e.what());
    NotifyServiceManager(std::string("STATUS=") + e.what());
    try {
      // The stop sequence runs even when FRunning is false, to undo whatever part of the start
      // finished. Its own failure is only logged, so the exit code stays 1.
      AppState().StopSequence();
    } catch (const std::exception& stopError) {
      AddLog(stopError.what());
    }
    return 1;
  }
  // InitApp returning false is a failed start without an exception: no READY is sent and the exit
  // code is 1.
  if (!FStarted) return 1;
  NotifyServiceManager("READY=1");
  // Signals that do not stop the service are logged by their short name, and the wait goes on.
  WaitForStopSignal([](int ASignal) {
    AddLog(fmt::format("Сигнал SIG{} получен и пропущен", sigabbrev_np(ASignal)));
  });
  NotifyServiceManager("STOPPING=1");
  try {
    ServiceStop();
  } catch (const std::exception& e) {
    AddLog(e.what());
    return 1;
  }
  return 0;
}

TServiceUnitSettings& ServiceUnitSettings() { return Runtime().Service<TServiceUnitSettings>(); }

std::string ServiceUnitText(const std::string& AProgram) {
  return std::string(kUnitHead) + QuoteExecPath(AProgram) + kUnitTail;
}

std::string CurrentProgramPath() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Gives an empty string when /proc/self/exe cannot be read.
  return ec ? std::string() : path.string();
}

std::string UserProgramPath() {
  const std::filesystem::path self = CurrentProgramPath();
  // Any other program name is returned as it is. For the window program, the PROGRAM_NAME file
  // beside it is used if it is a regular file; otherwise the window program itself is used.
  if (self.filename() != WINDOW_PROGRAM_NAME) return self.string();
  const std::filesystem::path program = self.parent_path() / PROGRAM_NAME;
  std::error_code ec;
  return std::filesystem::is_regular_file(program, ec) ? program.string() : self.string();
}

std::string InstallService(const std::string& AProgram) {
  const std::string path = UnitPath();
  // The unit is written to a ".new" file and renamed over the target, so the unit folder never
  // holds a half-written unit. On any failure the temporary file is removed.
  const std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << ServiceUnitText(AProgram);
    out.close();
    // close flushes the stream, so a failed write shows in its state here. errno is saved before
    // remove can change it.
    if (!out) {
      int err = errno;
      std::filesystem::remove(temp);
      throw std::runtime_error("Не удалось записать файл службы " + path + ": " + std::strerror(err));
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp);
    throw std::runtime_error("Не удалось записать файл службы " + path + ": " + ec.message());
  }
  return "Служба " + std::string(SERVICE_NAME) + " установлена: " + path;
}

std::string UninstallService() {
  const std::string path = UnitPath();
  std::error_code ec;
  // A missing unit file is no error: remove returns false without setting ec.
  if (!std::filesystem::remove(path, ec) && ec)
    throw std::runtime_error("Не удалось удалить файл службы " + path + ": " + ec.message());
  return "Служба " + std::string(SERVICE_NAME) + " удалена: " + path;
}

}  // namespace zorvu
