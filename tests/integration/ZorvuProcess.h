#pragma once
// Runs build/zorvu as a child with a data folder and instance-lock folder of the test's own,
// headless unless told otherwise, and reads the logs it writes.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "unit/platform/TempFolder.h"

extern char** environ;

namespace zorvu::testing {

namespace fs = std::filesystem;

// A server's profile under a test's folder: its data folder with settings that turn the update
// check off and let an OPC UA write wait for the device's answer.
inline std::string ServerProfile(const std::string& ARoot) {
  const std::string profile = ARoot + "/p";
  fs::create_directories(profile + "/Zorvu");
  std::ofstream(profile + "/Zorvu/settings.xml")
      << "<?xml version=\"1.0\"?>\n<root><updateurl></updateurl><waitopcuawrite>-1</waitopcuawrite></root>\n";
  return profile;
}

// The server's instance-lock folder under a test's folder.
inline std::string RunFolder(const std::string& ARoot) {
  fs::create_directories(ARoot + "/r");
  return ARoot + "/r";
}

// Polls `pred` for a bounded time; the server works on its own.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The text of every log file under <profile>/Zorvu/logs, in name order.
inline std::string ServerLogs(const std::string& profile) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(profile + "/Zorvu/logs", ec)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::string text;
  for (const auto& file : files) text += ReadTextFile(file);
  return text;
}

// Waits until the server's logs hold `text` at or after `from`.
inline bool ServerLogHas(const std::string& profile, const std::string& text, size_t from = 0) {
  return WaitFor([&] { return ServerLogs(profile).find(text, from) != std::string::npos; });
}

// How often the server's logs hold `text`. The logs are several files, so an offset into them
// does not mark "later": a line that must come again is counted before and waited for to gain.
inline size_t CountIn(const std::string& logs, const std::string& text) {
  size_t count = 0;
  for (size_t at = logs.find(text); at != std::string::npos; at = logs.find(text, at + text.size())) ++count;
  return count;
}
inline size_t ServerLogCount(const std::string& profile, const std::string& text) {
  return CountIn(ServerLogs(profile), text);
}

// Waits until `text` is in the server's logs more often than `before` times.
inline bool ServerLogGains(const std::string& profile, const std::string& text, size_t before) {
  return WaitFor([&] { return ServerLogCount(profile, text) > before; });
}

// The line a device logs when it starts answering.
inline std::string DeviceOnlineLine(const std::string& name) { return "Устройство \"" + name + "\": Есть связь."; }
// The line a device logs when it stops answering.
inline std::string DeviceOfflineLine(const std::string& name) { return "Устройство \"" + name + "\": Не отвечает."; }
// Waits until the device's last link line says it answers (the two lines take turns, the first
// is the online one).
inline bool DeviceComesOnline(const std::string& profile, const std::string& name) {
  return WaitFor([&] {
    const std::string logs = ServerLogs(profile);
    return CountIn(logs, DeviceOnlineLine(name)) > CountIn(logs, DeviceOfflineLine(name));
  });
}

// Waits until the device's last link line says it does not answer (a line that came before the
// wait counts: a busy machine's time-out may have said it first).
inline bool DeviceGoesOffline(const std::string& profile, const std::string& name) {
  return WaitFor([&] {
    const std::string logs = ServerLogs(profile);
    return CountIn(logs, DeviceOfflineLine(name)) >= CountIn(logs, DeviceOnlineLine(name));
  });
}

// True when some process holds the instance lock file.
inline bool IsLockHeld(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

// What else a start may need: another program in the server's place (a script that starts
// it), and a file that takes its stderr.
struct TSpawnOptions {
  std::string Program = ZORVU_BINARY;
  std::string StderrFile;
};

class TZorvuProcess {
 public:
  // `extraEnv`: further variables ("INVOCATION_ID" makes a systemd start, "DISPLAY" a
  // desktop start).
  TZorvuProcess(const std::string& profile, const std::string& runFolder, std::vector<std::string> args = {},
                const std::map<std::string, std::string>& extraEnv = {}, const TSpawnOptions& options = {}) {
    // Tests never reach out for updates: a settings file without an update address,
    // unless the test wrote its own.
    const fs::path settings = fs::path(profile) / "Zorvu" / "settings.xml";
    std::error_code ec;
    if (!fs::exists(settings, ec)) {
      fs::create_directories(settings.parent_path(), ec);
      std::ofstream(settings) << "<?xml version=\"1.0\"?>\n<root><updateurl></updateurl></root>\n";
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string var = *e;
      const std::string name = var.substr(0, var.find('='));
      if (name == "ALLUSERSPROFILE" || name == "DISPLAY" || name == "WAYLAND_DISPLAY" ||
          name == "INVOCATION_ID" || name == "RUNTIME_DIRECTORY" || name == "NOTIFY_SOCKET" ||
          name == "ZORVU_OPCUA_LISTEN_HOST" || name == "QT_QPA_PLATFORM" ||
          extraEnv.count(name))
        continue;
      env.push_back(var);
    }
    env.push_back("ALLUSERSPROFILE=" + profile);
    env.push_back("RUNTIME_DIRECTORY=" + runFolder);
    // OPC UA endpoints of test servers listen on loopback only.
    if (!extraEnv.count("ZORVU_OPCUA_LISTEN_HOST")) env.push_back("ZORVU_OPCUA_LISTEN_HOST=127.0.0.1");
    for (const auto& [name, value] : extraEnv) env.push_back(name + "=" + value);
    // A desktop start opens its window; without a display of its own, offscreen.
    if (extraEnv.count("DISPLAY") && !extraEnv.count("QT_QPA_PLATFORM")) env.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (auto& var : env) envp.push_back(var.data());
    envp.push_back(nullptr);
    std::string program = options.Program;
    std::vector<char*> argv{program.data()};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (!options.StderrFile.empty())
      ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.StderrFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    FStarted = ::posix_spawn(&FPid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
    ::posix_spawn_file_actions_destroy(&actions);
  }
  ~TZorvuProcess() {
    if (FPid > 0 && !FReaped) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
  }
  TZorvuProcess(const TZorvuProcess&) = delete;
  TZorvuProcess& operator=(const TZorvuProcess&) = delete;

  bool Started() const { return FStarted; }
  pid_t Pid() const { return FPid; }

  // Waits (bounded) for the process to end by itself; the exit code, or -1.
  int WaitExit() {
    int status = 0;
    if (!WaitFor([&] { return ::waitpid(FPid, &status, WNOHANG) == FPid; })) return -1;
    FReaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Sends the signal and waits for the exit.
  int Stop(int signal = SIGTERM) {
    ::kill(FPid, signal);
    return WaitExit();
  }

 private:
  pid_t FPid = -1;
  bool FStarted = false;
  bool FReaped = false;
};

}  // namespace zorvu::testing
