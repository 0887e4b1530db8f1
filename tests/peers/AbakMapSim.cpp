/*
 * Simulates an ABAK+ flow computer handing out its register map through a Modbus function-20
 * exchange. RequestLength cuts one request off the stream, Answer checks and parses it, and Body
 * builds the unit, function and data part; Answer then wraps that part with a CRC for RTU or
 * behind an MBAP header. SetPageCount and SetReply change the answers under FLock. Answer may run
 * on another thread and copies the reply mode and first record under the same lock.
 */
#include "AbakMapSim.h"

#include "ModbusSim.h"

namespace zorvu::sim {

namespace {

// Reads the two bytes at AAt as one big-endian word; the caller must have checked that both bytes
// exist.
uint16_t Be16(std::string_view ABytes, size_t AAt) {
  return static_cast<uint16_t>((static_cast<uint8_t>(ABytes[AAt]) << 8) | static_cast<uint8_t>(ABytes[AAt + 1]));
}

void PutBe16(std::string& AOut, size_t AValue) {
  AOut += static_cast<char>((AValue >> 8) & 0xFF);
  AOut += static_cast<char>(AValue & 0xFF);
}

}  // namespace

TAbakMapSim::TAbakMapSim(std::string AText, bool AMbap) : FText(std::move(AText)), FMbap(AMbap) {}

void TAbakMapSim::SetPageCount(uint16_t ACount) {
  std::lock_guard<std::mutex> lock(FLock);
  FPageCount = ACount;
}

void TAbakMapSim::SetReply(TAbakMapReply AReply, uint16_t AFirst) {
  std::lock_guard<std::mutex> lock(FLock);
  FReply = AReply;
  FFirst = AFirst;
}

size_t TAbakMapSim::RequestLength(std::string_view ABytes) const {
  // An RTU request is always eight bytes: unit, 0x14, four bytes up to the record number and two
  // CRC bytes. With MBAP, bytes 4 and 5 count the bytes after the six-byte header, so a length
  // field of 6 needs 12 bytes buffered.
  if (!FMbap) return ABytes.size() >= 8 ? 8 : 0;
  if (ABytes.size() < 6) return 0;
  const size_t length = 6 + Be16(ABytes, 4);
  return ABytes.size() >= length ? length : 0;
}

std::string TAbakMapSim::Body(uint8_t AUnit, uint16_t ARecord, TAbakMapReply AReply) const {
  std::string body;
  body += static_cast<char>(AUnit);
  body += '\x14';
  if (AReply == TAbakMapReply::Exception) {
    body[1] = static_cast<char>(0x94);
    body += '\x02';
    return body;
  }
  std::string data;
  if (ARecord == 0) {
    // Pieces are counted rounding up. A 600-byte text makes 3 pieces, so record 0 reports P = 2
    // and records 1 to 3 carry the text, unless SetPageCount gave a count.
    const size_t pieces = (FText.size() + kPiece - 1) / kPiece;
    PutBe16(data, FPageCount >= 0 ? static_cast<size_t>(FPageCount) : (pieces ? pieces - 1 : 0));
  } else if ((ARecord - 1) * kPiece < FText.size()) {
    std::string piece = FText.substr((ARecord - 1) * kPiece, kPiece);
    // An odd last piece gets a zero byte so the swap below works in whole words: "ABC" goes out as
    // "BA", then a zero and "C".
    if (piece.size() & 1) piece += '\0';
    for (size_t i = 0; i + 1 < piece.size(); i += 2) {
      data += piece[i + 1];
      data += piece[i];
    }
  }
  // Oversize pads or cuts the data to 255 bytes, the most a one-byte count can state.
  if (AReply == TAbakMapReply::Oversize) data.resize(255, 'x');
  body += static_cast<char>(data.size());
  body += data;
  // The count says more than follows.
  if (AReply == TAbakMapReply::CountBeyond) body.resize(3 + data.size() / 2);
  return body;
}

std::string TAbakMapSim::Answer(std::string_view ARequest) {
  TAbakMapReply reply;
  uint16_t first;
  {
    std::lock_guard<std::mutex> lock(FLock);
    reply = FReply;
    first = FFirst;
  }
  const size_t at = FMbap ? 6 : 0;
  if (ARequest.size() < at + 6 || static_cast<uint8_t>(ARequest[at + 1]) != 0x14) return {};
  // An RTU request must equal its first six bytes passed through TModbusSim::WithCrc, so a wrong
  // CRC or extra bytes get no answer.
  if (!FMbap && TModbusSim::WithCrc(std::string(ARequest.substr(0, 6))) != ARequest) return {};
  const auto unit = static_cast<uint8_t>(ARequest[at]);
  const uint16_t record = Be16(ARequest, at + 4);
  // Records below the first hostile one are answered normally, so with the default first record 1
  // the page count still reads right.
  if (record < first) reply = TAbakMapReply::Normal;
  if (reply == TAbakMapReply::Flood) return std::string(4000, '\x55');
  const std::string body = Body(unit, record, reply);
  if (!FMbap) return TModbusSim::WithCrc(body);
  std::string out;
  out += ARequest[0];
  // The transaction identifier is echoed, and OtherId flips the low bit of its second byte; the
  // protocol identifier goes out as zero.
  out += reply == TAbakMapReply::OtherId ? static_cast<char>(ARequest[1] ^ 0x01) : ARequest[1];
  out += std::string(2, '\0');
  PutBe16(out, reply == TAbakMapReply::LengthBeyond ? body.size() + 40 : body.size());
  return out + body;
}

}  // namespace zorvu::sim
