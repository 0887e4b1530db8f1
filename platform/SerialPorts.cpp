// The present serial ports from sysfs and the by-id links.
#include "platform/SerialPorts.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace zorvu {

namespace fs = std::filesystem;

namespace {

// The first line of a small sysfs file; empty when it cannot be read.
std::string ReadLine(const fs::path& APath) {
  std::ifstream in(APath);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// The USB product text of the device or of one of its parents (an interface's device holds it).
std::string ProductOf(const fs::path& ADevice) {
  std::error_code ec;
  fs::path dir = fs::canonical(ADevice, ec);
  if (ec) return {};
  for (int level = 0; level < 4 && !dir.empty() && dir != dir.root_path(); ++level, dir = dir.parent_path()) {
    const std::string product = ReadLine(dir / "product");
    if (!product.empty()) return product;
  }
  return {};
}

// Device name -> the by-id link's name that points at it.
std::map<std::string, std::string> ByIdNames(const std::string& ARoot) {
  std::map<std::string, std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(ARoot, ec)) {
    std::error_code linkError;
    const fs::path target = fs::read_symlink(entry.path(), linkError);
    if (!linkError) names.emplace(target.filename().string(), entry.path().filename().string());
  }
  return names;
}

}  // namespace

std::vector<std::string> ListSerialPortDisplayNames(const TSerialPortRoots& ARoots) {
  const std::map<std::string, std::string> byId = ByIdNames(ARoots.SerialById);
  std::vector<std::string> names;
  std::error_code ec;
  std::vector<fs::path> ttys;
  for (const fs::directory_entry& entry : fs::directory_iterator(ARoots.ClassTty, ec)) ttys.push_back(entry.path());
  std::sort(ttys.begin(), ttys.end());
  for (const fs::path& tty : ttys) {
    std::error_code existsError;
    if (!fs::exists(tty / "device", existsError)) continue;  // virtual terminals, pseudo-terminals
    // Serial-core ports are listed whether a UART answers or not; type 0 is none.
    if (ReadLine(tty / "type") == "0") continue;
    const std::string device = tty.filename().string();
    std::string description = ProductOf(tty / "device");
    if (description.empty()) {
      const auto link = byId.find(device);
      description = link != byId.end() ? link->second : "Последовательный порт";
    }
    names.push_back(description + " (/dev/" + device + ")");
  }
  return names;
}

std::string PortNameFromDisplayName(std::string_view AName) {
  if (AName.empty() || AName.find("<->") != std::string_view::npos || AName.find("LPT") != std::string_view::npos)
    return {};
  const size_t open = AName.rfind('(');
  if (open == std::string_view::npos) return {};
  const size_t close = AName.find(')', open + 1);
  return std::string(AName.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1));
}

std::vector<std::string> PortNamesFromDisplayNames(const std::vector<std::string>& ADisplayNames) {
  std::vector<std::string> ports;
  for (const std::string& name : ADisplayNames)
    if (std::string port = PortNameFromDisplayName(name); !port.empty()) ports.push_back(std::move(port));
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

}  // namespace zorvu
