/*
 * Simulates a data concentrator on a binary, length-framed, CRC-checked protocol. RequestLength
 * frames the incoming bytes by the length word at offset 2. Answer and Foreign take the mutex and
 * hand the request to Reply, which validates it, records its function and picks the answer by
 * function code. Frame wraps that data in a header, status, local time, control code and CRC.
 * Setters change the configuration and modes under the same mutex while the peer runs, and
 * PasswordSeen and Functions let a test read back what arrived.
 */
#include "UpiSim.h"
#include "SimCrc.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace zorvu::sim {

namespace {

// Reads a big-endian word; the caller makes sure AAt+1 lies inside the text.
uint16_t Be16(std::string_view AText, size_t AAt) {
  return static_cast<uint16_t>((static_cast<uint8_t>(AText[AAt]) << 8) | static_cast<uint8_t>(AText[AAt + 1]));
}
// Writes the high byte first. Put32 and PutFloat build on this, so every data value goes out
// big-endian, while the control code at the end of a frame is written low byte first.
void Put16(std::string& AOut, uint16_t AValue) {
  AOut += static_cast<char>(AValue >> 8);
  AOut += static_cast<char>(AValue & 0xFF);
}
void Put32(std::string& AOut, uint32_t AValue) {
  Put16(AOut, static_cast<uint16_t>(AValue >> 16));
  Put16(AOut, static_cast<uint16_t>(AValue & 0xFFFF));
}
// Sends the float's IEEE-754 bit pattern; memcpy copies the bits without aliasing the float as an
// integer.
void PutFloat(std::string& AOut, float AValue) {
  uint32_t bits = 0;
  std::memcpy(&bits, &AValue, sizeof bits);
  Put32(AOut, bits);
}

// UTF-8 Cyrillic and ASCII to code page 1251.
std::string To1251(const std::string& AText) {
  std::string out;
  for (size_t i = 0; i < AText.size(); ++i) {
    const auto c = static_cast<uint8_t>(AText[i]);
    // ASCII bytes, and a lead byte with nothing after it, are copied unchanged.
    if (c < 0x80 || i + 1 >= AText.size()) {
      out += static_cast<char>(c);
      continue;
    }
    // Decodes a two-byte sequence from 5 bits of the lead byte and 6 of the next one. Example: D0
    // 90 gives (0x10<<6)|0x10 = 0x410, which is sent as 0xC0. Ё and ё map separately, and anything
    // else becomes '?'.
    const unsigned code = ((c & 0x1F) << 6) | (static_cast<uint8_t>(AText[++i]) & 0x3F);
    if (code >= 0x410 && code <= 0x44F) out += static_cast<char>(0xC0 + (code - 0x410));
    else if (code == 0x401) out += '\xA8';
    else if (code == 0x451) out += '\xB8';
    else out += '?';
  }
  return out;
}
// A text field of a fixed width, zero-filled.
std::string Field(const std::string& AText, size_t AWidth) {
  // Text is cut after conversion, so the width counts single-byte characters; shorter text is
  // padded with NUL.
  std::string out = To1251(AText).substr(0, AWidth);
  out.resize(AWidth, '\0');
  return out;
}

}  // namespace

// The default configuration: type codes 5 and 7; meters 1 and 2 with serials 1001/1002 and masks
// 0x0F and 0x70000; and channels 1 and 2, each on its own meter.
TUpiConcentrator::TUpiConcentrator(uint8_t AAddress, std::string APassword)
    : FAddress(AAddress), FPassword(std::move(APassword)) {
  FTypes = {{5, "СЭТ-4ТМ"}, {7, "Меркурий 230"}};
  FMeters = {{1, 5, 1001, 11, 2, 0x0F}, {2, 7, 1002, 12, 2, 0x70000}};
  FChannels = {{1, 1, "Ввод.1"}, {2, 2, "Ввод.2"}};
}

