#include "Meters2Sim.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace zorvu::sim {

namespace {

constexpr char SOH = 0x01, STX = 0x02, ETX = 0x03, ACK = 0x06, NAK = 0x15;

}  // namespace

std::string IecFrame(std::string_view ABody) {
  unsigned sum = 0;
  for (size_t i = 1; i < ABody.size(); ++i) sum += static_cast<unsigned char>(ABody[i]);
  std::string frame(ABody);
  frame += static_cast<char>(sum & 0x7F);
  return frame;
}

TIecMeter::TIecMeter(std::string AAddress, std::string APassword)
    : FAddress(std::move(AAddress)), FPassword(std::move(APassword)) {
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
  if (ABytes[0] == '/' || ABytes[0] == ACK) {
    const size_t end = ABytes.find("\r\n");
    return end == std::string_view::npos ? 0 : end + 2;
  }
  if (ABytes[0] == SOH) {
    const size_t end = ABytes.find(ETX);
    return end == std::string_view::npos || end + 1 >= ABytes.size() ? 0 : end + 2;
  }
  return 1;  // a byte that starts no request
}

std::string TIecMeter::Clock(bool ADate) const {
  const std::time_t now = std::time(nullptr) + FOffset;
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  if (ADate)
    std::snprintf(text, sizeof text, "%d.%02d.%02d.%02d", local.tm_wday == 0 ? 7 : local.tm_wday, local.tm_mday,
                  local.tm_mon + 1, local.tm_year % 100);
  else
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string TIecMeter::Read(const std::string& ACommand) {
  std::string data;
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
    const std::string_view address = ARequest.substr(2, ARequest.size() >= 5 ? ARequest.size() - 5 : 0);
    FSignedOn = address.empty() || address == FAddress;
    if (FSignedOn) answer = "/EKT5CE303v12\r\n";
  } else if (ARequest[0] == ACK) {
    FOptions.emplace_back(ARequest.substr(2, 2));
    if (FSignedOn) answer = FOptionNak ? std::string(1, NAK) : IecFrame("\x01P0\x02(009217054000123)\x03");
  } else if (ARequest[0] == SOH && ARequest.size() >= 5) {
    // SOH C1 C2 [STX text] ETX BCC
    const std::string command(ARequest.substr(1, 2));
    const std::string text(ARequest.size() >= 6 ? ARequest.substr(4, ARequest.size() - 6) : std::string_view());
    if (IecFrame(ARequest.substr(0, ARequest.size() - 1)) != ARequest) return {};  // a broken BCC: no answer
    if (command == "P1") {
      FPasswordSeen = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
      answer = std::string(1, FPasswordSeen == FPassword ? ACK : NAK);
    } else if (command == "R1") {
      answer = Read(text.substr(0, text.find('(')));
    } else if (command == "W1") {
      FWrites.push_back(text);
      int seconds = 0;
      if (std::sscanf(text.c_str(), "CTIME(%d)", &seconds) == 1) FOffset += seconds;
      answer = std::string(1, ACK);
    } else if (command == "B0") {
      FSignedOn = false;
      answer = std::string(1, ACK);
    }
  }
  if (FNoise && !answer.empty()) answer.insert(answer.begin(), '\x7F');
  return answer;
}

}  // namespace zorvu::sim
