#pragma once
// The SPbus codec of the Logika flow computers: CRC, byte stuffing, request frames, the
// answer check and the two answer decoders. Pure functions of bytes, apart from the device:
// the device, the tests and the fuzz target call them alike.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvu::spbus {

constexpr uint8_t SOH = 0x01;
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t HT = 0x09;
constexpr uint8_t FF = 0x0C;
constexpr uint8_t DLE = 0x10;
constexpr uint8_t ISI = 0x1F;

constexpr uint8_t FncReadParams = 0x1D;   // whole parameters (plain block)
constexpr uint8_t FncReadIndexes = 0x0C;  // consecutive elements of one array (index block)
constexpr uint8_t FncWriteParam = 0x03;   // request: write a whole parameter; answer: values
constexpr uint8_t FncWriteIndex = 0x14;   // request: write one element; answer: array
constexpr uint8_t FncAccepted = 0x7F;     // answer: done, nothing to decode
constexpr uint8_t FncValuesAnswer = FncWriteParam;
constexpr uint8_t FncArrayAnswer = FncWriteIndex;

// The data head of an addressed frame: five bytes, no length, no terminator.
inline constexpr std::string_view SPBUS_DATA_HEAD = "Zorvu";
// Every answer field is read into a buffer of this many characters; a longer one is unreadable.
constexpr size_t SPBUS_FIELD_MAX = 100;

// CRC-16/XMODEM over bytes 2..n-1 (a stuffed frame's DLE SOH skipped), bytes swapped so
// that storing it little-endian puts the high byte first. Below 3 bytes: 0xFFFF.
uint16_t SpBusCrc16(std::span<const uint8_t> ABytes);
// The CRC over a received frame, its two CRC bytes included, is 0.
bool SpBusCheckCrc(std::span<const uint8_t> ABytes);
// DLE before 0x01, 0x02, 0x03, 0x10 and 0x1F, except at offsets 1, 2, 4 (addressed) or 2
// (unaddressed) of the unstuffed frame, whatever the byte there.
std::vector<uint8_t> SpBusStuff(std::span<const uint8_t> AFrame, bool AUnaddressed);
// The reverse over the stuffed bytes without the CRC, by the position in the source:
// addressed at 0 and from 4 on except 6, unaddressed everywhere except 4.
std::vector<uint8_t> SpBusUnstuff(std::span<const uint8_t> AStuffed, bool AUnaddressed);

struct TSpBusAddress {
  bool Addressed = true;
  uint8_t Dad = 0;  // the device's network number
  uint8_t Sad = 0;  // our own number
};

// A whole frame on the wire: SOH, [DAD SAD], ISI, FNC, [data head], STX, data, ETX,
// stuffed, then the CRC high byte first.
std::vector<uint8_t> SpBusFrame(const TSpBusAddress& AAddress, uint8_t AFnc, std::span<const uint8_t> AData);

struct TSpBusRef {
  int32_t Channel = 0;
  int32_t Param = 0;
};
// Plain block: HT ch HT param FF per parameter.
std::vector<uint8_t> SpBusPlainReadData(std::span<const TSpBusRef> AParams);
// Index block: HT ch HT param HT start HT count FF.
std::vector<uint8_t> SpBusIndexReadData(const TSpBusRef& AParam, int32_t AStart, int32_t ACount);
// Write of a whole parameter (AIndex -1) or of one element; the value is single-byte text.
std::vector<uint8_t> SpBusWriteData(const TSpBusRef& AParam, int32_t AIndex, std::string_view AValue);
// The write FNC for an element index (-1: whole parameter).
inline uint8_t SpBusWriteFnc(int32_t AIndex) { return AIndex == -1 ? FncWriteParam : FncWriteIndex; }

enum class TSpBusVerdict : uint8_t { Ok, ChecksumMismatch, OtherDevice };
struct TSpBusAnswer {
  TSpBusVerdict Verdict = TSpBusVerdict::ChecksumMismatch;
  uint8_t Device = 0;  // the answering device's number (addressed answers)
  uint8_t Fnc = 0;
  std::vector<uint8_t> Data;  // the unstuffed bytes after FNC
};
// Leading 0xFF dropped, CRC, unstuffing, the device number (addressed) and FNC.
TSpBusAnswer SpBusCheckAnswer(std::span<const uint8_t> AReceived, bool AAddressed, uint8_t AExpectedId);

// What the decoders need of a device: its tags at an address (index -1: any index), the
// value of one tag from the single-byte text of a value field (AReadable false: the field
// was too long to read) and the log of unreadable numbers.
struct TSpBusTagRef {
  void* Tag = nullptr;
  int32_t Index = -1;
};
struct TSpBusSink {
  std::function<std::vector<TSpBusTagRef>(int32_t AChannel, int32_t AParam, int32_t AIndex)> FindTags;
  std::function<void(void* ATag, std::string_view AText, bool AReadable)> SetValue;
  std::function<void(const std::string& AText)> Log;
};

// The answer-field readers over one item (from its opening HT); an unreadable number is
// logged through the sink and reads 0.
int32_t SpBusParseChannel(std::span<const uint8_t> AItem, const TSpBusSink& ASink);
int32_t SpBusParseParam(std::span<const uint8_t> AItem, const TSpBusSink& ASink);
int32_t SpBusParseIndex(std::span<const uint8_t> AItem, const TSpBusSink& ASink);

// Values answer: reference item, value item, ... A value reaches the tags of the whole
// parameter and of its element 0. True when a tag got a value.
bool SpBusParseValuesAnswer(std::span<const uint8_t> AData, const TSpBusSink& ASink);
// Array answer: reference item (channel, parameter, start index), then one item per element
// up to the first index without a tag. A reference that matches no tag decodes nothing.
bool SpBusParseArrayAnswer(std::span<const uint8_t> AData, const TSpBusSink& ASink);

}  // namespace zorvu::spbus
