#pragma once
// IVTM-7M framing: the register-read request and the decoding of its reply (four groups
// of eight hex digits: three IEEE singles and the pressure word, least significant byte
// first). Pure functions of text, shared by the device, the tests and the fuzz target.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvu {

// Values of one reply in tag order: temperature, humidity, voltage, pressure.
using TIvtmValues = std::array<std::optional<float>, 4>;

// "$", the address as four upper-case hex digits, "RR000010", checksum, CR.
std::string MakeIvtmRequest(uint16_t AAddress);
// The reply's checksum test: the two characters before the last are the checksum of all
// characters before them.
bool CheckIvtmReply(std::string_view AReply);
// A good answer begins with "!".
inline bool IsIvtmGoodAnswer(std::string_view AReply) { return !AReply.empty() && AReply[0] == '!'; }
// The values of a reply that passed the test; a group that is missing or does not convert
// gives none.
TIvtmValues DecodeIvtmReply(std::string_view AReply);

}  // namespace zorvu
