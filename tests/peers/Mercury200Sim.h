#pragma once
// A Mercury 200, 203 or 206 meter on the kit: a register store per read command (and
// sub-command) answered at the meter's answer lengths, write frames recorded and applied to
// the store (so a reread shows them), the half-hour power profile in four-hour slices with
// 0xFFFF where nothing was recorded, and optional 0xFF wake-up bytes before every answer.
// Scripted faults on top of the kit's: a wrong command echo, a wrong length, bytes after a
// good answer (zeros too). Its CRC and encoders are its own, apart from the driver's.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "SimPeer.h"

namespace zorvu::sim {

class TMercury200Meter : public TProtocol {
 public:
  explicit TMercury200Meter(uint32_t AAddress = 1);

  // ---- set-up
  // The data bytes a read of the command (with that sub-command) answers.
  void SetData(uint8_t ACmd, uint8_t ASub, std::string AData);
  std::string Data(uint8_t ACmd, uint8_t ASub = 0) const;
  // A half-hour value of the profile: the day and the half hour (0..47) it starts.
  void SetProfile(int AYear, int AMonth, int ADay, int AHalfHour, uint16_t AValue);
  // That many 0xFF bytes before every answer.
  void SetPreamble(size_t ACount);

  // ---- faults
  enum class TFault : uint8_t { None, WrongEcho, WrongLength };
  // The next ATimes answers (0: every one) go out so.
  void SetFault(TFault AFault, int ATimes = 0);
  // Bytes sent after every good answer.
  void SetTrailing(std::string ABytes);

  // ---- what it saw
  struct TWrite {
    uint8_t Cmd;
    std::string Data;
  };
  std::vector<TWrite> Writes() const;

  // ---- TProtocol
  size_t RequestLength(std::string_view ABytes) const override;
  std::string Answer(std::string_view ARequest) override;
  std::string Foreign(std::string_view ARequest) override;
  // The CRC spoiled so that no shorter frame checks.
  std::string BreakCheck(std::string AAnswer) const override;

  static std::string Frame(uint32_t AAddress, uint8_t ACmd, const std::string& AData);
  static uint8_t Bcd(int AValue) { return static_cast<uint8_t>(((AValue / 10) % 10) << 4 | (AValue % 10)); }
  // Data bytes a read of the command answers; 0 for a command it does not read.
  static size_t ReadSize(uint8_t ACmd);
  // Data bytes a write of the command carries; 0 for no write.
  static size_t WriteSize(uint8_t ACmd);

 private:
  std::string Reply(const uint8_t* AReq, size_t ASize);
  std::string Profile(const uint8_t* ACursor);
  void ApplyWrite(uint8_t ACmd, const std::string& AData);

  uint32_t FAddress;
  mutable std::mutex FLock;
  std::map<uint16_t, std::string> FStore;  // cmd << 8 | sub
  std::map<std::string, uint16_t> FProfile;  // "YYYYMMDD" + half hour
  size_t FPreamble = 0;
  TFault FFault = TFault::None;
  int FFaultTimes = 0;
  std::string FTrailing;
  std::vector<TWrite> FWrites;
};

}  // namespace zorvu::sim
