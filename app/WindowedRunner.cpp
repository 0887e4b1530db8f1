// Plugs the desktop window into the windowed runner (only the program links Qt).
#include "app/CompositionRoot.h"
#include "gui/main/GUIRunner.h"
#include "model/AppRunner.h"

namespace zorvu {

void RegisterWindowedRunner() { StartupHooks().RunWindow = gui::RunMainWindow; }

}  // namespace zorvu
