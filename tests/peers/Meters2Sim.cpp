/*
 * Simulates two meters for tests, each a TProtocol: a text meter whose frames end in a 7-bit sum,
 * and a binary meter whose frames end in a CRC. For each one, RequestLength cuts a request out of
 * the incoming bytes, and Answer checks it under FLock and builds the reply. Setters script values
 * and faults, and the getters report what the meter saw. The text meter keeps state: a matching
 * sign-on sets FSignedOn, which an option select needs before it gets an answer, and the break
 * command clears it.
 */
#include "Meters2Sim.h"
#include "SimCrc.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

namespace zorvu::sim {

namespace {

constexpr char SOH = 0x01, STX = 0x02, ETX = 0x03, ACK = 0x06, NAK = 0x15;

}  // namespace

// The checksum is the sum of every byte after the first (SOH or STX), kept to 7 bits and appended;
// "\x02A\x03" sums 0x41 + 0x03 = 0x44.
std::string IecFrame(std::string_view ABody) {
  unsigned sum = 0;
  for (size_t i = 1; i < ABody.size(); ++i) sum += static_cast<unsigned char>(ABody[i]);
  std::string frame(ABody);
  frame += static_cast<char>(sum & 0x7F);
  return frame;
}

TIecMeter::TIecMeter(std::string AAddress, std::string APassword)
    : FAddress(std::move(AAddress)), FPassword(std::move(APassword)) {
  // A command answers one line per listed value, so a list of three gives three lines.
  FValues["VOLTA"] = {"230.1", "229.8", "231.0"};
  FValues["CURRE"] = {"5.01", "4.98", "5.10"};
  FValues["FREQU"] = {"50.01"};
  FValues["SNUMB"] = {"009217054000123"};
  FValues["MODEL"] = {"3"};
  FValues["TRSUM"] = {"1"};
  FValues["ET0PE"] = {"12345.67", "8000.1", "4345.57", "0", "0", "0"};
  FValues["EADPE"] = {"12.5", "8.1", "4.4", "0", "0", "0"};
  FValues["EAMPE"] = {"512.5", "300.1", "212.4", "0", "0", "0"};
}

void TIecMeter::SetValues(const std::string& ACommand, std::vector<std::string> AValues) {
  std::lock_guard<std::mutex> lock(FLock);
  FValues[ACommand] = std::move(AValues);
}

void TIecMeter::SetOptionNak(bool AValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FOptionNak = AValue;
}

void TIecMeter::SetNoise(bool AValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FNoise = AValue;
}

void TIecMeter::SetRefuseWrites(bool AValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FRefuseWrites = AValue;
}

void TIecMeter::SetOptionAnswer(std::string ABytes) {
  std::lock_guard<std::mutex> lock(FLock);
  FOptionAnswer = std::move(ABytes);
}

void TIecMeter::SetPasswordAnswer(std::string ABytes) {
  std::lock_guard<std::mutex> lock(FLock);
  FPasswordAnswer = std::move(ABytes);
}

void TIecMeter::SetClockOffset(int64_t ASeconds) {
  std::lock_guard<std::mutex> lock(FLock);
  FOffset = ASeconds;
}

int64_t TIecMeter::ClockOffset() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FOffset;
}

std::vector<std::string> TIecMeter::Writes() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FWrites;
}

std::vector<std::string> TIecMeter::OptionSelects() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FOptions;
}

std::string TIecMeter::PasswordSeen() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FPasswordSeen;
}

size_t TIecMeter::RequestLength(std::string_view ABytes) const {
  if (ABytes.empty()) return 0;
  // Sign-on and option select end at CR LF. A command frame ends one byte after ETX, at its
  // checksum, so the length stays 0 until that byte has arrived.
  if (ABytes[0] == '/' || ABytes[0] == ACK) {
    const size_t end = ABytes.find("\r\n");
    return end == std::string_view::npos ? 0 : end + 2;
  }
  if (ABytes[0] == SOH) {
    const size_t end = ABytes.find(ETX);
    return end == std::string_view::npos || end + 1 >= ABytes.size() ? 0 : end + 2;
  }
  // Any other leading byte is taken alone, so stray bytes are consumed one at a time and get no
  // answer.
  return 1;  // a byte that starts no request
}

