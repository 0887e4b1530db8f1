/*
 * Simulates an SPbus device for the peer. RequestLength finds where a stuffed frame ends in the
 * byte stream. Reply checks the CRC, unstuffs the request, splits its data into HT/FF items and
 * serves reads and writes from a store keyed by channel, parameter and index. Frame then builds
 * the stuffed answer with its CRC. The store, the write log and the answer tweaks are shared by
 * the test's thread and the peer's thread, and each is touched only under FLock. Answer replies as
 * the device's own address, Foreign as the next address.
 */
#include "SpbusSim.h"

#include <cstdlib>

namespace zorvu::sim {

namespace {

constexpr char SOH = 0x01, STX = 0x02, ETX = 0x03, HT = 0x09, FF = 0x0C, DLE = 0x10, ISI = 0x1F;

// Only the data part is stuffed: each of these five bytes found in the data gets a DLE written in
// front of it.
bool NeedsEscape(char AByte) { return AByte == SOH || AByte == STX || AByte == ETX || AByte == DLE || AByte == ISI; }

// An addressed request begins DLE SOH DAD SAD DLE ISI; an unaddressed one DLE SOH DLE ISI.
bool LooksAddressed(std::string_view ABytes) {
  // A frame counts as unaddressed only when its third and fourth bytes are DLE ISI, so a buffer of
  // fewer than four bytes counts as addressed.
  return !(ABytes.size() >= 4 && ABytes[2] == DLE && ABytes[3] == ISI);
}

// Splits "HT a HT b FF HT c FF ..." into items of fields.
std::vector<std::vector<std::string>> Items(std::string_view AData) {
  std::vector<std::vector<std::string>> items;
  std::vector<std::string> fields;
  bool inItem = false;
  // A HT opens a field and a FF closes the item. For example "\tA\tB\f\tC\f" gives
  // {{"A","B"},{"C"}}. Bytes outside an item are dropped, and an item with no closing FF is lost.
  for (char c : AData) {
    if (c == HT) {
      inItem = true;
      fields.emplace_back();
    } else if (c == FF) {
      if (inItem) items.push_back(fields);
      fields.clear();
      inItem = false;
    } else if (inItem && !fields.empty()) {
      fields.back() += c;
    }
  }
  return items;
}

// atoi gives 0 for text that is no number, so a malformed field reads as channel, parameter or
// index 0.
int Num(const std::string& AText) { return std::atoi(AText.c_str()); }

}  // namespace

uint16_t TSpbusSim::Crc(std::string_view AStuffed) {
  uint16_t crc = 0;
  // Starts past DLE SOH, and the stuffing DLEs are included. With the CRC appended high byte
  // first, running this over the whole frame yields 0, which Reply uses as its check.
  for (size_t i = 2; i < AStuffed.size(); ++i) {
    crc = static_cast<uint16_t>(crc ^ (static_cast<uint8_t>(AStuffed[i]) << 8));
    for (int bit = 0; bit < 8; ++bit) {
      const bool top = (crc & 0x8000) != 0;
      crc = static_cast<uint16_t>(crc << 1);
      if (top) crc ^= 0x1021;
    }
  }
  return crc;
}

std::string TSpbusSim::Frame(bool AAddressed, uint8_t ADad, uint8_t ASad, uint8_t AFnc, std::string_view AData) {
  std::string wire;
  wire += DLE;
  wire += SOH;
  if (AAddressed) {
    wire += static_cast<char>(ADad);
    wire += static_cast<char>(ASad);
  }
  wire += DLE;
  wire += ISI;
  wire += static_cast<char>(AFnc);
  // The addresses, the FNC and this head are written unstuffed; only the data loop below escapes
  // bytes.
  if (AAddressed) wire += "LOGIK";
  wire += DLE;
  wire += STX;
  for (char c : AData) {
    if (NeedsEscape(c)) wire += DLE;
    wire += c;
  }
  wire += DLE;
  wire += ETX;
  // The CRC covers the wire as built so far, from the third byte, DLEs included, and goes out high
  // byte first.
  const uint16_t crc = Crc(wire);
  wire += static_cast<char>(crc >> 8);
  wire += static_cast<char>(crc & 0xFF);
  return wire;
}

void TSpbusSim::Set(int AChannel, int AParam, int AIndex, const std::string& AValue) {
  // The lock is needed because the peer's thread reads FStore in Reply while the test sets values.
  std::lock_guard<std::mutex> lock(FLock);
  FStore[{AChannel, AParam, AIndex}] = AValue;
}

std::string TSpbusSim::Get(int AChannel, int AParam, int AIndex) const {
  std::lock_guard<std::mutex> lock(FLock);
  const auto it = FStore.find({AChannel, AParam, AIndex});
  return it == FStore.end() ? std::string() : it->second;
}

bool TSpbusSim::SetFromText(std::string_view AText) {
  const size_t eq = AText.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string address(AText.substr(0, eq));
  int channel = 0, param = 0, index = -1;
  char tail = 0;
  // The %c catches trailing text. "1:2" reads 2 numbers and stores index -1. "1:2:3" stores index
  // 3. "1:2:3x" reads 4 items and is refused, and so is "1", which reads 1.
  const int got = std::sscanf(address.c_str(), "%d:%d:%d%c", &channel, &param, &index, &tail);
  if (got < 2 || got > 3) return false;
  Set(channel, param, got == 3 ? index : -1, std::string(AText.substr(eq + 1)));
  return true;
}

std::vector<TSpbusWrite> TSpbusSim::Writes() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FWrites;
}

