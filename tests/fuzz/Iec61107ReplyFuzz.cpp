// libFuzzer target: random replies through every IEC 61107 session block and the CE303
// blocks with their decoders, and through the text functions, as the session runs them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/meters2/ce303/Ce303Device.h"
#include "model/TagsList.h"

namespace {

using namespace zorvu;

// One meter with a tag on a row of every decoder, made once per process.
struct TFuzzMeter {
  TFuzzMeter() : Device(MakeDevice<TCE303Device>()) {
    const char* rows[] = {"Дата и время.Дата", "Дата и время.День недели", "Дата и время.Время",
                          "Дата и время.Час", "Дата и время.Переход на зимнее или летнее время",
                          "Информация.Модель", "Параметры сети.Напряжение фаза C",
                          "Энергия за предыдущие сутки.Активная потребленная (Тариф 5)"};
    for (const char* row : rows) {
      const TIEC61107Param* param = Device->FindParam(row);
      if (!param || !param->Block) continue;
      auto tag = std::make_unique<TIEC61107Tag>();
      tag->BindParam(*param, true);
      tag->SetParam(param);
      param->Block->AddTag(tag.get());
      Blocks.push_back(param->Block);
      Tags.push_back(std::move(tag));
    }
    Blocks.push_back(Device->StartBlock());
    Blocks.push_back(Device->PasswordBlock());
    Blocks.push_back(Device->StopBlock());
    Blocks.push_back(Device->CorrectTimeBlock());
  }
  std::unique_ptr<TCE303Device> Device;
  std::vector<std::unique_ptr<TIEC61107Tag>> Tags;
  std::vector<TIEC61107Block*> Blocks;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFuzzMeter meter;
  for (TIEC61107Block* block : meter.Blocks) {
    uint16_t quality = 0;
    // Twice: blocks with two steps judge the second answer differently.
    (void)block->ProcessIncomingData(data, size, quality);
    (void)block->ProcessIncomingData(data, size, quality);
    block->Reset();
    block->SetEnable(true);
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string name, value;
  (void)iec61107::ExtractDataPair(text, name, value);
  (void)iec61107::ExtractDataString(data, size);
  (void)iec61107::CheckErrorResponse(text);
  (void)iec61107::RawPacketToIECData(text);
  return 0;
}
