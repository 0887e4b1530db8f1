/*
 * Simulates a meter's binary protocol for tests. RequestLength cuts one request out of the byte
 * stream by its code. Answer checks the CRC and the address, then sends a forced answer, a forced
 * status or what Data builds; Data dispatches by code to the session, commands, journals, energy,
 * Parameter and Memory. Every public method takes FLock, and the private helpers run only from
 * Answer under that lock. Until an open with a matching password sets FOpenLevel, every code but
 * test, open and close answers status 5, and close resets FOpenLevel to 0.
 */
#include "Mercury230Sim.h"
#include "SimCrc.h"

#include <cstdio>
#include <ctime>

namespace zorvu::sim {

namespace {

// Packs two decimal digits into one byte, tens in the high nibble: 31 gives 0x31; hundreds are
// dropped, so 123 gives 0x23.
uint8_t Bcd(int AValue) { return static_cast<uint8_t>(((AValue / 10) % 10) << 4 | (AValue % 10)); }

// The meter's byte orders.
std::string Three(uint32_t V) {
  // Sends the top byte of the 24-bit value, then the low byte, then the middle one: 123456
  // (0x01E240) goes out as 01 40 E2.
  return {char((V >> 16) & 0xFF), char(V & 0xFF), char((V >> 8) & 0xFF)};
}
// Sends two 16-bit halves, high half first, each half low byte first: 0x12345678 goes out as 34 12
// 78 56.
std::string Four(uint32_t V) {
  return {char((V >> 16) & 0xFF), char((V >> 24) & 0xFF), char(V & 0xFF), char((V >> 8) & 0xFF)};
}

}  // namespace

// The ring starts as 131072 bytes of 0xFF, so a slot never set reads back as all 0xFF; both levels
// start with the same password.
TMercury230Meter::TMercury230Meter(uint8_t AAddress) : FAddress(AAddress), FRing(131072, 0xFF) {
  FPasswords[1] = FPasswords[2] = "583920";
  for (uint8_t s : {0x00, 0x01, 0x02, 0x03}) FCurrent[s] = 123456;        // 1234.56 W
  for (uint8_t s : {0x04, 0x05, 0x06, 0x07}) FCurrent[s] = 23456;         // 234.56 var
  for (uint8_t s : {0x08, 0x09, 0x0A, 0x0B}) FCurrent[s] = 34567;         // 345.67 VA
  for (uint8_t s : {0x11, 0x12, 0x13}) FCurrent[s] = 23015;               // 230.15 V
  for (uint8_t s : {0x21, 0x22, 0x23}) FCurrent[s] = 5123;                // 5.123 A
  for (uint8_t s : {0x30, 0x31, 0x32, 0x33}) FCurrent[s] = 950;           // 0.95
  FCurrent[0x40] = 5000;                                                  // 50 Hz
  for (uint8_t s : {0x51, 0x52, 0x53}) FCurrent[s] = 12000;               // 120°
}

std::string TMercury230Meter::Frame(uint8_t AAddress, const std::string& AData) {
  std::string frame(1, char(AAddress));
  frame += AData;
  return WithCrc16Modbus(std::move(frame));
}

void TMercury230Meter::SetPassword(int ALevel, const std::string& ADigits) {
  std::lock_guard<std::mutex> lock(FLock);
  if (ALevel == 1 || ALevel == 2) FPasswords[ALevel] = ADigits;
}
void TMercury230Meter::SetCurrent(uint8_t ASub, uint32_t ARaw) {
  std::lock_guard<std::mutex> lock(FLock);
  FCurrent[ASub] = ARaw;
}
void TMercury230Meter::SetEnergy(uint8_t AParam, uint8_t ASub, std::vector<uint32_t> AWh) {
  std::lock_guard<std::mutex> lock(FLock);
  FEnergy[static_cast<uint16_t>(AParam << 8 | ASub)] = std::move(AWh);
}
void TMercury230Meter::SetRatios(uint16_t AKu, uint16_t AKi) {
  std::lock_guard<std::mutex> lock(FLock);
  FKu = AKu;
  FKi = AKi;
}
void TMercury230Meter::SetVersion(uint8_t AMajor, uint8_t AMinor, uint8_t ABuild) {
  std::lock_guard<std::mutex> lock(FLock);
  FVersion[0] = AMajor;
  FVersion[1] = AMinor;
  FVersion[2] = ABuild;
}
void TMercury230Meter::SetVariant(uint8_t AConstantCode, bool AProfile, bool ALargeMemory) {
  std::lock_guard<std::mutex> lock(FLock);
  FConstantCode = AConstantCode & 0x0F;
  FProfile = AProfile;
  FLargeMemory = ALargeMemory;
}

void TMercury230Meter::SetProfileRecord(uint32_t ASlot, const TRecord& R) {
  std::lock_guard<std::mutex> lock(FLock);
  // Slot n starts at byte n × 16, so slots 0..8191 fit in the ring; a later slot is dropped
  // without notice.
  const size_t at = size_t(ASlot) * 16;
  if (at + 16 > FRing.size()) return;
  uint8_t* p = FRing.data() + at;
  p[0] = R.Status;
  // The record holds the status, BCD hour, minute, day, month and two-digit year (2026 gives
  // 0x26), then the period and four pulse counters low byte first; byte 15 is zero and Memory
  // never sends it.
  p[1] = Bcd(R.Hour);
  p[2] = Bcd(R.Minute);
  p[3] = Bcd(R.Day);
  p[4] = Bcd(R.Month);
  p[5] = Bcd(R.Year - 2000);
  p[6] = R.Period;
  for (int k = 0; k < 4; ++k) {
    p[7 + 2 * k] = static_cast<uint8_t>(R.Pulses[k] & 0xFF);
    p[8 + 2 * k] = static_cast<uint8_t>(R.Pulses[k] >> 8);
  }
  p[15] = 0;
}

void TMercury230Meter::SetProfileState(uint32_t ALastSlot, const TRecord& ALastTime, bool AOverflow, uint8_t ATi) {
  std::lock_guard<std::mutex> lock(FLock);
  FLastSlot = ALastSlot;
  FLastTime = ALastTime;
  FOverflow = AOverflow;
  FTi = ATi;
}

void TMercury230Meter::SetAddress(uint8_t AAddress) {
  std::lock_guard<std::mutex> lock(FLock);
  FAddress = AAddress;
}

void TMercury230Meter::ForceStatus(uint8_t AStatus, int ATimes) {
  std::lock_guard<std::mutex> lock(FLock);
  FForcedStatus = AStatus;
  FForcedTimes = ATimes;
}

void TMercury230Meter::ForceAnswer(uint8_t ACode, std::string AData, int ATimes) {
  std::lock_guard<std::mutex> lock(FLock);
  FForcedCode = ACode;
  FForcedData = std::move(AData);
  FForcedDataTimes = ATimes;
}

void TMercury230Meter::SetTrailing(std::string ABytes) {
  std::lock_guard<std::mutex> lock(FLock);
  FTrailing = std::move(ABytes);
}

std::vector<std::string> TMercury230Meter::Commands() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FCommands;
}

