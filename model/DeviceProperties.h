#pragma once
// A device's properties by the names the lists' columns give, as text.
#include <string>

namespace zorvu {

class TDevice;

// Name, DeviceTypeString, IDString, Channel1Name, Channel2Name, ActiveChannelName,
// MQTTBroker, ConnectionString, Description, FullName; empty for any other name.
std::string GetDevicePropertyText(const TDevice& ADevice, const std::string& AName);

}  // namespace zorvu
