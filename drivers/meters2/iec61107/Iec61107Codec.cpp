/*
 * Builds and checks the IEC 61107 byte frames and cuts their text apart, as free functions with no
 * shared state. Each request builder converts its UTF-8 text to the code page through AnsiText and
 * appends the BCC from CalcCRC. The checks validate an answer's framing, BCC and identification.
 * ExtractDataString, SplitLines and ExtractDataPair then take the answer's data text down to
 * NAME(value) pairs, in that order.
 */
#include "drivers/meters2/iec61107/Iec61107Codec.h"

#include <cstring>

#include "foundation/CodePages.h"

namespace zorvu::iec61107 {

namespace {

// UTF-8 text as code-page bytes; nullopt when it does not fit the frame or the code page.
std::optional<std::string> AnsiText(std::string_view AText) {
  // Utf8ToAnsi reports through lossless whether every character had a code-page byte; a text that
  // loses any, or converts to more than MaxFrameText bytes, is refused rather than sent altered.
  bool lossless = true;
  std::string ansi = Utf8ToAnsi(AText, &lossless);
  if (!lossless || ansi.size() > MaxFrameText) return std::nullopt;
  return ansi;
}

// The BCC covers the whole frame built so far; CalcCRC itself skips the leading SOH, so SOH 'B'
// '0' ETX sums to 0x42+0x30+0x03 = 0x75.
void AppendBcc(TBytes& AFrame) { AFrame.push_back(CalcCRC(AFrame.data(), AFrame.size())); }

}  // namespace

uint8_t CalcCRC(const uint8_t* AData, size_t ASize) {
  size_t i = 0;
  while (i < ASize && AData[i] != SOH && AData[i] != STX) ++i;
  // Without an SOH or STX there is nothing to sum, and the result is 0.
  if (i >= ASize) return 0;
  uint8_t sum = 0;
  // The sum starts after the marker and wraps at 8 bits; only the low 7 bits are returned.
  for (++i; i < ASize; ++i) sum = static_cast<uint8_t>(sum + AData[i]);
  return sum & 0x7F;
}

bool CheckCRC(const uint8_t* AData, size_t ASize) {
  // The last byte is left out of the sum and compared with it; fewer than 3 bytes never pass.
  return ASize >= 3 && CalcCRC(AData, ASize - 1) == AData[ASize - 1];
}

std::string CheckErrorResponse(std::string_view AText) {
  if (AText.empty() || AText[0] != '(') return {};
  const size_t close = AText.find(')', 1);
  // "(ERR12)" gives "ERR12"; with no ')' everything after the '(' is returned.
  return std::string(AText.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
}

bool ExtractDataPair(std::string_view ALine, std::string& AName, std::string& AValue) {
  AName.clear();
  AValue.clear();
  const size_t open = ALine.find('(');
  // "X(" is refused, but "X()" passes with an empty value.
  if (open == std::string_view::npos || open + 1 >= ALine.size()) return false;
  const size_t close = ALine.find(')', open + 1);
  if (close == std::string_view::npos) return false;
  AName = ALine.substr(0, open);
  AValue = ALine.substr(open + 1, close - open - 1);
  return true;
}

std::string ExtractDataString(const uint8_t* AData, size_t ASize) {
  const auto* begin = static_cast<const uint8_t*>(std::memchr(AData, STX, ASize));
  if (!begin) return {};
  ++begin;
  // The ETX is searched for only after the STX, so an ETX before it is ignored.
  const auto* end = static_cast<const uint8_t*>(std::memchr(begin, ETX, static_cast<size_t>(AData + ASize - begin)));
  if (!end || end == begin) return {};
  std::string_view text(reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin));
  // Text after a zero byte is dropped before the code-page conversion.
  if (const size_t zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
  return AnsiToUtf8(text);
}

std::string RawPacketToIECData(std::string_view AText) {
  struct TName {
    const char* Hex;
    const char* Name;
  };
  static constexpr TName names[] = {{"06", "ACK"}, {"15", "NACK"}, {"01", "SOH"},
                                    {"02", "STX"}, {"03", "ETX"},  {"04", "EOT"}};
  std::string out;
  out.reserve(AText.size() + 16);
  size_t i = 0;
  while (i < AText.size()) {
    // Whitespace is copied unchanged, so the packet's layout survives.
    if (AText[i] == ' ' || AText[i] == '\t' || AText[i] == '\r' || AText[i] == '\n') {
      out += AText[i++];
      continue;
    }
    size_t end = i;
    while (end < AText.size() && AText[end] != ' ' && AText[end] != '\t' && AText[end] != '\r' && AText[end] != '\n')
      ++end;
    const std::string_view token = AText.substr(i, end - i);
    const char* name = nullptr;
    for (const TName& entry : names)
      if (token == entry.Hex) name = entry.Name;
    out += name ? std::string_view(name) : token;
    i = end;
  }
  return out;
}

std::optional<TBytes> MakeSignOn(std::string_view AAddress) {
  const auto address = AnsiText(AAddress);
  if (!address) return std::nullopt;
  // For address "1" the frame is "/?1!" CR LF; it carries no BCC.
  TBytes frame{'/', '?'};
  frame.insert(frame.end(), address->begin(), address->end());
  frame.insert(frame.end(), {'!', '\r', '\n'});
  return frame;
}

TBytes MakeOptionSelect(uint8_t ABaudChar, bool AProgramming) {
  // Baud char '5' with programming gives ACK '0' '5' '1' CR LF.
  return {ACK, '0', ABaudChar, static_cast<uint8_t>(AProgramming ? '1' : '0'), '\r', '\n'};
}

std::optional<TBytes> MakeCommandFrame(char AC1, char AC2, std::string_view AText) {
  const auto text = AnsiText(AText);
  if (!text) return std::nullopt;
  TBytes frame{SOH, static_cast<uint8_t>(AC1), static_cast<uint8_t>(AC2), STX};
  frame.insert(frame.end(), text->begin(), text->end());
  frame.push_back(ETX);
  AppendBcc(frame);
  return frame;
}

std::optional<TBytes> MakePassword(std::string_view APassword) {
  // The '(' is at index 4, after SOH 'P' '1' STX, so the password's bytes start at PasswordOffset
  // 5.
  return MakeCommandFrame('P', '1', "(" + std::string(APassword) + ")");
}

std::optional<TBytes> MakeRead(std::string_view ACommand, std::string_view AArgument) {
  return MakeCommandFrame('R', '1', std::string(ACommand) + "(" + std::string(AArgument) + ")");
}

std::optional<TBytes> MakeWrite(std::string_view AText) { return MakeCommandFrame('W', '1', AText); }

TBytes MakeBreak() {
  TBytes frame{SOH, 'B', '0', ETX};
  AppendBcc(frame);
  return frame;
}

std::optional<uint8_t> CheckIdentification(const uint8_t* AData, size_t ASize) {
  if (ASize < 8 || AData[0] != '/' || AData[ASize - 2] != '\r' || AData[ASize - 1] != '\n') return std::nullopt;
  // Z is the fifth byte of the identification, after '/' and three more bytes.
  return AData[4];
}

std::optional<uint8_t> ModeCBaudChar(int32_t ABaudRate) {
  static constexpr int32_t rates[] = {300, 600, 1200, 2400, 4800, 9600, 19200};
  for (size_t i = 0; i < std::size(rates); ++i)
    if (rates[i] == ABaudRate) return static_cast<uint8_t>('0' + i);
  return std::nullopt;
}

bool IsCommandFrame(const uint8_t* AData, size_t ASize, std::string_view ACommand, bool& AFramed) {
  // AFramed is set before the command test, so a false result with AFramed true means a sound
  // frame with the wrong command.
  AFramed = ASize >= 6 && AData[0] == SOH && AData[ASize - 2] == ETX && CheckCRC(AData, ASize);
  if (!AFramed) return false;
  return ACommand.size() == 2 && AData[1] == static_cast<uint8_t>(ACommand[0]) &&
         AData[2] == static_cast<uint8_t>(ACommand[1]) && AData[3] == STX;
}

std::vector<std::string> SplitLines(const std::string& AText) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < AText.size()) {
    // "A\r\nB\r\n" gives {"A","B"}, because the loop stops when start reaches the end; an empty
    // text gives no lines.
    const size_t end = AText.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(AText.substr(start));
      break;
    }
    lines.push_back(AText.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace zorvu::iec61107
