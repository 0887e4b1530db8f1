/*
 * Simulates a Mercury 200 electricity meter on a binary bus, where a frame is a four-byte address,
 * a command byte, data and a Modbus CRC. FStore maps a command, plus a sub-index byte for the
 * commands that take one, to the data the meter reads back. The constructor fills FStore, SetData
 * overrides it, and writes land in it through ApplyWrite. Answer checks the CRC and address, lets
 * Reply build the echo, and then adds a fault, trailing bytes and a preamble. Foreign and
 * BreakCheck give the other-meter and broken-CRC variants. FLock guards all state.
 */
#include "Mercury200Sim.h"
#include "SimCrc.h"

#include <cstdio>

namespace zorvu::sim {

namespace {

// "12 34 AB" as bytes.
std::string Hex(const char* AText) {
  std::string out;
  unsigned value = 0;
  int digits = 0;
  for (const char* p = AText; *p; ++p) {
    const char c = *p;
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    // Anything that is not a hex digit, such as a space, is skipped, and a lone final digit is
    // dropped.
    if (d < 0) continue;
    value = value << 4 | unsigned(d);
    if (++digits == 2) {
      out += char(value);
      value = 0;
      digits = 0;
    }
  }
  return out;
}

// These commands carry a sub-index byte after the command byte, and that byte becomes part of the
// store key.
bool TakesSub(uint8_t ACmd) { return (ACmd >= 0x30 && ACmd <= 0x36) || ACmd == 0x38 || ACmd == 0x86; }

// The key puts the command above the sub-index, so 0x31 with sub 0x32 gives 0x3132. Other commands
// always key with sub 0.
uint16_t Key(uint8_t ACmd, uint8_t ASub) { return uint16_t(ACmd << 8 | (TakesSub(ACmd) ? ASub : 0)); }

struct TSize {
  uint8_t Cmd, Size;
};
// The data bytes of each read answer; a command not listed is not a read.
constexpr TSize kReads[] = {
    {0x20, 4},  {0x21, 7},  {0x22, 2},  {0x23, 2},  {0x24, 1},  {0x25, 1},  {0x26, 2},  {0x27, 16}, {0x28, 6},
    {0x29, 2},  {0x2A, 1},  {0x2B, 7},  {0x2C, 7},  {0x2D, 1},  {0x2E, 1},  {0x2F, 4},  {0x30, 16}, {0x31, 16},
    {0x32, 16}, {0x33, 16}, {0x34, 7},  {0x35, 7},  {0x36, 3},  {0x38, 16}, {0x60, 1},  {0x61, 7},  {0x62, 7},
    {0x63, 7},  {0x65, 2},  {0x66, 3},  {0x67, 4},  {0x68, 2},  {0x69, 6},  {0x6A, 2},  {0x6B, 7},  {0x6D, 1},
    {0x6E, 16}, {0x6F, 1},  {0x80, 1},  {0x81, 10}, {0x82, 1},  {0x85, 16}, {0x86, 4},
};
// The data bytes each write carries; the request is five header bytes, this data and two CRC
// bytes.
constexpr TSize kWrites[] = {
    {0x01, 4}, {0x02, 7}, {0x03, 2}, {0x04, 2}, {0x05, 1}, {0x06, 1}, {0x07, 1},  {0x09, 1},  {0x0A, 1},
    {0x0B, 1}, {0x0C, 2}, {0x0D, 4}, {0x0F, 2}, {0x10, 17}, {0x11, 33}, {0x12, 9}, {0x13, 9}, {0x70, 2},
    {0x71, 1}, {0x73, 1}, {0x74, 1}, {0x75, 1},
};
// Where a write lands: the read command that shows it.
constexpr TSize kShownBy[] = {
    {0x01, 0x20}, {0x02, 0x21}, {0x03, 0x22}, {0x04, 0x23}, {0x05, 0x24}, {0x06, 0x25}, {0x07, 0x2D},
    {0x09, 0x2A}, {0x0A, 0x2E}, {0x0B, 0x60}, {0x0D, 0x67}, {0x0F, 0x68}, {0x70, 0x6A}, {0x71, 0x6D},
    {0x73, 0x6F}, {0x74, 0x80}, {0x75, 0x82},
};

}  // namespace

// Linear search of kReads; 0 means not a read command.
size_t TMercury200Meter::ReadSize(uint8_t ACmd) {
  for (const TSize& s : kReads)
    if (s.Cmd == ACmd) return s.Size;
  return 0;
}

size_t TMercury200Meter::WriteSize(uint8_t ACmd) {
  for (const TSize& s : kWrites)
    if (s.Cmd == ACmd) return s.Size;
  return 0;
}

TMercury200Meter::TMercury200Meter(uint32_t AAddress) : FAddress(AAddress) {
  FStore[Key(0x20, 0)] = Hex("00 00 00 2A");
  FStore[Key(0x21, 0)] = Hex("02 14 35 20 05 03 24");  // Tuesday 5 March 2024, 14:35:20
  FStore[Key(0x22, 0)] = Hex("12 34");
  FStore[Key(0x23, 0)] = Hex("05 00");
  FStore[Key(0x24, 0)] = Hex("00");
  FStore[Key(0x25, 0)] = Hex("03");
  FStore[Key(0x26, 0)] = Hex("01 50");
  FStore[Key(0x27, 0)] = Hex("00 01 23 45 00 00 00 99 00 00 10 00 FF FF FF FF");
  FStore[Key(0x28, 0)] = Hex("06 01 12 15 03 24");
  FStore[Key(0x29, 0)] = Hex("03 10");
  FStore[Key(0x2A, 0)] = Hex("FF");
  FStore[Key(0x2B, 0)] = Hex("01 08 00 00 04 03 24");
  FStore[Key(0x2C, 0)] = Hex("01 08 05 00 04 03 24");
  FStore[Key(0x2D, 0)] = Hex("00");
  FStore[Key(0x2E, 0)] = Hex("04");
  FStore[Key(0x2F, 0)] = Hex("00 12 D6 87");
  FStore[Key(0x60, 0)] = Hex("01");
  FStore[Key(0x61, 0)] = Hex("05 10 00 00 01 03 24");
  FStore[Key(0x62, 0)] = Hex("05 10 30 00 01 03 24");
  FStore[Key(0x63, 0)] = Hex("23 01 05 12 00 12 34");
  FStore[Key(0x65, 0)] = Hex("55 AA");
  FStore[Key(0x66, 0)] = Hex("15 03 24");
  FStore[Key(0x67, 0)] = Hex("05 06 07 08");
  FStore[Key(0x68, 0)] = Hex("10 85");
  FStore[Key(0x69, 0)] = Hex("00 12 34 00 00 56");
  FStore[Key(0x6A, 0)] = Hex("FB 00");
  FStore[Key(0x6B, 0)] = Hex("05 09 00 00 02 03 24");
  FStore[Key(0x6D, 0)] = Hex("55");
  FStore[Key(0x6E, 0)] = Hex("00 10 00 00 00 20 00 AA 00 30 00 00 00 40 00 00");
  FStore[Key(0x6F, 0)] = Hex("55");
  FStore[Key(0x80, 0)] = Hex("55");
  FStore[Key(0x81, 0)] = Hex("49 98 00 03 00 00 00 00 00 00");
  FStore[Key(0x82, 0)] = Hex("02");
  FStore[Key(0x85, 0)] = Hex("00 00 45 67 00 00 00 11 FF FF FF FF 00 00 00 00");
  FStore[Key(0x86, 0)] = Hex("00 00 12 34");
  // Holidays: 1 January and 8 March, the rest unprogrammed.
  FStore[Key(0x30, 0)] = Hex("01 01 08 03 FF FF FF FF FF FF FF FF FF FF FF FF");
  // Sub-index 1 of the holiday table is wholly unprogrammed.
  FStore[Key(0x30, 1)] = std::string(16, '\xFF');
  // Tariff zones of every month and day type: four zones, the other four unprogrammed.
  for (int m = 1; m <= 12; ++m)
    for (int d = 0; d <= 7; ++d) {
      std::string zones;
      for (int z = 0; z < 4; ++z) {
        // Each zone is two bytes: the start hour with the tariff index in the top two bits, then
        // the minute. The four unused zones are 0xFF.
        zones += char((z << 6) | Bcd(6 + 4 * z));  // tariff z + 1 from 06, 10, 14, 18 h
        zones += char(Bcd(z * 15));
      }
      zones += std::string(8, '\xFF');
      // The sub-index puts the month in the high nibble and the day type in the low one, so March
      // with day type 2 is 0x32.
      FStore[Key(0x31, uint8_t(m * 16 + d))] = zones;
    }
  // Month slices: tariff t of month m is m * 1000 + t (BCD, tens of Wh); 15 is this month.
  for (uint8_t cmd : {uint8_t(0x32), uint8_t(0x38)})
    for (int m = 0; m <= 15; ++m) {
      std::string data;
      for (int t = 1; t <= 4; ++t) {
        const int v = (m + 1) * 1000 + t + (cmd == 0x38 ? 500 : 0);
        // Each tariff is four bytes, two zero bytes and then the value as four BCD digits, so four
        // tariffs fill the 16 bytes a read returns.
        data += {0, 0, char(Bcd(v / 100)), char(Bcd(v % 100))};
      }
      FStore[Key(cmd, uint8_t(m))] = data;
    }
  // Maximums: value, when (hour, minute, second, day, month, year), two spare bytes, twice.
  const char* maximums[] = {"24 50 10 00 00 01 03 24 00 00 23 90 11 00 00 02 03 24",
                            "12 34 10 00 00 01 03 24 00 00 05 00 11 00 00 02 03 24",
                            "03 21 10 00 00 01 03 24 00 00 02 50 11 00 00 02 03 24"};
  // Each sample string has 18 bytes and is cut to the 16 that a 0x33 read returns.
  for (uint8_t k = 0; k < 3; ++k) FStore[Key(0x33, k)] = Hex(maximums[k]).substr(0, 16);
  // Event buffers: record e switched off (odd) or on (even), at e:00 on 1 March 2024.
  for (uint8_t cmd : {uint8_t(0x34), uint8_t(0x35)})
    for (int e = 0; e < 64; ++e)
      FStore[Key(cmd, uint8_t(e))] = {char(e % 2), char(Bcd(e % 24)), 0, 0, char(Bcd(1)), char(Bcd(3)), char(Bcd(24))};
}

std::string TMercury200Meter::Frame(uint32_t AAddress, uint8_t ACmd, const std::string& AData) {
  std::string frame = {char(AAddress >> 24), char(AAddress >> 16), char(AAddress >> 8), char(AAddress), char(ACmd)};
  frame += AData;
  return WithCrc16Modbus(std::move(frame));
}

void TMercury200Meter::SetData(uint8_t ACmd, uint8_t ASub, std::string AData) {
  std::lock_guard<std::mutex> lock(FLock);
  FStore[Key(ACmd, ASub)] = std::move(AData);
}

std::string TMercury200Meter::Data(uint8_t ACmd, uint8_t ASub) const {
  std::lock_guard<std::mutex> lock(FLock);
  auto it = FStore.find(Key(ACmd, ASub));
  // An unset key reads as zeros of the command's read size, or as an empty string for a command
  // that is not a read.
  return it == FStore.end() ? std::string(ReadSize(ACmd), '\0') : it->second;
}

void TMercury200Meter::SetProfile(int AYear, int AMonth, int ADay, int AHalfHour, uint16_t AValue) {
  char key[16];
  // Profile entries are keyed by the date and half-hour index as text, so 2024, 3, 5 with
  // half-hour 17 gives "2024030517".
  std::snprintf(key, sizeof key, "%04d%02d%02d%02d", AYear, AMonth, ADay, AHalfHour);
  std::lock_guard<std::mutex> lock(FLock);
  FProfile[key] = AValue;
}

void TMercury200Meter::SetPreamble(size_t ACount) {
  std::lock_guard<std::mutex> lock(FLock);
  FPreamble = ACount;
}

void TMercury200Meter::SetFault(TFault AFault, int ATimes) {
  std::lock_guard<std::mutex> lock(FLock);
  FFault = AFault;
  FFaultTimes = ATimes;
}

void TMercury200Meter::SetTrailing(std::string ABytes) {
  std::lock_guard<std::mutex> lock(FLock);
  FTrailing = std::move(ABytes);
}

std::vector<TMercury200Meter::TWrite> TMercury200Meter::Writes() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FWrites;
}

