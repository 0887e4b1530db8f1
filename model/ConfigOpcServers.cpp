/*
 * Hands the configuration its OPC client connection list: the factory that the clients part
 * registers, held in a runtime service behind a mutex, or else a list that takes no kind.
 */
#include "model/ConfigOpcServers.h"

#include <mutex>

#include "foundation/Runtime.h"

namespace zorvu {

namespace {

// Until the clients part registers its list, both sections stay as they were read.
class TNoOpcServers : public IConfigOpcServers {
 public:
  // No kind is taken, so the configuration keeps both sections as they were read.
  bool TakesKind(TOpcServersKind) const override { return false; }
  void LoadServer(TOpcServersKind, const pugi::xml_node&) override {}
  void SaveServers(TOpcServersKind, INode&) const override {}
  void Clear() override {}
  std::vector<std::string> ServerNames(TOpcServersKind) const override { return {}; }
};

struct TOpcServersFactoryHolder {
  std::mutex Lock;
  TConfigOpcServersFactory Factory;
};

}  // namespace

void RegisterConfigOpcServers(TConfigOpcServersFactory AFactory) {
  auto& holder = Runtime().Service<TOpcServersFactoryHolder>();
  std::lock_guard<std::mutex> lock(holder.Lock);
  holder.Factory = std::move(AFactory);
}

std::unique_ptr<IConfigOpcServers> CreateConfigOpcServers() {
  TConfigOpcServersFactory factory;
  {
    auto& holder = Runtime().Service<TOpcServersFactoryHolder>();
    std::lock_guard<std::mutex> lock(holder.Lock);
    factory = holder.Factory;
  }
  // A null factory, or one returning null, gives that list; the copied factory runs outside the
  // lock.
  if (factory)
    if (auto servers = factory()) return servers;
  return std::make_unique<TNoOpcServers>();
}

}  // namespace zorvu
