// Configuration scale: load, save and free of a large plant configuration (Modbus TCP
// devices with float tags), with the time each takes, the memory the loaded configuration
// holds and the memory per tag.
//
//   build-bench/bench/ConfigScaleBench [devices tags-per-device]   (default 100 x 1000)
//   build-bench/bench/ConfigScaleBench --smoke                      (CI: 4 x 50)
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/BenchSupport.h"
#include "channels/ChannelKinds.h"
#include "drivers/equipment/EquipmentDevices.h"
#include "drivers/modbus/ModbusDevice.h"
#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/TagsList.h"

namespace {

using namespace zorvu;
using namespace zorvu::bench;

// Writes a plant of its own: each device gets its own channel on port 20000 + d, and tag t sits at
// register 2 * t with size 2. For 2 devices of 3 tags that gives Line0 on port 20000, Line1 on
// 20001, and tags at 0, 2 and 4. The description holds non-ASCII UTF-8 text, so load and save both
// handle multibyte characters.
void WriteConfiguration(const std::string& path, int devices, int tags) {
  std::ofstream out(path);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n<channels>\n";
  for (int d = 0; d < devices; ++d)
    out << "<channel type=\"ethernet\" name=\"Line" << d << "\" host=\"127.0.0.1\" port=\"" << 20000 + d
        << "\" timeout=\"1000\"/>\n";
  out << "</channels>\n<mqttbrokers/>\n<opcua idents=\"false\"/>\n<opcdaservers/>\n<opcuaservers/>\n<groups/>\n"
         "<devices>\n";
  for (int d = 0; d < devices; ++d) {
    out << "<device type=\"modbus\" name=\"Meter" << d << "\" channel=\"Line" << d << "\" id=\"1\">\n"
        << "<groups><group name=\"Values\"/></groups>\n<tags>\n";
    for (int t = 0; t < tags; ++t)
      out << "<tag name=\"T" << t << "\" type=\"4\" group=\"Values\" desc=\"Значение " << t
          << "\" access=\"1\" addr=\"" << 2 * t << "\" size=\"2\" format=\"6\" space=\"2\"/>\n";
    out << "</tags>\n</device>\n";
  }
  out << "</devices>\n</root>\n";
}

}  // namespace

int main(int argc, char** argv) {
  int devices = 100, tags = 1000;
  // "--smoke" is checked first. Otherwise two arguments are needed, and a single argument keeps
  // the defaults. A non-numeric argument gives 0 through atoi.
  if (argc > 1 && std::strcmp(argv[1], "--smoke") == 0) {
    devices = 4;
    tags = 50;
  } else if (argc > 2) {
    devices = std::atoi(argv[1]);
    tags = std::atoi(argv[2]);
  }
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("zorvu-bench-config-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string source = (folder / "plant.cfx").string();
  const std::string saved = (folder / "saved.cfx").string();
  WriteConfiguration(source, devices, tags);

  // Logs are turned off and the device and channel kinds are registered before the configuration
  // is created and loaded.
  TRuntimeScope runtime;
  TLogsOptions logs;
  logs.EnableLogs = false;
  InitLogs(logs);
  RegisterEquipmentDevices();
  RegisterModbusDeviceKind();
  RegisterChannelKinds();

  // Taken before the configuration object exists, so the per-tag figure also counts the object
  // itself.
  const uint64_t rssBefore = ResidentBytes();
  auto config = std::make_unique<TConfiguration>();
  // Installed before loading and cleared again before the reset below, so that nothing global
  // points at the configuration once it is freed.
  SetConfiguration(config.get());
  auto start = std::chrono::steady_clock::now();
  config->LoadConfig(source);
  const double loadSeconds = SecondsSince(start);
  const uint64_t rssLoaded = ResidentBytes();
  int result = 0;
  if (!config->Loaded()) {
    std::fprintf(stderr, "load failed: %s\n", config->ErrorMessage().c_str());
    result = 1;
  }
  // Includes the system tags, so the count can exceed devices * tags; the check below only
  // enforces a lower bound.
  const int loadedTags = config->DevicesList().AllTAgsCount();
  start = std::chrono::steady_clock::now();
  config->SaveConfig(saved);
  const double saveSeconds = SecondsSince(start);
  // A failed save is detected only through a non-empty error message.
  if (!config->ErrorMessage().empty()) {
    std::fprintf(stderr, "save failed: %s\n", config->ErrorMessage().c_str());
    result = 1;
  }
  const uint64_t rssPeak = ResidentBytes();
  SetConfiguration(nullptr);
  start = std::chrono::steady_clock::now();
  config.reset();
  const double freeSeconds = SecondsSince(start);
  DoneLogs();

  // Growth of the resident set per loaded tag. For example, 120 MB gained over 100,000 tags gives
  // about 1258 bytes per tag.
  const double perTag = loadedTags ? double(rssLoaded - rssBefore) / loadedTags : 0;
  std::printf("configuration: %d devices x %d float tags = %d tags loaded, system tags included (file %.1f MB)\n", devices, tags,
              loadedTags, Megabytes(fs::file_size(source)));
  // A zero duration is replaced by 1 second, which avoids dividing by zero.
  std::printf("load: %.3f s (%.0f tags/s)   save: %.3f s (%.0f tags/s)\n", loadSeconds,
              loadedTags / (loadSeconds > 0 ? loadSeconds : 1), saveSeconds,
              loadedTags / (saveSeconds > 0 ? saveSeconds : 1));
  std::printf("free (the program's end): %.3f s\n", freeSeconds);
  std::printf("RSS: %.1f MB before, %.1f MB loaded, %.1f MB after save; %.0f bytes per tag\n",
              Megabytes(rssBefore), Megabytes(rssLoaded), Megabytes(rssPeak), perTag);
  if (loadedTags < devices * tags) {
    std::fprintf(stderr, "only %d of %d tags loaded\n", loadedTags, devices * tags);
    result = 1;
  }
  std::error_code ec;
  // Uses the error_code overload, so a cleanup failure neither throws nor changes the exit code.
  fs::remove_all(folder, ec);
  return result;
}
