// Pulsar frames: the address, requests, the answer checks and the readers.
#include "drivers/flow/pulsar/PulsarCodec.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>

#include "drivers/common/Crc16Frame.h"
#include "drivers/modbus/Modbus.h"

namespace zorvu::pulsar {

TAddress EncodeAddress(int64_t ANumber) {
  TAddress address{};
  if (ANumber < 0) return address;
  std::string digits = std::to_string(ANumber);
  // Short numbers are padded to 8 digits: 12345 becomes "00012345", which packs to 0x00 0x01 0x23
  // 0x45.
  if (digits.size() < 8) digits.insert(0, 8 - digits.size(), '0');
  // After padding, only a longer number can have an odd digit count. A 9-digit number leaves the
  // zero address, while a 10-digit number passes and only its first 8 digits are packed.
  if (digits.size() % 2 != 0) return address;
  for (size_t i = 0; i < 4; ++i)
    address[i] = static_cast<uint8_t>((digits[2 * i] - '0') << 4 | (digits[2 * i + 1] - '0'));
  return address;
}

uint32_t ChannelMask(std::span<const int32_t> AChannels) {
  uint32_t mask = 0;
  for (int32_t channel : AChannels)
    if (channel >= 1 && channel <= 32) mask |= 1u << (channel - 1);
  return mask;
}

std::vector<uint8_t> BuildFrame(const TAddress& AAddress, uint8_t ACode, std::span<const uint8_t> AData,
                                uint16_t APacketId) {
  std::vector<uint8_t> frame(AAddress.begin(), AAddress.end());
  frame.push_back(ACode);
  // The length byte counts the whole frame: 4 address, 1 code, 1 length, data, 2 identifier and 2
  // CRC bytes. A 4-byte channel mask therefore gives 14.
  frame.push_back(static_cast<uint8_t>(kMinFrame + AData.size()));
  frame.insert(frame.end(), AData.begin(), AData.end());
  // The packet identifier is written low byte first, matching what PacketId reads back.
  frame.push_back(static_cast<uint8_t>(APacketId));
  frame.push_back(static_cast<uint8_t>(APacketId >> 8));
  // Two bytes are reserved for the CRC, and AppendModbusCRC is given the length without them.
  frame.resize(frame.size() + 2);
  AppendModbusCRC(frame.data(), static_cast<uint16_t>(frame.size() - 2));
  return frame;
}

uint16_t PacketId(std::span<const uint8_t> AFrame) {
  if (AFrame.size() < 4) return 0;
  // The identifier sits just before the 2 CRC bytes, so in a 14-byte frame it is bytes 10 and 11.
  const size_t at = AFrame.size() - 4;
  return static_cast<uint16_t>(AFrame[at] | AFrame[at + 1] << 8);
}

TChecked CheckAnswer(std::span<const uint8_t> AAnswer, std::span<const uint8_t> ARequest) {
  TChecked result;
  // The length byte at offset 5 is passed as the expected length only when it exists; otherwise 0
  // is passed.
  const size_t expected = AAnswer.size() > 5 ? AAnswer[5] : 0;
  const size_t length = FindCrc16FrameLength(AAnswer.data(), AAnswer.size(), expected);
  if (length == 0) {
    result.Error = "Несовпадение контрольной суммы!";
    return result;
  }
  if (length < kMinAnswer) {
    result.Error = "Размер принятого пакета меньше минимально допустимого!";
    return result;
  }
  // Even after a CRC frame is found, the full received size must equal the length byte, so
  // trailing bytes fail here.
  if (AAnswer[5] != AAnswer.size()) {
    result.Error = fmt::format("Количество принятых байт ({}) не соотвествует количеству указанных в пакете ({})!",
                               AAnswer.size(), AAnswer[5]);
    return result;
  }
  // The first four bytes are the address, compared byte for byte with the request that was sent.
  if (ARequest.size() < 4 || std::memcmp(AAnswer.data(), ARequest.data(), 4) != 0) {
    result.Error = "Пришел ответ от устройства с другим номером!";
    result.Foreign = true;
    return result;
  }
  // Both the address and the identifier mismatch set Foreign, so DecodeAnswer reports these
  // answers as ForeignAddress rather than BadCheck.
  if (ARequest.size() < kMinFrame || PacketId(AAnswer) != PacketId(ARequest)) {
    result.Error = "Несовпадение идентификаторов отправленного и принятого пакетов!";
    result.Foreign = true;
    return result;
  }
  result.Ok = true;
  return result;
}

std::string ErrorText(uint8_t ACode) {
  switch (ACode) {
    case 1: return "Отстуствует запрашиваемый код функции!";
    case 2: return "Ошибка в битовой маске запроса!";
    case 3: return "Ошибочная длина запроса!";
    case 4: return "Отсутствует параметр!";
    case 5: return "Запись заблокирована, требуется авторизация!";
    case 6: return "Записываемое значение вне диапазона!";
    case 7: return "Отсутствует запрашиваемый тип архива!";
    case 8: return "Превышение максимального количества архивных записей!";
    default: return fmt::format("Неизвестная ошибка, код - {}", ACode);
  }
}

std::span<const uint8_t> AnswerData(std::span<const uint8_t> AAnswer) {
  if (AAnswer.size() < kMinFrame) return {};
  // The length byte is bounded by the bytes present. An answer of 14 bytes with length byte 14
  // yields data bytes 6..9, 4 bytes in all.
  const size_t length = std::min<size_t>(AAnswer[5], AAnswer.size());
  if (length < kMinFrame) return {};
  return AAnswer.subspan(kDataOffset, length - kMinFrame);
}

namespace {

template <class T>
std::optional<T> ReadLe(std::span<const uint8_t> AData, size_t AOffset) {
  // The offset is tested first so that the subtraction cannot wrap around.
  if (AOffset > AData.size() || AData.size() - AOffset < sizeof(T)) return std::nullopt;
  uint64_t raw = 0;
  // Bytes are gathered from the highest down, so the bytes 01 02 read as 0x0201.
  for (size_t i = sizeof(T); i-- > 0;) raw = raw << 8 | AData[AOffset + i];
  // Floating types are bit-cast from an integer of the same width, so the bytes are kept exactly
  // as the meter sent them.
  if constexpr (sizeof(T) == 2) return static_cast<T>(raw);
  else if constexpr (sizeof(T) == 4) return std::bit_cast<T>(static_cast<uint32_t>(raw));
  else return std::bit_cast<T>(raw);
}

}  // namespace

std::optional<uint16_t> ReadU16(std::span<const uint8_t> AData, size_t AOffset) { return ReadLe<uint16_t>(AData, AOffset); }
std::optional<uint32_t> ReadU32(std::span<const uint8_t> AData, size_t AOffset) { return ReadLe<uint32_t>(AData, AOffset); }
std::optional<float> ReadFloat(std::span<const uint8_t> AData, size_t AOffset) { return ReadLe<float>(AData, AOffset); }
std::optional<double> ReadDouble(std::span<const uint8_t> AData, size_t AOffset) { return ReadLe<double>(AData, AOffset); }

}  // namespace zorvu::pulsar
