// libFuzzer target: random answers through the SET/PSCh/SEB answer check in both address
// forms, then the parameter, energy, journal and profile decoders (the first bytes choose the
// request and the row).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/meters/set/SetCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorvu;
  if (size < 5) return 0;
  const TDeviceType kind = static_cast<TDeviceType>(dtPSCh405 + data[0] % 16);
  // A third byte of 0xFF asks for sub 0xFFFF; otherwise the two low bits of the fourth byte become
  // bits 8 and 9, e.g. 0x10 with 0x02 gives 0x210.
  const uint16_t sub = data[2] == 0xFF ? 0xFFFF : static_cast<uint16_t>(data[2] | (data[3] & 0x03) << 8);
  const TSetField field{0x08, data[1], sub, static_cast<uint8_t>(data[3] >> 2), static_cast<uint8_t>(data[4] & 7),
                        static_cast<uint16_t>(data[4] & 0x80 ? varDouble : varLongWord)};
  const uint8_t* answer = data + 5;
  const size_t length = size - 5;
  TSetScale scale;
  // Bits 6 to 3 of the fifth byte each zero one scale factor or change UseKoef, so the decoders
  // also run with zero factors.
  scale.Kn = 2.0;
  scale.Ki = data[4] & 0x40 ? 0.0 : 5.0;
  scale.A = data[4] & 0x20 ? 0.0 : 5000.0;
  scale.Ti0 = data[4] & 0x10 ? 0.0 : 30.0;
  scale.UseKoef = data[4] & 0x08 ? 2 : 1;
  // The answer is checked twice, first with the short address 1, then in the extended form with
  // address 74565.
  for (bool extended : {false, true}) {
    std::vector<uint8_t> out;
    const int expected = SetParamLength(kind, field.Param, field.Sub);
    // A negative expected length from SetParamLength is passed as 0.
    if (SetCheckAnswer(answer, length, {extended ? 74565u : 1u, extended}, expected < 0 ? 0 : size_t(expected), out) !=
        TSetCheck::Ok)
      continue;
    const uint8_t* body = out.data() + 1;
    const size_t n = out.size() - 1;
    (void)SetStatusText(n ? body[0] : 0);
    (void)SetDecodeParam(field, body, n, scale);
    (void)SetDecodeEnergy(field, body, n, scale);
    (void)SetDecodeJournal(field, body, n);
  }
  // The decoders alone, on data of any length.
  (void)SetDecodeParam(field, answer, length, scale);
  (void)SetDecodeEnergy(field, answer, length, scale);
  (void)SetDecodeJournal(field, answer, length);
  (void)SetOverflowFlag(answer, length);
  // Each whole 8-byte slice is read as a record, and a shorter tail is skipped; the flag
  // alternates by record, false at 0, true at 8.
  for (size_t at = 0; at + 8 <= length; at += 8) {
    TDateTime hour = 0;
    (void)SetDecodeHeader(answer + at, hour);
    (void)SetRecordValue(kind, static_cast<uint8_t>(at & 6), (at & 8) != 0, SetWord(answer + at), data[1] % 61,
                         scale);
  }
  return 0;
}
