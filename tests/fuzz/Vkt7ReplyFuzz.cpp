// libFuzzer target: random VKT-7 answers through the frame search, the answer checks of every
// prefix mode and every decoder, as the session's answer step runs them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/flow/vkt7/Vkt7Codec.h"

using namespace zorvu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (TVKTAddresType type : {vatSimple, vatFFFF, vatExt}) {
    for (uint8_t function : {uint8_t{0x03}, uint8_t{0x10}}) {
      const TVkt7Answer answer = CheckVkt7Answer(data, size, {type, 1, 1}, function);
      (void)answer.Register();
      const std::vector<uint8_t> payload = answer.Data();
      (void)DecodeVkt7ActiveElements(payload);
      for (size_t k = 0; k < 4; ++k) (void)Vkt7PropertyPoints(payload, k);
      for (int index : {0, 1, 3, 5, 13, 14, 15, 20}) (void)DecodeVkt7DeviceInfo(payload, index);
      for (int offset : {0, 8, 11}) (void)DecodeVkt7ArchiveDate(payload, offset);
      (void)DecodeVkt7DateTime(payload);
      // Specs of the first bytes' sizes, so the values walk meets every data size.
      std::vector<TVkt7ValueSpec> specs;
      for (size_t i = 0; i < size && i < 8; ++i)
        specs.push_back({static_cast<uint16_t>(data[i] % 6), static_cast<uint8_t>(data[i] % 4),
                         static_cast<uint8_t>(data[i] & 1 ? 255 : 57)});
      (void)DecodeVkt7Values(payload, specs);
    }
  }
  return 0;
}
