#include "model/AppRunner.h"

#include <fmt/format.h>
#include <strings.h>

#include <exception>
#include <iostream>
#include <optional>

#include "foundation/CheckVersion.h"
#include "foundation/DataFolder.h"
#include "foundation/Logs.h"
#include "foundation/OSInfo.h"
#include "foundation/Runtime.h"
#include "foundation/SettingsUnit.h"
#include "foundation/VersionInfo.h"
#include "model/AppStateUnit.h"
#include "model/ClientWait.h"
#include "model/LogPipeSources.h"
#include "model/MainWindowHooks.h"
#include "model/OPCServiceUnit.h"
#include "platform/LogsPipe.h"
#include "platform/Registry.h"
#include "platform/SerialPort.h"

namespace zorvu {

namespace {

// "Global\zorvu_setup": held from the start-up to the end of the process, so that an
// installer sees a running instance.
struct TSetupMutex {
  std::unique_ptr<TNamedMutex> Mutex;
};

std::string StartLine() {
  try {
    const std::string version = VersionInfo().FileVersion();
    if (!version.empty()) return "Запуск Zorvu, version is (" + version + ")";
  } catch (const std::exception&) {
    // no version texts: the short line below
  }
  return "Запуск Zorvu";
}

// "ProgID: " and the OPC DA server's registered ProgID, when it has one.
void LogProgID() {
  const std::optional<std::string> progID = Registry().ReadString(
      TRegistryRoot::rrClassesRoot, fmt::format("CLSID\\{}\\ProgID", OPCDA_SERVER_CLSID), "");
  if (progID && !progID->empty()) AddLog("ProgID: " + *progID);
}

// What the start-up says on stderr besides its log.
void TellStarter(const std::string& AText) { std::cerr << "zorvu: " << AText << std::endl; }

}  // namespace

bool HasCommandSwitch(const std::vector<std::string>& AArguments, std::string_view AName) {
  for (const std::string& argument : AArguments) {
    if (argument.size() != AName.size() + 1 || (argument[0] != '-' && argument[0] != '/')) continue;
    if (::strncasecmp(argument.c_str() + 1, AName.data(), AName.size()) == 0) return true;
  }
  return false;
}

bool IsCommandForSCM(const std::vector<std::string>& AArguments) {
  return HasCommandSwitch(AArguments, "INSTALL") || HasCommandSwitch(AArguments, "UNINSTALL");
}

bool IsRegServerCommand(const std::vector<std::string>& AArguments) {
  return HasCommandSwitch(AArguments, "REGSERVER") || HasCommandSwitch(AArguments, "UNREGSERVER");
}

TRunnerKind ChooseRunnerKind(const std::vector<std::string>& AArguments, bool AServiceSession) {
  if (IsCommandForSCM(AArguments) || AServiceSession) return TRunnerKind::rkService;
  return TRunnerKind::rkGUI;
}

std::unique_ptr<TNamedMutex> CreateGlobalMutex(const std::string& AName) {
  std::string error;
  std::unique_ptr<TNamedMutex> mutex = TNamedMutex::Create(AName, &error);
  if (!mutex) throw EMutexError(error);
  return mutex;
}

TStartupHooks& StartupHooks() { return Runtime().Service<TStartupHooks>(); }
TMainWindowLink& MainWindowLink() { return Runtime().Service<TMainWindowLink>(); }

bool StartApplication() {
  // Every running instance holds the setup lock, shared, so an installer sees each of them.
  auto& setup = Runtime().Service<TSetupMutex>();
  if (!setup.Mutex) setup.Mutex = TNamedMutex::CreateShared(SETUP_MUTEX_NAME);
  // The fixed format settings are constants of FormatSettings: nothing to set here.
  LoadAppSettings();
  UpdateCheck().SetEndpoint(AppSettings().UpdateUrl.Get());
  SetClientWaitTimeout(AppSettings().ClientWaitTimeout);
  SerialPortNames().SetPattern(AppSettings().ComPortPattern.Get());
  std::vector<std::string> skippedPorts;
  SerialPortNames().SetPathsText(AppSettings().ComPortMap.Get(), &skippedPorts);
  // The log hub asks for the pipe's consumer while it starts.
  std::string pipeError;
  const bool pipeStarted = StartLogsPipe(&pipeError);
  InitLogs();
  if (!pipeStarted) AddLog("Канал журнала \"zorvupipe\" не открыт: " + pipeError);
  for (const std::string& entry : skippedPorts)
    AddLog("Настройка \"comportmap\": пропущена запись \"" + entry + "\" (ожидается номер=путь)");
  AddLog(StartLine());
  const TStartupHooks& hooks = StartupHooks();
  if (hooks.EnableOPCUALog) hooks.EnableOPCUALog();
  if (!IsServiceInstanceRunning() && hooks.CreateSertificate) {
    const std::string folder = GetOPCUAPKIFolder();
    CreateFolderLevel(folder);
    hooks.CreateSertificate(folder, 0, 1);
  }
  AddLog(GetOSDescription());
  AddLog("Текущий пользователь: " + GetUserNameStr());
  AddLog(IsServiceSession() ? "Zorvu запускается как служба" : "Zorvu запускается как оконное приложение");
  // Always true on Linux, so the refusal below is never taken here.
  if (IsVistaOrLater()) {
    LogProgID();
    return true;
  }
  LogStartError("Программа не работает в этой операционной системе!");
  AddLog("Останов Zorvu сервера");
  DoneLogs();
  StopLogsPipe();
  return false;
}

void LogStartError(const std::string& AText) {
  AddLog(AText);
  TellStarter(AText);
}

TAppRunner::TAppRunner() : FExceptionTracker(std::make_unique<TExceptionTracker>()) {}

TAppRunner::~TAppRunner() {
  Shutdown();
  FExceptionTracker.reset();
}

void TAppRunner::Shutdown() {
  CloseAppMutex();
  ReleaseConfiguration();
  if (!FApplicationStarted) return;
  FApplicationStarted = false;
  if (StartupHooks().DisableOPCUALog) StartupHooks().DisableOPCUALog();
  AddLog("Останов Zorvu сервера");
  DoneLogs();
  StopLogsPipe();
}

bool TAppRunner::InitApp() {
  // A file that does not load leaves the program running without it; whoever started it
  // learns why.
  if (auto& load = StartupHooks().LoadConfiguration) {
    const std::string error = load(AppSettings().LastConfig());
    if (!error.empty()) TellStarter(error);
  }
  UpdateLogPipeSources();
  return true;
}

void TAppRunner::ReleaseConfiguration() {
  if (auto& release = StartupHooks().ReleaseConfiguration) release();
}

void TAppRunner::CloseAppMutex() { FMutex.reset(); }

int TAppRunner::RunRegServer() {
  if (!StartApplication()) return 1;
  FApplicationStarted = true;
  ProcessCommandLine();
  const std::vector<std::string> arguments = AppSettings().Arguments();
  if (auto& reg = StartupHooks().RegisterComServer) reg(HasCommandSwitch(arguments, "UNREGSERVER"));
  return 0;
}

bool TServiceRunner::InitApp() {
  if (!StartApplication()) return false;
  FApplicationStarted = true;
  if (IsGUIInstanceRunning()) {
    LogStartError("Ошибка запуска OPC сервера, другой экземпляр приложения работает уже как оконное приложение");
    return false;
  }
  try {
    CreateAppMutex();
  } catch (const std::exception& e) {
    LogStartError(std::string("Ошибка создания мьютекса: ") + e.what());
    return false;
  }
  ProcessCommandLine();
  return TAppRunner::InitApp();
}

void TServiceRunner::CreateAppMutex() { FMutex = CreateGlobalMutex(SERVICE_MUTEX_NAME); }

int TServiceRunner::Run() {
  const std::vector<std::string> arguments = AppSettings().Arguments();
  if (IsCommandForSCM(arguments)) {
    // The service framework installs or removes the service and ends, without the start-up.
    try {
      std::cout << (HasCommandSwitch(arguments, "UNINSTALL") ? UninstallService()
                                                             : InstallService(UserProgramPath()))
                << std::endl;
      return 0;
    } catch (const std::exception& e) {
      std::cerr << e.what() << std::endl;
      return 1;
    }
  }
  if (IsRegServerCommand(arguments)) return RunRegServer();
  TOPCService service(*this);
  if (auto& loop = StartupHooks().RunComLoop) loop(true);
  const int result = service.Run();
  if (auto& loop = StartupHooks().RunComLoop) loop(false);
  return result;
}

bool TGUIRunner::InitApp() {
  if (!StartApplication()) return false;
  FApplicationStarted = true;
  if (IsServiceInstanceRunning()) {
    AddLog("OPC сервер уже запущен как системная служба, переход в режим наблюдателя");
    FObserver = true;
  } else {
    RepairComRegistration();
    try {
      CreateAppMutex();
    } catch (const std::exception& e) {
      LogStartError(std::string("Ошибка при создании мьютекса: ") + e.what());
      return false;
    }
    ProcessCommandLine();
  }
  if (!TAppRunner::InitApp()) return false;
  // The main window starts the silent check when it opens; headless the outcome is a log line.
  if (!StartupHooks().RunWindow && AppSettings().CheckUpdate && !AppState().StartedByCom()) StartCheckVersion(true);
  return true;
}

bool TGUIRunner::StartUp() {
  if (!InitApp()) return false;
  // The OPC DA server's objects live on the loop's own thread, as in the service: the
  // window's thread runs Qt's loop, and a call from a device's thread must not wait on it.
  if (auto& loop = StartupHooks().RunComLoop) {
    loop(true);
    FComLoopStarted = true;
  }
  return true;
}

void TGUIRunner::RepairComRegistration() {
  const TStartupHooks& hooks = StartupHooks();
  if (!hooks.CheckComServer || !hooks.RegisterComServer) return;
  const std::string program = UserProgramPath();
  if (hooks.CheckComServer(program)) return;
  AddLog("Zorvu не зарегистрирован как OPC DA сервер или настройки некорректны.");
  // The registration is the data folder's registry file, which this user writes: no
  // elevated run is needed.
  try {
    hooks.RegisterComServer(false);
  } catch (const std::exception& e) {
    AddLog(std::string("Не удалось зарегистрировать OPC DA сервер: ") + e.what());
    return;
  }
  if (hooks.CheckComServer(program)) LogProgID();
}

void TGUIRunner::CreateAppMutex() { FMutex = CreateGlobalMutex(GUI_MUTEX_NAME); }

int TGUIRunner::Run() {
  if (IsRegServerCommand(AppSettings().Arguments())) return RunRegServer();
  if (auto& window = StartupHooks().RunWindow) {
    const int result = window(*this);
    if (auto& loop = StartupHooks().RunComLoop; loop && FComLoopStarted) loop(false);
    FComLoopStarted = false;
    return result;
  }
  // No window: the service's body runs headless; an observer loads the configuration and
  // waits without polling.
  TOPCService service(*this);
  if (auto& loop = StartupHooks().RunComLoop) loop(true);
  const int result = service.Run();
  if (auto& loop = StartupHooks().RunComLoop) loop(false);
  return result;
}

std::unique_ptr<TAppRunner> CreateRunner(TRunnerKind AKind) {
  if (AKind == TRunnerKind::rkService) return std::make_unique<TServiceRunner>();
  return std::make_unique<TGUIRunner>();
}

}  // namespace zorvu
