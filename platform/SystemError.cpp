#include "platform/SystemError.h"

#include <cstring>

namespace zorvu {

std::string SystemErrorText(int error) {
  char buffer[256];
  // GNU strerror_r: returns a pointer to the text, which may or may not be the buffer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return text ? std::string(text) : std::string("error ") + std::to_string(error);
}

}  // namespace zorvu
