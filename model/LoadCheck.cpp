#include "model/LoadCheck.h"

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <set>

#include "model/Config.h"
#include "model/ConfigTree.h"
#include "model/DeviceChannel.h"
#include "model/DeviceFactory.h"
#include "model/DevicesUnit.h"
#include "model/TagsUnit.h"

namespace zorvu {

namespace {

// The configuration the devices bind their channels through, for a scope.
class TDeviceConfigurationScope {
 public:
  explicit TDeviceConfigurationScope(IDeviceConfiguration* AConfiguration) : FOld(DeviceConfiguration()) {
    if (AConfiguration) SetDeviceConfiguration(AConfiguration);
  }
  ~TDeviceConfigurationScope() { SetDeviceConfiguration(FOld); }
  TDeviceConfigurationScope(const TDeviceConfigurationScope&) = delete;
  TDeviceConfigurationScope& operator=(const TDeviceConfigurationScope&) = delete;

 private:
  IDeviceConfiguration* FOld;
};

std::unique_ptr<TDevice> DeviceOfKeyword(const std::string& AKeyword) {
  // The built-in device is the configuration's own; a new one of its kind reads the same element.
  return AKeyword == "_sysinfo" ? CreateDeviceOfType(dtSystemInfo) : TConfiguration::CreateDevice(AKeyword);
}

}  // namespace

std::string TagLoadRefusal(TDevice& ADevice, const TTag& ATag) {
  TXmlConfig config;
  INodePtr node = config.GetRoot()->AppendNode("tag");
  ATag.SaveSettings(*node);
  std::unique_ptr<TTag> probe = ADevice.CreateTag();
  probe->SetOwner(&ADevice);
  try {
    const TQuietDeviceMessages quiet;
    probe->LoadSettings(std::static_pointer_cast<TXmlConfigNode>(node)->Node());
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::string();
}

std::vector<std::string> DocumentLoadRefusals(const pugi::xml_node& ARoot, IDeviceConfiguration* AConfiguration) {
  std::vector<std::string> refusals;
  const TDeviceConfigurationScope scope(AConfiguration);
  const TQuietDeviceMessages quiet;
  std::set<std::string> names;
  for (const pugi::xml_node& child : ARoot.child("devices").children()) {
    if (child.type() != pugi::node_element) continue;
    // An unknown kind is the loader's refusal too, but no save writes one.
    std::unique_ptr<TDevice> device = DeviceOfKeyword(child.attribute("type").as_string(""));
    if (!device) continue;
    try {
      device->LoadSettings(child);
    } catch (const std::exception& e) {
      std::string type;
      try {
        type = device->GetDeviceTypeString();
      } catch (const std::exception&) {
      }
      refusals.push_back(fmt::format("Ошибка чтения настроек устройства {} ({}): {}", device->Name(), type, e.what()));
      continue;
    }
    const std::string owner = child.attribute("owner").as_string("");
    const std::string name = owner.empty() ? device->Name() : owner + "." + device->Name();
    if (!names.insert(name).second)
      refusals.push_back(
          fmt::format("Устройство \"{}\" не загружено: устройство с таким именем уже есть в конфигурации", name));
    for (const std::string& refusal : device->LoadRefusals())
      refusals.push_back(fmt::format("Устройство \"{}\": {}", name, refusal));
  }
  return refusals;
}

}  // namespace zorvu