void TUpiConcentrator::SetReplyLength(uint16_t AValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FReplyLength = AValue;
}
void TUpiConcentrator::SetPasswordStatus(uint8_t AValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FPasswordStatus = AValue;
}
void TUpiConcentrator::SetAccessRequired(bool AValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FAccessRequired = AValue;
}
void TUpiConcentrator::CloseAccess() {
  std::lock_guard<std::mutex> lock(FLock);
  FAccessOpen = false;
}
void TUpiConcentrator::SetUnanswered(uint16_t AFunction) {
  std::lock_guard<std::mutex> lock(FLock);
  FUnanswered = AFunction;
}
void TUpiConcentrator::SetMode(TMode AValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FMode = AValue;
}
// Leaves AMode untouched and returns false for any other name.
bool TUpiConcentrator::ModeFromName(std::string_view AName, TMode& AMode) {
  if (AName == "normal") AMode = TMode::Normal;
  else if (AName == "foreigncode") AMode = TMode::ForeignCode;
  else if (AName == "leader55") AMode = TMode::Leader55;
  else if (AName == "short") AMode = TMode::ShortStatus1;
  else if (AName == "lacks") AMode = TMode::LacksOneStatus0;
  else if (AName == "badclock") AMode = TMode::ImpossibleClock;
  else if (AName == "foreignfunc") AMode = TMode::ForeignFunction;
  else return false;
  return true;
}
void TUpiConcentrator::SetTypes(std::map<uint16_t, std::string> ATypes) {
  std::lock_guard<std::mutex> lock(FLock);
  FTypes = std::move(ATypes);
}
void TUpiConcentrator::SetMeters(std::vector<TMeter> AMeters, uint16_t AMaxDevices) {
  std::lock_guard<std::mutex> lock(FLock);
  FMeters = std::move(AMeters);
  FMaxDevices = AMaxDevices;
}
void TUpiConcentrator::SetChannels(std::vector<TChannel> AChannels) {
  std::lock_guard<std::mutex> lock(FLock);
  FChannels = std::move(AChannels);
}
void TUpiConcentrator::SetTariffs(uint16_t AValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FTariffs = AValue;
}
void TUpiConcentrator::SetValueOffset(float AValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FOffset = AValue;
}
std::string TUpiConcentrator::PasswordSeen() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FPasswordSeen;
}
std::vector<uint16_t> TUpiConcentrator::Functions() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FFunctions;
}

// Returning 0 asks for more bytes; any other result is consumed as one request. A first byte other
// than 0x55 is dropped one byte at a time. A length word below 10 cannot frame a request, so
// everything buffered is taken and Reply turns it away. Example: 55 01 00 0C waits for 12 bytes.
size_t TUpiConcentrator::RequestLength(std::string_view ABytes) const {
  if (ABytes.empty()) return 0;
  if (static_cast<uint8_t>(ABytes[0]) != 0x55) return 1;  // no request starts so: dropped
  if (ABytes.size() < 4) return 0;
  const size_t length = Be16(ABytes, 2);
  if (length < 10) return ABytes.size();
  return ABytes.size() < length ? 0 : length;
}

std::string TUpiConcentrator::Frame(uint8_t AAddress, uint16_t AFunction, const std::string& AData, uint8_t AStatus,
                                    uint16_t ACode) const {
  std::string out;
  // Replies lead with 0xC3; Leader55 mode sends 0x55, the request's leader, instead.
  out += static_cast<char>(FMode == TMode::Leader55 ? 0x55 : 0xC3);
  out += static_cast<char>(AAddress);
  // The length counts the whole frame: 6 header bytes, the data, a status byte, 5 time bytes, a
  // 2-byte code and a 2-byte CRC, hence data plus 16.
  Put16(out, static_cast<uint16_t>(AData.size() + 16));
  // In ForeignFunction mode every reply's function is raised by 0x100, except the information
  // block and password replies, which keep their code.
  const bool foreign = FMode == TMode::ForeignFunction && AFunction != 0xD0 && AFunction != 0xE0;
  Put16(out, foreign ? static_cast<uint16_t>(AFunction + 0x100) : AFunction);
  out += AData;
  out += static_cast<char>(AStatus);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The time is the concentrator's current local time, not taken from the request: minute, hour,
  // day, month 1-12 and year since 2000.
  out += static_cast<char>(local.tm_min);
  out += static_cast<char>(local.tm_hour);
  out += static_cast<char>(local.tm_mday);
  out += static_cast<char>(local.tm_mon + 1);
  out += static_cast<char>(local.tm_year - 100);
  // The request's control code is echoed low byte first; ForeignCode mode adds 1 so that it no
  // longer matches.
  const uint16_t code = FMode == TMode::ForeignCode ? static_cast<uint16_t>(ACode + 1) : ACode;
  out += static_cast<char>(code & 0xFF);
  out += static_cast<char>(code >> 8);
  return WithCrc16Modbus(std::move(out));
}

std::string TUpiConcentrator::Answer(std::string_view ARequest) {
  std::lock_guard<std::mutex> lock(FLock);
  return Reply(FAddress, ARequest);
}

// Answers under the next address, while Reply still checks the request against FAddress.
std::string TUpiConcentrator::Foreign(std::string_view ARequest) {
  std::lock_guard<std::mutex> lock(FLock);
  return Reply(static_cast<uint8_t>(FAddress + 1), ARequest);
}

