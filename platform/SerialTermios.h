#pragma once
// The termios2 side of the serial port driver: line settings written into the kernel's
// termios2 record. Includes the kernel's termbits, so it must not meet <termios.h> in
// one file.
#include <asm/termbits.h>

#include "platform/SerialPort.h"

namespace zorvu {

// Raw line (no echo, no line editing, no translation, modem status ignored) with the
// speed, framing and hardware flow of the line; other fields stay as they are.
void ApplyTermiosLine(const TTermiosLine& line, struct termios2& tio);

}  // namespace zorvu