size_t TMercury200Meter::RequestLength(std::string_view B) const {
  if (B.size() < 5) return 0;
  const uint8_t cmd = static_cast<uint8_t>(B[4]);
  size_t length = 0;
  // A profile read is 11 bytes: address, command, four parameter bytes and the CRC. A write is 7
  // bytes plus its data size, a read with a sub-index is 8 bytes and a plain read is 7.
  if (cmd == 0x37) length = 11;
  else if (WriteSize(cmd)) length = 7 + WriteSize(cmd);
  else if (TakesSub(cmd)) length = 8;
  else if (ReadSize(cmd)) length = 7;
  // A known command waits until its whole length is buffered.
  if (length) return B.size() >= length ? length : 0;
  // Unknown: the first prefix whose CRC checks.
  for (size_t n = 7; n <= B.size(); ++n)
    if (Crc16Modbus(B.substr(0, n)) == 0) return n;
  // When no prefix checks, more than 64 buffered bytes are taken whole as one request, so the
  // buffer cannot grow without end. Up to 64 bytes it waits for more.
  return B.size() > 64 ? B.size() : 0;
}

std::string TMercury200Meter::Answer(std::string_view ARequest) {
  std::lock_guard<std::mutex> lock(FLock);
  // A request is accepted when the CRC over the whole frame is zero. Reply gets the length without
  // the two CRC bytes.
  if (ARequest.size() < 7 || Crc16Modbus(ARequest) != 0) return {};
  const auto* req = reinterpret_cast<const uint8_t*>(ARequest.data());
  const uint32_t address = uint32_t(req[0]) << 24 | uint32_t(req[1]) << 16 | uint32_t(req[2]) << 8 | req[3];
  if (address != FAddress) return {};
  std::string answer = Reply(req, ARequest.size() - 2);
  if (answer.empty()) return answer;
  const bool faulty = FFault != TFault::None;
  if (faulty) {
    std::string body = answer.substr(0, answer.size() - 2);
    // WrongEcho adds one to the echoed command byte, and any other fault adds a zero data byte.
    // Either way the answer gets a fresh CRC, so only its content is wrong.
    if (FFault == TFault::WrongEcho) body[4] = char(body[4] + 1);
    else body += '\x00';
    answer = Frame(FAddress, uint8_t(body[4]), body.substr(5));
    // A positive count lasts that many answers and then clears the fault. Zero or less keeps the
    // fault until SetFault changes it.
    if (FFaultTimes > 0 && --FFaultTimes == 0) FFault = TFault::None;
  } else {
    // Trailing bytes follow only answers without a fault, while the 0xFF preamble precedes every
    // answer.
    answer += FTrailing;
  }
  return std::string(FPreamble, '\xFF') + answer;
}

