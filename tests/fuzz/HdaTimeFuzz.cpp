// libFuzzer target: a random OPC HDA time text (UTF-16 from the bytes) through
// HDATimeToDateTime. It gives 0 or a time whose FILETIME it wrote back; never anything else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/TimeUtils.h"
#include "servers/opcda/HdaTasks.h"

using namespace zorvu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  std::u16string text;
  if (ASize > 0 && AData[0] == 0) {
    // Byte-wide: the fixed format's own characters come out more often.
    for (size_t i = 1; i < ASize; ++i) text.push_back(static_cast<char16_t>(AData[i]));
  } else {
    for (size_t i = 0; i + 1 < ASize; i += 2) text.push_back(static_cast<char16_t>(AData[i] | (AData[i + 1] << 8)));
  }
  OPCHDA_TIME time{1, text.data(), FILETIME{}};
  const TDateTime result = HDATimeToDateTime(&time);
  if (result != 0 && FileTimeToUInt64(time.ftTime) != FileTimeToUInt64(DateTimeToFileTimeUTC(result))) std::abort();
  if (result == 0 && FileTimeToUInt64(time.ftTime) != 0) std::abort();
  return 0;
}