std::string TIecMeter::Clock(bool ADate) const {
  // FOffset shifts the meter's clock away from the host's; an accepted CTIME write adds to it.
  const std::time_t now = std::time(nullptr) + FOffset;
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  // The date is sent as weekday (Sunday as 7), day, month and two-digit year.
  if (ADate)
    std::snprintf(text, sizeof text, "%d.%02d.%02d.%02d", local.tm_wday == 0 ? 7 : local.tm_wday, local.tm_mday,
                  local.tm_mon + 1, local.tm_year % 100);
  else
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string TIecMeter::Read(const std::string& ACommand) {
  std::string data;
  // Time and date come from the shifted clock; an unknown command answers (ERR12) inside the same
  // STX..ETX frame.
  if (ACommand == "TIME_" || ACommand == "DATE_") {
    data = ACommand + "(" + Clock(ACommand == "DATE_") + ")\r\n";
  } else if (auto it = FValues.find(ACommand); it != FValues.end()) {
    for (const std::string& value : it->second) data += ACommand + "(" + value + ")\r\n";
  } else {
    data = "(ERR12)";
  }
  return IecFrame(std::string(1, STX) + data + ETX);
}

std::string TIecMeter::Answer(std::string_view ARequest) {
  std::lock_guard<std::mutex> lock(FLock);
  std::string answer;
  if (ARequest[0] == '/') {
    // The address lies between "/?" and "!\r\n", so "/?123!\r\n" gives "123"; an empty address
    // signs on any meter.
    const std::string_view address = ARequest.substr(2, ARequest.size() >= 5 ? ARequest.size() - 5 : 0);
    FSignedOn = address.empty() || address == FAddress;
    if (FSignedOn) answer = "/EKT5CE303v12\r\n";
  } else if (ARequest[0] == ACK) {
    // The two bytes after the first two are recorded in any state. Only a signed-on meter answers:
    // with the scripted answer if there is one, else with NAK or the P0 frame.
    FOptions.emplace_back(ARequest.substr(2, 2));
    if (FSignedOn && !FOptionAnswer.empty()) answer = FOptionAnswer;
    else if (FSignedOn) answer = FOptionNak ? std::string(1, NAK) : IecFrame("\x01P0\x02(009217054000123)\x03");
  } else if (ARequest[0] == SOH && ARequest.size() >= 5) {
    // SOH C1 C2 [STX text] ETX BCC
    const std::string command(ARequest.substr(1, 2));
    // The text lies between STX at index 3 and the last two bytes, ETX and the checksum: four
    // bytes come before it and two after.
    const std::string text(ARequest.size() >= 6 ? ARequest.substr(4, ARequest.size() - 6) : std::string_view());
    // The checksum is checked by rebuilding the frame from everything but its last byte.
    if (IecFrame(ARequest.substr(0, ARequest.size() - 1)) != ARequest) return {};  // a broken BCC: no answer
    if (command == "P1") {
      // Strips the parentheses around the password; a scripted answer overrides ACK/NAK, but the
      // password is still recorded.
      FPasswordSeen = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
      answer = !FPasswordAnswer.empty() ? FPasswordAnswer : std::string(1, FPasswordSeen == FPassword ? ACK : NAK);
    } else if (command == "R1") {
      // The command name is the text up to '(', so "VOLTA()" reads VOLTA.
      answer = Read(text.substr(0, text.find('(')));
    } else if (command == "W1") {
      FWrites.push_back(text);
      int seconds = 0;
      // Every write is recorded, even a refused one; only an accepted CTIME(n) moves the clock, by
      // n seconds.
      if (!FRefuseWrites && std::sscanf(text.c_str(), "CTIME(%d)", &seconds) == 1) FOffset += seconds;
      answer = std::string(1, FRefuseWrites ? NAK : ACK);
    } else if (command == "B0") {
      FSignedOn = false;
      answer = std::string(1, ACK);
    }
  }
  // Noise puts a 0x7F before any non-empty answer; a request with no answer stays silent.
  if (FNoise && !answer.empty()) answer.insert(answer.begin(), '\x7F');
  return answer;
}

// ---------------------------------------------------------------- Gran

namespace {

// Little-endian order, low byte first.
void PutU32(std::string& AOut, uint32_t AValue) {
  for (int i = 0; i < 4; ++i) AOut += static_cast<char>((AValue >> (8 * i)) & 0xFF);
}

// The float's bit pattern is sent as a 32-bit word, low byte first.
void PutFloat(std::string& AOut, float AValue) {
  uint32_t word;
  std::memcpy(&word, &AValue, sizeof word);
  PutU32(AOut, word);
}

}  // namespace

std::string GranFrame(std::string ABody) {
  // The CRC's first byte on the wire is the one Modbus RTU sends second.
  const uint16_t crc = Crc16Modbus(ABody);
  ABody += static_cast<char>(crc >> 8);
  ABody += static_cast<char>(crc & 0xFF);
  return ABody;
}

TGranMeter::TGranMeter(bool AThreePhase, uint8_t AAddress, std::string APassword)
    : FThree(AThreePhase), FAddress(AAddress), FPassword(std::move(APassword)) {
  // A single-phase meter sends only the first value of each list and reports version 2.10.
  FInstant[8] = {1500.0f, 500.0f, 500.0f, 500.0f};
  FInstant[9] = {300.0f, 100.0f, 100.0f, 100.0f};
  FInstant[10] = {230.5f, 229.5f, 231.0f};
  FInstant[11] = {5.0f, 5.5f, 6.0f};
  FInstant[12] = {0.95f, 0.9f, 0.85f};
  FInstant[13] = {50.0f};
  FInstant[56] = {120.0f, 240.0f, 360.0f};
  FInstant[75] = {1600.0f, 530.0f, 535.0f, 535.0f};
  FInstant[45] = {25.0f};
  if (!FThree) FVersion = "2.10";
}

void TGranMeter::SetVersion(const std::string& AText) {
  std::lock_guard<std::mutex> lock(FLock);
  FVersion = AText;
}

void TGranMeter::SetInstant(uint8_t ACode, std::vector<float> AValues) {
  std::lock_guard<std::mutex> lock(FLock);
  FInstant[ACode] = std::move(AValues);
}

std::vector<uint8_t> TGranMeter::ClockModes() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FClockModes;
}

