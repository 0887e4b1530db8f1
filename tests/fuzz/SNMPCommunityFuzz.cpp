// libFuzzer target: random datagrams through the community search the SNMP channel's
// traffic log masks with; the span found must lie inside the datagram.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "channels/SNMPSend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zorvu::TSNMPSpan span;
  if (zorvu::FindSNMPCommunity(data, size, span) && uint64_t(span.Offset) + span.Count > size) std::abort();
  return 0;
}
