#include "CryoSim.h"

#include <cstdio>

namespace zorvu::sim {

namespace {

char Checksum(const std::string& AText) {
  unsigned sum = 0;
  for (unsigned char c : AText) sum = (sum + c) % 256;
  return static_cast<char>(((sum ^ (sum >> 6)) & 0x3F) + 0x30);
}

}  // namespace

std::string TCryoPumpSim::Frame(const std::string& AText) { return "$" + AText + Checksum(AText) + "\r"; }

void TCryoPumpSim::SetT1(const std::string& ASixCharacters) {
  std::lock_guard lock(FLock);
  FT1 = ASixCharacters;
}

std::string TCryoPumpSim::Written(char ACode) {
  std::lock_guard lock(FLock);
  auto it = FWritten.find(ACode);
  return it == FWritten.end() ? std::string() : it->second;
}

void TCryoPumpSim::Refuse(const std::string& ACommand) {
  std::lock_guard lock(FLock);
  FRefused = ACommand;
}

size_t TCryoPumpSim::RequestLength(std::string_view ABytes) const {
  const size_t end = ABytes.find('\r');
  return end == std::string_view::npos ? 0 : end + 1;
}

std::string TCryoPumpSim::Answer(std::string_view ARequest) {
  if (ARequest.size() < 6 || ARequest.front() != '$' || ARequest.back() != '\r') return {};
  const std::string text(ARequest.substr(1, ARequest.size() - 3));
  if (Checksum(text) != ARequest[ARequest.size() - 2]) return {};
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "P%02u", FAddress);
  if (text.rfind(prefix, 0) != 0) return {};
  const std::string command = text.substr(3);
  std::lock_guard lock(FLock);
  if (!FRefused.empty() && command == FRefused) return Frame("E1");
  if (command == "J") return Frame("A+" + FT1);
  if (command == "K") return Frame("A+012.00");
  if (command == "@") return Frame("AIO1.2.3A");
  if (command == "]C?") return Frame("A!M@00000");  // regeneration and motor on, step 13
  if (command == "H?") return Frame("A+15");
  if (!command.empty() && command.back() != '?' && command.size() >= 2) {
    FWritten[command[0]] = command.substr(1);
    return Frame("A");
  }
  return Frame("E1");
}

std::string TCryoPumpSim::BreakCheck(std::string AAnswer) const {
  if (AAnswer.size() >= 2) {
    char& check = AAnswer[AAnswer.size() - 2];
    check = check == '0' ? '1' : '0';
  }
  return AAnswer;
}

}  // namespace zorvu::sim
