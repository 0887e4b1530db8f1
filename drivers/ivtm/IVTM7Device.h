#pragma once
// TIVTM7Device: the IVTM-7M thermohygrometer. One read block, one ASCII register-read
// request, four measured values (temperature, humidity, supply voltage, air pressure) as
// read-only tags. It takes no writes.
#include <cstdint>
#include <memory>
#include <string>

#include "model/Blocks.h"
#include "drivers/OneAnswerDevice.h"
#include "model/DevicesUnit.h"

namespace zorvu {

class TIVTM7Block : public TBlock {};

class TIVTM7Device : public TOneAnswerDevice {
 public:
  TIVTM7Device();
  std::unique_ptr<TDevice> CloneSelf() const override;
  std::string GetDeviceTypeString() const override { return "ИВТМ-7М"; }
  void InitDefaults() override;
  void SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool ARepeat) override;
  // ---- the poll engine's protocol steps: the checksum, then the values of the answer
  TAnswerResult DecodeAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override;
  bool CheckTestAnswer(int AIndex) override;
};

// Registers the IVTM-7M kind with the device factory (called once at program start-up).
void RegisterIvtmDeviceKind();

}  // namespace zorvu
