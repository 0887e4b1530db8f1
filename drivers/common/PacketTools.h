#pragma once
// What the window's packet tools compute, without the window: each takes the text of an edit
// field and gives the texts of the fields it fills, or an error text and nothing else. The
// frames are cut and checked by the drivers' own routines (OWEN, IEC 61107, cryopump, Betar).
#include <cstddef>
#include <string>
#include <string_view>

namespace zorvu::packettools {

constexpr const char* NO_BYTES_ERROR = "Не удалось преобразовать строку в буфер с данными";
constexpr const char* OWEN_DECODE_ERROR = "Не удалось преобразовать пакет Овен в HEX формат";
constexpr const char* OWEN_TOO_LONG_FORMAT = "Слишком длинный пакет: не более {} байт данных";
// Shown instead of a computed CRC when the frame holds no byte before its own CRC.
constexpr const char* NO_CRC_DATA_TEXT = "нет данных";
// The most bytes taken from a hex text.
constexpr size_t MAX_HEX_BYTES = 32768;
// The most data bytes the OWEN encoder takes: the frame with its CRC must decode again.
size_t OwenMaxDataBytes();

struct TToolResult {
  std::string Error;  // empty: the fields below are to be shown
  std::string Data;   // the decoded or encoded packet
  std::string PacketCRC;
  std::string CalcCRC;
  bool Ok() const { return Error.empty(); }
};

// OWEN: an ASCII packet written as hex bytes -> its frame as hex, the frame's CRC and ours.
TToolResult DecodeOwenPacket(std::string_view AHexText);
// OWEN: frame bytes without CRC as hex -> the ASCII packet (CRC appended) as hex, in Data.
TToolResult EncodeOwenData(std::string_view AHexText);
// IEC 61107: a frame as hex -> its text with the control codes named, its BCC and ours.
TToolResult DecodeIec61107Packet(std::string_view AHexText);
// Cryopump: the command text (UTF-8) as Windows-1251 bytes in hex.
std::string CryoHexPacket(std::string_view AText);
// Cryopump: the text's last byte and the checksum character of the whole text ("3F (?)");
// both empty for an empty text.
TToolResult CalcCryoPacket(std::string_view AText);
// Betar: a frame as hex -> its last byte and the low byte of the sum between first and last.
TToolResult CalcBetarPacket(std::string_view AHexText);

}  // namespace zorvu::packettools
