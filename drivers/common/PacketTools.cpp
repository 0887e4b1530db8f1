// The packet tools' computations over the drivers' frame routines.
#include "drivers/common/PacketTools.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "drivers/equipment/cryo/CryoCodec.h"
#include "drivers/equipment/owen/OwenCodec.h"
#include "drivers/flow/betar/BetarCodec.h"
#include "drivers/meters2/iec61107/Iec61107Codec.h"
#include "foundation/ByteUtils.h"
#include "foundation/CodePages.h"

namespace zorvu::packettools {

namespace {

// The bytes of a hex text; empty when it is no hex text.
std::vector<uint8_t> HexBytes(std::string_view AText) {
  std::vector<uint8_t> bytes(std::min(MAX_HEX_BYTES, AText.size() / 2 + 1));
  bytes.resize(static_cast<size_t>(HexStrToBytes(AText, bytes.data(), static_cast<int>(bytes.size()))));
  return bytes;
}

std::string Hex(const uint8_t* ABytes, size_t ACount) { return BytesToHexStr(ABytes, static_cast<int>(ACount), true); }

TToolResult Failed(std::string AError) {
  TToolResult result;
  result.Error = std::move(AError);
  return result;
}

}  // namespace

size_t OwenMaxDataBytes() { return owen::kMaxFrameSize - 2; }

TToolResult DecodeOwenPacket(std::string_view AHexText) {
  const std::vector<uint8_t> packet = HexBytes(AHexText);
  if (packet.empty()) return Failed(NO_BYTES_ERROR);
  std::vector<uint8_t> frame;
  std::string error;
  if (owen::AsciiToFrame(std::string_view(reinterpret_cast<const char*>(packet.data()), packet.size()), frame,
                         error) == 0)
    return Failed(OWEN_DECODE_ERROR);
  TToolResult result;
  result.Data = Hex(frame.data(), frame.size());
  // A frame of one or two bytes has nothing before its CRC: no CRC to compute.
  if (frame.size() < 3) {
    result.PacketCRC = Hex(frame.data() + frame.size() - std::min<size_t>(2, frame.size()), std::min<size_t>(2, frame.size()));
    result.CalcCRC = NO_CRC_DATA_TEXT;
    return result;
  }
  const uint16_t crc = owen::CalcCRC(std::span<const uint8_t>(frame.data(), frame.size() - 2));
  const uint8_t crcBytes[2] = {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc & 0xFF)};
  result.CalcCRC = Hex(crcBytes, 2);
  result.PacketCRC = Hex(frame.data() + frame.size() - 2, 2);
  return result;
}

TToolResult EncodeOwenData(std::string_view AHexText) {
  std::vector<uint8_t> frame = HexBytes(AHexText);
  if (frame.empty()) return Failed(NO_BYTES_ERROR);
  if (frame.size() > OwenMaxDataBytes()) return Failed(fmt::format(OWEN_TOO_LONG_FORMAT, OwenMaxDataBytes()));
  owen::AppendCRC(frame);
  const std::string packet = owen::FrameToAscii(frame);
  TToolResult result;
  result.Data = Hex(reinterpret_cast<const uint8_t*>(packet.data()), packet.size());
  return result;
}

TToolResult DecodeIec61107Packet(std::string_view AHexText) {
  const std::vector<uint8_t> bytes = HexBytes(AHexText);
  if (bytes.empty()) return Failed(NO_BYTES_ERROR);
  TToolResult result;
  // Named from the bytes written again, so lower case and missing blanks read like the rest.
  result.Data = iec61107::RawPacketToIECData(Hex(bytes.data(), bytes.size()));
  // One byte: the check of the empty range before it, 0.
  const uint8_t bcc = iec61107::CalcCRC(bytes.data(), bytes.size() - 1);
  result.CalcCRC = Hex(&bcc, 1);
  result.PacketCRC = Hex(&bytes.back(), 1);
  return result;
}

std::string CryoHexPacket(std::string_view AText) {
  const std::string bytes = Utf8ToAnsi(AText);
  return Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TToolResult CalcCryoPacket(std::string_view AText) {
  TToolResult result;
  const std::string bytes = Utf8ToAnsi(AText);
  if (bytes.empty()) return result;
  // Over the whole text: the character to append to a command typed without it.
  const char checksum = cryo::CalcCryoChecksum(bytes);
  const auto code = static_cast<uint8_t>(checksum);
  result.CalcCRC = fmt::format("{} ({})", Hex(&code, 1), std::string(1, checksum));
  result.PacketCRC = Hex(reinterpret_cast<const uint8_t*>(&bytes.back()), 1);
  return result;
}

TToolResult CalcBetarPacket(std::string_view AHexText) {
  const std::vector<uint8_t> bytes = HexBytes(AHexText);
  if (bytes.empty()) return Failed(NO_BYTES_ERROR);
  TToolResult result;
  const std::span<const uint8_t> inner =
      bytes.size() > 2 ? std::span<const uint8_t>(bytes.data() + 1, bytes.size() - 2) : std::span<const uint8_t>();
  const auto sum = static_cast<uint8_t>(betar::CalcBetarChecksum(inner) & 0xFF);
  result.CalcCRC = Hex(&sum, 1);
  result.PacketCRC = Hex(&bytes.back(), 1);
  return result;
}

}  // namespace zorvu::packettools
