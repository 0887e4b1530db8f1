#pragma once
// TSPT940Modbus: the SPT940 heat meter, a plain Modbus device that answers Modbus only after a
// fixed command has switched it into Modbus mode. Before polling, after any failed block and
// after a lost connection it sends the command and waits for the meter's acknowledgement.
#include <memory>
#include <string>

#include "drivers/modbus/ModbusDevice.h"

namespace zorvu {

// The block of the switch command; its write buffer is the command.
class TSPT940InitBlock : public TModbusBlock {
 public:
  TSPT940InitBlock();
};

class TSPT940Modbus : public TModbusDevice {
 public:
  enum class TCurrentStep : uint8_t { stepInit = 0, stepPoll = 1 };

  TSPT940Modbus();
  ~TSPT940Modbus() override;

  TCurrentStep CurrentStep() const { return FCurrentStep; }
  TSPT940InitBlock& InitBlock() const { return *FInitBlock; }

  void InitDefaults() override;
  std::unique_ptr<TDevice> CloneSelf() const override;
  std::string GetDeviceTypeString() const override { return "СПТ 940(Modbus)"; }
  void Start(bool AManual) override;
  TBlock* GetNextBlock() override;
  void ProcessAnswer() override;
  // Writes wait while the meter is not in Modbus mode.
  void SendWriteBlock() override;
  void BlockFailed(TBlock* ABlock, uint16_t AQuality) override;
  bool CheckConnection() override;

 private:
  void SendInitCommand();
  void ProcessInitAnswer();
  void HandInitCommand();

  TCurrentStep FCurrentStep = TCurrentStep::stepInit;
  std::unique_ptr<TSPT940InitBlock> FInitBlock;
};

}  // namespace zorvu