void TSpbusSim::SetUnknownFnc(bool AValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FUnknownFnc = AValue;
}

void TSpbusSim::SetLeadingFF(int ACount) {
  std::lock_guard<std::mutex> lock(FLock);
  FLeadingFF = ACount;
}

void TSpbusSim::SetCannedAnswer(uint8_t AFnc, const std::string& AData) {
  std::lock_guard<std::mutex> lock(FLock);
  FCanned = true;
  FCannedFnc = AFnc;
  FCannedData = AData;
}

void TSpbusSim::ClearCannedAnswer() {
  std::lock_guard<std::mutex> lock(FLock);
  FCanned = false;
}

size_t TSpbusSim::RequestLength(std::string_view ABytes) const {
  if (ABytes.size() < 2) return 0;
  // Returning 1 lets the peer discard a byte that cannot start a frame and look again at the next
  // one.
  if (ABytes[0] != DLE || ABytes[1] != SOH) return 1;  // not a frame start: dropped byte by byte
  // Past the bytes that are never escaped (addresses, FNC), an unescaped DLE ETX ends it.
  const size_t from = LooksAddressed(ABytes) ? 7 : 5;
  for (size_t i = from; i + 1 < ABytes.size(); ++i) {
    if (ABytes[i] != DLE) continue;
    // DLE, ETX and the two CRC bytes make the frame end at i + 4; it reports 0 until both CRC
    // bytes have come.
    if (ABytes[i + 1] == ETX) return i + 4 <= ABytes.size() ? i + 4 : 0;
    // Skipping the byte after every other DLE keeps an escaped pair from being read as the start
    // of DLE ETX.
    ++i;
  }
  return 0;
}

std::string TSpbusSim::Answer(std::string_view ARequest) { return Reply(ARequest, FAddress); }

std::string TSpbusSim::Foreign(std::string_view ARequest) {
  // Only addressed frames carry an address to fake. FAddress + 1 wraps 255 to 0.
  if (!LooksAddressed(ARequest)) return {};
  return Reply(ARequest, static_cast<uint8_t>(FAddress + 1));
}

