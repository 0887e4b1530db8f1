// libFuzzer target: a device CSV file imported into a new device of each kind that takes
// CSV, then exported again (in memory: the bytes the export would write).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ConfigFuzzKit.h"
#include "model/ImportCSVDevice.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zorvu::fuzz::SetUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(zorvu::fuzz::Text(data, size));
  for (const zorvu::TDeviceType kind : {zorvu::dtSimulation, zorvu::dtModbus}) {
    std::unique_ptr<zorvu::TDevice> device = zorvu::TConfiguration::CreateDevice(kind);
    auto* csv = dynamic_cast<zorvu::TImportCSVDevice*>(device.get());
    if (!csv) continue;  // a kind without CSV
    csv->ImportFromText(text);
    csv->ExportText();
  }
  return 0;
}
