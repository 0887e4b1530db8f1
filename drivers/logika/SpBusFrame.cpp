// The SPbus codec: CRC, stuffing, frames, the answer check and the answer decoders.
#include "drivers/logika/SpBusFrame.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace zorvu::spbus {

namespace {

// The bytes that take a DLE before them when stuffed. HT and FF are not among them, so field
// separators go on the wire bare.
bool IsControl(uint8_t AByte) { return AByte == SOH || AByte == STX || AByte == ETX || AByte == DLE || AByte == ISI; }

// Offsets of the unstuffed frame that never get a DLE, whatever byte is there. Addressed frame SOH
// DAD SAD ISI FNC: 1 and 2 are DAD and SAD, 4 is FNC. Unaddressed frame SOH ISI FNC: 2 is FNC. SOH
// and ISI are still escaped, so a stuffed frame opens with DLE SOH.
bool StuffExempt(size_t AOffset, bool AUnaddressed) {
  return AUnaddressed ? AOffset == 2 : (AOffset == 1 || AOffset == 2 || AOffset == 4);
}

// Positions of the stuffed stream where a DLE counts as an escape. Addressed: DLE SOH DAD SAD DLE
// ISI FNC puts the bare DAD and SAD at 2 and 3 and FNC at 6. Unaddressed: DLE SOH DLE ISI FNC puts
// FNC at 4. A 0x10 address or FNC there is kept as data.
bool UnstuffApplies(size_t APosition, bool AUnaddressed) {
  return AUnaddressed ? APosition != 4 : (APosition == 0 || (APosition >= 4 && APosition != 6));
}

void AppendNumber(std::vector<uint8_t>& AOut, int32_t AValue) {
  const std::string text = std::to_string(AValue);
  AOut.insert(AOut.end(), text.begin(), text.end());
}

// A numeric field is HT followed by decimal text, e.g. 12 appends 09 '1' '2'; a negative number
// keeps its '-'.
void AppendField(std::vector<uint8_t>& AOut, int32_t AValue) {
  AOut.push_back(HT);
  AppendNumber(AOut, AValue);
}

// The text of a field from APos (just after its HT) to the next HT or FF; nothing when it
// runs past the field buffer.
std::optional<std::string_view> FieldText(std::span<const uint8_t> AItem, size_t APos, bool AToHtOnly) {
  // The channel field (AToHtOnly) ends only at an HT; the others also stop at FF. A field runs to
  // the item's end when no separator follows. 100 bytes still read; 101 give nothing.
  size_t end = APos;
  while (end < AItem.size() && AItem[end] != HT && (AToHtOnly || AItem[end] != FF)) ++end;
  if (end - APos > SPBUS_FIELD_MAX) return std::nullopt;
  // A view into the item's bytes, so it lives only as long as the answer buffer.
  return std::string_view(reinterpret_cast<const char*>(AItem.data()) + APos, end - APos);
}

// The position just after the item's n-th HT (1: the opening one); the item's size when
// it has fewer.
size_t AfterHt(std::span<const uint8_t> AItem, int AN) {
  // For the item HT '3' HT '1' '5' FF, AN 2 gives 3, the position of '1'.
  size_t pos = 0;
  for (int seen = 0; pos < AItem.size();) {
    if (AItem[pos++] == HT && ++seen == AN) return pos;
  }
  return AItem.size();
}

// The whole text must be one int32 in decimal. "12" gives 12, "-5" gives -5. "", "12a", "+5", " 5"
// or an out-of-range number give nothing.
std::optional<int32_t> AnsiStrToInt(std::string_view AText) {
  if (AText.empty()) return std::nullopt;
  int32_t value = 0;
  const char* first = AText.data();
  const char* last = first + AText.size();
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

// A bad field is logged and reads 0, so the decoders go on with channel, parameter or index 0.
int32_t ParseNumber(std::span<const uint8_t> AItem, int AField, const TSpBusSink& ASink, const char* AMessage) {
  const auto text = FieldText(AItem, AfterHt(AItem, AField), AField == 1);
  const auto value = text ? AnsiStrToInt(*text) : std::nullopt;
  if (value) return *value;
  if (ASink.Log) ASink.Log(AMessage);
  return 0;
}

// Gives AData.size() when no FF lies at or after AFrom; a start past the end gives the size too.
size_t FindFF(std::span<const uint8_t> AData, size_t AFrom) {
  const auto it = std::find(AData.begin() + static_cast<std::ptrdiff_t>(std::min(AFrom, AData.size())), AData.end(), FF);
  return static_cast<size_t>(it - AData.begin());
}

// The value starts at offset 1, just after the item's HT. An over-long value reaches every pending
// tag as empty text with AReadable false.
void SetFromItem(const std::vector<TSpBusTagRef>& ATags, std::span<const uint8_t> AItem, const TSpBusSink& ASink) {
  const auto text = FieldText(AItem, 1, false);
  for (const TSpBusTagRef& ref : ATags) ASink.SetValue(ref.Tag, text.value_or(std::string_view()), text.has_value());
}

// A sink without FindTags finds nothing, so the decoders set no value.
std::vector<TSpBusTagRef> Find(const TSpBusSink& ASink, int32_t AChannel, int32_t AParam, int32_t AIndex) {
  return ASink.FindTags ? ASink.FindTags(AChannel, AParam, AIndex) : std::vector<TSpBusTagRef>{};
}

}  // namespace

// CRC-16 with polynomial 0x1021 and initial value 0, from byte 2 on. The byte swap makes the low
// byte of the result the CRC's high byte: CRC 0x1234 returns 0x3412.
uint16_t SpBusCrc16(std::span<const uint8_t> ABytes) {
  if (ABytes.size() < 3) return 0xFFFF;
  uint16_t crc = 0;
  for (size_t i = 2; i < ABytes.size(); ++i) {
    crc ^= static_cast<uint16_t>(ABytes[i] << 8);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return static_cast<uint16_t>((crc >> 8) | (crc << 8));
}

// With no final XOR, running the CRC over the bytes and their CRC, high byte first, leaves 0 when
// nothing changed.
bool SpBusCheckCrc(std::span<const uint8_t> ABytes) { return SpBusCrc16(ABytes) == 0; }

std::vector<uint8_t> SpBusStuff(std::span<const uint8_t> AFrame, bool AUnaddressed) {
  std::vector<uint8_t> out;
  out.reserve(AFrame.size() + 8);
  for (size_t i = 0; i < AFrame.size(); ++i) {
    // A payload byte 0x03 goes out as 10 03.
    if (IsControl(AFrame[i]) && !StuffExempt(i, AUnaddressed)) out.push_back(DLE);
    out.push_back(AFrame[i]);
  }
  return out;
}

std::vector<uint8_t> SpBusUnstuff(std::span<const uint8_t> AStuffed, bool AUnaddressed) {
  std::vector<uint8_t> out;
  out.reserve(AStuffed.size());
  for (size_t i = 0; i < AStuffed.size(); ++i) {
    // A DLE DLE pair yields one DLE, and the second is not taken as an escape again. A DLE as the
    // last byte is kept.
    if (AStuffed[i] == DLE && UnstuffApplies(i, AUnaddressed) && i + 1 < AStuffed.size()) ++i;
    out.push_back(AStuffed[i]);
  }
  return out;
}

std::vector<uint8_t> SpBusFrame(const TSpBusAddress& AAddress, uint8_t AFnc, std::span<const uint8_t> AData) {
  std::vector<uint8_t> frame;
  frame.reserve(AData.size() + 16);
  frame.push_back(SOH);
  if (AAddress.Addressed) {
    frame.push_back(AAddress.Dad);
    frame.push_back(AAddress.Sad);
  }
  frame.push_back(ISI);
  frame.push_back(AFnc);
  if (AAddress.Addressed) frame.insert(frame.end(), SPBUS_DATA_HEAD.begin(), SPBUS_DATA_HEAD.end());
  frame.push_back(STX);
  frame.insert(frame.end(), AData.begin(), AData.end());
  frame.push_back(ETX);
  // Stuffing covers the whole frame, and the CRC is computed over the stuffed bytes. The two CRC
  // bytes are appended after stuffing, so they are never escaped.
  std::vector<uint8_t> wire = SpBusStuff(frame, !AAddress.Addressed);
  const uint16_t crc = SpBusCrc16(wire);
  wire.push_back(static_cast<uint8_t>(crc & 0xFF));
  wire.push_back(static_cast<uint8_t>(crc >> 8));
  return wire;
}

// For {0,1} and {2,5}: HT '0' HT '1' FF HT '2' HT '5' FF. An empty list gives empty data.
std::vector<uint8_t> SpBusPlainReadData(std::span<const TSpBusRef> AParams) {
  std::vector<uint8_t> data;
  for (const TSpBusRef& ref : AParams) {
    AppendField(data, ref.Channel);
    AppendField(data, ref.Param);
    data.push_back(FF);
  }
  return data;
}

std::vector<uint8_t> SpBusIndexReadData(const TSpBusRef& AParam, int32_t AStart, int32_t ACount) {
  std::vector<uint8_t> data;
  AppendField(data, AParam.Channel);
  AppendField(data, AParam.Param);
  AppendField(data, AStart);
  AppendField(data, ACount);
  data.push_back(FF);
  return data;
}

// An element write also sends the index and a count of 1. The value item is HT, value, FF, and the
// value is sent without checking for HT or FF in it.
std::vector<uint8_t> SpBusWriteData(const TSpBusRef& AParam, int32_t AIndex, std::string_view AValue) {
  std::vector<uint8_t> data;
  AppendField(data, AParam.Channel);
  AppendField(data, AParam.Param);
  if (AIndex != -1) {
    AppendField(data, AIndex);
    AppendField(data, 1);
  }
  data.push_back(FF);
  data.push_back(HT);
  data.insert(data.end(), AValue.begin(), AValue.end());
  data.push_back(FF);
  return data;
}

TSpBusAnswer SpBusCheckAnswer(std::span<const uint8_t> AReceived, bool AAddressed, uint8_t AExpectedId) {
  TSpBusAnswer answer;
  size_t first = 0;
  while (first < AReceived.size() && AReceived[first] == 0xFF) ++first;
  const std::span<const uint8_t> frame = AReceived.subspan(first);
  // Below 3 bytes the CRC is 0xFFFF, so a frame too short for its CRC fails here. This keeps
  // frame.size() - 2 below from wrapping.
  if (!SpBusCheckCrc(frame)) return answer;
  const std::vector<uint8_t> plain = SpBusUnstuff(frame.first(frame.size() - 2), !AAddressed);
  const size_t fncAt = AAddressed ? 4 : 2;
  // A frame too short to hold its FNC cannot be read: a broken frame, as a bad checksum.
  if (plain.size() <= fncAt) return answer;
  if (AAddressed) {
    // After unstuffing, an addressed answer reads SOH DAD SAD ISI FNC, so byte 2 is the sender's
    // number.
    answer.Device = plain[2];
    if (answer.Device != AExpectedId) {
      answer.Verdict = TSpBusVerdict::OtherDevice;
      return answer;
    }
  }
  answer.Fnc = plain[fncAt];
  // Data keeps everything after FNC, the data head, STX and ETX included. The decoders begin each
  // item at an HT.
  answer.Data.assign(plain.begin() + static_cast<std::ptrdiff_t>(fncAt + 1), plain.end());
  answer.Verdict = TSpBusVerdict::Ok;
  return answer;
}

int32_t SpBusParseChannel(std::span<const uint8_t> AItem, const TSpBusSink& ASink) {
  return ParseNumber(AItem, 1, ASink, "Не удалось расшифровать номер канала!");
}

int32_t SpBusParseParam(std::span<const uint8_t> AItem, const TSpBusSink& ASink) {
  return ParseNumber(AItem, 2, ASink, "Не удалось расшифровать номер параметра");
}

int32_t SpBusParseIndex(std::span<const uint8_t> AItem, const TSpBusSink& ASink) {
  return ParseNumber(AItem, 3, ASink, "Не удалось расшифровать номер начального индекса массива");
}

// An empty pending list means the next item is a reference. For HT '0' HT '3' FF HT '4' '2' FF,
// channel 0 and parameter 3 pick their tags, and "42" goes to them.
bool SpBusParseValuesAnswer(std::span<const uint8_t> AData, const TSpBusSink& ASink) {
  bool result = false;
  std::vector<TSpBusTagRef> pending;
  for (size_t p = 0; p < AData.size(); ++p) {
    if (AData[p] != HT) continue;
    size_t ff = FindFF(AData, p);
    if (ff >= AData.size()) break;  // an item without its FF ends the answer
    const std::span<const uint8_t> item = AData.subspan(p, ff - p + 1);
    if (pending.empty()) {
      const int32_t channel = SpBusParseChannel(item, ASink);
      const int32_t param = SpBusParseParam(item, ASink);
      for (const TSpBusTagRef& ref : Find(ASink, channel, param, -1))
        if (ref.Index == -1 || ref.Index == 0) pending.push_back(ref);
      if (pending.empty()) {
        // Nobody wants this parameter: its value item is passed over.
        ff = FindFF(AData, ff + 1);
        if (ff >= AData.size()) break;
      }
    } else {
      SetFromItem(pending, item, ASink);
      result = true;
      pending.clear();
    }
    // p lands on the FF, and the loop's ++p resumes after it.
    p = ff;
  }
  return result;
}

// Starting at index 2 with items "a" "b" "c", the values go to indexes 2, 3 and 4. If no tag sits
// at index 4, decoding stops after index 3 and returns true, and "c" is left unread.
bool SpBusParseArrayAnswer(std::span<const uint8_t> AData, const TSpBusSink& ASink) {
  bool result = false;
  bool reference = true;
  int32_t channel = 0, param = 0, index = 0;
  std::vector<TSpBusTagRef> pending;
  for (size_t p = 0; p < AData.size(); ++p) {
    if (AData[p] != HT) continue;
    const size_t ff = FindFF(AData, p);
    if (ff >= AData.size()) break;
    const std::span<const uint8_t> item = AData.subspan(p, ff - p + 1);
    if (reference) {
      channel = SpBusParseChannel(item, ASink);
      param = SpBusParseParam(item, ASink);
      index = SpBusParseIndex(item, ASink);
      pending = Find(ASink, channel, param, index);
      // A reference nobody asked for: its elements are not taken for another reference.
      if (pending.empty()) return false;
      reference = false;
    } else {
      SetFromItem(pending, item, ASink);
      result = true;
      ++index;
      pending = Find(ASink, channel, param, index);
      if (pending.empty()) return result;
    }
    p = ff;
  }
  return result;
}

}  // namespace zorvu::spbus
