/*
 * Simulates a SET-4TM family meter behind the kit's peer. RequestLength finds where a request ends
 * from its function code, or else from the first prefix whose CRC checks. Answer and Foreign take
 * FLock and pass the whole request to AnswerLocked, which checks the CRC and address and applies a
 * scripted error status. Otherwise Data dispatches by function to the session, the commands,
 * Energy, Parameter, Journal or the profile rings. The setters fill maps and fields that these
 * handlers consult before their built-in answers.
 */
#include "SetSim.h"
#include "SimCrc.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace zorvu::sim {

namespace {

// Encodes the value's last two decimal digits as BCD: 26 gives 0x26 and 123 gives 0x23.
uint8_t Bcd(int AValue) { return static_cast<uint8_t>(((AValue / 10) % 10) << 4 | (AValue % 10)); }

// Long and Word are big-endian; Three keeps only six bits of its top byte, so 23000 (0x0059D8)
// gives 00 59 D8.
std::string Long(uint32_t V) { return {char(V >> 24), char(V >> 16), char(V >> 8), char(V)}; }
std::string Word(uint16_t V) { return {char(V >> 8), char(V)}; }
std::string Three(uint32_t V) { return {char((V >> 16) & 0x3F), char(V >> 8), char(V)}; }

// Seven BCD bytes of a time stamp: second, minute, hour, weekday, day, month, year.
std::string Stamp(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond) {
  return {char(Bcd(ASecond)), char(Bcd(AMinute)), char(Bcd(AHour)), char(Bcd(1)),
          char(Bcd(ADay)),    char(Bcd(AMonth)),  char(Bcd(AYear % 100))};
}

// Kinds 33, 34 and 35 answer energy reads with 32 bytes instead of 16.
bool Wide(int AKind) { return AKind == 33 || AKind == 34 || AKind == 35; }

}  // namespace

TSetMeter::TSetMeter(int AKind, uint32_t AAddress, bool AExtended)
    : FKind(AKind), FAddress(AAddress), FExtended(AExtended) {
  // Kinds 25, 36 and 37 get a 32768-byte ring and the others 65536; all three rings start as 0xFF
  // bytes.
  const bool small = AKind == 25 || AKind == 36 || AKind == 37;
  FRingSize = (small ? 4096u : 8192u) * 8;
  for (auto& ring : FRings) ring.assign(FRingSize, 0xFF);
}

std::string TSetMeter::Frame(const std::string& AData, uint32_t AAddress) const {
  std::string frame;
  // The extended form is 0xFC and the 32-bit address big-endian; the short form is the address's
  // low byte. The CRC goes last, low byte first.
  if (FExtended) frame = std::string(1, '\xFC') + Long(AAddress);
  else frame = std::string(1, char(AAddress));
  frame += AData;
  return WithCrc16Modbus(std::move(frame));
}

void TSetMeter::SetPassword(const std::string& APassword) {
  std::lock_guard<std::mutex> lock(FLock);
  FPassword = APassword;
}
void TSetMeter::SetParameter(uint8_t AParam, uint16_t ASub, std::string AData) {
  std::lock_guard<std::mutex> lock(FLock);
  // The key holds Param in bits 16..23 and the sub-parameter below it, so 0xFFFF marks a read
  // without one; Parameter looks up the same key.
  FParameters[uint32_t(AParam) << 16 | ASub] = std::move(AData);
}
void TSetMeter::SetJournalRecord(uint8_t AJournal, uint8_t ARecord, std::string AData) {
  std::lock_guard<std::mutex> lock(FLock);
  FJournalRecords[uint16_t(AJournal << 8 | ARecord)] = std::move(AData);
}
void TSetMeter::SetEnergy(uint8_t ACode, uint8_t AParam, uint16_t ASub, std::vector<uint32_t> ACounts) {
  std::lock_guard<std::mutex> lock(FLock);
  FEnergy[uint32_t(ACode) << 24 | uint32_t(AParam) << 16 | ASub] = std::move(ACounts);
}
void TSetMeter::SetFloat(uint16_t ASub, std::vector<float> AValues) {
  std::lock_guard<std::mutex> lock(FLock);
  FFloats[ASub] = std::move(AValues);
}
void TSetMeter::SetConstantCode(uint8_t ACode) {
  std::lock_guard<std::mutex> lock(FLock);
  FConstantCode = ACode;
}
void TSetMeter::SetRatios(uint16_t AKn, uint16_t AKi) {
  std::lock_guard<std::mutex> lock(FLock);
  FKn = AKn;
  FKi = AKi;
}
void TSetMeter::SetIntegration(int AArray, uint8_t ATi) {
  std::lock_guard<std::mutex> lock(FLock);
  FTi[AArray % 3] = ATi;
}

