#include "DconSim.h"

#include <cstdio>

namespace zorvu::sim {

std::string TDconModule::Frame(std::string_view AText) {
  unsigned sum = 0;
  for (unsigned char c : AText) sum += c;
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", sum & 0xFF);
  return std::string(AText) + digits + "\r";
}

std::shared_ptr<TDconModule> TDconModule::OfModel(std::string_view AModel, uint8_t AAddress, int AVariant) {
  char address[3];
  std::snprintf(address, sizeof address, "%02X", AAddress);
  const std::string aa = address;
  const bool other = AVariant != 0;
  auto module = std::make_shared<TDconModule>();
  if (AModel == "i7012") {
    module->Set("#" + aa, other ? ">+02.250" : ">+01.250");
    module->Set("@" + aa + "DI", "!" + aa + "00101");
    module->Set("@" + aa + "RE", "!" + aa + "00012");
    for (const char* outputs : {"00", "01", "02", "03"}) module->Set("@" + aa + "DO" + outputs, ">");
    module->Set("@" + aa + "CE", "!" + aa);
  } else if (AModel == "i7017") {
    module->Set("#" + aa, std::string(other ? ">+02.250" : ">+01.250") + "+02.000-03.500+00.000+00.000+00.000+00.000+00.000");
  } else if (AModel == "i7041") {
    module->Set("$" + aa + "6", other ? "!3FFE00" : "!3FFF00");
    for (int k = 0; k < 16; ++k) module->Set("#" + aa + "0123456789ABCDEF"[k], "!" + aa + "00012");
  } else if (AModel == "i7043") {
    module->Set("@" + aa, other ? ">0000" : ">0001");
  } else if (AModel == "i7050") {
    module->Set("$" + aa + "6", other ? "!000000" : "!010000");
    for (int k = 0; k < 8; ++k) module->Set("#" + aa + "0123456789ABCDEF"[k], "!" + aa + "00012");
  } else {
    return nullptr;
  }
  return module;
}

void TDconModule::Set(const std::string& ACommand, const std::string& AReply) {
  std::lock_guard<std::mutex> lock(FLock);
  FTable[ACommand] = AReply;
}

size_t TDconModule::RequestLength(std::string_view ABytes) const {
  const size_t end = ABytes.find('\r');
  return end == std::string_view::npos ? 0 : end + 1;
}

std::string TDconModule::Answer(std::string_view ARequest) {
  // The command text: without the checksum and the CR; a request whose checksum is wrong
  // is not answered.
  if (ARequest.size() < 4) return {};
  const std::string_view command = ARequest.substr(0, ARequest.size() - 3);
  if (Frame(command) != ARequest) return {};
  std::lock_guard<std::mutex> lock(FLock);
  const auto found = FTable.find(command);
  return found == FTable.end() ? std::string() : Frame(found->second);
}

std::string TDconModule::BreakCheck(std::string AAnswer) const {
  // The first checksum digit: another hex digit.
  if (AAnswer.size() >= 3) {
    char& digit = AAnswer[AAnswer.size() - 3];
    digit = digit == '0' ? '1' : '0';
  }
  return AAnswer;
}

}  // namespace zorvu::sim
