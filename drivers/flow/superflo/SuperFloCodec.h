#pragma once
// SuperFlo-21B wire layer (SuperFlo21ProtoUnit): pure functions of bytes. A request is six
// FF bytes, the payload (5-byte header, data), its CRC-16/MODBUS low byte first and three 3F
// bytes. Records are byte arrays with named offsets, read by explicit little-endian getters
// (never a cast of a packed struct), so every read is bounded by what was received.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvu::superflo {

using TBytes = std::vector<uint8_t>;

enum TCommand : uint8_t {
  cmdRunProps = 0x23,
  cmdOrifice = 0x25,
  cmdGasRead = 0x27,
  cmdGasWrite = 0x28,
  cmdFlow = 0x2A,
  cmdSystemTime = 0x41,
  cmdCorrectTime = 0x43,
  cmdArchive = 0x90,
};

constexpr uint8_t SYNC = 0x55;
constexpr size_t PREAMBLE_SIZE = 6;  // FF bytes before the payload
constexpr size_t TAIL_SIZE = 3;      // 3F bytes after the CRC
// Fewer received bytes (after the leading FF) are no answer.
constexpr size_t MIN_ANSWER = 7;

// Little-endian readers over a pointer; the caller holds the bounds.
uint16_t LeU16(const uint8_t* AData);
int16_t LeI16(const uint8_t* AData);
uint32_t LeU32(const uint8_t* AData);
int32_t LeI32(const uint8_t* AData);
float LeF32(const uint8_t* AData);
double LeF64(const uint8_t* AData);

// The header of every payload.
struct TSuperFlo21BHeader {
  static constexpr size_t SyncAt = 0, AddrAt = 1, CmdAt = 2, StaAt = 3, LenAt = 4, Size = 5;
};

// A fixed-size record copied out of an answer.
template <size_t N>
struct TRecord {
  static constexpr size_t Size = N;
  std::array<uint8_t, N> Bytes{};
  // The N bytes at AOffset; none when they are not all there.
  template <class Self>
  static std::optional<Self> ReadAt(const TBytes& AData, size_t AOffset) {
    if (AOffset > AData.size() || AData.size() - AOffset < N) return std::nullopt;
    Self record;
    for (size_t i = 0; i < N; ++i) record.Bytes[i] = AData[AOffset + i];
    return record;
  }
  const uint8_t* At(size_t AOffset) const { return Bytes.data() + AOffset; }
};

struct TSuperFlo21BSystemTime : TRecord<29> {
  static constexpr size_t UniversalTimeAt = 5, TimeZoneAt = 9, DaylightAt = 13, ContractTimeAt = 15,
                          CurrRTCErrorAt = 19, TotalRTCErrorAt = 21, ReservedAt = 23, CheckcodeAt = 27;
  uint32_t UniversalTime() const { return LeU32(At(UniversalTimeAt)); }
  int32_t TimeZone() const { return LeI32(At(TimeZoneAt)); }
  int16_t Daylight() const { return LeI16(At(DaylightAt)); }
  uint32_t ContractTime() const { return LeU32(At(ContractTimeAt)); }
  int16_t CurrRTCError() const { return LeI16(At(CurrRTCErrorAt)); }
  int16_t TotalRTCError() const { return LeI16(At(TotalRTCErrorAt)); }
};
static_assert(TSuperFlo21BSystemTime::CheckcodeAt + 2 == TSuperFlo21BSystemTime::Size);

struct TArchiveHeader {
  static constexpr size_t BaseIndexAt = 0, RunIndexAt = 2, RecTimeAt = 4, Size = 8;
};

struct TFlowArchiveRow : TRecord<40> {
  static constexpr size_t FlowTimeAt = 8, AbsPressAt = 12, TempAt = 16, VolumeWCAt = 20, VolumeAt = 24, EnergyAt = 32;
  uint32_t RecTime() const { return LeU32(At(TArchiveHeader::RecTimeAt)); }
  uint32_t FlowTime() const { return LeU32(At(FlowTimeAt)); }
  float AbsPress() const { return LeF32(At(AbsPressAt)); }
  float Temp() const { return LeF32(At(TempAt)); }
  float VolumeWC() const { return LeF32(At(VolumeWCAt)); }
  double Volume() const { return LeF64(At(VolumeAt)); }
  double Energy() const { return LeF64(At(EnergyAt)); }
};
static_assert(TFlowArchiveRow::EnergyAt + 8 == TFlowArchiveRow::Size);

