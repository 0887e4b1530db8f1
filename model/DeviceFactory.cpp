/*
 * Keeps two runtime-wide registries, each behind its own mutex: device creators by kind, and the
 * factory for the configuration's channel set. Every lookup copies the function out under the lock
 * and calls it after the lock is released, so a creator or factory may itself register or query
 * without deadlocking. When no channel factory is installed, or it returns null,
 * CreateConfigChannels falls back to TNoChannels.
 */
#include "model/DeviceFactory.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "foundation/Runtime.h"
#include "model/ConfigChannels.h"
#include "model/DeviceChannel.h"
#include "model/DevicesUnit.h"

namespace zorvu {

namespace {

struct TDeviceFactory {
  std::mutex Lock;
  std::map<TDeviceType, TDeviceCreator> Creators;
};

// No channel kinds: every "channel" element is skipped.
class TNoChannels : public IConfigChannels {
 public:
  int Count() const override { return 0; }
  IDeviceChannel* GetChannel(int) const override { return nullptr; }
  bool LoadChannel(const pugi::xml_node&, std::string&) override { return false; }
  void SaveChannel(int, INode&) const override {}
  void Clear() override {}
  void Start(TDevicesList&) override {}
  void Stop() override {}
  std::vector<std::unique_ptr<TDevice>> CreateChannelsDevices() override { return {}; }
  bool IsChannelDevice(const TDevice*) const override { return false; }
};

struct TChannelsFactoryHolder {
  std::mutex Lock;
  TConfigChannelsFactory Factory;
};

}  // namespace

void RegisterDeviceKind(TDeviceType AType, TDeviceCreator ACreator) {
  auto& factory = Runtime().Service<TDeviceFactory>();
  std::lock_guard<std::mutex> lock(factory.Lock);
  // An empty creator erases the kind, so IsDeviceKindRegistered then returns false for it.
  if (ACreator)
    factory.Creators[AType] = std::move(ACreator);
  else
    factory.Creators.erase(AType);
}

bool IsDeviceKindRegistered(TDeviceType AType) {
  auto& factory = Runtime().Service<TDeviceFactory>();
  std::lock_guard<std::mutex> lock(factory.Lock);
  return factory.Creators.count(AType) > 0;
}

std::unique_ptr<TDevice> CreateDeviceOfType(TDeviceType AType) {
  // Kinds that never make a device, whatever is registered.
  if (AType == dtNone || AType == dtChannel || AType == dtMilur107 || AType == dtMilur307) return nullptr;
  TDeviceCreator creator;
  {
    auto& factory = Runtime().Service<TDeviceFactory>();
    std::lock_guard<std::mutex> lock(factory.Lock);
    auto it = factory.Creators.find(AType);
    if (it == factory.Creators.end()) return nullptr;
    creator = it->second;
  }
  // Called after the lock is released, so a creator can call into this registry again.
  return creator(AType);
}

std::string GetDeviceTypeString(TDeviceType AType) {
  const char* keyword = DeviceTypeKeyword(AType);
  if (!keyword) throw std::runtime_error("Неизвестный тип устройства");
  return keyword;
}

bool IConfigChannels::AddChannel(std::unique_ptr<IDeviceChannel>) { return false; }

void RegisterConfigChannels(TConfigChannelsFactory AFactory) {
  auto& holder = Runtime().Service<TChannelsFactoryHolder>();
  std::lock_guard<std::mutex> lock(holder.Lock);
  holder.Factory = std::move(AFactory);
}

std::unique_ptr<IConfigChannels> CreateConfigChannels() {
  TConfigChannelsFactory factory;
  {
    auto& holder = Runtime().Service<TChannelsFactoryHolder>();
    std::lock_guard<std::mutex> lock(holder.Lock);
    factory = holder.Factory;
  }
  // A registered factory that returns null still gives the empty channel set.
  if (factory)
    if (auto channels = factory()) return channels;
  return std::make_unique<TNoChannels>();
}

}  // namespace zorvu
