// libFuzzer target: random replies through the DCON reply test and every decoder, as a
// module's reply step runs them (checksum, reply text up to the first zero byte, data and
// tail cuts, engineering units, hex words, I/O words, counters, single values).
#include <cstddef>
#include <cstdint>
#include <string>

#include "drivers/dcon/DconFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply = zorvu::DconReplyText(data, size);
  (void)zorvu::CheckDCONCRC(reply);
  const std::string_view text = reply;
  const std::string_view body = zorvu::DconReplyData(text);
  (void)zorvu::DecodeDconReals(body, 20);
  (void)zorvu::DecodeDconHexWords(body, 20);
  (void)zorvu::DecodeDconWord(body, true);
  (void)zorvu::DecodeDconWord(body, false);
  (void)zorvu::DecodeDconReal(body);
  for (size_t offset : {size_t{3}, size_t{4}}) {
    const std::string_view tail = zorvu::DconReplyTail(text, offset);
    (void)zorvu::DecodeDconCounter(tail);
    (void)zorvu::DecodeDconByte(tail, 0);
    (void)zorvu::DecodeDconByte(tail, 2);
  }
  (void)zorvu::MakeDconFrame(reply);
  return 0;
}