void TSetMeter::SetArrayState(int AArray, uint16_t APointer, int AYear, int AMonth, int ADay, int AHour, int AMinute,
                              bool AOverflow) {
  std::lock_guard<std::mutex> lock(FLock);
  const int a = AArray % 3;
  FPointer[a] = APointer;
  FSlice[a][0] = AYear;
  FSlice[a][1] = AMonth;
  FSlice[a][2] = ADay;
  FSlice[a][3] = AHour;
  FSlice[a][4] = AMinute;
  FOverflow[a] = AOverflow;
}

void TSetMeter::WriteHours(int AArray, uint32_t AAddr, int AYear, int AMonth, int ADay, int AHour, int AHours,
                           uint16_t (*AValue)(int, int, int)) {
  std::lock_guard<std::mutex> lock(FLock);
  const int a = AArray % 3;
  // HourBlock(30) is (60 / 30 + 1) × 8 = 24 bytes: an 8-byte header and two 8-byte slices.
  // Addresses wrap at the largest multiple of the block inside the ring (65520 of 65536 for Ti
  // 30), so a block never runs past the end.
  const uint32_t hb = HourBlock(FTi[a]);
  const uint32_t used = FRingSize / hb * hb;
  std::tm tm{};
  tm.tm_year = AYear - 1900;
  tm.tm_mon = AMonth - 1;
  tm.tm_mday = ADay;
  tm.tm_hour = AHour;
  // timegm and gmtime_r both treat the start as UTC, so stepping by 3600 s gives each hour once,
  // with no daylight-saving jumps.
  std::time_t at = timegm(&tm);
  uint32_t addr = AAddr % used;
  auto put = [&](uint8_t AByte) {
    FRings[a][addr] = AByte;
    addr = (addr + 1) % used;
  };
  for (int h = 0; h < AHours; ++h, at += 3600) {
    std::tm t{};
    gmtime_r(&at, &t);
    // The header holds hour, day, month and two-digit year in BCD, then 0x5A and 0x00, followed by
    // the low byte of their sum and a zero byte.
    const uint8_t header[6] = {Bcd(t.tm_hour), Bcd(t.tm_mday), Bcd(t.tm_mon + 1), Bcd(t.tm_year % 100), 0x5A, 0x00};
    unsigned sum = 0;
    for (uint8_t b : header) {
      put(b);
      sum += b;
    }
    put(uint8_t(sum & 0xFF));
    put(0);
    // There are 60 / Ti slices per hour, each of four big-endian words from AValue.
    for (int s = 0; s < int(60 / FTi[a]); ++s)
      for (int w = 0; w < 4; ++w) {
        const uint16_t v = AValue(h, s, w);
        put(uint8_t(v >> 8));
        put(uint8_t(v));
      }
  }
}

void TSetMeter::CorruptHeader(int AArray, uint32_t AAddr) {
  std::lock_guard<std::mutex> lock(FLock);
  // Byte 6 of a header is its sum byte, so flipping its low bit makes the header disagree with its
  // sum.
  FRings[AArray % 3][(AAddr + 6) % FRingSize] ^= 0x01;
}

void TSetMeter::ForceStatus(uint8_t AStatus, int ATimes, int AFunction) {
  std::lock_guard<std::mutex> lock(FLock);
  // The status is sent in place of the next ATimes answers of the chosen function.
  FForcedStatus = AStatus;
  FForcedTimes = ATimes;
  FForcedFunction = AFunction;
}
void TSetMeter::SetTrailing(std::string ABytes) {
  std::lock_guard<std::mutex> lock(FLock);
  FTrailing = std::move(ABytes);
}
std::vector<std::string> TSetMeter::Commands() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FCommands;
}
std::vector<std::string> TSetMeter::Passwords() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FPasswords;
}

