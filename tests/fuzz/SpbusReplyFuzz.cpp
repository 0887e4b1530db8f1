// libFuzzer target: random replies through the SPbus answer check, unstuffing and both
// decoders, as the device's answer step runs them. The first byte chooses the addressing
// and the expected device number; the decoders see a few tags of one channel.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "drivers/logika/SpBusFrame.h"

namespace {

struct TFuzzTag {
  int32_t Channel, Param, Index;
  std::string Text;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorvu::spbus;
  if (size < 1) return 0;
  const bool addressed = (data[0] & 0x80) != 0;
  const uint8_t id = data[0] & 0x7F;
  const std::span<const uint8_t> reply(data + 1, size - 1);
  (void)SpBusUnstuff(reply, true);
  (void)SpBusUnstuff(reply, false);
  (void)SpBusCheckCrc(reply);
  const TSpBusAnswer answer = SpBusCheckAnswer(reply, addressed, id);
  std::vector<TFuzzTag> tags = {{0, 3, -1, {}}, {0, 3, 0, {}}, {0, 3, 2, {}}, {1, 45, 0, {}}, {1, 45, 1, {}}};
  TSpBusSink sink;
  sink.FindTags = [&](int32_t AChannel, int32_t AParam, int32_t AIndex) {
    std::vector<TSpBusTagRef> refs;
    for (TFuzzTag& tag : tags)
      if (tag.Channel == AChannel && tag.Param == AParam && (AIndex == -1 || tag.Index == AIndex))
        refs.push_back({&tag, tag.Index});
    return refs;
  };
  sink.SetValue = [](void* ATag, std::string_view AText, bool) { static_cast<TFuzzTag*>(ATag)->Text = AText; };
  sink.Log = [](const std::string&) {};
  // Both decoders over the checked data, and over the raw bytes as well.
  for (const std::span<const uint8_t> bytes : {std::span<const uint8_t>(answer.Data), reply}) {
    (void)SpBusParseValuesAnswer(bytes, sink);
    (void)SpBusParseArrayAnswer(bytes, sink);
  }
  return 0;
}
