#pragma once
// A Modbus slave on the kit, RTU or TCP framing, for the cases a libmodbus slave cannot
// play (silence, late or split answers, spoiled frames, another unit's answer). Holding and
// input registers read as set (0 otherwise), coils and discrete inputs read 0, writes are
// kept and answered. With Enron points declared, a point of that range is as many
// registers wide as declared and a request counts points, not registers (a write of
// several registers sets whole points, so a read-back shows it).
// Frames are built here from the protocol's layout, not with the master's codec.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "SimPeer.h"

namespace zorvu::sim {

enum class TModbusFraming : uint8_t { Rtu, Tcp };

class TModbusSim : public TProtocol {
 public:
  TModbusSim(TModbusFraming AFraming, uint8_t AUnit) : FFraming(AFraming), FUnit(AUnit) {}
  void SetHolding(uint16_t AAddr, uint16_t AValue);
  void SetInput(uint16_t AAddr, uint16_t AValue);
  uint16_t Holding(uint16_t AAddr);
  // Points AFirst..ALast are ARegisters registers wide (each call adds a range); a point's
  // value is set whole (high word first on the wire).
  void SetPoints(uint16_t AFirst, uint16_t ALast, int ARegisters);
  void SetPoint(uint16_t APoint, uint64_t AValue);
  // A point's registers as bytes on the wire (text), zero-padded to the point's width.
  void SetPointBytes(uint16_t APoint, const std::string& ABytes);
  // A one-register read at APoint is answered with ARegisters holding registers from APoint
  // on (a data packet that carries more than was asked for).
  void SetPacket(uint16_t APoint, uint16_t ARegisters);

  static std::string WithCrc(std::string AFrame);

  size_t RequestLength(std::string_view ABytes) const override;
  std::string Answer(std::string_view ARequest) override;
  std::string BreakCheck(std::string AAnswer) const override;
  std::string Foreign(std::string_view ARequest) override;

 private:
  // The PDU's answer (function code on); empty for no answer.
  std::string AnswerPdu(std::string_view APdu);
  std::string Wrap(std::string_view ARequest, uint8_t AUnit, const std::string& APdu) const;
  std::string Registers(uint16_t AStart, uint16_t ACount, const std::map<uint16_t, uint16_t>& AImage) const;

  TModbusFraming FFraming;
  uint8_t FUnit;
  std::mutex FLock;
  std::map<uint16_t, uint16_t> FHolding, FInput;
  struct TPointRange {
    uint16_t First, Last;
    int Registers;
  };
  const TPointRange* FindRange(uint16_t APoint) const;

  std::map<uint16_t, uint64_t> FPoints;
  std::map<uint16_t, std::string> FPointBytes;
  std::vector<TPointRange> FRanges;
  std::map<uint16_t, uint16_t> FPackets;
};

}  // namespace zorvu::sim
