// WAKE frames: the CRC-8, stuffing both ways and the answer checks.
#include "drivers/flow/wake/WakeCodec.h"

#include <algorithm>

namespace zorvu::wake {

// Bits are taken low bit first, with a right shift and 0x8C. Byte 1 is masked because a request
// carries its address with bit 7 set; the mask gives a request and an answer for the same address
// the same CRC input.
uint8_t WakeCRC8(std::span<const uint8_t> AFrame) {
  uint8_t crc = 0xDE;
  for (size_t i = 0; i < AFrame.size(); ++i) {
    uint8_t byte = i == 1 ? static_cast<uint8_t>(AFrame[i] & 0x7F) : AFrame[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = ((crc ^ byte) & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : static_cast<uint8_t>(crc >> 1);
      byte >>= 1;
    }
  }
  return crc;
}

std::vector<uint8_t> BuildFrame(uint8_t AAddress, uint8_t ACommand, std::span<const uint8_t> AData) {
  // Data is cut to 255 bytes, so 300 bytes of data send N = 255 and only the first 255.
  const size_t count = std::min(AData.size(), kMaxData);
  std::vector<uint8_t> frame{kFend, static_cast<uint8_t>(AAddress | 0x80), ACommand, static_cast<uint8_t>(count)};
  // The whole frame at once (also spares GCC 12 its -Warray-bounds false positive on a growing insert).
  frame.reserve(4 + count + 1);
  frame.insert(frame.end(), AData.begin(), AData.begin() + static_cast<std::ptrdiff_t>(count));
  // The CRC covers FEND through the data before any stuffing; WakeStuff may then stuff the CRC
  // byte as well.
  frame.push_back(WakeCRC8(frame));
  return frame;
}

std::vector<uint8_t> WakeStuff(std::span<const uint8_t> AFrame) {
  std::vector<uint8_t> out;
  out.reserve(AFrame.size() * 2);
  for (size_t i = 0; i < AFrame.size(); ++i) {
    const uint8_t byte = AFrame[i];
    // Index 0 is skipped so the leading FEND stays the frame mark. Each later 0xC0 or 0xDB becomes
    // two bytes, so the output is at most twice the input, which is what the reserve allows for.
    if (i > 0 && byte == kFend) out.insert(out.end(), {kFesc, kTfend});
    else if (i > 0 && byte == kFesc) out.insert(out.end(), {kFesc, kTfesc});
    else out.push_back(byte);
  }
  return out;
}

std::optional<std::vector<uint8_t>> WakeUnstuff(std::span<const uint8_t> AReceived) {
  // Bytes before the first FEND are dropped. Any later FEND is copied as it stands.
  const auto start = std::find(AReceived.begin(), AReceived.end(), kFend);
  if (start == AReceived.end()) return std::nullopt;
  std::vector<uint8_t> out;
  for (auto it = start; it != AReceived.end(); ++it) {
    if (*it != kFesc) {
      out.push_back(*it);
      continue;
    }
    // A DB as the last byte has no partner, so the whole answer is rejected.
    if (++it == AReceived.end()) return std::nullopt;
    if (*it == kTfend) out.push_back(kFend);
    else if (*it == kTfesc) out.push_back(kFesc);
    else return std::nullopt;
  }
  return out;
}

TChecked CheckAnswer(std::span<const uint8_t> AReceived, uint8_t AAddress, uint8_t ACommand) {
  TChecked result;
  std::optional<std::vector<uint8_t>> frame = WakeUnstuff(AReceived);
  if (!frame) {
    result.Error = "Некорректная последовательность в символах стаффинга!";
    return result;
  }
  const std::vector<uint8_t>& bytes = *frame;
  // The last byte must equal the CRC of all the bytes before it; a frame under 2 bytes has no CRC.
  if (bytes.size() < 2 || WakeCRC8(std::span<const uint8_t>(bytes).first(bytes.size() - 1)) != bytes.back()) {
    result.Error = "Несовпадение контрольной суммы!";
    return result;
  }
  // Foreign is set only for an address or command mismatch; stuffing, CRC and length errors leave
  // it false.
  if (bytes.size() < 3 || (bytes[1] & 0x7F) != (AAddress & 0x7F)) {
    result.Error = "Пришёл ответ от устройства с другим номером!";
    result.Foreign = true;
    return result;
  }
  if (bytes.size() < 4 || bytes[2] != ACommand) {
    result.Error = "Несовпадение кодов комманд в запросе и ответе!";
    result.Foreign = true;
    return result;
  }
  // The length must equal N plus the 5 overhead bytes; with N = 3 the frame must be exactly 8
  // bytes.
  if (bytes.size() < kOverhead || static_cast<size_t>(bytes[3]) + kOverhead != bytes.size()) {
    result.Error = "Несоответствие размера принятых данных с размером указанным в пакете!";
    return result;
  }
  result.Ok = true;
  result.Frame = std::move(*frame);
  return result;
}

std::span<const uint8_t> FrameData(std::span<const uint8_t> AFrame) {
  if (AFrame.size() < kOverhead) return {};
  // The count is clamped to the bytes actually present, so a wrong N cannot read past the frame.
  return AFrame.subspan(4, std::min<size_t>(AFrame[3], AFrame.size() - kOverhead));
}

}  // namespace zorvu::wake