std::string TMercury200Meter::Reply(const uint8_t* R, size_t N) {
  const uint8_t cmd = R[4];
  // A write is taken only at its exact data length. It is logged for Writes, applied to the store
  // and answered with an empty echo.
  if (const size_t size = WriteSize(cmd); size && N == 5 + size) {
    const std::string data(reinterpret_cast<const char*>(R + 5), size);
    FWrites.push_back({cmd, data});
    ApplyWrite(cmd, data);
    return Frame(FAddress, cmd, "");
  }
  // A profile read needs the four parameter bytes after the command; a shorter one gets no answer.
  if (cmd == 0x37) return N >= 9 ? Frame(FAddress, cmd, Profile(R + 5)) : std::string();
  const size_t size = ReadSize(cmd);
  if (!size) return {};
  // A sub-index command sent without its byte reads sub-index 0.
  const uint8_t sub = TakesSub(cmd) && N >= 6 ? R[5] : 0;
  auto it = FStore.find(Key(cmd, sub));
  std::string data = it == FStore.end() ? std::string() : it->second;
  // The stored data is padded with zeros or cut to the read size.
  data.resize(size, '\0');
  return Frame(FAddress, cmd, data);
}

void TMercury200Meter::ApplyWrite(uint8_t ACmd, const std::string& AData) {
  if (ACmd == 0x10) {
    // The 17-byte holiday write carries its sub-index in its last byte.
    FStore[Key(0x30, uint8_t(AData[16]))] = AData.substr(0, 16);
    return;
  }
  if (ACmd == 0x11) {
    // The 33-byte zone write names the 0x31 sub-index in its last byte, and only its first 16
    // bytes are stored.
    FStore[Key(0x31, uint8_t(AData[32]))] = AData.substr(0, 16);
    return;
  }
  for (const TSize& s : kShownBy)
    if (s.Cmd == ACmd) {
      // Other writes replace the read they show, cut to that read's size: a 0x02 write of seven
      // bytes becomes what 0x21 returns. A write missing from kShownBy is only logged.
      FStore[Key(s.Size, 0)] = AData.substr(0, ReadSize(s.Size));
      return;
    }
}

