#pragma once
// A VKT-7 heat computer on the kit. Registers act as commands: a write of 0x3FFF opens the
// session (byte count CC) or sets the element list, a write of 0x3FFD selects the value kind
// (4 current, 5 integral, 6 properties); a read of 0x3FFE answers the version after a session
// open and otherwise the selected kind for the listed elements (value, then status bytes s1 s2;
// properties: decimal places and two zero bytes); 0x3FFC lists the active elements, 0x3FF9,
// 0x3FF6 and 0x3FFB answer the device information, the archive dates and the clock.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "SimPeer.h"

namespace zorvu::sim {

class TVkt7Meter : public TProtocol {
 public:
  // Prefix modes: 0 none, 1 FF FF, 2 the extended number (answers carry it first).
  TVkt7Meter(uint8_t AID, uint8_t AAddrType = 0, uint8_t AExtID = 1);

  struct TElement {
    uint8_t Prop = 255;                // its property element
    std::vector<uint8_t> Raw;          // the value, low byte first; its size is the data size
    uint8_t S1 = 0xC0, S2 = 0x00;      // status bytes
  };
  // A value of 4 bytes: scaled by the property's decimal places (a single when there are none;
  // unsigned without a property).
  void SetValue(uint8_t AElement, uint8_t AProp, double AValue);
  void SetElement(uint8_t AElement, TElement AItem);
  void SetStatus(uint8_t AElement, uint8_t AS1, uint8_t AS2);
  void SetPoints(uint8_t AProp, uint8_t APoints) { std::lock_guard lock(FLock); FPoints[AProp] = APoints; }
  void SetInfo(std::vector<uint8_t> AInfo) { std::lock_guard lock(FLock); FInfo = std::move(AInfo); }
  void SetDates(std::vector<uint8_t> ADates) { std::lock_guard lock(FLock); FDates = std::move(ADates); }
  void SetClock(std::vector<uint8_t> AClock) { std::lock_guard lock(FLock); FClock = std::move(AClock); }

  // Protocol faults of the device itself.
  enum class TMode : uint8_t { Normal, WrongFunction, Exception, LeadingNoise };
  void SetMode(TMode AMode) { std::lock_guard lock(FLock); FMode = AMode; }
  // Reads of 0x3FFE with the current-value kind (4) and the integral kind (5) so far.
  int ValueReads(uint8_t AKind) const;

  size_t RequestLength(std::string_view ABytes) const override;
  std::string Answer(std::string_view ARequest) override;
  std::string BreakCheck(std::string AAnswer) const override;
  std::string Foreign(std::string_view ARequest) override;

 private:
  std::string Reply(uint8_t AID, uint8_t AExtID, std::string ABody) const;
  std::string Serve(const std::string& AFrame);

  uint8_t FID, FAddrType, FExtID;
  mutable std::mutex FLock;
  std::map<uint8_t, TElement> FElements;
  std::map<uint8_t, uint8_t> FPoints;
  std::vector<uint8_t> FInfo, FDates, FClock;
  bool FVersionNext = false;
  uint8_t FKind = 0;
  std::vector<uint8_t> FList;  // elements of the written list
  std::map<uint8_t, int> FValueReads;
  TMode FMode = TMode::Normal;
};

}  // namespace zorvu::sim
