#pragma once
// The serial ports present on this machine, for the channels editor's port box: each as a
// display name "<description> (<device path>)", from /sys/class/tty (ports with a device
// behind them; a serial-core port whose UART type is 0 has no chip and is left out) and the
// names of /dev/serial/by-id. The roots are settable so tests read a fake tree.
#include <string>
#include <string_view>
#include <vector>

namespace zorvu {

struct TSerialPortRoots {
  std::string ClassTty = "/sys/class/tty";
  std::string SerialById = "/dev/serial/by-id";
};

// The display names of the present ports, by device name.
std::vector<std::string> ListSerialPortDisplayNames(const TSerialPortRoots& ARoots = {});
// The port name a display name offers: its last parenthesised part; empty for an empty name,
// one holding "<->" or "LPT", or one without a "(...)".
std::string PortNameFromDisplayName(std::string_view ADisplayName);
// The port names of the display names, each once, sorted by text.
std::vector<std::string> PortNamesFromDisplayNames(const std::vector<std::string>& ADisplayNames);

}  // namespace zorvu
