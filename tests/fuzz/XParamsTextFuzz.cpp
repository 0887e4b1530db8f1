// libFuzzer target: random register-map texts through the parser and the model, as a map
// from the data folder or a device is read; every lookup of what was built.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drivers/abak/XParams.h"
#include "drivers/abak/XParamsList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  auto map = zorvu::ParseXParamsText(std::string_view(reinterpret_cast<const char*>(data), size), &error);
  if (!map) return 0;
  for (int g = 0; g < map->Groups().Count(); ++g) {
    const zorvu::TMGroup* group = map->Groups().GetItem(g);
    for (int s = 0; s < group->SubGroups().Count(); ++s) {
      const zorvu::TSubGroup* sub = group->SubGroups().GetItem(s);
      for (int p = 0; p < sub->Params().Count(); ++p) {
        const zorvu::TXParam* param = sub->Params().GetItem(p);
        (void)param->DataSize();
        (void)map->GetParam(param->Tag());
        for (const zorvu::TParamOption& option : param->Options()) (void)param->GetValue(option.Value);
      }
    }
  }
  return 0;
}
