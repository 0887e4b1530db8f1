/*
 * Simulates DCON I/O modules as a table from command text to reply text, guarded by FLock. OfModel
 * fills the table for a model and address. Answer checks a request's checksum and lets Written
 * handle the output and counter-clear commands the model accepts; those rewrite table entries,
 * partly through ShowOutputs. Any other command is answered from the table. Frame builds both the
 * expected request and the answer, so a request matches only when its checksum is right.
 */
#include "DconSim.h"

#include <cstdio>
#include <cstdlib>

namespace zorvu::sim {

std::string TDconModule::Frame(std::string_view AText) {
  unsigned sum = 0;
  // Only the low byte of the sum counts. For example, "#01" sums to 0x84 and frames as "#0184" and
  // CR.
  for (unsigned char c : AText) sum += c;
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", sum & 0xFF);
  return std::string(AText) + digits + "\r";
}

std::shared_ptr<TDconModule> TDconModule::OfModel(std::string_view AModel, uint8_t AAddress, int AVariant) {
  char address[3];
  // The address is two upper-case hex digits, so address 10 becomes "0A".
  std::snprintf(address, sizeof address, "%02X", AAddress);
  const std::string aa = address;
  const bool other = AVariant != 0;
  auto module = std::make_shared<TDconModule>();
  module->FModel = AModel;
  module->FAddress = aa;
  if (AModel == "i7012") {
    // AVariant only changes the first analog reading, +01.250 or +02.250, so two modules answer
    // differently.
    module->Set("#" + aa, other ? ">+02.250" : ">+01.250");
    module->Set("@" + aa + "DI", "!" + aa + "00101");
    module->Set("@" + aa + "RE", "!" + aa + "00012");
    module->FOutputs = 1;
    module->FInputs = 1;
  } else if (AModel == "i7017") {
    module->Set("#" + aa, std::string(other ? ">+02.250" : ">+01.250") + "+02.000-03.500+00.000+00.000+00.000+00.000+00.000");
  } else if (AModel == "i7041") {
    module->Set("$" + aa + "6", other ? "!3FFE00" : "!3FFF00");
    // One counter read per channel, "#AA0" to "#AAF", each starting at 12.
    for (int k = 0; k < 16; ++k) module->Set("#" + aa + "0123456789ABCDEF"[k], "!" + aa + "00012");
  } else if (AModel == "i7043") {
    module->FOutputs = other ? 0 : 1;
    // ShowOutputs writes the state read from FOutputs, so an I-7043 starts with "@AA" answering
    // ">0001", or ">0000" for another variant.
    module->ShowOutputs();
  } else if (AModel == "i7050") {
    module->FOutputs = other ? 0 : 1;
    module->ShowOutputs();
    for (int k = 0; k < 8; ++k) module->Set("#" + aa + "0123456789ABCDEF"[k], "!" + aa + "00012");
  } else {
    return nullptr;
  }
  return module;
}

void TDconModule::ShowOutputs() {
  char state[8];
  if (FModel == "i7043") {
    // The I-7043 shows 16 output bits as four hex digits. The I-7050 and I-7012 show the outputs
    // and then the inputs, as two hex digits each.
    std::snprintf(state, sizeof state, "%04X", FOutputs & 0xFFFF);
    FTable["@" + FAddress] = std::string(">") + state;
  } else if (FModel == "i7050") {
    std::snprintf(state, sizeof state, "%02X%02X", FOutputs & 0xFF, FInputs & 0xFF);
    FTable["$" + FAddress + "6"] = std::string("!") + state + "00";
  } else if (FModel == "i7012") {
    std::snprintf(state, sizeof state, "%02X%02X", FOutputs & 0xFF, FInputs & 0xFF);
    FTable["@" + FAddress + "DI"] = "!" + FAddress + "0" + state;
  }
}

bool TDconModule::Written(std::string_view ACommand, std::string& AReply) {
  // hex accepts exactly ACount characters that strtoul reads as hex up to the end, so "1G" or a
  // three-digit value is refused.
  const auto hex = [](std::string_view ADigits, size_t ACount, unsigned& AValue) {
    if (ADigits.size() != ACount) return false;
    const std::string digits(ADigits);
    char* end = nullptr;
    AValue = static_cast<unsigned>(std::strtoul(digits.c_str(), &end, 16));
    return end == digits.c_str() + digits.size();
  };
  // head is "@AA" or "$AA" and tail is the rest, for example "DO03" in "@01DO03".
  const std::string_view tail = ACommand.size() > 3 ? ACommand.substr(3) : std::string_view();
  const std::string_view head = ACommand.substr(0, 3);
  unsigned value = 0;
  if (head == "@" + FAddress) {
    const bool i7012 = FModel == "i7012";
    if (i7012 && tail.rfind("DO", 0) == 0 && hex(tail.substr(2), 2, value)) {
      // The I-7012 has two outputs, so only the low two bits are kept.
      FOutputs = value & 0x03;
    } else if (i7012 && tail == "CE") {
      FTable["@" + FAddress + "RE"] = "!" + FAddress + "00000";
      AReply = "!" + FAddress;
      return true;
    } else if (!(FModel == "i7043" && hex(tail, 4, value)) && !(FModel == "i7050" && hex(tail, 2, value))) {
      return false;
    }
    if (!i7012) FOutputs = value;
    ShowOutputs();
    AReply = ">";
    return true;
  }
  if (head == "$" + FAddress && tail.size() == 2 && tail[0] == 'C' && (FModel == "i7041" || FModel == "i7050") &&
      hex(tail.substr(1), 1, value)) {
    // value is the channel digit, so "$01C3" zeroes the reading of "#013".
    FTable["#" + FAddress + "0123456789ABCDEF"[value]] = "!" + FAddress + "00000";
    AReply = "!" + FAddress;
    return true;
  }
  return false;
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
  // Reframing the command and comparing also requires CR to be the last byte, with nothing after
  // it.
  if (Frame(command) != ARequest) return {};
  std::lock_guard<std::mutex> lock(FLock);
  std::string reply;
  // Writes are tried before the table lookup. A command that neither handles gets an empty answer,
  // which means silence.
  if (Written(command, reply)) return Frame(reply);
  const auto found = FTable.find(command);
  return found == FTable.end() ? std::string() : Frame(found->second);
}

std::string TDconModule::BreakCheck(std::string AAnswer) const {
  // The first checksum digit: another hex digit.
  if (AAnswer.size() >= 3) {
    // The answer "...84" and CR becomes "...04" and CR.
    char& digit = AAnswer[AAnswer.size() - 3];
    digit = digit == '0' ? '1' : '0';
  }
  return AAnswer;
}

}  // namespace zorvu::sim
