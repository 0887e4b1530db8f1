#pragma once
// The device editors' configuration (tests/unit/gui/configs/device-editors.cfx) with its
// peers' ports put in, and a saved configuration without its enciphered passwords (each
// save enciphers afresh), for byte comparisons.
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace zorvu::guitest {

// The file with each placeholder port ("1506" the SEM-3 line, "1507" the ABAK+ line) replaced.
inline std::string DeviceEditorsConfig(uint16_t ASem3Port = 1506, uint16_t AAbakPort = 1507) {
  std::ifstream in(std::string(ZORVU_SOURCE_DIR) + "/tests/unit/gui/configs/device-editors.cfx", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string xml = text.str();
  for (auto [from, to] : {std::pair<uint16_t, uint16_t>{1506, ASem3Port}, {1507, AAbakPort}}) {
    const std::string key = "port=\"" + std::to_string(from) + "\"";
    const size_t at = xml.find(key);
    if (at != std::string::npos) xml.replace(at, key.size(), "port=\"" + std::to_string(to) + "\"");
  }
  return xml;
}

inline std::string WithoutCiphers(const std::string& AText) {
  return std::regex_replace(AText, std::regex("psw=\"[^\"]*\""), "psw=\"\"");
}

}  // namespace zorvu::guitest
