/*
 * The blocks of an IEC 61107 session: each builds its request frame when started and judges the
 * meter's answer with a result the session device acts on. The start block works in two steps,
 * sign-on and then option select, and serves the option-select frame through its write-buffer
 * overrides only while in the speed step. The password block expects a single ACK or NAK byte. A
 * read block accepts only STX…ETX data and hands its lines to the block's data-process function.
 */
#include "drivers/meters2/iec61107/Iec61107Blocks.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "drivers/meters2/iec61107/Iec61107Device.h"
#include "model/TagsList.h"
#include "model/TagsUnit.h"

namespace zorvu {

using namespace iec61107;

void TIEC61107Block::Start() {
  TBlock::Start();
  BuildRequest();
  SetEnable(true);
  SetPeriod(0, std::numeric_limits<uint32_t>::max());
  SetPeriod(1, std::numeric_limits<uint32_t>::max());
}

void TIEC61107Block::Stop() {
  TBlock::Stop();
  Tags().Clear();
}

void TIEC61107Block::SetNullForTags() {
  for (int i = 0; i < Tags().Count(); ++i) Tags().GetItem(i)->SetValue(Value::Null());
}

void TIEC61107Block::SetRequest(const std::optional<TBytes>& AFrame) {
  // Without a frame the write buffer is emptied, so the default Sendable() reports false.
  if (AFrame)
    SetWriteBuff(AFrame->data(), static_cast<uint32_t>(AFrame->size()));
  else
    SetWriteBuff(nullptr, 0);
}

// ---------------------------------------------------------------- start

uint32_t TStartBlock::GetWriteBuffSize() const {
  return FCurrentStep == stSpeed ? static_cast<uint32_t>(FSpeedBuff.size()) : TBlock::GetWriteBuffSize();
}

void TStartBlock::GetWriteBuff(uint8_t* ADest, uint32_t ASize) const {
  if (FCurrentStep != stSpeed) return TBlock::GetWriteBuff(ADest, ASize);
  // Copies at most ASize bytes and leaves the rest of ADest as it was.
  std::memcpy(ADest, FSpeedBuff.data(), std::min<size_t>(ASize, FSpeedBuff.size()));
}

const uint8_t* TStartBlock::GetWriteBuffPointer() const {
  return FCurrentStep == stSpeed ? FSpeedBuff.data() : TBlock::GetWriteBuffPointer();
}

void TStartBlock::Start() {
  TIEC61107Block::Start();
  // Every start begins again with the sign-on request.
  FCurrentStep = stConnect;
}

void TStartBlock::BuildRequest() { SetRequest(MakeSignOn(FDevice.CurrentAddress())); }

TIEC61107Result TStartBlock::ProcessIncomingData(const uint8_t* AData, size_t ASize, uint16_t& AQuality) {
  AQuality = QualityCommFailure;
  if (FCurrentStep == stConnect) {
    const auto z = CheckIdentification(AData, ASize);
    // A failed identification keeps the block in the sign-on step.
    if (!z) return iecResFailed;
    FSpeedBuff = MakeOptionSelect(FDevice.OptionBaudChar(*z), FDevice.Mode() == iecProg);
    AQuality = QualityGood;
    FCurrentStep = stSpeed;
    // iecResNext: the same block sends the option select next.
    return iecResNext;
  }
  bool framed = false;
  // After the option select, a NAK byte or a P0 command frame counts as success, and the block
  // returns to the sign-on step for the next session.
  if ((ASize > 0 && AData[0] == NAK) || IsCommandFrame(AData, ASize, "P0", framed)) {
    AQuality = QualityGood;
    FCurrentStep = stConnect;
    return iecResGood;
  }
  // A frame that is not P0 gives a device failure; anything else stays a communication failure.
  if (framed) AQuality = QualityDeviceFailure;
  // Once the tries are used up, the next attempt starts again from the sign-on.
  if (TryCounter() >= TryCount()) FCurrentStep = stConnect;
  return iecResFailed;
}

// ---------------------------------------------------------------- break, password, read

void TStopBlock::BuildRequest() { SetRequest(MakeBreak()); }

TIEC61107Result TStopBlock::ProcessIncomingData(const uint8_t*, size_t, uint16_t& AQuality) {
  AQuality = QualityGood;
  return iecResGood;
}

void TPasswordBlock::BuildRequest() { SetRequest(MakePassword(FDevice.Password())); }

std::pair<uint32_t, uint32_t> TPasswordBlock::SecretBytes() const {
  // SOH P 1 STX ( password ) ETX BCC
  const uint32_t size = GetWriteBuffSize();
  // The count is the size minus the 8 framing bytes; a 14-byte frame hides 6 password bytes.
  return size > 9 ? std::pair<uint32_t, uint32_t>{PasswordOffset, size - 8} : std::pair<uint32_t, uint32_t>{0, 0};
}

TIEC61107Result TPasswordBlock::ProcessIncomingData(const uint8_t* AData, size_t ASize, uint16_t& AQuality) {
  AQuality = QualityDeviceFailure;
  if (ASize != 1) return iecResFailed;
  if (AData[0] == ACK) {
    AQuality = QualityGood;
    return iecResGood;
  }
  // NAK means the meter refused, and the session starts again.
  return AData[0] == NAK ? iecResRefused : iecResFailed;
}

void TReadWriteBlock::BuildRequest() { SetRequest(MakeRead(Command())); }

TIEC61107Result TReadWriteBlock::ProcessIncomingData(const uint8_t* AData, size_t ASize, uint16_t& AQuality) {
  AQuality = QualityDeviceFailure;
  // Only STX ... ETX is taken: the meters' read answers are judged by their data, not their BCC.
  const std::string text = ExtractDataString(AData, ASize);
  if (text.empty()) return iecResFailed;
  SetErrorMessage(CheckErrorResponse(text));
  if (!ErrorMessage().empty()) {
    // A meter error disables the block until its next Start.
    SetEnable(false);
    return iecResFailed;
  }
  if (DataProcess()) DataProcess()(*this, SplitLines(text));
  AQuality = QualityGood;
  return iecResGood;
}

}  // namespace zorvu
