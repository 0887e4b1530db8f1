/*
 * Simulates an RT-2010 regulator that answers WAKE frames from its own memory. Answer and Foreign
 * unstuff a request, check its CRC and address, and then either serve a read from the stored
 * records or copy a write's data into them and log it for Writes. Reply builds, checksums and
 * stuffs the answer. The setters and Handle share the memory and the fault settings under FLock,
 * so tests may change them while the peer answers.
 */
#include "Rt2010Sim.h"

#include <algorithm>
#include <optional>

namespace zorvu::sim {

namespace {

constexpr uint8_t kFend = 0xC0, kFesc = 0xDB, kTfend = 0xDC, kTfesc = 0xDD;
constexpr size_t kSetPoints = 39, kSettings = 309, kRele = 28, kGraph = 346;

// Byte 1 is taken without its top bit, so a request's address with 0x80 set and a reply's plain
// address give the same CRC.
uint8_t Crc8(const std::vector<uint8_t>& AFrame) {
  uint8_t crc = 0xDE;
  for (size_t i = 0; i < AFrame.size(); ++i) {
    uint8_t byte = i == 1 ? static_cast<uint8_t>(AFrame[i] & 0x7F) : AFrame[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = ((crc ^ byte) & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : static_cast<uint8_t>(crc >> 1);
      byte >>= 1;
    }
  }
  return crc;
}

// The unstuffed frame at the front of the bytes and the count of bytes it took; none while
// it is incomplete or broken.
std::optional<std::pair<std::vector<uint8_t>, size_t>> Unstuff(std::string_view ABytes) {
  // The stuffed byte count is returned so that RequestLength knows how much of the input the frame
  // took.
  if (ABytes.empty() || static_cast<uint8_t>(ABytes[0]) != kFend) return std::nullopt;
  std::vector<uint8_t> frame{kFend};
  size_t i = 1;
  while (i < ABytes.size()) {
    uint8_t byte = static_cast<uint8_t>(ABytes[i++]);
    if (byte == kFesc) {
      if (i >= ABytes.size()) return std::nullopt;
      const uint8_t next = static_cast<uint8_t>(ABytes[i++]);
      byte = next == kTfend ? kFend : next == kTfesc ? kFesc : 0;
    }
    frame.push_back(byte);
    // A frame is FEND, address, command, N, N data bytes and the CRC, so it is complete at N + 5
    // unstuffed bytes; for example N = 2 ends at 7. N is only known once four bytes are in.
    if (frame.size() >= 4 && frame.size() == size_t(frame[3]) + 5) return std::make_pair(frame, i);
  }
  return std::nullopt;
}

}  // namespace

TRt2010Regulator::TRt2010Regulator(uint8_t AAddress) : FAddress(AAddress) {
  const char info[] = "RT-2010 sim";
  FRegulators[0][0] = 0xE6;  // 23.0 degrees in tenths
  std::copy(info, info + sizeof info - 1, FComment.begin());
}

void TRt2010Regulator::SetDirectTemperature(int16_t AValue) {
  std::lock_guard lock(FLock);
  // Stored low byte first in the first two bytes of regulator 0's record, which command 6 returns.
  FRegulators[0][0] = static_cast<uint8_t>(AValue);
  FRegulators[0][1] = static_cast<uint8_t>(static_cast<uint16_t>(AValue) >> 8);
}

void TRt2010Regulator::SetWrongCommand(bool AWrong) {
  std::lock_guard lock(FLock);
  FWrongCommand = AWrong;
}

void TRt2010Regulator::SetShortCommand(uint8_t ACmd) {
  std::lock_guard lock(FLock);
  FShortCommand = ACmd;
}

void TRt2010Regulator::SetSilentCommand(uint8_t ACmd) {
  std::lock_guard lock(FLock);
  FSilentCommand = ACmd;
}

std::vector<std::vector<uint8_t>> TRt2010Regulator::Writes() const {
  std::lock_guard lock(FLock);
  return FWrites;
}

size_t TRt2010Regulator::RequestLength(std::string_view ABytes) const {
  // Returns 1 to drop a stray byte before a FEND, 0 to wait for more bytes (also on empty input),
  // and otherwise the stuffed length of the first whole frame.
  if (!ABytes.empty() && static_cast<uint8_t>(ABytes[0]) != kFend) return 1;  // noise, dropped
  const auto frame = Unstuff(ABytes);
  return frame ? frame->second : 0;
}

std::string TRt2010Regulator::Reply(uint8_t AAddress, uint8_t ACmd, const std::vector<uint8_t>& AData) const {
  // N is the unstuffed data length and the CRC covers the unstuffed frame; every byte after the
  // leading FEND is stuffed, the CRC included.
  std::vector<uint8_t> frame{kFend, AAddress, ACmd, static_cast<uint8_t>(AData.size())};
  frame.insert(frame.end(), AData.begin(), AData.end());
  frame.push_back(Crc8(frame));
  std::string out(1, static_cast<char>(kFend));
  for (size_t i = 1; i < frame.size(); ++i) {
    if (frame[i] == kFend) {
      out += static_cast<char>(kFesc);
      out += static_cast<char>(kTfend);
    } else if (frame[i] == kFesc) {
      out += static_cast<char>(kFesc);
      out += static_cast<char>(kTfesc);
    } else {
      out += static_cast<char>(frame[i]);
    }
  }
  return out;
}

std::string TRt2010Regulator::Answer(std::string_view ARequest) { return Handle(ARequest, FAddress); }

std::string TRt2010Regulator::Foreign(std::string_view ARequest) {
  // Handled the same way, but the answer carries the next address (255 wraps to 0).
  return Handle(ARequest, static_cast<uint8_t>(FAddress + 1));
}

std::string TRt2010Regulator::Handle(std::string_view ARequest, uint8_t AAnswerAddress) {
  const auto unstuffed = Unstuff(ARequest);
  if (!unstuffed) return {};
  const std::vector<uint8_t>& frame = unstuffed->first;
  std::vector<uint8_t> body(frame.begin(), frame.end() - 1);
  // The address is compared on its low seven bits, so the request's 0x80 flag does not matter; a
  // bad CRC or another address gets no answer.
  if (Crc8(body) != frame.back() || (frame[1] & 0x7F) != (FAddress & 0x7F)) return {};
  const uint8_t cmd = frame[2];
  const std::vector<uint8_t> data(frame.begin() + 4, frame.end() - 1);
  std::lock_guard lock(FLock);
  if (FSilentCommand != 0 && cmd == FSilentCommand) return {};
  // at gives -1 past the data, so the range checks below refuse short requests; regulator picks
  // record 0 or 1 from the first data byte.
  auto at = [&](size_t AIndex) -> int { return AIndex < data.size() ? data[AIndex] : -1; };
  auto regulator = [&]() -> std::array<uint8_t, 448>* {
    return at(0) >= 0 && at(0) < 2 ? &FRegulators[size_t(at(0))] : nullptr;
  };
  auto part = [](auto& ARecord, size_t AOffset, size_t ASize) {
    return std::vector<uint8_t>(ARecord.begin() + long(AOffset), ARecord.begin() + long(AOffset + ASize));
  };
  // store refuses data shorter than AFrom + ASize; the caller then answers nothing and the record
  // is left unchanged.
  auto store = [&](auto& ARecord, size_t AOffset, size_t AFrom, size_t ASize) {
    if (data.size() < AFrom + ASize) return false;
    std::copy(data.begin() + long(AFrom), data.begin() + long(AFrom + ASize), ARecord.begin() + long(AOffset));
    return true;
  };
  // With the wrong-command fault, bit 6 of the answer's command is flipped: 6 is answered as 0x46.
  const uint8_t answerCmd = FWrongCommand ? static_cast<uint8_t>(cmd ^ 0x40) : cmd;
  // Even commands 8..26 are logged before their data is checked, so a refused write still shows up
  // in Writes.
  if (cmd % 2 == 0 && cmd >= 8 && cmd <= 26) {
    std::vector<uint8_t> write{cmd};
    write.insert(write.end(), data.begin(), data.end());
    FWrites.push_back(write);
  }
  std::vector<uint8_t> out;
  switch (cmd) {
    case 2: out = data; break;
    case 3: out = {'R', 'T', '-', '2', '0', '1', '0', 0}; break;
    case 7: out = {FSerial[0], FSerial[1]}; break;
    case 8: if (!store(FSerial, 0, 0, 2)) return {}; break;
    case 9: out.assign(FComment.begin(), FComment.end()); break;
    case 10: if (!store(FComment, 0, 0, 32)) return {}; break;
    case 11: out.assign(FClock.begin(), FClock.end()); break;
    case 12: if (!store(FClock, 0, 0, 7)) return {}; break;
    case 15: out.assign(FHolidays.begin(), FHolidays.end()); break;
    case 16: if (!store(FHolidays, 0, 0, 32)) return {}; break;
    case 6:
    case 13:
    case 14:
    case 17:
    case 18:
    case 19:
    case 20:
    case 25:
    case 26: {
      auto* record = regulator();
      if (!record) return {};
      if (cmd == 6) out = part(*record, 0, 28);
      if (cmd == 13) out = part(*record, kRele, 11);
      if (cmd == 14 && !store(*record, kRele, 1, 11)) return {};
      if (cmd == 25) out = part(*record, kSettings, 37);
      if (cmd == 26 && !store(*record, kSettings, 1, 37)) return {};
      if (cmd == 17 || cmd == 18) {
        if (at(1) < 0 || at(1) > 8) return {};
        // Set point at(1) is 0..8, 30 bytes each from offset 39: point 8 spans bytes 279..308 and
        // ends where kSettings begins.
        const size_t offset = kSetPoints + 30 * size_t(at(1));
        if (cmd == 17) out = part(*record, offset, 30);
        if (cmd == 18 && !store(*record, offset, 2, 30)) return {};
      }
      if (cmd == 19 || cmd == 20) {
        // at(1) is the first word and at(2) the word count; keeping their sum at 51 or less keeps
        // the area inside the 448-byte record (346 + 2 × 51 = 448). For example, start 10 and
        // count 5 read 10 bytes from 366. at(2) ≥ 0 means three data bytes exist, so at(1) is
        // valid too.
        if (at(2) < 0 || at(1) + at(2) > 51) return {};
        const size_t offset = kGraph + 2 * size_t(at(1)), size = 2 * size_t(at(2));
        if (cmd == 19) out = part(*record, offset, size);
        if (cmd == 20 && !store(*record, offset, 3, size)) return {};
      }
      break;
    }
    case 23:
    case 24:
      // Sensors 0..8 have seven bytes each; a write replaces bytes 2..5 with data bytes 1..4.
      if (at(0) < 0 || at(0) > 8) return {};
      if (cmd == 23) out.assign(FSensors[size_t(at(0))].begin(), FSensors[size_t(at(0))].end());
      if (cmd == 24 && !store(FSensors[size_t(at(0))], 2, 1, 4)) return {};
      break;
    default: return {};
  }
  // The short-command fault drops the last data byte, so the answer's N is one less; an empty
  // answer is left as it is.
  if (FShortCommand != 0 && cmd == FShortCommand && !out.empty()) out.pop_back();
  return Reply(AAnswerAddress, answerCmd, out);
}

}  // namespace zorvu::sim