size_t TSetMeter::RequestLength(std::string_view B) const {
  const size_t head = FExtended ? 5 : 1;
  // head is the address part (1 byte, or 0xFC and four); n counts the bytes after it, function
  // code included, and two CRC bytes follow. For example, a short address with function 0x05 gives
  // 1 + 3 + 2 = 6 bytes. A return of 0 means wait for more.
  if (B.size() < head + 1) return 0;
  const uint8_t code = static_cast<uint8_t>(B[head]);
  size_t n = 0;
  switch (code) {
    case 0x00:
    case 0x02: n = 1; break;
    case 0x01: n = 7; break;
    case 0x03:
      if (B.size() < head + 2) return 0;
      // A clock set (0x0D) carries three bytes after the code and sub-function; other commands
      // carry four.
      n = B[head + 1] == 0x0D ? 5 : 6;
      break;
    case 0x05:
    case 0x09: n = 3; break;
    case 0x06: n = 5; break;
    case 0x0A: n = 6; break;
    case 0x08:
      if (B.size() < head + 2) return 0;
      if (B[head + 1] == 0x1B) {
        n = 4;
        break;
      }
      // With or without the sub-parameter byte: the prefix whose CRC checks.
      for (size_t m : {size_t(2), size_t(3)})
        if (B.size() >= head + m + 2 && Crc16Modbus(B.substr(0, head + m + 2)) == 0) return head + m + 2;
      // If neither length checks, head + 5 bytes are taken so that the frame is consumed and then
      // refused by its CRC.
      return B.size() >= head + 5 ? head + 5 : 0;
    default:
      // For other codes, takes the shortest prefix of at least head + 3 bytes whose CRC over
      // itself is 0, which is what a frame ending in its own Modbus CRC gives. Past 64 bytes with
      // no match, all the bytes are taken.
      for (size_t total = head + 3; total <= B.size(); ++total)
        if (Crc16Modbus(B.substr(0, total)) == 0) return total;
      return B.size() > 64 ? B.size() : 0;
  }
  return B.size() >= head + n + 2 ? head + n + 2 : 0;
}

std::string TSetMeter::Answer(std::string_view ARequest) {
  std::lock_guard<std::mutex> lock(FLock);
  return AnswerLocked(ARequest, FAddress);
}

std::string TSetMeter::Foreign(std::string_view ARequest) {
  std::lock_guard<std::mutex> lock(FLock);
  return AnswerLocked(ARequest, FAddress + 1);
}

std::string TSetMeter::AnswerLocked(std::string_view ARequest, uint32_t AReplyAddress) {
  const size_t head = FExtended ? 5 : 1;
  // The CRC over a frame with its own CRC appended is 0, so this checks the whole request.
  if (ARequest.size() < head + 3 || Crc16Modbus(ARequest) != 0) return {};
  const auto* req = reinterpret_cast<const uint8_t*>(ARequest.data());
  if (FExtended) {
    if (req[0] != 0xFC) return {};
    const uint32_t to = uint32_t(req[1]) << 24 | uint32_t(req[2]) << 16 | uint32_t(req[3]) << 8 | req[4];
    if (to != FAddress) return {};
  } else if (req[0] != (FAddress & 0xFF) && req[0] != 0) {
    return {};
  }
  std::string data;
  // Without a chosen function, the forced status hits every function except 0x00, the link test;
  // each use counts one off FForcedTimes.
  const bool forced = FForcedFunction < 0 ? req[head] != 0x00 : req[head] == FForcedFunction;
  if (forced && FForcedTimes > 0) {
    --FForcedTimes;
    data = std::string(1, char(FForcedStatus));
  } else {
    // The size passed leaves out the address part and the CRC.
    data = Data(req + head, ARequest.size() - head - 2);
  }
  std::string answer = Frame(data, AReplyAddress);
  // Trailing bytes follow only answers with data or the single 0 status, never a one-byte error
  // status.
  if (data.size() > 1 || data == std::string(1, '\0')) answer += FTrailing;
  return answer;
}

size_t TSetMeter::EnergyLength(uint8_t AParam) const {
  // Params 0x0A and 0x0B read one 4-byte count; other params read four counts, or eight on the
  // wide kinds.
  if (AParam == 0x0A || AParam == 0x0B) return 4;
  return Wide(FKind) ? 32 : 16;
}

std::string TSetMeter::Energy(uint8_t ACode, uint8_t AParam, uint16_t ASub) {
  const size_t count = EnergyLength(AParam) / 4;
  std::vector<uint32_t> values;
  // Set counts take precedence; otherwise count k is 10000 × (k + 1) + Param, so Param 1 on a
  // narrow kind gives 10001, 20001, 30001, 40001.
  if (auto it = FEnergy.find(uint32_t(ACode) << 24 | uint32_t(AParam) << 16 | ASub); it != FEnergy.end())
    values = it->second;
  else
    for (size_t k = 0; k < count; ++k) values.push_back(10000u * uint32_t(k + 1) + AParam);
  // Set lists are padded with zeros or cut to the length this kind answers with.
  values.resize(count, 0);
  std::string out;
  for (uint32_t v : values) out += Long(v);
  return out;
}

