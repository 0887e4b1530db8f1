/*
 * Builds and checks the frames of the UPI concentrator protocol and decodes their data, as free
 * functions over byte vectors. A request is a header (leader, address, big-endian total length and
 * function), then the payload, then a footer of control code and CRC, both low byte first.
 * MakeRequest assembles it through FillHeader and FillFooter, and the footer draws a process-wide
 * control code. CheckPacket tests a reply step by step and hands back the data between the 6-byte
 * header and the 10-byte footer. The Decode functions then read fixed offsets, either of that data
 * or, for configuration replies, of the whole reply.
 */
#include "drivers/meters2/upi/UpiCodec.h"

#include <fmt/format.h>

#include <atomic>
#include <cstring>

#include "drivers/modbus/Modbus.h"
#include "foundation/CodePages.h"
#include "foundation/Runtime.h"

namespace zorvu::upi {

namespace {

// One counter for the process: devices and readers number their requests from it.
struct TControlCodeCounter {
  // Starts at 0 so that the first code handed out is 1.
  std::atomic<uint16_t> Value{0};
};

// Big-endian readers: the first byte is the most significant, so bytes 01 02 give 0x0102.
uint16_t Be16(const uint8_t* AData) { return static_cast<uint16_t>((AData[0] << 8) | AData[1]); }
uint32_t Be32(const uint8_t* AData) {
  return (static_cast<uint32_t>(AData[0]) << 24) | (static_cast<uint32_t>(AData[1]) << 16) |
         (static_cast<uint32_t>(AData[2]) << 8) | AData[3];
}
// Copies the big-endian 32 bits into a float with memcpy rather than casting the integer's
// address.
float BeFloat(const uint8_t* AData) {
  const uint32_t bits = Be32(AData);
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
// Appends the high byte, then the low one, which is the order Be16 reads back.
void PutBe16(TBytes& AOut, uint16_t AValue) {
  AOut.push_back(static_cast<uint8_t>(AValue >> 8));
  AOut.push_back(static_cast<uint8_t>(AValue & 0xFF));
}

// Space and every byte below it count as blank.
bool IsBlankOrControl(unsigned char AChar) { return AChar <= 0x20; }

// ANSI text up to the first zero byte, trimmed of blanks and control characters.
std::string TextField(const uint8_t* AData, size_t ASize, bool ATrimFront) {
  // The text ends at the first zero byte, or at ASize when there is none.
  size_t end = 0;
  while (end < ASize && AData[end] != 0) ++end;
  size_t begin = 0;
  // Leading blanks are kept unless ATrimFront is set; trailing ones are always cut, so an
  // all-space field gives an empty string.
  if (ATrimFront)
    while (begin < end && IsBlankOrControl(AData[begin])) ++begin;
  while (end > begin && IsBlankOrControl(AData[end - 1])) --end;
  // The bytes are taken as the ANSI code page and converted to UTF-8.
  return AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(AData + begin), end - begin));
}

// Records of a configuration reply: from offset 6, (length - 16) div the record length.
template <class F>
void ForEachRecord(const TBytes& AReply, size_t ARecord, F AFunction) {
  // A reply shorter than header plus footer holds no records.
  if (AReply.size() < MinReplyLength) return;
  // Only whole records count: a 75-byte reply with 18-byte records gives (75 - 16) / 18 = 3, and
  // the trailing bytes are ignored.
  const size_t count = RecordsFit(AReply.size(), ARecord);
  // Records begin right after the 6-byte header and follow one another.
  for (size_t i = 0; i < count; ++i) AFunction(AReply.data() + 6 + i * ARecord);
}

}  // namespace

uint16_t NextControlCode() {
  // The counter lives as a runtime service, so every caller in the process shares it.
  auto& counter = Runtime().Service<TControlCodeCounter>();
  // fetch_add returns the value before the increment, hence the plus one: a stored 0 gives 1, and
  // a stored 65535 gives 0 as the 16-bit result wraps.
  return static_cast<uint16_t>(counter.Value.fetch_add(1, std::memory_order_relaxed) + 1);
}

uint16_t CalcCRC(const uint8_t* AData, size_t ASize) {
  // ModbusCRC16 takes a 16-bit length, so only the first 65535 bytes of a longer input are
  // covered.
  return ModbusCRC16(AData, static_cast<uint16_t>(ASize > 0xFFFF ? 0xFFFF : ASize));
}

size_t CheckCRC(const uint8_t* AData, size_t ASize) {
  // Tries prefixes from the whole buffer downward and stops at the first match, so bytes trailing
  // a valid frame do not make it fail; under 3 bytes gives 0.
  for (size_t length = ASize; length >= 3; --length) {
    const uint16_t crc = CalcCRC(AData, length - 2);
    // The stored CRC is low byte first, the reverse of the big-endian header fields.
    if (AData[length - 2] == (crc & 0xFF) && AData[length - 1] == (crc >> 8)) return length;
  }
  return 0;
}

