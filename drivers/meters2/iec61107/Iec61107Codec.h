#pragma once
// The IEC 61107 (mode C) wire layer as pure functions of bytes (TIEC61107Helper): the block
// check character, the frames the driver sends, the tests of the answers and the text
// functions that cut an answer into NAME(value) pairs. The packet tool calls them too.
// Texts go out and come back in Windows-1251.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvu::iec61107 {

constexpr uint8_t SOH = 0x01;
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;

using TBytes = std::vector<uint8_t>;

// The longest text (password, command, argument) a request carries; longer ones are refused.
constexpr size_t MaxFrameText = 1024;

// 7-bit sum of the bytes after the first SOH or STX of the range; 0 without either.
uint8_t CalcCRC(const uint8_t* AData, size_t ASize);
// At least 3 bytes and the last one is the BCC of the others (all 8 bits compared).
bool CheckCRC(const uint8_t* AData, size_t ASize);
// The text of an error answer "(ERR12)": empty unless the text starts with "(".
std::string CheckErrorResponse(std::string_view AText);
// NAME(value): false (both empty) without "(", with "(" last, or without ")" after it.
bool ExtractDataPair(std::string_view ALine, std::string& AName, std::string& AValue);
// The text between the first STX and the first ETX after it (up to a zero byte), UTF-8.
std::string ExtractDataString(const uint8_t* AData, size_t ASize);
// The hex text of a packet with the control bytes spelled out; whole hex tokens only.
std::string RawPacketToIECData(std::string_view AText);

// "/?" address "!" CR LF; nullopt for a text too long or not in the code page.
std::optional<TBytes> MakeSignOn(std::string_view AAddress);
// ACK '0' Z Y CR LF.
TBytes MakeOptionSelect(uint8_t ABaudChar, bool AProgramming);
// SOH C1 C2 STX text ETX BCC; nullopt for a text too long or not in the code page.
std::optional<TBytes> MakeCommandFrame(char AC1, char AC2, std::string_view AText);
std::optional<TBytes> MakePassword(std::string_view APassword);                         // P1 "(pwd)"
std::optional<TBytes> MakeRead(std::string_view ACommand, std::string_view AArgument = {});  // R1 "CMD(arg)"
std::optional<TBytes> MakeWrite(std::string_view AText);                                 // W1 text
TBytes MakeBreak();                                                                      // B0
// Where the password's bytes lie in MakePassword's frame (for the traffic log's mask).
constexpr size_t PasswordOffset = 5;

// The baud character Z of a valid identification ("/" ... CR LF, at least 8 bytes).
std::optional<uint8_t> CheckIdentification(const uint8_t* AData, size_t ASize);
// The Z of a mode-C rate (300 '0' ... 19200 '6'); nullopt for another rate.
std::optional<uint8_t> ModeCBaudChar(int32_t ABaudRate);
// SOH C1 C2 STX ... ETX BCC with that command; AFramed says whether the frame itself was
// sound (then a false result is a device failure, 12).
bool IsCommandFrame(const uint8_t* AData, size_t ASize, std::string_view ACommand, bool& AFramed);
// The data text cut at each CR LF (an empty piece after the last one dropped).
std::vector<std::string> SplitLines(const std::string& AText);

}  // namespace zorvu::iec61107