int TMercury230Meter::OpenLevel() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FOpenLevel;
}

size_t TMercury230Meter::RequestLength(std::string_view B) const {
  // Returns 0 while the request is incomplete; codes 0x03, 0x04 and 0x08 also need the sub-code at
  // byte 2 before their length is known.
  if (B.size() < 2) return 0;
  size_t length = 0;
  const uint8_t code = static_cast<uint8_t>(B[1]);
  switch (code) {
    // Lengths count the address, code, payload and two CRC bytes; open (0x01) is address, code,
    // level, six digits and CRC, which makes 11.
    case 0x00:
    case 0x02: length = 4; break;
    case 0x01: length = 11; break;
    case 0x03:
      if (B.size() < 3) return 0;
      length = B[2] == 0x0D ? 8 : B[2] == 0x31 ? 6 : 5;
      break;
    case 0x04:
      if (B.size() < 3) return 0;
      length = B[2] == 0 ? 5 : 6;
      break;
    case 0x05: length = 6; break;
    case 0x06: length = 8; break;
    case 0x08:
      if (B.size() < 3) return 0;
      length = B[2] == 0x11 || B[2] == 0x14 ? 6 : 5;
      break;
    default: {
      // Unknown: the first prefix whose CRC checks.
      for (size_t n = 4; n <= B.size(); ++n)
        if (Crc16Modbus(B.substr(0, n)) == 0) return n;
      // When no prefix checks, it waits for more bytes, but past 64 bytes it takes the whole
      // buffer as one request, so unframed noise gets consumed.
      return B.size() > 64 ? B.size() : 0;
    }
  }
  return B.size() >= length ? length : 0;
}

