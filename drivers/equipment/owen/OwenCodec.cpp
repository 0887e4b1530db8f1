// The OWEN frame codec: tetrad ASCII, CRC-16 and the answer checks.
#include "drivers/equipment/owen/OwenCodec.h"

#include <fmt/format.h>

#include <array>

namespace zorvu::owen {

namespace {

// Builds the table for an MSB-first CRC-16 with polynomial 0x8F57 and initial value 0. Entry i is
// the CRC of the single byte i. The test compares bit 7 of the data with bit 15 of the CRC.
constexpr std::array<uint16_t, 256> MakeOwenCRCTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = 0;
    uint16_t d = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      if (((d ^ (crc >> 8)) & 0x80) != 0)
        crc = static_cast<uint16_t>((crc << 1) ^ 0x8F57);
      else
        crc = static_cast<uint16_t>(crc << 1);
      d = static_cast<uint16_t>(d << 1);
    }
    table[i] = crc;
  }
  return table;
}

// The table is built at compile time.
constexpr std::array<uint16_t, 256> kCrcTable = MakeOwenCRCTable();

struct TNetError {
  uint8_t Code;
  const char* Text;
};

// Searched by code in GetNetErrorText. Codes not listed, such as 1, get the unknown-code text
// there.
constexpr TNetError kNetErrors[] = {
    {0, "Безошибочный прием кадра"},
    {2, "Задано положение точки, превышающее 3"},
    {3, "Попытка модификации ROM-параметра"},
    {4, "Не целое число при записи индекса строки или времени"},
    {5, "Неверно задано положение точки (прификсированной точке)"},
    {6, "Значение мантиссы превышает ограничения дескриптора"},
    {7, "Несанкционированная попытка редактирования Атрибутов (попытка изменить атрибут пользователем, когда он не "
        "является хозяином параметра)."},
    {8, "У запрошенного параметра отсутствуют признаки"},
    {33, "Аппаратная ошибка кадрирования"},
    {34, "Ошибка в 8-ом бите посылки"},
    {35, "Ошибка в 9-ом бите посылки"},
    {36, "Ошибка приема стоп-байта (стоп пришел не вовремя)"},
    {37, "Ошибка переполнения буфера"},
    {38, "Принят недопустимый символ"},
    {39, "Неверная контрольная сумма кадра"},
    {40, "Не найден дескриптор"},
    {41, "Не найдена сетевая функция, хотя дескриптор найден!!!"},
    {48, "Мантисса двоично-десятичного параметра содержит ошибку"},
    {49, "Размер поля данных не соответствует ожидаемому"},
    {50, "Значение бита запроса не соответствует ожидаемому"},
    {51, "Редактирование параметра запрещено индивидуальным атрибутом"},
    {52, "Недопустимо большой линейный индекс"},
    {53, "Индекс параметра превышает ограничитель индекса"},
    {54, "Индекс параметра превышает ограничитель индекса"},
    {55, "Данный код не используется"},
    {80, "Переполнение буфера моста или ретранслятора"},
    {81, "Превышение тайм-аута ответа, потеря пакета в дочерней сети (сети, в которую ретранслируется пакет)"},
    {82, "Запрошенная дочерняя подсеть не доступна (в случае ретрансляции в одну из нескольких дочерних подсетей)"},
    {83, "Ответ из дочерней сети не может быть ретранслирован в материнскую сеть."},
};

}  // namespace