std::string TSetMeter::Journal(uint8_t AParam, uint8_t ARecord) {
  if (AParam == 0x00) {
    // Param 0 answers with the host's local time as a stamp followed by a zero byte.
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return Stamp(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec) + '\x00';
  }
  if (auto it = FJournalRecords.find(uint16_t(AParam << 8 | ARecord)); it != FJournalRecords.end()) return it->second;
  // Record R of journal P: an event at 10:P:R on 1.2.2026 and, for a pair, its end an hour later.
  const int minute = AParam % 60, second = ARecord % 60;
  std::string first = Stamp(2026, 2, 1, 10, minute, second);
  std::string second7 = Stamp(2026, 2, 1, 11, minute, second);
  size_t length = 14;
  // Built-in records are 14 bytes (start and end stamps), or 7 for the journals named here; 0x3C,
  // 0x55 and 0x57 upwards get status 1 whatever the length.
  if (AParam <= 0x06 && AParam >= 0x03) length = 7;
  if ((AParam >= 0x3D && AParam <= 0x3F) || AParam == 0x4B || AParam == 0x54) length = 7;
  if (AParam == 0x3C || AParam == 0x55 || AParam >= 0x57) return std::string(1, '\x01');
  return (first + second7).substr(0, length);
}

std::string TSetMeter::Parameter(uint8_t AParam, const uint8_t* M, size_t N) {
  // sub is the byte after Param, or 0xFF when there is none; the override key then uses 0xFFFF,
  // and 0x1B is never overridden.
  const uint8_t sub = N > 0 ? M[0] : 0xFF;
  const bool hasSub = N > 0;
  if (AParam != 0x1B)
    if (auto it = FParameters.find(uint32_t(AParam) << 16 | (hasSub ? sub : 0xFFFF)); it != FParameters.end())
      return it->second;
  switch (AParam) {
    case 0x00: return Long(123456) + std::string{0x31, 0x12, 0x19};
    case 0x02: return Word(FKn) + Word(FKi) + std::string(6, '\0');
    case 0x03: return hasSub && sub != 0 ? std::string{0x1A, 0x2B, 0x00} : std::string{0x01, 0x02, 0x15};
    case 0x04: {
      const int a = hasSub ? sub % 3 : 0;
      const int* s = FSlice[a];
      // Minute (top bit set on overflow), hour, day, month and two-digit year in BCD, then the
      // pointer big-endian.
      std::string out = {char(Bcd(s[4]) | (FOverflow[a] ? 0x80 : 0)), char(Bcd(s[3])), char(Bcd(s[2])),
                         char(Bcd(s[1])), char(Bcd(s[0] % 100))};
      return out + Word(FPointer[a]);
    }
    case 0x05:
      // Two bytes from the first SET-4TM and for sub-parameter 0; the others give all four,
      // the kinds that ask without a sub-parameter too.
      if (FKind == 31 || (hasSub && sub == 0)) return {0, char(FAddress & 0xFF)};
      return Long(FAddress);
    case 0x06: return {0, char(FTi[hasSub ? sub % 3 : 0])};
    case 0x07: return {char(Bcd(2)), char(Bcd(7)), char(Bcd(3))};
    case 0x08: return {char(Bcd(3)), char(Bcd(7)), char(Bcd(10))};
    case 0x0A: {
      // Five bytes by default, four on kind 31 or for sub 2 or 3, and sixteen for sub 4; every
      // byte is zero except byte 1.
      size_t length = FKind == 31 ? 4 : 5;
      if (hasSub && (sub == 2 || sub == 3)) length = 4;
      if (hasSub && sub == 4) length = 16;
      std::string out(length, '\0');
      out[1] = 0x08;
      return out;
    }
    case 0x0B: return std::string("Lab") + std::string(13, '\0');
    case 0x0E: return Stamp(2026, 1, 1, 0, 0, 0).substr(1, 6) + '\x43';
    case 0x12: return {0x14, char(0x40 | (FConstantCode & 0x0F)), 0x00};
    case 0x01: return {0x00, 0x19};
    case 0x09: return {0x05, 0x12};
    case 0x0D: return Long(10000) + Long(20000) + Long(30000) + Long(40000);
    case 0x15: return {0x01, 0x13, char(0x88)};
    case 0x11:
    case 0x14: {
      const std::time_t now = std::time(nullptr);
      std::tm tm{};
      localtime_r(&now, &tm);
      // sub is 0xFF when no sub-parameter was sent, so such a request falls through to the
      // three-byte value.
      if (sub == 0x50) return Stamp(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec) + '\x00';
      if (sub == 0xF0) return Long(50000) + Long(60000) + Long(70000) + Long(80000);
      return Three(23000);  // 230.00 V with Kn 1
    }
    case 0x1B: {
      // Here the SubParam is two bytes big-endian; below 0x0200 one float is sent, else four.
      // Missing floats default to (sub & 0xFF) + 100 + k, so sub 0x0203 gives 103, 104, 105, 106.
      const uint16_t s = N >= 2 ? uint16_t(M[0] << 8 | M[1]) : 0;
      const size_t count = s < 0x0200 ? 1 : 4;
      std::vector<float> values;
      if (auto it = FFloats.find(s); it != FFloats.end()) values = it->second;
      for (size_t k = values.size(); k < count; ++k) values.push_back(float((s & 0xFF) + 100 + k));
      std::string out;
      for (size_t k = 0; k < count; ++k) {
        uint32_t bits = 0;
        std::memcpy(&bits, &values[k], 4);
        // Each float's bits are sent low byte first.
        out += std::string{char(bits), char(bits >> 8), char(bits >> 16), char(bits >> 24)};
      }
      return out;
    }
    default: return std::string(1, '\x01');
  }
}