std::string TMercury230Meter::Answer(std::string_view ARequest) {
  std::lock_guard<std::mutex> lock(FLock);
  // Crc16Modbus over a whole frame with a correct trailing CRC gives 0; a short or broken frame
  // gets no answer at all.
  if (ARequest.size() < 4 || Crc16Modbus(ARequest) != 0) return {};
  const auto* req = reinterpret_cast<const uint8_t*>(ARequest.data());
  // Address 0 is accepted as well as the meter's own, and the answer still carries FAddress.
  if (req[0] != FAddress && req[0] != 0) return {};
  std::string answer;
  // A forced answer wins over a forced status and covers the test code 0x00 as well. A forced
  // status skips 0x00, so a link test still passes while other requests fail. Each use takes one
  // off its counter.
  if (req[1] == FForcedCode && FForcedDataTimes > 0) {
    --FForcedDataTimes;
    answer = Frame(FAddress, FForcedData);
  } else if (req[1] != 0x00 && FForcedTimes > 0) {
    --FForcedTimes;
    answer = Status(FForcedStatus);
  } else {
    answer = Data(req, ARequest.size() - 2);
  }
  // Trailing bytes follow data frames and status-0 frames only, since a 4-byte frame is address,
  // status and CRC; error statuses go out bare.
  if (answer.size() > 4 || (answer.size() == 4 && answer[1] == 0)) answer += FTrailing;
  return answer;
}