void FillHeader(uint8_t AAddress, uint16_t AFunction, TBytes& AFrame) {
  // A frame under 6 bytes is grown so that the header fits; the length field then holds the
  // frame's size after that.
  if (AFrame.size() < 6) AFrame.resize(6);
  const size_t length = AFrame.size();
  AFrame[0] = RequestLeader;
  AFrame[1] = AAddress;
  // The length covers the whole frame, header and footer included: a 10-byte request with an empty
  // payload carries 00 0A.
  AFrame[2] = static_cast<uint8_t>(length >> 8);
  AFrame[3] = static_cast<uint8_t>(length & 0xFF);
  AFrame[4] = static_cast<uint8_t>(AFunction >> 8);
  AFrame[5] = static_cast<uint8_t>(AFunction & 0xFF);
}

void FillFooter(TBytes& AFrame, uint16_t& AControlCode, bool ARepeat) {
  // The footer is the last four bytes and overwrites whatever is there.
  if (AFrame.size() < 4) AFrame.resize(4);
  // A repeat keeps the caller's code, so a resent request matches the first one; otherwise a fresh
  // code is drawn and written back through AControlCode.
  if (!ARepeat) AControlCode = NextControlCode();
  const size_t n = AFrame.size();
  AFrame[n - 4] = static_cast<uint8_t>(AControlCode & 0xFF);
  AFrame[n - 3] = static_cast<uint8_t>(AControlCode >> 8);
  // The CRC covers everything before it, control code included, so the code has to be written
  // first.
  const uint16_t crc = CalcCRC(AFrame.data(), n - 2);
  AFrame[n - 2] = static_cast<uint8_t>(crc & 0xFF);
  AFrame[n - 1] = static_cast<uint8_t>(crc >> 8);
}

TBytes MakeRequest(uint8_t AAddress, uint16_t AFunction, const TBytes& APayload, uint16_t& AControlCode,
                   bool ARepeat) {
  // Sized up front for header, payload and footer, so that FillHeader writes the final length.
  TBytes frame(APayload.size() + RequestOverhead, 0);
  FillHeader(AAddress, AFunction, frame);
  // The payload goes at offset 6, between header and footer.
  std::copy(APayload.begin(), APayload.end(), frame.begin() + 6);
  FillFooter(frame, AControlCode, ARepeat);
  return frame;
}

std::string ErrorToString(uint8_t AStatus) {
  static constexpr const char* texts[] = {
      "Ответ полный и достоверный",
      "Ответ неполный, отсутствуют некоторые данные",
      "Запрашиваемые даные не готовы",
      "Функция не поддерживается",
      "Для выполнения функции необходимо открытие доступа к УСПД",
      "Данные не достоверны, не проходит контроль ОЗУ(ПЗУ)",
      "Доступ открыт",
      "Неверный пароль",
      "Ошибка задания параметров",
      "Транзит открыт",
      "Транзит временно не возможен, устройство занято",
  };
  // A status beyond the table gets a text with the raw number.
  if (AStatus < std::size(texts)) return texts[AStatus];
  return fmt::format("Неизвестное значение кода достоверности - {}", AStatus);
}

std::optional<TDateTime> MakeDate(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond) {
  TDateTime date = 0, time = 0;
  // If either encoding fails the result is nullopt; otherwise date and time add into one value.
  if (!TryEncodeDate(AYear, AMonth, ADay, date) || !TryEncodeTime(AHour, AMinute, ASecond, 0, time)) return std::nullopt;
  return date + time;
}