struct TGasArchiveRow : TRecord<28> {
  static constexpr size_t DensityAt = 8, CaloricityAt = 12, N2At = 16, CO2At = 20, ReservedAt = 24;
  uint32_t RecTime() const { return LeU32(At(TArchiveHeader::RecTimeAt)); }
  float Density() const { return LeF32(At(DensityAt)); }
  float Caloricity() const { return LeF32(At(CaloricityAt)); }
  float N2() const { return LeF32(At(N2At)); }
  float CO2() const { return LeF32(At(CO2At)); }
};
static_assert(TGasArchiveRow::ReservedAt + 4 == TGasArchiveRow::Size);

struct TEventsArchiveRow : TRecord<50> {
  static constexpr size_t SourceAt = 8, EventsAt = 10, EventsSize = 40;
  uint32_t RecTime() const { return LeU32(At(TArchiveHeader::RecTimeAt)); }
  uint16_t Source() const { return LeU16(At(SourceAt)); }
  // The text up to its first zero byte, code page 866 → UTF-8.
  std::string Events() const;
};
static_assert(TEventsArchiveRow::EventsAt + TEventsArchiveRow::EventsSize == TEventsArchiveRow::Size);

// ---- frames

// Grows the payload by its CRC-16/MODBUS, low byte first.
void SuperFloAppendCRC(TBytes& APayload);
// Six FF, the payload with its CRC, three 3F.
TBytes SuperFloMakeFrame(const TBytes& APayloadWithCrc);
// The payload length before its CRC, 0 when no CRC checks. The frame is found by the shared
// CRC-16 scan, at the length the header's Len gives when that checks; bytes after the CRC
// (the tail) do not disturb it.
size_t SuperFloCheckCRC(const uint8_t* AData, size_t ACount);

// ---- request payloads (without CRC)

TBytes MakeRequest(uint8_t AId, uint8_t ACmd);
// A run's request: Len 2, the run (0..3) at 5.
TBytes MakeRunRequest(uint8_t AId, uint8_t ACmd, uint16_t ARun);
// 0x28: the four gas values of a run (31 bytes).
TBytes MakeGasWrite(uint8_t AId, uint16_t ARun, float ADensity, float ACaloricity, float AN2, float ACO2);
// 0x43: a system-time record of zeros but CurrRTCError (29 bytes).
TBytes MakeCorrection(uint8_t AId, int16_t ASeconds);
// 0x90: archive, run and start time (13 bytes).
TBytes MakeArchiveRequest(uint8_t AId, uint16_t ABaseIndex, uint16_t ARun, uint32_t AStartTime);

// ---- the answer check

struct TResponse {
  TBytes Data;         // from the first byte that is not FF: Sync first, CRC and tail included;
                       // the values are read from it, within each block's shortest answer
  TBytes Payload;      // Sync up to the CRC, once the CRC checked: the archive records
  uint16_t Quality = 0;  // 192 accepted with status 0, 12 with an error code, else 0
  uint8_t Status = 0;
  bool Failed = true;  // not recognised as this command's answer
  uint16_t Result = 24;  // the check's OPC quality
  std::string Text;    // the log line of the step that failed; empty when none
  uint8_t Len() const { return Data.size() > TSuperFlo21BHeader::LenAt ? Data[TSuperFlo21BHeader::LenAt] : 0; }
};
// The check's steps in their order: silence, size, CRC, address, command echo, status.
TResponse CheckSuperFloAnswer(const uint8_t* AData, size_t ASize, uint8_t AId, uint8_t ACmd);

// ---- answer data (offsets from Sync; none when the bytes are not there)

std::optional<double> F64At(const TBytes& AData, size_t AOffset);
std::optional<float> F32At(const TBytes& AData, size_t AOffset);
std::optional<uint32_t> U32At(const TBytes& AData, size_t AOffset);
std::optional<uint16_t> U16At(const TBytes& AData, size_t AOffset);
// The 0x23 run name: up to 32 bytes from 9 to the first zero, Windows-1251 → UTF-8.
std::string RunNameOf(const TBytes& AData);

// Archive records of an answer payload: Len / record size whole records from offset 5, only
// those received in full.
template <class Row>
std::vector<Row> RecordsOf(const TBytes& AData) {
  std::vector<Row> rows;
  const size_t count = (AData.size() > TSuperFlo21BHeader::LenAt ? AData[TSuperFlo21BHeader::LenAt] : 0) / Row::Size;
  for (size_t i = 0; i < count; ++i) {
    auto row = Row::template ReadAt<Row>(AData, TSuperFlo21BHeader::Size + i * Row::Size);
    if (!row) break;
    rows.push_back(*row);
  }
  return rows;
}

}  // namespace zorvu::superflo
