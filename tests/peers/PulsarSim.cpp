/*
 * Simulates a Pulsar meter on the test link. Setters store per-channel byte images, the clock,
 * parameters, an error code and a quirk under FLock. Answer checks a request's length byte, CRC
 * and BCD address. Reply then builds the frame for its function, and Answer bends that frame by
 * the quirk. Foreign skips the CRC and address checks and answers as the next meter number.
 */
#include "PulsarSim.h"

#include <cstring>

#include "ModbusSim.h"

namespace zorvu::sim {

namespace {

// 8 decimal digits, two per byte, the most significant pair first.
std::string Bcd8(uint32_t ANumber) {
  std::string out(4, '\0');
  // Fills from the last byte: 12345678 gives 12 34 56 78, and digits above the eighth are dropped.
  for (int i = 3; i >= 0; --i) {
    const uint32_t pair = ANumber % 100;
    ANumber /= 100;
    out[static_cast<size_t>(i)] = static_cast<char>((pair / 10) << 4 | pair % 10);
  }
  return out;
}

template <class T>
std::string LeBytes(T AValue) {
  std::string out(sizeof(T), '\0');
  std::memcpy(out.data(), &AValue, sizeof(T));  // x86: little-endian already
  return out;
}

}  // namespace

void TPulsarMeter::SetValue(int AChannel, double AValue) {
  std::lock_guard lock(FLock);
  // A wide meter stores eight bytes and a narrow one four. Raw answers zeros for a stored image
  // whose width does not match the read.
  FValues[AChannel] = FWide ? LeBytes(AValue) : LeBytes(static_cast<float>(AValue));
}

void TPulsarMeter::SetInteger(int AChannel, uint32_t AValue) {
  std::lock_guard lock(FLock);
  // Always four bytes, so on a wide meter a values read of this channel gives zeros.
  FValues[AChannel] = LeBytes(AValue);
}

void TPulsarMeter::SetAverage(int AChannel, double AValue) {
  std::lock_guard lock(FLock);
  FAverages[AChannel] = FWide ? LeBytes(AValue) : LeBytes(static_cast<float>(AValue));
}

void TPulsarMeter::SetWeight(int AChannel, float AValue) {
  std::lock_guard lock(FLock);
  FWeights[AChannel] = LeBytes(AValue);
}

void TPulsarMeter::SetClock(std::array<uint8_t, 6> AClock) {
  std::lock_guard lock(FLock);
  FClock = AClock;
}

std::array<uint8_t, 6> TPulsarMeter::Clock() const {
  std::lock_guard lock(FLock);
  return FClock;
}

void TPulsarMeter::SetParam(uint8_t ANumber, std::array<uint8_t, 8> AData) {
  std::lock_guard lock(FLock);
  FParams[ANumber] = AData;
}

void TPulsarMeter::SetErrorCode(uint8_t ACode) {
  std::lock_guard lock(FLock);
  FErrorCode = ACode;
}

void TPulsarMeter::SetQuirk(TQuirk AQuirk) {
  std::lock_guard lock(FLock);
  FQuirk = AQuirk;
}

std::vector<std::array<uint8_t, 6>> TPulsarMeter::ClockWrites() const {
  std::lock_guard lock(FLock);
  return FClockWrites;
}

size_t TPulsarMeter::RequestLength(std::string_view ABytes) const {
  if (ABytes.size() < 6) return 0;
  const size_t length = static_cast<uint8_t>(ABytes[5]);
  if (length < 10) return ABytes.size();  // no frame: take it all and leave it unanswered
  // Byte 5 is the frame's total length; 0 asks the caller to wait until that many bytes have
  // arrived.
  return ABytes.size() >= length ? length : 0;
}

std::string TPulsarMeter::Frame(uint32_t ANumber, uint8_t AFunction, std::string_view AData,
                                std::string_view AId) const {
  std::string frame = Bcd8(ANumber);
  frame += static_cast<char>(AFunction);
  // The length counts everything: four address bytes, function, length byte, data, two identifier
  // bytes and two CRC bytes, which makes 10 plus the data.
  frame += static_cast<char>(10 + AData.size());
  frame += AData;
  frame += AId;
  return TModbusSim::WithCrc(frame);
}

std::string TPulsarMeter::Raw(int AChannel, const std::map<int, std::string>& AValues, size_t AWidth) const {
  auto it = AValues.find(AChannel);
  if (it == AValues.end() || it->second.size() != AWidth) return std::string(AWidth, '\0');
  return it->second;
}

std::string TPulsarMeter::Reply(std::string_view ARequest, uint32_t ANumber) {
  const auto byte = [&](size_t AIndex) { return static_cast<uint8_t>(ARequest[AIndex]); };
  // The identifier is the two bytes before the CRC, and the data runs from byte 6 up to it. Both
  // callers first require at least 10 bytes.
  const std::string_view id = ARequest.substr(ARequest.size() - 4, 2);
  const std::string_view data = ARequest.substr(6, ARequest.size() - 10);
  std::lock_guard lock(FLock);
  const auto error = [&](uint8_t ACode) { return Frame(ANumber, 0, std::string(1, static_cast<char>(ACode)), id); };
  // A set error code overrides every function and is answered as function 0 with the code as its
  // one data byte.
  if (FErrorCode != 0) return error(FErrorCode);
  const uint8_t function = byte(4);
  std::string answer;
  switch (function) {
    case 1:
    case 62:
    case 7: {
      if (data.size() != 4) return error(3);
      uint32_t mask = 0;
      // The mask is little-endian: data 05 00 00 00 gives 5, which selects channels 1 and 3 in
      // ascending order.
      for (int i = 3; i >= 0; --i) mask = mask << 8 | static_cast<uint8_t>(data[static_cast<size_t>(i)]);
      if (mask == 0) return error(2);
      const auto& values = function == 1 ? FValues : function == 62 ? FAverages : FWeights;
      // Weights are four bytes on every meter; values and averages are eight bytes only when the
      // meter is wide.
      const size_t width = function == 7 || !FWide ? 4 : 8;
      for (int c = 1; c <= 32; ++c)
        if (mask >> (c - 1) & 1) answer += Raw(c, values, width);
      return Frame(ANumber, function, answer, id);
    }
    case 4:
      if (!data.empty()) return error(3);
      return Frame(ANumber, 4, std::string(FClock.begin(), FClock.end()), id);
    case 5: {
      if (data.size() != 6) return error(3);
      std::array<uint8_t, 6> clock{};
      std::memcpy(clock.data(), data.data(), 6);
      FClockWrites.push_back(clock);
      FClock = clock;
      return Frame(ANumber, 5, std::string("\x01\x00\x00\x00", 4), id);
    }
    case 10: {
      if (data.size() != 2) return error(3);
      auto it = FParams.find(static_cast<uint8_t>(data[0]));
      if (it == FParams.end() || data[1] != 0) return error(4);
      return Frame(ANumber, 10, std::string(it->second.begin(), it->second.end()), id);
    }
    default:
      return error(1);
  }
}

std::string TPulsarMeter::Answer(std::string_view ARequest) {
  // The length byte must equal the request's size, and the CRC recomputed over all but the last
  // two bytes must reproduce the request.
  if (ARequest.size() < 10 || static_cast<uint8_t>(ARequest[5]) != ARequest.size()) return {};
  if (TModbusSim::WithCrc(std::string(ARequest.substr(0, ARequest.size() - 2))) != ARequest) return {};
  if (ARequest.substr(0, 4) != Bcd8(FNumber)) return {};
  std::string answer = Reply(ARequest, FNumber);
  std::lock_guard lock(FLock);
  switch (FQuirk) {
    case TQuirk::None: break;
    case TQuirk::StrayBytes: answer += std::string("\x00\x00", 2); break;
    case TQuirk::OtherId:
      // Flips the low bit of the identifier's first byte and recomputes the CRC, so the frame
      // still passes the check.
      answer[answer.size() - 4] = static_cast<char>(answer[answer.size() - 4] ^ 0x01);
      answer = TModbusSim::WithCrc(answer.substr(0, answer.size() - 2));
      break;
    case TQuirk::OtherFunction:
      answer[4] = 3;
      answer = TModbusSim::WithCrc(answer.substr(0, answer.size() - 2));
      break;
    case TQuirk::ShortData:
      if (answer.size() > 12) {
        // Only answers with more than two data bytes are cut. The result keeps address, function,
        // length and two data bytes, then the identifier, and its length becomes the new size plus
        // the CRC still to be added.
        answer = answer.substr(0, 8) + answer.substr(answer.size() - 4, 2);
        answer[5] = static_cast<char>(answer.size() + 2);
        answer = TModbusSim::WithCrc(answer);
      }
      break;
  }
  return answer;
}

std::string TPulsarMeter::Foreign(std::string_view ARequest) {
  if (ARequest.size() < 10 || static_cast<uint8_t>(ARequest[5]) != ARequest.size()) return {};
  // Applies no CRC or address check and no quirk; the answer comes from meter number FNumber + 1.
  return Reply(ARequest, FNumber + 1);
}

}  // namespace zorvu::sim
