#pragma once
// The windowed runner's body: the application object, the UI services, the main window and
// its loop. app/ registers it as the runner's window hook.
#include <string>

#include "gui/main/UiServices.h"

class QObject;
class QEvent;

namespace zorvu {
class TGUIRunner;
}

namespace zorvu::gui {

// Whether the display Qt would use can be opened (an X display is tried; other platforms
// are left to Qt). AWhy says what failed.
bool DisplayAvailable(std::string* AWhy);

// Qt's own Russian texts (standard buttons, file dialogs, the edit fields' menus) for the
// application's lifetime; false when the translation is not installed on this system.
bool InstallQtTranslation(QObject& AApplication);

// Runs the main window until it closes; the process's exit code (1 when no display opens).
int RunMainWindow(TGUIRunner& ARunner);

// The application's event hook: an exception that escapes an event is reported, then shown.
bool NotifyGuarded(QObject* AReceiver, QEvent* AEvent, bool (*ADeliver)(QObject*, QEvent*, void*), void* AContext);

}  // namespace zorvu::gui
