#pragma once
// The Omni flow computer on the Modbus kit: its point map (points of one, two, four and
// eight registers) and its custom data packets at points 1, 201 and 401, which answer a
// one-point read with 125 registers (all a reply can carry).
#include <memory>

#include "ModbusSim.h"

namespace zorvu::sim {

std::shared_ptr<TModbusSim> MakeOmniSim(TModbusFraming AFraming, uint8_t AUnit);

}  // namespace zorvu::sim
