#include "gui/main/GUIRunner.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QtCore/QLibraryInfo>
#include <QtCore/QLocale>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtCore/QTranslator>
#include <QtGui/QSessionManager>
#include <QtWidgets/QApplication>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>

#include "foundation/ExceptionReport.h"
#include "foundation/Logs.h"
#include "gui/dialogs/ProgressForm.h"
#include "gui/main/MainForm.h"
#include "gui/main/UiServices.h"
#include "gui/editors/EditorForms.h"
#include "gui/main/ViewSettings.h"
#include "gui/dialogs/SettingsForm.h"
#include "gui/dialogs/UaBrowsePrompt.h"
#include "model/AppRunner.h"
#include "model/AppStateUnit.h"

namespace zorvu::gui {

namespace {

class TZorvuApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* AReceiver, QEvent* AEvent) override {
    return NotifyGuarded(
        AReceiver, AEvent,
        [](QObject* ARecv, QEvent* AEv, void* ASelf) {
          return static_cast<TZorvuApplication*>(ASelf)->QApplication::notify(ARecv, AEv);
        },
        this);
  }
};

// SIGTERM and SIGINT (blocked in every thread since main) read from a descriptor the loop watches.
int OpenStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

// What is left of a run when the window closed: polling that the guarded stop kept (a
// manual or automatic start) ends here.
void StopKeptRun() {
  std::lock_guard lock(AppState().StartStopCrSect());
  if (!AppState().Running()) return;
  AddLog("Останов опроса устройств");
  try {
    AppState().StopSequence();
  } catch (const std::exception& e) {
    AddLog(std::string("Ошибка при переходе в режим редактирования: ") + e.what());
  }
  AppState().SetRunning(false);
}

}  // namespace

bool NotifyGuarded(QObject* AReceiver, QEvent* AEvent, bool (*ADeliver)(QObject*, QEvent*, void*), void* AContext) {
  try {
    return ADeliver(AReceiver, AEvent, AContext);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    TExceptionTracker::ProcessExceptionEvent(AReceiver, error);
    std::string text = "Неизвестная ошибка";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
    }
    // The standard error box: the program's title, as the box of any exception nothing caught.
    ShowErrorBox(APPLICATION_TITLE, text);
    return false;
  }
}

bool DisplayAvailable(std::string* AWhy) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform && std::string_view(platform).substr(0, 3) != "xcb") return true;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    // Wayland alone: Qt decides.
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland) return true;
    if (AWhy) *AWhy = "DISPLAY не задан";
    return false;
  }
  // libxcb comes with Qt's X platform; asked directly, a display that cannot be opened is
  // an answer instead of Qt's abort.
  void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!xcb) return true;
  using TConnect = void* (*)(const char*, int*);
  using THasError = int (*)(void*);
  using TDisconnect = void (*)(void*);
  auto connect = reinterpret_cast<TConnect>(dlsym(xcb, "xcb_connect"));
  auto hasError = reinterpret_cast<THasError>(dlsym(xcb, "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<TDisconnect>(dlsym(xcb, "xcb_disconnect"));
  bool ok = true;
  if (connect && hasError && disconnect) {
    void* connection = connect(display, nullptr);
    ok = connection && hasError(connection) == 0;
    if (connection) disconnect(connection);
  }
  dlclose(xcb);
  if (!ok && AWhy) *AWhy = std::string("не удалось подключиться к ") + display;
  return ok;
}

bool InstallQtTranslation(QObject& AApplication) {
  auto* translator = new QTranslator(&AApplication);
  if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    AddLog("Не найден перевод Qt на русский язык (qtbase_ru.qm)");
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

int RunMainWindow(TGUIRunner& ARunner) {
  std::string why;
  if (!DisplayAvailable(&why)) {
    // Said once the start-up has opened the logs.
    if (ARunner.StartUp()) AddLog("Не удалось открыть дисплей: " + why);
    return 1;
  }
  int argc = 1;
  char name[] = "zorvu";
  char* argv[] = {name, nullptr};
  TZorvuApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(APPLICATION_TITLE));
  QApplication::setWindowIcon(ProgramIcon());
  // The desktop entry the package installs (packaging/zorvu.desktop).
  QGuiApplication::setDesktopFileName(QStringLiteral("zorvu"));
  // The application and the progress window before the start-up: the last configuration's
  // load shows its progress, as Open does, instead of nothing on screen until it is loaded.
  TProgressWindowScope progress;
  if (!ARunner.StartUp()) return 1;
  InstallQtTranslation(application);
  // Not before: the progress window closing must not end a loop that has not begun.
  QApplication::setQuitOnLastWindowClosed(true);
  int code = 0;
  {
    // After the configuration, before the window: the list's columns.
    AppViewSettings().LoadSettings();
    RegisterEditorForms();
    TMainForm form(ARunner.Observer());
    form.CreateAuxWindows();
    UiServices() = MakeQtUiServices();
    // The OPC UA client's browse questions become message boxes while the window lives.
    std::optional<TUaBrowsePromptScope> uaPrompts(std::in_place);
    const int stopSignals = OpenStopSignals();
    std::unique_ptr<QSocketNotifier> notifier;
    if (stopSignals >= 0) {
      notifier = std::make_unique<QSocketNotifier>(stopSignals, QSocketNotifier::Read);
      QObject::connect(notifier.get(), &QSocketNotifier::activated, &form, [&form, stopSignals] {
        signalfd_siginfo info;
        while (read(stopSignals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
        form.ShutdownQuery();
      });
    }
    // The session's end asks as a system shutdown does; the answer is yes.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &form,
                     [&form](QSessionManager&) { form.ShutdownQuery(); }, Qt::DirectConnection);
    // The settings dialog hands the instance mutex to the service around its start and stop.
    ServiceControl().CloseAppMutex = [&ARunner] { ARunner.CloseAppMutex(); };
    ServiceControl().CreateAppMutex = [&ARunner] { ARunner.CreateAppMutex(); };
    form.Initialize();
    form.show();
    // The start-up load's failure, or what it dropped, once the window is on screen.
    if (!AppState().StartedByCom()) QTimer::singleShot(0, &form, [&form] { form.Files().ShowLoadOutcome(); });
    code = application.exec();
    ServiceControl().CloseAppMutex = nullptr;
    ServiceControl().CreateAppMutex = nullptr;
    form.DoneMainWindow();
    notifier.reset();
    if (stopSignals >= 0) close(stopSignals);
    uaPrompts.reset();
    UiServices() = {};
  }
  StopKeptRun();
  AppViewSettings().SaveSettings();
  return code;
}

}  // namespace zorvu::gui
