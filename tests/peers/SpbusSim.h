#pragma once
// An SPbus flow computer on the kit: a parameter store keyed by (channel, parameter, index;
// -1 for a whole parameter), answering plain reads (FNC 0x1D) with a values answer, index
// reads (0x0C) with an array answer and writes (0x03, 0x14) with 0x7F, recording every
// write. Addressed and unaddressed frames alike. Its stuffing and CRC are its own, written
// from the protocol's rules, not shared with the driver. Besides the kit's faults it can
// answer with an unknown FNC, put 0xFF bytes before its answers, and answer every request
// with a given FNC and data part (what a device of another firmware might send).
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "SimPeer.h"

namespace zorvu::sim {

struct TSpbusWrite {
  uint8_t Fnc = 0;
  int Channel = 0, Param = 0, Index = -1;
  std::string Value;
};

class TSpbusSim : public TProtocol {
 public:
  explicit TSpbusSim(uint8_t AAddress) : FAddress(AAddress) {}

  // A value of the store (AIndex -1: the whole parameter), as the bytes on the wire.
  void Set(int AChannel, int AParam, int AIndex, const std::string& AValue);
  std::string Get(int AChannel, int AParam, int AIndex) const;
  // "CH:P=VALUE" or "CH:P:IDX=VALUE"; false when it does not read.
  bool SetFromText(std::string_view AText);
  std::vector<TSpbusWrite> Writes() const;
  void SetUnknownFnc(bool AValue);
  void SetLeadingFF(int ACount);
  // Every answer from now on carries this FNC and these data, whatever was asked; Clear
  // goes back to answering as the store says.
  void SetCannedAnswer(uint8_t AFnc, const std::string& AData);
  void ClearCannedAnswer();

  // Byte-by-byte CRC-16/XMODEM (polynomial 0x1021, start 0) over the bytes from the third.
  static uint16_t Crc(std::string_view AStuffed);
  // SOH [DAD SAD] ISI FNC [head] STX data ETX, stuffed, CRC high byte first.
  static std::string Frame(bool AAddressed, uint8_t ADad, uint8_t ASad, uint8_t AFnc, std::string_view AData);

  size_t RequestLength(std::string_view ABytes) const override;
  std::string Answer(std::string_view ARequest) override;
  std::string Foreign(std::string_view ARequest) override;

 private:
  std::string Reply(std::string_view ARequest, uint8_t AOwnAddress);

  uint8_t FAddress;
  mutable std::mutex FLock;
  std::map<std::tuple<int, int, int>, std::string> FStore;
  std::vector<TSpbusWrite> FWrites;
  bool FUnknownFnc = false;
  int FLeadingFF = 0;
  bool FCanned = false;
  uint8_t FCannedFnc = 0;
  std::string FCannedData;
};

}  // namespace zorvu::sim