TResponse CheckPacket(const uint8_t* AData, size_t ASize, uint8_t AAddress, uint16_t AFunction,
                      uint16_t AControlCode) {
  // Starts as failed with quality 24; each check below returns through fail, which sets only the
  // quality and the text.
  TResponse r;
  auto fail = [&r](uint16_t AQuality, std::string AText) {
    r.Quality = AQuality;
    r.Text = std::move(AText);
    return r;
  };
  // The checks run in a fixed order and the first failure wins; frame faults get quality 24, while
  // a function mismatch alone gets 12.
  if (ASize == 0 || !AData) return fail(24, "Устройство не отвечает");
  if (ASize < MinReplyLength)
    return fail(24, fmt::format("Некорректный пакет, размер меньше минимального {} < {}", ASize, MinReplyLength));
  if (AData[0] != ReplyLeader) return fail(24, fmt::format("Лидер байт \"{:X}\" не равен {:X}", AData[0], ReplyLeader));
  const uint16_t declared = Be16(AData + 2);
  // The big-endian length in bytes 2 and 3 must equal the received size exactly.
  if (declared != ASize)
    return fail(24, fmt::format("Некорректный пакет, количество байт {} не соотвествует указанному в пакете {}", ASize,
                                declared));
  // crcLength is the longest prefix with a valid CRC, which can be shorter than ASize.
  const size_t crcLength = CheckCRC(AData, ASize);
  if (crcLength == 0) return fail(24, "Несовпадение контрольной суммы");
  if (AData[1] != AAddress) return fail(24, "Пришел ответ от устройства с другим номером!");
  if (Be16(AData + 4) != AFunction) return fail(12, "Несовпадение кодов функций в запросе и ответе!");
  // Footer layout counted back from the end: status, minute, hour, day, month, year from 2000,
  // control code low and high, then CRC low and high.
  const uint8_t* footer = AData + ASize - 10;
  const uint16_t code = static_cast<uint16_t>(footer[6] | (footer[7] << 8));
  if (code != AControlCode) return fail(24, "Несовпадение контрольного кода пакета!");
  // No seconds are sent, so 0 is used; a stamp that forms no valid date falls back to the current
  // time.
  const std::optional<TDateTime> dt = MakeDate(footer[5] + 2000, footer[4], footer[3], footer[2], footer[1], 0);
  r.DT = dt ? *dt : Now();
  r.Failed = false;
  r.Status = footer[0];
  // A reply is usable with status 0 or 1, or with status 6 only as the answer to fnPassword.
  if (r.Status == 0 || r.Status == 1 || (r.Status == 6 && AFunction == fnPassword)) {
    r.Quality = 192;
    // Data are the bytes between header and footer of the CRC-valid prefix: a 98-byte reply yields
    // 82 bytes.
    if (crcLength > MinReplyLength) r.Data.assign(AData + 6, AData + 6 + (crcLength - MinReplyLength));
    return r;
  }
  // Any other status is a device error: it is not retried, gets quality 12, and status 4 also
  // flags that a password is needed.
  r.NoRetry = true;
  r.AskPassword = r.Status == 4;
  r.Quality = 12;
  r.Text = fmt::format("Устройство ответило кодом ошибки \"{}\"!", ErrorToString(r.Status));
  return r;
}

uint16_t CheckDataSize(const TResponse& AResponse, size_t AExpected, bool AExact) {
  // Statuses 1 and 6 also take this branch and keep the quality that CheckPacket gave.
  if (AResponse.Status != 0) return AResponse.Quality;
  const size_t size = AResponse.Data.size();
  // Example: with 82 bytes expected exactly, 80 received gives 12; with AExact false, 90 received
  // gives 192.
  return (AExact ? size == AExpected : size >= AExpected) ? 192 : 12;
}

std::string DataSizeText(const std::string& ABlockName) {
  return fmt::format("{}: некорректный пакет c информацией", ABlockName);
}

// ---------------------------------------------------------------- payloads

TBytes PasswordPayload(std::string_view APassword) {
  // Converted to ANSI before cutting, so the 8-byte limit counts encoded bytes; shorter passwords
  // are padded with zeros.
  std::string ansi = Utf8ToAnsi(APassword);
  if (ansi.size() > PasswordLength) ansi.resize(PasswordLength);
  TBytes out(PasswordLength, 0);
  std::memcpy(out.data(), ansi.data(), ansi.size());
  return out;
}

TBytes CurrentValuesPayload(uint16_t ADevice, uint64_t AMask) {
  TBytes out;
  PutBe16(out, ADevice);
  PutBe16(out, 1);
  PutBe16(out, 0);
  // After the device, 1 and 0 words, the 64-bit mask goes out most significant byte first, 14
  // bytes in all.
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(AMask >> shift));
  return out;
}

TBytes SinceResetPayload(uint16_t AChan, uint16_t ACount, uint8_t ATariff) {
  TBytes out;
  PutBe16(out, AChan);
  PutBe16(out, ACount);
  out.push_back(ATariff);
  // The byte after the tariff is 1 for any nonzero tariff and 0 for tariff 0.
  out.push_back(ATariff != 0 ? 1 : 0);
  return out;
}

TBytes CounterPayload(uint16_t AChan, uint16_t ACount, uint16_t ADataIndex, uint8_t ATariff) {
  TBytes out;
  PutBe16(out, AChan);
  PutBe16(out, ACount);
  // Same layout as SinceResetPayload, with the 16-bit data index inserted after the count.
  PutBe16(out, ADataIndex);
  out.push_back(ATariff);
  out.push_back(ATariff != 0 ? 1 : 0);
  return out;
}

TBytes RangePayload(uint16_t AFirst, uint16_t ACount) {
  TBytes out;
  PutBe16(out, AFirst);
  PutBe16(out, ACount);
  return out;
}

