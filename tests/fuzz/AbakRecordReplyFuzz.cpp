// libFuzzer target: random replies to an ABAK+ map record request, as a line (CRC) and behind
// an MBAP header (the first byte chooses), checked and taken apart as the map loader does.
#include <cstddef>
#include <cstdint>

#include "drivers/abak/AbakMapRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool mbap = data[0] & 1;
  zorvu::TAbakBytes body;
  std::string error;
  const bool taken = mbap ? zorvu::UnwrapAbakRecordMbap(data + 1, size - 1, 1, body, error)
                          : zorvu::UnwrapAbakRecordRtu(data + 1, size - 1, body, error);
  if (!taken) return 0;
  if (body.size() > zorvu::ABAK_RECORD_REPLY_SIZE) __builtin_trap();
  uint16_t count = 0;
  (void)zorvu::AbakRecordPageCount(body, count);
  if (zorvu::AbakRecordText(body).size() > zorvu::ABAK_RECORD_REPLY_SIZE) __builtin_trap();
  return 0;
}
