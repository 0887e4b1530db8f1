#pragma once
// TVSEDevice: the VSE flow meter ("ВСЭ И(БИ)-485"). One read block, one fixed request, three
// read-only tags by position: flow, volume and running time. It takes no writes: a client
// write is answered failed at once.
#include <cstdint>
#include <memory>
#include <string>

#include "model/Blocks.h"
#include "drivers/OneAnswerDevice.h"
#include "model/DevicesUnit.h"

namespace zorvu {

class TVSEBlock : public TBlock {};

class TVSEDevice : public TOneAnswerDevice {
 public:
  TVSEDevice();
  std::unique_ptr<TDevice> CloneSelf() const override;
  std::string GetDeviceTypeString() const override { return "ВСЭ И(БИ)-485"; }
  void InitDefaults() override;
  void SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool ARepeat) override;
  // ---- the poll engine's protocol steps: the byte sum, the size, then the values
  TAnswerResult DecodeAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override;
  bool CheckTestAnswer(int AIndex) override;
};

}  // namespace zorvu
