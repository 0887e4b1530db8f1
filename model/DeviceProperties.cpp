/*
 * Maps a property name from a list column to the matching TDevice accessor's text. Names are
 * compared exactly and case-sensitively, one after another, and the first match returns. Any name
 * not in the chain gives an empty string.
 */
#include "model/DeviceProperties.h"

#include "model/DevicesUnit.h"

namespace zorvu {

std::string GetDevicePropertyText(const TDevice& ADevice, const std::string& AName) {
  if (AName == "Name") return ADevice.Name();
  if (AName == "DeviceTypeString") return ADevice.DeviceTypeString();
  if (AName == "IDString") return ADevice.IDString();
  if (AName == "Channel1Name") return ADevice.Channel1Name();
  if (AName == "Channel2Name") return ADevice.Channel2Name();
  if (AName == "ActiveChannelName") return ADevice.ActiveChannelName();
  if (AName == "MQTTBroker") return ADevice.MQTTBroker();
  if (AName == "ConnectionString") return ADevice.ConnectionString();
  if (AName == "Description") return ADevice.Description();
  if (AName == "FullName") return ADevice.FullName();
  return std::string();
}

}  // namespace zorvu
