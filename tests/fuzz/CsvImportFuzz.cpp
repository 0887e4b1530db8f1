// libFuzzer target: a device CSV file imported into a new device of each kind that takes
// CSV, then exported again.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ConfigFuzzKit.h"
#include "model/ImportCSVDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zorvu::fuzz::RegisterKindsOnce();
  const std::string& path = zorvu::fuzz::WriteInput(data, size, ".csv");
  zorvu::TConfiguration config;
  for (const zorvu::TDeviceType kind : {zorvu::dtSimulation, zorvu::dtModbus}) {
    std::unique_ptr<zorvu::TDevice> device = zorvu::TConfiguration::CreateDevice(kind);
    auto* csv = dynamic_cast<zorvu::TImportCSVDevice*>(device.get());
    if (!csv) continue;  // a kind without CSV
    config.ImportFromCSV(csv, path);
    config.ExportToCSV(csv, path + ".out.csv");
  }
  return 0;
}