bool TGranMeter::PasswordAccepted() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FPasswordOk;
}

void TGranMeter::SetLowByteFirstCrc(bool AValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FLowFirst = AValue;
}

void TGranMeter::SetNoise(bool AValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FNoise = AValue;
}

void TGranMeter::SetErrorStatus(uint8_t AStatus) {
  std::lock_guard<std::mutex> lock(FLock);
  FErrorStatus = AStatus;
}

void TGranMeter::SetMismatch(uint8_t ACode, uint8_t AByte) {
  std::lock_guard<std::mutex> lock(FLock);
  FMismatchCode = ACode;
  FMismatchByte = AByte;
}

size_t TGranMeter::RequestLength(std::string_view ABytes) const {
  if (ABytes.size() < 2) return 0;
  const auto command = static_cast<uint8_t>(ABytes[1]);
  // The length counts the address, command, code, data and two CRC bytes. The password command
  // (0x1F) is 14, with eight password bytes at index 4. The clock command (0x10) is 6 for mode 1
  // at index 3 and 12 otherwise. Every other command is 8.
  size_t length = 8;
  if (command == 0x1F) length = 14;
  if (command == 0x10) {
    if (ABytes.size() < 4) return 0;
    length = ABytes[3] == 1 ? 6 : 12;
  }
  return ABytes.size() >= length ? length : 0;
}

