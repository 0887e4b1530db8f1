/*
 * Simulates a SuperFlo flow computer. RequestLength frames a request by its length byte after any
 * FF preamble, and Answer checks its CRC and address. Serve builds each command's data from the
 * four runs, the clock state and the scripted archives, and Reply wraps that data in preamble,
 * header, CRC and tail. Test-thread setters and getters and the peer-thread Answer and Foreign all
 * go through FLock. FLast keeps the last request and answer fields so Foreign can repeat that
 * answer from the next address. Fault modes and SetShortData shape the answer only after Serve has
 * already applied a command's effects.
 */
#include "SuperFloSim.h"
#include "SimCrc.h"

#include <cstring>
#include <ctime>

namespace zorvu::sim {

namespace {

template <class T>
void Put(std::string& AOut, T AValue) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &AValue, sizeof(T));  // the host is little-endian, as the wire
  AOut.append(bytes, sizeof(T));
}

// This is a little-endian read: bytes 0x34 0x12 give 0x1234.
uint16_t U16(std::string_view AData, size_t AAt) {
  return static_cast<uint16_t>(static_cast<uint8_t>(AData[AAt]) | (static_cast<uint8_t>(AData[AAt + 1]) << 8));
}

uint32_t U32(std::string_view AData, size_t AAt) { return U16(AData, AAt) | (static_cast<uint32_t>(U16(AData, AAt + 2)) << 16); }

// The 32-bit word's bits are taken as a float, with no conversion.
float F32(std::string_view AData, size_t AAt) {
  const uint32_t word = U32(AData, AAt);
  float value;
  std::memcpy(&value, &word, sizeof value);
  return value;
}

// This counts the leading 0xFF bytes; a buffer of nothing but 0xFF gives its whole size.
size_t Preamble(std::string_view ABytes) {
  size_t skip = 0;
  while (skip < ABytes.size() && static_cast<uint8_t>(ABytes[skip]) == 0xFF) ++skip;
  return skip;
}

// These are record sizes by archive base index. AddFlowRecord builds 40 bytes, AddGasRecord 28 and
// AddEvent 50; a 0 here makes that base answer with no records.
constexpr size_t kRecordSize[6] = {40, 40, 40, 28, 0, 50};

}  // namespace

TSuperFloSim::TSuperFloSim(uint8_t AAddress) : FAddress(AAddress) {
  for (uint16_t run = 0; run < 4; ++run) {
    TRun& r = FRuns[run];
    r.Name = "\xCD\xE8\xF2\xEA\xE0 " + std::to_string(run + 1);  // "Нитка n" in Windows-1251
    // The defaults tell runs apart: run index 1 gets Flow[2] = 202.25 and Orifice[0] = 20.5.
    for (int i = 0; i < 9; ++i) r.Flow[i] = 100.0 * (run + 1) + i + 0.25;
    for (int i = 0; i < 6; ++i) r.Orifice[i] = static_cast<float>(10 * (run + 1) + i) + 0.5f;
    r.TapType = 1;
    r.Gas[0] = 0.68f;
    r.Gas[1] = 33.5e6f;
    r.Gas[2] = 0.012f;
    r.Gas[3] = 0.004f;
  }
}

void TSuperFloSim::SetFlow(uint16_t ARun, int AIndex, double AValue) {
  std::lock_guard lock(FLock);
  // ARun & 3 keeps to the four runs, so run 5 sets run 1; an index of 9 lands on 0.
  FRuns[ARun & 3].Flow[AIndex % 9] = AValue;
}

void TSuperFloSim::SetGas(uint16_t ARun, float ADensity, float ACaloricity, float AN2, float ACO2) {
  std::lock_guard lock(FLock);
  float* gas = FRuns[ARun & 3].Gas;
  gas[0] = ADensity;
  gas[1] = ACaloricity;
  gas[2] = AN2;
  gas[3] = ACO2;
}

void TSuperFloSim::SetOrifice(uint16_t ARun, int AIndex, float AValue) {
  std::lock_guard lock(FLock);
  FRuns[ARun & 3].Orifice[AIndex % 6] = AValue;
}

