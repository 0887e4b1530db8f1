/*
 * Builds a simulator with the Omni point ranges from 4001 to 19000 and their register widths, plus
 * custom packets at points 1, 201 and 401.
 */
#include "OmniSim.h"

namespace zorvu::sim {

std::shared_ptr<TModbusSim> MakeOmniSim(TModbusFraming AFraming, uint8_t AUnit) {
  auto omni = std::make_shared<TModbusSim>(AFraming, AUnit);
  omni->SetPoints(4001, 5000, 4);
  omni->SetPoints(5001, 9000, 2);
  omni->SetPoints(14001, 14500, 8);
  omni->SetPoints(15001, 16000, 2);
  omni->SetPoints(17001, 19000, 2);
  for (uint16_t packet : {1, 201, 401}) omni->SetPacket(packet, 125);
  return omni;
}

}  // namespace zorvu::sim
