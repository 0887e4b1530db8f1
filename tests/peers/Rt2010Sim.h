#pragma once
// An RT-2010 regulator on the kit, over WAKE framing (FEND, address | 0x80, command, N, data,
// CRC-8 from 0xDE shifted right with 0x8C; every byte after the FEND stuffed). It keeps a
// memory of its own (two regulators, the clock, nine sensors, holidays, serial number and
// comment): reads answer from it, writes change it, so written records read back.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "SimPeer.h"

namespace zorvu::sim {

class TRt2010Regulator : public TProtocol {
 public:
  explicit TRt2010Regulator(uint8_t AAddress);
  // The direct water temperature of regulator 1, in its tenths as the device keeps it.
  void SetDirectTemperature(int16_t AValue);
  // Every answer an answer of this command (another command's data): an error answer.
  void SetWrongCommand(bool AWrong);
  // Answers to this command one data byte short (the device's error answer); 0: none.
  void SetShortCommand(uint8_t ACmd);
  // Requests of this command go unanswered, the others are served; 0: none.
  void SetSilentCommand(uint8_t ACmd);
  // The payloads of the writes received, with their command first.
  std::vector<std::vector<uint8_t>> Writes() const;

  size_t RequestLength(std::string_view ABytes) const override;
  std::string Answer(std::string_view ARequest) override;
  std::string Foreign(std::string_view ARequest) override;

 private:
  std::string Reply(uint8_t AAddress, uint8_t ACmd, const std::vector<uint8_t>& AData) const;
  std::string Handle(std::string_view ARequest, uint8_t AAnswerAddress);

  uint8_t FAddress;
  mutable std::mutex FLock;
  std::array<std::array<uint8_t, 448>, 2> FRegulators{};
  std::array<uint8_t, 7> FClock{0x00, 0x30, 0x12, 0x03, 0x16, 0x12, 0x26};  // BCD as sent
  std::array<std::array<uint8_t, 7>, 9> FSensors{};
  std::array<uint8_t, 32> FHolidays{};
  std::array<uint8_t, 2> FSerial{0x39, 0x30};
  std::array<uint8_t, 32> FComment{};
  bool FWrongCommand = false;
  uint8_t FShortCommand = 0;
  uint8_t FSilentCommand = 0;
  std::vector<std::vector<uint8_t>> FWrites;
};

}  // namespace zorvu::sim