std::string TMercury200Meter::Profile(const uint8_t* C) {
  auto bcd = [](uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); };
  // The first parameter counts four-hour blocks from 0x10: 0x12 gives hour 8, so half-hours 16 to
  // 23 are read.
  const int hour = (C[0] - 0x10) * 4;
  char day[16];
  // Day, month and year follow as BCD bytes, with the year counted from 2000.
  std::snprintf(day, sizeof day, "%04d%02d%02d", 2000 + bcd(C[3]), bcd(C[2]), bcd(C[1]));
  std::string data;
  for (int r = 0; r < 8; ++r) {
    char key[20];
    std::snprintf(key, sizeof key, "%s%02d", day, hour * 2 + r);
    auto it = FProfile.find(key);
    const uint16_t v = it == FProfile.end() ? 0xFFFF : it->second;
    // Each half-hour is four bytes, the value low byte first and then two zeros; a half-hour never
    // set reads 0xFFFF.
    data += {char(v & 0xFF), char(v >> 8), 0, 0};
  }
  return data;
}

std::string TMercury200Meter::Foreign(std::string_view ARequest) {
  std::lock_guard<std::mutex> lock(FLock);
  if (ARequest.size() < 7 || Crc16Modbus(ARequest) != 0) return {};
  // Another meter's answer: nothing lands in this one's store.
  if (WriteSize(uint8_t(ARequest[4]))) return Frame(FAddress + 1, uint8_t(ARequest[4]), "");
  std::string answer = Reply(reinterpret_cast<const uint8_t*>(ARequest.data()), ARequest.size() - 2);
  if (answer.size() < 7) return answer;
  // The read answer is reframed with the next address, keeping the command and data and replacing
  // the CRC.
  return Frame(FAddress + 1, uint8_t(answer[4]), answer.substr(5, answer.size() - 7));
}

std::string TMercury200Meter::BreakCheck(std::string AAnswer) const {
  return BreakTrailingCrc16Modbus(std::move(AAnswer));
}

}  // namespace zorvu::sim
