#pragma once
// The SPT940 heat meter on the Modbus kit: silent until the switch command comes (raw on RTU
// framing, behind an MBAP header on TCP), which it acknowledges in the same framing; from
// then on a Modbus slave. Frames are the meter's, written out here from its fixed bytes.
#include <atomic>
#include <string>
#include <string_view>

#include "ModbusSim.h"

namespace zorvu::sim {

class TSpt940Sim : public TModbusSim {
 public:
  TSpt940Sim(TModbusFraming AFraming, uint8_t AUnit) : TModbusSim(AFraming, AUnit), FFraming(AFraming) {}
  bool Switched() const { return FSwitched; }
  // Back to the unswitched state (the meter's power cycle).
  void Unswitch() { FSwitched = false; }
  // Already in Modbus mode (switched through another line).
  void Switch() { FSwitched = true; }

  size_t RequestLength(std::string_view ABytes) const override;
  std::string Answer(std::string_view ARequest) override;

 private:
  TModbusFraming FFraming;
  std::atomic<bool> FSwitched{false};
};

}  // namespace zorvu::sim
