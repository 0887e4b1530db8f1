#pragma once
// DCON framing and reply decoding: the ASCII command/answer protocol of I-7000 modules.
// A request is the command text, its checksum as two upper-case hex digits and CR; a
// reply is checked the same way and its data decoded by the command it answers. Pure
// functions of text, so the device, the tests and the fuzz target call the same code.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvu {

// The checksum of a command text: the byte sum modulo 256 as two upper-case hex digits.
std::string CalcDCONCRC(std::string_view AText);
// A reply passes when it has at least 4 characters and the two before the last equal the
// checksum of all characters before them (upper-case digits only; the terminator is not
// examined).
bool CheckDCONCRC(std::string_view AReply);
// The request frame: command text, checksum, CR.
std::string MakeDconFrame(std::string_view ACommand);
// The module address as two upper-case hex digits.
std::string DconAddressText(uint8_t AAddress);
// A reply as the module's text: the received bytes up to the first zero byte.
std::string DconReplyText(const uint8_t* AData, size_t ASize);
// The data of a reply: without its first character and its last three (checksum and
// terminator); empty when the reply is too short to hold any.
std::string_view DconReplyData(std::string_view AReply);
// The characters from the 0-based offset up to the checksum; empty when none.
std::string_view DconReplyTail(std::string_view AReply, size_t AOffset);

// Analog values in engineering units: signed decimal numbers, each beginning with "+" or
// "-" and running to the next sign. At most AMax values; an entry that does not convert
// is empty (its tag keeps its value).
std::vector<std::optional<double>> DecodeDconReals(std::string_view AData, size_t AMax);
// Analog values as 16-bit two's complement numbers, four hex digits each (either case),
// first byte high. At most AMax values; a short or broken group is empty.
std::vector<std::optional<int16_t>> DecodeDconHexWords(std::string_view AData, size_t AMax);
// The first four hex digits of the data as two bytes; with AFirstHigh the first byte is
// the high byte of the word, else the low byte.
std::optional<uint16_t> DecodeDconWord(std::string_view AData, bool AFirstHigh);
// The first two hex digits at the offset as one byte.
std::optional<uint8_t> DecodeDconByte(std::string_view AText, size_t AOffset);
// A decimal counter taken modulo 65536 (digits only, at least one).
std::optional<uint16_t> DecodeDconCounter(std::string_view AText);
// One signed decimal number (decimal point ".").
std::optional<double> DecodeDconReal(std::string_view AText);

}  // namespace zorvu