size_t AsciiToFrame(std::string_view APacket, std::vector<uint8_t>& AFrame, std::string& AError) {
  AError.clear();
  AFrame.clear();
  const size_t count = APacket.size();
  // A valid packet is '#', CR and pairs of characters, so its length is even and at least 4, and
  // at most two characters per byte of kMaxFrameSize plus the two markers.
  if (count < 3 || count % 2 != 0 || count > 2 * kMaxFrameSize + 2) {
    AError = fmt::format("Неверная длина пакета; {} байт", count);
    return 0;
  }
  const auto first = static_cast<uint8_t>(APacket.front());
  const auto last = static_cast<uint8_t>(APacket.back());
  if (first != '#' || last != '\r') {
    AError = fmt::format("Неверный маркер начала/конца строки ({:2X}/{:2X})", first, last);
    return 0;
  }
  // Each pair of characters becomes one byte.
  std::vector<uint8_t> frame((count - 2) / 2, 0);
  for (size_t position = 1; position + 1 < count; ++position) {
    const auto c = static_cast<uint8_t>(APacket[position]);
    // 'G'..'V' encode the nibbles 0..15. Any other character fails, and its position is given in
    // the error.
    if (c < 'G' || c > 'V') {
      AError = fmt::format("Недопустимый код {:2X} тетрады в пакете, позиция {}", c, position);
      return 0;
    }
    const auto nibble = static_cast<uint8_t>(c - 'G');
    uint8_t& byte = frame[(position - 1) / 2];
    // An odd position starts a byte with the high nibble, and an even one adds the low nibble.
    // Example: "#GHIJ\r" gives 0x01, 0x23.
    if (position % 2 == 1)
      byte = static_cast<uint8_t>(nibble << 4);
    else
      byte = static_cast<uint8_t>(byte | nibble);
  }
  AFrame = std::move(frame);
  // Returns the byte count. A result of 0 means failure, with AError set and AFrame left empty.
  return AFrame.size();
}

std::string FrameToAscii(std::span<const uint8_t> AFrame) {
  std::string packet;
  packet.reserve(AFrame.size() * 2 + 2);
  packet += '#';
  for (uint8_t byte : AFrame) {
    // The inverse of AsciiToFrame. Example: 0xA5 becomes 'G'+10 = 'Q' followed by 'G'+5 = 'L'.
    packet += static_cast<char>('G' + (byte >> 4));
    packet += static_cast<char>('G' + (byte & 0x0F));
  }
  packet += '\r';
  return packet;
}

uint16_t CalcCRC(std::span<const uint8_t> ABytes) {
  uint16_t crc = 0;
  // One table step per byte: the high CRC byte XOR the input selects the entry, which is XORed
  // into the shifted CRC.
  for (uint8_t byte : ABytes) crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ byte) & 0xFF]);
  return crc;
}

void AppendCRC(std::vector<uint8_t>& AFrame) {
  const uint16_t crc = CalcCRC(AFrame);
  // The CRC is appended high byte first. Then the CRC of the frame plus those two bytes comes out
  // 0, which CheckCRC relies on.
  AFrame.push_back(static_cast<uint8_t>(crc >> 8));
  AFrame.push_back(static_cast<uint8_t>(crc & 0xFF));
}

// An empty frame fails even though its CRC would be 0.
bool CheckCRC(std::span<const uint8_t> AFrame) { return !AFrame.empty() && CalcCRC(AFrame) == 0; }

uint8_t BlockDataSize(std::span<const uint8_t> AFrame) {
  // The data size is the low nibble of the second byte. A frame under 2 bytes gives 0.
  return AFrame.size() < 2 ? 0 : static_cast<uint8_t>(AFrame[1] & 0x0F);
}

bool PacketSizeCorrect(std::span<const uint8_t> AFrame, size_t ASize) {
  // The received size must cover the data size plus 4 bytes, and the frame must have at least 4
  // bytes.
  return AFrame.size() >= 4 && ASize >= static_cast<size_t>(BlockDataSize(AFrame)) + 4;
}

bool IsPacketsForSameDevice(std::span<const uint8_t> AReceived, std::span<const uint8_t> ASent, std::string& AError) {
  // The first byte and the top three bits of the second must match in both packets.
  if (AReceived.size() >= 2 && ASent.size() >= 2 && AReceived[0] == ASent[0] &&
      (AReceived[1] & 0xE0) == (ASent[1] & 0xE0))
    return true;
  AError = "Несовпадение адресов устройства в отправленном и принятом пакетах";
  return false;
}

const char* GetNetErrorText(uint32_t ACode) {
  // Only the low byte is looked up. For example, 0x127 is looked up as 39.
  const auto code = static_cast<uint8_t>(ACode & 0xFF);
  for (const TNetError& error : kNetErrors)
    if (error.Code == code) return error.Text;
  return "Неизвестны код ошибки";
}

}  // namespace zorvu::owen
