#pragma once
// The controller's own short form of Modbus function 20 by which an ABAK+ hands out its
// register map: "unit 14 00 01 RH RL" asks for record R of file 1, sent with a CRC over a
// line (and RTU over IP), else behind an MBAP header. A reply (without its envelope) is
// unit, function, byte count N and N bytes; record 0 holds the page count in its first
// register, every later one a piece of the map text with each word's bytes swapped.
// Every length a reply states is checked against what arrived; nothing is copied past the
// reply buffer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zorvu {

// The reply buffer of one record and the receive buffer of a TCP exchange.
constexpr size_t ABAK_RECORD_REPLY_SIZE = 256;
constexpr size_t ABAK_TCP_BUFFER_SIZE = 3000;
// The most map text one record carries.
constexpr size_t ABAK_RECORD_TEXT_MAX = ABAK_RECORD_REPLY_SIZE - 3;

using TAbakBytes = std::vector<uint8_t>;

// The six bytes of the request of one record.
TAbakBytes AbakRecordRequest(uint8_t AUnit, uint16_t ARecord);
// The request followed by its CRC (low byte first).
TAbakBytes AbakRecordRtuFrame(uint8_t AUnit, uint16_t ARecord);
// The request behind an MBAP header; the identifier goes low byte first.
TAbakBytes AbakRecordMbapFrame(uint8_t AUnit, uint16_t ARecord, uint16_t ATransactionId);
// The loader's own identifier after AId: 1 … 65534.
uint16_t NextAbakTransactionId(uint16_t AId);

// The reply without its CRC: false (with the reason) for a short reply or a wrong CRC, or
// a body that does not check (CheckAbakRecordBody).
bool UnwrapAbakRecordRtu(const uint8_t* AData, size_t ASize, TAbakBytes& ABody, std::string& AError);
// The reply from offset 6 on, as long as its length field says: false when the identifier
// differs from the request's (both bytes), the length is beyond what arrived, or the body
// does not check.
bool UnwrapAbakRecordMbap(const uint8_t* AData, size_t ASize, uint16_t ATransactionId, TAbakBytes& ABody,
                          std::string& AError);
// A body longer than the reply buffer, an exception function or a byte count beyond the
// bytes that came is refused.
bool CheckAbakRecordBody(const TAbakBytes& ABody, std::string& AError);

// Record 0: the first register (high byte first); false when the reply holds no register.
bool AbakRecordPageCount(const TAbakBytes& ABody, uint16_t& ACount);
// A later record: its data with each word's bytes swapped back (an odd count takes the
// buffer's next byte), up to the first zero byte.
std::string AbakRecordText(const TAbakBytes& ABody);

}  // namespace zorvu
