#pragma once
// An OWEN TRM138 on the kit: tetrad-ASCII frames ("#", two characters "G".."V" per byte,
// CR) with a CRC-16 (polynomial 0x8F57) of its own making, 11-bit addressing. It answers reads
// of its name, version, network error code, eight inputs (IEEE singles, high byte first) and
// eight outputs, and writes of the outputs; a parameter it does not know, or every read while
// SetNetError is on, gets an error answer (the error code's hash, the code as data).
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "SimPeer.h"

namespace zorvu::sim {

class TOwenTrm138 : public TProtocol {
 public:
  explicit TOwenTrm138(uint16_t AAddress) : FAddress(AAddress) {}
  void SetInput(int AChannel, float AValue);
  bool Output(int AChannel);
  // Every read is answered with this network error code (0: answers normally).
  void SetNetError(uint8_t ACode);
  // Answers to reads carry only their first ACarried data bytes and say AClaimed in the
  // frame's data count (ACarried < 0: the true answer).
  void SetDataCount(int ACarried, int AClaimed);

  size_t RequestLength(std::string_view ABytes) const override;
  std::string Answer(std::string_view ARequest) override;
  std::string BreakCheck(std::string AAnswer) const override;
  std::string Foreign(std::string_view ARequest) override;

  // The frame's tetrad-ASCII packet with its CRC appended (public for the tests' vectors).
  static std::string Packet(std::vector<uint8_t> AFrame);
  static bool Unpack(std::string_view APacket, std::vector<uint8_t>& AFrame);

 private:
  std::string Reply(const std::vector<uint8_t>& ARequest, uint16_t AAddressShift);

  uint16_t FAddress;
  std::mutex FLock;
  std::array<float, 8> FInputs{};
  std::array<bool, 8> FOutputs{};
  uint8_t FNetError = 0;
  int FCarried = -1, FClaimed = 0;
};

}  // namespace zorvu::sim
