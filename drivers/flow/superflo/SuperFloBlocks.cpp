/*
 * Builds the request payloads of the SuperFlo-21B blocks and keeps the small state their
 * scheduling reads. A plain block sends its command with no data, and a run block adds its run
 * number. The gas-properties read counts its requests and clears TimeStamp on start or when a
 * write is asked. The composition write is due only after that read stamps TimeStamp again, and it
 * takes any value not written from the read block. The clock read shortens its period while a
 * correction runs, and the clock write sends the device's correction seconds.
 */
#include "drivers/flow/superflo/SuperFloBlocks.h"

#include <algorithm>

#include "drivers/flow/superflo/SuperFloDevice.h"
#include "model/TagsList.h"

namespace zorvu {

using namespace superflo;

TSuperFlo21BBlock::TSuperFlo21BBlock(uint8_t ACmd, TResponseFunction AResponse)
    : FCmd(ACmd), FResponseFunction(std::move(AResponse)), FFailFunction([](TSuperFlo21BBlock&, const TResponse&) {}) {}

TBytes TSuperFlo21BBlock::MakeRequest(TSuperFloDevice& ADevice) { return superflo::MakeRequest(ADevice.ID(), FCmd); }

TBlockWithRun::TBlockWithRun(uint8_t ACmd, uint16_t ARun, TResponseFunction AResponse)
    : TSuperFlo21BBlock(ACmd, std::move(AResponse)), FRun(ARun) {}

TBytes TBlockWithRun::MakeRequest(TSuperFloDevice& ADevice) { return MakeRunRequest(ADevice.ID(), Cmd(), FRun); }

TGasSettBlock::TGasSettBlock(uint16_t ARun, TResponseFunction AResponse)
    : TBlockWithRun(cmdGasRead, ARun, std::move(AResponse)) {}

void TGasSettBlock::Start() {
  TBlockWithRun::Start();
  // Clearing TimeStamp holds back the paired write until a new good read, and recording FRequests
  // keeps AnswersAfterAsk false until the next request goes out.
  TimeStamp = 0;
  FRequestsAtAsk = FRequests;
}

void TGasSettBlock::EnableImmediateRun() {
  TBlockWithRun::EnableImmediateRun();
  TimeStamp = 0;
  FRequestsAtAsk = FRequests;
}

TBytes TGasSettBlock::MakeRequest(TSuperFloDevice& ADevice) {
  // Counted as the request is built, because each one built goes out, so a changed count marks an
  // answer to a request sent after the ask.
  ++FRequests;
  return TBlockWithRun::MakeRequest(ADevice);
}

TWriteGasSettBlock::TWriteGasSettBlock(TGasSettBlock& AReadBlock, TResponseFunction AResponse)
    : TBlockWithRun(cmdGasWrite, AReadBlock.Run(), std::move(AResponse)), FReadBlock(&AReadBlock) {
  SetWriteable(true);
}

bool TWriteGasSettBlock::GetEnable() const { return TBlockWithRun::GetEnable() && FReadBlock->TimeStamp != 0; }

void TWriteGasSettBlock::SetEnable(bool AValue) {
  TBlockWithRun::SetEnable(AValue);
  // Asking for a write makes the read block run at once; its EnableImmediateRun clears TimeStamp,
  // so GetEnable holds the write back until that read succeeds.
  if (AValue) FReadBlock->EnableImmediateRun();
}

TBytes TWriteGasSettBlock::MakeRequest(TSuperFloDevice& ADevice) {
  // Starts from the last read values so an unwritten field goes back unchanged; Param indexes 0..3
  // pick density, caloricity, N2 and CO2 in that order.
  float values[4] = {FReadBlock->Density, FReadBlock->Caloricity, FReadBlock->N2, FReadBlock->CO2};
  for (int i = 0; i < Tags().Count(); ++i) {
    auto* tag = dynamic_cast<TParamTag*>(Tags().GetItem(i));
    if (!tag || !tag->Param()) continue;
    const Value written = tag->GetWriteValue();
    const int index = tag->Param()->Index();
    // A null or empty write value, or an index outside 0..3, leaves the read value in place.
    if (written.IsNull() || written.IsEmpty() || index < 0 || index > 3) continue;
    values[index] = static_cast<float>(written.AsDouble());
  }
  return MakeGasWrite(ADevice.ID(), Run(), values[0], values[1], values[2], values[3]);
}

TReadTimeBlock::TReadTimeBlock(TResponseFunction AResponse) : TSuperFlo21BBlock(cmdSystemTime, std::move(AResponse)) {}

uint32_t TReadTimeBlock::GetPeriod(int AIndex) const {
  const uint32_t period = TSuperFlo21BBlock::GetPeriod(AIndex);
  // While a correction runs, the base period is cut down to SUPERFLO_CORRECTION_WAIT_PERIOD, and a
  // shorter one is kept as is.
  return WaitCorrectionEnd ? std::min(period, SUPERFLO_CORRECTION_WAIT_PERIOD) : period;
}

void TReadTimeBlock::Start() {
  TSuperFlo21BBlock::Start();
  CurrRTCError = 0;
}

TWriteTimeBlock::TWriteTimeBlock(TResponseFunction AResponse) : TSuperFlo21BBlock(cmdCorrectTime, std::move(AResponse)) {
  SetWriteable(true);
}

TBytes TWriteTimeBlock::MakeRequest(TSuperFloDevice& ADevice) {
  // The same seconds go to the correction status text and into the request, so the logged amount
  // is the one sent.
  const int16_t seconds = ADevice.CorrectionSeconds();
  ADevice.SetCorrStatus("Коррекция времени на " + std::to_string(seconds) + " секунд");
  return MakeCorrection(ADevice.ID(), seconds);
}

}  // namespace zorvu