std::string TMercury230Meter::Data(const uint8_t* R, size_t N) {
  const uint8_t code = R[1];
  if (code == 0x00) return Status(0);
  if (code == 0x01) {
    // The level byte counts only when all nine bytes (address, code, level, six digits) are there;
    // otherwise the level is 0 and the open is refused.
    const int level = N >= 9 ? R[2] : 0;
    bool ok = level == 1 || level == 2;
    for (size_t i = 0; ok && i < 6; ++i) {
      // Digits travel as values 0..9, not characters. A stored password shorter than six is padded
      // with '0', so "12" expects 1 2 0 0 0 0.
      const char digit = i < FPasswords[level].size() ? FPasswords[level][i] : '0';
      ok = R[3 + i] == static_cast<uint8_t>(digit - '0');
    }
    FCommands.push_back("open " + std::to_string(level) + (ok ? " ok" : " refused"));
    if (!ok) return Status(5);
    FOpenLevel = level;
    return Status(0);
  }
  if (code == 0x02) {
    FOpenLevel = 0;
    return Status(0);
  }
  // With no level open, every code past test, open and close answers status 5.
  if (FOpenLevel == 0) return Status(5);
  if (code == 0x03 && N >= 3) {
    char text[32];
    switch (R[2]) {
      case 0x08: FCommands.push_back("fix"); return Status(0);
      case 0x0D:
        if (N < 6) return Status(1);
        // The time bytes come as seconds, minutes, hours; printing them in hex shows each BCD byte
        // as its decimal digits, so 0x59 prints as "59".
        std::snprintf(text, sizeof text, "clock %02X:%02X:%02X", R[5], R[4], R[3]);
        FCommands.push_back(text);
        return Status(0);
      case 0x31:
        // Only level 2 may switch the load, and level 1 gets status 3. A state byte of 0 means on;
        // any other value, or no byte at all, means off.
        if (FOpenLevel < 2) return Status(3);
        FCommands.push_back(N >= 4 && R[3] == 0 ? "load on" : "load off");
        return Status(0);
      default: return Status(1);
    }
  }
  if (code == 0x04 && N >= 3) {
    if (R[2] == 0) {
      const std::time_t now = std::time(nullptr);
      std::tm tm{};
      localtime_r(&now, &tm);
      const int weekday = tm.tm_wday == 0 ? 7 : tm.tm_wday;
      return Frame(FAddress, {char(Bcd(tm.tm_sec)), char(Bcd(tm.tm_min)), char(Bcd(tm.tm_hour)), char(Bcd(weekday)),
                              char(Bcd(tm.tm_mday)), char(Bcd(tm.tm_mon + 1)), char(Bcd(tm.tm_year % 100)), 0});
    }
    if (N < 4) return Status(1);
    // Journal record R of parameter P: an event at (R+1):P:00 on 1.2.2026, its end an hour later.
    const int record = R[3];
    // These parameters answer a start entry and an end entry (12 bytes), the rest a single 6-byte
    // entry. For example, parameter 0x01 with record 2 gives 00 01 03 01 02 26 and then 00 01 04
    // 01 02 26.
    const bool pair = R[2] <= 0x06 || R[2] == 0x12 || R[2] >= 0x20;
    std::string data = {0, char(Bcd(R[2] % 60)), char(Bcd(record + 1)), char(Bcd(1)), char(Bcd(2)), char(Bcd(26))};
    if (pair) data += std::string{0, char(Bcd(R[2] % 60)), char(Bcd(record + 2)), char(Bcd(1)), char(Bcd(2)), char(Bcd(26))};
    return Frame(FAddress, data);
  }
  if (code == 0x05 && N >= 4) {
    const uint16_t key = static_cast<uint16_t>(R[2] << 8 | R[3]);
    // Block 0x60 answers three values and the others four; a stored list is cut or zero-padded to
    // that count.
    const size_t count = R[2] == 0x60 ? 3 : 4;
    std::vector<uint32_t> wh;
    if (auto it = FEnergy.find(key); it != FEnergy.end()) wh = it->second;
    wh.resize(count, 0);
    // With nothing stored, the values are synthetic: 12345678 + P·1000 + S·100 + k. For example, P
    // 0x00 and S 0x01 give 12345778..12345781.
    for (size_t k = 0; k < count && FEnergy.find(key) == FEnergy.end(); ++k)
      wh[k] = 12345678 + R[2] * 1000 + R[3] * 100 + static_cast<uint32_t>(k);
    std::string data;
    for (uint32_t v : wh) data += Four(v);
    return Frame(FAddress, data);
  }
  if (code == 0x08 && N >= 3) return Parameter(R[2], N >= 4 ? R[3] : 0);
  // The memory address has 17 bits: byte 2 equal to 0x83 sets bit 16, and bytes 3 and 4 give the
  // rest, so 83 00 10 gives 0x10010. Byte 5 is the count.
  if (code == 0x06 && N >= 6) return Memory((R[2] == 0x83 ? 0x10000u : 0u) | (uint32_t(R[3]) << 8) | R[4], R[5]);
  return Status(1);
}

