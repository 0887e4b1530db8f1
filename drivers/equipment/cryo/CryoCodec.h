#pragma once
// The KDCP-IC cryopump's frames: "$", text, a one-character checksum of the text, CR; the
// reply text's checks, the value decoders and the 44-flag status word. Functions of the
// bytes given only (the checksum is shared with a packet tool).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvu::cryo {

// ((s ^ (s >> 6)) & 0x3F) + 0x30 of the byte sum s; 0 for no bytes.
char CalcCryoChecksum(std::string_view ABytes);
// The last byte is the checksum of the others (false below 2 bytes).
bool CheckCryoChecksum(std::string_view AText);
std::vector<uint8_t> MakeFrame(std::string_view AText);

struct TReply {
  uint16_t Quality = 0;  // 192 with a text, else the failure's
  std::string Error;
  std::string Text;
};
// The reply text between "$" and CR, its checksum checked; a text beginning "E" is the
// device's error answer.
TReply ParseReply(const std::vector<uint8_t>& AReply);

// The read decoders: the value, or none for a text of the wrong shape. A text of the right
// shape whose number does not convert raises.
enum class TDecoder : uint8_t { Version, Temperature, MotorFrequency, OperatingHours, RegenerationCycles,
                                ParamControl, InterlockControl, Status, Write };
std::optional<std::string> DecodeVersion(std::string_view AText);
std::optional<double> DecodeTemperature(std::string_view AText);
std::optional<double> DecodeMotorFrequency(std::string_view AText);
std::optional<uint32_t> DecodeOperatingHours(std::string_view AText);
std::optional<uint16_t> DecodeRegenerationCycles(std::string_view AText);
std::optional<uint32_t> DecodeParamControl(std::string_view AText);
std::optional<uint32_t> DecodeInterlockControl(std::string_view AText);

constexpr size_t kStatusFlags = 44;
struct TStatus {
  std::array<bool, kStatusFlags> Flags{};
  bool StepValid = false;  // the regeneration step was 1..43
};
std::optional<TStatus> DecodeStatus(std::string_view AText);
// A status parameter's value at position AIndex: positions 0 and 2..5 always, the others
// only with a valid step (none: Null).
std::optional<bool> StatusFlag(const TStatus& AStatus, unsigned AIndex);

}  // namespace zorvu::cryo
