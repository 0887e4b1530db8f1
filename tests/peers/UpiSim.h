#pragma once
// A UPI data concentrator (a SEM-3 summator) on the kit: the information block with a
// configurable longest reply, the password (status 6, or 0, 7, 4 as scripted; 7 for a wrong
// one), its clock, current values by parameter mask, counter values and since-reset records
// of its channels, and its configuration lists (meter types, meters, channels) by item
// range. Value values follow fixed formulas so tests can tell them apart. Modes of its own:
// a foreign control code, leader 0x55, short status-1 replies, an impossible clock date,
// status-0 value replies that lack their last value, value and clock replies that carry
// another function.
// Framed from the protocol's tables, with a CRC of its own.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "SimPeer.h"

namespace zorvu::sim {

class TUpiConcentrator : public TProtocol {
 public:
  enum class TMode : uint8_t {
    Normal,
    ForeignCode,
    Leader55,
    ShortStatus1,
    ImpossibleClock,
    LacksOneStatus0,
    ForeignFunction
  };
  struct TMeter {
    uint16_t Number = 1, Type = 5;
    uint32_t Serial = 0;
    uint16_t NetNum = 0, Channels = 0;
    uint64_t Mask = 0;
  };
  struct TChannel {
    uint16_t Number = 1, Meter = 1;
    std::string Name;  // UTF-8; sent in code page 1251
  };

  // A SEM-3 at the address with two meters (types 5 and 7 known as "СЭТ-4ТМ" and
  // "Меркурий 230"), two channels and two tariffs, reply length 256.
  explicit TUpiConcentrator(uint8_t AAddress = 1, std::string APassword = "12345");
  void SetReplyLength(uint16_t AValue);
  // The status of a reply to the right password (6 unless told).
  void SetPasswordStatus(uint8_t AValue);
  // Values and the clock answered with status 4 until the password was accepted.
  void SetAccessRequired(bool AValue);
  // Closes access again (the next value request gets status 4).
  void CloseAccess();
  void SetMode(TMode AValue);
  // Requests of this function go unanswered (0: every one is answered).
  void SetUnanswered(uint16_t AFunction);
  static bool ModeFromName(std::string_view AName, TMode& AMode);
  // The configuration lists.
  void SetTypes(std::map<uint16_t, std::string> ATypes);
  void SetMeters(std::vector<TMeter> AMeters, uint16_t AMaxDevices = 0);
  void SetChannels(std::vector<TChannel> AChannels);
  void SetTariffs(uint16_t AValue);
  // Added to every value served (a second concentrator with other values).
  void SetValueOffset(float AValue);
  std::string PasswordSeen() const;
  // The function codes of the requests answered, in order.
  std::vector<uint16_t> Functions() const;

  // The values it serves.
  static float CurrentValue(uint16_t AMeter, unsigned AParam) { return static_cast<float>(AMeter * 100 + AParam) + 0.5f; }
  static float CounterValue(uint16_t ACommand, uint16_t AIndex, uint8_t ATariff, uint16_t AChannel) {
    return static_cast<float>(AChannel * 1000 + ACommand) + static_cast<float>(AIndex) * 0.25f +
           static_cast<float>(ATariff) * 10.0f;
  }

  size_t RequestLength(std::string_view ABytes) const override;
  std::string Answer(std::string_view ARequest) override;
  std::string Foreign(std::string_view ARequest) override;
  // The CRC spoiled so that no shorter frame checks.
  std::string BreakCheck(std::string AAnswer) const override;

 private:
  std::string Reply(uint8_t AAddress, std::string_view ARequest);
  std::string Frame(uint8_t AAddress, uint16_t AFunction, const std::string& AData, uint8_t AStatus,
                    uint16_t ACode) const;

  mutable std::mutex FLock;
  uint8_t FAddress;
  std::string FPassword, FPasswordSeen;
  uint16_t FReplyLength = 256;
  uint8_t FPasswordStatus = 6;
  uint16_t FUnanswered = 0;
  bool FAccessRequired = false, FAccessOpen = false;
  TMode FMode = TMode::Normal;
  std::map<uint16_t, std::string> FTypes;
  std::vector<TMeter> FMeters;
  uint16_t FMaxDevices = 0;
  std::vector<TChannel> FChannels;
  uint16_t FTariffs = 2;
  float FOffset = 0;
  std::vector<uint16_t> FFunctions;
};

}  // namespace zorvu::sim
