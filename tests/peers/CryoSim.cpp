/*
 * Simulates a cryopump controller answering framed ASCII requests. Answer checks the frame, the
 * checksum and the address prefix. Under FLock it then returns a stored read answer, builds the
 * status word, or hands a write to Write. Write changes the same answer table and status state
 * that later reads return, so a set point that is written is read back. Frame and Checksum both
 * check requests and build answers.
 */
#include "CryoSim.h"

#include <cstdio>

namespace zorvu::sim {

namespace {

char Checksum(const std::string& AText) {
  unsigned sum = 0;
  // The sum is taken modulo 256, bits 6 and 7 are folded into the low six and 0x30 is added, so
  // the character lies between '0' and 'o'. For "A" (0x41), 0x41 ^ 0x01 masked to six bits is 0,
  // giving '0'.
  for (unsigned char c : AText) sum = (sum + c) % 256;
  return static_cast<char>(((sum ^ (sum >> 6)) & 0x3F) + 0x30);
}

// The status bit a valve or motor write moves, by its code character; 0 for none.
uint8_t StatusBit(char ACode) {
  switch (ACode) {
    case 'A': return 0x01;  // motor
    case 'D': return 0x02;  // rough valve
    case 'E': return 0x04;  // purge valve
    case 'B': return 0x08;  // pressure sensor
    default: return 0;
  }
}

}  // namespace

TCryoPumpSim::TCryoPumpSim(uint8_t AAddress) : FAddress(AAddress) {
  // Default answers to the read commands, keyed by the command text after the address prefix.
  FAnswers = {{"@", "AIO1.2.3"},  {"J", "A+015.50"}, {"K", "A+012.00"}, {"L", "A+000.50"}, {"MF", "A+72.0"},
              {"Y?", "A+000123"}, {"Z?", "A+0042"},  {"a", "A+0010"},   {"a2", "A+0003"}, {"H?", "A+15"},
              {"I?", "A+20"},     {"P0?", "A+030"},  {"P1?", "A+10"},   {"P2?", "A+2"},   {"P3?", "A+50"},
              {"P4?", "A+10"},    {"P6?", "A+100"},  {"PG?", "A+5"},    {"j?", "A+0"},    {"n", "A+7"},
              {"PA?", "A1"},      {"i?", "A2"}};
}

std::string TCryoPumpSim::Frame(const std::string& AText) { return "$" + AText + Checksum(AText) + "\r"; }

void TCryoPumpSim::SetT1(const std::string& ASixCharacters) { SetAnswer("J", "A+" + ASixCharacters); }

void TCryoPumpSim::SetAnswer(const std::string& ACommand, const std::string& AText) {
  std::lock_guard lock(FLock);
  FAnswers[ACommand] = AText;
}

void TCryoPumpSim::SetWriteAnswer(const std::string& AText) {
  std::lock_guard lock(FLock);
  FWriteAnswer = AText;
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

// "A", the valve and motor bits (0x40 keeps the character printable), the step's low six bits
// and its high four, each over 0x40, then filler.
std::string TCryoPumpSim::Status() const {
  std::string text = "A";
  // With the default bits 0x21 and step 13 the status reads "A", 'a', 'M', '@' and five zeros.
  text += static_cast<char>(0x40 | FStatusBits);
  text += static_cast<char>(0x40 | (FStep & 0x3F));
  text += static_cast<char>(0x40 | (FStep >> 6 & 0x0F));
  return text + "00000";
}

// A write is a read command's stem (without its "?") and the value, or a status code
// character and its digit.
std::string TCryoPumpSim::Write(const std::string& AText) {
  // Every write is recorded by its first character, including a write that ends in "E1" below.
  FWritten[AText[0]] = AText.substr(1);
  const std::string value = AText.substr(1);
  if (const uint8_t bit = StatusBit(AText[0])) {
    FStatusBits = value == "1" ? (FStatusBits | bit) : (FStatusBits & ~bit);
  } else if (AText[0] == 'N') {
    // Writing N with 2 sets step 20, with 1 step 27, and with anything else step 21.
    FStep = value == "2" ? 20 : value == "1" ? 27 : 21;
  } else {
    std::string stem;
    for (const auto& [command, answer] : FAnswers) {
      if (command.back() != '?') continue;
      const std::string candidate = command.substr(0, command.size() - 1);
      // The longest stem of a "?" command that starts the text wins: "P12" matches the stem of
      // "P1?", so "P1?" then reads "A+2".
      if (AText.rfind(candidate, 0) == 0 && candidate.size() > stem.size()) stem = candidate;
    }
    if (stem.empty()) return "E1";
    const std::string written = AText.substr(stem.size());
    // PA and i are answered without a sign, as their defaults are.
    FAnswers[stem + "?"] = (stem == "PA" || stem == "i" ? "A" : "A+") + written;
  }
  return FWriteAnswer;
}

std::string TCryoPumpSim::Answer(std::string_view ARequest) {
  if (ARequest.size() < 6 || ARequest.front() != '$' || ARequest.back() != '\r') return {};
  const std::string text(ARequest.substr(1, ARequest.size() - 3));
  if (Checksum(text) != ARequest[ARequest.size() - 2]) return {};
  char prefix[8];
  // The prefix is "P" and the address as at least two decimal digits, for example "P01" for
  // address 1.
  std::snprintf(prefix, sizeof prefix, "P%02u", FAddress);
  if (text.rfind(prefix, 0) != 0) return {};
  const std::string command = text.substr(std::string_view(prefix).size());
  std::lock_guard lock(FLock);
  if (!FRefused.empty() && command == FRefused) return Frame("E1");
  // The status command is built from the current bits and step unless SetAnswer stored a fixed
  // text for it.
  if (command == "]C?") return Frame(FAnswers.count(command) ? FAnswers[command] : Status());
  if (auto it = FAnswers.find(command); it != FAnswers.end()) return Frame(it->second);
  // A read command is looked up first, so a stored command such as "a2" is never taken as a write.
  if (command.size() >= 2 && command.back() != '?') return Frame(Write(command));
  return Frame("E1");
}

std::string TCryoPumpSim::BreakCheck(std::string AAnswer) const {
  if (AAnswer.size() >= 2) {
    char& check = AAnswer[AAnswer.size() - 2];
    // The checksum character before CR becomes '1' if it was '0' and '0' otherwise, so it always
    // changes.
    check = check == '0' ? '1' : '0';
  }
  return AAnswer;
}

}  // namespace zorvu::sim
