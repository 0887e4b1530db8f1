#pragma once
// A Pulsar meter on the kit: frames of "address (8 BCD digits), function, total length,
// data, packet identifier, CRC-16/MODBUS low byte first". It answers current values and
// averages (8 bytes per channel for the pulse counter, 4 for the other models), pulse
// weights, the clock (and sets it on a clock write, which it records), parameters by
// number, and, on request, an error answer with a given code or an answer with a quirk.
// Answers echo the request's packet identifier.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "SimPeer.h"

namespace zorvu::sim {

class TPulsarMeter : public TProtocol {
 public:
  // AWide: 8-byte values (the pulse counter).
  TPulsarMeter(uint32_t ANumber, bool AWide) : FNumber(ANumber), FWide(AWide) {}
  // A channel's value: a double (wide), a float, or a 32-bit integer.
  void SetValue(int AChannel, double AValue);
  void SetInteger(int AChannel, uint32_t AValue);
  void SetAverage(int AChannel, double AValue);
  void SetWeight(int AChannel, float AValue);
  // Year - 2000, month, day, hour, minute, second.
  void SetClock(std::array<uint8_t, 6> AClock);
  std::array<uint8_t, 6> Clock() const;
  // The 8 data bytes answered to a read of that parameter number.
  void SetParam(uint8_t ANumber, std::array<uint8_t, 8> AData);
  // Every answer an error answer with that code (0: answer normally).
  void SetErrorCode(uint8_t ACode);
  // Answers that pass the check but are not quite the request's: two stray bytes after a
  // good frame, another packet identifier, another function code (3), or only the first two
  // data bytes.
  enum class TQuirk : uint8_t { None, StrayBytes, OtherId, OtherFunction, ShortData };
  void SetQuirk(TQuirk AQuirk);
  // The clock records that clock writes carried, in order.
  std::vector<std::array<uint8_t, 6>> ClockWrites() const;

  size_t RequestLength(std::string_view ABytes) const override;
  std::string Answer(std::string_view ARequest) override;
  std::string Foreign(std::string_view ARequest) override;

 private:
  std::string Frame(uint32_t ANumber, uint8_t AFunction, std::string_view AData, std::string_view AId) const;
  std::string Raw(int AChannel, const std::map<int, std::string>& AValues, size_t AWidth) const;
  std::string Reply(std::string_view ARequest, uint32_t ANumber);

  const uint32_t FNumber;
  const bool FWide;
  mutable std::mutex FLock;
  std::map<int, std::string> FValues, FAverages, FWeights;
  std::map<uint8_t, std::array<uint8_t, 8>> FParams;
  std::array<uint8_t, 6> FClock{24, 3, 5, 10, 20, 30};
  std::vector<std::array<uint8_t, 6>> FClockWrites;
  uint8_t FErrorCode = 0;
  TQuirk FQuirk = TQuirk::None;
};

}  // namespace zorvu::sim
