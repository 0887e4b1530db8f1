// libFuzzer target: random answers through the Mercury 200-series answer check and the read
// decoders (the first bytes choose the row), the date-time decoder, the profile decoder, and
// the write builders over random stored data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/meters/mercury200/Mercury200Codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorvu;
  if (size < 6) return 0;
  const TMerc200Field field{data[0], static_cast<uint8_t>(data[1] & 0x1F), static_cast<uint8_t>(data[1] >> 5), data[2],
                            static_cast<uint16_t>(data[3] & 1 ? varDate : varByte), (data[3] & 2) != 0};
  const bool write = (data[3] & 4) != 0;
  const uint8_t* reply = data + 4;
  const size_t length = size - 4;
  std::vector<uint8_t> answer;
  if (Merc200CheckAnswer(reply, length, 1, field.Cmd, write, answer) == TMerc200Check::Ok)
    (void)Merc200DecodeValue(field, answer.data(), answer.size());
  (void)Merc200CheckTestAnswer(reply, length, 1);
  // The decoders alone, on an answer of any length.
  (void)Merc200DecodeValue(field, reply, length);
  Value profile[MERC200_PROFILE_RECORDS];
  (void)Merc200DecodeProfile(reply, length, profile);
  if (Merc200CheckAnswer(reply, length, 1, 0x37, false, answer) == TMerc200Check::Ok)
    (void)Merc200DecodeProfile(answer.data(), answer.size(), profile);
  if (length >= 6) {
    TDateTime moment;
    (void)DecodeMerc200DateTime(reply, moment);
  }
  // A write of the chosen command over stored bytes, the written values from the input.
  const size_t n = Merc200WriteDataSize(field.Cmd);
  if (n && length >= n) {
    std::vector<uint8_t> stored(reply, reply + n);
    std::vector<TMerc200WriteItem> items;
    for (size_t at = n; at + 2 <= length && items.size() < 8; at += 2) {
      TMerc200Field f = field;
      f.Index = reply[at] & 0x3F;
      f.BitIndex = reply[at] >> 5;
      const uint8_t v = reply[at + 1];
      items.push_back({f, v & 0x80 ? Value(bool(v & 1)) : v & 0x40 ? Value(double(v) * 37.5) : Value(int32_t(v))});
    }
    if (items.empty()) items.push_back({field, Value(int32_t(1))});
    bool reset = false;
    (void)Merc200BuildWriteData(field.Cmd, items, stored.data(), stored.size(), reset);
  }
  return 0;
}
