// Zorvu server entry point. For now the common start (data folder, settings, logging)
// and a headless wait for SIGTERM or SIGINT; the runners take over from here later.
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "foundation/DataFolder.h"
#include "foundation/Logs.h"
#include "foundation/SettingsUnit.h"
#include "foundation/VersionInfo.h"

namespace {

std::string StartLine() {
  try {
    const std::string version = zorvu::VersionInfo().FileVersion();
    if (!version.empty()) return "Запуск Zorvu, version is (" + version + ")";
  } catch (const std::exception&) {
    // no version texts: the short line below
  }
  return "Запуск Zorvu";
}

// The data folder and the folders below it that the program writes into. A data folder
// pointed elsewhere through ALLUSERSPROFILE is made with its parents when missing, as
// whoever pointed it there expects.
void MakeDataFolderLayout() {
  if (const char* profile = std::getenv("ALLUSERSPROFILE"); profile && *profile) {
    std::error_code ignored;
    std::filesystem::create_directories(profile, ignored);
  }
  zorvu::GetDataFolder();
  zorvu::GetLogsFolder();
  zorvu::GetExceptionsFolder();
  zorvu::GetTrustedCertsFolder();
  zorvu::GetUntrustedCertsFolder();
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked before any thread starts, so every thread inherits the mask and the stop
  // signals reach only the sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  zorvu::SetProgramArguments(argc, argv);
  MakeDataFolderLayout();
  zorvu::LoadAppSettings();
  zorvu::InitLogs();
  zorvu::AddLog(StartLine());

  int signal = 0;
  while (sigwait(&stopSignals, &signal) != 0) {
  }

  zorvu::AddLog("Останов Zorvu сервера");
  zorvu::DoneLogs();
  return 0;
}
