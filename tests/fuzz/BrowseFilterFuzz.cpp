// libFuzzer target: a random browse filter mask matched against a random name, and a random
// continuation point through Browse's parsing. A malformed mask raises only EOpcError
// OPC_E_INVALIDFILTER; a continuation point is a decimal index or refused, never more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "servers/opc/OpcItemServer.h"
#include "servers/opcda/OpcDaShared.h"

using namespace zorvu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string input(reinterpret_cast<const char*>(AData), ASize);
  const size_t split = input.find('\n');
  const std::string mask = input.substr(0, split);
  const std::string name = split == std::string::npos ? std::string() : input.substr(split + 1);
  try {
    MatchesMask(name, mask);
  } catch (const EOpcError& e) {
    if (e.ErrorCode() != OPC_E_INVALIDFILTER) std::abort();
  }
  uint32_t index = 0;
  if (ParseContinuationPoint(input, index) && input.find_first_not_of("0123456789") != std::string::npos) std::abort();
  return 0;
}
