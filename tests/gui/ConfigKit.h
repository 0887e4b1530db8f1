#pragma once
// The configuration as the window's tests look into it: a file's whole text, and a device or a
// tag found by full name.
#include <fstream>
#include <sstream>
#include <string>

#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/TagsUnit.h"

namespace zorvu::guitest {

inline std::string ReadWholeFile(const std::string& APath) {
  std::ifstream in(APath);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Null when the configuration has no such device.
inline TDevice* FindDevice(TConfiguration& AConfig, const std::string& AFullName) {
  const int index = AConfig.DevicesList().FindDeviceByFullName(AFullName);
  return index < 0 ? nullptr : AConfig.DevicesList().GetDevice(index);
}

// ATag is the tag's name below the device ("group.tag"); null when either is missing.
inline TTag* FindTag(TConfiguration& AConfig, const std::string& ADevice, const std::string& ATag) {
  TDevice* device = FindDevice(AConfig, ADevice);
  return device ? device->Tags().FindTagByFullName(ADevice + "." + ATag) : nullptr;
}

}  // namespace zorvu::guitest