// ---------------------------------------------------------------- device data

TInfo DecodeInfo(const TBytes& AData) {
  TInfo info;
  const size_t n = AData.size();
  // Each field is set only when the data reach its end: 32 bytes give Info, 64 add Object, and 68
  // add Serial.
  if (n >= 32) info.Info = TextField(AData.data(), 32, true);
  if (n >= 64) info.Object = TextField(AData.data() + 32, 32, true);
  if (n >= 68) info.Serial = Be32(AData.data() + 64);
  for (size_t i = 0; i < info.Words.size(); ++i) {
    // The seven words sit at 68, 70 and on to 80, so 82 bytes fill them all; a partial word stays
    // empty.
    const size_t at = 68 + 2 * i;
    if (at + 2 <= n) info.Words[i] = Be16(AData.data() + at);
  }
  return info;
}

TClockData DecodeClock(const TBytes& AData) {
  TClockData clock;
  // Parts are taken as far as the data go, even when there are too few bytes for a date.
  for (size_t i = 0; i < clock.Parts.size() && i < AData.size(); ++i) clock.Parts[i] = AData[i];
  if (AData.size() >= ClockDataLength)
    clock.DT = MakeDate(AData[5] + 2000, AData[4], AData[3], AData[2], AData[1], AData[0]);
  return clock;
}

std::vector<float> DecodeFloats(const TBytes& AData) {
  std::vector<float> out;
  // A trailing group of fewer than 4 bytes is dropped.
  for (size_t at = 0; at + 4 <= AData.size(); at += 4) out.push_back(BeFloat(AData.data() + at));
  return out;
}

std::vector<TSinceReset> DecodeSinceReset(const TBytes& AData) {
  std::vector<TSinceReset> out;
  // Each record holds six time bytes in the clock's order, then a big-endian float at offset 6; a
  // partial record at the end is dropped.
  for (size_t at = 0; at + 10 <= AData.size(); at += 10) {
    const uint8_t* r = AData.data() + at;
    out.push_back({MakeDate(r[5] + 2000, r[4], r[3], r[2], r[1], r[0]), BeFloat(r + 6)});
  }
  return out;
}

// ---------------------------------------------------------------- configuration

std::optional<TUspdInfo> DecodeUspdInfo(const TBytes& AReply) {
  // Only an exact 98-byte reply is accepted; the offsets below include the 6-byte header, so d +
  // 76 is data byte 70.
  if (AReply.size() != UspdInfoLength) return std::nullopt;
  const uint8_t* d = AReply.data();
  TUspdInfo info;
  info.Channels = Be16(d + 76);
  info.Tariffs = Be16(d + 80);
  info.MaxDevices = Be16(d + 82);
  info.Devices = Be16(d + 84);
  info.MaxReply = Be16(d + 86);
  // Leading blanks in the object name are kept here, unlike in DecodeInfo.
  info.Object = TextField(d + 38, 32, false);
  info.Serial = Be32(d + 70);
  return info;
}

size_t RecordsFit(size_t AReplyLength, size_t ARecord) {
  // Zero for a reply that is too short or a record length of zero, which also avoids dividing by
  // zero.
  return AReplyLength < MinReplyLength || ARecord == 0 ? 0 : (AReplyLength - MinReplyLength) / ARecord;
}

std::vector<TTypeRecord> DecodeTypes(const TBytes& AReply) {
  std::vector<TTypeRecord> out;
  ForEachRecord(AReply, TypeRecordLength,
                [&out](const uint8_t* r) { out.push_back({Be16(r), TextField(r + 2, 16, false)}); });
  return out;
}

std::vector<TCounterRecord> DecodeCounters(const TBytes& AReply) {
  std::vector<TCounterRecord> out;
  ForEachRecord(AReply, CounterRecordLength, [&out](const uint8_t* r) {
    TCounterRecord c;
    c.Number = Be16(r);
    c.Type = Be16(r + 2);
    c.Serial = Be32(r + 4);
    c.NetNum = Be16(r + 8);
    c.Channels = Be16(r + 10);
    // Bytes 12 to 23 are skipped; the mask is the big-endian 64-bit value in bytes 24 to 31, high
    // half first.
    c.Mask = (static_cast<uint64_t>(Be32(r + 24)) << 32) | Be32(r + 28);
    out.push_back(c);
  });
  return out;
}

std::vector<TChannelRecord> DecodeChannels(const TBytes& AReply) {
  std::vector<TChannelRecord> out;
  ForEachRecord(AReply, ChannelRecordLength,
                [&out](const uint8_t* r) { out.push_back({Be16(r), Be16(r + 2), TextField(r + 20, 32, false)}); });
  return out;
}

}  // namespace zorvu::upi