std::string TSetMeter::Data(const uint8_t* R, size_t N) {
  const uint8_t code = R[0];
  if (code == 0x00) return std::string(1, '\0');
  if (code == 0x01) {
    // A request too short for six password bytes gives an empty password, which never equals the
    // six-byte expected one.
    std::string given(reinterpret_cast<const char*>(R + 1), N >= 7 ? 6 : 0);
    FPasswords.push_back(given);
    std::string expected = FPassword.substr(0, 6);
    expected.resize(6, '\0');
    const bool ok = given == expected;
    FCommands.push_back(ok ? "open ok" : "open refused");
    // A refused attempt leaves an already open session open.
    FOpen = FOpen || ok;
    return std::string(1, ok ? '\0' : '\x03');
  }
  if (code == 0x02) {
    FOpen = false;
    return std::string(1, '\0');
  }
  // Every code below needs an open session; without one the answer is status 5.
  if (!FOpen) return std::string(1, '\x05');
  if (code == 0x03 && N >= 2) {
    if (R[1] == 0x08) {
      FCommands.push_back("fix");
      return std::string(1, '\0');
    }
    if (R[1] == 0x0D && N >= 5) {
      char text[32];
      // Printed as hours:minutes:seconds from the request's bytes 4, 3 and 2.
      std::snprintf(text, sizeof text, "clock %02X:%02X:%02X", R[4], R[3], R[2]);
      FCommands.push_back(text);
      return std::string(1, '\0');
    }
    return std::string(1, '\x01');
  }
  // Function 0x05 sends the sub-parameter before Param; 0x0A sends a two-byte big-endian sub and
  // then Param.
  if (code == 0x05 && N >= 3) return Energy(0x05, R[2], R[1]);
  if (code == 0x0A && N >= 6) return Energy(0x0A, R[3], uint16_t(R[1] << 8 | R[2]));
  if (code == 0x08 && N >= 2) return Parameter(R[1], R + 2, N - 2);
  if (code == 0x09 && N >= 3) return Journal(R[1], R[2]);
  if (code == 0x06 && N >= 5) {
    // Codes 0x03, 0x08 and 0x09 select arrays 0, 1 and 2; the address follows as two big-endian
    // bytes, then a byte count.
    const int a = R[1] == 0x03 ? 0 : R[1] == 0x08 ? 1 : R[1] == 0x09 ? 2 : -1;
    const uint32_t addr = uint32_t(R[2]) << 8 | R[3];
    if (a < 0 || addr >= FRingSize) return std::string(1, '\x01');
    char text[48];
    std::snprintf(text, sizeof text, "memory %d %u %u", a, addr, R[4]);
    FCommands.push_back(text);
    std::string out;
    // A read that runs past the ring's end continues at its start.
    for (uint32_t i = 0; i < R[4]; ++i) out += char(FRings[a][(addr + i) % FRingSize]);
    return out;
  }
  return std::string(1, '\x01');
}

std::string TSetMeter::BreakCheck(std::string AAnswer) const {
  // Only the CRC's low byte is changed, until no prefix of the answer checks.
  return BreakTrailingCrc16Modbus(std::move(AAnswer));
}

}  // namespace zorvu::sim
