#pragma once
// An ABAK+ flow computer handing out its register map by its short form of function 20:
// "unit 14 00 01 RH RL" with a CRC (RTU) or behind an MBAP header. Record 0 answers the page
// count P in its first register, records 1 … P + 1 the map text in pieces of at most 250
// bytes, each word's bytes swapped, a record past the text no bytes. Replies can be made
// hostile in ways a line fault cannot: longer than the reply buffer, a byte count or MBAP
// length beyond the bytes sent, an exception, a flood, another transaction identifier.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "SimPeer.h"

namespace zorvu::sim {

enum class TAbakMapReply : uint8_t { Normal, Oversize, CountBeyond, LengthBeyond, Exception, Flood, OtherId };

class TAbakMapSim : public TProtocol {
 public:
  TAbakMapSim(std::string AText, bool AMbap);
  // Record 0's page count instead of the one the text needs.
  void SetPageCount(uint16_t ACount);
  // The reply to records from AFirst on (record 0 stays normal unless AFirst is 0).
  void SetReply(TAbakMapReply AReply, uint16_t AFirst = 1);

  size_t RequestLength(std::string_view ABytes) const override;
  std::string Answer(std::string_view ARequest) override;

  static constexpr size_t kPiece = 250;

 private:
  std::string Body(uint8_t AUnit, uint16_t ARecord, TAbakMapReply AReply) const;

  std::string FText;
  bool FMbap;
  mutable std::mutex FLock;
  int FPageCount = -1;
  TAbakMapReply FReply = TAbakMapReply::Normal;
  uint16_t FFirst = 1;
};

}  // namespace zorvu::sim