std::string TGranMeter::Reply(uint8_t AAddress, std::string_view ARequest) {
  const auto command = static_cast<uint8_t>(ARequest[1]);
  const auto code = static_cast<uint8_t>(ARequest[2]);
  // The head is address, command, code and status 0; an error reply sets command | 0x80 and a
  // nonzero status.
  std::string head{static_cast<char>(AAddress), static_cast<char>(command), static_cast<char>(code), '\0'};
  std::string data;
  const bool floats = FThree && FVersion >= "3.24";
  if (command == 3) {
    const auto tariff = static_cast<uint8_t>(ARequest[4]);
    switch (code) {
      case 20: data = FVersion; data.resize(4, '\0'); break;
      case 24: PutU32(data, 1000); data += '\x64'; data += '\0'; data += '\0'; data += '\0'; break;  // Ke 100
      case 25: case 26: PutU32(data, code == 25 ? 5 : 1); break;
      case 50: case 51: PutFloat(data, code == 50 ? 5.0f : 1.0f); break;
      case 1: case 2: case 3: case 4: case 42: case 43: case 44:
        // Energy values are synthetic: 1000 × (tariff + 1) + code + i, with the tariff taken from
        // byte 4. Tariff 0 and code 1 give 1001..1004.
        for (int i = 0; i < 4; ++i) PutU32(data, 1000u * (tariff + 1u) + code + static_cast<uint32_t>(i));
        break;
      // The constants: its id, type, serial, make date, net address, user id, port settings.
      case 0: data = {static_cast<char>(FAddress), '\0'}; break;
      case 17: data = FThree ? "CC-301" : "CC-101"; data.resize(16, '\0'); break;
      case 18: data = "0012345678"; break;
      case 19: data = {0, 30, 12, 15, 6, 20}; break;
      case 21: data = {static_cast<char>(FAddress)}; break;
      case 22: data = "user7"; data.resize(8, '\0'); break;
      case 23: data = {static_cast<char>(0x80), 0x25, 3, 8, 2, 1}; break;  // 9600 baud, RS485, 8 bits, even, 1 stop
      case 32: {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // These fields are binary, not BCD; the year counts years since 2000.
        data = {static_cast<char>(local.tm_sec), static_cast<char>(local.tm_min), static_cast<char>(local.tm_hour),
                static_cast<char>(local.tm_mday), static_cast<char>(local.tm_mon + 1),
                static_cast<char>(local.tm_year - 100)};
        break;
      }
      default: head[1] = static_cast<char>(command | 0x80); head[3] = 1; break;
    }
    (void)floats;
  } else if (command == 4) {
    auto it = FInstant.find(code);
    if (it == FInstant.end()) {
      head[1] = static_cast<char>(command | 0x80);
      head[3] = 1;
    } else {
      const size_t count = FThree ? it->second.size() : 1;
      for (size_t i = 0; i < count; ++i) PutFloat(data, it->second[i]);
    }
  } else if (command == 0x1F) {
    std::string password(ARequest.substr(4, 8));
    // The eight password bytes are cut at the first NUL before the compare; a mismatch answers
    // status 4 and PasswordAccepted reports false.
    password.resize(password.find('\0') == std::string::npos ? password.size() : password.find('\0'));
    FPasswordOk = password == FPassword;
    if (!FPasswordOk) head[3] = 4;
  } else if (command == 0x10) {
    // The clock mode byte is recorded and a reply with status 0 and no data goes out.
    FClockModes.push_back(static_cast<uint8_t>(ARequest[3]));
  } else {
    head[1] = static_cast<char>(command | 0x80);
    head[3] = 1;
  }
  // A scripted error status replaces the status of reads (commands 3 and 4) and drops their data.
  if (FErrorStatus != 0 && (command == 3 || command == 4)) {
    head[3] = static_cast<char>(FErrorStatus);
    data.clear();
  }
  // For reads of that code, one is added to the head byte at index FMismatchByte (1 command, 2
  // code, 3 status); 0 turns the mismatch off.
  if (FMismatchByte != 0 && code == FMismatchCode && (command == 3 || command == 4))
    head[FMismatchByte] = static_cast<char>(head[FMismatchByte] + 1);
  std::string answer = GranFrame(head + data);
  // Swapping the last two bytes sends the CRC low byte first, the order Modbus RTU uses.
  if (FLowFirst) std::swap(answer[answer.size() - 2], answer[answer.size() - 1]);
  if (FNoise) answer.insert(answer.begin(), '\x7F');
  return answer;
}

std::string TGranMeter::Answer(std::string_view ARequest) {
  std::lock_guard<std::mutex> lock(FLock);
  // The CRC is checked by rebuilding the frame in this meter's own byte order, so a request with
  // the CRC low byte first gets no answer. The address must match exactly, and no broadcast
  // address is accepted.
  if (ARequest.size() < 4 || GranFrame(std::string(ARequest.substr(0, ARequest.size() - 2))) != ARequest) return {};
  if (static_cast<uint8_t>(ARequest[0]) != FAddress) return {};
  return Reply(FAddress, ARequest);
}

std::string TGranMeter::Foreign(std::string_view ARequest) {
  std::lock_guard<std::mutex> lock(FLock);
  // Answers any request of four bytes or more as address FAddress + 1, without checking its CRC or
  // address.
  return ARequest.size() >= 4 ? Reply(static_cast<uint8_t>(FAddress + 1), ARequest) : std::string();
}

}  // namespace zorvu::sim