void TSuperFloSim::SetRun(uint16_t ARun, const std::string& AName, uint16_t AFluid, uint16_t AType) {
  std::lock_guard lock(FLock);
  FRuns[ARun & 3].Name = AName;
  FRuns[ARun & 3].Fluid = AFluid;
  FRuns[ARun & 3].Type = AType;
}

void TSuperFloSim::SetValuesTime(uint32_t ATime) {
  std::lock_guard lock(FLock);
  FValuesTime = ATime;
}

void TSuperFloSim::SetTimeSource(std::function<int64_t()> ASource) {
  std::lock_guard lock(FLock);
  FTimeSource = std::move(ASource);
}

void TSuperFloSim::SetClockOffset(int64_t ASeconds) {
  std::lock_guard lock(FLock);
  FOffset = ASeconds;
}

int64_t TSuperFloSim::ClockOffset() const {
  std::lock_guard lock(FLock);
  return FOffset;
}

int16_t TSuperFloSim::CurrRTCError() const {
  std::lock_guard lock(FLock);
  return FCurrRTCError;
}

void TSuperFloSim::SetCompensationStep(int16_t ASeconds) {
  std::lock_guard lock(FLock);
  // A non-positive step becomes 1, so a running correction still counts down to zero.
  FStep = ASeconds > 0 ? ASeconds : 1;
}

void TSuperFloSim::SetMode(TMode AMode) {
  std::lock_guard lock(FLock);
  FMode = AMode;
}

void TSuperFloSim::SetShortData(size_t ABytes) {
  std::lock_guard lock(FLock);
  FShortData = ABytes;
}

void TSuperFloSim::AddFlowRecord(uint16_t ABase, uint16_t ARun, uint32_t ATime, uint32_t AFlowTime, float AAbsPress,
                                 float ATemp, float AVolumeWC, double AVolume, double AEnergy) {
  std::string record;
  Put(record, ABase);
  Put(record, ARun);
  Put(record, ATime);
  Put(record, AFlowTime);
  Put(record, AAbsPress);
  Put(record, ATemp);
  Put(record, AVolumeWC);
  Put(record, AVolume);
  Put(record, AEnergy);
  std::lock_guard lock(FLock);
  // Records are kept in call order, and Serve answers them in that order.
  FArchives[{ABase, ARun}].push_back(record);
}

void TSuperFloSim::AddGasRecord(uint16_t ARun, uint32_t ATime, float ADensity, float ACaloricity, float AN2,
                                float ACO2) {
  std::string record;
  // A gas record is base 3 in 28 bytes, ending in a zero word.
  Put(record, uint16_t{3});
  Put(record, ARun);
  Put(record, ATime);
  for (float value : {ADensity, ACaloricity, AN2, ACO2}) Put(record, value);
  Put(record, uint32_t{0});
  std::lock_guard lock(FLock);
  FArchives[{3, ARun}].push_back(record);
}

void TSuperFloSim::AddEvent(uint16_t ARun, uint32_t ATime, uint16_t ASource, const std::string& AText866) {
  std::string record;
  Put(record, uint16_t{5});
  Put(record, ARun);
  Put(record, ATime);
  Put(record, ASource);
  // The text is cut or zero-padded to exactly 40 bytes, so the record is 50.
  std::string text = AText866.substr(0, 40);
  text.resize(40, '\0');
  record += text;
  std::lock_guard lock(FLock);
  FArchives[{5, ARun}].push_back(record);
}

std::vector<TSuperFloSim::TGasWrite> TSuperFloSim::GasWrites() const {
  std::lock_guard lock(FLock);
  return FGasWrites;
}

std::vector<int16_t> TSuperFloSim::Corrections() const {
  std::lock_guard lock(FLock);
  return FCorrections;
}

std::vector<std::tuple<uint16_t, uint16_t, uint32_t>> TSuperFloSim::ArchiveRequests() const {
  std::lock_guard lock(FLock);
  return FArchiveRequests;
}

uint32_t TSuperFloSim::Now() const {
  // The source's or host's Unix time plus FOffset, truncated to 32 bits. The offset is what 0x41
  // reads move.
  const int64_t host = FTimeSource ? FTimeSource() : static_cast<int64_t>(std::time(nullptr));
  return static_cast<uint32_t>(host + FOffset);
}

uint32_t TSuperFloSim::ValuesTime() const { return FValuesTime ? FValuesTime : Now(); }

