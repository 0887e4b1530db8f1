/*
 * Answers Modbus requests from an in-memory register image kept behind one lock. Answer checks the
 * frame (CRC and unit for RTU, header size for TCP), AnswerPdu reads or writes FHolding, FInput
 * and the point maps, and Wrap puts the result back into the request's framing. A declared point
 * range makes one address span several registers: Registers widens such points on reads, and
 * function 16 folds the payload back into whole points. BreakCheck and Foreign spoil a correct
 * answer, the first its check and the second its unit byte.
 */
#include "ModbusSim.h"
#include "SimCrc.h"

namespace zorvu::sim {

namespace {

// Big-endian word at AAt; the caller must make sure AAt + 1 is inside ABytes.
uint16_t Word(std::string_view ABytes, size_t AAt) {
  return static_cast<uint16_t>((static_cast<uint8_t>(ABytes[AAt]) << 8) | static_cast<uint8_t>(ABytes[AAt + 1]));
}

void PutWord(std::string& AOut, uint16_t AValue) {
  AOut += static_cast<char>(AValue >> 8);
  AOut += static_cast<char>(AValue & 0xFF);
}

}  // namespace

void TModbusSim::SetHolding(uint16_t AAddr, uint16_t AValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FHolding[AAddr] = AValue;
}

void TModbusSim::SetInput(uint16_t AAddr, uint16_t AValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FInput[AAddr] = AValue;
}

// An address never set reads 0, as it does on the wire.
uint16_t TModbusSim::Holding(uint16_t AAddr) {
  std::lock_guard<std::mutex> lock(FLock);
  const auto found = FHolding.find(AAddr);
  return found == FHolding.end() ? 0 : found->second;
}

void TModbusSim::SetPoints(uint16_t AFirst, uint16_t ALast, int ARegisters) {
  std::lock_guard<std::mutex> lock(FLock);
  FRanges.push_back({AFirst, ALast, ARegisters});
}

void TModbusSim::SetPacket(uint16_t APoint, uint16_t ARegisters) {
  std::lock_guard<std::mutex> lock(FLock);
  FPackets[APoint] = ARegisters;
}

void TModbusSim::SetPointBytes(uint16_t APoint, const std::string& ABytes) {
  std::lock_guard<std::mutex> lock(FLock);
  FPointBytes[APoint] = ABytes;
}

// Ranges are searched in the order SetPoints added them, so with overlapping ranges the first one
// wins.
const TModbusSim::TPointRange* TModbusSim::FindRange(uint16_t APoint) const {
  for (const TPointRange& range : FRanges)
    if (APoint >= range.First && APoint <= range.Last) return &range;
  return nullptr;
}

void TModbusSim::SetPoint(uint16_t APoint, uint64_t AValue) {
  std::lock_guard<std::mutex> lock(FLock);
  // A point of one register is that register.
  if (!FindRange(APoint)) FHolding[APoint] = static_cast<uint16_t>(AValue);
  // The full value is kept even for a one-register point, but reads of an address outside every
  // range come from FHolding.
  FPoints[APoint] = AValue;
}

std::string TModbusSim::WithCrc(std::string AFrame) { return WithCrc16Modbus(std::move(AFrame)); }

size_t TModbusSim::RequestLength(std::string_view ABytes) const {
  // 0 means more bytes are needed; the MBAP length at bytes 4-5 counts what follows the first six,
  // e.g. length 6 gives a 12-byte frame.
  if (FFraming == TModbusFraming::Tcp) return ABytes.size() < 6 ? 0 : 6u + Word(ABytes, 4);
  if (ABytes.size() < 2) return 0;
  const uint8_t function = static_cast<uint8_t>(ABytes[1]);
  // Byte 6 is the payload byte count: 7 header bytes + payload + 2 CRC bytes, e.g. 4 payload bytes
  // give 13; every other function is a fixed 8 bytes.
  if (function == 15 || function == 16) return ABytes.size() < 7 ? 0 : 9u + static_cast<uint8_t>(ABytes[6]);
  return 8;
}

std::string TModbusSim::Registers(uint16_t AStart, uint16_t ACount, const std::map<uint16_t, uint16_t>& AImage) const {
  std::string data;
  for (uint32_t i = 0; i < ACount; ++i) {
    const uint16_t addr = static_cast<uint16_t>(AStart + i);
    // A point adds its full width, so data can exceed 2 × ACount bytes: one 4-register point read
    // with count 1 gives 8 bytes.
    if (const TPointRange* range = FindRange(addr)) {
      const auto bytes = FPointBytes.find(addr);
      if (bytes != FPointBytes.end()) {
        std::string raw = bytes->second;
        // The text is cut or zero-padded to the width, e.g. "AB" at a 2-register point gives
        // 'A','B',0,0.
        raw.resize(static_cast<size_t>(range->Registers) * 2, '\0');
        data += raw;
        continue;
      }
      const auto found = FPoints.find(addr);
      const uint64_t value = found == FPoints.end() ? 0 : found->second;
      // Past four registers the value has no more words: the high ones are zero.
      for (int word = range->Registers - 1; word >= 0; --word)
        PutWord(data, word >= 4 ? 0 : static_cast<uint16_t>(value >> (16 * word)));
      continue;
    }
    const auto found = AImage.find(addr);
    PutWord(data, found == AImage.end() ? 0 : found->second);
  }
  return data;
}

std::string TModbusSim::AnswerPdu(std::string_view APdu) {
  // Too short for function, address and count: no answer at all.
  if (APdu.size() < 5) return {};
  const uint8_t function = static_cast<uint8_t>(APdu[0]);
  const uint16_t start = Word(APdu, 1), count = Word(APdu, 3);
  std::lock_guard<std::mutex> lock(FLock);
  std::string pdu(1, static_cast<char>(function));
  switch (function) {
    case 1:
    case 2:
      // Byte count rounded up to whole bytes, e.g. 10 coils give 2 zero bytes.
      pdu += static_cast<char>((count + 7) / 8);
      pdu.append((count + 7) / 8, '\0');
      return pdu;
    case 3:
    case 4: {
      const auto packet = FPackets.find(start);
      // The packet size replaces the count only for a one-register holding read.
      const uint16_t registers = function == 3 && count == 1 && packet != FPackets.end() ? packet->second : count;
      const std::string data = Registers(start, registers, function == 3 ? FHolding : FInput);
      // Over 250 data bytes (e.g. 126 registers) the answer is exception 3 instead.
      if (data.size() > 250) return std::string{static_cast<char>(function | 0x80), 3};
      pdu += static_cast<char>(data.size());
      return pdu + data;
    }
    // Writes are answered by echoing function, address and value or count.
    case 5: return std::string(APdu.substr(0, 5));
    case 6:
      FHolding[start] = count;
      return std::string(APdu.substr(0, 5));
    case 15: return std::string(APdu.substr(0, 5));
    case 16: {
      // Points count in points: each takes as many registers of the payload as it is wide.
      size_t at = 6;
      // The byte count at offset 5 is skipped; the loop stops early when the payload runs short.
      for (uint16_t i = 0; i < count && at + 1 < APdu.size(); ++i) {
        const uint16_t addr = static_cast<uint16_t>(start + i);
        const TPointRange* range = FindRange(addr);
        if (!range) {
          FHolding[addr] = Word(APdu, at);
          at += 2;
          continue;
        }
        uint64_t value = 0;
        for (int word = 0; word < range->Registers && at + 1 < APdu.size(); ++word, at += 2)
          if (word < 4) value = value << 16 | Word(APdu, at);
        FPoints[addr] = value;
        // Dropping the text makes later reads show the written value.
        FPointBytes.erase(addr);
      }
      return std::string(APdu.substr(0, 5));
    }
    // Any other function gets exception 1.
    default: return std::string{static_cast<char>(function | 0x80), 1};
  }
}

std::string TModbusSim::Wrap(std::string_view ARequest, uint8_t AUnit, const std::string& APdu) const {
  const std::string body = std::string(1, static_cast<char>(AUnit)) + APdu;
  if (FFraming == TModbusFraming::Rtu) return WithCrc(body);
  // Transaction id copied, protocol id zero, length covering unit plus PDU.
  std::string frame(ARequest.substr(0, 2));
  frame += std::string("\0\0", 2);
  PutWord(frame, static_cast<uint16_t>(body.size()));
  return frame + body;
}

std::string TModbusSim::Answer(std::string_view ARequest) {
  if (FFraming == TModbusFraming::Rtu) {
    // The CRC is checked by recomputing it over all but the last two bytes; a bad frame or another
    // unit gets silence.
    if (ARequest.size() < 4 || WithCrc(std::string(ARequest.substr(0, ARequest.size() - 2))) != ARequest) return {};
    if (static_cast<uint8_t>(ARequest[0]) != FUnit) return {};
    const std::string pdu = AnswerPdu(ARequest.substr(1, ARequest.size() - 3));
    return pdu.empty() ? pdu : Wrap(ARequest, FUnit, pdu);
  }
  // TCP serves any unit and echoes it back.
  if (ARequest.size() < 8) return {};
  const uint8_t unit = static_cast<uint8_t>(ARequest[6]);
  const std::string pdu = AnswerPdu(ARequest.substr(7));
  return pdu.empty() ? pdu : Wrap(ARequest, unit, pdu);
}

std::string TModbusSim::BreakCheck(std::string AAnswer) const {
  // RTU: the CRC; TCP has none, so the length of its header, one short of the frame.
  if (FFraming == TModbusFraming::Tcp) {
    if (AAnswer.size() > 6) AAnswer[5] = static_cast<char>(AAnswer[5] - 1);
    return AAnswer;
  }
  return TProtocol::BreakCheck(std::move(AAnswer));
}

std::string TModbusSim::Foreign(std::string_view ARequest) {
  std::string answer = Answer(ARequest);
  if (answer.empty()) return answer;
  const size_t unitAt = FFraming == TModbusFraming::Rtu ? 0 : 6;
  // The unit byte is raised by one (255 wraps to 0); the RTU CRC is recomputed so only the unit is
  // wrong.
  answer[unitAt] = static_cast<char>(answer[unitAt] + 1);
  return FFraming == TModbusFraming::Rtu ? WithCrc(answer.substr(0, answer.size() - 2)) : answer;
}

}  // namespace zorvu::sim