// Runs with FLock held. A length mismatch, a bad CRC or another address gets an empty reply. The
// control code sits just before the CRC, low byte first, and the payload lies between the 6-byte
// header and those 4 trailing bytes.
std::string TUpiConcentrator::Reply(uint8_t AAddress, std::string_view ARequest) {
  const size_t n = ARequest.size();
  if (n < 10 || Be16(ARequest, 2) != n) return {};
  const uint16_t crc = Crc16Modbus(ARequest.substr(0, n - 2));
  if (static_cast<uint8_t>(ARequest[n - 2]) != (crc & 0xFF) || static_cast<uint8_t>(ARequest[n - 1]) != (crc >> 8))
    return {};
  if (static_cast<uint8_t>(ARequest[1]) != FAddress) return {};
  const uint16_t function = Be16(ARequest, 4);
  const uint16_t code = static_cast<uint16_t>(static_cast<uint8_t>(ARequest[n - 4]) |
                                              (static_cast<uint8_t>(ARequest[n - 3]) << 8));
  const std::string_view payload = ARequest.substr(6, n - 10);
  FFunctions.push_back(function);
  if (function == FUnanswered) return {};
  auto frame = [&](const std::string& AData, uint8_t AStatus = 0) {
    return Frame(AAddress, function, AData, AStatus, code);
  };
  const bool isShort = FMode == TMode::ShortStatus1;
  // Status 0 that still lacks the last value of a value reply (of AUnit bytes each).
  auto lacking = [&](const std::string& AData, size_t AUnit) {
    // Drops the last AUnit bytes but keeps status 0; data shorter than one unit becomes empty.
    return frame(AData.substr(0, AData.size() >= AUnit ? AData.size() - AUnit : 0));
  };
  const bool lacks = FMode == TMode::LacksOneStatus0;
  // The data room under the configured longest reply, after the 16 frame bytes; 256 leaves 240.
  const size_t room = FReplyLength > 16 ? FReplyLength - 16u : 0;
  switch (function) {
    case 0xD0: {
      // The information block: two 32-byte names, a 32-bit number, then seven words. They are 3,
      // the channel count, 1, the tariffs, the device maximum (the meter count when unset), the
      // meter count and the longest reply, 82 bytes in all, answered whatever the access state.
      std::string data = Field("СЭМ-3 сумматор", 32) + Field("Подстанция 1", 32);
      Put32(data, 123456);
      const uint16_t devices = static_cast<uint16_t>(FMeters.size());
      for (uint16_t word : {uint16_t{3}, static_cast<uint16_t>(FChannels.size()), uint16_t{1}, FTariffs,
                            FMaxDevices ? FMaxDevices : devices, devices, FReplyLength})
        Put16(data, word);
      if (isShort) return frame(data.substr(0, 70), 1);
      return frame(data);
    }
    // Takes up to 8 payload bytes, cut at the first NUL. A wrong password gets status 7 and leaves
    // access as it was; a right one opens access only when the scripted status is 0 or 6.
    case 0xE0: {
      const std::string given(payload.substr(0, std::min<size_t>(8, payload.size())));
      FPasswordSeen = given.substr(0, given.find('\0'));
      if (FPasswordSeen != FPassword) return frame({}, 7);
      if (FPasswordStatus == 0 || FPasswordStatus == 6) FAccessOpen = true;
      return frame({}, FPasswordStatus);
    }
    default: break;
  }
  // The clock and value functions get status 4 while access is required but not open; the D1-D3
  // lists never need it.
  const bool needsAccess = function == 0x01 || function == 0xF1 || function == 0x85 || function == 0x40 ||
                           function == 0x42 || function == 0x80;
  if (needsAccess && FAccessRequired && !FAccessOpen) return frame({}, 4);
  switch (function) {
    case 0x01: {
      const std::time_t now = std::time(nullptr);
      std::tm t{};
      localtime_r(&now, &t);
      std::string data;
      if (FMode == TMode::ImpossibleClock)
        data = std::string("\x00\x00\x19\x01\x01\x18", 6);  // 25 o'clock
      else
        for (int v : {t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon + 1, t.tm_year - 100})
          data += static_cast<char>(v);
      if (isShort) return frame(data.substr(0, 3), 1);
      return frame(data);
    }
    case 0xF1: {
      // The payload holds a meter word, 4 bytes not read here, then a big-endian 64-bit mask in
      // which bit k selects parameter k+1. Example: mask 0x05 on meter 1 gives 101.5 and 103.5.
      if (payload.size() < 14) return frame({}, 8);
      const uint16_t meter = Be16(payload, 0);
      uint64_t mask = 0;
      for (size_t i = 0; i < 8; ++i) mask = (mask << 8) | static_cast<uint8_t>(payload[6 + i]);
      std::string data;
      for (unsigned k = 0; k < 64; ++k)
        if (mask & (uint64_t{1} << k)) PutFloat(data, CurrentValue(meter, k + 1) + FOffset);
      // The values are cut to whole floats that fit the room; short mode keeps half of them,
      // rounded down to whole floats, with status 1.
      if (isShort) return frame(data.substr(0, data.size() / 8 * 4), 1);
      if (lacks) return lacking(data.substr(0, room / 4 * 4), 4);
      return frame(data.substr(0, room / 4 * 4));
    }
    case 0x85: {
      // The payload holds the first channel, a count and a tariff byte. Each record is a 6-byte
      // date and time plus a float, 10 bytes in all, and only whole records that fit the room are
      // added.
      if (payload.size() < 6) return frame({}, 8);
      const uint16_t first = Be16(payload, 0), count = Be16(payload, 2);
      const auto tariff = static_cast<uint8_t>(payload[4]);
      std::string data;
      for (uint16_t i = 0; i < count && data.size() + 10 <= room; ++i) {
        // Channel 3's record carries 31 February: its value takes the reply's time.
        const bool bad = first + i == 3;
        data += std::string{0, 30, 12, static_cast<char>(bad ? 31 : 15), static_cast<char>(bad ? 2 : 6), 24};
        // Example: channel 2 at tariff 1 gives 2000 + 0x85 (133) + 10 = 2143.
        PutFloat(data, CounterValue(0x85, 0, tariff, static_cast<uint16_t>(first + i)) + FOffset);
      }
      if (isShort) return frame(data.substr(0, data.size() / 20 * 10), 1);
      if (lacks) return lacking(data, 10);
      return frame(data);
    }
    case 0x40:
    case 0x42:
    case 0x80: {
      if (payload.size() < 8) return frame({}, 8);
      // The payload holds the first channel, a count, an index and a tariff. Example: function
      // 0x40, index 2, tariff 1, channel 1 gives 1000 + 64 + 0.5 + 10 = 1074.5.
      const uint16_t first = Be16(payload, 0), count = Be16(payload, 2), index = Be16(payload, 4);
      const auto tariff = static_cast<uint8_t>(payload[6]);
      std::string data;
      for (uint16_t i = 0; i < count && data.size() + 4 <= room; ++i)
        PutFloat(data, CounterValue(function, index, tariff, static_cast<uint16_t>(first + i)) + FOffset);
      if (isShort) return frame(data.substr(0, data.size() / 8 * 4), 1);
      if (lacks) return lacking(data, 4);
      return frame(data);
    }
    case 0xD1:
    case 0xD2:
    case 0xD3: {
      if (payload.size() < 4) return frame({}, 8);
      const uint16_t first = Be16(payload, 0), count = Be16(payload, 2);
      std::string data;
      // Items are numbered from 1. The list stops at the first item past the end, or at the first
      // record that would overflow the room, so a status-0 reply may carry fewer items than asked.
      for (uint16_t item = first; item < first + count; ++item) {
        std::string record;
        if (function == 0xD1) {
          if (item < 1 || item > FTypes.size()) break;
          // Types are taken in the map's key order, so item 1 is the smallest type code.
          auto it = std::next(FTypes.begin(), item - 1);
          Put16(record, it->first);
          record += Field(it->second, 16);
        } else if (function == 0xD2) {
          if (item < 1 || item > FMeters.size()) break;
          const TMeter& m = FMeters[item - 1];
          Put16(record, m.Number);
          Put16(record, m.Type);
          Put32(record, m.Serial);
          Put16(record, m.NetNum);
          Put16(record, m.Channels);
          // A meter record holds number, type, serial, net number and channel count, zero-padded
          // to 24 bytes, then the mask with its high half first, padded to 64 bytes.
          record.resize(24, '\0');
          Put32(record, static_cast<uint32_t>(m.Mask >> 32));
          Put32(record, static_cast<uint32_t>(m.Mask & 0xFFFFFFFF));
          record.resize(64, '\0');
        } else {
          if (item < 1 || item > FChannels.size()) break;
          const TChannel& c = FChannels[item - 1];
          Put16(record, c.Number);
          Put16(record, c.Meter);
          // A channel record holds number and meter, padded to 20 bytes, then the 32-byte name, 52
          // bytes in all.
          record.resize(20, '\0');
          record += Field(c.Name, 32);
        }
        if (data.size() + record.size() > room) break;
        data += record;
      }
      return frame(data);
    }
    // Any other function gets status 3 with no data.
    default: return frame({}, 3);
  }
}

std::string TUpiConcentrator::BreakCheck(std::string AAnswer) const {
  return BreakTrailingCrc16Modbus(std::move(AAnswer));
}

}  // namespace zorvu::sim
