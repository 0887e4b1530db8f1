/*
 * Simulates a gauge controller on a CR-terminated serial exchange. RequestLength cuts a request at
 * its CR, and Answer checks the frame before passing the mode byte to Reply. Reply builds the
 * answer from the pressure and error code, which a test may change while the peer runs; one mutex
 * guards both. Foreign answers as the next address, and BreakCheck spoils the terminator of a good
 * answer.
 */
#include "TelevacSim.h"

namespace zorvu::sim {

void TTelevacGauge::SetPressure(const std::string& AFourCharacters) {
  std::lock_guard lock(FLock);
  FPressure = AFourCharacters.substr(0, 4);
}

void TTelevacGauge::SetErrorCode(char ACode) {
  std::lock_guard lock(FLock);
  FErrorCode = ACode;
}

size_t TTelevacGauge::RequestLength(std::string_view ABytes) const {
  // Returning 0 means no complete request has arrived yet; the count it returns includes the CR.
  const size_t end = ABytes.find('\r');
  return end == std::string_view::npos ? 0 : end + 1;
}

std::string TTelevacGauge::Reply(char AMode, uint8_t AAddress) {
  std::lock_guard lock(FLock);
  std::string head;
  head += FStart;
  // The address is sent as one digit, so address 1 goes out as '1'.
  head += static_cast<char>('0' + AAddress);
  if (FErrorCode != '0') return head + "N000" + FErrorCode + "\r";
  std::string data;
  switch (AMode) {
    case '1': data = FPressure; break;
    case '2': data = "0000"; break;
    case '5': data = "1011"; break;
    case '6': data = "0000"; break;
    case '7': data = "0100"; break;
    case '8': data = FStart == '*' ? "MX4A" : "CC10"; break;
    case '9': data = "1.05"; break;
    default: return head + "N0002\r";
  }
  return head + "S" + data + "\r";
}

std::string TTelevacGauge::Answer(std::string_view ARequest) {
  // Only a request of exactly five bytes, with this gauge's start byte, its address digit and 'S',
  // is answered; anything else gets an empty reply.
  if (ARequest.size() != 5 || ARequest[0] != FStart || ARequest[1] != '0' + FAddress || ARequest[2] != 'S')
    return {};
  return Reply(ARequest[3], FAddress);
}

std::string TTelevacGauge::BreakCheck(std::string AAnswer) const {
  if (!AAnswer.empty()) AAnswer.back() = 'X';  // no CR where it belongs
  return AAnswer;
}

std::string TTelevacGauge::Foreign(std::string_view ARequest) {
  if (ARequest.size() != 5) return {};
  return Reply(ARequest[3], static_cast<uint8_t>(FAddress + 1));
}

}  // namespace zorvu::sim