std::string TMercury230Meter::Parameter(uint8_t AParam, uint8_t ASub) {
  switch (AParam) {
    case 0x00: return Frame(FAddress, {12, 34, 56, 78, 15, 6, 20});
    case 0x02: return Frame(FAddress, {char(FKu >> 8), char(FKu & 0xFF), char(FKi >> 8), char(FKi & 0xFF)});
    case 0x03: return Frame(FAddress, {char(Bcd(FVersion[0])), char(Bcd(FVersion[1])), char(Bcd(FVersion[2]))});
    case 0x04: return Frame(FAddress, {0, 1});
    case 0x05: return Frame(FAddress, {0, char(FAddress)});
    case 0x07: return Frame(FAddress, {char(Bcd(2)), char(Bcd(31)), char(Bcd(3)), char(Bcd(3)), char(Bcd(31)), char(Bcd(10))});
    case 0x09: return Frame(FAddress, {0, 0x12});
    case 0x0A: return Frame(FAddress, std::string(6, '\0'));
    case 0x0B: return Frame(FAddress, {'L', 'a', 'b', '1'});
    case 0x11: {
      auto it = FCurrent.find(ASub);
      return it == FCurrent.end() ? Status(1) : Frame(FAddress, Three(it->second));
    }
    case 0x12: {
      const uint8_t b1 = static_cast<uint8_t>(FConstantCode | (FProfile ? 0x20 : 0) | 0x40);
      return Frame(FAddress, {char(0xA4), char(b1), 0x01, char(FLargeMemory ? 0x80 : 0), 0, 0});
    }
    case 0x13: {
      // From version 7.1 on, the word is the slot (address / 16); before that it is the address's
      // low 16 bits, and flag 0x10 carries bit 16. For slot 5000 the address is 0x13880, the word
      // is 0x1388 (or 0x3880 for older versions), and the flags are 0x10.
      const uint32_t addr = FLastSlot * 16;
      const bool shifted = FVersion[0] > 7 || (FVersion[0] == 7 && FVersion[1] >= 1);
      const uint32_t w = shifted ? (addr >> 4) & 0xFFFF : addr & 0xFFFF;
      const uint8_t flags = static_cast<uint8_t>((FOverflow ? 1 : 0) | (addr > 0xFFFF ? 0x10 : 0));
      return Frame(FAddress, {char(w >> 8), char(w & 0xFF), char(flags), char(Bcd(FLastTime.Hour)),
                              char(Bcd(FLastTime.Minute)), char(Bcd(FLastTime.Day)), char(Bcd(FLastTime.Month)),
                              char(Bcd(FLastTime.Year - 2000)), char(FTi)});
    }
    case 0x14: {
      const unsigned kind = ASub >> 4;
      std::string data;
      if (kind == 0) for (int k = 0; k < 4; ++k) data += Four(100000 + k);              // 1000.00 ...
      else if (kind == 3) for (int k = 0; k < 4; ++k) data += Three(900 + k);           // 0.900 ...
      else if (kind == 4) data = Three(4990);                                           // 49.90 Hz
      else if (kind == 15) for (int k = 0; k < 4; ++k) data += Four(5000000 + k);       // 5000.000 kWh
      else for (int k = 0; k < 3; ++k) data += Three(kind == 2 ? 4000 + k : 22000 + k);
      return Frame(FAddress, data);
    }
    case 0x17:
    case 0x18: return Frame(FAddress, {0, 0x02});
    case 0x1E: return Frame(FAddress, {0, 0});
    case 0x1F: return Frame(FAddress, std::string(12, '\x01'));
    default: return Status(1);
  }
}

std::string TMercury230Meter::Memory(uint32_t AAddress, uint8_t ACount) {
  if (AAddress >= FRing.size()) return Status(1);
  std::string data;
  // The meter answers records 15 bytes each, the 16th memory byte left out.
  for (uint32_t at = AAddress; data.size() < ACount && at + 15 <= FRing.size(); at += 16)
    data.append(reinterpret_cast<const char*>(FRing.data() + at), 15);
  data.resize(ACount, '\xFF');
  return Frame(FAddress, data);
}

std::string TMercury230Meter::Foreign(std::string_view ARequest) {
  // Runs the full Answer, so recorded commands, the open level and the fault counters change as
  // for a real request. The reply then loses its CRC and address and is reframed as coming from
  // FAddress + 1; an empty answer passes through unchanged.
  std::string answer = Answer(ARequest);
  if (answer.size() < 4) return answer;
  answer.resize(answer.size() - 2);
  return Frame(static_cast<uint8_t>(FAddress + 1), answer.substr(1));
}

std::string TMercury230Meter::BreakCheck(std::string AAnswer) const {
  return BreakTrailingCrc16Modbus(std::move(AAnswer));
}

}  // namespace zorvu::sim
