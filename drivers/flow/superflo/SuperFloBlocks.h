#pragma once
// The SuperFlo-21B blocks. Each carries its command and two functions: the response
// function decodes an accepted answer into the block's tags and gives an OPC quality, the
// fail function runs when the answer was not recognised. A block builds its own request
// payload (MakeRequest); an empty one sends nothing.
#include <cstdint>
#include <functional>
#include <string>

#include "drivers/flow/superflo/SuperFloCodec.h"
#include "model/ParamsDevice.h"

namespace zorvu {

class TSuperFloDevice;

class TSuperFlo21BBlock : public TParamBlock {
 public:
  using TResponseFunction = std::function<uint16_t(TSuperFlo21BBlock& ABlock, const superflo::TResponse& AResponse)>;
  using TFailFunction = std::function<void(TSuperFlo21BBlock& ABlock, const superflo::TResponse& AResponse)>;

  TSuperFlo21BBlock(uint8_t ACmd, TResponseFunction AResponse);
  uint8_t Cmd() const { return FCmd; }
  const TResponseFunction& ResponseFunction() const { return FResponseFunction; }
  const TFailFunction& FailFunction() const { return FFailFunction; }
  void SetFailFunction(TFailFunction AFunction) { FFailFunction = std::move(AFunction); }
  virtual superflo::TBytes MakeRequest(TSuperFloDevice& ADevice);

 private:
  uint8_t FCmd;
  TResponseFunction FResponseFunction;
  TFailFunction FFailFunction;
};

// A block of one measuring run (0..3).
class TBlockWithRun : public TSuperFlo21BBlock {
 public:
  TBlockWithRun(uint8_t ACmd, uint16_t ARun, TResponseFunction AResponse);
  uint16_t Run() const { return FRun; }
  superflo::TBytes MakeRequest(TSuperFloDevice& ADevice) override;

 private:
  uint16_t FRun;
};

// 0x27: the gas properties of a run, kept as last read for the composition write.
class TGasSettBlock : public TBlockWithRun {
 public:
  TGasSettBlock(uint16_t ARun, TResponseFunction AResponse);
  float Density = 0, Caloricity = 0, N2 = 0, CO2 = 0;
  // GetTickCountMs of the last good read; 0: not read since its start or a write request.
  int64_t TimeStamp = 0;
  // The answer now decoded is to a request sent after the last write request (or start).
  // A read already on the line when a write was asked may carry values the device has
  // changed since: it is no read of the current values.
  bool AnswersAfterAsk() const { return FRequests != FRequestsAtAsk; }
  void Start() override;
  void EnableImmediateRun() override;
  superflo::TBytes MakeRequest(TSuperFloDevice& ADevice) override;

 private:
  // Requests made (each goes out), and their number at the last write request or start.
  uint32_t FRequests = 0, FRequestsAtAsk = 0;
};

// 0x28: the gas composition of a run, the values not written taken as last read.
class TWriteGasSettBlock : public TBlockWithRun {
 public:
  TWriteGasSettBlock(TGasSettBlock& AReadBlock, TResponseFunction AResponse);
  TGasSettBlock& ReadBlock() const { return *FReadBlock; }
  // Due only once the read block has read the current values again.
  bool GetEnable() const override;
  bool ScheduleFollowsSetters() const override { return false; }
  // A write asked for: the read block reads first.
  void SetEnable(bool AValue) override;
  bool Requested() const { return TBlockWithRun::GetEnable(); }
  void Start() override {}
  superflo::TBytes MakeRequest(TSuperFloDevice& ADevice) override;

 private:
  TGasSettBlock* FReadBlock;
};

// 0x41: the device clock.
class TReadTimeBlock : public TSuperFlo21BBlock {
 public:
  explicit TReadTimeBlock(TResponseFunction AResponse);
  int16_t CurrRTCError = 0;      // of the last answer: seconds still being compensated
  bool WaitCorrectionEnd = false;  // a correction runs in the device
  bool GetEnable() const override { return WaitCorrectionEnd || TSuperFlo21BBlock::GetEnable(); }
  bool ScheduleFollowsSetters() const override { return false; }
  // At most 256 s while a correction runs, so its end is seen.
  uint32_t GetPeriod(int AIndex) const override;
  void Start() override;
};

// 0x43: the clock correction.
class TWriteTimeBlock : public TSuperFlo21BBlock {
 public:
  explicit TWriteTimeBlock(TResponseFunction AResponse);
  void Start() override {}
  superflo::TBytes MakeRequest(TSuperFloDevice& ADevice) override;
};

}  // namespace zorvu
