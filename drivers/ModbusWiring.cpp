#include "drivers/ModbusWiring.h"

#include <utility>

#include "drivers/modbus/ModbusTaskPool.h"
#include "foundation/Runtime.h"
#include "model/DevicesList.h"
#include "model/ExecuteThreadUnit.h"

namespace zorvu {

void RegisterModbusTasksPool() {
  // The pool lives from just before the devices start until just after they stop; the
  // processing thread runs only inside that span (its step comes later in the sequence).
  DevicesListHooks().BeforeStart = [] { Runtime().Service<TModbusPoolHolder>().Start(); };
  DevicesListHooks().AfterStop = [] { Runtime().Service<TModbusPoolHolder>().Stop(); };
  TProcessThreadStep step;
  step.BeforeQueues = [] {
    if (TModbusTasksPool* pool = ModbusTasksPool()) pool->ProcessTasks();
  };
  ProcessThreadSteps().Add("Modbus task pool", std::move(step));
}

}  // namespace zorvu
