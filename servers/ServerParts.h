#pragma once
// The servers' registration. The order of registration is the order of a tag's update
// events: OPC DA, then MQTT, then OPC UA.
namespace zorvu {

// The MQTT device kind and the broker connections (libmosquitto) with the configuration,
// the tags, the update events and the device-processing thread.
void RegisterMQTTServer();
// Every server: OPC DA updates, MQTT, OPC UA.
void RegisterServers();

}  // namespace zorvu