std::string TSpbusSim::Reply(std::string_view ARequest, uint8_t AOwnAddress) {
  // A good frame with its CRC leaves a residue of 0.
  if (ARequest.size() < 6 || Crc(ARequest) != 0) return {};
  const bool addressed = LooksAddressed(ARequest);
  // Unstuffing by position: the addresses and FNC are taken as they are.
  const size_t raw1 = addressed ? 2 : 99, raw2 = addressed ? 3 : 99, rawFnc = addressed ? 6 : 4;
  std::string plain;
  for (size_t i = 0; i + 2 < ARequest.size(); ++i) {
    // Each DLE outside the raw positions is dropped and the byte after it kept. For example,
    // addressed "DLE SOH DAD SAD DLE ISI FNC" becomes "SOH DAD SAD ISI FNC", which puts DAD at 1,
    // SAD at 2 and FNC at 4. The loop bound leaves out the two CRC bytes.
    if (ARequest[i] == DLE && i != raw1 && i != raw2 && i != rawFnc && i + 3 < ARequest.size()) ++i;
    plain += ARequest[i];
  }
  const size_t fncAt = addressed ? 4 : 2;
  if (plain.size() <= fncAt + 1) return {};
  const uint8_t dad = addressed ? static_cast<uint8_t>(plain[1]) : 0;
  const uint8_t sad = addressed ? static_cast<uint8_t>(plain[2]) : 0;
  // An addressed request for another device goes unanswered; unaddressed requests are answered
  // whatever FAddress is.
  if (addressed && dad != FAddress) return {};
  const uint8_t fnc = static_cast<uint8_t>(plain[fncAt]);
  const size_t stx = plain.find(STX, fncAt + 1);
  if (stx == std::string::npos || plain.back() != ETX) return {};
  // The data lies between the first STX after the FNC and the final ETX.
  const std::string_view data = std::string_view(plain).substr(stx + 1, plain.size() - stx - 2);
  const auto items = Items(data);

  std::lock_guard<std::mutex> lock(FLock);
  std::string out;
  uint8_t answerFnc = 0x7F;
  // Plain read: with the store holding (1,5,-1)="7", item {"1","5"} answers "\t1\t5\f\t7\f". Pairs
  // missing from the store are left out.
  if (fnc == 0x1D) {
    answerFnc = 0x03;
    for (const auto& item : items) {
      if (item.size() < 2) continue;
      const auto it = FStore.find({Num(item[0]), Num(item[1]), -1});
      if (it == FStore.end()) continue;
      out += HT + item[0] + HT + item[1] + FF + HT + it->second + FF;
    }
  } else if (fnc == 0x0C) {
    answerFnc = 0x14;
    if (items.empty() || items[0].size() < 4) return {};
    const auto& ref = items[0];
    // Index read: start 2 and count 3 answer the values at indices 2, 3 and 4, and the answer
    // stops at the first missing one.
    const int start = Num(ref[2]), count = Num(ref[3]);
    out += HT + ref[0] + HT + ref[1] + HT + ref[2] + FF;
    for (int k = 0; k < count; ++k) {
      const auto it = FStore.find({Num(ref[0]), Num(ref[1]), start + k});
      if (it == FStore.end()) break;
      out += HT + it->second + FF;
    }
  } else if ((fnc == 0x03 || fnc == 0x14) && items.size() == 2) {
    const auto& ref = items[0];
    const bool element = fnc == 0x14;
    if (ref.size() < (element ? 4u : 2u) || items[1].empty()) return {};
    TSpbusWrite write{fnc, Num(ref[0]), Num(ref[1]), element ? Num(ref[2]) : -1, items[1][0]};
    FStore[{write.Channel, write.Param, write.Index}] = write.Value;
    FWrites.push_back(write);
  } else {
    return {};
  }
  if (FUnknownFnc) answerFnc = 0x55;
  // The canned answer replaces FNC and data only after the request has been served, so a canned
  // write is still stored and logged.
  if (FCanned) {
    answerFnc = FCannedFnc;
    out = FCannedData;
  }
  // The FF bytes go in front of the frame, outside the CRC. The answer's DAD is the request's SAD,
  // and its SAD is AOwnAddress.
  return std::string(static_cast<size_t>(FLeadingFF), '\xFF') + Frame(addressed, sad, AOwnAddress, answerFnc, out);
}

}  // namespace zorvu::sim
