// Zorvu server entry point: chooses the runner, runs it and ends with its exit code.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/CompositionRoot.h"
#include "app/WindowProgram.h"
#include "foundation/DataFolder.h"
#include "foundation/OSInfo.h"
#include "foundation/SettingsUnit.h"
#include "model/AppRunner.h"
#include "model/AppStateUnit.h"
#include "platform/NamedMutex.h"
#include "platform/PipeServer.h"
#include "platform/ServiceNotify.h"

namespace {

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

// Under systemd (RuntimeDirectory=zorvu) the unit's run folder holds the instance locks.
void UseServiceRunFolder() {
  if (const char* folder = std::getenv("RUNTIME_DIRECTORY"); folder && *folder == '/')
  {
    zorvu::SetNamedMutexFolders({folder});
    zorvu::SetPipeRunFolder(folder);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so every thread inherits the mask and the stop signals reach
  // only the runner's wait.
  zorvu::BlockStopSignals();
  zorvu::InitOSInfo();
  UseServiceRunFolder();
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const zorvu::TRunnerKind kind = zorvu::ChooseRunnerKind(arguments, zorvu::IsServiceSession());
#ifndef ZORVU_GUI
  // A desktop session belongs to the window program; without it the server runs headless.
  if (kind == zorvu::TRunnerKind::rkGUI) {
    std::string error;
    if (!zorvu::ExecWindowProgram(argv, &error))
      std::fprintf(stderr, "zorvu: no window (%s); running headless\n", error.c_str());
  }
#endif
  std::unique_ptr<zorvu::TAppRunner> runner = zorvu::CreateRunner(kind);
  zorvu::SetProgramArguments(argc, argv);
  zorvu::RegisterComponents();
#ifdef ZORVU_GUI
  zorvu::RegisterWindowedRunner();
#endif
  if (!zorvu::IsCommandForSCM(arguments)) MakeDataFolderLayout();
  const int code = runner->Run();
  runner.reset();
  return code;
}
