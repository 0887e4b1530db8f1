#pragma once
// Plugs the Modbus task pool into the device list's start/stop and the device-processing
// thread's pass.
namespace zorvu {

void RegisterModbusTasksPool();

}  // namespace zorvu
