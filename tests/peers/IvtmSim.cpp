/*
 * Simulates an IVTM-7M meter that answers one exact register-read request. TDconModule::Frame
 * supplies the checksum and CR for both the expected request and the answer. The four values live
 * under FLock and are changed with SetValues.
 */
#include "IvtmSim.h"

#include <cstdio>
#include <cstring>

#include "DconSim.h"

namespace zorvu::sim {

namespace {

std::string Address(uint16_t AAddress) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", AAddress);
  return text;
}

std::string LowFirst(uint32_t AWord) {
  char text[9];
  // Bytes go out least significant first: 758 is 0x000002F6 and becomes "F6020000".
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", AWord & 0xFF, (AWord >> 8) & 0xFF, (AWord >> 16) & 0xFF,
                AWord >> 24);
  return text;
}

std::string LowFirst(float AValue) {
  uint32_t word;
  // The float's bit pattern is sent as is: 25.0f, 0x41C80000, becomes "0000C841".
  std::memcpy(&word, &AValue, sizeof word);
  return LowFirst(word);
}

}  // namespace

void TIvtmMeter::SetValues(float ATemperature, float AHumidity, float AVoltage, uint32_t APressure) {
  std::lock_guard<std::mutex> lock(FLock);
  FTemperature = ATemperature;
  FHumidity = AHumidity;
  FVoltage = AVoltage;
  FPressure = APressure;
}

size_t TIvtmMeter::RequestLength(std::string_view ABytes) const {
  const size_t end = ABytes.find('\r');
  return end == std::string_view::npos ? 0 : end + 1;
}

std::string TIvtmMeter::Reply(uint16_t AAddress) {
  std::lock_guard<std::mutex> lock(FLock);
  return TDconModule::Frame("!" + Address(AAddress) + "RR" + LowFirst(FTemperature) + LowFirst(FHumidity) +
                            LowFirst(FVoltage) + LowFirst(FPressure));
}

std::string TIvtmMeter::Answer(std::string_view ARequest) {
  // Only the exact request for this address, checksum included, gets an answer.
  return ARequest == TDconModule::Frame("$" + Address(FAddress) + "RR000010") ? Reply(FAddress) : std::string();
}

std::string TIvtmMeter::BreakCheck(std::string AAnswer) const {
  if (AAnswer.size() >= 3) {
    char& digit = AAnswer[AAnswer.size() - 3];
    digit = digit == '0' ? '1' : '0';
  }
  return AAnswer;
}

// Any request gets this meter's answer built for the next address.
std::string TIvtmMeter::Foreign(std::string_view) { return Reply(static_cast<uint16_t>(FAddress + 1)); }

}  // namespace zorvu::sim
