// Starts the server headless with its own data folder, waits until it has logged its
// start, stops it with a signal and reads what it left behind.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZorvuVersion.h"
#include "integration/ZorvuProcess.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using zorvu::testing::ReadTextFile;
using zorvu::testing::TTempFolder;
using zorvu::testing::WaitFor;

// The text of every log file in the folder, in name order.
std::string LogsText(const std::string& folder, std::vector<std::string>* names = nullptr) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::string text;
  for (const auto& file : files) {
    if (names) names->push_back(file.filename().string());
    text += ReadTextFile(file);
  }
  return text;
}

class TServer {
 public:
  TServer(const std::string& allUsersProfile, const std::string& lang) : FRunFolder(allUsersProfile + "-run") {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string var = *e;
      if (var.rfind("ALLUSERSPROFILE=", 0) == 0 || var.rfind("LANG=", 0) == 0 || var.rfind("LC_", 0) == 0) continue;
      if (var.rfind("DISPLAY=", 0) == 0 || var.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;  // headless
      if (var.rfind("RUNTIME_DIRECTORY=", 0) == 0 || var.rfind("INVOCATION_ID=", 0) == 0) continue;
      env.push_back(var);
    }
    // Instance locks of its own, away from other servers on this machine.
    fs::create_directories(FRunFolder);
    env.push_back("RUNTIME_DIRECTORY=" + FRunFolder);
    env.push_back("ALLUSERSPROFILE=" + allUsersProfile);
    env.push_back("LANG=" + lang);
    std::vector<char*> envp;
    for (auto& var : env) envp.push_back(var.data());
    envp.push_back(nullptr);
    std::string program = ZORVU_BINARY;
    char* argv[] = {program.data(), nullptr};
    FStarted = ::posix_spawn(&FPid, program.c_str(), nullptr, nullptr, argv, envp.data()) == 0;
  }
  ~TServer() {
    if (FPid > 0 && !FReaped) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(FRunFolder, ec);
  }
  bool Started() const { return FStarted; }

  // Sends the signal and waits (bounded) for the exit; the exit code, or -1.
  int Stop(int signal) {
    ::kill(FPid, signal);
    int status = 0;
    const bool ended = WaitFor([&] { return ::waitpid(FPid, &status, WNOHANG) == FPid; });
    if (!ended) return -1;
    FReaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::string FRunFolder;
  pid_t FPid = -1;
  bool FStarted = false;
  bool FReaped = false;
};

const std::string kStartLine = std::string("Запуск Zorvu, version is (") + ZORVU_VERSION_TEXT + ")";
const std::string kStopLine = "Останов Zorvu сервера";

// One start and stop; returns the log text with the time stamps cut off each line.
std::string RunOnce(const std::string& lang, int stopSignal) {
  TTempFolder temp;
  const std::string profile = temp.Path() + "/not/yet";  // made by the server
  const std::string logs = profile + "/Zorvu/logs";
  TServer server(profile, lang);
  EXPECT_TRUE(server.Started());
  EXPECT_TRUE(WaitFor([&] { return LogsText(logs).find(kStartLine) != std::string::npos; })) << lang;
  EXPECT_EQ(server.Stop(stopSignal), 0) << lang;

  // The data folder layout.
  for (const char* folder : {"", "/logs", "/exceptions", "/PKI/opcua/trusted/certs", "/PKI/opcua/untrusted/certs"}) {
    EXPECT_TRUE(fs::is_directory(profile + "/Zorvu" + folder)) << folder;
  }
  std::vector<std::string> names;
  const std::string text = LogsText(logs, &names);
  EXPECT_EQ(names.size(), 1u);
  for (const auto& name : names) {
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(zorvu_\d\d\.\d\d\.\d{4}_1\.txt)"))) << name;
  }
  // Every line: "dd.mm.yyyy hh:nn:ss.zzz;APPLICATION;<text>" ended by CR LF.
  std::string stripped;
  std::istringstream lines(text);
  const std::regex lineForm(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3};APPLICATION;.*\r)");
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, lineForm)) << line;
    stripped += line.substr(std::min<size_t>(24, line.size())) + "\n";
  }
  return stripped;
}

// The log begins with the start line and ends with the stop line.
void ExpectStartAndStop(const std::string& text, const std::string& lang) {
  const std::string first = "APPLICATION;" + kStartLine + "\r\n";
  const std::string last = "APPLICATION;" + kStopLine + "\r\n";
  EXPECT_EQ(text.substr(0, first.size()), first) << lang << "\n" << text;
  EXPECT_TRUE(text.size() >= last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0)
      << lang << "\n" << text;
}

TEST(StartStop, LogsStartAndStopAndExitsCleanly) {
  ExpectStartAndStop(RunOnce("C", SIGTERM), "C");
  ExpectStartAndStop(RunOnce("C", SIGINT), "C");
  const std::string c = RunOnce("C", SIGTERM);
  EXPECT_EQ(RunOnce("ru_RU.UTF-8", SIGTERM), c) << "the same text whatever the locale";
}

// "enablelogs" off in settings.xml: the server reads it and writes no log file.
TEST(StartStop, ReadsTheSettingsFile) {
  TTempFolder temp;
  fs::create_directories(temp.Path() + "/Zorvu");
  std::ofstream(temp.Path() + "/Zorvu/settings.xml") << "<?xml version=\"1.0\"?>\n<root><enablelogs>0</enablelogs></root>\n";
  TServer server(temp.Path(), "C");
  ASSERT_TRUE(server.Started());
  // The logs folder is made after the stop signals are taken over: from then on a
  // signal means a clean stop.
  ASSERT_TRUE(WaitFor([&] { return fs::is_directory(temp.Path() + "/Zorvu/logs"); }));
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_TRUE(fs::is_empty(temp.Path() + "/Zorvu/logs"));
}

}  // namespace