size_t TSuperFloSim::RequestLength(std::string_view ABytes) const {
  const size_t skip = Preamble(ABytes);
  if (ABytes.size() < skip + 5) return 0;
  // Preamble, 5 header bytes, the data length from the header's last byte, 2 CRC bytes and 3 tail
  // bytes. For example, 2 FFs and length 4 give 16.
  const size_t length = skip + 5 + static_cast<uint8_t>(ABytes[skip + 4]) + 2 + 3;
  return ABytes.size() >= length ? length : 0;
}

std::string TSuperFloSim::Reply(uint8_t AAddress, uint8_t ACmd, uint8_t AStatus, const std::string& AData) const {
  // The length byte holds the data size in one byte; archive answers are capped below 256 for this
  // reason.
  std::string payload{'\x55', static_cast<char>(AAddress), static_cast<char>(ACmd), static_cast<char>(AStatus),
                      static_cast<char>(AData.size())};
  payload += AData;
  // The CRC covers header and data, and Put stores it low byte first.
  Put(payload, Crc16Modbus(payload));
  std::string frame(4, '\xFF');
  frame += payload;
  frame += "\x3F\x3F\x3F";
  return frame;
}

// This is 24 bytes. The two RTC error fields report the compensation state; the other fields are
// fixed values.
std::string TSuperFloSim::SystemTime() const {
  std::string data;
  Put(data, Now());
  Put(data, int32_t{10800});
  Put(data, int16_t{0});
  Put(data, uint32_t{36000});
  Put(data, FCurrRTCError);
  Put(data, FTotalRTCError);
  Put(data, int32_t{0});
  Put(data, int16_t{0});
  return data;
}

std::string TSuperFloSim::Serve(uint8_t ACmd, const std::string& AData, bool& AOk) {
  AOk = true;
  // The run is the first data word masked to 0..3; with fewer than 2 data bytes it is run 0.
  const uint16_t run = AData.size() >= 2 ? static_cast<uint16_t>(U16(AData, 0) & 3) : 0;
  const TRun& r = FRuns[run];
  std::string data(4, '\0');  // bytes 5..8 of the answers that carry them
  switch (ACmd) {
    case 0x23: {
      // The name is cut or padded to 32 bytes, so the answer is 4 + 32 + 2 + 2 = 40 bytes.
      std::string name = r.Name.substr(0, 32);
      name.resize(32, '\0');
      data += name;
      Put(data, r.Fluid);
      Put(data, r.Type);
      return data;
    }
    case 0x25:
      for (float value : r.Orifice) Put(data, value);
      Put(data, r.TapType);
      Put(data, ValuesTime());
      return data;
    case 0x28:
      // This needs 20 bytes: the run word, then four floats at offsets 4..19. Shorter data gets a
      // status-1 answer.
      if (AData.size() < 20) break;
      FGasWrites.push_back({run, F32(AData, 4), F32(AData, 8), F32(AData, 12), F32(AData, 16)});
      for (int i = 0; i < 4; ++i) FRuns[run].Gas[i] = F32(AData, 4 + 4 * static_cast<size_t>(i));
      // The write falls through so that its answer carries the gas values just stored.
      [[fallthrough]];
    case 0x27:
      for (float value : FRuns[run].Gas) Put(data, value);
      Put(data, ValuesTime());
      return data;
    case 0x2A:
      Put(data, ValuesTime());
      for (double value : r.Flow) Put(data, value);
      return data;
    case 0x41:
      if (FCurrRTCError != 0) {
        // The clock moves towards the host's by a step per read.
        const int16_t magnitude = FCurrRTCError < 0 ? static_cast<int16_t>(-FCurrRTCError) : FCurrRTCError;
        const int16_t step = magnitude < FStep ? magnitude : FStep;
        const int16_t signedStep = FCurrRTCError < 0 ? static_cast<int16_t>(-step) : step;
        // Example: with error 25 and step 10, successive reads move the offset by 10, 10 and 5,
        // and the error runs 15, 5, 0. A negative error moves the offset the other way.
        FOffset -= signedStep;
        FCurrRTCError = static_cast<int16_t>(FCurrRTCError - signedStep);
        FTotalRTCError = static_cast<int16_t>(FTotalRTCError + signedStep);
      }
      return SystemTime();
    case 0x43:
      if (AData.size() < 24) break;
      // The correction is the int16 at offset 14. It only sets the error; the offset moves at
      // later 0x41 reads.
      FCorrections.push_back(static_cast<int16_t>(U16(AData, 14)));
      FCurrRTCError = static_cast<int16_t>(U16(AData, 14));
      return SystemTime();
    case 0x90: {
      if (AData.size() < 8) break;
      const uint16_t base = U16(AData, 0);
      const uint16_t archiveRun = U16(AData, 2);
      const uint32_t start = U32(AData, 4);
      FArchiveRequests.emplace_back(base, archiveRun, start);
      data.clear();
      // An unknown base still gets a status-0 answer, with no data.
      if (base >= 6 || kRecordSize[base] == 0) return data;
      // This caps the answer below 256 bytes: 255/40 gives 6 flow records (240 bytes), 255/28
      // gives 9 gas records and 255/50 gives 5 events.
      const size_t most = 255 / kRecordSize[base];
      for (const std::string& record : FArchives[{base, archiveRun}]) {
        // Records older than the start are skipped; no sorting is done, so the order comes from
        // the Add calls.
        if (U32(record, 4) < start) continue;
        if (data.size() / kRecordSize[base] >= most) break;
        data += record;
      }
      return data;
    }
    default: break;
  }
  AOk = false;
  return {};
}

