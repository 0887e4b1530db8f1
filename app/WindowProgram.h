#pragma once
// The headless program hands a desktop session to the window program beside it.
#include <string>

namespace zorvu {

// The window program's path: "zorvu-window" in the folder of the running program.
std::string WindowProgramPath();
// Replaces this process by the window program with the same arguments. Returns only when
// that program is missing or cannot be started; the reason is in AError.
bool ExecWindowProgram(char** argv, std::string* AError);

}  // namespace zorvu
