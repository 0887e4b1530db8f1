// Cryopump frames, reply checks and decoders.
#include "drivers/equipment/cryo/CryoCodec.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "foundation/CodePages.h"
#include "model/Quality.h"

namespace zorvu::cryo {

namespace {

// Compares only the first APrefix.size() characters. substr clamps to the text's length, so a text
// shorter than the prefix never matches.
bool Begins(std::string_view AText, std::string_view APrefix) { return AText.substr(0, APrefix.size()) == APrefix; }

// A signed decimal number, the whole text, "." the decimal mark whatever the locale; raises
// otherwise.
template <class T>
T ToNumber(std::string_view AText) {
  // The sign is taken off by hand and applied after conversion, because from_chars accepts no
  // leading '+'. Example: "+020.5" leaves the digits "020.5", which convert to 20.5 with no
  // negation; "-3" gives 3, negated to -3.
  std::string_view digits = AText;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  T value{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // An empty text, a bare sign, a conversion error or any trailing character, as in "12a", all
  // raise invalid_argument quoting the whole text.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
    throw std::invalid_argument("\"" + std::string(AText) + "\" не является числом");
  return negative ? -value : value;
}

double ToDouble(std::string_view AText) { return ToNumber<double>(AText); }
int64_t ToInteger(std::string_view AText) { return ToNumber<int64_t>(AText); }

}  // namespace

char CalcCryoChecksum(std::string_view ABytes) {
  if (ABytes.empty()) return 0;
  unsigned sum = 0;
  for (char c : ABytes) sum += static_cast<uint8_t>(c);
  // Example: "P01J" sums 0x50+0x30+0x31+0x4A = 0xFB. 0xFB >> 6 is 3, and 0xFB ^ 3 = 0xF8. 0xF8 &
  // 0x3F is 0x38, and 0x38 + 0x30 = 0x68, which is 'h'.
  sum &= 0xFF;
  // The masked value is 0..0x3F, so a non-empty input always yields a character in 0x30..0x6F.
  return static_cast<char>(((sum ^ (sum >> 6)) & 0x3F) + 0x30);
}

bool CheckCryoChecksum(std::string_view AText) {
  // The byte before the last must start the checksummed text. For fewer than 2 bytes there is no
  // such pair, so the result is false.
  return AText.size() >= 2 && CalcCryoChecksum(AText.substr(0, AText.size() - 1)) == AText.back();
}

// Layout: '$', the text, its checksum and CR, which is text size + 3 bytes. For example, "P05J"
// becomes "$P05J" followed by its checksum and '\r'.
std::vector<uint8_t> MakeFrame(std::string_view AText) {
  std::vector<uint8_t> frame;
  // The whole frame at once (also spares GCC 12 its -Warray-bounds false positive on a growing insert).
  frame.reserve(AText.size() + 3);
  frame.push_back('$');
  frame.insert(frame.end(), AText.begin(), AText.end());
  frame.push_back(static_cast<uint8_t>(CalcCryoChecksum(AText)));
  frame.push_back('\r');
  return frame;
}

TReply ParseReply(const std::vector<uint8_t>& AReply) {
  TReply reply;
  // Every early return keeps CommFailure, except the device's own 'E' answer, which reports
  // DeviceFailure.
  reply.Quality = QualityCommFailure;
  if (AReply.empty()) {
    reply.Error = "Устройство не отвечает";
    return reply;
  }
  // Bytes before the first '$' are skipped. The body ends at the first CR after it.
  const auto start = std::find(AReply.begin(), AReply.end(), '$');
  if (start == AReply.end()) {
    reply.Error = "Не найдена стартовая последовательность";
    return reply;
  }
  const auto end = std::find(start + 1, AReply.end(), '\r');
  if (end == AReply.end()) {
    reply.Error = "Не найдена стоповая последовательность";
    return reply;
  }
  const std::string body(start + 1, end);
  // The body still carries the checksum as its last byte, so an empty or one-byte body fails here.
  if (!CheckCryoChecksum(body)) {
    reply.Error = "Несовпадение контрольной суммы";
    return reply;
  }
  std::string text = body.substr(0, body.size() - 1);
  // The checksum is dropped first, then the text is cut at its first NUL, if any.
  text.resize(std::find(text.begin(), text.end(), '\0') - text.begin());
  if (!text.empty() && text[0] == 'E') {
    reply.Quality = QualityDeviceFailure;
    reply.Error = "Устройство ответило кодом ошибки";
    return reply;
  }
  reply.Text = AnsiToUtf8(text);
  reply.Quality = QualityGood;
  return reply;
}

std::optional<std::string> DecodeVersion(std::string_view AText) {
  // Example: "AIO12345" (8 characters) gives "12345".
  if (AText.size() != 8 || !Begins(AText, "AIO")) return std::nullopt;
  return std::string(AText.substr(3));
}

std::optional<double> DecodeTemperature(std::string_view AText) {
  // The '+' is required and is dropped with the 'A'. Example: "A+0020.5" converts "0020.5" to
  // 20.5.
  if (AText.size() != 8 || !Begins(AText, "A+")) return std::nullopt;
  return ToDouble(AText.substr(2));
}

std::optional<double> DecodeMotorFrequency(std::string_view AText) {
  // Here the sign stays in the converted text. Example: "A-12.5" converts "-12.5" to -12.5.
  if (AText.size() != 6 || !(Begins(AText, "A+") || Begins(AText, "A-"))) return std::nullopt;
  return ToDouble(AText.substr(1));
}

std::optional<uint32_t> DecodeOperatingHours(std::string_view AText) {
  if (AText.size() != 8 || !Begins(AText, "A+")) return std::nullopt;
  // Example: "A+123456" converts "+123456" to 123456.
  return static_cast<uint32_t>(ToInteger(AText.substr(1)));
}

std::optional<uint16_t> DecodeRegenerationCycles(std::string_view AText) {
  if (AText.size() != 6 || !Begins(AText, "A+")) return std::nullopt;
  return static_cast<uint16_t>(ToInteger(AText.substr(1)));
}

std::optional<uint32_t> DecodeParamControl(std::string_view AText) {
  // No length check is made. Everything after "A+" must be the number.
  if (!Begins(AText, "A+")) return std::nullopt;
  return static_cast<uint32_t>(ToInteger(AText.substr(2)));
}

std::optional<uint32_t> DecodeInterlockControl(std::string_view AText) {
  // Everything after the 'A' is converted, including any sign.
  if (!Begins(AText, "A")) return std::nullopt;
  return static_cast<uint32_t>(ToInteger(AText.substr(1)));
}

std::optional<TStatus> DecodeStatus(std::string_view AText) {
  if (AText.size() != 9 || AText[0] != 'A') return std::nullopt;
  TStatus status;
  const auto c1 = static_cast<uint8_t>(AText[1]);
  // Bits 0x20, 0x08, 0x04, 0x02 and 0x01 of the second character set flags 0, 2, 3, 4 and 5. Bit
  // 0x10 is not read, and flag 1 comes only from the step.
  status.Flags[0] = (c1 & 0x20) != 0;
  status.Flags[2] = (c1 & 0x08) != 0;
  status.Flags[3] = (c1 & 0x04) != 0;
  status.Flags[4] = (c1 & 0x02) != 0;
  status.Flags[5] = (c1 & 0x01) != 0;
  // The step joins 6 bits of the third character with 4 bits of the fourth. Example: 'O' (0x4F &
  // 0x3F = 15) and '0' (0x30 & 0x0F = 0) give step 15, which sets Flags[15].
  const unsigned step = (static_cast<uint8_t>(AText[2]) & 0x3Fu) | ((static_cast<uint8_t>(AText[3]) & 0x0Fu) << 6);
  // A step of 0, or of 44 and above, sets no flag and leaves StepValid false.
  if (step > 0 && step < kStatusFlags) {
    status.Flags[step] = true;
    status.StepValid = true;
  }
  return status;
}

std::optional<bool> StatusFlag(const TStatus& AStatus, unsigned AIndex) {
  if (AIndex >= kStatusFlags) return std::nullopt;
  // Because a valid step sets exactly one flag, the other step positions then read false rather
  // than none.
  if (AIndex == 0 || (AIndex >= 2 && AIndex <= 5) || AStatus.StepValid) return AStatus.Flags[AIndex];
  return std::nullopt;
}

}  // namespace zorvu::cryo