std::string TSuperFloSim::Answer(std::string_view ARequest) {
  const size_t skip = Preamble(ARequest);
  // 7 is the 5 header bytes plus the 2 CRC bytes.
  if (ARequest.size() < skip + 7) return {};
  const std::string_view frame = ARequest.substr(skip);
  const size_t length = 5 + static_cast<uint8_t>(frame[4]);
  // The CRC over header, data and CRC is 0 for a good frame. The tail bytes are not checked.
  if (frame.size() < length + 2 || Crc16Modbus(frame.substr(0, length + 2)) != 0) return {};
  if (static_cast<uint8_t>(frame[0]) != 0x55 || static_cast<uint8_t>(frame[1]) != FAddress) return {};
  std::lock_guard lock(FLock);
  const uint8_t cmd = static_cast<uint8_t>(frame[2]);
  bool ok = false;
  std::string data = Serve(cmd, std::string(frame.substr(5, length - 5)), ok);
  // FLast is filled before the mode is applied, so Foreign repeats the status, command and
  // truncated data actually sent.
  FLast = {std::string(ARequest), cmd, 0, {}};
  if (!ok) {
    FLast.Status = 1;
    return Reply(FAddress, cmd, 1, {});
  }
  // 40 data bytes with SetShortData(3) leave 37; a cut larger than the data leaves none.
  data.resize(data.size() > FShortData ? data.size() - FShortData : 0);
  // The error status comes after Serve, so a gas write or clock correction has already taken
  // effect.
  if (FMode == TMode::ErrorStatus) {
    FLast.Status = 5;
    return Reply(FAddress, cmd, 5, {});
  }
  if (FMode == TMode::WrongCommand) FLast.Cmd = static_cast<uint8_t>(cmd + 1);
  FLast.Data = data;
  const std::string answer = Reply(FAddress, FLast.Cmd, 0, data);
  // The noise bytes come before the FF preamble.
  return FMode == TMode::LeadingNoise ? std::string("\x00\x13", 2) + answer : answer;
}

std::string TSuperFloSim::BreakCheck(std::string AAnswer) const {
  // The CRC's low byte sits before its high byte and the three tail bytes.
  if (AAnswer.size() < 5) return AAnswer;
  // The CRC's low byte sits 5 bytes from the end, ahead of its high byte and the 3-byte tail; the
  // preamble's end is passed along with it.
  const size_t at = AAnswer.size() - 5, from = Preamble(AAnswer);
  return BreakCrc16Modbus(std::move(AAnswer), at, from);
}

std::string TSuperFloSim::Foreign(std::string_view ARequest) {
  std::lock_guard lock(FLock);
  // The answer just served, from the next address (the request is not served twice).
  if (ARequest != FLast.Request) return {};
  return Reply(static_cast<uint8_t>(FAddress + 1), FLast.Cmd, FLast.Status, FLast.Data);
}

}  // namespace zorvu::sim
