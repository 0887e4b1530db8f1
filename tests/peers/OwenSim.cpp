/*
 * Simulates a TRM138 on the test link. Answer and Foreign unpack a tetrad-ASCII request, check its
 * CRC and pass the bytes to Reply. Reply decodes the 11-bit address, read flag and data length,
 * serves the parameter hash under FLock and packs the answer. The setters change the inputs, the
 * network error code and the data-count override under the same lock, so tests can alter the
 * device while it serves.
 */
#include "OwenSim.h"

#include <algorithm>
#include <cstring>

namespace zorvu::sim {

namespace {

// Bit by bit, as the protocol's description puts it (the driver uses a table).
uint16_t Crc(const std::vector<uint8_t>& ABytes) {
  uint16_t crc = 0;
  for (uint8_t byte : ABytes)
    for (int bit = 7; bit >= 0; --bit) {
      // MSB-first CRC with a zero start and no final xor. Running it over a frame with its CRC
      // appended high byte first therefore yields 0, which Unpack relies on.
      const bool top = ((crc >> 15) & 1) != ((byte >> bit) & 1);
      crc = static_cast<uint16_t>(crc << 1);
      if (top) crc ^= 0x8F57;
    }
  return crc;
}

constexpr uint16_t kName = 0xD681, kVersion = 0x2D5B, kNetError = 0x0233, kInput = 0x8784, kOutput = 0xBEAD;

}  // namespace

std::string TOwenTrm138::Packet(std::vector<uint8_t> AFrame) {
  const uint16_t crc = Crc(AFrame);
  AFrame.push_back(static_cast<uint8_t>(crc >> 8));
  AFrame.push_back(static_cast<uint8_t>(crc));
  std::string packet = "#";
  for (uint8_t byte : AFrame) {
    // Each nibble becomes 'G' plus its value, so byte 0x3A gives "JQ".
    packet += static_cast<char>('G' + (byte >> 4));
    packet += static_cast<char>('G' + (byte & 15));
  }
  return packet + "\r";
}

bool TOwenTrm138::Unpack(std::string_view APacket, std::vector<uint8_t>& AFrame) {
  // A packet is '#', two characters per byte and CR, so its length is always even.
  if (APacket.size() < 4 || APacket.size() % 2 != 0 || APacket.front() != '#' || APacket.back() != '\r') return false;
  AFrame.clear();
  for (size_t i = 1; i + 1 < APacket.size(); i += 2) {
    const int hi = APacket[i] - 'G', lo = APacket[i + 1] - 'G';
    if (hi < 0 || hi > 15 || lo < 0 || lo > 15) return false;
    AFrame.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  // Six bytes at least: two of address and flags, two of hash and two of CRC.
  return AFrame.size() >= 6 && Crc(AFrame) == 0;
}

void TOwenTrm138::SetInput(int AChannel, float AValue) {
  std::lock_guard lock(FLock);
  FInputs.at(static_cast<size_t>(AChannel)) = AValue;
}

bool TOwenTrm138::Output(int AChannel) {
  std::lock_guard lock(FLock);
  return FOutputs.at(static_cast<size_t>(AChannel));
}

void TOwenTrm138::SetDataCount(int ACarried, int AClaimed) {
  std::lock_guard lock(FLock);
  FCarried = ACarried;
  FClaimed = AClaimed;
}

void TOwenTrm138::SetNetError(uint8_t ACode) {
  std::lock_guard lock(FLock);
  FNetError = ACode;
}

size_t TOwenTrm138::RequestLength(std::string_view ABytes) const {
  const size_t end = ABytes.find('\r');
  return end == std::string_view::npos ? 0 : end + 1;
}

std::string TOwenTrm138::Reply(const std::vector<uint8_t>& ARequest, uint16_t AAddressShift) {
  // The address is byte 0 shifted up by 3 plus the top three bits of byte 1. Bit 4 of byte 1 marks
  // a read, and its low nibble gives the data length.
  const uint16_t address = static_cast<uint16_t>(ARequest[0] << 3 | ARequest[1] >> 5);
  // The device takes eight consecutive addresses: with FAddress 16, address 19 is channel 3.
  const int channel = address - FAddress;
  if (channel < 0 || channel > 7) return {};
  const bool read = (ARequest[1] & 0x10) != 0;
  const size_t n = ARequest[1] & 0x0F;
  if (ARequest.size() != 6 + n) return {};
  const uint16_t hash = static_cast<uint16_t>(ARequest[2] << 8 | ARequest[3]);
  std::lock_guard lock(FLock);
  std::vector<uint8_t> data;
  uint16_t answerHash = hash;
  if (read && FNetError != 0) {
    answerHash = kNetError;
    data = {FNetError};
  } else if (!read) {
    // Only a one-byte write of the output hash is accepted; any other write gets no answer at all.
    if (hash != kOutput || n != 1) return {};
    FOutputs[static_cast<size_t>(channel)] = ARequest[4] != 0;
    data = {ARequest[4]};
  } else if (hash == kInput) {
    uint32_t word = 0;
    std::memcpy(&word, &FInputs[static_cast<size_t>(channel)], 4);
    data = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
            static_cast<uint8_t>(word)};
  } else if (hash == kOutput) {
    data = {static_cast<uint8_t>(FOutputs[static_cast<size_t>(channel)] ? 1 : 0)};
  } else if (hash == kName && channel == 0) {
    data = {'8', '3', '1', 0xCC, 0xD0, 0xD2};  // "ТРМ138" in Windows-1251, last character first
  } else if (hash == kVersion && channel == 0) {
    data = {'9', '0', '.', '1', 'V'};
  } else if (hash == kNetError && channel == 0) {
    data = {0};
  } else {
    answerHash = kNetError;
    data = {40};  // no such descriptor
  }
  size_t claimed = data.size();
  // The override trims the data and puts the low nibble of FClaimed in the count, so the count can
  // disagree with the bytes actually sent.
  if (read && FCarried >= 0) {
    data.resize(std::min(data.size(), static_cast<size_t>(FCarried)));
    claimed = static_cast<size_t>(FClaimed) & 0x0F;
  }
  const uint16_t answerAddress = static_cast<uint16_t>(address + AAddressShift);
  // The answer keeps the address's low three bits at the top of byte 1 with the read bit clear.
  // Foreign's shift of 8 makes the answer come from another address.
  std::vector<uint8_t> frame = {static_cast<uint8_t>(answerAddress >> 3),
                                static_cast<uint8_t>(((answerAddress << 5) & 0xE0) | claimed),
                                static_cast<uint8_t>(answerHash >> 8), static_cast<uint8_t>(answerHash)};
  frame.insert(frame.end(), data.begin(), data.end());
  return Packet(frame);
}

std::string TOwenTrm138::Answer(std::string_view ARequest) {
  std::vector<uint8_t> frame;
  if (!Unpack(ARequest, frame)) return {};
  return Reply(frame, 0);
}

std::string TOwenTrm138::BreakCheck(std::string AAnswer) const {
  if (AAnswer.size() >= 2) {
    char& tetrad = AAnswer[AAnswer.size() - 2];
    // The second-last character is the low tetrad of the CRC's low byte. This always changes it,
    // so the packet no longer checks.
    tetrad = tetrad == 'G' ? 'H' : 'G';
  }
  return AAnswer;
}

std::string TOwenTrm138::Foreign(std::string_view ARequest) {
  std::vector<uint8_t> frame;
  if (!Unpack(ARequest, frame)) return {};
  return Reply(frame, 8);
}

}  // namespace zorvu::sim
