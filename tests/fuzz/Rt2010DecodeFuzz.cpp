// libFuzzer target: random answer data through the RT-2010 decoding of every read command, a
// tag bound to each parameter, as the regulator's answer step runs it after the frame checks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "drivers/flow/wake/Rt2010Device.h"
#include "model/DeviceFactory.h"

namespace {

zorvu::TRT2010Device& Regulator() {
  static std::unique_ptr<zorvu::TRT2010Device> device = [] {
    auto made = zorvu::MakeDevice<zorvu::TRT2010Device>();
    // Every parameter's tag in its read block, so that every index is decoded.
    static std::vector<std::unique_ptr<zorvu::TTag>> tags;
    for (const auto& param : made->Params()) {
      auto tag = made->CreateTag();
      auto* bound = static_cast<zorvu::TParamTag*>(tag.get());
      bound->BindParam(*param, true);
      bound->SetParam(param.get());
      param->ReadBlock()->AddTag(bound);
      tags.push_back(std::move(tag));
    }
    return made;
  }();
  return *device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  zorvu::TRT2010Device& device = Regulator();
  const int blocks = device.Blocks().Count();
  auto* block = dynamic_cast<zorvu::TWAKEBlock*>(device.Blocks().GetItem(data[0] % blocks));
  if (!block) return 0;
  const size_t count = size - 1 > 255 ? 255 : size - 1;
  std::vector<uint8_t> frame{0xC0, 0x01, block->Cmd(), static_cast<uint8_t>(count)};
  frame.insert(frame.end(), data + 1, data + 1 + count);
  frame.push_back(0);
  (void)device.DecodeAnswer(std::span<const uint8_t>(frame), block);
  return 0;
}
