/*
 * Simulates a heat computer answering Modbus-framed requests. RequestLength finds where a request
 * ends in the incoming bytes. Answer checks the prefix, CRC and address and passes the frame to
 * Serve, which acts on the command registers and returns the reply body; Reply then wraps that
 * body with the address, CRC and any extended number. Writes set the session state in
 * FVersionNext, FKind and FList, and 0x3FFE reads use it, so a client writes the list and the kind
 * before reading values. FLock guards all state, and Serve expects it held.
 */
#include "Vkt7Sim.h"
#include "SimCrc.h"

#include <cmath>
#include <cstring>

namespace zorvu::sim {

namespace {

// Little-endian order: 0x11223344 becomes 44 33 22 11.
std::vector<uint8_t> Le32(uint32_t AWord) {
  return {static_cast<uint8_t>(AWord), static_cast<uint8_t>(AWord >> 8), static_cast<uint8_t>(AWord >> 16),
          static_cast<uint8_t>(AWord >> 24)};
}

}  // namespace

TVkt7Meter::TVkt7Meter(uint8_t AID, uint8_t AAddrType, uint8_t AExtID)
    : FID(AID), FAddrType(AAddrType), FExtID(AExtID) {
  // Points of the temperature (57), flow (58), volume (59), mass (60) and pressure (61) properties.
  FPoints = {{57, 2}, {58, 3}, {59, 3}, {60, 3}, {61, 0}, {67, 2}};
  // FPoints must be filled before any SetValue call, since SetValue looks up the decimal places
  // there: 65.43 with 2 places is stored as 6543.
  SetValue(0, 57, 65.43);      // t1_1
  SetValue(1, 57, 41.07);      // t2_1
  SetValue(19, 58, 12.345);    // G1_1
  // Property 61 has 0 places, so 6.5 is stored as the bits of an IEEE single.
  SetValue(9, 61, 6.5);        // P1_1, a single
  SetValue(3, 59, 1234.567);   // V1_1
  SetValue(6, 60, 987.654);    // M1_1
  // Property 255 skips scaling, so the word is the unsigned value itself, here all ones.
  SetValue(17, 255, 4294967295.0);  // QntType_1HIP
  // One raw byte, so the 0x3FFC list reports this element with data size 1.
  SetElement(77, {255, {0x2A}, 0x18, 0x00});  // NS_1
  FInfo = {0x37, 0x00, 0x02, 0x00, 0x01, 'V', 'K', 'T', '7', 0, 0, 0, 0, 1, 25, 3};
  FDates = {1, 12, 26, 0, 0, 0, 0, 0, 1, 12, 26, 0};
  FClock = {14, 12, 26, 10, 30, 15, 0, 0};
}

// Only Prop and Raw are replaced; an existing element keeps its status bytes, and a new one gets
// the defaults.
void TVkt7Meter::SetValue(uint8_t AElement, uint8_t AProp, double AValue) {
  std::lock_guard lock(FLock);
  uint32_t word;
  if (AProp == 255) {
    word = static_cast<uint32_t>(AValue);
  } else if (const uint8_t points = FPoints.count(AProp) ? FPoints[AProp] : 0; points == 0) {
    const float single = static_cast<float>(AValue);
    std::memcpy(&word, &single, sizeof word);
  } else {
    // The value is rounded and then cast through int32, so a negative value goes out in two's
    // complement; 12.345 with 3 places gives 12345.
    word = static_cast<uint32_t>(static_cast<int32_t>(std::lround(AValue * std::pow(10.0, points))));
  }
  TElement& element = FElements[AElement];
  element.Prop = AProp;
  element.Raw = Le32(word);
}

void TVkt7Meter::SetElement(uint8_t AElement, TElement AItem) {
  std::lock_guard lock(FLock);
  FElements[AElement] = std::move(AItem);
}

void TVkt7Meter::SetStatus(uint8_t AElement, uint8_t AS1, uint8_t AS2) {
  std::lock_guard lock(FLock);
  // An element first made here has an empty Raw, so a value read returns only its two status
  // bytes.
  FElements[AElement].S1 = AS1;
  FElements[AElement].S2 = AS2;
}

int TVkt7Meter::ValueReads(uint8_t AKind) const {
  std::lock_guard lock(FLock);
  // find is used instead of operator[] so that a const query adds no entry; kinds never read give
  // 0.
  auto it = FValueReads.find(AKind);
  return it == FValueReads.end() ? 0 : it->second;
}

size_t TVkt7Meter::RequestLength(std::string_view ABytes) const {
  // Address type 1 puts FF FF before the frame, and type 2 puts one extended-number byte there.
  const size_t prefix = FAddrType == 1 ? 2 : FAddrType == 2 ? 1 : 0;
  if (ABytes.size() < prefix + 2) return 0;
  const uint8_t function = static_cast<uint8_t>(ABytes[prefix + 1]);
  size_t length;
  // A read request has a fixed size: address, function, two register bytes, two count bytes and
  // two CRC bytes.
  if (function == 0x03) {
    length = prefix + 8;
  } else {
    if (ABytes.size() < prefix + 7) return 0;
    // A session open says CC and carries four bytes.
    const uint8_t count = static_cast<uint8_t>(ABytes[prefix + 6]);
    // A write carries its byte count at frame offset 6, so a list of two 6-byte entries needs
    // prefix + 7 + 12 + 2 bytes.
    length = prefix + 7 + (count == 0xCC ? 4 : count) + 2;
  }
  // 0 means the request is still incomplete and the caller waits for more bytes.
  return ABytes.size() >= length ? length : 0;
}

std::string TVkt7Meter::Reply(uint8_t AID, uint8_t AExtID, std::string ABody) const {
  ABody.insert(ABody.begin(), static_cast<char>(AID));
  std::string frame = WithCrc16Modbus(ABody);
  // The FF FF prefix of type 1 is not echoed; type 2 answers put the extended number in front of
  // the CRC-covered frame.
  if (FAddrType == 2) frame.insert(frame.begin(), static_cast<char>(AExtID));
  return frame;
}

std::string TVkt7Meter::Answer(std::string_view ARequest) {
  const size_t prefix = FAddrType == 1 ? 2 : FAddrType == 2 ? 1 : 0;
  if (ARequest.size() < prefix + 8) return {};
  const std::string frame(ARequest.substr(prefix));
  // The CRC over a frame that ends in its own CRC is 0, so the whole frame is checked without
  // splitting it.
  if (Crc16Modbus(frame) != 0 || static_cast<uint8_t>(frame[0]) != FID) return {};
  if (FAddrType == 1 && ARequest.substr(0, 2) != "\xFF\xFF") return {};
  if (FAddrType == 2 && static_cast<uint8_t>(ARequest[0]) != FExtID) return {};
  std::lock_guard lock(FLock);
  std::string body = Serve(frame);
  if (body.empty()) return {};
  switch (FMode) {
    // Another Modbus function of the same shape, so the frame still checks.
    case TMode::WrongFunction: body[0] = static_cast<char>(body[0] == 0x03 ? 0x04 : 0x06); break;
    // The function code with its high bit set, followed by code 4, e.g. 83 04 for a read.
    case TMode::Exception: body = std::string{static_cast<char>(body[0] | 0x80), 0x04}; break;
    default: break;
  }
  // The modes change the body before Reply runs, so the CRC still fits the altered frame.
  std::string reply = Reply(FID, FExtID, body);
  // Two bytes go in front of everything, the extended number included.
  if (FMode == TMode::LeadingNoise) reply.insert(0, "\x00\x55", 2);
  return reply;
}

// The answer body after the address byte: function and what follows, without the CRC.
std::string TVkt7Meter::Serve(const std::string& AFrame) {
  // Callers pass at least 8 bytes and hold FLock.
  const uint8_t function = static_cast<uint8_t>(AFrame[1]);
  const uint16_t reg = static_cast<uint16_t>((static_cast<uint8_t>(AFrame[2]) << 8) | static_cast<uint8_t>(AFrame[3]));
  if (function == 0x10) {
    const uint8_t count = static_cast<uint8_t>(AFrame[6]);
    // The data lies between the byte count and the CRC: a frame of 7 + n + 2 bytes yields n bytes.
    const std::string_view data = std::string_view(AFrame).substr(7, AFrame.size() - 9);
    // A session open clears the kind and the list, and makes the next 0x3FFE read return the
    // version block.
    if (reg == 0x3FFF && count == 0xCC) {
      FVersionNext = true;
      FKind = 0;
      FList.clear();
    } else if (reg == 0x3FFF) {
      FList.clear();
      // Each list entry is 6 bytes with the element number first; a trailing partial entry is
      // dropped.
      for (size_t i = 0; i + 6 <= data.size(); i += 6) FList.push_back(static_cast<uint8_t>(data[i]));
    } else if (reg == 0x3FFD && !data.empty()) {
      FKind = static_cast<uint8_t>(data[0]);
    } else {
      return {};
    }
    // The write reply echoes the register with a zero count.
    return std::string{0x10, AFrame[2], AFrame[3], 0x00, 0x00};
  }
  if (function != 0x03) return {};
  std::vector<uint8_t> data;
  switch (reg) {
    case 0x3FFE:
      if (FVersionNext) {
        // 174 data bytes: the server version at frame byte 64.
        data.assign(174, 0);
        // Data byte 61 is frame byte 64, after the address, function and byte count.
        data[61] = 0x22;
        // The version block is given only once; later reads follow FKind.
        FVersionNext = false;
      } else if (FKind == 6) {
        for (uint8_t prop : FList) data.insert(data.end(), {FPoints.count(prop) ? FPoints[prop] : uint8_t{0}, 0, 0});
      } else if (FKind == 4 || FKind == 5) {
        ++FValueReads[FKind];
        for (uint8_t element : FList) {
          // operator[] adds a listed element that has not been set yet, with an empty Raw, and it
          // then also appears in the 0x3FFC list.
          const TElement& item = FElements[element];
          data.insert(data.end(), item.Raw.begin(), item.Raw.end());
          data.push_back(item.S1);
          data.push_back(item.S2);
        }
      }
      // Any other kind leaves data empty, so the answer carries byte count 0.
      break;
    case 0x3FFC:
      for (const auto& [element, item] : FElements) {
        const uint16_t size = static_cast<uint16_t>(item.Raw.size());
        // Each element takes six bytes: its number, two zeros, 0x40, then the data size low byte
        // first, so NS_1 gives 77 00 00 40 01 00; the map yields the elements in ascending order.
        data.insert(data.end(), {element, 0, 0, 0x40, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)});
      }
      break;
    case 0x3FF9: data = FInfo; break;
    case 0x3FF6: data = FDates; break;
    case 0x3FFB: data = FClock; break;
    default: return {};
  }
  std::string body{0x03, static_cast<char>(data.size())};
  body.append(data.begin(), data.end());
  return body;
}

std::string TVkt7Meter::BreakCheck(std::string AAnswer) const {
  // Flipping bits in the last byte, the CRC high byte, makes the check fail; an empty answer stays
  // empty.
  if (!AAnswer.empty()) AAnswer.back() = static_cast<char>(AAnswer.back() ^ 0x5A);
  return AAnswer;
}

std::string TVkt7Meter::Foreign(std::string_view ARequest) {
  const size_t prefix = FAddrType == 1 ? 2 : FAddrType == 2 ? 1 : 0;
  if (ARequest.size() < prefix + 8) return {};
  std::lock_guard lock(FLock);
  // Another device's answer leaves this one's session as it was.
  const bool version = FVersionNext;
  const uint8_t kind = FKind;
  const std::vector<uint8_t> list = FList;
  const std::string body = Serve(std::string(ARequest.substr(prefix)));
  FVersionNext = version;
  FKind = kind;
  FList = list;
  // The reply comes from the neighbouring address FID + 1 and extended number FExtID + 1, and the
  // request's CRC, address and prefix are never checked.
  return body.empty() ? std::string() : Reply(static_cast<uint8_t>(FID + 1), static_cast<uint8_t>(FExtID + 1), body);
}

}  // namespace zorvu::sim
