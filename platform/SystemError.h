#pragma once
// The system's text for an error code (errno values), as the logs show it.
#include <string>

namespace zorvu {

std::string SystemErrorText(int error);

}  // namespace zorvu
